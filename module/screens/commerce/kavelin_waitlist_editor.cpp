/*
 * Shows the form for one waitlist entry and sends it to the backend. open() wraps the widget in a
 * popup and turns the popup's result into a bool. The constructor fills the fields from a stored
 * row or from defaults; the picker methods then replace the product or the end time, and save()
 * checks them before storing. applyState() copies the current fields to the widgets, so a method
 * that changes the product, end time, error or saving flag calls it afterwards. The methods that
 * wait hold a QPointer to the editor and stop if it was destroyed in the meantime.
 */
#include "commerce/kavelin_waitlist_editor.h"

#include "commerce/kavelin_catalog_tile.h"
#include "commerce/kavelin_escape_refusal.h"
#include "commerce/kavelin_product_repository.h"
#include "commerce/kavelin_product_shop_field.h"
#include "commerce/kavelin_product_terms_editor.h"
#include "queue_delay/queue_delay_product_search_dialog.h"
#include "management/kavelin_management_kit.h"
#include "popups/kavelin_popups.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "privacy/kavelin_tutorial_sensitive.h"
#include "runtime/time/instant.h"
#include "theme/kavelin_theme_scope.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::commerce {

using namespace kavelin::management;
using namespace kavelin::message;
using namespace kavelin::privacy;

namespace waitlist_editor {

// Waiting times in days offered as chips, in this order. The number is also part of the chip's
// object name, so two equal values would give two chips the same name.
constexpr int kQuickDays[] = {7, 14, 30, 60, 90};

// The label has no parent at first; the layout or wrapper it is put in takes it over. Plain text
// keeps characters such as < from being read as markup.
QLabel *note(const QString &text) {
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setWorkspaceLabelInk(label, WorkspaceLabelInk::muted);
    return label;
}

// One page of the workspace's catalog for the product search, each product kept in `cache` by
// id. Everything by value: the search dialog may go while a page is read.
Task<relance::QueueDelayProductSearchPage> searchPage(KavelinProductRepository repository, QString workspace,
                                                      std::shared_ptr<QHash<QString, Json>> cache, QString query,
                                                      std::optional<relance::QueueDelayProductOption> after) {
    // No `after` means the first page. Otherwise the cursor carries both the id and the name of
    // the last option, so the next page continues behind it.
    std::optional<Json> cursor;
    if (after) cursor = Json{{"id", after->id.value_or(QString())}, {"name", after->name}};
    Task<KavelinProductPage> reading = repository.search(workspace, query, cursor);
    const KavelinProductPage page = co_await std::move(reading);
    relance::QueueDelayProductSearchPage answer;
    // The option list is what the search dialog shows, while the cache keeps the whole product map
    // for chooseProduct() to look up. A product met again on a later page or in another query
    // replaces its earlier copy.
    for (const Json &product : page.products) {
        (*cache)[kavelinWaitlistText(product, "id")] = product;
        answer.products.append(relance::QueueDelayProductOption::fromMap(product));
    }
    answer.hasMore = page.hasMore;
    co_return answer;
}

} // namespace waitlist_editor

// The clock is read from the member `_dependencies`, because the parameter has been moved from by
// then. This relies on `_dependencies` being declared before `_clock` in the class, since members
// are initialised in that order.
KavelinWaitlistEditor::KavelinWaitlistEditor(QString workspaceId, QString conversationId, std::optional<Json> row,
                                             KavelinWaitlistDependencies dependencies, QWidget *parent)
    : QWidget(parent), _workspaceId(std::move(workspaceId)), _conversationId(std::move(conversationId)), _row(std::move(row)),
      _dependencies(std::move(dependencies)), _clock(_dependencies.clock ? _dependencies.clock : &Clock::shared()) {
    namespace d = waitlist_editor;
    setObjectName(QStringLiteral("kavelin-waitlist-editor"));
    // The lambda reads `_saving` whenever it is asked, so the refusal starts and ends with a save
    // without being switched on or off.
    new KavelinEscapeRefusal(this, [this]() { return _saving; });
    // Set before the row is read, so that it stands for a new entry and for a row without a usable
    // date. The constant is in microseconds and Qt counts milliseconds: 2,592,000,000,000 / 1000
    // is 2,592,000,000 ms, or 30 days.
    _endTime = now().addMSecs(kDefaultWaitMicros / 1000);
    QString comment;
    if (_row) {
        comment = kavelinWaitlistText(*_row, "reason");
        const QString shop = kavelinWaitlistText(*_row, "shop_id");
        if (!shop.isEmpty()) _shopId = shop;
        // The row's product columns are renamed to the catalog's `id` and `name`, so applyState()
        // and save() read a stored product and a picked one in the same way.
        _product = Json{{"id", json::member(*_row, "product_id")}, {"name", json::member(*_row, "product_name")}};
        // A date already passed (or unreadable) starts again from the default.
        if (const std::optional<Instant> until = Instant::parseIso8601(kavelinWaitlistText(*_row, "until_at"), Instant::MissingOffset::local)) {
            const QDateTime local = until->toDateTime().toLocalTime();
            if (local > now()) _endTime = local;
        }
    }

    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(12);
    column->addWidget(d::note(QStringLiteral("Attente limitée à cette boutique et à ce workspace. Aucun envoi ne sera déclenché à "
                                             "l’échéance. QDL et la liste noire restent indépendants.")));
    _productTile = new KavelinCatalogTile(ManagementGlyph::search);
    _productTile->setObjectName(QStringLiteral("kavelin-waitlist-product"));
    connect(_productTile, &QAbstractButton::clicked, this, [this]() {
        Task<void> choosing = chooseProduct();
        Q_UNUSED(choosing);
    });
    column->addWidget(_productTile);
    // The chosen shop is kept in `_shopId`, which save() sends. The callback stores the new id
    // first and then hands it back to the field, so both hold the same shop.
    _shopField = new KavelinProductShopField(
        _workspaceId, QStringLiteral("Boutique de la liste d’attente"), _shopId,
        [this](QString id) {
            _shopId = std::move(id);
            _shopField->setSelectedShopId(_shopId);
        },
        QStringLiteral("Boutique principale"), KavelinShopRepository(_dependencies.invoke));
    column->addWidget(_shopField);
    auto *chips = new KavelinManagementWrap(8, 520, 200);
    for (const int days : d::kQuickDays) {
        auto *chip = new KavelinManagementButton(QStringLiteral("+%1 jours").arg(days), KavelinManagementButton::Kind::outlined);
        chip->setObjectName(QStringLiteral("kavelin-waitlist-plus-%1").arg(days));
        connect(chip, &QAbstractButton::clicked, this, [this, days]() { addDays(days); });
        chips->add(chip);
        _chips.append(chip);
    }
    column->addWidget(chips);
    _endTile = new KavelinCatalogTile(ManagementGlyph::timelapse);
    _endTile->setObjectName(QStringLiteral("kavelin-waitlist-end"));
    connect(_endTile, &QAbstractButton::clicked, this, [this]() {
        Task<void> picking = pickEndTime();
        Q_UNUSED(picking);
    });
    column->addWidget(_endTile);
    _comment = new QPlainTextEdit(comment);
    _comment->setObjectName(QStringLiteral("kavelin-waitlist-comment"));
    // The box is between three and six text lines high, plus 16 pixels. With a line spacing of 16
    // that is 64 to 112 pixels.
    const int line = _comment->fontMetrics().lineSpacing();
    _comment->setMinimumHeight(line * 3 + 16);
    _comment->setMaximumHeight(line * 6 + 16);
    connect(_comment, &QPlainTextEdit::textChanged, this, [this]() {
        // setPlainText() emits textChanged again, so this handler runs a second time; the text is
        // then exactly at the cap and the test ends the recursion. QString counts UTF-16 units, so
        // a character outside the basic plane counts as two towards the 4000.
        const QString text = _comment->toPlainText();
        if (text.size() > kCommentCap) _comment->setPlainText(text.left(kCommentCap));
    });
    QLabel *maskedComment = d::note(QStringLiteral("Information masquée"));
    column->addWidget(new KavelinTutorialSensitive(kavelinCatalogCaptioned(QStringLiteral("Commentaire / motif du client"), _comment),
                                                   maskedComment->text(), maskedComment));
    column->addWidget(d::note(QStringLiteral("Protection Mirlak : sera effective après raccordement du moteur de campagne à cette base.")));
    _errorLabel = kavelinCatalogErrorLabel(QStringLiteral("kavelin-waitlist-editor-error"));
    column->addWidget(_errorLabel);
    column->addStretch(1);

    QVBoxLayout *layout = kavelinCatalogDialogColumn(this, QStringLiteral("Q · Mise en attente"), form, 460);
    const KavelinCatalogEditorActions actions = kavelinCatalogEditorActions(
        this, layout, QStringLiteral("kavelin-waitlist"), [this]() { return _saving; },
        [this]() {
            Task<void> saving = save();
            Q_UNUSED(saving);
        });
    _cancelButton = actions.cancel;
    _saveButton = actions.save;
    // Has to come last: it writes to both buttons, the tiles and the error label, which are null
    // until the lines above have made them.
    applyState();
}

KavelinWaitlistEditor::~KavelinWaitlistEditor() = default;

// The builder holds its own copies of the arguments. A popup closed without a result gives an
// empty QVariant, which toBool() reads as false, so callers see a cancelled edit and "nothing
// saved" alike.
Task<bool> KavelinWaitlistEditor::open(QWidget *context, QString workspaceId, QString conversationId, std::optional<Json> row,
                                       KavelinWaitlistDependencies dependencies) {
    KavelinPopupBuilder builder = [workspaceId, conversationId, row, dependencies](QWidget *) -> QWidget * {
        return new WorkspaceLabelsSurface(new KavelinWaitlistEditor(workspaceId, conversationId, row, dependencies), 600);
    };
    KavelinDialogOptions options;
    options.barrierDismissible = false;
    const QVariant closed = co_await showKavelinDialog(context, builder, options);
    co_return closed.toBool();
}

// Local time from the editor's clock, used for the defaults, the picker's range and the check in
// save(), so that a replaced clock moves all of them together.
QDateTime KavelinWaitlistEditor::now() const { return _clock->now().toDateTime().toLocalTime(); }

// Day and month have no leading zero, hour and minute do: 5 March 2026 at 09:07 reads "Jusqu’au
// 5/3/2026 à 09:07".
QString KavelinWaitlistEditor::endTimeText() const {
    return QStringLiteral("Jusqu’au ") + _endTime.toString(QStringLiteral("d/M/yyyy")) + QStringLiteral(" à ") +
           _endTime.toString(QStringLiteral("HH:mm"));
}

// open() creates the editor without a parent, so the window's theme cannot be looked up in the
// constructor. It is read again on each show.
void KavelinWaitlistEditor::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The boxes take the look of the window they are shown in.
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    const QString style = kavelinCatalogBoxStyle(theme);
    _comment->setStyleSheet(style);
    _shopField->shopBox()->setStyleSheet(style);
}

// Safe to repeat, as it derives everything from the fields. The selected shop is not written here;
// the shop field's callback does that.
void KavelinWaitlistEditor::applyState() {
    if (_product)
        _productTile->setTexts(kavelinWaitlistText(*_product, "name"), QStringLiteral("Identifiant canonique Quendo/Harvolt"), true);
    else
        _productTile->setTexts(QStringLiteral("Choisir un produit"), QStringLiteral("Catalogue partagé du workspace"));
    // The product of a stored entry cannot change.
    _productTile->setEnabled(isNew() && !_saving);
    _shopField->setEnabled(!_saving);
    for (KavelinManagementButton *chip : _chips) chip->setEnabled(!_saving);
    _endTile->setTexts(endTimeText(), QString());
    _endTile->setEnabled(!_saving);
    // Read-only rather than disabled, so the text can still be selected and scrolled during a
    // save.
    _comment->setReadOnly(_saving);
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    _saveButton->setText(_saving ? QStringLiteral("Enregistrement…") : QStringLiteral("Enregistrer"));
    _saveButton->setEnabled(!_saving);
    _cancelButton->setEnabled(!_saving);
}

void KavelinWaitlistEditor::addDays(int days) {
    if (_saving) return;
    // The product needs 64 bits: 90 days are 7,776,000,000 ms, more than a 32-bit int holds.
    _endTime = now().addMSecs(qint64(days) * (kDayMicros / 1000));
    applyState();
}

Task<void> KavelinWaitlistEditor::chooseProduct() {
    // The tile is disabled in these cases too, but the method is public and can be called without
    // it.
    if (!isNew() || _saving) co_return;
    QPointer<KavelinWaitlistEditor> self(this);
    const KavelinProductRepository repository(_dependencies.invoke);
    const QString workspace = _workspaceId;
    // The search function and this coroutine share ownership of the cache, so pages still being
    // read have somewhere to write even after the editor is gone.
    const std::shared_ptr<QHash<QString, Json>> cache = _productCache;
    relance::QueueDelayProductSearch search = [repository, workspace, cache](QString query, std::optional<relance::QueueDelayProductOption> after) {
        return waitlist_editor::searchPage(repository, workspace, cache, std::move(query), std::move(after));
    };
    const QString selected = _product ? kavelinWaitlistText(*_product, "name") : QString();
    const std::optional<relance::QueueDelayProductOption> picked =
        co_await relance::QueueDelayProductSearchDialog::open(this, search, selected, _clock);
    // Stops when the editor was destroyed, the search was closed without a choice, or the option
    // has no id to look up. The current product then stays.
    if (!self || !picked || !picked->id) co_return;
    const auto found = cache->constFind(*picked->id);
    if (found == cache->constEnd()) co_return;
    self->_product = *found;
    self->applyState();
}

// Nothing is stored until both pickers have answered, so cancelling the time picker also drops the
// date just chosen.
Task<void> KavelinWaitlistEditor::pickEndTime() {
    if (_saving) co_return;
    QPointer<KavelinWaitlistEditor> self(this);
    const QDateTime today = now();
    const QDateTime end = _endTime;
    // The range runs from today to 1825 days ahead. Today is allowed, so the time picked next may
    // already be past; save() refuses that.
    const std::optional<QDate> date =
        co_await showKavelinDatePicker(this, end.date(), today.date(), today.addSecs(qint64(kLastPickableDays) * 86'400).date());
    if (!self || !date) co_return;
    const std::optional<QTime> time = co_await showKavelinTimePicker(self, QTime(end.time().hour(), end.time().minute()));
    if (!self || !time) co_return;
    // Built from hour and minute alone, so the seconds that a default or quick-chip time carries
    // become zero.
    self->_endTime = QDateTime(*date, QTime(time->hour(), time->minute()));
    self->applyState();
}

Task<void> KavelinWaitlistEditor::save() {
    if (_saving) co_return;
    if (!_product || !_shopId) {
        _error = QStringLiteral("Choisissez un produit et une boutique.");
        applyState();
        co_return;
    }
    // The clock is read anew, because an end time that was in the future when chosen may have
    // passed while the dialog stood open. A time equal to now is refused as well.
    if (_endTime <= now()) {
        _error = QStringLiteral("Choisissez une date future.");
        applyState();
        co_return;
    }
    // Set before the first wait, so a second click finds it and returns. It also locks the fields
    // whose values are being sent.
    _saving = true;
    _error.reset();
    applyState();
    QPointer<KavelinWaitlistEditor> self(this);
    const KavelinWaitlistRepository repository(_dependencies.invoke);
    // The row's `updated_at` tells the backend which revision is being changed; a new entry has
    // none.
    const std::optional<QString> expected =
        _row ? std::optional<QString>(kavelinWaitlistText(*_row, "updated_at")) : std::nullopt;
    Task<void> storing = repository.save(_workspaceId, _conversationId, kavelinWaitlistText(*_product, "id"), *_shopId, _endTime,
                                         _comment->toPlainText(), expected);
    bool saved = false;
    // Every exception ends in the same message below. The handler only records the result, and the
    // editor is not touched until the pointer check after it.
    try {
        co_await std::move(storing);
        saved = true;
    } catch (...) {
        saved = false;
    }
    if (!self) co_return;
    // Cleared before closing, so the checks that hold the dialog open during a save no longer
    // apply. After a failure it makes the form editable again with its input intact.
    self->_saving = false;
    if (saved) {
        self->applyState();
        closeKavelinPopup(self, true);
        co_return;
    }
    self->_error = QStringLiteral("Enregistrement refusé. Une attente existe peut-être déjà : rechargez la liste puis modifiez-la.");
    self->applyState();
}

} // namespace kavelin::commerce
