#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "access_records/kavelin_access_context.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "automation/kavelin_workspace_automation_repository.h"
#include "automation_widgets/kavelin_workspace_automation_editor.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class QCheckBox;
class QVBoxLayout;

namespace kavelin::shell {
class KavelinShellButton;
class KavelinCloneModuleScaffold;
} // namespace kavelin::shell

namespace kavelin::workspace_automation {

class KavelinWorkspaceAutomationController;
class KavelinLegacyAutomationNotice;

// What tests give the page instead of the process-wide client, the file dialog and the players.
struct KavelinWorkspaceAutomationPageDependencies {
    std::optional<KavelinWorkspaceAutomationRepository> repository;
    KavelinAutomationFileChooser chooseFile = kavelinAutomationPlatformFileChooser();
    KavelinAutomationPreviewPlayer::Players players = KavelinAutomationPreviewPlayer::Players::platform();
    std::optional<QString> routeName; // the legacy notice's identity; none: "/workspace/automations"
};

// "Chat Automatisation" (`/workspace/automations`): the sequences of the selected workspace,
// the workspace's switch, and the editor for owners and administrators. All data comes from
// the page's controller; the page keeps none of its own.
class KavelinWorkspaceAutomationPage final : public QWidget {
    Q_OBJECT
public:
    using Dependencies = KavelinWorkspaceAutomationPageDependencies;
    enum class Body { ownerRequired, loading, contractUnavailable, list };

    explicit KavelinWorkspaceAutomationPage(access::KavelinAccessContext accessContext, Dependencies dependencies = {},
                                            QWidget *parent = nullptr);
    ~KavelinWorkspaceAutomationPage() override;

    // Owner, app-owner mode, or the role "owner" / "admin" in any case, of a workspace that may
    // mount the operational inbox.
    static bool canManage(const access::KavelinAccessContext &accessContext);
    void setAccessContext(access::KavelinAccessContext accessContext);

    KavelinWorkspaceAutomationController *controller() const { return _controller; }
    Body body() const { return _body; }
    bool showsPaymentPanel() const { return _paymentPanel; }
    QCheckBox *enabledSwitch() const { return _enabledSwitch; }
    shell::KavelinShellButton *createButton() const { return _create; }
    shell::KavelinShellButton *reloadButton() const { return _reload; }
    KavelinLegacyAutomationNotice *legacyNotice() const { return _legacy; }
    // The notice of the last failed change ("" while none).
    QString changeNotice() const;
    bool showsReadinessNote() const;
    bool showsEmptyList() const;
    // The card of a sequence, its leading icon and the entries its menu offers (values).
    QWidget *sequenceCard(const QString &sequenceId) const;
    static shell::KavelinShellIcon cardIcon(const KavelinWorkspaceAutomationSequence &sequence);
    static QStringList menuEntries(const KavelinWorkspaceAutomationSequence &sequence);
    // As a choice in a card's menu, or a tap on it.
    void chooseAction(const QString &sequenceId, const QString &action);
    void tapSequence(const QString &sequenceId);
    // Opens the editor (none: a new sequence); done when it closed and any reload ended.
    Task<void> edit(std::optional<KavelinWorkspaceAutomationSequence> sequence);
    // How many loads the page asked for after a saved editor.
    int reloadsAfterEditor() const { return _reloadsAfterEditor; }

private:
    void buildFrame();
    void rebuild();
    QWidget *buildList();
    QWidget *buildCard(const KavelinWorkspaceAutomationSequence &sequence);
    void select();
    std::optional<KavelinWorkspaceAutomationSequence> sequenceById(const QString &id) const;
    static Task<void> runEdit(QPointer<KavelinWorkspaceAutomationPage> self,
                              std::optional<KavelinWorkspaceAutomationSequence> sequence);

    access::KavelinAccessContext _context;
    Dependencies _dependencies;
    KavelinWorkspaceAutomationRepository _repository;
    KavelinWorkspaceAutomationController *_controller;
    Body _body = Body::ownerRequired;
    shell::KavelinCloneModuleScaffold *_frame = nullptr;
    QWidget *_paymentPanel = nullptr;
    QVBoxLayout *_bodySlot = nullptr;
    QWidget *_content = nullptr;
    QCheckBox *_enabledSwitch = nullptr;
    shell::KavelinShellButton *_create = nullptr;
    shell::KavelinShellButton *_reload = nullptr;
    KavelinLegacyAutomationNotice *_legacy = nullptr;
    QWidget *_readinessNote = nullptr;
    QWidget *_emptyList = nullptr;
    QString _changeNotice;
    QHash<QString, QWidget *> _cards;
    int _reloadsAfterEditor = 0;
};

} // namespace kavelin::workspace_automation
