#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "inbox_rules/conversation_assignment.h"
#include "assignment_widgets/agent_picker_option.h"
#include "assignment_widgets/support_guard_blocker.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

namespace kavelin::message {

class AgentPickerSurface;
class SupportAgentRepo;

struct AgentPickerSheetInputs {
    QString conversationId;
    std::optional<QString> currentAssigneeId; // none: unassigned
    // The conversation's workspace when the caller knows it (none: its row tells it); only that
    // workspace's agents are offered.
    std::optional<QString> workspaceId;
    // None: a repository over the bootstrap's client.
    std::shared_ptr<SupportAgentRepo> repository;
    SupportGuardBlocker guard;
};

// Assigns one conversation to an agent of the workspace, or releases it: loads the directory
// once, shows it in the searchable picker with the "unassigned" row, runs the assignment on a
// choice and hands back the confirmed record. Failures keep it open with a French message; once
// closed it shows nothing more.
class AgentPickerSheet final : public QWidget {
    Q_OBJECT
public:
    explicit AgentPickerSheet(AgentPickerSheetInputs inputs, QWidget *parent = nullptr);
    ~AgentPickerSheet() override;

    // The option a directory agent gets: its fields, no ready-made initials, no extra terms.
    static AgentPickerOption optionFor(const SupportAgent &agent);

    // Loads the directory (once; the sheet opened by showAgentPickerSheet starts it itself).
    void load();
    // What the picker reports: the "unassigned" row releases, an agent row assigns to a loaded
    // agent, anything else does nothing.
    void select(const AgentPickerSelection &selection);
    // The owner closed it (dismissed, or its window went): nothing more is shown or handed back.
    void markClosed() { _closed = true; }

    bool isLoading() const { return _loading; }
    bool isBusy() const { return _busy; }
    bool isClosed() const { return _closed; }
    const QList<SupportAgent> &agents() const { return _agents; }
    AgentPickerSurface *surface() const { return _surface; }
    // Every message shown, in order (also when no messenger is there to show it).
    const QStringList &messages() const { return _messages; }
    const std::optional<ConversationAssignment> &result() const { return _result; }

signals:
    // A confirmed change: the owner closes the sheet with it.
    void assigned(const kavelin::message::ConversationAssignment &assignment);

private:
    static Task<void> runLoad(QPointer<AgentPickerSheet> self, std::shared_ptr<SupportAgentRepo> repository);
    static Task<void> runAssign(QPointer<AgentPickerSheet> self, std::shared_ptr<SupportAgentRepo> repository,
                                std::optional<SupportAgent> agent);
    void assign(const std::optional<SupportAgent> &agent);
    void redraw();
    void showMessage(const QString &text, qint64 durationMicros);

    AgentPickerSheetInputs _inputs;
    std::shared_ptr<SupportAgentRepo> _repository;
    QList<SupportAgent> _agents;
    bool _loading = true;
    bool _busy = false;
    bool _closed = false;
    bool _loadStarted = false;
    std::optional<ConversationAssignment> _result;
    QStringList _messages;
    AgentPickerSurface *_surface = nullptr;
};

// Opens the sheet over `context`'s window (75 % of its height) and yields the confirmed
// assignment, or none when the user dismissed it.
Task<std::optional<ConversationAssignment>> showAgentPickerSheet(QWidget *context, AgentPickerSheetInputs inputs);

} // namespace kavelin::message
