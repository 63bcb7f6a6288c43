/*
 * Counts support conversations by channel and by assignment for one query, asking the backend and
 * accepting its answer in several shapes. The query is normalised in fetch and handed to
 * readScope, which shares a running read between equal requests; countsReadOnce makes the call and
 * supportInboxCountsOf turns the answer into counters. A counter the answer lacks stays empty
 * instead of zero, and the later steps rely on that difference. When scope all gives nothing
 * usable, fetch can read the four channel scopes side by side and add them up, giving the overall
 * figures only if no channel failed.
 */
#include "support_inbox/support_inbox_counts.h"
#include "server_numbers/server_number.h"

#include "support_inbox/support_inbox_remote.h"
#include "support_inbox/support_inbox_visibility_policy.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/safe_supabase.h"
#include "app_services/safe_supabase_failure.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

#include <QList>
#include <array>
#include <cmath>
#include <initializer_list>

namespace kavelin::message {

using services::Result;
using services::SafeSupabase;
using services::SafeSupabaseFailure;
using services::SafeSupabaseOptions;

namespace {

using CountsResult = Result<SupportInboxCountsResult>;

// The order is shared by three places: this list, the enum Counter and the fields array in
// supportInboxCountsOf. A counter added or moved in one has to be added or moved in all, or
// figures land in the wrong field.
const char *const kCountsKeys[] = {"total_count",   "live_chat_count",      "whatsapp_count", "messenger_count",
                                   "member_count",  "assigned_to_me_count", "unassigned_count"};

std::optional<int> countsIntegerOf(json::View value) {
    // Reals truncated; nothing past what an int holds.
    if (value.isNumber()) return utils::checkedInt(value, std::numeric_limits<int>::min());
    // A count may come as text: 12 with spaces around it gives 12, while 12.5 or an empty string
    // gives nothing.
    if (value.isString()) {
        bool ok = false;
        const int parsed = value.string().trimmed().toInt(&ok);
        if (ok) return parsed;
    }
    return std::nullopt;
}

// Null counts as absent and the next key is tried. If no key fits, the returned view does not
// exist, which callers test before they read it.
json::View countsFirstOf(json::View map, std::initializer_list<const char *> keys) {
    for (const char *key : keys)
        if (const json::View found = map.member(key); !found.isNull()) return found;
    return {};
}

// The counters in the order of kCountsKeys, each read once.
using Counters = std::array<std::optional<int>, std::size(kCountsKeys)>;
enum Counter : std::size_t { total, liveChat, whatsapp, messenger, member, assignedToMe, unassigned };

// The counters of one map answer; `strictTotal` reads the total only under its two own names.
Counters countsFromAliases(json::View map, bool strictTotal) {
    Counters out;
    const auto put = [&](Counter counter, std::initializer_list<const char *> aliases) {
        // The first alias that is not null decides, even when it is no integer: with total_count
        // set to n/a and total set to 5, the total stays empty.
        if (const json::View value = countsFirstOf(map, aliases); value.exists()) out[counter] = countsIntegerOf(value);
    };
    if (strictTotal) put(total, {"total_count", "total"});
    else put(total, {"total_count", "total", "all_count", "count"});
    put(liveChat, {"live_chat_count", "webvisitor_count", "visitors_count", "live_count", "livechat_count"});
    put(whatsapp, {"whatsapp_count", "wa_count"});
    put(messenger, {"messenger_count", "facebook_messenger_count", "fb_messenger_count", "page_messenger_count"});
    put(member, {"member_count", "members_count", "support_count", "members", "member"});
    put(assignedToMe, {"assigned_to_me_count", "assigned_count"});
    put(unassigned, {"unassigned_count", "unassigned"});
    return out;
}

// The counters of a map of the canonical keys as it is.
Counters countsFromCanonical(json::View map) {
    Counters out;
    // countersOf comes here only when the five total and channel keys are absent, so in practice
    // this can fill just the two assignment counters.
    for (std::size_t i = 0; i < std::size(kCountsKeys); ++i)
        if (const json::View value = map.member(kCountsKeys[i]); !value.isNull()) out[i] = countsIntegerOf(value);
    return out;
}

std::optional<Counter> countsBucketKey(const QString &name) {
    // Built on the first call and then reused. Names are compared exactly, so the caller has to
    // lower-case them first.
    static const QHash<QString, Counter> names = [] {
        QHash<QString, Counter> map;
        for (const char *n : {"total", "all", "*"}) map.insert(QString::fromLatin1(n), total);
        for (const char *n : {"webvisitor", "visitors", "visitor", "norvane", "live_chat", "livechat", "live", "web"})
            map.insert(QString::fromLatin1(n), liveChat);
        for (const char *n : {"whatsapp", "wa"}) map.insert(QString::fromLatin1(n), whatsapp);
        for (const char *n : {"messenger", "facebook_messenger", "fb_messenger", "page_messenger"})
            map.insert(QString::fromLatin1(n), messenger);
        for (const char *n : {"members", "support", "member"}) map.insert(QString::fromLatin1(n), member);
        for (const char *n : {"assigned_to_me", "assigned"}) map.insert(QString::fromLatin1(n), assignedToMe);
        map.insert(QStringLiteral("unassigned"), unassigned);
        return map;
    }();
    const auto found = names.constFind(name);
    if (found == names.constEnd()) return std::nullopt;
    return *found;
}

Counters countsFromBuckets(const std::vector<json::View> &rows) {
    Counters out;
    for (const json::View row : rows) {
        const json::View nameValue = countsFirstOf(row, {"bucket", "scope", "channel"});
        // A name that is no string becomes empty, matches no bucket and has its row skipped, as
        // does an unknown name.
        const QString name = nameValue.isString() ? nameValue.string().toLower() : QString();
        const std::optional<Counter> key = countsBucketKey(name);
        if (!key) continue;
        const json::View value = countsFirstOf(row, {"conversation_count", "conversations_count", "count", "value", "total_count"});
        if (!value.exists()) continue;
        // A later row wins; one whose count is no integer takes the earlier one away.
        out[*key] = countsIntegerOf(value);
    }
    // Runs when no row gave a total, and also when the total row held something that is no
    // integer.
    if (!out[total]) {
        bool anyChannel = false;
        qint64 sum = 0;
        // Only the channels are added; the assignment buckets stay out. With live chat 4, WhatsApp
        // 3 and no other channel the total is 7, and with no channel at all it stays empty instead
        // of becoming 0.
        for (const Counter counter : {liveChat, whatsapp, messenger, member}) {
            if (!out[counter]) continue;
            anyChannel = true;
            sum += *out[counter];
        }
        // Four ints may sum past one: a total no int holds is no total.
        if (anyChannel && sum >= std::numeric_limits<int>::min() && sum <= std::numeric_limits<int>::max()) out[total] = int(sum);
    }
    return out;
}

// Tells the shapes apart: an object is read by its aliases, an array by the keys of its first
// object. Elements that are no objects are ignored, and several objects without a bucket key give
// no counters.
Counters countersOf(json::View answer) {
    if (answer.isObject()) return countsFromAliases(answer, false);
    if (!answer.isArray()) return {};
    std::vector<json::View> maps;
    for (const json::View element : answer.items())
        if (element.isObject()) maps.push_back(element);
    if (maps.empty()) return {};
    const json::View first = maps[0];
    // Has to come before the bucket test. A single row with channel whatsapp and total_count 5 is
    // read here as a total of 5; two such rows would be read as buckets, with 5 for WhatsApp.
    if (maps.size() == 1) {
        for (const char *key : {"total_count", "live_chat_count", "whatsapp_count", "messenger_count", "member_count"})
            if (first.contains(key)) return countsFromAliases(first, true);
    }
    for (const char *key : {"bucket", "scope", "channel", "conversation_count"})
        if (first.contains(key)) return countsFromBuckets(maps);
    if (maps.size() == 1) return countsFromCanonical(first);
    return {};
}

QString countsLogValue(const std::optional<int> &value) { return value ? QString::number(*value) : QStringLiteral("..."); }

Task<QList<CountsResult>> countsAwaitAll(QList<SharedCompletion<CountsResult>> gates) {
    QList<CountsResult> results;
    // Waiting one after another costs no more than the slowest read, because fetch has started
    // them all already. The results keep the order of the gates.
    for (SharedCompletion<CountsResult> &gate : gates) {
        CountsResult result = co_await gate;
        results.append(std::move(result));
    }
    co_return results;
}

// For values 3, none and 4 the sum is 7, or nothing if every value is needed. An empty list gives
// nothing either way, never 0.
std::optional<int> countsSum(const QList<SupportInboxCountsResult> &kept, std::optional<int> SupportInboxCountsResult::*field,
                             bool needsEvery) {
    std::optional<int> sum;
    for (const SupportInboxCountsResult &result : kept) {
        const std::optional<int> &value = result.*field;
        if (!value) {
            if (needsEvery) return std::nullopt;
            continue;
        }
        sum = sum.value_or(0) + *value;
    }
    return sum;
}

// One scope read on the backend, timed and classified; never throws.
Task<CountsResult> countsReadOnce(QString rpc, QString mode, QString scope, SupportInboxCountsService::Query query,
                                  qint64 timeout, supabase::SupabaseClient *injected, Clock *clock) {
    // A coroutine lambda reaches its captures through the lambda object, which must therefore live
    // until the read has ended; awaiting the run in this same frame keeps it alive.
    auto read = [rpc, mode, scope, query, timeout, injected]() -> Task<SupportInboxCountsResult> {
        // Without an injected client the shared one is looked up for each read, so one that
        // becomes ready later is picked up. Finding none throws inside the read, where it is
        // classified like any other failure.
        supabase::SupabaseClient *client = injected ? injected : services::SupabaseReady::clientOrNull();
        if (!client) throw services::ServerUnavailableError();
        const QString labels = query.labelIds ? query.labelIds->join(QLatin1Char(',')) : QStringLiteral("none");
        debuglog::writeLine(QStringLiteral("[support_inbox_counts] fetch scope=%1 visibilityMode=%2 source=%3 assign=%4 "
                                           "status=%5 labels=%6 from=%7 to=%8")
                                .arg(scope, mode, rpc, query.assignment, query.statusFilter, labels, query.from.toIsoUtc(),
                                     query.to.toIsoUtc()));
        Json params{{"p_scope", scope},
                    {"p_from", query.from.toIsoUtcMicros()},
                    {"p_to", query.to.toIsoUtcMicros()},
                    {"p_assignment", query.assignment},
                    {"p_status", query.statusFilter},
                    {"p_unread_only", query.unreadOnly}};
        // No label filter is sent as null and an empty list as an empty array, so the backend can
        // tell the two apart; requestKey keeps them apart too.
        if (query.labelIds) {
            Json ids = Json::array();
            for (const QString &id : *query.labelIds) ids.push_back(id);
            params["p_label_ids"] = ids;
        } else {
            params["p_label_ids"] = nullptr;
        }
        supabase::RpcOptions options;
        options.schema = QStringLiteral("chat");
        options.timeoutMicros = timeout;
        const supabase::Answer answer = co_await client->rpcAnswer(rpc, params, options);
        SupportInboxCountsResult result = supportInboxCountsOf(answer.value);
        debuglog::writeLine(QStringLiteral("[support_inbox_counts] totals scope=%1 visibilityMode=%2 source=%3 total=%4 "
                                           "live=%5 wa=%6 messenger=%7 members=%8")
                                .arg(scope, mode, rpc, countsLogValue(result.totalCount), countsLogValue(result.liveChatCount),
                                     countsLogValue(result.whatsappCount), countsLogValue(result.messengerCount),
                                     countsLogValue(result.memberCount)));
        co_return result;
    };
    SafeSupabaseOptions<SupportInboxCountsResult> options;
    options.clock = clock;
    options.timeoutMicros = timeout;
    // An answer counts as one item, whatever its counters say.
    options.countExtractor = [](const SupportInboxCountsResult &) { return std::optional<qint64>(1); };
    CountsResult result = co_await SafeSupabase::run<SupportInboxCountsResult>(rpc, read, scope, options);
    co_return result;
}

} // namespace

SupportInboxCountsResult supportInboxCountsOf(json::View answer) {
    const Counters counters = countersOf(answer);
    SupportInboxCountsResult result;
    // Pointers in the order of Counter, so that index i means the same counter on both sides of
    // the copy below.
    std::optional<int> *fields[] = {&result.totalCount,      &result.liveChatCount,     &result.whatsappCount,
                                    &result.messengerCount,  &result.memberCount,       &result.assignedToMeCount,
                                    &result.unassignedCount};
    for (std::size_t i = 0; i < counters.size(); ++i) *fields[i] = counters[i];
    return result;
}

// Tests whether a counter is present, not its value: an answer of all zeros has counters, and
// fetch accepts it without asking the channels.
bool SupportInboxCountsResult::hasAnyCounter() const {
    return totalCount || liveChatCount || whatsappCount || messengerCount || memberCount || assignedToMeCount ||
           unassignedCount;
}

// Brings the different names of a channel to one scope, so that they share a request key:
// FB_Messenger with spaces around it becomes messenger. An empty channel means all.
QString supportInboxCountsScope(const QString &channel) {
    const QString value = channel.trimmed().toLower();
    if (value.isEmpty() || value == QLatin1String("all") || value == QLatin1String("total") || value == QLatin1String("*"))
        return QStringLiteral("all");
    if (value == QLatin1String("visitors") || value == QLatin1String("webvisitor")) return QStringLiteral("webvisitor");
    if (value == QLatin1String("facebook_messenger") || value == QLatin1String("fb_messenger") ||
        value == QLatin1String("page_messenger"))
        return QStringLiteral("messenger");
    if (value == QLatin1String("member") || value == QLatin1String("support")) return QStringLiteral("members");
    // A name not listed above is passed on trimmed and in lower case, not refused.
    return value;
}

SupportInboxCountsService::SupportInboxCountsService(supabase::SupabaseClient *client, Clock *clock)
    : _client(client), _clock(clock ? *clock : Clock::shared()) {}

// Holds every value that changes the answer, so two requests share a read only if they ask for the
// same thing. A new filter in Query has to be added here, or callers would get each other's
// counts.
QString SupportInboxCountsService::requestKey(const QString &mode, const QString &scope, const Query &query) {
    QString labels = QStringLiteral("none");
    if (query.labelIds) {
        QStringList sorted = *query.labelIds;
        // Sorted on a copy, so the order in which labels were picked does not matter: b,a and a,b
        // give the same key.
        sorted.sort();
        labels = sorted.join(QLatin1Char(','));
    }
    return QStringList{mode,
                       scope,
                       query.from.toIsoUtcMicros(),
                       query.to.toIsoUtcMicros(),
                       query.assignment,
                       query.statusFilter,
                       labels,
                       query.unreadOnly ? QStringLiteral("1") : QStringLiteral("0")}
        .join(QLatin1Char('|'));
}

Task<Result<SupportInboxCountsResult>> SupportInboxCountsService::fetch(Query query) {
    const QString assignment = query.assignment.trimmed();
    // An assignment the backend does not filter is applied on the client: nothing to count here.
    if (!assignment.isEmpty() && support_inbox_remote::normalizeSupportBackendAssignment(assignment) != assignment)
        co_return CountsResult::success(SupportInboxCountsResult{});
    const QString scope = supportInboxCountsScope(query.channel);
    // Normalised before the key is made, so an empty status and open, in whatever case, lead to
    // one shared read.
    QString status = query.statusFilter.trimmed().toLower();
    if (status.isEmpty()) status = QStringLiteral("open");
    query.statusFilter = status;
    if (query.labelIds) query.labelIds->sort();
    const QString mode = normalizeSupportInboxVisibilityMode(query.visibilityMode);
    const bool history = mode == QLatin1String("history");

    if (scope != QLatin1String("all")) {
        Task<CountsResult> one = readScope(mode, scope, query);
        CountsResult result = co_await std::move(one);
        co_return result;
    }
    Task<CountsResult> all = readScope(mode, scope, query);
    CountsResult first = co_await std::move(all);
    // Success alone is not enough: an answer with no counter in it goes on to the channels below.
    if (first.isSuccess() && first.data()->hasAnyCounter()) {
        debuglog::writeLine(QStringLiteral("[support_inbox_counts] counts_refresh_all_once scope=all"));
        co_return first;
    }
    // In history mode a failed read ends here, while an empty success still goes on. In the other
    // modes a failure goes on to the channels too.
    if (!first.isSuccess() && history) co_return first;

    // Scope "all" gave nothing usable: the four channels at once, under one bound.
    static const char *const channels[] = {"webvisitor", "whatsapp", "messenger", "members"};
    QList<SharedCompletion<CountsResult>> gates;
    for (const char *channel : channels) {
        SharedCompletion<CountsResult> gate;
        settle(readScope(mode, QString::fromLatin1(channel), query), gate);
        gates.append(gate);
    }
    // 9 seconds for history and 3 otherwise, one more than readScope grants each read, so a slow
    // channel can reach its own time-out and leave the other results usable.
    const qint64 bound = (history ? seconds(8) : seconds(2)) + seconds(1);
    // Takes the gates by value, so they do not depend on this frame if the wait is given up at the
    // bound.
    auto work = [gates](AbortSignal) { return countsAwaitAll(gates); };
    QList<CountsResult> results;
    try {
        results = co_await withTimeout<QList<CountsResult>>(_clock, bound, work, QStringLiteral("support inbox counts"));
    } catch (...) {
        co_return CountsResult::fail(SafeSupabaseFailure::from(std::current_exception()));
    }
    QList<SupportInboxCountsResult> kept;
    std::optional<SafeSupabaseFailure> failure;
    bool allSucceeded = true;
    for (const CountsResult &result : std::as_const(results)) {
        if (!result.isSuccess()) {
            allSucceeded = false;
            if (!failure) failure = result.failure();
            continue;
        }
        // A channel that succeeded without any counter is left out of the sums, but it does not
        // clear allSucceeded.
        if (result.data()->hasAnyCounter()) kept.append(*result.data());
    }
    // The first failure is reported only when no channel gave a counter; otherwise the caller gets
    // a success with what there is. If nothing failed and nothing was counted, the result is a
    // success with empty counters.
    if (kept.isEmpty() && failure) co_return CountsResult::fail(*failure);
    SupportInboxCountsResult sum;
    // One failed channel empties the total and both assignment counters, because a sum over the
    // others would look like a full figure. Even without a failure, each kept result has to hold
    // the value.
    sum.totalCount = allSucceeded ? countsSum(kept, &SupportInboxCountsResult::totalCount, true) : std::nullopt;
    sum.assignedToMeCount = allSucceeded ? countsSum(kept, &SupportInboxCountsResult::assignedToMeCount, true) : std::nullopt;
    sum.unassignedCount = allSucceeded ? countsSum(kept, &SupportInboxCountsResult::unassignedCount, true) : std::nullopt;
    // A channel's own counter makes sense without the others, so it is summed from whichever
    // results have it. If WhatsApp fails, live chat is still shown.
    sum.liveChatCount = countsSum(kept, &SupportInboxCountsResult::liveChatCount, false);
    sum.whatsappCount = countsSum(kept, &SupportInboxCountsResult::whatsappCount, false);
    sum.messengerCount = countsSum(kept, &SupportInboxCountsResult::messengerCount, false);
    sum.memberCount = countsSum(kept, &SupportInboxCountsResult::memberCount, false);
    co_return CountsResult::success(sum);
}

Task<Result<SupportInboxCountsResult>> SupportInboxCountsService::readScope(QString mode, QString scope, Query query) {
    const QString rpc = supportInboxCountsRpcName(mode);
    // History gets 8 seconds and every other mode 2. The bound in fetch is built on the same
    // figures, so they have to change together.
    const qint64 timeout = mode == QLatin1String("history") ? seconds(8) : seconds(2);
    supabase::SupabaseClient *injected = _client;
    Clock *clock = &_clock;
    auto start = [rpc, mode, scope, query, timeout, injected, clock]() {
        return countsReadOnce(rpc, mode, scope, query, timeout, injected, clock);
    };
    // The scope is part of the key, so the four channel reads run separately, while a second
    // request for the same channel can join the one already running.
    Task<CountsResult> shared = _flights.join(requestKey(mode, scope, query), start);
    CountsResult result = co_await std::move(shared);
    co_return result;
}

} // namespace kavelin::message
