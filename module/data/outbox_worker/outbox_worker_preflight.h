#pragma once

#include "outbox_records/outbox_entry.h"
#include "support_guard_rules/support_guard_formatter.h"
#include "runtime/async/task.h"

#include <QString>
#include <optional>

namespace kavelin::message {

class OutboxWorkerSupport;

// Before an agent's send in a support conversation: the conversation is made the sender's on
// the backend (claimed when nobody holds it, refused when a colleague does, handling begun).
// Nothing means the send may go on.
class OutboxWorkerPreflight final {
public:
    static constexpr qint64 assignmentStateTimeout = 12'000'000;

    explicit OutboxWorkerPreflight(OutboxWorkerSupport &support) : _support(&support) {}

    // The owner check's errors (a time-out, a changed identity) and PostgREST refusals that
    // name no guard reach the caller.
    Task<std::optional<SupportGuardException>> run(OutboxEntry entry);

private:
    Task<std::optional<QString>> resolveConversationKind(QString conversationId);
    OutboxWorkerSupport *_support;
};

bool shouldRunSupportPreflight(const std::optional<QString> &role, const std::optional<QString> &conversationKind,
                               bool isOwner, const OutboxMessage &message);

} // namespace kavelin::message
