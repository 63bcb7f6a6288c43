/*
 * Fills the personal inbox window from the cache and then page by page from the backend, and
 * prepares personal member rows for use in a support list. runPersonalProgressiveSync publishes
 * cached rows in growing prefixes, then loops over PersonalInboxRemote::pullPage, merging each
 * page into the window it reaches through the hooks. A page is read from a keyset RPC, or from a
 * view when that RPC does not exist. The window is shared state owned behind the hooks, so the
 * loop reads it again after each page and stops once hooks.current() turns false.
 */
#include "inbox_sync/personal_inbox_sync.h"

#include "errors/error_sanitizer.h"
#include "inbox_sync/inbox_sync_filter.h"
#include "team_inbox_cache/team_inbox_cache_identity_rules.h"
#include "inbox_filters/kavelin_conversation_order.h"
#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/app_diag.h"
#include "app_services/supabase_ready.h"
#include "supabase/errors.h"
#include "supabase/postgrest_filter.h"
#include "supabase/supabase_client.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace kavelin::message {

namespace personal_sync_detail {

const QString kKeysetRpc = QStringLiteral("personal_inbox_window_keyset_v1");
const QString kPersonalView = QStringLiteral("my_personal_conversations_v2");
const QString kPersonalSource = QStringLiteral("personal");
const QString kMembers = QStringLiteral("members");

void sortRows(QList<InboxConversationLocal> &rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const InboxConversationLocal &a, const InboxConversationLocal &b) {
        return compareInboxConversationStableDesc(a, b) < 0;
    });
}

// Page cursors, the bridge's time ranges and the oldest time of a read all use this one value, so
// their comparisons agree with each other.
Instant conversationTime(const InboxConversationLocal &row) {
    return inboxConversationEffectiveLatestActivity(kavelinConversationTimes(row));
}

// The Postgrest case stands before the general one so that its code gets into the text. A null
// pointer or a thrown value of another type ends in "unknown error".
QString errorText(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const supabase::PostgrestException &e) {
        return core::ErrorSanitizer::sanitize(QStringLiteral("%1 %2").arg(e.code, e.message));
    } catch (const std::exception &e) {
        return core::ErrorSanitizer::sanitize(QString::fromUtf8(e.what()));
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

bool isTimeout(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return true;
    } catch (...) {
    }
    return false;
}

// Trimming serves only the test: " open " comes back with its spaces, while "  " or no value gives
// the fallback. Reading *value is sound because a non-blank text implies that a value is present.
QString blankOr(const std::optional<QString> &value, const QString &fallback) {
    const QString text = value.value_or(QString()).trimmed();
    return text.isEmpty() ? fallback : *value;
}

QString blankOr(const QString &value, const QString &fallback) { return value.trimmed().isEmpty() ? fallback : value; }

// The reads themselves, as plain functions: a time-out may end the wait while they still run.
Task<supabase::Answer> keysetRpcOnce(supabase::SupabaseClient *backend, Json params, AbortSignal signal) {
    supabase::RpcOptions options;
    options.schema = QStringLiteral("chat");
    // The signal is a by-value parameter and lives in this coroutine's frame, so its address stays
    // valid while the request runs.
    options.abort = &signal;
    co_return co_await backend->rest().rpcAnswer(kKeysetRpc, params, options);
}

Task<supabase::Answer> viewPageOnce(supabase::SupabaseClient *backend, int limit, std::optional<QString> cursorTime,
                        std::optional<QString> cursorId, AbortSignal signal) {
    supabase::QueryBuilder query = backend->rest().from(kPersonalView);
    query.schema(QStringLiteral("chat")).select().eq(QStringLiteral("channel"), kMembers);
    // Selects the rows strictly after the cursor in descending order. With a cursor of 10:00 and
    // id "m", it keeps rows before 10:00 and those at exactly 10:00 whose id is below "m". Both
    // halves are needed, so without one of them the read starts at the top.
    if (cursorTime && cursorId)
        query.orFilter({supabase::Filter::lt(QStringLiteral("last_time"), *cursorTime),
                        supabase::Filter::allOf({supabase::Filter::eq(QStringLiteral("last_time"), *cursorTime),
                                                 supabase::Filter::lt(QStringLiteral("conversation_id"), *cursorId)})});
    // This order must match the cursor filter above; with another one, pages would skip or repeat
    // rows.
    query.order(QStringLiteral("last_time"), false).order(QStringLiteral("conversation_id"), false).limit(limit);
    query.abortSignal(&signal);
    supabase::QueryAnswer result = co_await query.executeAnswer();
    co_return std::move(result.rows);
}

// Unlike the page read, this one does not filter by channel. When the answer holds no object,
// fetchConversation turns it into no conversation.
Task<supabase::Answer> viewRowOnce(supabase::SupabaseClient *backend, QString conversationId, AbortSignal signal) {
    supabase::QueryBuilder query = backend->rest().from(kPersonalView);
    query.schema(QStringLiteral("chat")).select().eq(QStringLiteral("conversation_id"), conversationId).limit(1);
    query.maybeSingle().abortSignal(&signal);
    supabase::QueryAnswer result = co_await query.executeAnswer();
    co_return std::move(result.rows);
}

} // namespace personal_sync_detail

namespace d = personal_sync_detail;

// Either code is enough by itself. Otherwise the message must both name the RPC and say it is
// absent, as in "function personal_inbox_window_keyset_v1 does not exist". The message is
// lower-cased first, so kKeysetRpc has to stay in lower case to match.
bool isMissingPersonalInboxRpc(const QString &code, const QString &message) {
    const QString c = code.trimmed();
    if (c == QLatin1String("42883") || c == QLatin1String("404")) return true;
    const QString m = message.toLower();
    return m.contains(d::kKeysetRpc) && (m.contains(QLatin1String("not exist")) || m.contains(QLatin1String("not found")));
}

// Only a PostgrestException can count as a missing RPC; a time-out, another error or a null
// pointer gives false, and readPage then does not turn to the view.
bool isMissingPersonalInboxRpc(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const supabase::PostgrestException &e) {
        return isMissingPersonalInboxRpc(e.code, e.message);
    } catch (...) {
    }
    return false;
}

PersonalInboxRemote::PersonalInboxRemote(std::function<supabase::SupabaseClient *()> client, Clock &clock)
    : _client(std::move(client)), _clock(clock) {}

// The given function is asked at each read, and the shared client steps in when it returns null.
// The result may still be null, which the callers turn into an error.
supabase::SupabaseClient *PersonalInboxRemote::client() const {
    if (_client)
        if (supabase::SupabaseClient *given = _client()) return given;
    return services::SupabaseReady::clientOrNull();
}

// Turns any exception from readPage into a result that is not ok, so the sync loop can retry with
// a smaller page instead of unwinding.
Task<PersonalPageResult> PersonalInboxRemote::pullPage(QString channel, int limit, std::optional<Instant> cursorLastTime,
                                                       std::optional<QString> cursorConvId) {
    // A limit of 0 or less asks for one row, and anything above 1024 asks for 1024.
    limit = std::clamp(limit, 1, 1024);
    std::exception_ptr failure;
    try {
        PersonalPageResult page = co_await readPage(channel, limit, cursorLastTime, cursorConvId);
        co_return page;
    } catch (...) {
        failure = std::current_exception();
    }
    if (d::isTimeout(failure))
        debuglog::writeLine(QStringLiteral("[MessagesSync] personal page timeout channel=%1 limit=%2 cursor=%3")
                                .arg(channel)
                                .arg(limit)
                                .arg(cursorConvId.value_or(QStringLiteral("none"))));
    else
        debuglog::writeLine(QStringLiteral("[MessagesSync] personal page failed: ") + d::errorText(failure));
    co_return PersonalPageResult::failure();
}

// Reads one page and throws on failure. The rows come back in list order, while the next cursor
// follows the backend's order.
Task<PersonalPageResult> PersonalInboxRemote::readPage(QString channel, int limit, std::optional<Instant> cursorLastTime,
                                                       std::optional<QString> cursorConvId) {
    supabase::SupabaseClient *backend = client();
    if (!backend) throw std::runtime_error("backend client unavailable");
    Json params{{"p_channel", channel}, {"p_limit", limit}};
    // The RPC gets whichever halves of the cursor are present; the view fallback insists on both.
    if (cursorLastTime) params["p_cursor_last_time"] = cursorLastTime->toIsoUtc();
    if (cursorConvId) params["p_cursor_conv_id"] = *cursorConvId;
    // The lambda is not a coroutine itself: it passes its captures by value to keysetRpcOnce,
    // whose frame then owns them even if the lambda is gone.
    auto callRpc = [backend, params](AbortSignal signal) { return d::keysetRpcOnce(backend, params, signal); };
    supabase::Answer answer;
    std::exception_ptr rpcError;
    try {
        answer = co_await withTimeout<supabase::Answer>(_clock, kPersonalReadTimeoutMicros, callRpc, d::kKeysetRpc);
    } catch (...) {
        // C++ allows no co_await inside a handler, so the error is kept and the fallback read runs
        // after the block.
        rpcError = std::current_exception();
    }
    if (rpcError) {
        if (!isMissingPersonalInboxRpc(rpcError)) std::rethrow_exception(rpcError);
        ++_viewFallbacks;
        // Half a cursor cannot place a row among those that share its time, so it is dropped and
        // the view is read from the start.
        const bool complete = cursorLastTime && cursorConvId;
        const std::optional<QString> cursorTime = complete ? std::optional<QString>(cursorLastTime->toIsoUtc()) : std::nullopt;
        const std::optional<QString> cursorId = complete ? cursorConvId : std::nullopt;
        auto callView = [backend, limit, cursorTime, cursorId](AbortSignal signal) {
            return d::viewPageOnce(backend, limit, cursorTime, cursorId, signal);
        };
        // The view read gets a time limit of its own, so a page that falls back can wait for up to
        // two limits in all.
        answer = co_await withTimeout<supabase::Answer>(_clock, kPersonalReadTimeoutMicros, callView, d::kPersonalView);
    }
    PersonalPageResult page;
    const Instant now = _clock.now();
    for (const json::View row : answer.value.items())
        if (row.isObject()) page.rows.append(InboxConversationLocal::fromMap(row, d::kPersonalSource, now));
    d::sortRows(page.rows);
    // This counts and logs support rows but takes none out of the page.
    assertPersonalSafety(d::kPersonalSource, page.rows);
    page.ok = true;
    // A full page counts as not exhausted even when nothing follows: 10 rows for a limit of 10
    // lead to one more read, which then comes back empty.
    page.exhausted = page.rows.size() < limit;
    if (!page.rows.isEmpty()) {
        // The cursor is the page's last row in the backend's keyset order (time, then id, both
        // descending): the list order breaks ties the other way, and its last row would make
        // the next page read the rows of a shared instant again.
        const InboxConversationLocal *last = &page.rows.first();
        // If the two oldest rows share 09:00 and have ids "a" and "c", the cursor becomes 09:00
        // and "a", because descending ids reach "a" last.
        for (const InboxConversationLocal &row : std::as_const(page.rows)) {
            const Instant t = d::conversationTime(row), lastT = d::conversationTime(*last);
            if (t < lastT || (t == lastT && row.fields().id < last->fields().id)) last = &row;
        }
        page.nextCursorLastTime = d::conversationTime(*last);
        page.nextCursorConvId = last->fields().id;
    }
    co_return page;
}

// A failed read and a conversation that does not exist both give nullopt; only the log line tells
// them apart.
Task<std::optional<InboxConversationLocal>> PersonalInboxRemote::fetchConversation(QString conversationId) {
    try {
        supabase::SupabaseClient *backend = client();
        if (!backend) throw std::runtime_error("backend client unavailable");
        auto callView = [backend, conversationId](AbortSignal signal) { return d::viewRowOnce(backend, conversationId, signal); };
        const supabase::Answer row =
            co_await withTimeout<supabase::Answer>(_clock, kPersonalReadTimeoutMicros, callView, d::kPersonalView);
        if (!row.value.isObject()) co_return std::nullopt;
        co_return InboxConversationLocal::fromMap(row.value, d::kPersonalSource, _clock.now());
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[InboxSync] fetch personal conv failed conv=%1: %2")
                                .arg(conversationId, d::errorText(std::current_exception())));
    }
    co_return std::nullopt;
}

// Joins two lists by id and sorts the result. With `replace` the current rows are ignored; without
// it they form the base that incoming rows must beat on freshness.
QList<InboxConversationLocal> mergePersonalRows(const QList<InboxConversationLocal> &current,
                                                const QList<InboxConversationLocal> &incoming, bool replace) {
    QList<InboxConversationLocal> values;
    QHash<QString, qsizetype> index;
    if (!replace)
        for (const InboxConversationLocal &row : current) {
            const auto found = index.constFind(row.fields().id);
            if (found != index.constEnd()) {
                // A repeated id among the current rows keeps the place of the first and the
                // content of the last, without comparing freshness.
                values[*found] = row;
                continue;
            }
            index.insert(row.fields().id, values.size());
            values.append(row);
        }
    for (const InboxConversationLocal &row : incoming) {
        const auto found = index.constFind(row.fields().id);
        // A negative result means the incoming row is fresher, so on a tie the held row stays.
        // Rows added earlier in this loop are in the index too, so duplicates within `incoming`
        // meet the same test.
        if (found != index.constEnd() && compareInboxConversationFreshness(row, values[*found]) >= 0) continue;
        InboxConversationLocalFields f = row.fields();
        // Rows taken from `incoming` are stamped as personal member rows whatever they carried
        // before; rows kept from `current` are left as they are.
        f.source = d::kPersonalSource;
        f.channel = d::kMembers;
        if (found != index.constEnd()) {
            values[*found] = InboxConversationLocal(std::move(f));
        } else {
            index.insert(row.fields().id, values.size());
            values.append(InboxConversationLocal(std::move(f)));
        }
    }
    d::sortRows(values);
    return values;
}

// Gives the growing row counts at which the cached list is shown. If the ladder were 10 and 30, 25
// rows would give 10, 25 and 40 rows would give 10, 30, 40. No rows give no prefixes.
QList<int> personalCacheRampPrefixes(int rowCount) {
    QList<int> prefixes;
    int shown = 0;
    for (const int step : kPersonalRampLadder) {
        if (shown >= rowCount) break;
        // Taking at least shown + 1 makes each prefix longer than the last even if a ladder step
        // does not grow.
        shown = std::min(rowCount, std::max(shown + 1, step));
        prefixes.append(shown);
    }
    if (shown < rowCount) prefixes.append(rowCount);
    return prefixes;
}

// Reports and returns the number of support or web visitor rows in a personal list; for any other
// source it returns 0 without looking at the rows.
int assertPersonalSafety(const QString &source, const QList<InboxConversationLocal> &rows) {
    if (source.trimmed().toLower() != d::kPersonalSource) return 0;
    int suspicious = 0;
    for (const InboxConversationLocal &row : rows)
        if (row.fields().channel.toLower() == QLatin1String("webvisitor") ||
            row.fields().conversationKind.toLower() == QLatin1String("support"))
            ++suspicious;
    if (suspicious > 0) {
        debuglog::writeLine(QStringLiteral("[MessagesSync] personal page holds support rows count=%1").arg(suspicious));
        services::AppDiag::dumpActorSnapshot();
    }
    return suspicious;
}

// Copies the member rows of a time range and relabels them as support rows. The input is not
// changed.
QList<InboxConversationLocal> personalMemberRowsAsSupport(const QList<InboxConversationLocal> &personalRows, Instant from,
                                                          Instant to) {
    QList<InboxConversationLocal> rows;
    for (const InboxConversationLocal &row : personalRows) {
        if (inboxSyncNormalizeChannel(row.fields().channel) != d::kMembers) continue;
        const Instant t = d::conversationTime(row);
        // The range includes `from` and excludes `to`, so a row on the border of two adjoining
        // ranges falls into just one of them.
        if (t < from || !(t < to)) continue;
        InboxConversationLocalFields f = row.fields();
        f.source = QStringLiteral("teamSupport");
        f.channel = d::kMembers;
        // Source and channel are overwritten, but kind, status and bucket are filled in only where
        // blank, so a row that already has a status keeps it.
        f.conversationKind = d::blankOr(f.conversationKind, QStringLiteral("direct"));
        f.conversationStatus = d::blankOr(f.conversationStatus, QStringLiteral("open"));
        f.storageBucket = d::blankOr(f.storageBucket, QStringLiteral("hot"));
        rows.append(InboxConversationLocal(std::move(f)));
    }
    d::sortRows(rows);
    return rows;
}

// Decides whether member rows may be lent to a support read. A first page with scope "all", status
// "open" and mode "active" qualifies; the same read with a cursor or with status "closed" does
// not.
bool personalMemberBridgeApplies(bool hasCursor, bool blacklist, const QString &status, const QString &scopeChannel,
                                 const QString &visibilityMode) {
    if (hasCursor || blacklist) return false;
    if (status.trimmed().toLower() == QLatin1String("closed")) return false;
    const QString scope = inboxSyncNormalizeChannel(scopeChannel.trimmed());
    if (scope != QLatin1String("all") && scope != d::kMembers) return false;
    const QString mode = visibilityMode.trimmed().toLower();
    return mode == QLatin1String("active") || mode == QLatin1String("history");
}

// Condenses a page into what personalMemberBridgeKeepsNothing needs later. The oldest time covers
// all rows, since it marks how far back the page reached, while memberTimes holds member rows
// only.
PersonalMemberBridgeRead personalMemberBridgeReadOf(const PersonalPageResult &page, int limit, Instant readAt) {
    PersonalMemberBridgeRead read;
    read.limit = limit;
    read.exhausted = page.exhausted;
    read.readAt = readAt;
    for (const InboxConversationLocal &row : page.rows) {
        const Instant t = d::conversationTime(row);
        if (!read.oldest || t < *read.oldest) read.oldest = t;
        if (inboxSyncNormalizeChannel(row.fields().channel) == d::kMembers) read.memberTimes.append(t);
    }
    return read;
}

// True means the earlier read already shows that no member row can fall between `from` and `to`,
// so another read would bring nothing. False only means that this is not known. An empty or
// reversed range holds nothing by definition.
bool personalMemberBridgeKeepsNothing(const PersonalMemberBridgeRead &earlier, int limit, Instant from, Instant to) {
    if (to <= from) return true;
    // What changed after the read may lie in a segment that reaches past it.
    if (earlier.readAt < to) return false;
    // An exhausted page reached the end of the list, so its member times are complete and can be
    // tested directly against the range.
    if (earlier.exhausted)
        return std::none_of(earlier.memberTimes.cbegin(), earlier.memberTimes.cend(),
                            [&](const Instant &t) { return from <= t && t < to; });
    // Without an oldest time, or for a page larger than the earlier one, nothing can be concluded.
    // Otherwise, with 09:00 as the oldest time, a range from 07:00 to 09:00 gives true, because
    // its end is excluded, and one ending at 09:30 gives false.
    if (!earlier.oldest || limit > earlier.limit) return false;
    // A row older than the full page's oldest one stays off any first page of this size.
    return to <= *earlier.oldest;
}

QList<InboxConversationLocal> bridgeMemberRowsIntoPage(const QList<InboxConversationLocal> &page,
                                                       const QList<InboxConversationLocal> &memberRows) {
    if (memberRows.isEmpty()) return page;
    QList<InboxConversationLocal> indexed;
    QHash<QString, qsizetype> index;
    // Indexes the page by id; a repeated id keeps the first place with the last row's content.
    for (const InboxConversationLocal &row : page) {
        const auto found = index.constFind(row.fields().id);
        if (found != index.constEnd()) {
            indexed[*found] = row;
            continue;
        }
        index.insert(row.fields().id, indexed.size());
        indexed.append(row);
    }
    int inserted = 0;
    for (const InboxConversationLocal &member : memberRows) {
        const auto found = index.constFind(member.fields().id);
        if (found == index.constEnd()) {
            // An added member row enters the index at once, so a second row with the same id is
            // not appended again. Its place in the list comes from the sort at the end.
            index.insert(member.fields().id, indexed.size());
            indexed.append(member);
            ++inserted;
            continue;
        }
        const InboxConversationLocal &held = indexed[*found];
        if (compareInboxConversationFreshness(member, held) < 0 ||
            hasImprovedVisibleIdentity(TeamInboxCacheIdentityRules::snapshotOf(held.fields()),
                                       TeamInboxCacheIdentityRules::snapshotOf(member.fields())))
            indexed[*found] = member;
    }
    if (inserted == 0 && indexed.size() == page.size()) return page;
    d::sortRows(indexed);
    return indexed;
}

// Runs one sync from cache to last page; stopReason tells why it ended. `remote` and `cache` are
// held by reference and must outlive the run.
Task<PersonalSyncOutcome> runPersonalProgressiveSync(PersonalSyncHooks hooks, PersonalInboxRemote &remote,
                                                     PersonalInboxConversationCache &cache) {
    PersonalSyncOutcome outcome;
    const QString channel = d::kMembers;
    const QList<InboxConversationLocal> cached = co_await cache.restore(channel, kPersonalRestoreLimit, d::kPersonalSource);
    // This check follows each await that precedes a change to the window. A newer run may have
    // taken over during the wait, and a superseded run must leave without storing, publishing or
    // persisting anything more.
    if (!hooks.current()) {
        outcome.stopReason = QStringLiteral("superseded");
        co_return outcome;
    }
    const std::optional<QList<InboxConversationLocal>> before = hooks.window();
    // Rows already in the window stay unless the cached copy is fresher; a missing or empty window
    // simply takes the cached rows.
    const bool replace = !before || before->isEmpty();
    QList<InboxConversationLocal> merged = mergePersonalRows(before.value_or(QList<InboxConversationLocal>()), cached, replace);
    hooks.store(merged);
    // The window stores the full merge, while only the filtered rows are shown.
    const QList<InboxConversationLocal> seed = hooks.filter(merged);
    // With nothing cached, nothing is published before the first page arrives, so the run does not
    // show an early empty list.
    if (!cached.isEmpty()) {
        for (const int prefix : personalCacheRampPrefixes(int(seed.size()))) {
            hooks.publish(seed.mid(0, prefix));
            co_await hooks.yieldOnce();
            if (!hooks.current()) {
                outcome.stopReason = QStringLiteral("superseded");
                co_return outcome;
            }
        }
    }
    int step = 0;
    std::optional<Instant> cursorTime;
    std::optional<QString> cursorId;
    QSet<QString> seenCursors;
    while (true) {
        // The guard counts failed pulls as well as good ones, so it also bounds a run that keeps
        // failing and recovering.
        if (outcome.pages >= kPersonalPageGuard) {
            outcome.stopReason = QStringLiteral("page_guard");
            break;
        }
        const int limit = kPersonalPageLadder[step];
        outcome.limits.append(limit);
        ++outcome.pages;
        const PersonalPageResult page = co_await remote.pullPage(channel, limit, cursorTime, cursorId);
        if (!hooks.current()) {
            outcome.stopReason = QStringLiteral("superseded");
            co_return outcome;
        }
        if (!page.ok) {
            // A failed page is asked again from the same cursor with the previous ladder step.
            // Failures in a row from step 2 go to 1, then 0, and one more at step 0 ends the run.
            if (step == 0) {
                outcome.stopReason = QStringLiteral("remote_failed");
                break;
            }
            --step;
            continue;
        }
        if (page.rows.isEmpty()) {
            outcome.stopReason = QStringLiteral("empty_page");
            break;
        }
        // The window is read afresh because it may have changed while the page was on its way;
        // merging into an older copy would lose those changes.
        const std::optional<QList<InboxConversationLocal>> held = hooks.window();
        const QList<InboxConversationLocal> next = mergePersonalRows(held.value_or(QList<InboxConversationLocal>()), page.rows, false);
        hooks.store(next);
        const QList<InboxConversationLocal> shown = hooks.filter(next);
        hooks.publish(shown);
        cache.persist(channel, shown, d::kPersonalSource); // not awaited: the next page goes on meanwhile
        if (page.exhausted) {
            outcome.stopReason = QStringLiteral("exhausted");
            break;
        }
        // A next cursor equal to the one just used would read the same page again. The set below
        // catches longer loops, where the cursor goes from A to B and back to A.
        if (!page.nextCursorLastTime || !page.nextCursorConvId ||
            (cursorTime == page.nextCursorLastTime && cursorId == page.nextCursorConvId)) {
            outcome.stopReason = QStringLiteral("cursor_stagnation");
            break;
        }
        // The key holds the time in microseconds, so two cursors within the same millisecond are
        // not taken for one.
        const QString cursorKey = page.nextCursorLastTime->toIsoUtcMicros() + QLatin1Char('|') + *page.nextCursorConvId;
        if (seenCursors.contains(cursorKey)) {
            outcome.stopReason = QStringLiteral("cursor_stagnation");
            break;
        }
        seenCursors.insert(cursorKey);
        cursorTime = page.nextCursorLastTime;
        cursorId = page.nextCursorConvId;
        // Each good page moves up one ladder step until index 9, which then serves the remaining
        // pages.
        if (step < 9) ++step;
    }
    // Each break above ends here, including a failed first page, while superseded runs have
    // already returned. The rows come from the window as stored, not from the filtered list, with
    // the cached seed standing in if the window is gone. Writing them again also renews their
    // expiry.
    const QList<InboxConversationLocal> finalRows = hooks.window().value_or(seed);
    co_await cache.persist(channel, finalRows, d::kPersonalSource);
    co_return outcome;
}

} // namespace kavelin::message
