#pragma once

#include "message/chat/models/support_inbox_conversation.h"
#include "message/chat/services/inbox/support_remote_keyset_policy.h"
#include "message/chat/services/inbox/support_remote_settings.h"
#include "runtime/async/in_flight_map.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"
#include "runtime/time/instant.h"
#include "services/result.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// The outcome class of the single-conversation reads.
enum class SupportInboxFetchFailureKind { timeout, sqlError, missing, invalidData, unknown };
QString supportInboxFetchFailureKindText(SupportInboxFetchFailureKind kind);

// One page of a support-inbox window: which filter, which date range, which keyset cursor.
struct SupportInboxFetchRequest {
    QString assignment = QStringLiteral("all");
    QString channel = QStringLiteral("all");
    std::optional<QString> datePreset;
    Instant from;
    std::optional<QStringList> labelIds;
    qint64 limit = 120;
    std::optional<QString> status;
    Instant to;
    std::optional<QString> visibilityMode;
    std::optional<Instant> cursorLastCreatedAt;
    std::optional<QString> cursorConvId;
    bool allowScopeFallback = true;
    bool allowWindowChunking = true;
};

// The client of the support-inbox functions of schema `chat`. One per owner (the sync engine,
// the support guard, the agent repository); the last settings read, the workspace zone and the
// sender identities are shared by every instance of a composition root. Reads never throw:
// they answer a Result.
class SupportInboxRemote final {
public:
    using Rows = QList<SupportInboxConversation>;

    // Without a client, the bootstrap's client when it may be touched.
    explicit SupportInboxRemote(supabase::SupabaseClient *client = nullptr, Clock *clock = nullptr);

    // One keyset page: an adaptive page size per filter, smaller sizes after a time-out, a
    // failing first page read again in time slices (newest first), then one read per smaller
    // page size. A refusal (authentication, permission, a request the backend rejects) is
    // answered at once.
    Task<services::Result<Rows>> fetch(SupportInboxFetchRequest request);

    // The tuning row; always succeeds. A failed read keeps the last good record and zone (the
    // defaults until one read succeeded).
    Task<services::Result<TeamInboxRuntimeSettings>> fetchSettings();

    // Both identity hydrations of decoded rows, the profile one forced.
    Task<std::vector<Json>> hydrateProfileIdentityRows(std::vector<Json> rows);

    // The settings every window read of this composition root uses.
    static TeamInboxRuntimeSettings latestRuntimeSettings();

    SupportKeysetBackoffState &backoff() { return _backoff; }
    // From now on no read reaches a backend client: an owner that goes away calls it, so a read
    // still under way never calls a client that may be gone with it.
    void detachClient() { _detached = true; }
    supabase::SupabaseClient *client() const;

    // Rows of an answer: a list's maps, a single map, else nothing.
    static std::vector<Json> extractRows(const Json &answer);
    // The same, the rows moved out of an answer the caller gives up.
    static std::vector<Json> extractRows(Json &&answer);
    static bool compareNewestFirst(const SupportInboxConversation &a, const SupportInboxConversation &b);

private:
    struct Normalized;
    Task<services::Result<Rows>> fetchNormalized(Normalized request, std::optional<qint64> exactPageSize);
    Task<services::Result<Rows>> fetchInChunks(Normalized request, qint64 pageSize);
    Task<Rows> runWindowFetch(QString rpc, Normalized request, qint64 pageSize);
    Task<Rows> runKeysetRpc(QString rpc, Normalized request, qint64 pageSize);
    Task<Rows> decodeRows(supabase::SupabaseClient *client, Json answer);

    supabase::SupabaseClient *_injected = nullptr;
    bool _detached = false;
    Clock &_clock;
    InFlightMap<QString, Rows> _windows;
    SupportKeysetBackoffState _backoff;
};

namespace support_inbox_remote {

QString normalizeSupportChannel(const QString &channel);
QString normalizeSupportBackendAssignment(const QString &assignment);
// Whether the failure says the backend client is not there (yet).
bool isBlocked(const std::optional<services::SafeSupabaseFailure> &failure);
// Whether a failure may be read again by slices or smaller pages: time-outs and server faults,
// never a refusal.
bool isRecoverable(const services::SafeSupabaseFailure &failure);

} // namespace support_inbox_remote

} // namespace kavelin::message
