/*
 * Shows the price ladder in a popup where a price can be taken for the current offer and, with
 * edit rights, the ladder can be changed and saved. The opening coroutine decides the edit rights
 * first, then builds the panel from the controller's active prices. From there the item model is
 * the working copy: additions and in-place edits stay in it until a save reads the rows back,
 * checks them and hands them to the controller. The saving flag locks the panel during that wait,
 * and the target kind noted at construction keeps a price from being applied to another kind.
 */
#include "offer_widgets/ombrevo_price_list.h"

#include "offers/ombrevo_arithmetic.h"
#include "offers/ombrevo_controller.h"
#include "offer_widgets/ombrevo_surface.h"
#include "offer_widgets/ombrevo_target_picker.h"
#include "popups/kavelin_popups.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace kavelin::ombrevo {

namespace ombrevo_price_list_detail {

// The price column: the row's text followed by " FCFA"; an owner edits the text in place.
class PriceDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The suffix exists only in what is painted. The model keeps the bare text, which is what the
    // editor opens and what validPrice() later reads.
    QString displayText(const QVariant &value, const QLocale &) const override { return value.toString() + QStringLiteral(" FCFA"); }
};

} // namespace ombrevo_price_list_detail

// The limits apply to the result of the arithmetic, not to the typed characters. The upper bound
// is inclusive: 1000000000 passes, 0 and 1000000001 give nullopt.
std::optional<double> OmbrevoPriceListPanel::validPrice(const QString &text) {
    const std::optional<OmbrevoArithmeticValue> read = parseOmbrevoArithmetic(text.trimmed());
    if (!read || !std::isfinite(read->value) || read->value <= 0 || read->value > kMaximumPrice) return std::nullopt;
    return read->value;
}

// Whole numbers return early, so the zeros of 151600 are not stripped. Others are rounded to two
// decimals and lose their trailing zeros: 1250.5 becomes "1250.50", then "1250.5".
QString OmbrevoPriceListPanel::priceText(double value) {
    if (value == std::floor(value)) return QString::number(value, 'f', 0);
    return QString::number(value, 'f', 2).remove(QRegularExpression(QStringLiteral("0+$")));
}

// The target kind is copied here and stays fixed, while the controller's may change later; use()
// and save() compare the two. The controller is held by reference, so it has to be alive whenever
// those methods run.
OmbrevoPriceListPanel::OmbrevoPriceListPanel(OmbrevoController &controller, bool canEdit, QWidget *parent)
    : QWidget(parent), _controller(controller), _canEdit(canEdit), _kind(controller.targetKind) {
    namespace d = ombrevo_price_list_detail;
    setObjectName(QStringLiteral("ombrevo-price-list"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *surface = new OmbrevoSurface(this);
    outer->addWidget(surface);
    auto *column = new QVBoxLayout(surface);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(10);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("☰  Price List · tarifs en FCFA"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title, 1);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("ombrevo-price-list-close"));
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("Fermer"));
    close->setAccessibleName(QStringLiteral("Fermer"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this] { closeList(); });
    _close = close;
    header->addWidget(close);
    column->addLayout(header);

    auto *explanation =
        new QLabel(_canEdit ? QStringLiteral("Ajoutez ou modifiez les prix de ") + ombrevoTargetKindCaption(_kind).toLower() +
                                  QStringLiteral(". La liste est partagée.")
                            : QStringLiteral("Sélectionnez un tarif. La modification de la liste est réservée au propriétaire Norvane."));
    explanation->setWordWrap(true);
    column->addWidget(explanation);

    // Without edit rights these widgets are not created and their pointers stay null, which is why
    // refresh() and add() test them.
    if (_canEdit) {
        auto *row = new QHBoxLayout;
        _newPrice = new QLineEdit;
        _newPrice->setObjectName(QStringLiteral("ombrevo-new-ladder-price"));
        _newPrice->setPlaceholderText(QStringLiteral("Nouveau prix (FCFA)"));
        _newPrice->setAccessibleName(QStringLiteral("Nouveau prix (FCFA)"));
        connect(_newPrice, &QLineEdit::returnPressed, this, [this] { add(); });
        row->addWidget(_newPrice, 1);
        auto *addButton = new QToolButton;
        addButton->setObjectName(QStringLiteral("ombrevo-price-list-add"));
        addButton->setText(QStringLiteral("＋"));
        addButton->setToolTip(QStringLiteral("Ajouter un prix"));
        addButton->setAccessibleName(QStringLiteral("Ajouter un prix"));
        connect(addButton, &QToolButton::clicked, this, [this] { add(); });
        _add = addButton;
        row->addWidget(addButton);
        column->addLayout(row);
    }

    // In the look's error colour, whichever look is in force when shown.
    _errorLine = new shell::KavelinShellLabel(QString(), theme::KavelinTextRole::bodyMedium, -1, shell::KavelinShellLabel::Tone::error);
    _errorLine->setObjectName(QStringLiteral("ombrevo-price-list-error"));
    _errorLine->setWordWrap(true);
    _errorLine->hide();
    column->addWidget(_errorLine);

    // The rows go into the model before the view sees it: one reset, not one insertion a row.
    _model = new QStandardItemModel(0, 3, this);
    for (double price : controller.activeLadderPrices()) appendRow(priceText(price));
    _rows = new QTableView;
    _rows->setObjectName(QStringLiteral("ombrevo-price-rows"));
    _rows->setModel(_model);
    // The view does not take ownership of a column delegate, so the delegate is made a child of
    // the view.
    _rows->setItemDelegateForColumn(priceColumn, new d::PriceDelegate(_rows));
    _rows->horizontalHeader()->hide();
    _rows->verticalHeader()->hide();
    _rows->setShowGrid(false);
    _rows->setSelectionMode(QAbstractItemView::NoSelection);
    // This opens editing for the view as a whole; the flags set in appendRow() still keep the
    // number and the arrow cells read-only.
    _rows->setEditTriggers(_canEdit ? QAbstractItemView::AllEditTriggers : QAbstractItemView::NoEditTriggers);
    // Fixed side columns: sizing them to their contents would measure every row.
    _rows->horizontalHeader()->setSectionResizeMode(numberColumn, QHeaderView::Fixed);
    _rows->horizontalHeader()->setSectionResizeMode(priceColumn, QHeaderView::Stretch);
    _rows->horizontalHeader()->setSectionResizeMode(useColumn, QHeaderView::Fixed);
    _rows->horizontalHeader()->resizeSection(numberColumn, fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 12);
    _rows->horizontalHeader()->resizeSection(useColumn, 40);
    _rows->verticalHeader()->setDefaultSectionSize(34);
    // The arrow is a plain model cell, not a button, so its press is recognised by the column of
    // the clicked index.
    connect(_rows, &QTableView::clicked, this, [this](const QModelIndex &index) {
        if (index.column() == useColumn) use(index.row());
    });
    column->addWidget(_rows, 1);

    if (_canEdit) {
        auto *saveButton = new QPushButton(QStringLiteral("💾 Enregistrer la liste partagée"));
        saveButton->setObjectName(QStringLiteral("ombrevo-price-list-save"));
        saveButton->setDefault(false);
        connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
        _save = saveButton;
        column->addWidget(saveButton);
    }
    refresh();
}

QAbstractButton *OmbrevoPriceListPanel::addButton() const { return _add; }
QAbstractButton *OmbrevoPriceListPanel::saveButton() const { return _save; }
QAbstractButton *OmbrevoPriceListPanel::closeButton() const { return _close; }

// The number comes from the row count before insertion: with three rows present, the new one is
// numbered 4. The model takes ownership of the three items.
void OmbrevoPriceListPanel::appendRow(const QString &text) {
    const int row = _model->rowCount();
    auto *number = new QStandardItem(QString::number(row + 1));
    number->setEditable(false);
    auto *price = new QStandardItem(text);
    price->setEditable(_canEdit);
    price->setData(QStringLiteral("Prix %1").arg(row + 1), Qt::AccessibleTextRole);
    auto *useItem = new QStandardItem(QStringLiteral("⤵"));
    useItem->setEditable(false);
    useItem->setToolTip(QStringLiteral("Utiliser ce prix"));
    useItem->setData(QStringLiteral("Utiliser ce prix"), Qt::AccessibleTextRole);
    useItem->setTextAlignment(Qt::AlignCenter);
    _model->appendRow({number, price, useItem});
}

// Returns the texts as they stand in the model, including edits not yet checked or saved.
QStringList OmbrevoPriceListPanel::rowTexts() const {
    QStringList texts;
    for (int row = 0; row < _model->rowCount(); ++row) texts << _model->item(row, priceColumn)->text();
    return texts;
}

// Brings the widgets in line with _error and _saving, so it must follow each change of either.
// During a save the close button is disabled too.
void OmbrevoPriceListPanel::refresh() {
    _errorLine->setText(_error.value_or(QString()));
    _errorLine->setVisible(_error.has_value());
    if (_newPrice) _newPrice->setEnabled(!_saving);
    if (_add) _add->setEnabled(!_saving);
    _rows->setEnabled(!_saving);
    _close->setEnabled(!_saving);
    if (_save) {
        _save->setEnabled(!_saving);
        _save->setText(_saving ? QStringLiteral("Enregistrement…") : QStringLiteral("💾 Enregistrer la liste partagée"));
    }
}

// Adds to the local model only; nothing is shared until save(). The new row goes to the end, and a
// duplicate is accepted here because save() sorts the prices and drops repeats. A refused text
// stays in the field for correction.
void OmbrevoPriceListPanel::add() {
    if (!_newPrice || _saving) return;
    const std::optional<double> value = validPrice(_newPrice->text());
    if (!value) {
        _error = kNewPriceRefused;
    } else {
        appendRow(priceText(*value));
        _newPrice->clear();
        _error.reset();
    }
    refresh();
}

void OmbrevoPriceListPanel::use(int row) {
    if (_saving || row < 0 || row >= _model->rowCount()) return;
    const std::optional<double> value = validPrice(_model->item(row, priceColumn)->text());
    // Besides an unreadable price, a pending input or a changed target kind makes the press do
    // nothing, and the list stays open.
    if (!value || _controller.hasPendingInputs() || _controller.targetKind != _kind) return;
    _controller.setSitePriceOverride(*value);
    closeList();
}

// Checks and normalises all rows, locks the panel, then waits for the controller to store the
// ladder. Success closes the panel; a reported error unlocks it with the rows intact for another
// try.
Task<void> OmbrevoPriceListPanel::save() {
    if (_saving || _controller.operationCount > 0 || _controller.hasPendingInputs() || !_canEdit || _controller.targetKind != _kind) co_return;
    QList<double> prices;
    for (const QString &text : rowTexts()) {
        const std::optional<double> value = validPrice(text);
        if (!value) {
            // One bad row refuses the whole list rather than being skipped: clearing the prices
            // leads to the same refusal as an empty list.
            prices.clear();
            break;
        }
        // Repeats are compared as numbers, not as text. Rows 2000, 1500 and 2000 give 2000 and
        // 1500 here, then 1500 and 2000 after sorting.
        if (!prices.contains(*value)) prices.append(*value);
    }
    if (prices.isEmpty()) {
        _error = kListRefused;
        refresh();
        co_return;
    }
    std::sort(prices.begin(), prices.end());
    // Set before the wait, so a second save, an addition or a use returns early while this one is
    // running.
    _saving = true;
    refresh();
    QPointer<OmbrevoPriceListPanel> self = this;
    QPointer<OmbrevoController> controller = &_controller;
    co_await controller->saveLadder(prices);
    // The panel may have been destroyed during the wait; no member may be touched before this
    // test.
    if (!self) co_return;
    // The outcome is read from the controller's previewError. A controller that has gone counts as
    // a failure.
    if (controller && !controller->previewError) {
        closeList();
        co_return;
    }
    _saving = false;
    _error = kSaveFailed;
    refresh();
}

void OmbrevoPriceListPanel::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    takeOmbrevoPopupLook(this);
}

// When closeKavelinPopup() reports that it closed nothing, the panel just hides itself.
void OmbrevoPriceListPanel::closeList() {
    if (!message::closeKavelinPopup(this)) hide();
}

Task<void> showOmbrevoPriceList(QWidget *context, OmbrevoController *controller) {
    // Used before and after the owner check, because an input or an operation may have started
    // during that wait.
    const auto blocked = [](const QPointer<OmbrevoController> &c) { return !c || c->disposed || c->hasPendingInputs() || c->operationCount > 0; };
    QPointer<OmbrevoController> guard = controller;
    QPointer<QWidget> screen = context;
    if (blocked(guard)) co_return;
    // The owner check: the backend answers the owner settings to an owner only.
    bool canEdit = false;
    try {
        // This copy of the shared pointer keeps the repository alive through the wait, even if the
        // controller is destroyed.
        const std::shared_ptr<OmbrevoRepository> repository = guard->repository;
        co_await repository->loadOwnerSettings();
        // Reached only if the call did not throw. Any failure, not just a refusal, therefore leads
        // to the read-only list.
        canEdit = true;
    } catch (...) {
    }
    if (!screen || blocked(guard)) co_return;
    // Takes 80% of the window height, and the builder then applies a floor of 320: a window of 720
    // gives 576, one of 300 gives 240 and so 320.
    const int height = int(std::lround((screen->window() ? screen->window()->height() : 720) * 0.8));
    const message::KavelinPopupBuilder builder = [guard, canEdit, height](QWidget *) -> QWidget * {
        auto *panel = new OmbrevoPriceListPanel(*guard, canEdit);
        panel->setFixedSize(420, std::max(height, 320));
        return panel;
    };
    message::KavelinDialogOptions options;
    options.barrierDismissible = false;
    co_await message::showKavelinDialog(screen, builder, options);
}

} // namespace kavelin::ombrevo
