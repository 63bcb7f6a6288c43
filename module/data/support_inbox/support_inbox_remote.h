#pragma once

#include "chat_models/support_inbox_conversation.h"
#include "support_inbox/support_remote_keyset_policy.h"
#include "support_inbox/support_remote_settings.h"
#include "runtime/async/in_flight_map.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock_guard.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "supabase/answer.h"
#include "runtime/time/instant.h"
#include "app_services/result.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

namespace support_inbox_page {
struct Page;
}

// The outcome class of the single-conversation reads.
enum class SupportInboxFetchFailureKind { timeout, sqlError, missing, invalidData, unknown };
QString supportInboxFetchFailureKindText(SupportInboxFetchFailureKind kind);

// One conversation read by id: exactly one of `row` and `failureKind` is set.
struct SupportInboxFetchByIdResult {
    std::optional<SupportInboxConversation> row;
    std::optional<SupportInboxFetchFailureKind> failureKind;
    std::optional<QString> message;
};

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

    // One conversation by id, nothing when it cannot be read (see fetchByIdDetailed).
    Task<std::optional<SupportInboxConversation>> fetchById(QString conversationId);
    // One conversation by id, the fastest read first (headers by ids, then the header, light and
    // full reads, each newer one skipped when the backend lacks it), with its assignment
    // decorations and both identity hydrations, the whole chain bounded by `timeoutMicros`. A
    // row read in the last 2 s is answered from memory (256 ids at most); concurrent reads of one
    // id share the first one. A blank or malformed id is `invalidData` and sends nothing.
    Task<SupportInboxFetchByIdResult> fetchByIdDetailed(QString conversationId, qint64 timeoutMicros = 1'000'000);
    // The list rows of a batch of conversations, in the order asked (a repeated id at its last
    // place), each call bounded by `timeoutMicros`. Rows read in the last 2 s cost no call (750
    // rows at most); identical batches in flight share one read; when the read fails, the rows
    // known from memory are still answered. Blank and malformed ids are left out.
    Task<services::Result<Rows>> fetchLightRowsByIds(QStringList ids, qint64 timeoutMicros = 8'000'000);

    // The tuning row; always succeeds. A failed read keeps the last good record and zone (the
    // defaults until one read succeeded).
    Task<services::Result<TeamInboxRuntimeSettings>> fetchSettings();

    // One read-state function (a mark-read or mark-unread) of schema "chat", bounded by
    // `timeoutMicros`; a failure comes back classified, its message sanitised.
    Task<services::Result<supabase::Answer>> markReadState(QString rpc, Json params, qint64 timeoutMicros = 10'000'000);

    // Both identity hydrations of decoded rows, the profile one forced.
    Task<std::vector<Json>> hydrateProfileIdentityRows(std::vector<Json> rows);

    // The settings every window read of this composition root uses.
    static TeamInboxRuntimeSettings latestRuntimeSettings();
    // The workspace of a conversation some window read of this composition root answered, none
    // when no read named it: the support inbox spans every workspace of the agent, while a
    // workspace's screen shows its own conversations only.
    static std::optional<QString> workspaceOfConversation(const QString &conversationId);

    SupportKeysetBackoffState &backoff() { return _backoff; }
    // From now on no read reaches a backend client: an owner that goes away calls it, so a read
    // still under way never calls a client that may be gone with it.
    void detachClient() { _detached = true; }
    supabase::SupabaseClient *client() const;

    // Rows of an answer: a list's maps, a single map, else nothing.
    static std::vector<Json> extractRows(const Json &answer);
    // The same, the rows moved out of an answer the caller gives up.
    static std::vector<Json> extractRows(Json &&answer);
    // The records of a page's row reads (support_inbox_page), each workspace they name
    // remembered (see workspaceOfConversation).
    static Rows recordsOf(const support_inbox_page::Page &page);
    static bool compareNewestFirst(const SupportInboxConversation &a, const SupportInboxConversation &b);

private:
    struct Normalized;
    Task<services::Result<Rows>> fetchNormalized(Normalized request, std::optional<qint64> exactPageSize);
    Task<services::Result<Rows>> fetchInChunks(Normalized request, qint64 pageSize);
    Task<Rows> runWindowFetch(QString rpc, Normalized request, qint64 pageSize);
    Task<Rows> runKeysetRpc(QString rpc, Normalized request, qint64 pageSize);
    // At most `limit` rows of the answer (what `rpc` was asked for) become records.
    Task<Rows> decodeRows(supabase::SupabaseClient *client, json::Document answer, qint64 limit, QString rpc);

    supabase::SupabaseClient *_injected = nullptr;
    bool _detached = false;
    ClockGuard _clock; // the owner may end before a read under way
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
