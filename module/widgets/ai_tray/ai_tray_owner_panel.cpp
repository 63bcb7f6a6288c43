/*
 * Draws the owner's section of the AI tray and turns the owner's edits into changes on a shared
 * AiTrayOwnerState, which holds the values; the widgets only mirror it. Widgets are built once in
 * the constructor, then refreshLocal reads the state, shows one of three sections and rewrites the
 * contents. A page refresh stores a new view first, while a local edit changes the state and
 * redraws with the view already held. Saving, reloading and visibility changes leave through
 * optional callbacks. The free functions compute chips and status lines as plain data, so the text
 * getters and the drawn labels come from the same source.
 */
#include "ui/wrap_layout.h"
#include "ai_tray/ai_tray_owner_panel.h"

#include "bubbles/bubble_spinner.h"
#include "chat_header/kavelin_header_primitives.h"
#include "ai_tray/ai_tray_field_decoration.h"
#include "ai_tray/ai_tray_presentation.h"
#include "ai_tray/ai_tray_whatsapp_editor.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace kavelin::message {

namespace ai_owner_panel_detail {

// A tone names the meaning of a value and not its colour, so chips and lines can be computed
// without a theme; colourOf picks the colour when the labels are made.
enum class Tone { good, bad, neutral, warn, green, secondary, robot, text };

// One chip as data. Both chipTexts and refreshChips start from a list of these, so the texts
// reported and the chips drawn keep the same order and wording.
struct ChipSpec {
    QString label;
    QString value;
    Tone tone;
};

// The words go through fromUtf8 because they are narrow literals: a caller's replacement pair has
// to be UTF-8 as well.
QString onOff(bool on, const char *yes = "Actif", const char *no = "Inactif") {
    return QString::fromUtf8(on ? yes : no);
}

// Trimmed and lower-cased so that " Failed " matches the "failed" test in linesOf. Only a missing
// status gives "idle"; a status whose state is blank gives an empty string.
QString robotStateOf(const ChatUiAiTrayView &view) {
    return view.countryYesStatus ? view.countryYesStatus->robotState.trimmed().toLower() : QStringLiteral("idle");
}

// Twenty chips always come first, in this fixed order. A conversation status adds two more, then
// up to four that depend on its optional fields, so the list holds 20 chips without a status and
// 22 to 26 with one.
QList<ChipSpec> chipsOf(const OwnerGlobalControls &c, const ChatUiAiTrayView &view) {
    const auto n = [](qint64 value) { return QString::number(value); };
    QList<ChipSpec> chips{
        {QStringLiteral("Envoi OUI auto"), onOff(c.countryYesEnabled), c.countryYesEnabled ? Tone::good : Tone::bad},
        {QStringLiteral("URL worker"), onOff(c.countryYesWorkerUrlConfigured, "OK", "Absent"), c.countryYesWorkerUrlConfigured ? Tone::good : Tone::bad},
        {QStringLiteral("Jeton worker"), onOff(c.countryYesWorkerTokenConfigured, "OK", "Absent"),
         c.countryYesWorkerTokenConfigured ? Tone::good : Tone::bad},
        {QStringLiteral("OUI en traitement"), n(c.countryYesProcessingJobs), c.countryYesProcessingJobs < 1 ? Tone::neutral : Tone::warn},
        {QStringLiteral("OUI envoyés"), n(c.countryYesSentJobs), Tone::green},
        {QStringLiteral("OUI ignorés"), n(c.countryYesSkippedJobs), Tone::neutral},
        {QStringLiteral("OUI échoués"), n(c.countryYesFailedJobs), c.countryYesFailedJobs < 1 ? Tone::good : Tone::bad},
        {QStringLiteral("En attente dues"), n(c.countryYesDuePendingJobs), c.countryYesDuePendingJobs < 1 ? Tone::good : Tone::warn},
        {QStringLiteral("Traitements bloqués"), n(c.countryYesStuckProcessingJobs), c.countryYesStuckProcessingJobs < 1 ? Tone::neutral : Tone::bad},
        {QStringLiteral("Cron"), onOff(c.countryYesCronActive), c.countryYesCronActive ? Tone::good : Tone::bad},
        {QStringLiteral("Déclencheur"), onOff(c.countryYesTriggerActive), c.countryYesTriggerActive ? Tone::good : Tone::bad},
        {QStringLiteral("File"), onOff(c.countryYesQueueGrowing, "En hausse", "Stable"), c.countryYesQueueGrowing ? Tone::warn : Tone::good},
        {QStringLiteral("IA interne"), onOff(c.isStubMode(), "Active", "Inactive"), c.isStubMode() ? Tone::good : Tone::neutral},
        {QStringLiteral("OpenAI"), onOff(c.isOpenAiMode()), c.isOpenAiMode() ? Tone::good : Tone::neutral},
        {QStringLiteral("Suggestions"), onOff(c.supportAiSuggestionEnabled, "Actives", "Inactives"),
         c.supportAiSuggestionEnabled ? Tone::good : Tone::bad},
        {QStringLiteral("Pilote auto"), onOff(c.supportAiAutopilotEnabled), c.supportAiAutopilotEnabled ? Tone::good : Tone::bad},
        {QStringLiteral("OUI en attente"), n(c.pendingCountryYesJobs), Tone::good},
        {QStringLiteral("Relance en attente"), n(c.relanceCount("pending_count")), Tone::good},
        {QStringLiteral("Relance en traitement"), n(c.relanceCount("processing_count")), Tone::warn},
        {QStringLiteral("Robot"), aiTrayRobotStateLabel(robotStateOf(view)), Tone::robot},
    };
    // Without a status these chips are left out instead of showing "Non", so an unknown answer is
    // not read as a negative one.
    if (const auto &status = view.countryYesStatus) {
        chips.append({QStringLiteral("Liste de relance"), onOff(status->inRelanceList, "Oui", "Non"),
                      status->inRelanceList ? Tone::good : Tone::neutral});
        chips.append({QStringLiteral("Relance active"), onOff(status->relanceActiveForContact, "Oui", "Non"),
                      status->relanceActiveForContact ? Tone::good : Tone::neutral});
        // An optional that is set but holds an empty string counts as absent, which avoids a chip
        // with a label and no value.
        const auto given = [](const std::optional<QString> &value) { return value && !value->isEmpty(); };
        if (given(status->latestControlKind)) chips.append({QStringLiteral("Dernière commande"), *status->latestControlKind, Tone::secondary});
        // The code decides whether the chip exists and the label only improves its text: code "r1"
        // without a label shows "r1", and a label without a code shows nothing. The profile chip
        // below follows the same rule.
        if (given(status->activeRuleCode))
            chips.append({QStringLiteral("Règle active"), given(status->activeRuleLabel) ? *status->activeRuleLabel : *status->activeRuleCode,
                          Tone::good});
        if (given(status->activeResponseProfileCode))
            chips.append({QStringLiteral("Profil actif"),
                          given(status->activeResponseProfileLabel) ? *status->activeResponseProfileLabel : *status->activeResponseProfileCode,
                          Tone::secondary});
        if (given(status->lastAutomationKind)) chips.append({QStringLiteral("Dernière action"), *status->lastAutomationKind, Tone::warn});
    }
    return chips;
}

// The view is needed for the robot tone alone, whose colour follows the robot's current state; the
// other tones depend only on the theme or the shared success colour.
QColor colourOf(Tone tone, const theme::KavelinTheme &theme, const ChatUiAiTrayView &view) {
    switch (tone) {
    case Tone::good: return theme.scheme.primary;
    case Tone::bad: return theme.scheme.error;
    case Tone::neutral: return theme.muted(); // the outline is too faint for a chip's text
    case Tone::text: return theme.muted();
    case Tone::warn:
    case Tone::secondary: return theme.scheme.secondary; // the scheme has no tertiary colour
    case Tone::green: return aiTraySuccessColor();
    case Tone::robot: return aiTrayRobotStateColor(theme.scheme.primary, theme.scheme.error, robotStateOf(view), theme);
    }
    // Reached only by a value outside the enum, since the switch covers each Tone. A new tone
    // without a case would end up here, in the outline colour.
    return theme.scheme.outline;
}

// One status line as data; `small` picks the 0.88 text scale in refreshChips instead of 0.95.
struct Line {
    QString text;
    Tone tone;
    bool small = false;
};

// The order here is the order on screen: the owner's own error, the state of the status load, the
// conversation's last errors, then the worker's last reason and error.
QList<Line> linesOf(const AiTrayOwnerState &state, const OwnerGlobalControls &c, const ChatUiAiTrayView &view) {
    QList<Line> lines;
    // Empty text is dropped here, which lets an absent error be passed as value_or(QString()). A
    // line with a prefix is never empty, so the job and action errors test their text before they
    // call this.
    const auto add = [&lines](const QString &text, Tone tone, bool small = false) {
        if (!text.isEmpty()) lines.append({text, tone, small});
    };
    add(state.ownerControlsError.value_or(QString()), Tone::bad, true);
    // The loading line appears only while there is no status yet; during a reload the earlier
    // status stays up without it.
    if (view.countryYesStatusLoading && !view.countryYesStatus) add(QStringLiteral("Chargement du statut robot de la conversation..."), Tone::text);
    add(view.countryYesStatusError.value_or(QString()), Tone::bad, true);
    if (const auto &status = view.countryYesStatus) {
        // The same field carries ordinary outcomes as well as failures, so it is shown as bad only
        // when the robot state is "failed".
        if (status->jobErrorText && !status->jobErrorText->isEmpty())
            add(QStringLiteral("Dernier statut robot : ") + *status->jobErrorText, robotStateOf(view) == QLatin1String("failed") ? Tone::bad : Tone::good);
        if (status->actionErrorText && !status->actionErrorText->isEmpty())
            add(QStringLiteral("Dernière erreur d'automatisation : ") + *status->actionErrorText, Tone::bad);
    }
    if (c.countryYesLastWorkerReason) add(QStringLiteral("Dernière raison du worker : ") + *c.countryYesLastWorkerReason, Tone::text);
    if (c.countryYesLastError) add(QStringLiteral("Dernière erreur : ") + *c.countryYesLastError, Tone::bad);
    return lines;
}

// QLabel draws plain text with the WindowText role. Changing that role in a copy of the label's
// own palette leaves its other colours as they were.
void tint(QLabel *label, const QColor &colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// The tooltip doubles as the accessible name because the visible text may be a bare glyph such as
// "✕", which a screen reader cannot usefully announce.
QToolButton *toolButton(const QString &name, const QString &text, const QString &tooltip, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    return button;
}

// The admin shield before the title, the lock of the token line.
class PanelMark final : public QWidget {
public:
    // The 22 px square less the 3 px inset used in paintEvent leaves 16 by 16 px for the icon.
    PanelMark(AiTrayIcon icon, QWidget *parent) : QWidget(parent), _icon(icon) { setFixedSize(22, 22); }

protected:
    // The theme is looked up at each paint, so a repaint is enough to pick up a new primary
    // colour.
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        paintAiTrayIcon(painter, _icon, QRectF(rect()).adjusted(3, 3, -3, -3), theme::kavelinThemeOf(this).scheme.primary);
    }

private:
    AiTrayIcon _icon;
};

} // namespace ai_owner_panel_detail

namespace aop = ai_owner_panel_detail;

// `state` is kept by reference and must outlive the panel. build has to run before refreshLocal,
// which uses the widgets without null checks; until the first refresh the panel works with a
// default-constructed view.
AiTrayOwnerPanel::AiTrayOwnerPanel(AiTrayOwnerState &state, AiTrayOwnerActions actions, QWidget *queuePayment, QWidget *parent)
    : QFrame(parent), _state(state), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("ai_tray.owner"));
    build(queuePayment);
    refreshLocal();
}

// Creates the three alternative sections (loading, unavailable, full) and wires their signals. It
// must run once only, because a second call would add another set of widgets and connections.
// Values are left to refreshLocal, apart from fixed captions and starting texts.
void AiTrayOwnerPanel::build(QWidget *queuePayment) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 10, 12, 10);
    outer->setSpacing(8);

    _loadingOnly = new QWidget(this);
    auto *loadingRow = new QHBoxLayout(_loadingOnly);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    loadingRow->addWidget(new BubbleSpinner(14, 2, palette().color(QPalette::Highlight), _loadingOnly));
    loadingRow->addWidget(aiTrayPlainLabel(QStringLiteral("Chargement des contrôles globaux owner..."), _loadingOnly), 1);
    outer->addWidget(_loadingOnly);

    _unavailable = new QWidget(this);
    auto *unavailable = new QVBoxLayout(_unavailable);
    unavailable->setContentsMargins(0, 0, 0, 0);
    unavailable->addWidget(aiTrayPlainLabel(QStringLiteral("Contrôles globaux owner"), _unavailable, true, 1.05));
    _unavailableError = aiTrayPlainLabel(QString(), _unavailable, false, 0.9);
    _unavailableError->setObjectName(QStringLiteral("ai_tray.owner.unavailable_error"));
    unavailable->addWidget(_unavailableError);
    _retry = new QPushButton(QStringLiteral("Recharger les contrôles"), _unavailable);
    _retry->setObjectName(QStringLiteral("ai_tray.owner.retry"));
    _retry->setFlat(true);
    unavailable->addWidget(_retry, 0, Qt::AlignLeft);
    outer->addWidget(_unavailable);
    connect(_retry, &QPushButton::clicked, this, [this]() {
        if (_actions.reload) _actions.reload();
    });

    _full = new QWidget(this);
    auto *full = new QVBoxLayout(_full);
    full->setContentsMargins(0, 0, 0, 0);
    full->setSpacing(8);
    // This column first holds only the title row; placeHeaderButtons moves the buttons under it
    // when the panel is narrow.
    _headerColumn = new QVBoxLayout;
    _titleRow = new QWidget(_full);
    auto *title = new QHBoxLayout(_titleRow);
    title->setContentsMargins(0, 0, 0, 0);
    title->addWidget(new aop::PanelMark(AiTrayIcon::shield, _titleRow));
    title->addWidget(aiTrayPlainLabel(QStringLiteral("Contrôles globaux owner"), _titleRow, true, 1.05), 1);
    _buttons = new QWidget(_full);
    auto *buttons = new QHBoxLayout(_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    _expand = aop::toolButton(QStringLiteral("ai_tray.owner.expand"), QStringLiteral("▾"), QStringLiteral("Développer"), _buttons);
    _hide = aop::toolButton(QStringLiteral("ai_tray.owner.hide"), QStringLiteral("✕"), QStringLiteral("Masquer"), _buttons);
    _reload = aop::toolButton(QStringLiteral("ai_tray.owner.reload"), QStringLiteral("Recharger"), QStringLiteral("Recharger"), _buttons);
    buttons->addWidget(_expand);
    buttons->addWidget(_hide);
    buttons->addWidget(_reload);
    // The buttons start beside the title, which matches the initial true of _buttonsBeside. The
    // two must agree, or the first placeHeaderButtons call would return early with the buttons in
    // the wrong place.
    title->addWidget(_buttons);
    _headerColumn->addWidget(_titleRow);
    full->addLayout(_headerColumn);
    // The click only asks for the opposite visibility; nothing is folded here. The panel changes
    // when a later refresh reads the new value from the state.
    connect(_expand, &QToolButton::clicked, this, [this]() {
        if (_actions.persistVisibility)
            _actions.persistVisibility(_state.ownerControlsCollapsed() ? OwnerControlsVisibilityState::expanded
                                                                       : OwnerControlsVisibilityState::collapsed);
    });
    connect(_hide, &QToolButton::clicked, this, [this]() {
        if (_actions.persistVisibility) _actions.persistVisibility(OwnerControlsVisibilityState::hidden);
    });
    connect(_reload, &QToolButton::clicked, this, [this]() {
        if (_actions.reload) _actions.reload();
    });

    _chips = new QWidget(_full);
    _chips->setObjectName(QStringLiteral("ai_tray.owner.chips"));
    auto *wrap = new ::ui::WrapLayout(_chips);
    wrap->setContentsMargins(0, 0, 0, 0);
    wrap->setSpacing(6);
    full->addWidget(_chips);
    _lines = new QWidget(_full);
    _lines->setObjectName(QStringLiteral("ai_tray.owner.lines"));
    new QVBoxLayout(_lines);
    _lines->layout()->setContentsMargins(0, 0, 0, 0);
    full->addWidget(_lines);

    // The editor gets wrappers rather than the callbacks themselves, so each one is tested when
    // called: an absent callback does nothing, and an absent clock reads as 0.
    AiTrayWhatsAppActions editorActions;
    editorActions.saveRules = [this]() {
        if (_actions.saveRules) _actions.saveRules();
    };
    editorActions.reload = [this]() {
        if (_actions.reload) _actions.reload();
    };
    editorActions.nowMillis = [this]() { return _actions.nowMillis ? _actions.nowMillis() : qint64(0); };
    editorActions.edited = [this]() {
        if (_actions.resized) _actions.resized();
    };
    _editor = new AiTrayWhatsAppEditor(_state, std::move(editorActions), _full);
    full->addWidget(_editor);

    _card = new QWidget(_full);
    _card->setObjectName(QStringLiteral("ai_tray.owner.country"));
    auto *card = new QVBoxLayout(_card);
    card->setContentsMargins(0, 0, 0, 0);
    card->setSpacing(6);
    // The caller's widget becomes a child of the card, so Qt deletes it with the panel. With null
    // the card simply starts at the mode selector.
    if (queuePayment) {
        queuePayment->setParent(_card);
        card->addWidget(queuePayment);
    }
    card->addWidget(aiTrayPlainLabel(QStringLiteral("Mode Support AI"), _card, false, 0.85));
    _mode = new QComboBox(_card);
    _mode->setObjectName(QStringLiteral("ai_tray.owner.mode"));
    // Each entry shows a French label and carries the mode's code as item data. The code is what
    // is written to the state and what refreshCard searches for, so a label can change freely but
    // a code cannot.
    _mode->addItem(QStringLiteral("Désactivé"), QStringLiteral("disabled"));
    _mode->addItem(QStringLiteral("IA interne"), QStringLiteral("stub"));
    _mode->addItem(QStringLiteral("OpenAI"), QStringLiteral("openai"));
    card->addWidget(_mode);
    // Created without a parent because the decoration takes the control over and gives it one.
    _url = new QLineEdit;
    _url->setObjectName(QStringLiteral("ai_tray.owner.worker_url"));
    card->addWidget(buildAiTrayFieldDecoration(_url, std::nullopt, AiTrayIcon::link, QStringLiteral("URL du worker pays"), {}, _card));
    auto *token = new QHBoxLayout;
    token->addWidget(new aop::PanelMark(AiTrayIcon::lock, _card), 0, Qt::AlignTop);
    auto *tokenText = new QVBoxLayout;
    tokenText->addWidget(aiTrayPlainLabel(QStringLiteral("Jeton worker protégé"), _card, true, 0.95));
    tokenText->addWidget(aiTrayPlainLabel(QStringLiteral("La valeur est gérée côté serveur et n’est jamais affichée ici."), _card, false, 0.85));
    token->addLayout(tokenText, 1);
    card->addLayout(token);
    _countryYes = new QCheckBox(QStringLiteral("Envoi automatique OUI par pays"), _card);
    _countryYes->setObjectName(QStringLiteral("ai_tray.owner.country_yes"));
    card->addWidget(_countryYes);
    auto *subtitle = aiTrayPlainLabel(QStringLiteral("Contrôle backend global, sans effet sur l'envoi manuel."), _card, false, 0.85);
    // The left margin sets the hint in under the switch above, so it reads as that switch's
    // explanation.
    subtitle->setContentsMargins(24, 0, 0, 0);
    card->addWidget(subtitle);
    _suggestionsSwitch = new QCheckBox(QStringLiteral("Suggestions Support AI"), _card);
    _suggestionsSwitch->setObjectName(QStringLiteral("ai_tray.owner.suggestions"));
    card->addWidget(_suggestionsSwitch);
    _autopilot = new QCheckBox(QStringLiteral("Pilote automatique Support AI"), _card);
    _autopilot->setObjectName(QStringLiteral("ai_tray.owner.autopilot"));
    card->addWidget(_autopilot);
    card->addWidget(aiTrayPlainLabel(QStringLiteral("Jobs country_yes récents"), _card, true));
    _jobs = new QWidget(_card);
    _jobs->setObjectName(QStringLiteral("ai_tray.owner.jobs"));
    new QVBoxLayout(_jobs);
    _jobs->layout()->setContentsMargins(0, 0, 0, 0);
    card->addWidget(_jobs);
    card->addWidget(aiTrayPlainLabel(QStringLiteral("Runtime interne de relance"), _card, true));
    _runtime = aiTrayPlainLabel(QString(), _card, false, 0.9);
    _runtime->setObjectName(QStringLiteral("ai_tray.owner.runtime"));
    card->addWidget(_runtime);
    full->addWidget(_card);
    // `activated` fires for the owner's choice and not for setCurrentIndex, so filling the box
    // from the state does not come back as an edit.
    connect(_mode, &QComboBox::activated, this, [this](int row) {
        const QString mode = _mode->itemData(row).toString();
        if (mode.isEmpty()) return;
        OwnerGlobalControls::Changes changes;
        changes.supportAiProviderMode = mode;
        editControls([this, changes]() { _state.editWorkingCopy(changes); });
    });
    // The address is kept beside the working copy and needs no redraw. Storing each keystroke
    // keeps the state equal to the field, which is what stops refreshCard from replacing the text
    // during typing.
    connect(_url, &QLineEdit::textEdited, this, [this](const QString &text) { _state.workerUrlEdit = text; });
    // Unlike `activated`, `toggled` also fires when code calls setChecked. The handlers of the
    // three switches therefore rely on the signal blocker in refreshCard; without it, filling in a
    // value would be recorded as an edit and start another refresh.
    connect(_countryYes, &QCheckBox::toggled, this, [this](bool on) {
        OwnerGlobalControls::Changes changes;
        changes.countryYesEnabled = on;
        editControls([this, changes]() { _state.editWorkingCopy(changes); });
    });
    connect(_suggestionsSwitch, &QCheckBox::toggled, this, [this](bool on) {
        OwnerGlobalControls::Changes changes;
        changes.supportAiSuggestionEnabled = on;
        editControls([this, changes]() { _state.editWorkingCopy(changes); });
    });
    connect(_autopilot, &QCheckBox::toggled, this, [this](bool on) {
        OwnerGlobalControls::Changes changes;
        changes.supportAiAutopilotEnabled = on;
        editControls([this, changes]() { _state.editWorkingCopy(changes); });
    });

    _actionsRow = new QWidget(_full);
    auto *actionsRow = new QHBoxLayout(_actionsRow);
    actionsRow->setContentsMargins(0, 0, 0, 0);
    _save = new QPushButton(QStringLiteral("Enregistrer"), _actionsRow);
    _save->setObjectName(QStringLiteral("ai_tray.owner.save"));
    _save->setDefault(true);
    _cancelJobs = new QPushButton(QStringLiteral("Désactiver et annuler les jobs"), _actionsRow);
    _cancelJobs->setObjectName(QStringLiteral("ai_tray.owner.cancel_jobs"));
    actionsRow->addWidget(_save);
    actionsRow->addWidget(_cancelJobs);
    actionsRow->addStretch(1);
    full->addWidget(_actionsRow);
    connect(_save, &QPushButton::clicked, this, [this]() {
        if (_actions.save) _actions.save(false);
    });
    // The switch is turned off in the working copy before the save, so the saved controls already
    // have the automatic sending disabled when the pending jobs are cancelled. Other unsaved edits
    // in the working copy are not reset first.
    connect(_cancelJobs, &QPushButton::clicked, this, [this]() {
        OwnerGlobalControls::Changes changes;
        changes.countryYesEnabled = false;
        _state.editWorkingCopy(changes);
        if (_actions.save) _actions.save(true);
    });
    outer->addWidget(_full);
}

// The redraw after the change lets dependent controls follow at once: choosing "disabled" as the
// mode, for example, greys out the suggestions and autopilot switches before anything is saved.
void AiTrayOwnerPanel::editControls(const std::function<void()> &change) {
    change();
    refreshLocal();
}

// The view is copied because refreshLocal also runs after local edits, when no new view is at
// hand.
void AiTrayOwnerPanel::refresh(const ChatUiAiTrayView &view) {
    _view = view;
    refreshLocal();
}

// Exactly one section is visible after this. No controls while loading gives the spinner; no
// controls and no load gives the error with its retry button; controls give the full section, even
// during a reload, so the owner's fields do not vanish.
void AiTrayOwnerPanel::refreshLocal() {
    const OwnerGlobalControls *controls = _state.workingControls();
    const bool loadingOnly = _state.ownerControlsLoading && !controls;
    _loadingOnly->setVisible(loadingOnly);
    _unavailable->setVisible(!loadingOnly && !controls);
    _full->setVisible(controls);
    if (!controls) {
        const QString error = _state.ownerControlsError.value_or(QString());
        _unavailableError->setText(error);
        const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
        aop::tint(_unavailableError, aiTrayInk(theme.scheme.error, theme));
        _unavailableError->setVisible(!error.isEmpty());
        // Everything below needs the controls: refreshChips and refreshCard dereference
        // workingControls without a check and count on this return.
        return;
    }
    const bool collapsed = _state.ownerControlsCollapsed();
    const bool busy = _state.ownerBusy();
    // The tooltip and accessible name tell what a click will do, not the present state, so they
    // change together with the arrow.
    _expand->setToolTip(collapsed ? QStringLiteral("Développer") : QStringLiteral("Réduire"));
    _expand->setAccessibleName(_expand->toolTip());
    _expand->setText(collapsed ? QStringLiteral("▾") : QStringLiteral("▴"));
    _reload->setEnabled(!busy);
    _reload->setText(_state.ownerControlsLoading ? QStringLiteral("…") : QStringLiteral("Recharger"));
    refreshChips();
    _lines->setVisible(!collapsed);
    _card->setVisible(!collapsed);
    _actionsRow->setVisible(!collapsed);
    // A collapsed card keeps its old values, as nobody sees them; the refresh that expands it
    // fills it again.
    if (!collapsed) refreshCard();
    _save->setEnabled(!busy);
    _save->setText(_state.ownerControlsSaving ? QStringLiteral("Enregistrement…") : QStringLiteral("Enregistrer"));
    _cancelJobs->setEnabled(!busy);
    _editor->refresh();
}

// Static, so it needs no panel. Each text joins label and value, for example "Cron : Actif".
QStringList AiTrayOwnerPanel::chipTexts(const OwnerGlobalControls &controls, const ChatUiAiTrayView &view) {
    QStringList texts;
    for (const aop::ChipSpec &chip : aop::chipsOf(controls, view)) texts.append(chip.label + QStringLiteral(" : ") + chip.value);
    return texts;
}

// Chips and lines are thrown away and rebuilt because their number varies with the status. They
// hold no input, so no focus is lost, unlike the fields in the card. Needs controls to be present.
void AiTrayOwnerPanel::refreshChips() {
    clearAiTrayLayout(_chips->layout());
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    for (const aop::ChipSpec &chip : aop::chipsOf(*_state.workingControls(), _view)) {
        QLabel *label = buildAiTrayStatusChip(aop::colourOf(chip.tone, theme, _view), chip.label, chip.value);
        label->setParent(_chips);
        _chips->layout()->addWidget(label);
    }
    clearAiTrayLayout(_lines->layout());
    for (const aop::Line &line : aop::linesOf(_state, *_state.workingControls(), _view)) {
        QLabel *label = aiTrayPlainLabel(line.text, _lines, false, line.small ? 0.88 : 0.95);
        aop::tint(label, aiTrayInk(aop::colourOf(line.tone, theme, _view), theme));
        _lines->layout()->addWidget(label);
    }
}

// Computed afresh from the state and the last view instead of read from the labels, so it can be
// ahead of the screen until the next refresh. Empty without controls.
QStringList AiTrayOwnerPanel::statusLines() const {
    QStringList lines;
    if (const OwnerGlobalControls *controls = _state.workingControls())
        for (const aop::Line &line : aop::linesOf(_state, *controls, _view)) lines.append(line.text);
    return lines;
}

// No controls gives an empty list, while controls without jobs give one placeholder line.
// Otherwise line i describes job i, which refreshCard relies on for its colours. A job with status
// "failed", 2 attempts and reason "timeout" reads "FAILED | tentatives = 2 | raison = timeout".
QStringList AiTrayOwnerPanel::jobLines() const {
    QStringList lines;
    const OwnerGlobalControls *controls = _state.workingControls();
    if (!controls) return lines;
    if (controls->countryYesRecentJobs.isEmpty()) return {QStringLiteral("Aucun job récent.")};
    // At most the first eight jobs are listed: 12 jobs give 8 lines, 3 give 3. The explicit
    // qsizetype is needed because the literal 8 is an int and std::min wants both arguments of one
    // type.
    for (int i = 0; i < std::min<qsizetype>(8, controls->countryYesRecentJobs.size()); ++i) {
        const OwnerCountryYesJobDebug &job = controls->countryYesRecentJobs[i];
        lines.append(job.status.toUpper() + QStringLiteral(" | tentatives = ") + QString::number(job.attempts) + QStringLiteral(" | raison = ") +
                     job.reason);
    }
    return lines;
}

QString AiTrayOwnerPanel::runtimeLine() const {
    const OwnerGlobalControls *c = _state.workingControls();
    if (!c) return {};
    // Each arg fills the lowest-numbered marker left, so the order of the calls must match the
    // order of the words.
    return QStringLiteral("pending = %1, processing = %2, sent = %3, skipped = %4, failed = %5")
        .arg(c->relanceCount("pending_count"))
        .arg(c->relanceCount("processing_count"))
        .arg(c->relanceCount("sent_count"))
        .arg(c->relanceCount("skipped_count"))
        .arg(c->relanceCount("failed_count"));
}

// Copies the state into the card's existing controls. Called only from refreshLocal, once controls
// are known to exist and the panel is expanded.
void AiTrayOwnerPanel::refreshCard() {
    const OwnerGlobalControls &c = *_state.workingControls();
    const bool busy = _state.ownerBusy();
    const bool aiOff = c.isDisabledMode();
    {
        const QSignalBlocker blocker(_mode);
        // A mode that is not among the entries makes findData return -1, which leaves the box with
        // no selection instead of showing a wrong mode.
        _mode->setCurrentIndex(_mode->findData(c.supportAiProviderMode));
    }
    _mode->setEnabled(!busy);
    // The field takes a new value only when a load or save replaced it: never under the caret.
    if (_url->text() != _state.workerUrlEdit) {
        // setText would send the caret to the end, hence the comparison first: while the owner
        // types, both texts are equal and this is skipped.
        const QSignalBlocker blocker(_url);
        _url->setText(_state.workerUrlEdit);
    }
    _url->setEnabled(!busy);
    // The blocker covers setChecked, whose `toggled` signal would otherwise reach the edit
    // handlers. It ends with each call, so the owner's next click is heard.
    const auto setSwitch = [](QCheckBox *box, bool on, bool enabled) {
        const QSignalBlocker blocker(box);
        box->setChecked(on);
        box->setEnabled(enabled);
    };
    setSwitch(_countryYes, c.countryYesEnabled, !busy);
    // With the mode disabled, the two Support AI switches are locked but still show their stored
    // values; the country switch does not depend on the mode.
    setSwitch(_suggestionsSwitch, c.supportAiSuggestionEnabled, !busy && !aiOff);
    setSwitch(_autopilot, c.supportAiAutopilotEnabled, !busy && !aiOff);
    clearAiTrayLayout(_jobs->layout());
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    const QStringList jobs = jobLines();
    for (int i = 0; i < jobs.size(); ++i) {
        QLabel *line = aiTrayPlainLabel(jobs[i], _jobs, false, 0.88);
        // The empty test comes first because the placeholder line has no job behind it, and
        // indexing the list for it would go out of range.
        const bool marked = !c.countryYesRecentJobs.isEmpty() &&
                            (c.countryYesRecentJobs[i].status == QLatin1String("failed") || c.countryYesRecentJobs[i].status == QLatin1String("skipped"));
        aop::tint(line, marked ? aiTrayInk(theme.scheme.error, theme) : theme.muted());
        _jobs->layout()->addWidget(line);
    }
    _runtime->setText(runtimeLine());
}

// At 560 px or more the buttons sit beside the title, at 559 they go under it. Nothing is done
// while the side stays the same, so ordinary resizes do not disturb the layout.
void AiTrayOwnerPanel::placeHeaderButtons() {
    const bool beside = width() >= kButtonsBesideTitleFrom;
    if (beside == _buttonsBeside) return;
    _buttonsBeside = beside;
    // The cast holds because build gives the title row a QHBoxLayout; a different layout there has
    // to be changed here too.
    auto *title = static_cast<QHBoxLayout *>(_titleRow->layout());
    if (beside) {
        _headerColumn->removeWidget(_buttons);
        title->addWidget(_buttons);
    } else {
        title->removeWidget(_buttons);
        _headerColumn->addWidget(_buttons, 0, Qt::AlignLeft);
    }
}

void AiTrayOwnerPanel::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    // Only the width decides the placement, so the extra height of a second header row cannot flip
    // the buttons back.
    placeHeaderButtons();
}

// Replaces QFrame's own painting, so a frame style set on the panel would not show.
void AiTrayOwnerPanel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    painter.setPen(QPen(theme::colors::withOpacity(theme.scheme.primary, 0.35), 1));
    // Falls back to the plain surface when the theme leaves the low container colour unset; the 5
    // % primary tint is then blended over whichever was chosen.
    const QColor base = theme.scheme.surfaceContainerLow.isValid() ? theme.scheme.surfaceContainerLow : theme.scheme.surface;
    painter.setBrush(theme::colors::blend(theme::colors::withOpacity(theme.scheme.primary, 0.05), base));
    // The half-pixel inset keeps the 1 px outline inside the widget: at a width of 300 the path
    // runs from 0.5 to 299.5 and the stroke covers 0 to 300, so no edge is cut off.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

} // namespace kavelin::message
