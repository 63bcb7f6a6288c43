#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "automation/kavelin_workspace_automation_records.h"
#include "automation/kavelin_workspace_automation_repository.h"
#include "automation/kavelin_workspace_automation_step_draft.h"
#include "automation_widgets/kavelin_workspace_automation_input_dialogs.h"
#include "automation_widgets/kavelin_workspace_automation_preview_player.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QStackedLayout;
class QVBoxLayout;

namespace kavelin::privacy {
class KavelinTutorialEditField;
}
namespace kavelin::shell {
class KavelinShellButton;
class KavelinShellLabel;
class KavelinBusyRing;
} // namespace kavelin::shell

namespace kavelin::workspace_automation {

class KavelinWorkspaceAutomationController;
class KavelinAutomationTriggers;
class KavelinAutomationSteps;

// Edits one sequence of a workspace, or prepares a new one, and saves it with the editor's
// save (imports shared between attempts). Tied to the workspace and rights current when it
// opened: once they change it shows only its closed form, which can only be closed.
class KavelinWorkspaceAutomationEditor final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString workspaceId;
        std::optional<KavelinWorkspaceAutomationRepository> repository;
        bool activationAllowed = false;
        std::optional<KavelinWorkspaceAutomationSequence> sequence; // none: a new sequence
        std::function<bool()> isCurrent;
        QList<KavelinAutomationChannel> channels;
        QPointer<KavelinWorkspaceAutomationController> controller; // only listened to
        KavelinAutomationFileChooser chooseFile = kavelinAutomationPlatformFileChooser();
        KavelinAutomationPreviewPlayer::Players players = KavelinAutomationPreviewPlayer::Players::platform();
    };
    static constexpr int kWidth = 620;

    explicit KavelinWorkspaceAutomationEditor(Inputs inputs, QWidget *parent = nullptr);
    ~KavelinWorkspaceAutomationEditor() override;

    bool current() const;
    bool busy() const { return _busy; }
    bool showsClosedForm() const;
    const QString &sequenceId() const { return _sequenceId; }
    const QString &connectionId() const { return _connectionId; }
    bool active() const { return _active; }
    bool stopCancels() const { return _stopCancels; }
    const QList<KavelinWorkspaceAutomationTrigger> &triggers() const { return _triggers; }
    const QList<std::shared_ptr<KavelinWorkspaceAutomationStepDraft>> &drafts() const { return _steps; }
    // The error line ("" while none is shown).
    QString errorText() const;

    privacy::KavelinTutorialEditField *nameField() const { return _name; }
    QComboBox *channelField() const { return _channel; }
    QCheckBox *activeSwitch() const { return _activeSwitch; }
    QCheckBox *stopSwitch() const { return _stopSwitch; }
    shell::KavelinShellLabel *activeSubtitle() const { return _activeSubtitle; }
    KavelinAutomationTriggers *triggerSection() const { return _triggerSection; }
    KavelinAutomationSteps *stepSection() const { return _stepSection; }
    shell::KavelinShellButton *previewButton() const { return _preview; }
    shell::KavelinShellButton *cancelButton() const { return _cancel; }
    shell::KavelinShellButton *saveButton() const { return _save; }
    shell::KavelinShellButton *closeButton() const { return _close; }
    // How many times the sections were built again.
    int rebuilds() const { return _rebuilds; }

    void save();
    void editStep(std::optional<int> index = std::nullopt);
    void editTrigger(std::optional<int> index = std::nullopt);
    void removeTrigger(int index);
    void removeStep(int index);
    void reorderSteps(int from, int to);
    void preview();

signals:
    // Closes the dialog: true after a save, false otherwise.
    void finished(bool saved);

private:
    static Task<void> runSave(QPointer<KavelinWorkspaceAutomationEditor> self);
    static Task<void> runEditStep(QPointer<KavelinWorkspaceAutomationEditor> self, std::optional<int> index);
    static Task<void> runEditTrigger(QPointer<KavelinWorkspaceAutomationEditor> self, std::optional<int> index);
    void scopeUpdated();
    void sync();
    void rebuildSections();
    QWidget *buildForm();
    QWidget *buildClosedForm();

    Inputs _inputs;
    QString _sequenceId;
    QList<KavelinWorkspaceAutomationTrigger> _triggers;
    QList<std::shared_ptr<KavelinWorkspaceAutomationStepDraft>> _steps;
    bool _active = false;
    bool _stopCancels = true;
    QString _connectionId;
    bool _busy = false;
    std::optional<QString> _error;
    bool _closed = false;
    int _rebuilds = 0;

    QStackedLayout *_stack = nullptr;
    QWidget *_form = nullptr;
    QWidget *_closedForm = nullptr;
    privacy::KavelinTutorialEditField *_name = nullptr;
    QComboBox *_channel = nullptr;
    QCheckBox *_activeSwitch = nullptr;
    shell::KavelinShellLabel *_activeSubtitle = nullptr;
    QCheckBox *_stopSwitch = nullptr;
    QVBoxLayout *_triggerSlot = nullptr;
    QVBoxLayout *_stepSlot = nullptr;
    KavelinAutomationTriggers *_triggerSection = nullptr;
    KavelinAutomationSteps *_stepSection = nullptr;
    shell::KavelinShellLabel *_errorLine = nullptr;
    shell::KavelinShellButton *_preview = nullptr;
    shell::KavelinShellButton *_cancel = nullptr;
    shell::KavelinShellButton *_save = nullptr;
    shell::KavelinBusyRing *_saving = nullptr;
    shell::KavelinShellButton *_close = nullptr;
};

// Shows the editor in a dialog that a click outside does not close; true after a save.
Task<bool> showKavelinWorkspaceAutomationEditor(QWidget *context, KavelinWorkspaceAutomationEditor::Inputs inputs);

} // namespace kavelin::workspace_automation
