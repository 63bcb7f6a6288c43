#include "queue_delay/queue_delay_sales_product_picker.h"

#include "queue_delay/queue_delay_form_icons.h"
#include "queue_delay/queue_delay_glass_frame.h"
#include "queue_delay/queue_delay_product_row.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "theme/kavelin_theme_scope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace kavelin::relance {

QueueDelaySalesProductPicker::QueueDelaySalesProductPicker(QList<QueueDelaySalesProduct> products, QWidget *parent)
    : QWidget(parent), _products(std::move(products)) {
    setObjectName(QStringLiteral("kavelin.queueDelaySalesProductPicker"));
    const QColor ink = theme::kavelinThemeOf(this).scheme.primary;
    // Frosted like the form it opens over: its content sits on a glass frame.
    QVBoxLayout *column = nullptr;
    _frame = frostQueueDelayDialog(this, 24, column);
    auto *header = new QHBoxLayout;
    auto *mark = new QLabel;
    mark->setPixmap(queueDelayFormIcon(QueueDelayFormIcon::inventory, ink, 20).pixmap(20, 20));
    header->addWidget(mark);
    auto *title = new QLabel(QStringLiteral("Produits de la boutique"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() + 2);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("kavelin.queueDelaySalesProductPicker.close"));
    close->setIcon(queueDelayFormIcon(QueueDelayFormIcon::close, ink, 18));
    close->setToolTip(QStringLiteral("Fermer"));
    close->setAutoRaise(true);
    header->addWidget(close);
    column->addLayout(header);

    _filter = new QLineEdit;
    _filter->setObjectName(QStringLiteral("kavelin.queueDelaySalesProductPicker.filter"));
    _filter->setPlaceholderText(QStringLiteral("Rechercher"));
    _filter->addAction(queueDelayFormIcon(QueueDelayFormIcon::search, ink, 16), QLineEdit::LeadingPosition);
    _filter->setClearButtonEnabled(true);
    column->addWidget(_filter);
    _maskedFilter = new QLabel(QStringLiteral("Recherche masquée"));
    column->addWidget(_maskedFilter);
    _empty = new QLabel(QStringLiteral("Aucun produit trouvé dans cette boutique."));
    _empty->setObjectName(QStringLiteral("kavelin.queueDelaySalesProductPicker.empty"));
    column->addWidget(_empty);

    _model = new QStandardItemModel(this);
    _list = makeQueueDelayProductList(_model, QStringLiteral("kavelin.queueDelaySalesProductPicker.list"));
    column->addWidget(_list, 1);

    connect(_filter, &QLineEdit::textChanged, this, [this]() { refilter(); });
    connect(_list, &QListView::clicked, this, [this](const QModelIndex &index) { pick(index.row()); });
    connect(close, &QToolButton::clicked, this, &QueueDelaySalesProductPicker::dismissed);
    QPointer<QueueDelaySalesProductPicker> self(this);
    _privacy = privacy::KavelinPrivacyMaskingController::instance().onChanged([self](bool) {
        if (!self) return;
        self->applyMasking();
        self->_list->viewport()->update();
    });
    applyMasking();
    refilter();
    _filter->setFocus();
}

void QueueDelaySalesProductPicker::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) applyQueueDelayLookPalette(this);
}


QSize QueueDelaySalesProductPicker::sizeHint() const {
    const QScreen *shown = screen();
    const int screenHeight = shown ? shown->availableGeometry().height() : 800;
    return {560, std::clamp(int(screenHeight * 0.65), 160, 680)};
}

void QueueDelaySalesProductPicker::applyMasking() {
    const bool masked = privacy::tutorialMaskingActive();
    _filter->setVisible(!masked);
    _maskedFilter->setVisible(masked);
}

void QueueDelaySalesProductPicker::refilter() {
    const QString wanted = _filter->text().trimmed().toLower();
    _listed.clear();
    for (const QueueDelaySalesProduct &product : _products)
        if (product.name().toLower().contains(wanted)) _listed << product;
    _model->clear();
    for (const QueueDelaySalesProduct &product : _listed) {
        auto *item = new QStandardItem(product.name());
        item->setData(product.name(), kQueueDelayProductName);
        item->setData(product.priceLabel(), kQueueDelayProductSummary);
        item->setData(product.description().trimmed(), kQueueDelayProductDescription);
        item->setData(true, kQueueDelayProductMark);
        item->setEditable(false);
        _model->appendRow(item);
    }
    _empty->setVisible(_listed.isEmpty());
}

void QueueDelaySalesProductPicker::pick(int row) {
    if (row < 0 || row >= _listed.size()) return;
    emit picked(_listed.at(row));
}

Task<std::optional<QueueDelaySalesProduct>> QueueDelaySalesProductPicker::open(QWidget *context, QList<QueueDelaySalesProduct> products) {
    return showQueueDelayProductDialog<QueueDelaySalesProductPicker, QueueDelaySalesProduct>(
        context, [products]() { return new QueueDelaySalesProductPicker(products); });
}

} // namespace kavelin::relance
