/*
 * Edits one automation sequence in a dialog: name, channel, switches, triggers and steps, then
 * saves it or shows why the save was refused. The widgets write into the editor's fields, and a
 * change to the lists goes through rebuildSections, which makes the two list sections anew, and
 * then sync, which sets what is enabled and visible. Work that waits on a dialog or on the
 * repository runs in coroutines that hold the editor through a QPointer and check it again after
 * each wait. Once the workspace scope is no longer current, sync swaps the form for a closing
 * notice for good.
 */
#include "automation_widgets/kavelin_workspace_automation_editor.h"

#include "errors/error_sanitizer.h"
#include "errors/exception_text.h"
#include "popups/kavelin_popups.h"
#include "privacy/kavelin_tutorial_edit_field.h"
#include "privacy/kavelin_tutorial_sensitive.h"
#include "privacy/privacy_masking_builder.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/ids/uuid.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"
#include "text_rules/masking_rules.h"
#include "automation/kavelin_workspace_automation_controller.h"
#include "automation/kavelin_workspace_automation_errors.h"
#include "automation_widgets/kavelin_workspace_automation_dialog_frame.h"
#include "automation_widgets/kavelin_workspace_automation_editor_sections.h"
#include "automation_widgets/kavelin_workspace_automation_preview.h"

#include <QCheckBox>
#include <algorithm>
#include <QComboBox>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kavelin::workspace_automation {

using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::message;

namespace automation_editor {

const QString kSaveRefused =
    QStringLiteral("Enregistrement refusé : vérifiez le nom, les déclencheurs, les médias et les quotas.");

// A title over a subtitle, the switch on the right.
QHBoxLayout *switchRow(const QString &title, KavelinShellLabel *subtitle, QCheckBox *toggle) {
    auto *row = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new KavelinShellLabel(title, KavelinTextRole::titleSmall, 600));
    subtitle->setWordWrap(true);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    // The check box has no text of its own, so a screen reader gets the title from here.
    toggle->setAccessibleName(title);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

// What a refused save tells the agent: the limits the sequence breaks, each with its value, or
// the general text when the refusal names none of them (a backend or import failure).
QString refusalText(const std::exception_ptr &failure) {
    // The order of this table is the order in which the sentences are shown, whatever the order of
    // the codes in the failure.
    static const QList<std::pair<const char *, const char *>> limits{
        {"AUTOMATION_CHANNEL_REQUIRED", "Choisissez le canal WhatsApp émetteur."},
        {"SEQUENCE_NAME_INVALID", "Le nom compte de 1 à 120 caractères."},
        {"TRIGGER_REQUIRED", "Ajoutez au moins un déclencheur."},
        {"TRIGGER_QUOTA_EXCEEDED", "20 déclencheurs au plus par séquence."},
        {"TRIGGER_INVALID", "Un déclencheur compte de 1 à 120 caractères, sans tabulation ni saut de ligne."},
        {"TRIGGER_DUPLICATE", "Chaque déclencheur n’apparaît qu’une fois."},
        {"TRIGGER_STOP_RESERVED", "STOP est réservé à l’arrêt des séquences."},
        {"STEP_REQUIRED", "Ajoutez au moins une étape."},
        {"TEXT_REQUIRED", "Une étape texte ne peut pas être vide."},
        {"TEXT_TOO_LONG", "Un texte compte 6 000 caractères au plus."},
        {"MEDIA_SIZE_INVALID", "Un média pèse 25 Mio au plus."},
        {"IMAGE_QUOTA_EXCEEDED", "30 images au plus."},
        {"VIDEO_QUOTA_EXCEEDED", "2 vidéos au plus."},
        {"AUDIO_QUOTA_EXCEEDED", "2 audios au plus."},
        {"TEXT_QUOTA_EXCEEDED", "2 textes au plus."},
        {"PDF_QUOTA_EXCEEDED", "2 PDF au plus."},
        {"TOTAL_PAYLOAD_TOO_LARGE", "Les médias pèsent 80 Mio au plus en tout."},
    };
    QStringList codes;
    try {
        std::rethrow_exception(failure);
    } catch (const KavelinAutomationStateError &error) {
        // One failure can carry several codes separated by commas. Other exception types leave the
        // list empty and so end in the general text.
        codes = error.code().split(QLatin1Char(','), Qt::SkipEmptyParts);
    } catch (...) {
    }
    QStringList said;
    // For "TEXT_TOO_LONG,TRIGGER_REQUIRED" the trigger sentence comes first and the text one
    // second. A code missing from the table adds nothing, and if none matches the general text is
    // returned.
    for (const auto &[code, text] : limits)
        if (codes.contains(QLatin1String(code))) said.append(QString::fromUtf8(text));
    if (said.isEmpty()) return kSaveRefused;
    return QStringLiteral("Enregistrement refusé. ") + said.join(QLatin1Char(' '));
}

} // namespace automation_editor

// The order matters: the fields are filled first because buildForm reads them for the initial
// widget values, rebuildSections needs the slots buildForm makes, and sync touches widgets from
// both.
KavelinWorkspaceAutomationEditor::KavelinWorkspaceAutomationEditor(Inputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("automation-editor"));
    const std::optional<KavelinWorkspaceAutomationSequence> &sequence = _inputs.sequence;
    // A new sequence gets its id once, here, so a second attempt after a refused save sends the
    // same id again.
    _sequenceId = sequence ? sequence->id : uuid::v4();
    if (sequence) {
        _triggers = sequence->triggers;
        for (const KavelinWorkspaceAutomationStep &step : sequence->steps) {
            KavelinWorkspaceAutomationStepDraft::Fields fields;
            // A stored step becomes a draft that carries just the step, so stored and newly added
            // steps sit in one list.
            fields.step = step;
            _steps.append(std::make_shared<KavelinWorkspaceAutomationStepDraft>(std::move(fields)));
        }
        _active = sequence->isActive;
        _stopCancels = sequence->stopCancelsPending;
    }
    // The stored channel wins, even if it is no longer offered. Otherwise a single channel is
    // taken as the choice, while with two or more the user has to pick one.
    if (sequence && !sequence->connectionId.isEmpty()) _connectionId = sequence->connectionId;
    else if (_inputs.channels.size() == 1) _connectionId = _inputs.channels.first().id;

    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    _form = buildForm();
    _stack->addWidget(_form);
    if (_inputs.controller)
        connect(_inputs.controller.data(), &KavelinWorkspaceAutomationController::changed, this, [this]() { scopeUpdated(); });
    rebuildSections();
    sync();
}

KavelinWorkspaceAutomationEditor::~KavelinWorkspaceAutomationEditor() = default;

// Without an isCurrent callback the editor counts as current for its whole life.
bool KavelinWorkspaceAutomationEditor::current() const { return !_inputs.isCurrent || _inputs.isCurrent(); }

bool KavelinWorkspaceAutomationEditor::showsClosedForm() const { return _closed; }

QString KavelinWorkspaceAutomationEditor::errorText() const {
    // Once the closed form is up the last error is withheld, as the form that showed it is gone.
    return !_closed && _error ? *_error : QString();
}

// Builds the form once and connects its widgets to the fields. The trigger and step slots stay
// empty here, and enabling, the error line and the busy ring are left to sync.
QWidget *KavelinWorkspaceAutomationEditor::buildForm() {
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(12);

    column->addWidget(new KavelinShellLabel(QStringLiteral("Nom"), KavelinTextRole::labelLarge, 600));
    _name = new privacy::KavelinTutorialEditField;
    _name->setObjectName(QStringLiteral("automation-sequence-name"));
    _name->setAccessibleName(QStringLiteral("Nom"));
    _name->setMaxLength(120);
    // As tall as the other fields of the dialog: its text and the caret need the room.
    _name->setMinimumHeight(std::max(36, _name->sizeHint().height()));
    // The field keeps the real text apart from what it displays, so it is set with setRealText
    // here and read with realText on saving.
    _name->setRealText(_inputs.sequence ? _inputs.sequence->name : QString());
    column->addWidget(new privacy::KavelinTutorialSensitive(_name, QStringLiteral("Nom de séquence masqué")));

    column->addWidget(new KavelinShellLabel(QStringLiteral("Canal WhatsApp émetteur"), KavelinTextRole::labelLarge, 600));
    _channel = new QComboBox;
    _channel->setObjectName(QStringLiteral("automation-sequence-channel"));
    _channel->setAccessibleName(QStringLiteral("Canal WhatsApp émetteur"));
    // Long channel labels would otherwise widen the combo box beyond the fixed width of the
    // dialog.
    _channel->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _channel->setPlaceholderText(QStringLiteral("Aucun canal sélectionné"));
    for (const KavelinAutomationChannel &channel : _inputs.channels) _channel->addItem(channel.label, channel.id);
    // An id that is not among the channels gives index -1, so the placeholder shows. The field
    // keeps that id, and runSave refuses it as unknown.
    _channel->setCurrentIndex(_channel->findData(_connectionId));
    // The activated signal comes from the user's choice and not from setCurrentIndex, so filling
    // the box does not overwrite the stored channel.
    connect(_channel, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) _connectionId = _channel->itemData(index).toString();
    });
    // The channel labels name numbers: masked like any other text while the privacy mode is on.
    privacy::PrivacyMaskingBuilder::watch(_channel, [this](bool masked) {
        // Just the visible text changes with the privacy mode. The id in the item data stays, so a
        // choice made while masked still selects the right channel. Items and channels were added
        // in the same order, which is why one index serves both.
        for (int i = 0; i < _channel->count() && i < _inputs.channels.size(); ++i)
            _channel->setItemText(i, masked ? utils::tutorialMaskWords(_inputs.channels[i].label) : _inputs.channels[i].label);
    });
    column->addWidget(_channel);
    if (_inputs.channels.isEmpty()) {
        auto *none = new KavelinShellLabel(
            QStringLiteral("Connectez un canal WhatsApp de cette workspace avant de préparer la séquence."),
            KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
        none->setObjectName(QStringLiteral("automation-sequence-no-channel"));
        none->setWordWrap(true);
        column->addWidget(none);
    }

    _activeSubtitle = new KavelinShellLabel(
        _inputs.activationAllowed ? QStringLiteral("Sinon : brouillon sans déclenchement.")
                                  : QStringLiteral("Activation bloquée tant que le dispatcher workspace n’est pas validé."),
        KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
    _activeSwitch = new QCheckBox;
    _activeSwitch->setObjectName(QStringLiteral("automation-sequence-active"));
    // Set before the signal is connected, so the initial value does not come back as a user
    // change.
    _activeSwitch->setChecked(_active);
    connect(_activeSwitch, &QCheckBox::toggled, this, [this](bool on) { _active = on; });
    column->addLayout(automation_editor::switchRow(QStringLiteral("Séquence active"), _activeSubtitle, _activeSwitch));

    _stopSwitch = new QCheckBox;
    _stopSwitch->setObjectName(QStringLiteral("automation-sequence-stop"));
    _stopSwitch->setChecked(_stopCancels);
    connect(_stopSwitch, &QCheckBox::toggled, this, [this](bool on) { _stopCancels = on; });
    column->addLayout(automation_editor::switchRow(
        QStringLiteral("STOP annule les étapes restantes"),
        new KavelinShellLabel(QStringLiteral("Comportement historique conservé."), KavelinTextRole::bodySmall, -1,
                              KavelinShellLabel::Tone::muted),
        _stopSwitch));

    // These two layouts hold the places of the lists between the switches and the error line, so a
    // rebuilt section lands where the old one was.
    _triggerSlot = new QVBoxLayout;
    _triggerSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_triggerSlot);
    _stepSlot = new QVBoxLayout;
    _stepSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_stepSlot);
    _errorLine = new KavelinShellLabel(QString(), KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::error);
    _errorLine->setObjectName(QStringLiteral("automation-sequence-error"));
    _errorLine->setWordWrap(true);
    _errorLine->setContentsMargins(0, 10, 0, 0);
    column->addWidget(_errorLine);
    column->addStretch(1);

    _preview = new KavelinShellButton(QStringLiteral("Prévisualiser"), KavelinShellButton::Kind::text);
    _preview->setObjectName(QStringLiteral("automation-editor-preview"));
    connect(_preview, &QAbstractButton::clicked, this, [this]() { preview(); });
    _cancel = new KavelinShellButton(QStringLiteral("Annuler"), KavelinShellButton::Kind::text);
    _cancel->setObjectName(QStringLiteral("automation-editor-cancel"));
    // Leaving reports false and writes nothing; the edits live in this widget alone.
    connect(_cancel, &QAbstractButton::clicked, this, [this]() { emit finished(false); });
    _save = new KavelinShellButton(QStringLiteral("Enregistrer"), KavelinShellButton::Kind::filled, KavelinShellIcon::save);
    _save->setObjectName(QStringLiteral("automation-editor-save"));
    connect(_save, &QAbstractButton::clicked, this, [this]() { save(); });
    // The ring stands next to the save button in the action row, and sync shows one of the two at
    // a time.
    _saving = new KavelinBusyRing(16, 2, kavelinThemeOf(this).scheme.primary);
    _saving->setObjectName(QStringLiteral("automation-editor-saving"));
    _saving->hide();
    return new KavelinAutomationDialogFrame(
        _inputs.sequence ? QStringLiteral("Modifier la séquence") : QStringLiteral("Nouvelle séquence"), content,
        {_preview, _cancel, _save, _saving}, kWidth);
}

// Replaces the form when the scope has changed. Its single button reports false, so the caller
// sees the dialog as not saved.
QWidget *KavelinWorkspaceAutomationEditor::buildClosedForm() {
    auto *text = new KavelinShellLabel(QStringLiteral("Cet éditeur ne peut plus enregistrer. Les contenus ne sont plus affichés."),
                                       KavelinTextRole::bodyMedium);
    text->setObjectName(QStringLiteral("automation-editor-closed"));
    text->setWordWrap(true);
    _close = new KavelinShellButton(QStringLiteral("Fermer"), KavelinShellButton::Kind::text);
    _close->setObjectName(QStringLiteral("automation-editor-close"));
    connect(_close, &QAbstractButton::clicked, this, [this]() { emit finished(false); });
    return new KavelinAutomationDialogFrame(QStringLiteral("Workspace ou droits modifiés"), text, {_close}, kWidth);
}

void KavelinWorkspaceAutomationEditor::scopeUpdated() { sync(); }

// Replaces both list sections with new ones made from _triggers and _steps. It has to run after a
// change to either list, and also when _busy changes, because the sections get their callbacks at
// construction.
void KavelinWorkspaceAutomationEditor::rebuildSections() {
    ++_rebuilds;
    const bool editable = !_busy;
    // The callbacks live in child widgets that are deleted late, so they hold a guarded pointer
    // and do nothing once the editor is gone.
    QPointer<KavelinWorkspaceAutomationEditor> self(this);
    // It is the section's parent that is removed, and the section goes with it as its child. On
    // the first call there is no section yet and both entries are null.
    for (QWidget *old : {static_cast<QWidget *>(_triggerSection ? _triggerSection->parentWidget() : nullptr),
                         static_cast<QWidget *>(_stepSection ? _stepSection->parentWidget() : nullptr)}) {
        if (!old) continue;
        // A section may be rebuilt from its own click: it goes once that event is over.
        old->hide();
        // Losing its parent takes the widget out of the slot at once, although the deletion waits
        // for the event loop. The new section therefore does not share the slot with the old one.
        old->setParent(nullptr);
        old->deleteLater();
    }
    std::function<void()> addTrigger, addStep;
    std::function<void(int)> editTriggerAt, removeTriggerAt, editStepAt, removeStepAt;
    std::function<void(int, int)> reorder;
    // During a save the callbacks stay empty, so the lists cannot start an edit while the draft is
    // being written.
    if (editable) {
        addTrigger = [self]() { if (self) self->editTrigger(); };
        editTriggerAt = [self](int i) { if (self) self->editTrigger(i); };
        removeTriggerAt = [self](int i) { if (self) self->removeTrigger(i); };
        addStep = [self]() { if (self) self->editStep(); };
        editStepAt = [self](int i) { if (self) self->editStep(i); };
        removeStepAt = [self](int i) { if (self) self->removeStep(i); };
        reorder = [self](int from, int to) { if (self) self->reorderSteps(from, to); };
    }
    _triggerSection = new KavelinAutomationTriggers(_triggers, addTrigger, editTriggerAt, removeTriggerAt);
    _triggerSlot->addWidget(new privacy::KavelinTutorialSensitive(
        _triggerSection, QString::number(_triggers.size()) + QStringLiteral(" déclencheur(s) masqué(s)")));
    _stepSection = new KavelinAutomationSteps(_steps, addStep, editStepAt, removeStepAt, reorder);
    _stepSection->setContentsMargins(0, 12, 0, 0);
    _stepSlot->addWidget(new privacy::KavelinTutorialSensitive(
        _stepSection, QString::number(_steps.size()) + QStringLiteral(" étape(s) masquée(s)")));
    // The frame's size hint follows its content, so the surrounding layout must be told to ask for
    // it again.
    if (QWidget *frame = _form) frame->updateGeometry();
}

// Brings the widgets in line with _busy, _error and the scope. It can be called at any time after
// construction, as it sets states and does not toggle them.
void KavelinWorkspaceAutomationEditor::sync() {
    if (!_closed && !current()) {
        // The closed form never comes back to editing.
        _closed = true;
        _closedForm = buildClosedForm();
        _stack->addWidget(_closedForm);
        _stack->setCurrentWidget(_closedForm);
        _form->hide();
        updateGeometry();
        // The notice is much shorter than the form, so the popup around the editor is asked to
        // shrink to it.
        if (QWidget *popup = parentWidget()) popup->adjustSize();
        return;
    }
    if (_closed) return;
    const bool editable = !_busy;
    _name->setEnabled(editable);
    _channel->setEnabled(editable);
    // This switch needs two conditions: no save running and activation allowed for the workspace.
    // When it is blocked it still shows the value the sequence had.
    _activeSwitch->setEnabled(editable && _inputs.activationAllowed);
    _stopSwitch->setEnabled(editable);
    _errorLine->setText(_error.value_or(QString()));
    _errorLine->setVisible(_error.has_value());
    _preview->setEnabled(editable);
    _cancel->setEnabled(editable);
    _save->setEnabled(editable);
    _save->setVisible(editable);
    _saving->setVisible(!editable);
}

// A second click during a save stops at _busy, so two saves of one sequence do not overlap.
void KavelinWorkspaceAutomationEditor::save() {
    if (_busy || _closed) return;
    Task<void> running = runSave(QPointer<KavelinWorkspaceAutomationEditor>(this));
    Q_UNUSED(running);
}

// Takes the editor as a guarded pointer because the dialog can disappear while the repository
// works. The steps are: lock the form, copy the fields into a draft, save, then report success or
// show the refusal and unlock.
Task<void> KavelinWorkspaceAutomationEditor::runSave(QPointer<KavelinWorkspaceAutomationEditor> self) {
    // Without a repository it ends before the form is locked, so nothing is left busy.
    if (!self || !self->_inputs.repository) co_return;
    self->_busy = true;
    self->_error.reset();
    // This comes after _busy is set: the sections are rebuilt without callbacks and sync then
    // shows the ring in place of the save button.
    self->rebuildSections();
    self->sync();
    KavelinAutomationDraftSave draft;
    draft.workspaceId = self->_inputs.workspaceId;
    draft.sequenceId = self->_sequenceId;
    draft.connectionId = self->_connectionId;
    draft.name = self->_name->realText();
    draft.active = self->_active;
    draft.stopCancelsPending = self->_stopCancels;
    draft.triggers = self->_triggers;
    // The same drafts: imports a failed attempt finished are reused.
    const QList<std::shared_ptr<KavelinWorkspaceAutomationStepDraft>> drafts = self->_steps;
    const std::optional<QString> sequenceWorkspace =
        self->_inputs.sequence ? std::optional<QString>(self->_inputs.sequence->workspaceId) : std::nullopt;
    const QString workspace = self->_inputs.workspaceId;
    // Handed to the save so that the scope can be tested again while it runs. It fails when the
    // editor is gone, when the scope is no longer current, or when the sequence belongs to another
    // workspace. A new sequence has no workspace of its own and skips the last test. The ids are
    // captured as copies, so they outlive the editor.
    KavelinAutomationScopeCheck scopeCheck = [self, sequenceWorkspace, workspace]() {
        return self && self->current() &&
               (!sequenceWorkspace || canonicalWorkspaceId(*sequenceWorkspace) == canonicalWorkspaceId(workspace));
    };
    std::exception_ptr failure;
    try {
        bool known = false;
        // The chosen channel must be one of those offered now. Throwing inside the try block sends
        // this case down the same path as a failed save, where its code becomes the sentence about
        // choosing a channel.
        for (const KavelinAutomationChannel &channel : self->_inputs.channels) known = known || channel.id == draft.connectionId;
        if (!known) throw KavelinAutomationStateError(QStringLiteral("AUTOMATION_CHANNEL_REQUIRED"));
        co_await saveKavelinAutomationDraft(std::move(draft), drafts, *self->_inputs.repository, scopeCheck);
    } catch (...) {
        // Kept for later, because the editor must first be checked for being alive before the
        // error can be shown on it.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!failure) {
        emit self->finished(true);
        // A slot connected to finished may delete the editor, so the pointer is tested again
        // before the unlocking below.
        if (!self) co_return;
    } else {
        // The log receives the failure code and a sanitized detail, while the user gets the
        // sentences from refusalText.
        debuglog::write(QStringLiteral("[Automation]"), QStringLiteral("sequence save refused"),
                        {{QStringLiteral("code"), KavelinWorkspaceAutomationController::failureCode(failure)},
                         {QStringLiteral("detail"),
                          core::ErrorSanitizer::sanitize(core::exceptionText(failure))}});
        self->_error = automation_editor::refusalText(failure);
    }
    // Reached after a refusal, and also after a success if the editor is still there. Clearing
    // _busy first lets the rebuilt sections have their callbacks back.
    self->_busy = false;
    self->rebuildSections();
    self->sync();
}

void KavelinWorkspaceAutomationEditor::editStep(std::optional<int> index) {
    if (_busy || _closed) return;
    Task<void> running = runEditStep(QPointer<KavelinWorkspaceAutomationEditor>(this), index);
    Q_UNUSED(running);
}

// Adds a step when index is empty and replaces one otherwise. It asks for the kind if the step is
// new, then for the text or the file, and changes the list at the very end, so cancelling at any
// point leaves the steps as they were.
Task<void> KavelinWorkspaceAutomationEditor::runEditStep(QPointer<KavelinWorkspaceAutomationEditor> self,
                                                         std::optional<int> index) {
    if (!self) co_return;
    std::shared_ptr<KavelinWorkspaceAutomationStepDraft> old;
    if (index) {
        if (*index < 0 || *index >= self->_steps.size()) co_return;
        // Held as a shared pointer to recognise the same draft again after the dialogs have
        // closed.
        old = self->_steps[*index];
    }
    KavelinAutomationStepType type = KavelinAutomationStepType::text;
    KavelinAutomationAudioMode audioMode = KavelinAutomationAudioMode::voice;
    // The kind is asked for a new step alone. An edited step keeps its kind: from the stored step
    // if there is one, else from what the draft expects, with text as the last resort.
    if (!old) {
        const std::optional<KavelinAutomationStepChoice> choice = co_await chooseKavelinAutomationStep(self.data());
        if (!choice) co_return;
        type = choice->type;
        audioMode = choice->audioMode;
    } else {
        type = old->step() ? old->step()->type : old->expectedType().value_or(KavelinAutomationStepType::text);
        audioMode = old->step() ? old->step()->audioMode : old->audioMode();
    }
    // The choice dialog may have outlasted the editor or its scope, so both are checked before
    // another dialog opens on it.
    if (!self || !self->current()) co_return;
    std::optional<KavelinWorkspaceAutomationStepDraft> next;
    if (type == KavelinAutomationStepType::text) {
        const std::optional<QString> text = co_await editKavelinAutomationText(self.data(), old ? old->label() : QString());
        if (!text) co_return;
        KavelinWorkspaceAutomationStepDraft::Fields fields;
        fields.text = *text;
        fields.expectedType = KavelinAutomationStepType::text;
        // A stored step is copied with the new text, so the draft goes on carrying a step instead
        // of becoming a new one.
        if (old && old->step()) fields.step = old->step()->copyWith(std::nullopt, *text, std::nullopt);
        next.emplace(std::move(fields));
    } else {
        // For media the draft comes from the chosen file. An empty result ends the edit without
        // touching the list.
        next = pickKavelinAutomationStepDraft(type, audioMode, self->_inputs.chooseFile);
        if (!next) co_return;
    }
    if (!self || !self->current()) co_return;
    auto made = std::make_shared<KavelinWorkspaceAutomationStepDraft>(std::move(*next));
    if (index) {
        // The list may have changed while the dialogs were open. If position 2 now holds another
        // draft, or is past the end, the edit is dropped so that it does not overwrite the wrong
        // step.
        if (*index >= self->_steps.size() || self->_steps[*index] != old) co_return;
        self->_steps[*index] = made;
    } else {
        self->_steps.append(made);
    }
    self->rebuildSections();
    self->sync();
}

void KavelinWorkspaceAutomationEditor::editTrigger(std::optional<int> index) {
    if (_busy || _closed) return;
    Task<void> running = runEditTrigger(QPointer<KavelinWorkspaceAutomationEditor>(this), index);
    Q_UNUSED(running);
}

// Works like runEditStep for triggers: index empty adds, otherwise it replaces. The answer is
// compared with the other triggers before the list changes.
Task<void> KavelinWorkspaceAutomationEditor::runEditTrigger(QPointer<KavelinWorkspaceAutomationEditor> self,
                                                            std::optional<int> index) {
    if (!self) co_return;
    std::optional<KavelinWorkspaceAutomationTrigger> existing;
    if (index) {
        if (*index < 0 || *index >= self->_triggers.size()) co_return;
        existing = self->_triggers[*index];
    }
    const std::optional<KavelinWorkspaceAutomationTrigger> answer = co_await editKavelinAutomationTrigger(self.data(), existing);
    if (!self || !self->current() || !answer) co_return;
    for (int i = 0; i < self->_triggers.size(); ++i) {
        // The trigger being edited is left out, otherwise confirming it unchanged would count as a
        // duplicate of itself.
        if (index && i == *index) continue;
        // The stored value is trimmed and upper-cased but the answer is taken as it is, so the
        // comparison relies on the dialog returning that same form. A stored " promo " then
        // clashes with the answer "PROMO".
        if (self->_triggers[i].value.trimmed().toUpper() == answer->value) {
            self->_error = QStringLiteral("Ce déclencheur existe déjà.");
            // The list is untouched, so showing the error needs no rebuild of the sections.
            self->sync();
            co_return;
        }
    }
    if (index && *index < self->_triggers.size()) self->_triggers[*index] = *answer;
    else self->_triggers.append(*answer);
    self->rebuildSections();
    self->sync();
}

void KavelinWorkspaceAutomationEditor::removeTrigger(int index) {
    // The index comes from a section's callback, so it is checked against the list as it is now
    // before use.
    if (_busy || _closed || index < 0 || index >= _triggers.size()) return;
    _triggers.removeAt(index);
    rebuildSections();
    sync();
}

void KavelinWorkspaceAutomationEditor::removeStep(int index) {
    if (_busy || _closed || index < 0 || index >= _steps.size()) return;
    _steps.removeAt(index);
    rebuildSections();
    sync();
}

// _steps holds shared pointers, so a move changes their order while the drafts keep what they have
// already imported.
void KavelinWorkspaceAutomationEditor::reorderSteps(int from, int to) {
    if (_busy || _closed) return;
    kavelinAutomationReorder(_steps, from, to);
    rebuildSections();
    sync();
}

// Previews the sequence as it stands in the editor, without saving it first.
void KavelinWorkspaceAutomationEditor::preview() {
    if (_busy || _closed) return;
    KavelinAutomationPreview::Inputs inputs;
    inputs.connectionId = _connectionId;
    inputs.repository = _inputs.repository;
    inputs.controller = _inputs.controller;
    QPointer<KavelinWorkspaceAutomationEditor> self(this);
    // Lets the preview notice that the editor is gone or its scope has changed while it is open.
    inputs.isCurrent = [self]() { return self && self->current(); };
    // If the chosen id matches no channel the label is left unset and the preview still opens.
    for (const KavelinAutomationChannel &channel : _inputs.channels)
        if (channel.id == _connectionId) {
            inputs.channelLabel = channel.label;
            break;
        }
    // The drafts are copied by value, so replacing a step in the editor later does not alter the
    // list the preview holds.
    for (const std::shared_ptr<KavelinWorkspaceAutomationStepDraft> &draft : _steps) inputs.drafts.append(*draft);
    inputs.workspaceId = _inputs.workspaceId;
    inputs.players = _inputs.players;
    Task<void> shown = previewKavelinAutomation(this, std::move(inputs));
    Q_UNUSED(shown);
}

// Opens the editor as a dialog and answers whether the sequence was saved. It waits for the dialog
// to close before it reads the result.
Task<bool> showKavelinWorkspaceAutomationEditor(QWidget *context, KavelinWorkspaceAutomationEditor::Inputs inputs) {
    QPointer<QWidget> guard(context);
    if (!guard) co_return false;
    // Shared between this coroutine and the signal handler. It starts as false, so a dialog that
    // closes without finished counts as not saved.
    auto saved = std::make_shared<bool>(false);
    KavelinPopupBuilder builder = [inputs, saved](QWidget *) -> QWidget * {
        auto *editor = new KavelinWorkspaceAutomationEditor(inputs);
        // The flag is written before the popup closes, because closing is what lets the coroutine
        // below go on and read it.
        QObject::connect(editor, &KavelinWorkspaceAutomationEditor::finished, editor, [editor, saved](bool value) {
            *saved = value;
            closeKavelinPopup(editor, QVariant(value));
        });
        return editor;
    };
    KavelinDialogOptions options;
    // A click outside or the Escape key does not throw away a half-written sequence; the editor's
    // own buttons end the dialog through finished.
    options.barrierDismissible = false;
    options.escapeDismisses = false;
    co_await showKavelinDialog(guard.data(), builder, options);
    const bool answer = *saved;
    co_return answer;
}

} // namespace kavelin::workspace_automation
