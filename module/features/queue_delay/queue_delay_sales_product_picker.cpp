/*
 * Lets the user narrow a list of products held in memory and pick one. Each change of the filter
 * text rebuilds _listed and the model's rows together, so a clicked row can be looked up in
 * _listed by its number. The choice leaves as the picked signal, and closing as dismissed; open
 * turns the two into a product or none.
 */
#include "queue_delay/queue_delay_sales_product_picker.h"

#include "queue_delay/queue_delay_form_icons.h"
#include "queue_delay/queue_delay_glass_frame.h"
#include "queue_delay/queue_delay_product_dialog_head.h"
#include "queue_delay/queue_delay_product_row.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "theme/kavelin_theme_scope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QLineEdit>
#include <QListView>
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
    // column receives the frame's layout from this call, and the header, empty notice and list are
    // stacked in it in that order.
    _frame = frostQueueDelayDialog(this, 24, column);
    _head.emplace(column, QStringLiteral("Produits de la boutique"), ink, QStringLiteral("kavelin.queueDelaySalesProductPicker.close"),
                  QStringLiteral("kavelin.queueDelaySalesProductPicker.filter"), QStringLiteral("Rechercher"));
    _filter = _head->field();
    QToolButton *close = _head->close();
    _empty = new QLabel(QStringLiteral("Aucun produit trouvé dans cette boutique."));
    _empty->setObjectName(QStringLiteral("kavelin.queueDelaySalesProductPicker.empty"));
    column->addWidget(_empty);

    _model = new QStandardItemModel(this);
    _list = makeQueueDelayProductList(_model, QStringLiteral("kavelin.queueDelaySalesProductPicker.list"));
    column->addWidget(_list, 1);

    // textChanged also fires when code sets the text, so the list follows the field however it was
    // filled.
    connect(_filter, &QLineEdit::textChanged, this, [this]() { refilter(); });
    connect(_list, &QListView::clicked, this, [this](const QModelIndex &index) { pick(index.row()); });
    connect(close, &QToolButton::clicked, this, &QueueDelaySalesProductPicker::dismissed);
    // The guarded pointer turns null once the picker is destroyed, so a late privacy notice
    // returns without touching it.
    QPointer<QueueDelaySalesProductPicker> self(this);
    _privacy = privacy::KavelinPrivacyMaskingController::instance().onChanged([self](bool) {
        if (!self) return;
        self->applyMasking();
        // Masking changes how the rows are painted and not what the model holds, so a repaint is
        // enough.
        self->_list->viewport()->update();
    });
    applyMasking();
    // Fills the list for the first time, since no text change has occurred yet to trigger it.
    refilter();
    _filter->setFocus();
}

void QueueDelaySalesProductPicker::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The picker is created without a parent by open, so the palette is applied again once it sits
    // under a widget that may carry another theme.
    if (event->type() == QEvent::ParentChange) applyQueueDelayLookPalette(this);
}


QSize QueueDelaySalesProductPicker::sizeHint() const { return queueDelayProductDialogSize(this, 560); }

void QueueDelaySalesProductPicker::applyMasking() { _head->applyMasking(); }

void QueueDelaySalesProductPicker::refilter() {
    // An empty or blank filter becomes an empty string, which each name contains, so the whole
    // shop is listed.
    const QString wanted = _filter->text().trimmed().toLower();
    // _listed and the model must be rebuilt in the same pass and order, as pick depends on their
    // positions matching.
    _listed.clear();
    for (const QueueDelaySalesProduct &product : _products)
        if (product.name().toLower().contains(wanted)) _listed << product;
    _model->clear();
    for (const QueueDelaySalesProduct &product : _listed) {
        auto *item = new QStandardItem(product.name());
        item->setData(product.name(), kQueueDelayProductName);
        item->setData(product.priceLabel(), kQueueDelayProductSummary);
        item->setData(product.description().trimmed(), kQueueDelayProductDescription);
        // Set on each row here, since these products come from the shop's own list; no row is
        // flagged as already selected.
        item->setData(true, kQueueDelayProductMark);
        // Standard items are editable by default, which would allow a view to open a text editor
        // over the name.
        item->setEditable(false);
        _model->appendRow(item);
    }
    _empty->setVisible(_listed.isEmpty());
}

void QueueDelaySalesProductPicker::pick(int row) {
    // The row counts within the filtered list: if the filter leaves the third and sixth products,
    // row 1 is the sixth. Rows outside the list, such as -1, are ignored.
    if (row < 0 || row >= _listed.size()) return;
    emit picked(_listed.at(row));
}

Task<std::optional<QueueDelaySalesProduct>> QueueDelaySalesProductPicker::open(QWidget *context, QList<QueueDelaySalesProduct> products) {
    // The products are captured by value because the dialog is built later, when the popup calls
    // the builder.
    return showQueueDelayProductDialog<QueueDelaySalesProductPicker, QueueDelaySalesProduct>(
        context, [products]() { return new QueueDelaySalesProductPicker(products); });
}

} // namespace kavelin::relance
