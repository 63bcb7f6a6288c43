#pragma once

#include "chat_models/inbox_sender_identity.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "runtime/time/instant.h"

#include <QHash>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

struct SupportSenderIdentityCacheEntry {
    InboxSenderIdentity identity;
    QString source; // "support_inbox_remote" (row hydration) or "support_sender_identity_rpc"
    Instant fetchedAt;

    // A phone-number id, a profile code (the generic "WA" included) or a WABA id to send through.
    bool hasRoutingIdentity() const;
};

// Which business number each support conversation runs on, by conversation id. One per
// composition root; it only grows (a store replaces the entry of its id) and readers judge
// freshness from `fetchedAt`.
class SupportSenderIdentityCache final {
public:
    static SupportSenderIdentityCache &instance();

    void store(const QString &conversationId, const InboxSenderIdentity &identity, const QString &source);
    // The same with the time it was read (a page stores many at one time).
    void store(const QString &conversationId, const InboxSenderIdentity &identity, const QString &source, Instant fetchedAt);
    std::optional<SupportSenderIdentityCacheEntry> entry(const QString &conversationId) const;
    int size() const { return int(_entries.size()); }

    SupportSenderIdentityCache() = default;

private:
    QHash<QString, SupportSenderIdentityCacheEntry> _entries;
};

namespace support_sender_identity {

// A WhatsApp row without any sender field of its own (or with the generic "WA" code) that is not
// marked enriched.
bool needsSenderIdentityHydration(const Json &row);

// The rows that lack their sender, by conversation id (the index of the last such row of an
// id), and the ids in order of first appearance.
struct SenderCandidates {
    QStringList order;
    QHash<QString, std::size_t> rows;
};
SenderCandidates collectSenderCandidates(const std::vector<Json> &rows);
// The backend's answer merged into the candidates (and cached), written into new rows in input
// order, every row of a candidate's id replaced by its merged row. `rows` are the ones the
// candidates were collected from.
std::vector<Json> applySenderIdentities(std::vector<Json> rows, SenderCandidates candidates, const Json &answer);

// The backend's sender identities of the candidates' conversations handed to `apply`; a failure
// of the read or of `apply` is logged (sanitised) and swallowed.
Task<void> readSenderIdentities(supabase::SupabaseClient *client, const SenderCandidates &candidates, qint64 timeoutMicros,
                                std::function<void(json::View answer)> apply);

// New rows, in input order: each WhatsApp row that lacked its sender identity gets the backend's
// answer merged into it (row, metadata and its sender-identity map) and cached. Nothing is
// changed in place; a failure logs its sanitised text and answers the rows as they stand.
Task<std::vector<Json>> hydrateSenderIdentityRows(supabase::SupabaseClient *client, std::vector<Json> rows,
                                                  qint64 timeoutMicros);

// One conversation's identity before a send: retried at once after a retryable error (retry
// limit of the chat settings), bounded by `timeoutMicros` per attempt; nothing when the backend
// has no row for it (the conversation's sender is then unknown, and nothing is cached). Throws
// the backend's error.
Task<std::optional<InboxSenderIdentity>> fetchSupportConversationSenderIdentity(supabase::SupabaseClient *client,
                                                                                QString conversationId,
                                                                                qint64 timeoutMicros);
// The same, never throwing: nothing on any error.
Task<std::optional<InboxSenderIdentity>> tryRefreshSupportConversationSenderIdentity(supabase::SupabaseClient *client,
                                                                                     QString conversationId, QString source,
                                                                                     qint64 timeoutMicros);
// Reads again unless prefetching is off or a routing entry younger than the prefetch freshness
// is cached.
Task<void> prefetchSupportConversationSenderIdentity(supabase::SupabaseClient *client, QString conversationId,
                                                     qint64 timeoutMicros);

// Time-outs, "PGRST002" and "57P03", schema-cache and recovery-mode texts, and "timeout" in the
// message or details (not the hint).
bool isRetryableSenderIdentityError(std::exception_ptr error);

} // namespace support_sender_identity

} // namespace kavelin::message
