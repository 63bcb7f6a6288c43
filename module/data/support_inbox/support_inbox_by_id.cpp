/*
 * Reads support conversations by id, singly or as a batch of light rows, and turns them into
 * records, moving on to older backend functions when a newer one is absent or gives no row. A call
 * first checks its ids, then looks in a short-lived memo, then joins or starts a read shared under
 * the same key, and stores rows only once that read has ended. Memos and running reads live in
 * state scoped to the composition root, so they outlast a single call. A single read walks its
 * whole chain under one deadline, while each function tried for a batch gets the full time-out
 * anew.
 */
#include "support_inbox/support_inbox_by_id.h"

#include "errors/error_sanitizer.h"
#include "support_inbox/support_inbox_remote.h"
#include "support_inbox/support_inbox_remote_page.h"
#include "support_inbox/support_remote_settings.h"
#include "support_inbox/support_sender_identity_cache.h"
#include "outbox/kavelin_chat_runtime_settings_store.h"
#include "runtime/async/timeout.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/safe_supabase.h"
#include "app_services/safe_supabase_failure.h"
#include "supabase/errors.h"
#include "supabase/supabase_client.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <stdexcept>

namespace kavelin::message {

using namespace kavelin::services;
using kavelin::core::ErrorSanitizer;

namespace support_by_id_detail {

// The name that is called is also the name supportRemoteIsSchemaCacheMiss looks for in the error,
// so both uses must keep taking the same constant.
const QString kFastHeaders = QStringLiteral("support_conversation_headers_by_ids_v1");
const QString kLightRows = QStringLiteral("support_inbox_light_rows_by_ids_v1");
const QString kLegacyRows = QStringLiteral("support_inbox_rows_by_ids_v1");
constexpr qint64 kByIdFreshMicros = 2'000'000;
constexpr int kByIdMemoCap = 256;
constexpr int kLightRowsMemoCap = 750;
// The place given to a row whose id was not asked for: it has to stay above any real list index,
// so that such rows sort last.
constexpr int kUnknownPosition = 1'073'741'824;

// A read of the chain ended without a row ("missing") or with a row it cannot use.
class ByIdStateError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The hydrated row could not be made a record (its text is the reason).
class ByIdRecordError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Rows kept in the order their ids were first stored, the oldest pushed out past the cap.
template<typename Value>
struct OrderedMemo {
    // storedAt is a reading of the monotonic clock in microseconds and may only be compared with
    // another such reading.
    struct Entry {
        Value value;
        qint64 storedAt = 0;
    };
    // entries and order hold the same ids, each once, so a change to one has to be made to the
    // other as well.
    QHash<QString, Entry> entries;
    QStringList order;

    // A row exactly 2,000,000 microseconds old is still served, one of 2,000,001 is not. A stale
    // row is only passed over here; it leaves when it is overwritten or pushed out.
    std::optional<Value> fresh(const QString &id, qint64 now) const {
        const auto it = entries.constFind(id);
        if (it == entries.constEnd() || now - it->storedAt > kByIdFreshMicros) return std::nullopt;
        return it->value;
    }
    // Storing an id again renews its value and time but not its place in the queue. With a cap of
    // 2, storing A, B, A and then C pushes out A, although A was renewed after B.
    void remember(const QString &id, Value value, qint64 now, int cap) {
        if (!entries.contains(id)) order.append(id);
        entries.insert(id, Entry{std::move(value), now});
        while (order.size() > cap) entries.remove(order.takeFirst());
    }
};

// The process-wide (composition root's) memos and flights of the reads by id.
struct ByIdState {
    // Only results that hold a row are put here, so a failed read or a missing conversation is
    // asked for again by the next call.
    OrderedMemo<SupportInboxFetchByIdResult> rows;
    InFlightMap<QString, SupportInboxFetchByIdResult> flights;
};

// Kept apart from ByIdState: a row read in a batch does not answer a detailed read by id, nor the
// other way round. The two flags let each fallback be logged once for the life of this state.
struct LightRowsState {
    OrderedMemo<SupportInboxConversation> rows;
    InFlightMap<QString, Result<SupportInboxRemote::Rows>> flights;
    bool headersFallbackLogged = false;
    bool lightFallbackLogged = false;
};

// The first key that is present and not null decides alone: if its text is blank the answer is
// false, even when a later key holds text.
bool hasMeaningfulText(const Json &row, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        const auto found = row.find(key);
        if (found == row.end() || found->is_null()) continue;
        return support_inbox_values::cleanText(*found).has_value();
    }
    return false;
}

// Stops at the first key that is not null, so a blank value there gives nothing and hides the keys
// after it. Callers that want to go past a blank value ask for one key at a time.
std::optional<QString> firstCleanText(const Json &row, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        const auto found = row.find(key);
        if (found == row.end() || found->is_null()) continue;
        return support_inbox_values::cleanText(*found);
    }
    return std::nullopt;
}

std::optional<QString> assignedMemberOf(const Json &row) {
    return firstCleanText(row, {"assigned_to_member_id", "assigned_to_uuid", "assigned_to"});
}

// Only the error's texts are lower-cased, so the needle must already be in lower case or it can
// never match.
bool errorMentions(const supabase::PostgrestException &error, const QString &needle) {
    for (const QString *part : {&error.message, &error.details, &error.hint})
        if (part->toLower().contains(needle)) return true;
    return false;
}

// What is left to the deadline, at most `timeout`; a passed deadline is a time-out.
qint64 timeLeft(Clock &clock, qint64 deadline, std::optional<qint64> timeout, const char *what) {
    // With 400 ms left and a time-out of one second the answer is 400 ms; with three seconds left
    // it is one second. Without a time-out the whole remainder is given.
    const qint64 remaining = deadline - clock.monotonicMicros();
    if (remaining <= 0) throw TimeoutError(QString::fromLatin1(what), 0);
    return timeout ? std::min(remaining, *timeout) : remaining;
}

std::optional<Json> firstRowOf(const Json &answer) {
    const std::vector<Json> rows = SupportInboxRemote::extractRows(answer);
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

// The one row of an answer read in place: only that row becomes a value, however long the
// answer. With `single`, an answer of several rows is the REST layer's own refusal (PGRST116).
std::optional<Json> oneRowOf(const json::Document &answer, bool single) {
    const json::View root = answer.root();
    // A bare object is taken as the row itself; an answer that is neither an object nor an array
    // counts as no row.
    if (root.isObject()) return root.toJson();
    if (!root.isArray()) return std::nullopt;
    if (single && root.size() > 1) {
        debuglog::write(QStringLiteral("[SupportInboxRemote]"), QStringLiteral("answer longer than asked"),
                        {{QStringLiteral("asked"), QStringLiteral("1")}, {QStringLiteral("rows"), QString::number(root.size())}});
        throw supabase::PostgrestException(QStringLiteral("PGRST116"),
                                           QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                                           QStringLiteral("The result contains %1 rows").arg(root.size()), {}, 406);
    }
    // Elements that are not objects are passed over, so a list holding null and then an object
    // still gives that object, and an empty list gives nothing.
    for (const json::View row : root.items())
        if (row.isObject()) return row.toJson();
    return std::nullopt;
}

// One row of a by-id function, read as a document: a long answer never becomes values.
Task<std::optional<Json>> oneRowRpc(supabase::SupabaseClient *backend, QString rpc, Json params,
                                    supabase::RpcOptions options, bool single) {
    const json::Document answer = co_await backend->rpcDocument(rpc, params, std::move(options));
    co_return oneRowOf(answer, single);
}

Json idList(const QStringList &ids) {
    Json list = Json::array();
    for (const QString &id : ids) list.push_back(id);
    return list;
}

// Asks the batch function for a list of one id. Its answer may be a list, so the first object in
// it is taken and a longer answer is not refused.
Task<std::optional<Json>> fastHeaderById(supabase::SupabaseClient *backend, Clock &clock, QString id, qint64 deadline) {
    supabase::RpcOptions options;
    options.schema = QStringLiteral("chat");
    options.timeoutMicros = timeLeft(clock, deadline, std::nullopt, "support fetch deadline exceeded");
    const Json params{{"p_conv_ids", idList({id})}};
    co_return co_await oneRowRpc(backend, kFastHeaders, params, options, false);
}

// Here an answer of several rows is an error, both by the maybeSingle option and by the check in
// oneRowOf, because the function is asked for one conversation.
Task<std::optional<Json>> byIdRpc(supabase::SupabaseClient *backend, Clock &clock, QString rpc, QString id, qint64 deadline) {
    supabase::RpcOptions options;
    options.schema = QStringLiteral("chat");
    options.rows = supabase::RpcOptions::Rows::maybeSingle;
    options.timeoutMicros = timeLeft(clock, deadline, std::nullopt, "support fetch deadline exceeded");
    const Json params{{"p_conv_id", id}};
    co_return co_await oneRowRpc(backend, rpc, params, options, true);
}

// Fills the assignment's name, badge and colour a row lacks; any failure leaves the row as it is.
Task<Json> decorateAssignment(supabase::SupabaseClient *backend, Clock &clock, Json row, QString id, qint64 deadline) {
    // Without an assigned member there is nothing to decorate, and the extra call is saved.
    if (!assignedMemberOf(row)) co_return row;
    // Colour and badge must both be there to skip the call; a row that lacks only the assistant's
    // name is returned without it.
    if (hasMeaningfulText(row, {"assigned_color_hex", "color_hex"}) && hasMeaningfulText(row, {"assigned_badge_text", "badge_text"}))
        co_return row;
    std::optional<Json> state;
    try {
        supabase::RpcOptions options;
        options.schema = QStringLiteral("chat");
        options.rows = supabase::RpcOptions::Rows::maybeSingle;
        // At most one second, and less if the deadline is nearer, so that a slow decoration cannot
        // use up the time the identities still need. A deadline already passed throws here and is
        // swallowed below like any other failure.
        options.timeoutMicros = timeLeft(clock, deadline, seconds(1), "support fetch deadline exceeded");
        const Json params{{"p_conversation_id", id}};
        const QString rpc = QStringLiteral("support_assignment_state_v5");
        state = co_await oneRowRpc(backend, rpc, params, options, true);
    } catch (...) {
        state.reset();
    }
    if (!state) co_return row;
    Json decorated = row;
    // Writes only where the row has no usable text, so what the first read answered wins over the
    // assignment state.
    const auto fill = [&decorated](const char *key, const std::optional<QString> &value) {
        if (!value) return;
        const auto found = decorated.find(key);
        if (found != decorated.end() && !found->is_null() && support_inbox_values::cleanText(*found)) return;
        decorated[key] = *value;
    };
    fill("assigned_to_member_id", assignedMemberOf(*state));
    fill("assistant_name", firstCleanText(*state, {"assigned_to_name"}));
    // Asked key by key because firstCleanText stops at a blank value: with an empty
    // assigned_badge_text and a badge_text of VIP, one call with both keys would find nothing,
    // while these two find VIP.
    std::optional<QString> badge = firstCleanText(*state, {"assigned_badge_text"});
    if (!badge) badge = firstCleanText(*state, {"badge_text"});
    fill("assigned_badge_text", badge);
    // The same value goes under both names, so a reader of either key finds it; a name that
    // already has text keeps its own.
    fill("badge_text", badge);
    std::optional<QString> colour = firstCleanText(*state, {"assigned_color_hex"});
    if (!colour) colour = firstCleanText(*state, {"color_hex"});
    fill("assigned_color_hex", colour);
    fill("color_hex", colour);
    co_return decorated;
}

// The chain of reads for one id, newest function first; the row with its decorations and
// identities. Only the full read's errors end it; the others move on to the next read.
// The clock is taken by value: the chain may go on after the caller's time-out let it go.
Task<SupportInboxConversation> byIdChain(supabase::SupabaseClient *backend, ClockGuard clock, QString id, qint64 deadline) {
    // The client may go while a read waits (its screen or session ended): nothing more is asked of it.
    const QPointer<supabase::SupabaseClient> alive(backend);
    // Called again before each further read, since the client may have gone during the wait before
    // it. Inside the try blocks below its error is swallowed like the others, but the next call
    // outside them throws again and ends the chain.
    const auto live = [&alive]() -> supabase::SupabaseClient * {
        if (!alive) throw ServerUnavailableError();
        return alive.data();
    };
    std::optional<Json> header;
    // Carries the finding out of the handler, because C++ does not allow co_await inside a catch
    // block.
    bool headersAbsent = false;
    try {
        header = co_await fastHeaderById(backend, clock, id, deadline);
    } catch (const supabase::PostgrestException &e) {
        headersAbsent = supportRemoteIsSchemaCacheMiss(e, kFastHeaders);
    } catch (...) {
        header.reset();
    }
    // The older header functions are tried only when the batch one does not exist. If it answered
    // with no row, or failed in another way, the chain goes straight to the list reads.
    if (headersAbsent) {
        try {
            header = co_await fetchSupportConversationHeaderRow(live(), id, std::nullopt, deadline, &clock);
        } catch (...) {
            header.reset();
        }
    }
    std::optional<Json> listRow;
    // The list reads run only without a header, so at most one of header and listRow is set when
    // the row is chosen below.
    if (!header) {
        try {
            listRow = co_await byIdRpc(live(), clock, QStringLiteral("support_inbox_get_light_by_conv_id_v1"), id, deadline);
        } catch (...) {
            listRow.reset();
        }
        if (!listRow) {
            // The last read stands outside any try: its error or time-out is what the caller gets
            // to see, where the earlier ones were dropped.
            listRow = co_await byIdRpc(live(), clock, QStringLiteral("support_inbox_get_by_conv_id_v1"), id, deadline);
        }
    }
    // byIdUncached compares this exact text to tell a missing conversation from an unusable row,
    // so the two places must change together.
    if (!listRow && !header) throw ByIdStateError("missing");
    Json row = listRow ? *listRow : *header;
    row = co_await decorateAssignment(live(), clock, std::move(row), id, deadline);
    if (!row.is_object()) throw ByIdStateError("invalid row");
    // Read once, both identities hydrated over that read, the record made from it.
    support_inbox_page::Rows reads;
    // Taken only after decorateAssignment has returned, so that the record is read from the row
    // with its filled fields.
    reads.emplace_back(json::View(row));
    // Never below one microsecond: if the deadline passed 200,000 microseconds ago the difference
    // is -200,000 and the bound becomes 1, so hydrate is not handed a zero or negative time-out.
    const qint64 senderBound = std::max<qint64>(deadline - clock.monotonicMicros(), 1);
    const support_inbox_page::Page page = co_await support_inbox_page::hydrate(live(), std::move(reads), senderBound);
    // Only the making of the record is wrapped, so a row that cannot be decoded is reported as
    // invalid data while an error from the hydration keeps its own type.
    try {
        SupportInboxConversation record = SupportInboxConversation::fromRead(support_inbox_page::recordRead(page, 0));
        co_return record;
    } catch (const std::exception &e) {
        throw ByIdRecordError(e.what());
    }
}

SupportInboxFetchByIdResult byIdFailure(SupportInboxFetchFailureKind kind, std::optional<QString> message) {
    SupportInboxFetchByIdResult result;
    result.failureKind = kind;
    result.message = std::move(message);
    return result;
}

void logByIdFailure(const QString &id, const QString &message) {
    debuglog::writeLine(QStringLiteral("[SupportInboxRemote] fetchById failed conv=") + id + QStringLiteral(": ") +
                        ErrorSanitizer::sanitize(message));
}

// Turns each way the chain can end into a result, so callers get a failure kind instead of an
// exception.
Task<SupportInboxFetchByIdResult> byIdUncached(supabase::SupabaseClient *backend, Clock *clock, QString id, qint64 timeout) {
    ClockGuard held(*clock);
    // The deadline is fixed once, before the first read, so the later reads share what the earlier
    // ones left. Started at 5,000,000 with a time-out of 2,000,000, every read has to end by
    // 7,000,000.
    const qint64 deadline = held.monotonicMicros() + timeout;
    auto chain = [backend, held, id, deadline](AbortSignal) { return byIdChain(backend, held, id, deadline); };
    std::optional<SupportInboxConversation> row;
    std::optional<SupportInboxFetchByIdResult> failure;
    try {
        // Bounds the chain as a whole from outside, besides the bound each read takes from the
        // deadline.
        row = co_await withTimeout<SupportInboxConversation>(held, timeout, chain, QStringLiteral("support fetch by id"));
    } catch (const TimeoutError &) {
        failure = byIdFailure(SupportInboxFetchFailureKind::timeout, std::nullopt);
    } catch (const supabase::PostgrestException &e) {
        logByIdFailure(id, e.message);
        failure = byIdFailure(SupportInboxFetchFailureKind::sqlError, ErrorSanitizer::sanitize(e.message));
    } catch (const ByIdRecordError &e) {
        // This type and ByIdStateError derive from std::runtime_error, so their handlers must stay
        // above the one for std::exception; below it they would be reported as unknown.
        failure = byIdFailure(SupportInboxFetchFailureKind::invalidData, ErrorSanitizer::sanitize(QString::fromUtf8(e.what())));
    } catch (const ByIdStateError &e) {
        const QString message = QString::fromUtf8(e.what());
        failure = byIdFailure(message == QLatin1String("missing") ? SupportInboxFetchFailureKind::missing
                                                                   : SupportInboxFetchFailureKind::invalidData,
                              message);
    } catch (const std::exception &e) {
        logByIdFailure(id, QString::fromUtf8(e.what()));
        failure = byIdFailure(SupportInboxFetchFailureKind::unknown, ErrorSanitizer::sanitize(QString::fromUtf8(e.what())));
    } catch (...) {
        failure = byIdFailure(SupportInboxFetchFailureKind::unknown, QStringLiteral("unknown error"));
    }
    // Exactly one of failure and row is set at this point: each handler sets failure, and row is
    // set only when nothing was thrown. That makes reading row below valid.
    if (failure) co_return std::move(*failure);
    SupportInboxFetchByIdResult result;
    result.row = std::move(*row);
    co_return result;
}

// ---- light rows ----

using PositionMap = QHash<QString, int>;

PositionMap positionsOf(const QStringList &ids) {
    PositionMap positions;
    for (int i = 0; i < ids.size(); ++i) positions.insert(ids.at(i), i); // a repeated id keeps its last place
    return positions;
}

// The sort is stable, so rows that share a place, such as several with ids not asked for, stay in
// the order they came in.
void sortByPosition(SupportInboxRemote::Rows &rows, const PositionMap &positions) {
    std::stable_sort(rows.begin(), rows.end(), [&positions](const SupportInboxConversation &a, const SupportInboxConversation &b) {
        return positions.value(a.convId(), kUnknownPosition) < positions.value(b.convId(), kUnknownPosition);
    });
}

Task<SupportInboxRemote::Rows> runLightRowsRpc(supabase::SupabaseClient *backend, QString rpc, QStringList ids, qint64 timeout) {
    // Thrown here rather than checked by fetchLightRowsByIds, so a missing client passes through
    // SafeSupabase::run like any other failed read.
    if (!backend) throw ServerUnavailableError();
    supabase::RpcOptions options;
    options.schema = QStringLiteral("chat");
    options.timeoutMicros = timeout;
    const Json params{{"p_conv_ids", idList(ids)}};
    const json::Document answer = co_await backend->rpcDocument(rpc, params, options);
    // Each row read once where the answer holds it, no more rows than ids asked for; both
    // identities hydrated over those reads.
    support_inbox_page::Rows reads = support_inbox_page::readRows(answer.root(), std::size_t(ids.size()), rpc);
    // The hydration gets the full time-out again, not what the call left of it, so the two steps
    // together may take longer than one time-out.
    const support_inbox_page::Page page = co_await support_inbox_page::hydrate(backend, std::move(reads), timeout);
    SupportInboxRemote::Rows decoded;
    decoded.reserve(qsizetype(page.rows.size()));
    for (std::size_t i = 0; i < page.rows.size(); ++i)
        decoded.append(SupportInboxConversation::fromRead(support_inbox_page::recordRead(page, i)));
    // The backend's order is not relied on: rows are put back in the order of the ids.
    sortByPosition(decoded, positionsOf(ids));
    co_return decoded;
}

// Tries three functions from newest to oldest. An answer ends the chain even if it is empty, and
// only the absence of a function leads to the next one.
Task<SupportInboxRemote::Rows> lightRowsChain(supabase::SupabaseClient *backend, QStringList ids, qint64 timeout) {
    LightRowsState &state = compositionScoped<LightRowsState>();
    bool headersAbsent = false;
    try {
        SupportInboxRemote::Rows rows = co_await runLightRowsRpc(backend, kFastHeaders, ids, timeout);
        co_return rows;
    } catch (const supabase::PostgrestException &e) {
        // Any other error, such as a refusal or a broken connection, is passed on: an older
        // function is no remedy for it, and trying one would only hide the cause.
        if (!supportRemoteIsSchemaCacheMiss(e, kFastHeaders)) throw;
        headersAbsent = true;
    }
    (void)headersAbsent;
    if (!state.headersFallbackLogged) {
        state.headersFallbackLogged = true;
        debuglog::writeLine(QStringLiteral("[SupportInboxRemote] support_conversation_headers_by_ids_v1 unavailable, using light rows fallback"));
    }
    try {
        SupportInboxRemote::Rows rows = co_await runLightRowsRpc(backend, kLightRows, ids, timeout);
        co_return rows;
    } catch (const supabase::PostgrestException &e) {
        if (!supportRemoteIsSchemaCacheMiss(e, kLightRows)) throw;
    }
    if (!state.lightFallbackLogged) {
        state.lightFallbackLogged = true;
        debuglog::writeLine(QStringLiteral("[SupportInboxRemote] support_inbox_light_rows_by_ids_v1 unavailable, using legacy wrapper fallback"));
        debuglog::writeLine(QStringLiteral("[SupportInboxRemote] legacy rows-by-ids fallback is active"));
    }
    // Nothing is left to fall back on, so every error of this read goes to the caller.
    SupportInboxRemote::Rows rows = co_await runLightRowsRpc(backend, kLegacyRows, ids, timeout);
    co_return rows;
}

Task<Result<SupportInboxRemote::Rows>> lightRowsUncached(supabase::SupabaseClient *backend, Clock *clock, QStringList ids,
                                                         qint64 timeout) {
    auto read = [backend, ids, timeout]() { return lightRowsChain(backend, ids, timeout); };
    SafeSupabaseOptions<SupportInboxRemote::Rows> options;
    options.clock = clock;
    // The read is reported under the name of the newest function, whichever of the three ends up
    // answering.
    Result<SupportInboxRemote::Rows> result =
        co_await SafeSupabase::run<SupportInboxRemote::Rows>(kFastHeaders, read, QStringLiteral("batched_light_rows"), options);
    co_return result;
}

// The known rows plus what a read answered (an answered row replaces a known one), in order.
SupportInboxRemote::Rows joinRows(const QHash<QString, SupportInboxConversation> &known, const SupportInboxRemote::Rows &read,
                                  const PositionMap &positions) {
    // Keyed by conversation id, so the outcome has one row per id: with A known and a newer A
    // answered, only the answered one is left.
    QHash<QString, SupportInboxConversation> byId = known;
    SupportInboxRemote::Rows rows;
    for (const SupportInboxConversation &row : read) byId.insert(row.convId(), row);
    for (auto it = byId.cbegin(); it != byId.cend(); ++it) rows.append(it.value());
    // Rows the backend answered twice, or under ids not asked for, keep their answered order.
    sortByPosition(rows, positions);
    return rows;
}

} // namespace support_by_id_detail

// Only ASCII letters and digits pass. fetchLightRowsByIds also relies on the comma being refused,
// since it joins ids with commas to make a key.
bool supportConversationIdIsWellFormed(const QString &id) {
    if (id.isEmpty() || id.size() > 128) return false;
    return std::all_of(id.cbegin(), id.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
    });
}

// PGRST202 is PostgREST's code for a function it cannot find. The texts are searched as well, so
// an error without that code can still be recognised.
bool supportRemoteIsSchemaCacheMiss(const supabase::PostgrestException &error, const QString &rpc) {
    if (error.code == QLatin1String("PGRST202")) return true;
    if (support_by_id_detail::errorMentions(error, QStringLiteral("schema cache"))) return true;
    // Any error whose message names the function counts as its absence, whatever the code, and so
    // sends the caller to the next function.
    return error.message.toLower().contains(rpc.toLower());
}

// Also accepts 42883, PostgreSQL's own code for an undefined function, and looks for the
// function's name in the details and the hint, not just in the message.
bool supportConversationHeaderV3Unavailable(const supabase::PostgrestException &error) {
    if (error.code == QLatin1String("PGRST202") || error.code == QLatin1String("42883")) return true;
    return support_by_id_detail::errorMentions(error, QStringLiteral("schema cache")) ||
           support_by_id_detail::errorMentions(error, QStringLiteral("support_conversation_header_v3"));
}

namespace support_by_id_detail {

Task<std::optional<Json>> headerCall(supabase::SupabaseClient *backend, QString rpc, QString id, qint64 bound) {
    supabase::RpcOptions options;
    options.schema = QStringLiteral("chat");
    options.rows = supabase::RpcOptions::Rows::maybeSingle;
    options.timeoutMicros = bound;
    const Json params{{"p_conv_id", id}};
    co_return co_await oneRowRpc(backend, rpc, params, options, true);
}

// A deadline takes part whenever there is one, and the settings are consulted only when neither
// bound is given. With 300 ms to the deadline and a time-out of 500 ms the call gets 300 ms.
qint64 headerBound(Clock &clock, std::optional<qint64> timeout, std::optional<qint64> deadline) {
    if (deadline) {
        const qint64 remaining = *deadline - clock.monotonicMicros();
        if (remaining < 1) throw TimeoutError(QStringLiteral("support conversation header deadline exceeded"), 0);
        return timeout ? std::min(remaining, *timeout) : remaining;
    }
    if (timeout) return *timeout;
    return KavelinChatRuntimeSettingsStore::instance().cached().senderIdentityTimeout();
}

} // namespace support_by_id_detail

Task<std::optional<Json>> fetchSupportConversationHeaderRow(supabase::SupabaseClient *client, QString conversationId,
                                                            std::optional<qint64> timeoutMicros,
                                                            std::optional<qint64> deadlineMonotonic, Clock *clock) {
    namespace d = support_by_id_detail;
    Clock &time = clock ? *clock : Clock::shared();
    if (!client) throw ServerUnavailableError();
    bool v3Absent = false;
    try {
        const qint64 bound = d::headerBound(time, timeoutMicros, deadlineMonotonic);
        std::optional<Json> row = co_await d::headerCall(client, QStringLiteral("support_conversation_header_v3"), conversationId, bound);
        // An empty answer is final too: the older function is asked only when this one does not
        // exist, not when it finds no conversation.
        co_return row;
    } catch (const supabase::PostgrestException &e) {
        if (!supportConversationHeaderV3Unavailable(e)) throw;
        v3Absent = true;
    }
    (void)v3Absent;
    // Worked out again because the first call used up time: under a deadline the second call gets
    // only the rest, while a plain time-out is granted in full once more.
    const qint64 bound = d::headerBound(time, timeoutMicros, deadlineMonotonic);
    std::optional<Json> row = co_await d::headerCall(client, QStringLiteral("support_conversation_header_v2"), conversationId, bound);
    co_return row;
}

// Keeps only the row, so a missing conversation and a failed read look the same here; callers that
// must tell them apart use fetchByIdDetailed.
Task<std::optional<SupportInboxConversation>> SupportInboxRemote::fetchById(QString conversationId) {
    const SupportInboxFetchByIdResult result = co_await fetchByIdDetailed(std::move(conversationId));
    co_return result.row;
}

Task<SupportInboxFetchByIdResult> SupportInboxRemote::fetchByIdDetailed(QString conversationId, qint64 timeoutMicros) {
    namespace d = support_by_id_detail;
    // Ids are checked before the client, the memo and the flights are touched, so a bad id is
    // never sent nor used as a key. Unlike the batch read, this one does not trim, so an id with a
    // space around it is malformed.
    if (conversationId.isEmpty())
        co_return d::byIdFailure(SupportInboxFetchFailureKind::invalidData, QStringLiteral("Conversation id is empty"));
    if (!supportConversationIdIsWellFormed(conversationId))
        co_return d::byIdFailure(SupportInboxFetchFailureKind::invalidData, QStringLiteral("Conversation id is malformed"));
    supabase::SupabaseClient *backend = client();
    if (!backend) co_return d::byIdFailure(SupportInboxFetchFailureKind::unknown, QStringLiteral("Serveur indisponible"));
    d::ByIdState &state = compositionScoped<d::ByIdState>();
    if (std::optional<SupportInboxFetchByIdResult> fresh = state.rows.fresh(conversationId, _clock.monotonicMicros()))
        co_return std::move(*fresh);
    Clock *clock = &_clock;
    // Captures its values by copy and not this, so the read does not depend on the object that
    // started it beyond the client and the clock it points to.
    std::function<Task<SupportInboxFetchByIdResult>()> start = [backend, clock, conversationId, timeoutMicros]() {
        return d::byIdUncached(backend, clock, conversationId, timeoutMicros);
    };
    InFlightMap<QString, SupportInboxFetchByIdResult> flights = state.flights;
    // The key is the id alone, without the time-out, so a caller who joins a running read waits
    // under the bound its starter chose.
    const SupportInboxFetchByIdResult result = co_await flights.join(conversationId, start);
    // The state is looked up again rather than used through the reference taken before the wait,
    // and the age counts from the end of the read, not from its start.
    if (result.row) compositionScoped<d::ByIdState>().rows.remember(conversationId, result, _clock.monotonicMicros(), d::kByIdMemoCap);
    co_return result;
}

Task<Result<SupportInboxRemote::Rows>> SupportInboxRemote::fetchLightRowsByIds(QStringList ids, qint64 timeoutMicros) {
    namespace d = support_by_id_detail;
    QStringList requested;
    for (const QString &id : ids) {
        const QString trimmed = id.trimmed();
        // Malformed ids are dropped without an error. If none is left the answer is an empty
        // success, and the backend is not asked.
        if (supportConversationIdIsWellFormed(trimmed)) requested.append(trimmed);
    }
    if (requested.isEmpty()) co_return Result<Rows>::success({});
    // Made from the list with its repeats. For A, B, A the places are A 2 and B 1, so B comes out
    // before A.
    const d::PositionMap positions = d::positionsOf(requested);
    d::LightRowsState &state = compositionScoped<d::LightRowsState>();
    // One reading for the whole request, so all its ids are judged fresh or stale at the same
    // moment.
    const qint64 now = _clock.monotonicMicros();
    QHash<QString, SupportInboxConversation> known;
    QStringList missing;
    QSet<QString> seen;
    for (const QString &id : requested) {
        if (seen.contains(id)) continue;
        seen.insert(id);
        if (std::optional<SupportInboxConversation> row = state.rows.fresh(id, now)) known.insert(id, *row);
        else missing.append(id);
    }
    if (missing.isEmpty()) co_return Result<Rows>::success(d::joinRows(known, {}, positions));
    // The order of the ids is part of the key: A,B and B,A are two separate reads. Only the ids
    // not found fresh go in, so two different requests can share a read when they lack the same
    // ones.
    const QString batchKey = missing.join(QLatin1Char(','));
    // Has to be asked before join: afterwards the key would be running because of this very call,
    // and nobody would store the rows.
    const bool joined = state.flights.isRunning(batchKey);
    supabase::SupabaseClient *backend = client();
    Clock *clock = &_clock;
    std::function<Task<Result<Rows>>()> start = [backend, clock, missing, timeoutMicros]() {
        return d::lightRowsUncached(backend, clock, missing, timeoutMicros);
    };
    InFlightMap<QString, Result<Rows>> flights = state.flights;
    const Result<Rows> read = co_await flights.join(batchKey, start);
    if (read.isSuccess() && read.data()) {
        // The caller that started the read stores its rows.
        if (!joined) {
            d::LightRowsState &after = compositionScoped<d::LightRowsState>();
            const qint64 storedAt = _clock.monotonicMicros();
            // Stored under the id the row itself carries. An id the backend gave no row for leaves
            // no trace and is asked for again next time.
            for (const SupportInboxConversation &row : *read.data())
                after.rows.remember(row.convId(), row, storedAt, d::kLightRowsMemoCap);
        }
        co_return Result<Rows>::success(d::joinRows(known, *read.data(), positions));
    }
    // A failure is shown only when there is nothing else to show. If some ids were fresh, the
    // caller gets those rows as a success and the ids that failed are simply not among them.
    if (known.isEmpty()) co_return read;
    co_return Result<Rows>::success(d::joinRows(known, {}, positions));
}

} // namespace kavelin::message
