/*
 * Builds and drives the form in which an agent edits one number's automatic WhatsApp greeting. The
 * constructor lays out a notice page and an editor page, then starts the load. Loading and saving
 * are coroutines nobody awaits: they return to the editor through a QPointer, write their outcome
 * into its fields and call sync(), which turns those fields into what the widgets show. Edits
 * travel the other way, from a widget signal to a field and on to sync(), and _syncing keeps
 * sync()'s own writes from being taken for edits. _config holds the last loaded or saved version,
 * against which unsaved changes are measured.
 */
#include "whatsapp_numbers/kavelin_welcome_editor.h"

#include "feedback/kavelin_feedback_boundary.h"
#include "feedback/snack_bar.h"
#include "popups/kavelin_popups.h"
#include "runtime/text/text.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/navigator.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kavelin::whatsapp_numbers {

using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace kavelin::message;
using namespace kavelin::widgets;

namespace {

const QString kWelcomeLoadFailed = QStringLiteral("Configuration indisponible ou accès refusé.");
const QString kWelcomeSaveFailed = QStringLiteral("Enregistrement refusé. Rechargez si la configuration a changé.");

// The first `limit` code points of `value`.
QString welcomeLeadingCodePoints(const QString &value, int limit) {
    int count = 0;
    qsizetype i = 0;
    // A surrogate pair advances `i` twice but `count` once, so the cut cannot fall inside an
    // emoji. With "a👋b" (4 UTF-16 units) and limit 2, 'a' takes i to 1 and the pair takes it to 3,
    // so left(3) gives "a👋". A lone surrogate counts as one code point.
    for (; i < value.size() && count < limit; ++i, ++count)
        if (value.at(i).isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) ++i;
    return value.left(i);
}

// The question before unsaved edits are dropped: true when the agent chooses to leave.
QWidget *welcomeUnsavedQuestion() {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("welcome-unsaved"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(10);
    auto *title = new KavelinShellLabel(QStringLiteral("Quitter sans enregistrer ?"), KavelinTextRole::titleMedium, 700);
    title->setWordWrap(true);
    column->addWidget(title);
    auto *text = new KavelinShellLabel(
        QStringLiteral("Vos modifications du message d’accueil ne sont pas enregistrées. Elles seront perdues si vous "
                       "quittez cette page."),
        KavelinTextRole::bodyMedium);
    text->setObjectName(QStringLiteral("welcome-unsaved-text"));
    text->setWordWrap(true);
    column->addWidget(text);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *stay = new QzGlassButton(QStringLiteral("Rester"), QzGlassButtonTone::surface);
    stay->setObjectName(QStringLiteral("welcome-unsaved-stay"));
    auto *leave = new QzGlassButton(QStringLiteral("Quitter sans enregistrer"), QzGlassButtonTone::primary);
    leave->setObjectName(QStringLiteral("welcome-unsaved-leave"));
    actions->addWidget(stay);
    actions->addWidget(leave);
    column->addSpacing(6);
    column->addLayout(actions);
    auto *surface = new QzPopupSurface(content);
    surface->setMaxWidth(440);
    // Both buttons close the popup with a bool, the type askThenLeave() requires of an answer:
    // false to stay, true to leave.
    QObject::connect(stay, &QAbstractButton::clicked, surface, [surface]() { closeKavelinPopup(surface, false); });
    QObject::connect(leave, &QAbstractButton::clicked, surface, [surface]() { closeKavelinPopup(surface, true); });
    return surface;
}

} // namespace

// An empty `repository` is replaced by a default-constructed one. `inputs` is moved from in the
// initializer list, so the body must read the names from _inputs.
KavelinWelcomeEditor::KavelinWelcomeEditor(Inputs inputs, std::optional<KavelinWelcomeRepository> repository,
                                           QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _repository(repository ? *repository : KavelinWelcomeRepository()) {
    setObjectName(QStringLiteral("kavelin-welcome-editor"));
    // Both pages stay alive in the stack and sync() only switches between them, so text typed
    // before the notice appeared is still in its widget if the editor comes back.
    _stack = new QStackedLayout(this);

    _notice = new QWidget;
    auto *noticeColumn = new QVBoxLayout(_notice);
    auto *noticeText = new KavelinShellLabel(
        QStringLiteral("L’espace actif a changé. Revenez aux paramètres du workspace."), KavelinTextRole::bodyLarge);
    noticeText->setObjectName(QStringLiteral("welcome-stale-notice"));
    noticeText->setAlignment(Qt::AlignCenter);
    noticeText->setWordWrap(true);
    noticeColumn->addStretch();
    noticeColumn->addWidget(noticeText);
    noticeColumn->addStretch();
    _stack->addWidget(_notice);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *heading = new KavelinShellLabel(_inputs.workspaceName + QStringLiteral(" • ") + _inputs.connectionLabel,
                                          KavelinTextRole::titleMedium, 700);
    heading->setWordWrap(true);
    column->addWidget(heading);
    _progress = new QProgressBar;
    // A range of 0 to 0 makes Qt draw a moving busy bar instead of a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    column->addWidget(_progress);
    _errorLine = new KavelinShellLabel(QString(), KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::error);
    _errorLine->setObjectName(QStringLiteral("welcome-error"));
    _errorLine->setWordWrap(true);
    column->addWidget(_errorLine);
    _reload = new KavelinShellButton(QStringLiteral("Recharger"), KavelinShellButton::Kind::filled, KavelinShellIcon::refresh);
    _reload->setObjectName(QStringLiteral("welcome-reload"));
    connect(_reload, &QAbstractButton::clicked, this, [this]() { reload(); });
    column->addWidget(_reload, 0, Qt::AlignLeft);

    _form = new QWidget;
    auto *form = new QVBoxLayout(_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(12);
    auto *switchRow = new QHBoxLayout;
    auto *switchText = new QVBoxLayout;
    switchText->setSpacing(2);
    switchText->addWidget(new KavelinShellLabel(QStringLiteral("Activer l’accueil automatique"), KavelinTextRole::titleSmall, 600));
    _switchSubtitle = new KavelinShellLabel(QString(), KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
    _switchSubtitle->setWordWrap(true);
    switchText->addWidget(_switchSubtitle);
    switchRow->addLayout(switchText, 1);
    _switch = new QCheckBox;
    _switch->setObjectName(QStringLiteral("welcome-enabled"));
    _switch->setAccessibleName(QStringLiteral("Activer l’accueil automatique"));
    // toggled also fires when sync() calls setChecked(), hence the _syncing test. The choice is
    // kept in _enabled and reaches the repository only through save().
    connect(_switch, &QCheckBox::toggled, this, [this](bool on) {
        if (_syncing) return;
        _enabled = on;
        sync();
    });
    switchRow->addWidget(_switch, 0, Qt::AlignTop);
    form->addLayout(switchRow);

    form->addWidget(new KavelinShellLabel(QStringLiteral("Déclencheur"), KavelinTextRole::labelLarge, 600));
    _trigger = new QComboBox;
    _trigger->setObjectName(QStringLiteral("welcome-trigger"));
    // The item data, not the French label, is what goes into _triggerKind and is later saved.
    // sync() looks items up by the same strings, so they must match the stored kinds.
    _trigger->addItem(QStringLiteral("À définir"), QStringLiteral("not_configured"));
    _trigger->addItem(QStringLiteral("Premier message spontané du client"), QStringLiteral("first_customer_message"));
    connect(_trigger, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 means that no item is selected; it would otherwise overwrite _triggerKind
        // with an empty string.
        if (_syncing || index < 0) return;
        _triggerKind = _trigger->itemData(index).toString();
        sync();
    });
    form->addWidget(_trigger);

    form->addWidget(new KavelinShellLabel(QStringLiteral("Message d’accueil"), KavelinTextRole::labelLarge, 600));
    _message = new QPlainTextEdit;
    _message->setObjectName(QStringLiteral("welcome-message"));
    _message->setAccessibleName(QStringLiteral("Message d’accueil"));
    // The height follows the font: four to eight lines plus 12 pixels. With a line spacing of 20
    // the field is at least 92 and at most 172 pixels high.
    const int line = _message->fontMetrics().lineSpacing();
    _message->setMinimumHeight(line * 4 + 12);
    _message->setMaximumHeight(line * 8 + 12);
    // The field takes what the save takes: code points, not UTF-16 units.
    connect(_message, &QPlainTextEdit::textChanged, this, [this]() {
        // The editor's own text changes are skipped here; runLoad() relies on this to put the
        // loaded message in without trimming it or syncing early.
        if (_syncing) return;
        const QString text = _message->toPlainText();
        if (text::codePointCount(text) > KavelinWelcomeConfig::kMaxMessageCodePoints) {
            // setPlainText() emits textChanged before it returns, so without the flag this handler
            // would run again inside itself. It also puts the cursor at the start, which is why
            // the cursor is then moved to the end.
            _syncing = true;
            _message->setPlainText(welcomeLeadingCodePoints(text, KavelinWelcomeConfig::kMaxMessageCodePoints));
            _message->moveCursor(QTextCursor::End);
            _syncing = false;
        }
        sync();
    });
    form->addWidget(_message);
    _counter = new KavelinShellLabel(QString(), KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
    _counter->setObjectName(QStringLiteral("welcome-counter"));
    _counter->setAlignment(Qt::AlignRight);
    form->addWidget(_counter);
    _talverine = new KavelinShellButton(QStringLiteral("Utiliser le texte TALVERINE"), KavelinShellButton::Kind::text,
                                        KavelinShellIcon::label);
    _talverine->setObjectName(QStringLiteral("welcome-talverine-draft"));
    // Decided once, at construction, from the workspace name without regard to case or outer
    // spaces: " Talverine " shows the button too.
    _talverine->setVisible(_inputs.workspaceName.trimmed().toUpper() == QLatin1String("TALVERINE"));
    // The draft replaces whatever the field holds. It becomes an unsaved edit like typed text and
    // is not stored until save().
    connect(_talverine, &QAbstractButton::clicked, this, [this]() { setMessage(QString::fromUtf8(kTalverineDraft)); });
    form->addWidget(_talverine, 0, Qt::AlignLeft);

    form->addWidget(new KavelinShellLabel(QStringLiteral("Aperçu"), KavelinTextRole::titleSmall, 700));
    auto *previewCard = new KavelinShellBox(12);
    auto *previewColumn = new QVBoxLayout(previewCard);
    previewColumn->setContentsMargins(14, 12, 14, 12);
    _preview = new KavelinShellLabel(QString(), KavelinTextRole::bodyMedium);
    _preview->setObjectName(QStringLiteral("welcome-preview"));
    _preview->setWordWrap(true);
    _preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    previewColumn->addWidget(_preview);
    form->addWidget(previewCard);
    auto *rules = new KavelinShellLabel(
        QStringLiteral("Texte uniquement. Aucun média ajouté. Un accueil au maximum par client et numéro. Les boutons, "
                       "réponses à un template et contacts provenant d’un envoi Mirlak sur ce numéro sont exclus. Une "
                       "provenance incertaine empêche l’accueil. Consentement propre à cet espace et fenêtre de 24 h "
                       "obligatoires. Hors fenêtre, un template approuvé est nécessaire ; aucun envoi libre ne sera "
                       "tenté. Les demandes Stop et la prise en charge par un agent interrompent l’accueil."),
        KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
    rules->setWordWrap(true);
    form->addWidget(rules);
    _save = new KavelinShellButton(QStringLiteral("Enregistrer"), KavelinShellButton::Kind::filled, KavelinShellIcon::send);
    _save->setObjectName(QStringLiteral("welcome-save"));
    connect(_save, &QAbstractButton::clicked, this, [this]() { save(); });
    form->addWidget(_save, 0, Qt::AlignLeft);
    column->addWidget(_form);
    column->addStretch(1);

    auto *bar = new KavelinTopBar(QStringLiteral("Accueil WhatsApp API"));
    auto *back = new KavelinShellButton(QStringLiteral("Retour"), KavelinShellButton::Kind::icon, KavelinShellIcon::arrowBack);
    back->setObjectName(QStringLiteral("welcome-back"));
    connect(back, &QAbstractButton::clicked, this, [this]() { leave(); });
    bar->setLeading(back);
    _main = new KavelinShellPage(bar, centeredScroll(content, 760, 20, false));
    _stack->addWidget(_main);

    // Must stay last: startLoad() calls sync(), which dereferences nearly every widget created
    // above. _busy is initially true, so this first sync shows the progress bar and hides the
    // form.
    startLoad();
}

// Without an `isCurrent` callback the editor counts as current, so the notice never appears.
bool KavelinWelcomeEditor::current() const { return _inputs.isCurrent ? _inputs.isCurrent() : true; }

QString KavelinWelcomeEditor::message() const { return _message->toPlainText(); }

// _syncing is not set here, so the text passes through the textChanged handler like typed text: it
// is cut to the limit, and the counter and preview follow.
void KavelinWelcomeEditor::setMessage(const QString &text) { _message->setPlainText(text); }

// Tells what the last sync() displayed; it does not ask `isCurrent` again.
bool KavelinWelcomeEditor::showsStaleNotice() const { return _stack->currentWidget() == _notice; }

void KavelinWelcomeEditor::recheckCurrent() { sync(); }

// Matches on the object names given in the constructor, so renaming one there changes the key
// here. An unknown key gives nullptr.
QWidget *KavelinWelcomeEditor::control(const QString &key) const {
    for (QWidget *widget : {static_cast<QWidget *>(_switch), static_cast<QWidget *>(_trigger),
                            static_cast<QWidget *>(_message), static_cast<QWidget *>(_save),
                            static_cast<QWidget *>(_talverine), static_cast<QWidget *>(_reload)})
        if (widget->objectName() == key) return widget;
    return nullptr;
}

void KavelinWelcomeEditor::startLoad() {
    // The coroutine gets a QPointer and its own copies of the repository and ids, because the
    // editor may be destroyed while the request is under way.
    Task<void> load = runLoad(QPointer<KavelinWelcomeEditor>(this), _repository, _inputs.workspaceId, _inputs.connectionId);
    Q_UNUSED(load);
    sync();
}

void KavelinWelcomeEditor::reload() {
    // Works only as a retry after a failed first load. Once a configuration is present it does
    // nothing, so it cannot overwrite edits, and _busy stops a second click from starting a
    // parallel load.
    if (_config || _busy) return;
    _busy = true;
    startLoad();
}

Task<void> KavelinWelcomeEditor::runLoad(QPointer<KavelinWelcomeEditor> self, KavelinWelcomeRepository repository,
                                         QString workspaceId, QString connectionId) {
    std::optional<KavelinWelcomeConfig> loaded;
    try {
        loaded = co_await repository.load(workspaceId, connectionId);
    } catch (...) {
        loaded.reset();
    }
    // Has to come first after the wait: the editor may have been deleted meanwhile, and every
    // later line dereferences `self`.
    if (!self) co_return;
    if (!loaded) {
        self->_busy = false;
        self->_error = kWelcomeLoadFailed;
        self->sync();
        co_return;
    }
    if (!self->current()) co_return;
    self->_config = loaded;
    // Without the flag, setPlainText() would run the textChanged handler, which could shorten the
    // stored message and would call sync() while _triggerKind and _enabled still hold their old
    // values.
    self->_syncing = true;
    self->_message->setPlainText(loaded->message);
    self->_syncing = false;
    self->_triggerKind = loaded->triggerKind;
    self->_enabled = loaded->enabled;
    self->_busy = false;
    self->_error.reset();
    self->sync();
}

bool KavelinWelcomeEditor::hasUnsavedChanges() const {
    // With no configuration there is nothing to compare, and behind the notice the edits can no
    // longer be saved, so leave() goes without asking in both cases.
    if (!_config || showsStaleNotice()) return false;
    // The message is compared exactly, so one added trailing space already counts as a change.
    return message() != _config->message || _enabled != _config->enabled || _triggerKind != _config->triggerKind;
}

void KavelinWelcomeEditor::leave() {
    if (!hasUnsavedChanges()) {
        if (Navigator *navigator = Navigator::of(this)) navigator->pop();
        return;
    }
    // The flag stays set until askThenLeave() has its answer, so pressing back repeatedly opens
    // one question, not several.
    if (_askingToLeave) return;
    _askingToLeave = true;
    Task<void> asking = askThenLeave(QPointer<KavelinWelcomeEditor>(this));
    Q_UNUSED(asking);
}

Task<void> KavelinWelcomeEditor::askThenLeave(QPointer<KavelinWelcomeEditor> self) {
    QVariant answer;
    try {
        Task<QVariant> asking = showKavelinDialog(self.data(), [](QWidget *) { return welcomeUnsavedQuestion(); });
        answer = co_await std::move(asking);
    } catch (...) {
        // A dialog that throws leaves an invalid QVariant, which the type test below treats as
        // staying.
        answer = QVariant();
    }
    if (!self) co_return;
    // Cleared before the answer is judged, so that an agent who stays is asked again next time.
    self->_askingToLeave = false;
    // Leaving needs an explicit true; any other answer keeps the editor open and the edits in
    // place.
    if (answer.typeId() != QMetaType::Bool || !answer.toBool()) co_return;
    if (Navigator *navigator = Navigator::of(self.data())) navigator->pop();
}

void KavelinWelcomeEditor::save() {
    // save() is public, so it repeats the conditions instead of relying on the button being
    // disabled. The trim serves the blank test alone: the message is sent with its outer spaces.
    if (_busy || !current() || !_config || message().trimmed().isEmpty()) return;
    _busy = true;
    _error.reset();
    // Shows the busy state before the request starts, which locks the inputs while the copies
    // passed below are being saved.
    sync();
    // *_config goes along as the version these edits were based on, and all values are copied for
    // the same lifetime reason as in startLoad().
    Task<void> saving = runSave(QPointer<KavelinWelcomeEditor>(this), _repository, *_config, _enabled, message(), _triggerKind);
    Q_UNUSED(saving);
}

Task<void> KavelinWelcomeEditor::runSave(QPointer<KavelinWelcomeEditor> self, KavelinWelcomeRepository repository,
                                         KavelinWelcomeConfig config, bool enabled, QString message, QString triggerKind) {
    std::optional<KavelinWelcomeConfig> saved;
    try {
        saved = co_await repository.save(config, enabled, message, triggerKind);
    } catch (...) {
        saved.reset();
    }
    if (!self) co_return;
    // On failure _config and the form are left alone: the edits still count as unsaved and the
    // agent can try again.
    if (!saved) {
        self->_busy = false;
        self->_error = kWelcomeSaveFailed;
        self->sync();
        co_return;
    }
    if (!self->current()) {
        self->sync();
        co_return;
    }
    // The answer becomes the new baseline for hasUnsavedChanges() and the version the next save
    // starts from. The form fields themselves are not rewritten.
    self->_config = saved;
    self->_busy = false;
    self->sync();
    // Without a messenger around the editor the confirmation is skipped; the save itself is
    // already complete.
    if (FeedbackMessenger *messenger = KavelinFeedbackBoundary::messengerFor(self)) {
        SnackBar bar;
        bar.text = QStringLiteral("Accueil enregistré.");
        bar.durationMicros = seconds(4);
        messenger->showSnackBar(bar);
    }
}

// Reads the fields and rewrites the widgets, so it can be called repeatedly. Code that changes
// _busy, _error, _config, _enabled or _triggerKind must call it for the change to show.
void KavelinWelcomeEditor::sync() {
    if (!current()) {
        _stack->setCurrentWidget(_notice);
        return;
    }
    _stack->setCurrentWidget(_main);
    // setChecked() and setCurrentIndex() below emit the signals whose handlers call sync(); the
    // flag breaks that loop.
    _syncing = true;
    _progress->setVisible(_busy);
    _errorLine->setVisible(_error.has_value());
    _errorLine->setText(_error.value_or(QString()));
    // Offered only when a load has ended without a configuration, the same condition under which
    // reload() acts.
    _reload->setVisible(!_config && !_busy);
    _form->setVisible(_config.has_value());
    const bool ready = _config && _config->runtimeReady;
    _switch->setChecked(_enabled);
    // While the runtime is not ready, a greeting that is on can still be switched off but not on
    // again: with ready false, unchecking sets _enabled to false, and the sync() that follows
    // disables the box.
    _switch->setEnabled(!_busy && (_enabled || ready));
    _switchSubtitle->setText(ready ? QStringLiteral("Premier contact spontané sur ce numéro, hors réponses Mirlak.")
                                   : QStringLiteral("Activation indisponible : déclencheur, consentement et transport à valider."));
    const int index = _trigger->findData(_triggerKind);
    // A kind missing from the list leaves the selection as it is. _triggerKind keeps the unknown
    // value, and save() sends it back unchanged unless another item is picked.
    if (index >= 0) _trigger->setCurrentIndex(index);
    _trigger->setEnabled(!_busy);
    const QString text = _message->toPlainText();
    _message->setReadOnly(_busy);
    _message->setEnabled(!_busy);
    // Counts code points, the unit in which the field is limited, so 👋 adds 1 although it takes
    // two UTF-16 units.
    _counter->setText(QStringLiteral("%1/%2").arg(text::codePointCount(text)).arg(KavelinWelcomeConfig::kMaxMessageCodePoints));
    _talverine->setEnabled(!_busy);
    _preview->setText(text.isEmpty() ? QStringLiteral("Votre message apparaîtra ici.") : text);
    _save->setEnabled(!_busy && !text.trimmed().isEmpty());
    _syncing = false;
}

void KavelinWelcomeEditor::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // The colour is looked up at each paint, so a repaint after a theme change picks up the new
    // one.
    painter.fillRect(rect(), kavelinThemeOf(this).scaffold);
}

} // namespace kavelin::whatsapp_numbers
