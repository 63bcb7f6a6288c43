#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "inbox_rules/conversation_assignment.h"
#include "assignment_widgets/support_guard_blocker.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;

class QAbstractButton;

namespace kavelin::message {

class SupportAgentRepo;

// The assignment control of an open support conversation: who holds it ("Non assigné", the
// holder's name, "Moi"), a button that takes the conversation ("Prendre") and one that opens the
// agent picker ("Assigner…") to hand it to a colleague or release it. A take shows the
// conversation as the agent's own at once (the optimistic register) and then what the backend
// confirms; a refusal shows its French message, and the older-pending guard its dialog.
class ConversationAssignmentAction final : public QWidget {
    Q_OBJECT
public:
    // `onChanged` reloads the screen's view of the conversation after a confirmed change.
    ConversationAssignmentAction(ConversationAssignment current, std::shared_ptr<SupportAgentRepo> repository,
                                 std::function<Task<void>()> onChanged, QWidget *parent = nullptr);

    // The conversation's holder as the screen last read it (after a reload).
    void setAssignment(const ConversationAssignment &current);
    const ConversationAssignment &assignment() const { return _current; }
    void setGuard(SupportGuardBlocker guard) { _guard = std::move(guard); }

    // What the control shows now: the optimistic state while it is pending or confirmed, else
    // the screen's record.
    QString holderText() const;
    bool heldByMe() const;
    bool isRunning() const { return _running; }
    QAbstractButton *takeButton() const { return _take; }
    QAbstractButton *assignButton() const { return _assign; }
    QLabel *holderLabel() const { return _holder; }
    const QStringList &messages() const { return _messages; }

    // The two actions, as the buttons run them.
    Task<void> take();
    Task<void> openPicker();

private:
    static Task<void> runTake(QPointer<ConversationAssignmentAction> self, std::shared_ptr<SupportAgentRepo> repository,
                              ConversationAssignment current, std::function<Task<void>()> onChanged,
                              SupportGuardBlocker guard);
    static Task<void> confirmed(QPointer<ConversationAssignmentAction> self, ConversationAssignment assignment);
    void refresh();
    void showMessage(const QString &text);
    // A holder the screen's row names by id only: its name from the agent directory, read once.
    static Task<void> lookUpNames(QPointer<ConversationAssignmentAction> self, std::shared_ptr<SupportAgentRepo> repository);

    ConversationAssignment _current;
    std::shared_ptr<SupportAgentRepo> _repository;
    std::function<Task<void>()> _onChanged;
    SupportGuardBlocker _guard;
    bool _running = false;
    bool _namesRequested = false;
    QHash<QString, QString> _names; // member id → the directory's name
    QStringList _messages;
    QLabel *_holder = nullptr;
    QAbstractButton *_take = nullptr;
    QAbstractButton *_assign = nullptr;
};

} // namespace kavelin::message
