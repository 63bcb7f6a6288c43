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
#include <cmath>
#include <initializer_list>

namespace kavelin::message {

using services::Result;
using services::SafeSupabase;
using services::SafeSupabaseFailure;
using services::SafeSupabaseOptions;

namespace {

using CountsResult = Result<SupportInboxCountsResult>;

const char *const kCountsKeys[] = {"total_count",   "live_chat_count",      "whatsapp_count", "messenger_count",
                                   "member_count",  "assigned_to_me_count", "unassigned_count"};

std::optional<int> countsIntegerOf(const Json &value) {
    // Reals truncated; nothing past what an int holds.
    if (value.is_number()) return utils::checkedInt(value, std::numeric_limits<int>::min());
    if (value.is_string()) {
        bool ok = false;
        const int parsed = QString::fromStdString(value.get<std::string>()).trimmed().toInt(&ok);
        if (ok) return parsed;
    }
    return std::nullopt;
}

const Json *countsFirstOf(const Json &map, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        const auto found = map.find(key);
        if (found != map.end() && !found->is_null()) return &*found;
    }
    return nullptr;
}

// The canonical map of one map answer; `strictTotal` reads the total only under its two own names.
Json countsFromAliases(const Json &map, bool strictTotal) {
    Json out = Json::object();
    const auto put = [&](const char *canonical, std::initializer_list<const char *> aliases) {
        if (const Json *value = countsFirstOf(map, aliases)) out[canonical] = *value;
    };
    if (strictTotal) put("total_count", {"total_count", "total"});
    else put("total_count", {"total_count", "total", "all_count", "count"});
    put("live_chat_count", {"live_chat_count", "webvisitor_count", "visitors_count", "live_count", "livechat_count"});
    put("whatsapp_count", {"whatsapp_count", "wa_count"});
    put("messenger_count", {"messenger_count", "facebook_messenger_count", "fb_messenger_count", "page_messenger_count"});
    put("member_count", {"member_count", "members_count", "support_count", "members", "member"});
    put("assigned_to_me_count", {"assigned_to_me_count", "assigned_count"});
    put("unassigned_count", {"unassigned_count", "unassigned"});
    return out;
}

const char *countsBucketKey(const QString &name) {
    static const QHash<QString, const char *> names = [] {
        QHash<QString, const char *> map;
        for (const char *n : {"total", "all", "*"}) map.insert(QString::fromLatin1(n), "total_count");
        for (const char *n : {"webvisitor", "visitors", "visitor", "norvane", "live_chat", "livechat", "live", "web"})
            map.insert(QString::fromLatin1(n), "live_chat_count");
        for (const char *n : {"whatsapp", "wa"}) map.insert(QString::fromLatin1(n), "whatsapp_count");
        for (const char *n : {"messenger", "facebook_messenger", "fb_messenger", "page_messenger"})
            map.insert(QString::fromLatin1(n), "messenger_count");
        for (const char *n : {"members", "support", "member"}) map.insert(QString::fromLatin1(n), "member_count");
        for (const char *n : {"assigned_to_me", "assigned"}) map.insert(QString::fromLatin1(n), "assigned_to_me_count");
        map.insert(QStringLiteral("unassigned"), "unassigned_count");
        return map;
    }();
    return names.value(name, nullptr);
}

QString countsTextOf(const Json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return {};
}

Json countsFromBuckets(const Json &rows) {
    Json out = Json::object();
    for (const Json &row : rows) {
        if (!row.is_object()) continue;
        const Json *nameValue = countsFirstOf(row, {"bucket", "scope", "channel"});
        const QString name = nameValue ? countsTextOf(*nameValue).toLower() : QString();
        const char *key = countsBucketKey(name);
        if (!key) continue;
        const Json *value = countsFirstOf(row, {"conversation_count", "conversations_count", "count", "value", "total_count"});
        if (!value) continue;
        if (const std::optional<int> count = countsIntegerOf(*value)) out[key] = *count;
        else out.erase(key);
    }
    if (!out.contains("total_count")) {
        bool anyChannel = false;
        qint64 sum = 0;
        for (const char *key : {"live_chat_count", "whatsapp_count", "messenger_count", "member_count"}) {
            if (!out.contains(key)) continue;
            anyChannel = true;
            sum += out[key].get<int>();
        }
        // Four ints may sum past one: a total no int holds is no total.
        if (anyChannel && sum >= std::numeric_limits<int>::min() && sum <= std::numeric_limits<int>::max()) out["total_count"] = int(sum);
    }
    return out;
}

QString countsLogValue(const std::optional<int> &value) { return value ? QString::number(*value) : QStringLiteral("..."); }

Task<QList<CountsResult>> countsAwaitAll(QList<SharedCompletion<CountsResult>> gates) {
    QList<CountsResult> results;
    for (SharedCompletion<CountsResult> &gate : gates) {
        CountsResult result = co_await gate;
        results.append(std::move(result));
    }
    co_return results;
}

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
    auto read = [rpc, mode, scope, query, timeout, injected]() -> Task<SupportInboxCountsResult> {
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
        const Json answer = co_await client->rpc(rpc, params, options);
        SupportInboxCountsResult result = SupportInboxCountsResult::fromMap(supportInboxCountsExtractMap(answer));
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
    options.countExtractor = [](const SupportInboxCountsResult &) { return std::optional<qint64>(1); };
    CountsResult result = co_await SafeSupabase::run<SupportInboxCountsResult>(rpc, read, scope, options);
    co_return result;
}

} // namespace

SupportInboxCountsResult SupportInboxCountsResult::fromMap(const Json &map) {
    SupportInboxCountsResult result;
    if (!map.is_object()) return result;
    std::optional<int> *fields[] = {&result.totalCount,      &result.liveChatCount,     &result.whatsappCount,
                                    &result.messengerCount,  &result.memberCount,       &result.assignedToMeCount,
                                    &result.unassignedCount};
    for (std::size_t i = 0; i < std::size(kCountsKeys); ++i) {
        const auto found = map.find(kCountsKeys[i]);
        if (found != map.end() && !found->is_null()) *fields[i] = countsIntegerOf(*found);
    }
    return result;
}

bool SupportInboxCountsResult::hasAnyCounter() const {
    return totalCount || liveChatCount || whatsappCount || messengerCount || memberCount || assignedToMeCount ||
           unassignedCount;
}

Json supportInboxCountsExtractMap(const Json &answer) {
    if (answer.is_object()) return countsFromAliases(answer, false);
    if (!answer.is_array()) return Json::object();
    Json maps = Json::array();
    for (const Json &element : answer)
        if (element.is_object()) maps.push_back(element);
    if (maps.empty()) return Json::object();
    const Json &first = maps[0];
    if (maps.size() == 1) {
        for (const char *key : {"total_count", "live_chat_count", "whatsapp_count", "messenger_count", "member_count"})
            if (first.contains(key)) return countsFromAliases(first, true);
    }
    for (const char *key : {"bucket", "scope", "channel", "conversation_count"})
        if (first.contains(key)) return countsFromBuckets(maps);
    if (maps.size() == 1) return first;
    return Json::object();
}

QString supportInboxCountsScope(const QString &channel) {
    const QString value = channel.trimmed().toLower();
    if (value.isEmpty() || value == QLatin1String("all") || value == QLatin1String("total") || value == QLatin1String("*"))
        return QStringLiteral("all");
    if (value == QLatin1String("visitors") || value == QLatin1String("webvisitor")) return QStringLiteral("webvisitor");
    if (value == QLatin1String("facebook_messenger") || value == QLatin1String("fb_messenger") ||
        value == QLatin1String("page_messenger"))
        return QStringLiteral("messenger");
    if (value == QLatin1String("member") || value == QLatin1String("support")) return QStringLiteral("members");
    return value;
}

SupportInboxCountsService::SupportInboxCountsService(supabase::SupabaseClient *client, Clock *clock)
    : _client(client), _clock(clock ? *clock : Clock::shared()) {}

QString SupportInboxCountsService::requestKey(const QString &mode, const QString &scope, const Query &query) {
    QString labels = QStringLiteral("none");
    if (query.labelIds) {
        QStringList sorted = *query.labelIds;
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
    if (first.isSuccess() && first.data()->hasAnyCounter()) {
        debuglog::writeLine(QStringLiteral("[support_inbox_counts] counts_refresh_all_once scope=all"));
        co_return first;
    }
    if (!first.isSuccess() && history) co_return first;

    // Scope "all" gave nothing usable: the four channels at once, under one bound.
    static const char *const channels[] = {"webvisitor", "whatsapp", "messenger", "members"};
    QList<SharedCompletion<CountsResult>> gates;
    for (const char *channel : channels) {
        SharedCompletion<CountsResult> gate;
        settle(readScope(mode, QString::fromLatin1(channel), query), gate);
        gates.append(gate);
    }
    const qint64 bound = (history ? seconds(8) : seconds(2)) + seconds(1);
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
        if (result.data()->hasAnyCounter()) kept.append(*result.data());
    }
    if (kept.isEmpty() && failure) co_return CountsResult::fail(*failure);
    SupportInboxCountsResult sum;
    sum.totalCount = allSucceeded ? countsSum(kept, &SupportInboxCountsResult::totalCount, true) : std::nullopt;
    sum.assignedToMeCount = allSucceeded ? countsSum(kept, &SupportInboxCountsResult::assignedToMeCount, true) : std::nullopt;
    sum.unassignedCount = allSucceeded ? countsSum(kept, &SupportInboxCountsResult::unassignedCount, true) : std::nullopt;
    sum.liveChatCount = countsSum(kept, &SupportInboxCountsResult::liveChatCount, false);
    sum.whatsappCount = countsSum(kept, &SupportInboxCountsResult::whatsappCount, false);
    sum.messengerCount = countsSum(kept, &SupportInboxCountsResult::messengerCount, false);
    sum.memberCount = countsSum(kept, &SupportInboxCountsResult::memberCount, false);
    co_return CountsResult::success(sum);
}

Task<Result<SupportInboxCountsResult>> SupportInboxCountsService::readScope(QString mode, QString scope, Query query) {
    const QString rpc = supportInboxCountsRpcName(mode);
    const qint64 timeout = mode == QLatin1String("history") ? seconds(8) : seconds(2);
    supabase::SupabaseClient *injected = _client;
    Clock *clock = &_clock;
    auto start = [rpc, mode, scope, query, timeout, injected, clock]() {
        return countsReadOnce(rpc, mode, scope, query, timeout, injected, clock);
    };
    Task<CountsResult> shared = _flights.join(requestKey(mode, scope, query), start);
    CountsResult result = co_await std::move(shared);
    co_return result;
}

} // namespace kavelin::message
