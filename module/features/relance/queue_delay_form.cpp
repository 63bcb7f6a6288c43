/*
 * Builds the follow-up form, fills its aids from the repository and saves what the agent entered.
 * The first show starts `load()`, and the save button goes through `submit()` to `save()`, which
 * ends in an error text or in `saved`. A blank conversation id switches the form to a typed
 * prospect, which changes the visible fields and the repository call used. Both coroutines can
 * outlive the widget, so they share the `_alive` flag and test it after each wait before touching
 * a member. `launchQueueDelayDialog` wraps the form in a popup and turns its signals into one
 * optional result.
 */
#include "features/relance/queue_delay_form.h"

#include "message/shared/popups/kavelin_popups.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/clock.h"
#include "runtime/ids/uuid.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace kavelin::relance {

using namespace kavelin::widgets;
using kavelin::theme::kavelinThemeOf;

namespace queue_delay_form {

// The LL suffix makes the whole product 64-bit: 86,400,000,000 microseconds do not fit in a 32-bit
// int.
constexpr qint64 kDayMicros = 24LL * 3600 * 1'000'000;

QLabel *sectionLabel(const QString &text) {
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// With the delays offered, the menu reads "Demain", "Dans 3 jours", "Dans 7 jours" and "Dans 14
// jours".
QString delayText(int days) {
    if (days == 1) return QStringLiteral("Demain");
    return QStringLiteral("Dans %1 jours").arg(days);
}

// A seed without name or phone, with country code CM and no country name, gives "Client ·
// Cameroun".
QString identityLine(const QueueDelayConversationSeed &seed) {
    QStringList parts;
    parts << (seed.displayName.isEmpty() ? QStringLiteral("Client") : seed.displayName);
    if (!seed.phone.isEmpty()) parts << seed.phone;
    parts << relanceFallbackCountryName(seed.countryName, seed.countryIso2);
    return parts.join(QStringLiteral(" · "));
}

} // namespace queue_delay_form

QueueDelayForm::QueueDelayForm(Inputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _requestId(uuid::v4()) {
    using namespace queue_delay_form;
    setObjectName(QStringLiteral("kavelin.queueDelayForm"));
    setMinimumWidth(460);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("Queue Delay"));
    QFont titleFont = title->font();
    titleFont.setPointSize(titleFont.pointSize() + 3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);
    _identity = new QLabel(identityLine(_inputs.seed));
    // The name comes from the conversation, so it is shown as plain text and markup in it is not
    // interpreted.
    _identity->setTextFormat(Qt::PlainText);
    column->addWidget(_identity);
    if (isManual()) {
        // A prospect: the agent types who it is.
        _identity->setText(QStringLiteral("Nouveau prospect"));
        auto *who = new QHBoxLayout;
        // The two fields exist only for a prospect and stay null otherwise, so code that reads
        // them must check `isManual()` or `_name` first.
        _name = new QLineEdit;
        _name->setPlaceholderText(QStringLiteral("Nom du client"));
        _name->setAccessibleName(QStringLiteral("Nom du client"));
        _phone = new QLineEdit;
        _phone->setPlaceholderText(QStringLiteral("Numéro WhatsApp (+237…)"));
        _phone->setAccessibleName(QStringLiteral("Numéro WhatsApp"));
        who->addWidget(_name, 1);
        who->addWidget(_phone, 1);
        column->addLayout(who);
    }

    auto *textsTitle = sectionLabel(QStringLiteral("Derniers messages du client"));
    column->addWidget(textsTitle);
    _texts = new QListWidget;
    _texts->setObjectName(QStringLiteral("kavelin.queueDelayForm.texts"));
    _texts->setMaximumHeight(120);
    _texts->setWordWrap(true);
    column->addWidget(_texts);
    _textsEmpty = new QLabel(QStringLiteral("Chargement…"));
    column->addWidget(_textsEmpty);
    // The widgets are created for a prospect too and only hidden, so methods such as
    // `recentTexts()` can use them without a null check.
    textsTitle->setVisible(!isManual());
    _texts->setVisible(!isManual());
    _textsEmpty->setVisible(!isManual());
    connect(_texts, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { takeRecentText(_texts->row(item)); });

    auto *grid = new QHBoxLayout;
    auto *productColumn = new QVBoxLayout;
    productColumn->addWidget(sectionLabel(QStringLiteral("Produit")));
    _products = new QComboBox;
    // This fixed first entry shifts the list by one: combo index 0 is no product, and combo index
    // n is `_options[n - 1]`.
    _products->addItem(QStringLiteral("Aucun produit"));
    _products->setAccessibleName(QStringLiteral("Produit"));
    productColumn->addWidget(_products);
    grid->addLayout(productColumn, 2);
    auto *delayColumn = new QVBoxLayout;
    delayColumn->addWidget(sectionLabel(QStringLiteral("Relancer")));
    _delay = new QComboBox;
    // Entries follow the order of `kDelays`, because `save()` turns the chosen index back into
    // days through that list.
    for (int days : kDelays) _delay->addItem(delayText(days));
    _delay->setAccessibleName(QStringLiteral("Relancer"));
    delayColumn->addWidget(_delay);
    grid->addLayout(delayColumn, 1);
    column->addLayout(grid);

    column->addWidget(sectionLabel(QStringLiteral("Note")));
    _note = new QPlainTextEdit;
    _note->setPlaceholderText(QStringLiteral("Ce que le client attend, ce qu’il faut lui dire…"));
    _note->setAccessibleName(QStringLiteral("Note"));
    _note->setFixedHeight(80);
    column->addWidget(_note);

    _followUp = new QCheckBox(QStringLiteral("Ouvrir Tovardine après l’enregistrement"));
    _followUp->setVisible(_inputs.offerFollowUp && !isManual());
    column->addWidget(_followUp);

    _error = new QLabel;
    _error->setObjectName(QStringLiteral("kavelin.queueDelayForm.error"));
    _error->setWordWrap(true);
    _error->setStyleSheet(QStringLiteral("color: #D64545;"));
    _error->hide();
    column->addWidget(_error);

    auto *buttons = new QHBoxLayout;
    auto *cancelButton = new QzGlassButton(QStringLiteral("Annuler"), QzGlassButtonTone::surface);
    _saveButton = new QzGlassButton(QStringLiteral("Enregistrer"), QzGlassButtonTone::primary);
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    buttons->addWidget(_saveButton);
    column->addLayout(buttons);
    connect(cancelButton, &QAbstractButton::clicked, this, &QueueDelayForm::cancel);
    connect(_saveButton, &QAbstractButton::clicked, this, &QueueDelayForm::submit);
}

// The flag is shared with the running coroutines, so they can still read it once the form is gone.
QueueDelayForm::~QueueDelayForm() { *_alive = false; }

// The width is fixed at 500, within the 520 the dialog's surface allows; the height follows the
// layout.
QSize QueueDelayForm::sizeHint() const { return {500, QWidget::sizeHint().height()}; }

void QueueDelayForm::showEvent(QShowEvent *event) {
    // The overlay holds no palette of the look: texts and fields take the look's own.
    setPalette(kavelinThemeOf(this).palette());
    QWidget::showEvent(event);
    // A widget can be shown several times; the flag keeps a later show from adding the texts and
    // products twice.
    if (!_loadStarted) {
        _loadStarted = true;
        load();
    }
}

// Fetches the texts, then the products, each in its own try block so that one failure does not
// stop the other. What it needs from the form for the calls is copied first, because members may
// be gone when a wait ends. `loadedChanged` comes once, after both steps, whether they succeeded
// or not.
Task<void> QueueDelayForm::load() {
    const std::shared_ptr<bool> alive = _alive;
    const std::shared_ptr<RelancesRepository> repository = _inputs.repository;
    const QString conversationId = _inputs.conversationId;
    QStringList texts;
    QList<QueueDelayProductOption> options;
    // A failed load leaves the form usable: the texts and products are only aids.
    const bool manual = isManual();
    if (!manual) {
        try {
            texts = co_await repository->fetchRecentIncomingMessages(conversationId, 5);
        } catch (...) {
        }
        // This check must come before the first use of a widget after the wait: the form may have
        // been closed meanwhile.
        if (!*alive) co_return;
        for (const QString &text : texts) _texts->addItem(text);
        // An empty answer and a failed fetch look the same here: the list is hidden and the label
        // changes from loading to no recent message.
        _texts->setVisible(!texts.isEmpty());
        _textsEmpty->setText(QStringLiteral("Aucun message récent du client."));
        _textsEmpty->setVisible(texts.isEmpty());
    }
    _textsLoaded = true;
    try {
        options = co_await repository->fetchProductOptions(conversationId, manual);
    } catch (...) {
    }
    if (!*alive) co_return;
    // `_options` keeps the order in which the names are added to the combo, as `save()` finds the
    // product by position.
    _options = options;
    for (const QueueDelayProductOption &option : options)
        _products->addItem(option.unitPriceFcfa ? option.name + QStringLiteral(" — ") + option.priceSummary() : option.name);
    _productsLoaded = true;
    emit loadedChanged();
}

QStringList QueueDelayForm::recentTexts() const {
    QStringList out;
    for (int i = 0; i < _texts->count(); ++i) out << _texts->item(i)->text();
    return out;
}

QStringList QueueDelayForm::productNames() const {
    QStringList out;
    for (const QueueDelayProductOption &option : _options) out << option.name;
    return out;
}

void QueueDelayForm::takeRecentText(int index) {
    // An index outside the list leaves the note as it is; a valid one replaces the whole note,
    // including anything typed.
    if (index < 0 || index >= _texts->count()) return;
    _note->setPlainText(_texts->item(index)->text());
}

// Takes an index into the products, not into the combo: 2 selects combo entry 3, and a negative
// index selects entry 0, no product.
void QueueDelayForm::chooseProduct(int index) { _products->setCurrentIndex(index < 0 ? 0 : index + 1); }
void QueueDelayForm::chooseDelay(int index) { _delay->setCurrentIndex(index); }
void QueueDelayForm::setNote(const QString &note) { _note->setPlainText(note); }
QString QueueDelayForm::note() const { return _note->toPlainText(); }
void QueueDelayForm::setProspect(const QString &name, const QString &phone) {
    if (!_name) return;
    _name->setText(name);
    _phone->setText(phone);
}

void QueueDelayForm::setOpenFollowUp(bool open) { _followUp->setChecked(open); }
QString QueueDelayForm::errorText() const { return _error->isVisible() || !_error->text().isEmpty() ? _error->text() : QString(); }

void QueueDelayForm::showError(const QString &text) {
    _error->setText(text);
    _error->setVisible(!text.isEmpty());
}

void QueueDelayForm::submit() {
    if (_saving) return;
    save();
}

void QueueDelayForm::cancel() {
    if (!_saving) emit cancelled();
}

// Checks a prospect's number, gathers the values, sends them and reports the outcome. A refused
// number returns before `_saving` is set, so the form stays ready for another try. Both value sets
// are filled, but only the one for the current mode is sent.
Task<void> QueueDelayForm::save() {
    using namespace queue_delay_form;
    const bool manual = isManual();
    QueueDelayManualValues prospect;
    if (manual) {
        const QueueDelayConversationSeed typed = queueDelaySeedFromHeaderIdentity(
            {}, {}, std::nullopt, _name->text(), _phone->text(), {}, {});
        // The count is of digits alone, calling code included: "+237 612" holds 6 and is refused.
        if (typed.phoneNorm.size() < 8) {
            showError(kPhoneNeeded);
            co_return;
        }
        prospect.fullName = typed.displayName;
        prospect.phone = typed.phone;
        prospect.countryIso2 = typed.countryIso2;
        prospect.countryName = relanceCountryNameForIso2(typed.countryIso2);
    }
    // Set before the first wait, so that a second click on save or a cancel is ignored until the
    // answer is in.
    _saving = true;
    _saveButton->setEnabled(false);
    showError(QString());
    const std::shared_ptr<bool> alive = _alive;
    const std::shared_ptr<RelancesRepository> repository = _inputs.repository;
    Clock &clock = _inputs.clock ? *_inputs.clock : Clock::shared();
    // A combo without a selection reports -1, which becomes index 0, one day.
    const int delayIndex = std::max(0, _delay->currentIndex());
    // The delay counts in blocks of 24 hours from now: index 2 gives 7 days, or 604,800,000,000
    // microseconds. The local hour can therefore shift across a clock change.
    const QDateTime due = clock.now().plusMicros(kDelays.value(delayIndex, 1) * kDayMicros).toDateTime();
    const int product = _products->currentIndex() - 1;
    std::optional<QString> productName;
    if (product >= 0 && product < _options.size()) productName = _options[product].name;
    const Json metadata{{"source", _inputs.source}};
    QueueDelayUpsertValues values;
    values.conversationId = _inputs.conversationId;
    values.dueDate = due;
    values.dueAt = due;
    values.comment = _note->toPlainText();
    values.firstName = relanceNullable(_inputs.seed.firstName);
    values.countryIso2 = _inputs.seed.countryIso2;
    values.countryName = relanceNullable(_inputs.seed.countryName);
    values.productName = productName;
    values.metadata = metadata;
    prospect.dueDate = due.toLocalTime();
    prospect.dueAt = due;
    prospect.comment = values.comment;
    // A conversation may be saved without a product, while a prospect then gets the default
    // product text.
    prospect.productName = productName.value_or(kRelanceDefaultProduct);
    prospect.metadata = metadata;
    // The id was made in the constructor, so a retry after a timeout carries the same one.
    prospect.requestId = _requestId;
    const bool openFollowUp = _inputs.offerFollowUp && !manual && _followUp->isChecked();
    std::optional<QueueDelayEntry> entry;
    QString failure;
    try {
        if (manual) entry = co_await repository->createManualQueueDelay(prospect);
        else entry = co_await repository->upsertQueueDelayFromConversation(values);
    } catch (const TimeoutError &) {
        failure = kTimedOut;
    } catch (const std::exception &error) {
        // The unconfirmed case is recognised by the exact exception text, so the repository's
        // wording and this literal must stay equal.
        failure = QString::fromUtf8(error.what()) == QLatin1String("KAVELIN_QDL_SAVE_UNCONFIRMED") ? kSaveUnconfirmed : kSaveFailed;
    } catch (...) {
        failure = kSaveFailed;
    }
    if (!*alive) co_return;
    _saving = false;
    _saveButton->setEnabled(true);
    // An entry with a blank id does not count as saved. No exception was thrown in that case, so
    // `failure` is empty and the unconfirmed text is shown.
    if (!entry || entry->id.trimmed().isEmpty()) {
        showError(failure.isEmpty() ? kSaveUnconfirmed : failure);
        co_return;
    }
    // Emitted last, with no member used afterwards, because a slot may close the popup that holds
    // the form.
    emit saved(*entry, openFollowUp);
}

Task<std::optional<QueueDelayFormResult>> launchQueueDelayDialog(QWidget *context, QString conversationId,
                                                                 QueueDelayConversationSeed seed, QString source,
                                                                 std::shared_ptr<RelancesRepository> repository,
                                                                 std::function<void(const QueueDelayEntry &)> onSaved,
                                                                 Clock *clock) {
    QPointer<QWidget> where(context);
    if (!where || !repository) co_return std::nullopt;
    // The result is shared between this coroutine and the popup's slots: the `saved` slot fills
    // it, and it is read after the dialog has closed. Cancelling leaves it empty, so the caller
    // gets none.
    auto result = std::make_shared<std::optional<QueueDelayFormResult>>();
    QueueDelayForm::Inputs inputs{conversationId, seed, source, repository, clock, true};
    message::KavelinPopupBuilder builder = [inputs, result, onSaved](QWidget *) -> QWidget * {
        auto *form = new QueueDelayForm(inputs);
        auto *surface = new QzPopupSurface(form);
        surface->setMaxWidth(520);
        // The surface is the context object of both connections, so they end with it and never run
        // on a destroyed surface.
        QObject::connect(form, &QueueDelayForm::cancelled, surface, [surface]() { message::closeKavelinPopup(surface); });
        QObject::connect(form, &QueueDelayForm::saved, surface,
                         [surface, result, onSaved](const QueueDelayEntry &entry, bool openFollowUp) {
                             // The callback and the result come before the close, since closing
                             // lets the waiting coroutine go on to read the result.
                             if (onSaved) onSaved(entry);
                             *result = QueueDelayFormResult{entry, openFollowUp, {}};
                             message::closeKavelinPopup(surface, true);
                         });
        return surface;
    };
    message::KavelinDialogOptions options;
    options.barrierColor = QColor(0, 0, 0, 64);
    co_await message::showKavelinDialog(where.data(), builder, options);
    std::optional<QueueDelayFormResult> answer = *result;
    co_return answer;
}

} // namespace kavelin::relance
