#pragma once

#include "assignment/conversation_ownership_preflight.h"
#include "inbox_rules/conversation_assignment.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

class KavelinOptimisticAssignmentController;
class SupportAgentRepo;

// Who holds the chat page's conversation, as the page shows it. Before a non-owner agent writes
// in a support conversation that is not theirs, it becomes theirs at once and is confirmed with
// the backend in the background (composing never waits); a refused confirmation puts back what
// was shown before and tells why. Every 30 s the holder is read again, and the agent is told
// once when the conversation they held went to someone else.
class ChatPageAssignment final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 reconcilePeriodMicros = 30'000'000;
    // A reconcile answer read while an optimistic assignment waits does not undo it this long.
    static constexpr qint64 pinMicros = 12'000'000;

    struct Dependencies {
        supabase::SupabaseClient *client = nullptr; // nullptr: the application's client
        Clock *clock = nullptr;                     // nullptr: Clock::shared()
        std::function<bool()> isOwner;              // nothing: not the owner
        // The signed-in agent's member id; nothing: read from the backend once.
        std::function<Task<std::optional<QString>>()> memberId;
        // The page's inline notice with an action.
        std::function<void(QString text, QString actionLabel, std::function<void()> action)> notice;
        // The oldest-pending dialog, naming the conversation to answer first.
        std::function<Task<void>(std::optional<QString> blocker, std::optional<QString> label, QString conversationId)>
            showOlderPending;
        KavelinOptimisticAssignmentController *optimistic = nullptr; // nullptr: the process's register
        // The background confirmation's outcome: the local inbox rows follow it, and a claim or
        // a takeover re-reads the row ("ownership_<intent>_confirm").
        std::function<void(const ConversationAssignment &assignment, ConversationOwnershipIntent intent,
                           ConversationOwnershipDecision decision)>
            resolved;
    };

    ChatPageAssignment(QString conversationId, QString conversationKind, ConversationAssignment initial,
                       Dependencies dependencies, QObject *parent = nullptr);
    ~ChatPageAssignment() override;

    // Reads the agent's member id and starts the reconciler.
    void start();
    // Whether the agent may compose now: always yes, at once. On a support conversation not
    // theirs, it becomes theirs optimistically and one background confirmation starts.
    bool ensureComposeAuthorization(const QString &trigger);
    // One re-read of the holder (the reconciler's tick).
    Task<void> reconcile();

    const ConversationAssignment &assignment() const { return _assignment; }
    const std::optional<QString> &memberId() const { return _memberId; }
    int confirmationsStarted() const { return _confirmations; }
    bool confirmationHeld() const { return _failedHold; }
    bool pinned() const;
    void applyAssignment(const ConversationAssignment &assignment);

    // The chip's take: shown as the agent's at once and pinned, then what the backend
    // confirms; a refusal puts back what was shown and tells why (or the oldest-pending dialog).
    Task<void> takeOwnership();
    // The chip's and the menu's release: unassigned on the backend, the free state pinned.
    Task<void> release();
    bool taking() const { return _taking; }
    // The French reason of a refused take or release: a guard's text, else the message.
    static QString supportAgentErrorText(std::exception_ptr error);

    // The French text after "Assignation automatique impossible : " or a guard's own text.
    static QString refusalText(std::exception_ptr error);

signals:
    void changed();
    // The conversation the agent held went to someone else (once per loss).
    void lost();
    // A take the backend confirmed as the agent's: the composer takes the keyboard and the next
    // pending conversation is looked up afresh.
    void taken();

private:
    Task<void> confirm(QString conversationId, ConversationOwnershipIntent intent, ConversationAssignment previous);
    Task<void> resolveMemberId();

    QString _conversationId;
    QString _kind;
    ConversationAssignment _assignment;
    Dependencies _deps;
    Clock *_clock;
    // Shared with the calls in flight, which may outlive the page.
    std::shared_ptr<SupportAgentRepo> _repo;
    std::optional<QString> _memberId;
    std::optional<Instant> _pinnedUntil;
    bool _failedHold = false;
    bool _reconcileInFlight = false;
    bool _taking = false;
    int _confirmations = 0;
    Timer _reconcileTimer;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace kavelin::message
