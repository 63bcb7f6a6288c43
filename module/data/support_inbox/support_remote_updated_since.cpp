/*
 * Asks the backend which conversations of a filter changed after a given moment and turns the
 * answer into delta rows. The request is first normalised into an RPC name and parameters. The
 * read then gathers the payloads by conversation, hydrates them together and joins them back to
 * the answer's rows by id, so the answer's order and its repeated rows survive. Each read runs
 * under SafeSupabase::run, and the public function decides from that result whether to ask again
 * with a smaller limit. Nothing is remembered between calls.
 */
#include "support_inbox/support_remote_updated_since.h"

#include "support_inbox/support_inbox_remote.h"
#include "support_inbox/support_inbox_remote_page.h"
#include "support_inbox/support_inbox_visibility_policy.h"
#include "chat_values/json_values.h"
#include "app_services/safe_supabase.h"
#include "app_services/safe_supabase_failure.h"
#include "app_services/supabase_ready.h"
#include "chat_models/support_inbox_row_read.h"
#include "supabase/answer.h"
#include "supabase/supabase_client.h"

#include <QHash>
#include <algorithm>

namespace kavelin::message {

using services::Result;
using services::SafeSupabase;
using services::SafeSupabaseOptions;

namespace {

using DeltaRows = QList<SupportInboxDeltaRow>;

// Used twice: for the RPC itself and for the run around the whole read, which also covers the
// hydration. The hydration is handed the shorter limit below.
constexpr qint64 kUpdatedSinceTimeout = 10'000'000;
constexpr qint64 kUpdatedSinceSenderTimeout = 8'000'000;

struct UpdatedSinceCall {
    QString rpc;
    QString channel;
    Json params;
};

// The channel goes out as both p_scope and p_channel, while the visibility mode is not a parameter
// at all: it selects which function is called.
UpdatedSinceCall updatedSinceCallOf(const SupportInboxUpdatedSinceRequest &request, int limit) {
    UpdatedSinceCall call;
    call.channel = support_inbox_remote::normalizeSupportChannel(request.channel);
    const QString mode = normalizeSupportInboxVisibilityMode(request.visibilityMode);
    call.rpc = supportInboxUpdatedSinceRpcName(mode);
    // No label list stays JSON null while an empty list becomes [], so the two reach the backend
    // as different values. A copy is sorted so that the same labels in another order send the same
    // array.
    Json labels = nullptr;
    if (request.labelIds) {
        QStringList sorted = *request.labelIds;
        sorted.sort();
        labels = Json::array();
        for (const QString &id : std::as_const(sorted)) labels.push_back(id);
    }
    // " Open " is sent as "open"; an absent or blank status is sent as null, not as an empty
    // string.
    const QString status = request.status.value_or(QString()).trimmed().toLower();
    call.params = Json{{"p_scope", call.channel},
                       {"p_channel", call.channel},
                       {"p_updated_after", request.updatedAfter.toIsoUtcMicros()},
                       {"p_from", request.from.toIsoUtcMicros()},
                       {"p_to", request.to.toIsoUtcMicros()},
                       {"p_assignment", support_inbox_remote::normalizeSupportBackendAssignment(request.assignment)},
                       {"p_label_ids", labels},
                       {"p_status", status.isEmpty() ? Json(nullptr) : Json(status)},
                       {"p_unread_only", false},
                       {"p_limit", std::clamp(limit, 50, 2000)}};
    return call;
}

// The first key with a non-blank text wins, and its text is trimmed. An empty result means no
// usable id, which callers test before using it as a hash key.
QString updatedSinceIdOf(json::View row, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        const QString id = json_values::text(row.member(key)).trimmed();
        if (!id.isEmpty()) return id;
    }
    return {};
}

// The rows of one answer, their payloads hydrated as window rows are.
Task<DeltaRows> updatedSinceRead(supabase::SupabaseClient *injected, Clock *clock, UpdatedSinceCall call) {
    // A client that cannot be found is reported by throwing here, inside the read that
    // SafeSupabase::run carries out.
    supabase::SupabaseClient *client = injected ? injected : services::SupabaseReady::clientOrNull();
    if (!client) throw services::ServerUnavailableError();
    supabase::RpcOptions options;
    options.schema = QStringLiteral("chat");
    options.timeoutMicros = kUpdatedSinceTimeout;
    // Must stay alive to the end of the read: `rows` holds views into it, and they are used again
    // after the hydration.
    const supabase::Answer answer = co_await client->rpcAnswer(call.rpc, call.params, options);
    // The object rows of a list, or the one object answered.
    std::vector<json::View> rows;
    // An answer that is neither a list nor an object leaves `rows` empty and gives an empty delta,
    // not an error.
    if (answer.value.isArray()) {
        rows.reserve(answer.value.size());
        for (const json::View row : answer.value.items())
            if (row.isObject()) rows.push_back(row);
    } else if (answer.value.isObject()) {
        rows.push_back(answer.value);
    }

    // Each conversation's payload (an object or the text of one), the last row's when two name it.
    QHash<QString, qsizetype> payloadAt;
    // For rows A, B, A the hash holds A at 0 and B at 1, and the third row overwrites slot 0. Two
    // payloads are hydrated, although the delta still gets three rows.
    std::vector<SupportRowMap> payloads;
    for (const json::View row : rows) {
        const QString id = updatedSinceIdOf(row, {"conv_id"});
        if (id.isEmpty()) continue;
        SupportRowMap payload(row.member("payload"), true);
        // Skipped before the lookup, so a later row without a usable payload does not displace the
        // one an earlier row gave for the same id.
        if (!payload.isMap()) continue;
        const auto known = payloadAt.constFind(id);
        if (known != payloadAt.constEnd()) {
            payloads[std::size_t(*known)] = std::move(payload);
        } else {
            payloadAt.insert(id, qsizetype(payloads.size()));
            payloads.push_back(std::move(payload));
        }
    }
    // Each payload read once, both identities hydrated over those reads, each record made from
    // its read (by the payload's own id, as the delta's rows name it).
    QHash<QString, SupportInboxConversation> hydratedById;
    if (!payloads.empty()) {
        // The reads point into `payloads`, which must not grow or be reordered from here on. The
        // loop below also pairs page.rows[i] with payloads[i] by index.
        support_inbox_page::Rows reads;
        reads.reserve(payloads.size());
        for (const SupportRowMap &payload : payloads) reads.emplace_back(payload.map());
        const support_inbox_page::Page page =
            co_await support_inbox_page::hydrate(client, std::move(reads), kUpdatedSinceSenderTimeout);
        for (std::size_t i = 0; i < page.rows.size(); ++i) {
            const QString id = updatedSinceIdOf(payloads[i].map(), {"conv_id", "conversation_id"});
            if (!id.isEmpty()) hydratedById.insert(id, SupportInboxConversation::fromRead(support_inbox_page::recordRead(page, i)));
        }
    }
    // Taken once, after the network waits, so all rows of one answer are read against the same
    // time.
    const Instant now = clock->now();
    DeltaRows delta;
    delta.reserve(qsizetype(rows.size()));
    for (const json::View row : rows) {
        const QString id = updatedSinceIdOf(row, {"conv_id"});
        const auto hydrated = id.isEmpty() ? hydratedById.constEnd() : hydratedById.constFind(id);
        if (hydrated == hydratedById.constEnd()) {
            // Rows without an id or without a hydrated record under it are still kept, read from
            // the row alone.
            delta.append(supportInboxDeltaFromMap(row, now));
            continue;
        }
        // The row's own fields as it gave them; its conversation is the hydrated record.
        SupportInboxDeltaRow changed = supportInboxDeltaFieldsOf(row, now);
        // Copied and not moved out of the hash, because two rows naming the same conversation both
        // need the record.
        changed.conversation = *hydrated;
        delta.append(std::move(changed));
    }
    co_return delta;
}

Task<Result<DeltaRows>> updatedSinceOnce(supabase::SupabaseClient *client, Clock *clock,
                                         SupportInboxUpdatedSinceRequest request, int limit) {
    const UpdatedSinceCall call = updatedSinceCallOf(request, limit);
    // The call is captured by value and copied again into the read, so a running read does not
    // depend on the lambda's own captures.
    auto read = [client, clock, call]() { return updatedSinceRead(client, clock, call); };
    SafeSupabaseOptions<DeltaRows> options;
    options.clock = clock;
    options.timeoutMicros = kUpdatedSinceTimeout;
    Result<DeltaRows> result = co_await SafeSupabase::run<DeltaRows>(call.rpc, read, call.channel, options);
    co_return result;
}

} // namespace

// A limit of 400 can lead to reads at 400, 200 and 100; 150 skips 200 and goes to 100; 100 or less
// is read once. Limits are clamped first, so 5000 starts at 2000.
Task<Result<QList<SupportInboxDeltaRow>>> fetchSupportRemoteUpdatedSince(supabase::SupabaseClient *client, Clock *clock,
                                                                         SupportInboxUpdatedSinceRequest request) {
    Clock *used = clock ? clock : &Clock::shared();
    const int limit = std::clamp(request.limit, 50, 2000);
    Task<Result<DeltaRows>> first = updatedSinceOnce(client, used, request, limit);
    Result<DeltaRows> result = co_await std::move(first);
    if (result.isSuccess() || !request.allowLimitFallback || limit <= 100) co_return result;
    // A refusal is answered at once: a smaller page would be refused the same.
    if (!support_inbox_remote::isRecoverable(*result.failure())) co_return result;
    // A time-out or server fault may come from a page too big for the backend: smaller ones, once each.
    for (const int smaller : {200, 100}) {
        // Only a strictly smaller page is worth another read; a starting limit of 200 goes
        // straight to 100.
        if (smaller >= limit) continue;
        Task<Result<DeltaRows>> again = updatedSinceOnce(client, used, request, smaller);
        Result<DeltaRows> retried = co_await std::move(again);
        // The first smaller page that succeeds is the answer, so it may hold fewer changes than
        // the requested limit allowed.
        if (retried.isSuccess()) co_return retried;
    }
    // When the smaller pages fail too, the caller gets the failure of the first read, not that of
    // the last retry.
    co_return result;
}

} // namespace kavelin::message
