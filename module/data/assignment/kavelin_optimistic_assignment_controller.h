#pragma once

#include "inbox_rules/conversation_assignment.h"
#include "plugin_api/subscription.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <optional>

namespace kavelin::services {
class SessionUserSource;
}

namespace kavelin::message {

enum class KavelinOptimisticAssignmentStatus { pending, confirmed, failed };
// "KavelinOptimisticAssignmentStatus.pending".
QString kavelinOptimisticAssignmentStatusText(KavelinOptimisticAssignmentStatus status);

struct KavelinOptimisticAssignmentState {
    std::optional<QString> assigneeId;
    std::optional<QString> assigneeName;
    KavelinOptimisticAssignmentStatus status = KavelinOptimisticAssignmentStatus::pending;
    bool operator==(const KavelinOptimisticAssignmentState &) const = default;
};

// The conversations the screen already shows as the agent's own while the backend confirms it:
// per trimmed conversation id, the last optimistic state (pending, then confirmed or failed).
// Entries are replaced, not removed, while the session lasts; sign-out and a change of account
// empty the register, since its states belong to the agent who made them. Every change
// notifies once.
class KavelinOptimisticAssignmentController final : public QObject {
    Q_OBJECT
public:
    // The composition root's register, following that root's session.
    static KavelinOptimisticAssignmentController &instance();
    KavelinOptimisticAssignmentController() = default;

    // The signed-in agent's member id, the holder an optimistic record names; none until known.
    void setOwnerMemberId(std::optional<QString> memberId) { _ownerMemberId = std::move(memberId); }
    const std::optional<QString> &ownerMemberId() const { return _ownerMemberId; }

    // The record the screen shows at once: held by me, named by the first non-blank of
    // `assigneeName`, the current holder's name and badge, else "Moi"; the rest of `current`.
    ConversationAssignment buildMineAssignment(const QString &conversationId,
                                               const std::optional<ConversationAssignment> &current,
                                               const std::optional<QString> &assigneeName) const;
    // Stores that record's holder as pending and returns the record.
    ConversationAssignment applyPendingMine(const QString &conversationId,
                                            const std::optional<ConversationAssignment> &current,
                                            const std::optional<QString> &assigneeName = std::nullopt);
    void confirm(const ConversationAssignment &assignment);
    // Keeps the previous holder (none without an entry) and marks it failed.
    void fail(const QString &conversationId, const QString &error);
    std::optional<KavelinOptimisticAssignmentState> stateFor(const QString &conversationId) const;

    // Follows `users`: a sign-out or another user empties the register and forgets the member id.
    void followSession(services::SessionUserSource &users);
    void clear();
    int size() const { return int(_states.size()); }

signals:
    void changed();

private:
    QHash<QString, KavelinOptimisticAssignmentState> _states;
    std::optional<QString> _ownerMemberId;
    std::optional<QString> _sessionUser;
    bool _following = false;
    Subscription _session;
};

} // namespace kavelin::message
