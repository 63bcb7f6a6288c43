/*
 * Reads pages of support conversations from the backend, and the settings that tune those reads. A
 * request is first normalized, then given a page size and run through the guarded caller;
 * identical reads in flight are joined, and an answer is hydrated and decoded into records. When a
 * read fails in a recoverable way, the window is split into slices or the page made smaller, by
 * calling the same normalized fetch again with fewer fallbacks allowed. Settings and the
 * conversation-to-workspace table live in the composition scope, so a settings read affects the
 * window reads that follow it.
 */
#include "support_inbox/support_inbox_remote.h"

#include "support_inbox/kavelin_timezone_contract.h"
#include "support_inbox/support_inbox_remote_page.h"
#include "support_inbox/support_inbox_remote_profile_identity.h"
#include "support_inbox/support_inbox_visibility_policy.h"
#include "support_inbox/support_sender_identity_cache.h"
#include "runtime/async/timeout.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/json/json_lenient.h"
#include "app_services/safe_supabase.h"
#include "app_services/supabase_ready.h"
#include "supabase/errors.h"
#include "supabase/supabase_client.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace kavelin::message {

using namespace kavelin::services;

namespace {

// The logged count of an answer: its length when it is a list, as for an ordered answer.
std::optional<qint64> answerListLength(const supabase::Answer &answer) {
    if (answer.value.isArray()) return qint64(answer.value.size());
    return std::nullopt;
}

} // namespace

namespace support_inbox_remote_detail {

// The settings window reads of this composition root use, and whether one read succeeded.
struct LatestSettings {
    // Holds default-constructed settings until a settings read succeeds, so window reads can run
    // before it.
    TeamInboxRuntimeSettings settings;
    bool loaded = false;
};

// The workspace of every conversation the window reads answered (lower-case ids).
struct ConversationWorkspaces {
    // Filled by recordsOf and asked by workspaceOfConversation; both trim and lower-case the id,
    // and a change to one must be made to the other.
    QHash<QString, QString> byConversation;
};

// Four waits allow five attempts, 3.75 s of waiting in all. The attempt limit in fetchNormalized
// must match this length, because the attempt number is the index.
const qint64 kAvailabilityWaits[] = {millis(250), millis(500), millis(1000), millis(2000)};
// The sender identities of a page are read under the page's own bound.
constexpr qint64 kSenderHydrationTimeout = 8'000'000;

// The first time present wins, not the latest of them. A row with no time at all gets the epoch
// and so sorts behind the dated ones.
Instant sortAt(const SupportInboxConversation &row) {
    for (const auto *time : {&row.lastMessageAt(), &row.lastCreatedAt(), &row.latestMessageUpdatedAt(), &row.updatedAt(),
                             &row.createdAt()})
        if (*time) return **time;
    return Instant::fromMicros(0);
}

Instant orEpoch(const std::optional<Instant> &time) {
    return time.value_or(Instant::fromMicros(0));
}

} // namespace support_inbox_remote_detail

QString supportInboxFetchFailureKindText(SupportInboxFetchFailureKind kind) {
    // The kind's integer value is the index, so this list must follow the order of the
    // enumerators, and a new kind needs its name here.
    static const char *const names[] = {"timeout", "sqlError", "missing", "invalidData", "unknown"};
    return QStringLiteral("SupportInboxFetchFailureKind.") + QString::fromLatin1(names[int(kind)]);
}

QString support_inbox_remote::normalizeSupportChannel(const QString &channel) {
    // Only the case is changed; spaces stay. "Member" becomes "members", while a channel without
    // an alias, such as "whatsapp", goes through to the backend as it is.
    const QString value = channel.toLower();
    if (value.isEmpty() || value == QLatin1String("total") || value == QLatin1String("*")) return QStringLiteral("all");
    if (value == QLatin1String("webvisitor") || value == QLatin1String("visitors")) return QStringLiteral("webvisitor");
    if (value == QLatin1String("support") || value == QLatin1String("member")) return QStringLiteral("members");
    return value;
}

QString support_inbox_remote::normalizeSupportBackendAssignment(const QString &assignment) {
    const QString value = assignment.trimmed().toLower();
    if (value == QLatin1String("assigned_to_me") || value == QLatin1String("unassigned") || value == QLatin1String("all"))
        return value;
    // Any other value, a blank one included, widens to "all", so the answer may hold more than the
    // caller's filter named.
    return QStringLiteral("all");
}

bool support_inbox_remote::isBlocked(const std::optional<SafeSupabaseFailure> &failure) {
    return failure && failure->isClientAvailabilityBlocked();
}

// Decides whether fetchNormalized may try its fallbacks. The code is checked first; then the
// stored exception is rethrown, only to learn its type and status: a 503 is worth another read, a
// 400 is not.
bool support_inbox_remote::isRecoverable(const SafeSupabaseFailure &failure) {
    if (failure.code == QLatin1String("timeout")) return true;
    if (failure.code == QLatin1String("auth") || failure.code == QLatin1String("client_unavailable")) return false;
    try {
        if (failure.error) std::rethrow_exception(failure.error);
    } catch (const supabase::PostgrestException &e) {
        // The backend answered: only its own faults (5xx, or no status) are worth another read.
        return e.status == 0 || e.status >= 500;
    } catch (...) {
    }
    // Reached when no exception is stored or it is of another type; the code alone then decides.
    return failure.code != QLatin1String("postgrest");
}

// The cleaned request. It is passed by value, so each slice or smaller retry changes its own copy
// and leaves the caller's intact.
struct SupportInboxRemote::Normalized {
    QString scope;
    QString assignment;
    std::optional<QStringList> labelIds;
    std::optional<QString> status;
    QString visibilityMode;
    QString datePreset;
    Instant from;
    Instant to;
    // The rows the caller wants. The page size asked of the backend is derived from it and may
    // differ.
    qint64 limit = 120;
    std::optional<Instant> cursorLastCreatedAt;
    std::optional<QString> cursorConvId;
    // Permits the retries with smaller pages; together with the next flag it bounds the recursion.
    // A slice may still shrink its page but not split again, and a smaller retry may do neither.
    bool allowScopeFallback = true;
    bool allowWindowChunking = true;

    bool closed() const { return status && *status == QLatin1String("closed"); }
    bool blacklist() const { return supportInboxStatusIsBlacklist(status); }
    bool history() const { return visibilityMode == QLatin1String("history"); }
    // Either half is enough to count as a cursor, and a read that continues from one is not split
    // into slices.
    bool hasCursor() const { return cursorLastCreatedAt || cursorConvId; }
    // Range, limit and cursor are left out, so a page size learned on one page also serves the
    // next pages and later ranges of the same filter.
    std::optional<QString> backoffKey() const {
        return supportRemoteKeysetBackoffKey({datePreset, visibilityMode, scope, status, assignment, labelIds});
    }
};

SupportInboxRemote::SupportInboxRemote(supabase::SupabaseClient *client, Clock *clock)
    : _injected(client), _clock(clock ? *clock : Clock::shared()) {}

supabase::SupabaseClient *SupportInboxRemote::client() const {
    // After detaching there is no client, even an injected one. The window, read-state and
    // settings calls turn null into ServerUnavailableError inside their guarded call.
    if (_detached) return nullptr;
    if (_injected) return _injected;
    return SupabaseReady::clientOrNull();
}

// Returns a copy, so a settings read that ends while a caller is suspended does not change the
// values it is working with.
TeamInboxRuntimeSettings SupportInboxRemote::latestRuntimeSettings() {
    return compositionScoped<support_inbox_remote_detail::LatestSettings>().settings;
}

std::optional<QString> SupportInboxRemote::workspaceOfConversation(const QString &conversationId) {
    const auto &known = compositionScoped<support_inbox_remote_detail::ConversationWorkspaces>().byConversation;
    const auto it = known.constFind(conversationId.trimmed().toLower());
    if (it == known.constEnd()) return std::nullopt;
    return *it;
}

// A lone object counts as one row, list entries that are not objects are dropped, and any other
// answer gives no rows.
std::vector<Json> SupportInboxRemote::extractRows(const Json &answer) {
    std::vector<Json> rows;
    if (answer.is_array()) {
        rows.reserve(answer.size());
        for (const Json &row : answer)
            if (row.is_object()) rows.push_back(row);
    } else if (answer.is_object()) {
        rows.push_back(answer);
    }
    return rows;
}

// Same rules as the copying overload, but the rows are moved out, so the caller must not use the
// answer's content afterwards.
std::vector<Json> SupportInboxRemote::extractRows(Json &&answer) {
    std::vector<Json> rows;
    if (answer.is_array()) {
        rows.reserve(answer.size());
        for (Json &row : answer)
            if (row.is_object()) rows.push_back(std::move(row));
    } else if (answer.is_object()) {
        rows.push_back(std::move(answer));
    }
    return rows;
}

bool SupportInboxRemote::compareNewestFirst(const SupportInboxConversation &a, const SupportInboxConversation &b) {
    namespace d = support_inbox_remote_detail;
    if (const Instant x = d::sortAt(a), y = d::sortAt(b); x != y) return x > y;
    if (const Instant x = d::orEpoch(a.latestMessageUpdatedAt()), y = d::orEpoch(b.latestMessageUpdatedAt()); x != y) return x > y;
    if (const Instant x = d::orEpoch(a.updatedAt()), y = d::orEpoch(b.updatedAt()); x != y) return x > y;
    if (const Instant x = d::orEpoch(a.lastCreatedAt()), y = d::orEpoch(b.lastCreatedAt()); x != y) return x > y;
    // The id breaks full ties, which keeps the order stable between reads. Equal ids compare false
    // both ways, as the standard sorts require.
    return a.convId() < b.convId();
}

Task<Result<SupportInboxRemote::Rows>> SupportInboxRemote::fetch(SupportInboxFetchRequest request) {
    namespace r = support_inbox_remote;
    Normalized n;
    n.scope = r::normalizeSupportChannel(request.channel);
    n.assignment = r::normalizeSupportBackendAssignment(request.assignment);
    if (request.labelIds) {
        QStringList labels = *request.labelIds;
        // Sorted so that the same labels picked in another order give the same flight key and the
        // same backoff key.
        labels.sort();
        n.labelIds = labels;
    }
    if (request.status && !request.status->isEmpty()) n.status = request.status->toLower();
    n.visibilityMode = normalizeSupportInboxVisibilityMode(request.visibilityMode);
    n.datePreset = request.datePreset.value_or(QString()).trimmed();
    // Requests without a preset share one "unknown" slot in the backoff key.
    if (n.datePreset.isEmpty()) n.datePreset = QStringLiteral("unknown");
    n.from = request.from;
    n.to = request.to;
    n.limit = request.limit;
    n.cursorLastCreatedAt = request.cursorLastCreatedAt;
    if (request.cursorConvId && !request.cursorConvId->trimmed().isEmpty()) n.cursorConvId = request.cursorConvId->trimmed();
    n.allowScopeFallback = request.allowScopeFallback;
    n.allowWindowChunking = request.allowWindowChunking;
    co_return co_await fetchNormalized(std::move(n), std::nullopt);
}

// Runs one read and, if it fails, its fallbacks in order: wait and repeat while the client is
// blocked, then slices, then smaller pages. An exact page size comes from the smaller retries
// only.
Task<Result<SupportInboxRemote::Rows>> SupportInboxRemote::fetchNormalized(Normalized n, std::optional<qint64> exactPageSize) {
    namespace d = support_inbox_remote_detail;
    namespace r = support_inbox_remote;
    const TeamInboxRuntimeSettings settings = latestRuntimeSettings();
    const qint64 min = settings.resolvedSupportKeysetPageSizeMin();
    const qint64 max = settings.resolvedSupportKeysetPageSizeMax();
    qint64 pageSize = 0;
    if (exactPageSize) {
        // Used as given: the learned size could otherwise replace the smaller one this retry is
        // meant to test.
        pageSize = *exactPageSize;
    } else {
        // Closed and blacklist reads outside history ignore the configured sizes and stay within
        // 20 to 80: a limit of 120 asks for 80.
        if (n.history() || (!n.closed() && !n.blacklist()))
            pageSize = resolveSupportRemoteRequestedPageSize(n.limit, settings.resolvedSupportKeysetPageSizeInitial(), max, min);
        else
            pageSize = std::clamp<qint64>(n.limit, 20, 80);
        if (const auto key = n.backoffKey()) pageSize = _backoff.resolve(*key, pageSize, max, min);
    }
    // This is the function called; the name below it only identifies the operation to the guarded
    // caller.
    const QString rpc = supportInboxWindowRpcName(n.status, n.visibilityMode);
    const QString op = supportInboxRowsRpcName(n.status, n.visibilityMode);

    std::optional<Result<Rows>> outcome;
    for (int attempt = 0;; ++attempt) {
        auto read = [this, rpc, n, pageSize]() { return runWindowFetch(rpc, n, pageSize); };
        SafeSupabaseOptions<Rows> options;
        options.clock = &_clock;
        outcome = co_await SafeSupabase::run<Rows>(op, read, n.scope, options);
        // Only a blocked client is worth the same read again. The fifth attempt (index 4) ends the
        // loop before the wait table would be read past its end.
        if (outcome->isSuccess() || !r::isBlocked(outcome->failure()) || attempt >= 4) break;
        co_await _clock.sleep(d::kAvailabilityWaits[attempt]);
    }
    if (outcome->isSuccess()) co_return std::move(*outcome);
    const SafeSupabaseFailure failure = *outcome->failure();
    const bool blocked = r::isBlocked(failure);
    const bool recoverable = !blocked && r::isRecoverable(failure);
    if (recoverable && n.allowWindowChunking && !n.closed() && !n.blacklist() && !n.hasCursor()) {
        const Result<Rows> chunked = co_await fetchInChunks(n, pageSize);
        // An empty or failed chunked read is not an answer; control goes on to the smaller pages.
        if (chunked.isSuccess() && chunked.data() && !chunked.data()->isEmpty()) co_return chunked;
    }
    // Time-outs are left out because runKeysetRpc already goes through the retry sizes on its own
    // time-outs for the keyset functions.
    if (recoverable && n.allowScopeFallback && !n.closed() && !n.blacklist() && failure.code != QLatin1String("timeout") &&
        min < pageSize) {
        const QList<qint64> sizes = supportRemoteKeysetRetrySequence(pageSize, max, min);
        for (qsizetype i = 1; i < sizes.size(); ++i) {
            // A size not below the one that failed would only repeat the failure.
            if (sizes[i] >= pageSize) continue;
            Normalized smaller = n;
            smaller.allowWindowChunking = false;
            smaller.allowScopeFallback = false;
            const Result<Rows> retry = co_await fetchNormalized(smaller, sizes[i]);
            // Unlike the slices, a smaller page that succeeds with no rows is accepted as the
            // answer.
            if (retry.isSuccess() && retry.data()) co_return retry;
        }
    }
    // When no fallback helped, the caller gets the first failure, not that of the last retry.
    co_return std::move(*outcome);
}

// Reads the window in slices from its newest end backwards, so that stopping at the target count
// leaves out the oldest part.
Task<Result<SupportInboxRemote::Rows>> SupportInboxRemote::fetchInChunks(Normalized n, qint64 pageSize) {
    Q_UNUSED(pageSize);
    const qint64 window = std::abs(n.to.microsSince(n.from));
    const qint64 span = supportRemoteWindowChunkSpan(window);
    const qint64 target = supportRemoteChunkedTargetCount(n.limit);
    // A single slice would be the read that has just failed. This failure stays internal, since
    // fetchNormalized then returns its own.
    if (span >= window) {
        SafeSupabaseFailure skipped;
        skipped.code = QStringLiteral("window_chunking_skipped");
        skipped.message = QStringLiteral("window already at minimum chunk size");
        co_return Result<Rows>::fail(skipped);
    }
    Rows collected;
    QSet<QString> seen;
    std::optional<SafeSupabaseFailure> firstFailure;
    Instant to = n.to;
    while (to > n.from && qint64(collected.size()) < target) {
        // The last slice is cut at the window start: 10 h with a span of 4 h gives slices of 4, 4
        // and 2 h.
        const Instant start = std::max(n.from, to.plusMicros(-span));
        Normalized slice = n;
        slice.from = start;
        slice.to = to;
        slice.allowScopeFallback = true;
        slice.allowWindowChunking = false;
        const Result<Rows> result = co_await fetchNormalized(slice, std::nullopt);
        if (result.isSuccess() && result.data()) {
            for (const SupportInboxConversation &row : *result.data()) {
                // A conversation can come back in two slices; the row from the newer slice is the
                // one kept.
                if (seen.contains(row.convId())) continue;
                seen.insert(row.convId());
                collected.append(row);
                if (qint64(collected.size()) >= target) break;
            }
        } else if (!firstFailure && result.failure()) {
            // A failed slice does not stop the walk. Its failure is reported only if no slice gave
            // a row, so a success may cover just part of the window.
            firstFailure = result.failure();
        }
        // The next slice ends exactly where this one began, leaving no gap between them.
        to = start;
    }
    if (collected.isEmpty()) {
        if (firstFailure) co_return Result<Rows>::fail(*firstFailure);
        SafeSupabaseFailure empty;
        empty.code = QStringLiteral("window_chunking_empty");
        empty.message = QStringLiteral("chunked window returned no rows");
        co_return Result<Rows>::fail(empty);
    }
    // Sorting must come before the cut, so that the rows dropped are the oldest. A limit of zero
    // or less cuts nothing.
    std::stable_sort(collected.begin(), collected.end(), &SupportInboxRemote::compareNewestFirst);
    if (qint64(collected.size()) > n.limit && n.limit > 0) collected = collected.mid(0, n.limit);
    co_return Result<Rows>::success(collected);
}

Task<SupportInboxRemote::Rows> SupportInboxRemote::runWindowFetch(QString rpc, Normalized n, qint64 pageSize) {
    // Holds each value that changes what is asked, since callers with equal keys receive the same
    // rows. The function name follows from mode and status, and the preset only steers the
    // backoff, so neither needs its own part. Times are written to the microsecond to keep close
    // windows apart.
    const QString key = QStringList{n.visibilityMode,
                                    n.scope,
                                    n.from.toIsoUtcMicros(),
                                    n.to.toIsoUtcMicros(),
                                    n.status.value_or(QStringLiteral("open")),
                                    n.assignment,
                                    n.labelIds ? n.labelIds->join(QLatin1Char(',')) : QStringLiteral("none"),
                                    QString::number(pageSize),
                                    n.cursorLastCreatedAt ? n.cursorLastCreatedAt->toIsoUtcMicros() : QStringLiteral("none"),
                                    n.cursorConvId.value_or(QStringLiteral("none"))}
                            .join(QLatin1Char('|'));
    auto start = [this, rpc, n, pageSize]() { return runKeysetRpc(rpc, n, pageSize); };
    co_return co_await _windows.join(key, start);
}

Task<SupportInboxRemote::Rows> SupportInboxRemote::runKeysetRpc(QString rpc, Normalized n, qint64 pageSize) {
    supabase::SupabaseClient *backend = client();
    // Thrown rather than returned: the guarded caller in fetchNormalized turns it into a failure.
    if (!backend) throw ServerUnavailableError();
    const TeamInboxRuntimeSettings settings = latestRuntimeSettings();
    const qint64 min = settings.resolvedSupportKeysetPageSizeMin();
    const qint64 max = settings.resolvedSupportKeysetPageSizeMax();
    // The two keyset functions take a status, use the configured time-out and may shrink their
    // page; the others get 16 s and one try.
    const bool keyset = rpc == QLatin1String("support_inbox_window_keyset_v3") ||
                        rpc == QLatin1String("support_inbox_history_window_keyset_v1");
    // The scope goes out under two parameter names, and an absent cursor as null. The limit is set
    // again for each size tried.
    Json params{{"p_scope", n.scope},
                {"p_channel", n.scope},
                {"p_limit", pageSize},
                {"p_cursor_last_created_at", n.cursorLastCreatedAt ? Json(n.cursorLastCreatedAt->toIsoUtcMicros()) : Json()},
                {"p_cursor_conv_id", n.cursorConvId ? Json(*n.cursorConvId) : Json()}};
    const auto labels = [&n]() {
        // Null means no label filter was given; an empty list is kept distinct and sent as an
        // empty array.
        if (!n.labelIds) return Json();
        Json list = Json::array();
        for (const QString &id : *n.labelIds) list.push_back(id);
        return list;
    };
    // The blacklist function receives only scope, limit and cursor, so its rows are not bound to
    // the requested range.
    if (rpc != QLatin1String("support_blacklist_window_v1")) {
        params["p_from"] = n.from.toIsoUtcMicros();
        params["p_to"] = n.to.toIsoUtcMicros();
        params["p_assignment"] = n.assignment;
        params["p_label_ids"] = labels();
    }
    if (keyset) {
        params["p_status"] = n.status ? Json(*n.status) : Json();
        params["p_unread_only"] = false;
    }
    const qint64 timeout = keyset ? settings.supportKeysetTimeout() : seconds(16);
    const QList<qint64> sizes = keyset ? supportRemoteKeysetRetrySequence(pageSize, max, min) : QList<qint64>{pageSize};
    const std::optional<QString> backoffKey = n.backoffKey();
    // Goes to the next size only after a time-out; any other error leaves at once. With sizes 120,
    // 60 and 30, a time-out at 120 leads to 60, and one at 30 is rethrown.
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        params["p_limit"] = sizes[i];
        supabase::RpcOptions options;
        options.schema = QStringLiteral("chat");
        options.timeoutMicros = timeout;
        json::Document answer;
        bool timedOut = false;
        try {
            answer = co_await backend->rpcDocument(rpc, params, options);
        } catch (const TimeoutError &) {
            if (i + 1 >= sizes.size()) throw;
            timedOut = true;
        }
        if (timedOut) {
            // Stored before the next try, so that later reads with this key start at the smaller
            // size even if this one fails in the end.
            if (backoffKey) _backoff.store(*backoffKey, std::clamp(sizes[i + 1], min, max));
            continue;
        }
        // Only a success at the first size counts. One reached after shrinking must not raise the
        // size that was just lowered.
        if (backoffKey && i == 0) _backoff.recordSuccess(*backoffKey, max, min, sizes[i], settings.supportKeysetRampEnabled);
        // Kept outside the try block, so that a time-out while decoding is not taken for a page
        // that was too large.
        co_return co_await decodeRows(backend, std::move(answer), sizes[i], rpc);
    }
    throw TimeoutError(rpc, timeout); // not reached: the last size rethrows its time-out
}

// The answer is held by value in the coroutine's frame, so it lives across the hydration until the
// records are made.
Task<SupportInboxRemote::Rows> SupportInboxRemote::decodeRows(supabase::SupabaseClient *backend, json::Document answer,
                                                              qint64 limit, QString rpc) {
    namespace d = support_inbox_remote_detail;
    // Each row read once where the answer holds it, no more than were asked for; the
    // hydrations work over those reads and the records are made from them.
    support_inbox_page::Rows rows = support_inbox_page::readRows(answer.root(), std::size_t(std::max<qint64>(0, limit)), rpc);
    const support_inbox_page::Page page =
        co_await support_inbox_page::hydrate(backend, std::move(rows), d::kSenderHydrationTimeout);
    co_return recordsOf(page);
}

SupportInboxRemote::Rows SupportInboxRemote::recordsOf(const support_inbox_page::Page &page) {
    namespace d = support_inbox_remote_detail;
    Rows decoded;
    decoded.reserve(qsizetype(page.rows.size()));
    auto &workspaces = compositionScoped<d::ConversationWorkspaces>().byConversation;
    // The table outlives the page: it keeps its own copy of each workspace id (a page's rows
    // most often share one), never a slice of the page's text blocks.
    QString lastWorkspace;
    for (std::size_t i = 0; i < page.rows.size(); ++i) {
        const SupportInboxRowRead &read = support_inbox_page::recordRead(page, i);
        decoded.append(SupportInboxConversation::fromRead(read));
        const auto &workspace = read.text(SupportRowKey::workspaceId);
        // A row without a workspace or id is still returned; only its entry in the table is
        // skipped. A conversation read again replaces its earlier entry.
        if (!workspace) continue;
        const QString id = decoded.last().convId().trimmed().toLower();
        if (id.isEmpty()) continue;
        const QString lowered = workspace->toLower();
        if (lowered != lastWorkspace) lastWorkspace = QString(lowered.constData(), lowered.size());
        // The id may be a slice of the page's texts too: the key is its own copy.
        workspaces.insert(QString(id.constData(), id.size()), lastWorkspace);
    }
    return decoded;
}

Task<std::vector<Json>> SupportInboxRemote::hydrateProfileIdentityRows(std::vector<Json> rows) {
    co_return co_await support_inbox_page::hydrateProfileRows(client(), std::move(rows), true);
}

Task<Result<supabase::Answer>> SupportInboxRemote::markReadState(QString rpc, Json params, qint64 timeoutMicros) {
    supabase::SupabaseClient *backend = client();
    // The client is fetched beforehand but tested inside the call, so its absence comes back as a
    // failed result instead of an exception.
    auto call = [backend, rpc, params, timeoutMicros]() -> Task<supabase::Answer> {
        if (!backend) throw ServerUnavailableError();
        supabase::RpcOptions options;
        options.schema = QStringLiteral("chat");
        options.timeoutMicros = timeoutMicros;
        co_return co_await backend->rpcAnswer(rpc, params, options);
    };
    SafeSupabaseOptions<supabase::Answer> options;
    options.clock = &_clock;
    // The same bound is set on the guarded caller and on the backend call inside it.
    options.timeoutMicros = timeoutMicros;
    options.countExtractor = answerListLength;
    Result<supabase::Answer> result =
        co_await SafeSupabase::run<supabase::Answer>(rpc, call, QStringLiteral("read_state"), options);
    co_return result;
}

// Both returns are successes: after a failed read the caller receives the last good settings, or
// the defaults if there were none, and cannot tell from the result that the read failed.
Task<Result<TeamInboxRuntimeSettings>> SupportInboxRemote::fetchSettings() {
    namespace d = support_inbox_remote_detail;
    supabase::SupabaseClient *backend = client();
    auto read = [backend]() -> Task<supabase::Answer> {
        if (!backend) throw ServerUnavailableError();
        supabase::RpcOptions options;
        options.schema = QStringLiteral("chat");
        options.timeoutMicros = seconds(2);
        options.rows = supabase::RpcOptions::Rows::maybeSingle;
        co_return co_await backend->rpcAnswer(QStringLiteral("support_inbox_settings_v1"), Json::object(), options);
    };
    SafeSupabaseOptions<supabase::Answer> options;
    options.clock = &_clock;
    options.countExtractor = answerListLength;
    const Result<supabase::Answer> result = co_await SafeSupabase::run<supabase::Answer>(
        QStringLiteral("support_inbox_settings_v1"), read, QStringLiteral("settings"), options);
    // A reference to the scope's shared record: what is assigned through it below is what
    // latestRuntimeSettings gives from then on.
    d::LatestSettings &latest = compositionScoped<d::LatestSettings>();
    if (!result.isSuccess()) {
        // A hiccup keeps the last good record and zone: moving every range to another zone would
        // re-key every window.
        co_return Result<TeamInboxRuntimeSettings>::success(latest.settings);
    }
    const supabase::Answer answer = result.data().value_or(supabase::Answer());
    json::View row = answer.value;
    // One row is asked for, but a list is accepted too: its first entry counts, and an empty list
    // is treated as no row.
    if (row.isArray()) row = row.empty() ? json::View() : *row.items().begin();
    // Not an object: every setting at its default.
    if (!row.isObject()) row = json::View();
    const auto zoneText = support_inbox_values::cleanText(row.member("kavelin_timezone"));
    // Must precede the parsing, which needs the zone this returns. It also changes the current
    // zone of the shared contract, which date presets use when no zone is named.
    const QString zone = KavelinTimezoneContract::instance().updateCurrent(zoneText);
    // Replaces the whole record; nothing of the previous settings is merged in.
    latest.settings = TeamInboxRuntimeSettings::fromRow(row, zone);
    latest.loaded = true;
    co_return Result<TeamInboxRuntimeSettings>::success(latest.settings);
}

} // namespace kavelin::message
