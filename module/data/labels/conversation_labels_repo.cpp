/*
 * Serves a channel's conversation label catalog and the number of conversations per label. Catalog
 * reads try memory, then the cache store, then Supabase. A channel name is first turned into a
 * scope, which keys the caches, fetch times, hot sets and deduplicators. A finished refresh fills
 * memory and starts a store write, and a catalog refresh also emits catalogUpdated. Postgres
 * change events mark scopes as out of date and refresh the hot ones. A change of user raises the
 * session number, which restores and refreshes compare after awaiting, so that results of an
 * earlier session are not stored.
 */
#include "labels/conversation_labels_repo.h"

#include "runtime/composition/composition_scope.h"
#include "runtime/composition/composition_slot.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json_lenient.h"
#include "app_services/realtime_safety.h"
#include "app_services/safe_supabase_failure.h"
#include "app_services/session_user_source.h"
#include "app_services/supabase_ready.h"
#include "supabase/query_builder.h"
#include "supabase/realtime_channel.h"
#include "supabase/realtime_client.h"
#include "supabase/supabase_client.h"

#include <functional>

namespace kavelin::message {

using services::SupabaseReady;
namespace scopes = ConversationLabelsChannelSupport;

namespace labels_repo_detail {

// The schema named by the queries, the save call and the change subscriptions below.
const QString kChat = QStringLiteral("chat");

void log(const QString &line) { debuglog::writeLine(line); }

QString textOf(json::View value) { return value.isNull() ? QString() : json::lenient::text(value); }

QString errorText(std::exception_ptr error) { return services::SafeSupabaseFailure::from(error).message; }

// Keeps order and repeats as given; the lists passed in have already been through cleanAliases or
// cleanIds.
QList<Json> jsonList(const QStringList &values) {
    QList<Json> list;
    for (const QString &value : values) list.append(Json(value));
    return list;
}

// Trimmed, no empty id, each once in its first place.
QStringList cleanIds(const QStringList &ids) {
    QStringList clean;
    for (const QString &id : ids) {
        const QString trimmed = id.trimmed();
        if (!trimmed.isEmpty() && !clean.contains(trimmed)) clean.append(trimmed);
    }
    return clean;
}

using QueryMaker = std::function<supabase::QueryBuilder()>;

// The rows of every page read in place: each page's document is kept, so that the views of its
// rows stay valid as long as this lives.
struct PagedRows {
    std::vector<supabase::Answer> pages;
    std::vector<json::View> rows;
};

// Every row of the query, page after page of at most the REST row cap; a page shorter than the
// cap is the last. The query's order must be total so that pages neither skip nor repeat rows.
Task<PagedRows> readEveryRow(QueryMaker make) {
    PagedRows read;
    qint64 offset = 0;
    for (;;) {
        // A new builder for each page, since the range is set on it. Calling the maker again also
        // repeats its check that the client still exists after the previous await.
        supabase::QueryBuilder query = make();
        // Both ends of the range are inclusive. With a cap of 3 and 7 rows the pages are 0-2, 3-5
        // and 6-8, and the single row of the third ends the loop. With 6 rows a third, empty page
        // ends it.
        query.range(offset, offset + ConversationLabelsRepo::kRowCap - 1).timeout(ConversationLabelsRepo::kReadTimeoutMicros);
        supabase::QueryAnswer page = co_await query.executeAnswer();
        qint64 received = 0;
        for (const json::View row : page.rows.value.items()) {
            read.rows.push_back(row);
            ++received;
        }
        // The views collected above are used after this move, so moving an answer must leave its
        // parsed document where it is.
        read.pages.push_back(std::move(page.rows));
        if (received < ConversationLabelsRepo::kRowCap) break;
        offset += received;
    }
    co_return read;
}

QList<ConversationLabel> labelsOfGroups(const QList<ConversationLabelGroup> &groups) {
    QList<ConversationLabel> labels;
    for (const ConversationLabelGroup &group : groups) labels.append(group.labels);
    return labels;
}

// The store record holds plain maps; restoreCatalog turns them back into groups with
// ConversationLabelGroup::fromMap.
QList<Json> groupMaps(const QList<ConversationLabelGroup> &groups) {
    QList<Json> maps;
    for (const ConversationLabelGroup &group : groups) maps.append(group.toMap());
    return maps;
}

} // namespace labels_repo_detail

// Makes the repo on first use and opens its change channel. Following the session may not be
// possible yet, because the user source can be missing or can throw, so later calls try again
// until _following is set.
ConversationLabelsRepo &ConversationLabelsRepo::instance() {
    auto &holder = compositionScoped<std::unique_ptr<ConversationLabelsRepo>>();
    if (!holder) {
        holder = std::make_unique<ConversationLabelsRepo>();
        holder->ensureRealtimeInvalidation();
    }
    if (!holder->_following)
        if (auto *users = CompositionSlot<services::SessionUserSource>::getOrNull()) holder->followSession(*users);
    return *holder;
}

// _cache is built on *_store, so _store has to be declared before it in the class: members are
// initialised in declaration order, whatever this list says.
ConversationLabelsRepo::ConversationLabelsRepo(Clock &clock)
    : _clock(clock), _store(cache::createCacheStore(clock)), _cache(*_store) {}

ConversationLabelsRepo::~ConversationLabelsRepo() {
    // The auth callback holds a plain this pointer, so the subscription ends before anything else
    // is taken down.
    _sessionSubscription.reset();
    if (_channel && _channelClient) {
        auto removal = services::RealtimeSafety::safeRemoveChannel(_channelClient->realtime(), std::move(_channel),
                                                                   QStringLiteral("labels_repo_end"));
        Q_UNUSED(removal);
    }
}

void ConversationLabelsRepo::followSession(services::SessionUserSource &users) {
    // Until the backend client is made there is no session to follow; a later use tries again.
    try {
        _sessionSubscription = users.onAuthChange([this](const std::optional<QString> &userId) {
            // A repeated event for the same user, such as "u1" after "u1", keeps the caches. A
            // sign-out has no user id and therefore clears them, even when nobody was signed in
            // before.
            const bool sameUser = userId && _sessionUser && *userId == *_sessionUser;
            _sessionUser = userId;
            if (!sameUser) clearSession();
        });
        _sessionUser = users.currentUserId();
        _following = true;
    } catch (...) {
        // A failure may come after the subscription was made. Dropping it here keeps the next
        // attempt from leaving two callbacks, and _following stays false so that instance() makes
        // that attempt.
        _sessionSubscription = Subscription();
        _sessionUser = std::nullopt;
    }
}

void ConversationLabelsRepo::clearSession() {
    // Restores and refreshes remember this number when they start. Raising it makes those still
    // running see a mismatch after their await and leave the emptied caches alone.
    ++_session;
    _groupsCache.clear();
    _catalogFetchedAt.clear();
    _hotCatalogScopes.clear();
    _countsCache.clear();
    _countsFetchedAt.clear();
    _hotCountsScopes.clear();
    // Reads of the old session still running keep their own maps; nobody new joins them.
    _restoreDeduplicator = {};
    _refreshDeduplicator = {};
    _countsDeduplicator = {};
    // Together with the reset of _channel below this lifts both guards of
    // ensureRealtimeInvalidation, so the next refresh can open a channel for the new session.
    _subscribing = false;
    if (_channel && _channelClient) {
        auto removal = services::RealtimeSafety::safeRemoveChannel(_channelClient->realtime(), std::move(_channel),
                                                                   QStringLiteral("labels_session_change"));
        Q_UNUSED(removal);
    }
    // Still needed after the removal above, which is skipped when the client is already gone; the
    // old channel would then stay here and block a new one.
    _channel.reset();
    _channelClient.clear();
}

// Needs both the groups and a fetch time. An invalidation can stamp a scope whose groups were
// never loaded, and such a scope must still read as having no catalog.
std::optional<LabelCatalogSnapshot> ConversationLabelsRepo::peekCatalogSnapshot(const QString &channel) const {
    const QString scope = scopes::cacheKeyFor(channel);
    const auto groups = _groupsCache.constFind(scope);
    if (groups == _groupsCache.constEnd() || !_catalogFetchedAt.contains(scope)) return std::nullopt;
    return LabelCatalogSnapshot::ofGroups(*groups);
}

QHash<QString, ConversationLabel> ConversationLabelsRepo::cachedLabelLookup(const QString &channel) const {
    QHash<QString, ConversationLabel> lookup;
    // Without a catalog in memory the lookup is empty; nothing is fetched. If an id occurs twice,
    // the later label replaces the earlier one.
    if (const auto snapshot = peekCatalogSnapshot(channel))
        for (const ConversationLabel &label : snapshot->labels) lookup.insert(label.id, label);
    return lookup;
}

bool ConversationLabelsRepo::isCatalogStale(const QString &channel) const {
    const QString scope = scopes::cacheKeyFor(channel);
    const auto at = _catalogFetchedAt.constFind(scope);
    // A scope without a fetch time is passed on as nullopt, leaving cacheIsStale to judge that
    // case as well as the age.
    return cache::cacheIsStale(at == _catalogFetchedAt.constEnd() ? std::nullopt : std::optional<Instant>(*at), _clock);
}

// Reads groups and labels with separate queries and joins them here by group_id. Without a client
// it returns an empty list instead of throwing. Query errors and a sort_order that is no number do
// reach the caller.
Task<QList<ConversationLabelGroup>> ConversationLabelsRepo::fetchLabelGroups(QString channel) {
    namespace d = labels_repo_detail;
    QPointer<supabase::SupabaseClient> client = SupabaseReady::clientOrNull();
    if (!client) {
        d::log(QStringLiteral("[labels][repo] groups skipped: server_not_ready"));
        co_return QList<ConversationLabelGroup>();
    }
    const LabelChannelResolution r = scopes::resolve(channel);
    d::log(QStringLiteral("[labels][repo] groups query raw=%1 normalized=%2 aliases=%3")
               .arg(r.raw, r.normalized, r.aliases.join(QLatin1Char('|'))));
    const auto groupQuery = [client](QStringList aliases) -> d::QueryMaker {
        // Runs once per page with an await between the runs, so the client is checked each time.
        // If it was destroyed meanwhile, the read ends with an error and not with a partial list.
        return [client, aliases]() {
            if (!client) throw services::ServerUnavailableError();
            supabase::QueryBuilder query = client->from(QStringLiteral("label_groups"));
            // Several groups can share a sort_order, so id is the second key. Without it, rows of
            // equal order could change places between two page requests and be skipped or read
            // twice.
            query.schema(d::kChat)
                .select(QStringLiteral("id, name, channel, sort_order"))
                .in(QStringLiteral("channel"), d::jsonList(aliases))
                .order(QStringLiteral("sort_order"), false)
                .order(QStringLiteral("id"));
            return query;
        };
    };
    const auto labelQuery = [client](QStringList aliases) -> d::QueryMaker {
        return [client, aliases]() {
            if (!client) throw services::ServerUnavailableError();
            supabase::QueryBuilder query = client->from(QStringLiteral("labels"));
            query.schema(d::kChat)
                .select(QStringLiteral("id, name, color_hex, color, group_id, sort_order, channel, help_text"))
                .in(QStringLiteral("channel"), d::jsonList(aliases))
                .order(QStringLiteral("sort_order"), false)
                .order(QStringLiteral("id"));
            return query;
        };
    };
    QStringList used = r.aliases;
    d::PagedRows groupRows = co_await d::readEveryRow(groupQuery(used));
    d::PagedRows labelRows = co_await d::readEveryRow(labelQuery(used));
    // Finding no group decides on the second try; finding no label does not. Both lists are then
    // read again, so that groups and labels come from the same alias set. "members" goes from
    // three channel names to eight here, while "all" and "visitors" have no fallback.
    if (groupRows.rows.empty() && !r.fallbackAliases.isEmpty()) {
        d::log(QStringLiteral("[labels][repo] groups primary empty normalized=%1 fallbackAliases=%2")
                   .arg(r.normalized, r.fallbackAliases.join(QLatin1Char('|'))));
        used = r.fallbackAliases;
        groupRows = co_await d::readEveryRow(groupQuery(used));
        labelRows = co_await d::readEveryRow(labelQuery(used));
    }
    QHash<QString, QList<ConversationLabel>> byGroup;
    for (const json::View row : labelRows.rows) {
        const ConversationLabel label = ConversationLabel::fromMap(row);
        // A label without a group is left out, and so is one whose group_id matches none of the
        // group rows, because only the groups' own labels reach the result. The log line below
        // still counts them.
        if (!label.groupId || label.groupId->isEmpty()) continue;
        byGroup[*label.groupId].append(label);
    }
    QList<ConversationLabelGroup> groups;
    for (const json::View row : groupRows.rows) {
        ConversationLabelGroup group;
        group.id = d::textOf(row.member("id"));
        group.name = d::textOf(row.member("name"));
        const json::View rowChannel = row.member("channel");
        // A row without a channel takes the scope that was asked for, not the "members" default of
        // the record.
        group.channel = rowChannel.isNull() ? r.normalized : d::textOf(rowChannel);
        group.sortOrder = labelSortOrderOf(row.member("sort_order"));
        group.labels = byGroup.value(group.id);
        // Rows came ordered by the query, but a null sort_order counts as 0 here, so sorting again
        // puts such labels where their record says they belong. The sort is stable, so labels of
        // equal order keep their id order.
        sortLabelsBySortOrder(group.labels);
        groups.append(std::move(group));
    }
    sortGroupsBySortOrder(groups);
    d::log(QStringLiteral("[labels][repo] groups loaded normalized=%1 aliasesUsed=%2 groups=%3 labels=%4")
               .arg(r.normalized, used.join(QLatin1Char('|')))
               .arg(groups.size())
               .arg(labelRows.rows.size()));
    co_return groups;
}

// Fills memory from the cache store without touching the network. Nullopt means there was no
// usable record, and the two snapshot methods then go on to a fetch.
Task<std::optional<LabelCatalogSnapshot>> ConversationLabelsRepo::restoreCatalog(QString channel) {
    const QString scope = scopes::cacheKeyFor(channel);
    if (auto snapshot = peekCatalogSnapshot(scope)) co_return snapshot;
    QPointer<ConversationLabelsRepo> self(this);
    const quint64 session = _session;
    std::function<Task<std::optional<LabelCatalogSnapshot>>()> restore =
        [self, scope, session]() -> Task<std::optional<LabelCatalogSnapshot>> {
        if (!self) co_return std::nullopt;
        std::optional<ConversationLabelsCatalogCacheRecord> record = co_await self->_cache.readCatalog(scope);
        // The await may have outlived the repo or the session. The pointer has to be tested first,
        // since the session number is read through it.
        if (!self || !record || self->_session != session) co_return std::nullopt;
        // Built apart from the cache, so a map that throws halfway leaves memory as it was.
        QList<ConversationLabelGroup> groups;
        try {
            for (const Json &map : record->groups) groups.append(ConversationLabelGroup::fromMap(map));
        } catch (...) {
            co_return std::nullopt; // an unreadable record reads as none
        }
        self->_groupsCache.insert(scope, groups);
        // The age counts from the first fetch.
        self->_catalogFetchedAt.insert(scope, record->fetchedAt);
        self->_hotCatalogScopes.insert(scope);
        labels_repo_detail::log(QStringLiteral("[labels][repo] catalog restored key=%1 groups=%2 labels=%3")
                                    .arg(scope)
                                    .arg(groups.size())
                                    .arg(record->labels.size()));
        // Sent after memory is filled, so a listener that peeks at the catalog from the signal
        // finds the restored groups.
        emit self->catalogUpdated(scope);
        co_return LabelCatalogSnapshot::ofGroups(groups);
    };
    // The function is a coroutine lambda, and its captures live in the closure and not in the
    // coroutine frame. It is therefore moved into the deduplicator, which has to keep it until the
    // task has ended.
    co_return co_await _restoreDeduplicator.run(scope, std::move(restore));
}

Task<LabelCatalogSnapshot> ConversationLabelsRepo::refreshCatalog(QString channel) {
    // Refreshes pass through here, which is how a channel given up after an error or a session
    // change gets opened again.
    ensureRealtimeInvalidation();
    const QString scope = scopes::cacheKeyFor(channel);
    QPointer<ConversationLabelsRepo> self(this);
    const quint64 session = _session;
    std::function<Task<LabelCatalogSnapshot>()> refresh = [self, channel, scope, session]() -> Task<LabelCatalogSnapshot> {
        namespace d = labels_repo_detail;
        const LabelChannelResolution r = scopes::resolve(channel);
        d::log(QStringLiteral("[labels][repo] catalog refresh start raw=%1 normalized=%2").arg(r.raw, r.normalized));
        if (!self) throw services::ServerUnavailableError();
        // If this throws, nothing below runs: the groups in memory and their fetch time stay, and
        // the error goes to whoever awaits the refresh.
        QList<ConversationLabelGroup> groups = co_await self->fetchLabelGroups(channel);
        LabelCatalogSnapshot snapshot = LabelCatalogSnapshot::ofGroups(groups);
        // A catalog read for the previous account is handed to its callers, never stored.
        if (!self || self->_session != session) co_return snapshot;
        // One reading of the clock serves both memory and the record, so a later restore gives the
        // catalog the same age that it has in memory now.
        const Instant now = self->_clock.now();
        self->_groupsCache.insert(scope, groups);
        self->_catalogFetchedAt.insert(scope, now);
        self->_hotCatalogScopes.insert(scope);
        ConversationLabelsCatalogCacheRecord record;
        record.normalizedChannel = scope;
        record.fetchedAt = now;
        record.groups = d::groupMaps(groups);
        for (const ConversationLabel &label : snapshot.labels) record.labels.append(label.toMap());
        // Not awaited: callers get their snapshot without waiting for the store.
        auto write = self->_cache.writeCatalog(std::move(record));
        Q_UNUSED(write);
        d::log(QStringLiteral("[labels][repo] catalog refresh done key=%1 groups=%2 labels=%3")
                   .arg(scope)
                   .arg(groups.size())
                   .arg(snapshot.labels.size()));
        emit self->catalogUpdated(scope);
        co_return snapshot;
    };
    co_return co_await _refreshDeduplicator.run(scope, std::move(refresh));
}

// Answers from what is at hand, even if it is out of date, and waits for the server only when
// neither memory nor the store has a catalog. The caller is not given the refresh started behind
// it; the new catalog is announced through catalogUpdated.
Task<LabelCatalogSnapshot> ConversationLabelsRepo::snapshotCatalogStaleWhileRevalidate(QString channel) {
    const QString scope = scopes::cacheKeyFor(channel);
    std::optional<LabelCatalogSnapshot> snapshot = peekCatalogSnapshot(scope);
    if (!snapshot) snapshot = co_await restoreCatalog(channel);
    if (snapshot) {
        // Marks the scope as in use, so that later change events refresh it at once instead of
        // just marking it out of date.
        _hotCatalogScopes.insert(scope);
        if (isCatalogStale(scope)) {
            auto behind = refreshCatalog(channel);
            Q_UNUSED(behind);
        }
        co_return std::move(*snapshot);
    }
    co_return co_await refreshCatalog(channel);
}

// Like snapshotCatalogStaleWhileRevalidate, but the envelope carries the refresh that is still
// running, so the caller can wait for the newer catalog after showing the first.
Task<LabelCatalogEnvelope> ConversationLabelsRepo::snapshotCatalogWithRefresh(QString channel) {
    const QString scope = scopes::cacheKeyFor(channel);
    _hotCatalogScopes.insert(scope);
    std::optional<LabelCatalogSnapshot> snapshot = peekCatalogSnapshot(scope);
    if (!snapshot) snapshot = co_await restoreCatalog(channel);
    if (!snapshot) {
        LabelCatalogSnapshot fetched = co_await refreshCatalog(channel);
        // The catalog was read just now, so there is no further refresh to wait for.
        co_return LabelCatalogEnvelope{std::move(fetched), std::nullopt};
    }
    LabelCatalogEnvelope envelope{*snapshot, std::nullopt};
    // A catalog without groups or without labels is asked for again even while it is young, so an
    // empty result is not kept for the full cache time.
    if (isCatalogStale(scope) || snapshot->groups.isEmpty() || snapshot->labels.isEmpty()) {
        SharedCompletion<LabelCatalogSnapshot> refresh;
        settle(refreshCatalog(channel), refresh);
        envelope.refresh = refresh;
    }
    co_return envelope;
}

// ---- realtime invalidation

void ConversationLabelsRepo::ensureRealtimeInvalidation() {
    // Makes repeated calls harmless: one channel at a time. Without a client nothing is marked, so
    // a later call starts over.
    if (_channel || _subscribing) return;
    supabase::SupabaseClient *client = SupabaseReady::clientOrNull();
    if (!client) return;
    _subscribing = true;
    // Remembered because the channel has to be removed from the client that made it, and
    // clientOrNull might return another one by then.
    _channelClient = client;
    _channel = client->realtime().channel(QString::fromLatin1(kRealtimeChannel));
    QPointer<ConversationLabelsRepo> self(this);
    // Held weakly because the channel keeps the status callback; a strong pointer inside it would
    // keep the channel alive through itself.
    std::weak_ptr<supabase::RealtimeChannel> made = _channel;
    for (const char *table : {"labels", "label_groups", "conversation_labels"}) {
        const QString name = QString::fromLatin1(table);
        _channel->onPostgresChanges(QStringLiteral("*"), labels_repo_detail::kChat, name, QString(),
                                    [self, name](const supabase::PostgresChangePayload &change) {
                                        if (!self) return;
                                        const json::View fresh = change.record.member("channel");
                                        const json::View old = change.oldRecord.member("channel");
                                        std::optional<QString> channel;
                                        // The new row is preferred. A delete brings no new row, so
                                        // the old one gives the channel. With neither, nullopt
                                        // leaves the choice of scopes to impactedScopes.
                                        if (!fresh.isNull()) channel = labels_repo_detail::textOf(fresh);
                                        else if (!old.isNull()) channel = labels_repo_detail::textOf(old);
                                        self->handleRealtimeInvalidation(channel, name);
                                    });
    }
    _channel->subscribe([self, made](supabase::ChannelStatus status, const QString &error) {
        if (!self) return;
        const std::shared_ptr<supabase::RealtimeChannel> channel = made.lock();
        if (!channel || channel != self->_channel) return; // a channel already given up
        self->_subscribing = false;
        // Other states need no action here; the two failures give the channel up.
        if (status != supabase::ChannelStatus::channelError && status != supabase::ChannelStatus::timedOut) return;
        labels_repo_detail::log(QStringLiteral("[labels][repo] realtime status=%1 error=%2")
                                    .arg(status == supabase::ChannelStatus::channelError ? QStringLiteral("channelError")
                                                                                        : QStringLiteral("timedOut"),
                                         error));
        self->onChannelFailed(channel);
    });
}

void ConversationLabelsRepo::onChannelFailed(std::shared_ptr<supabase::RealtimeChannel> channel) {
    // Removed from the client, so that it stops joining again by itself beside the next one.
    QPointer<supabase::SupabaseClient> client = _channelClient;
    // The members are cleared before the removal starts. A status that the old channel still
    // reports then fails the comparison with _channel in the subscribe callback, and the next
    // refresh can open a new channel.
    _channel.reset();
    _channelClient.clear();
    _subscribing = false;
    if (client) {
        auto removal = services::RealtimeSafety::safeRemoveChannel(client->realtime(), std::move(channel),
                                                                   QStringLiteral("labels_channel_error"));
        Q_UNUSED(removal);
    }
}

// Picks the scopes that a change can affect. An event for "visitors" while "all" is cached gives
// both, since "all" includes the visitors' rows. If there is neither an event scope nor an "all"
// in use, the hot and the cached scopes are taken together.
QSet<QString> ConversationLabelsRepo::impactedScopes(const QString &eventScope, bool counts) const {
    const auto &memory = counts ? _countsCache.keys() : _groupsCache.keys();
    const QSet<QString> &hot = counts ? _hotCountsScopes : _hotCatalogScopes;
    const QString all = QStringLiteral("all");
    QSet<QString> impacted;
    if (!eventScope.isEmpty()) impacted.insert(eventScope);
    if (memory.contains(all) || hot.contains(all)) impacted.insert(all);
    if (impacted.isEmpty()) {
        // A copy, not a reference: the caller walks the result while the refreshes it starts may
        // insert into the hot set itself.
        impacted = hot;
        for (const QString &scope : memory) impacted.insert(scope);
    }
    return impacted;
}

void ConversationLabelsRepo::handleRealtimeInvalidation(const std::optional<QString> &channel, const QString &table) {
    const QString eventScope = channel ? scopes::cacheKeyFor(*channel) : QString();
    const Instant epoch;
    if (table == QLatin1String("labels") || table == QLatin1String("label_groups")) {
        for (const QString &scope : impactedScopes(eventScope, false)) {
            // The fetch time is replaced, not removed. peekCatalogSnapshot needs an entry, so the
            // old groups can still be shown until the refresh is done. A scope that is not hot is
            // merely stamped, and its next reader finds it out of date.
            _catalogFetchedAt.insert(scope, epoch);
            if (_hotCatalogScopes.contains(scope)) {
                auto refresh = refreshCatalog(scope);
                Q_UNUSED(refresh);
            }
        }
    } else if (table == QLatin1String("conversation_labels")) {
        // A changed link between a conversation and a label alters the counts but not the catalog,
        // so this branch leaves the catalog's fetch times alone.
        for (const QString &scope : impactedScopes(eventScope, true)) {
            _countsFetchedAt.insert(scope, epoch);
            if (_hotCountsScopes.contains(scope)) {
                auto refresh = refreshCounts(scope);
                Q_UNUSED(refresh);
            }
        }
    }
}

// ---- counts and the save

std::optional<LabelCounts> ConversationLabelsRepo::cachedCounts(const QString &channel) const {
    const auto found = _countsCache.constFind(scopes::cacheKeyFor(channel));
    if (found == _countsCache.constEnd()) return std::nullopt;
    return *found;
}

// Sends the complete new set of label ids for the conversation, not the difference. A missing
// client or a failed call throws before the counts are touched, so they change only after a save
// that the server accepted.
Task<void> ConversationLabelsRepo::setConversationLabels(QString channel, QString conversationId, QStringList labelIds,
                                                         QStringList previousLabelIds) {
    namespace d = labels_repo_detail;
    QPointer<supabase::SupabaseClient> client = SupabaseReady::clientOrNull();
    if (!client) throw services::ServerUnavailableError();
    const QStringList ids = d::cleanIds(labelIds);
    // Starts as an array so that a conversation losing its last label sends an empty array and not
    // null.
    Json idList = Json::array();
    for (const QString &id : ids) idList.push_back(id);
    supabase::RpcOptions options;
    options.schema = d::kChat;
    options.timeoutMicros = kSaveTimeoutMicros;
    const Json params{{"p_conversation_id", conversationId}, {"p_label_ids", idList}};
    co_await client->rpcAnswer(QStringLiteral("set_conversation_labels_v1"), params, options);
    updateCountsCacheAfterSave(channel, labelIds, previousLabelIds);
}

void ConversationLabelsRepo::updateCountsCacheAfterSave(const QString &channel, const QStringList &labelIds,
                                                        const QStringList &previousLabelIds) {
    const QString scope = scopes::cacheKeyFor(channel);
    // Applies the difference without asking the server. With counts a:3 and b:1, previous labels a
    // and b, and new labels b and c, the result is a:2, b:1 and c:1. The lower bound of 0 covers a
    // label missing from the cached counts.
    LabelCounts counts = _countsCache.value(scope);
    for (const QString &id : previousLabelIds)
        if (!labelIds.contains(id)) counts[id] = std::max<qint64>(0, counts.value(id, 0) - 1);
    for (const QString &id : labelIds)
        if (!previousLabelIds.contains(id)) counts[id] = counts.value(id, 0) + 1;
    const Instant now = _clock.now();
    _countsCache.insert(scope, counts);
    _countsFetchedAt.insert(scope, now);
    _hotCountsScopes.insert(scope);
    auto write = _cache.writeCounts(ConversationLabelsCountsCacheRecord{scope, now, 1, counts});
    Q_UNUSED(write);
}

Task<LabelCountsSnapshot> ConversationLabelsRepo::refreshCounts(QString channel) {
    ensureRealtimeInvalidation();
    const QString scope = scopes::cacheKeyFor(channel);
    QPointer<ConversationLabelsRepo> self(this);
    const quint64 session = _session;
    std::function<Task<LabelCountsSnapshot>()> refresh = [self, scope, session]() -> Task<LabelCountsSnapshot> {
        if (!self) co_return LabelCountsSnapshot{};
        LabelCounts counts = co_await self->fetchLabelConversationCounts(scope);
        // A result that belongs to an earlier session is dropped before memory and the store are
        // written.
        if (!self || self->_session != session) co_return LabelCountsSnapshot{};
        const Instant now = self->_clock.now();
        self->_countsCache.insert(scope, counts);
        self->_countsFetchedAt.insert(scope, now);
        self->_hotCountsScopes.insert(scope);
        auto write = self->_cache.writeCounts(ConversationLabelsCountsCacheRecord{scope, now, 1, counts});
        Q_UNUSED(write);
        labels_repo_detail::log(
            QStringLiteral("[labels][repo] counts refresh done key=%1 labels=%2").arg(scope).arg(counts.size()));
        co_return LabelCountsSnapshot{};
    };
    co_return co_await _countsDeduplicator.run(scope, std::move(refresh));
}

// Collects conversation ids in a set per label, so a pair that occurs twice counts once: rows
// c1/L, c1/L and c2/L give L a count of 2. Rows lacking either id are skipped.
LabelCounts ConversationLabelsRepo::countDistinctConversationsByLabel(const std::vector<json::View> &rows) {
    namespace d = labels_repo_detail;
    QHash<QString, QSet<QString>> seen;
    for (const json::View row : rows) {
        const QString label = d::textOf(row.member("label_id")).trimmed();
        const json::View conversation = row.member("conversation_id");
        const QString id = d::textOf(conversation.isNull() ? row.member("conv_id") : conversation).trimmed();
        if (label.isEmpty() || id.isEmpty()) continue;
        seen[label].insert(id);
    }
    LabelCounts counts;
    for (auto it = seen.constBegin(); it != seen.constEnd(); ++it) counts.insert(it.key(), it.value().size());
    return counts;
}

// Brings the shapes a label column can have down to single entries: an array, one object, JSON
// text holding either, or a comma-separated list, where "a, b," visits a and b. The views passed
// to visit can point into locals of this method, so the visitor must copy what it wants to keep.
void ConversationLabelsRepo::forEachDynamicEntry(json::View value, const std::function<void(json::View)> &visit) {
    if (value.isArray()) {
        for (const json::View entry : value.items()) visit(entry);
        return;
    }
    if (value.isObject()) {
        visit(value);
        return;
    }
    if (!value.isString()) return;
    const QString text = json::string(value).trimmed();
    if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return;
    // JSON is tried before the comma split; otherwise text such as ["a","b"] would be cut into
    // pieces with brackets and quotes in them.
    if (const json::DocumentResult decoded = json::readDocument(text.toUtf8())) {
        const json::View root = decoded.root();
        if (root.isArray())
            for (const json::View entry : root.items()) visit(entry);
        else if (root.isObject())
            visit(root);
        return;
    }
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QString trimmed = part.trimmed();
        if (trimmed.isEmpty()) continue;
        const Json entry(trimmed);
        visit(entry);
    }
}

// Gathers ids from the columns that may hold them, each id once. A row with label_id "a",
// label_ids "a,b" and labels [{"id":"c"}] gives a, b, c. Nulls, blanks, the word "null" and nested
// containers are dropped by add.
QStringList ConversationLabelsRepo::extractLabelIdsFromConversationRow(json::View row) {
    namespace d = labels_repo_detail;
    QStringList ids;
    const auto add = [&ids](json::View candidate) {
        if (candidate.isNull() || candidate.isObject() || candidate.isArray()) return;
        const QString text = d::textOf(candidate).trimmed();
        if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0 || ids.contains(text)) return;
        ids.append(text);
    };
    add(row["label_id"]);
    forEachDynamicEntry(row["label_ids"], add);
    forEachDynamicEntry(row["labels_ids"], add);
    forEachDynamicEntry(row["labels"], [&add](json::View entry) {
        if (!entry.isObject()) {
            add(entry);
            return;
        }
        // The first key that is not null decides: an entry whose id is null and whose label_id is
        // "x" adds x.
        for (const char *key : {"id", "label_id", "labelId"}) {
            const json::View id = entry[key];
            if (!id.isNull()) {
                add(id);
                return;
            }
        }
    });
    return ids;
}

// Tries the label state view first, then counts from the label and link tables. An error in the
// view is treated like an empty answer, whereas an error in the tables goes to the caller.
Task<LabelCounts> ConversationLabelsRepo::fetchCountsDirect(QPointer<supabase::SupabaseClient> client,
                                                            LabelChannelResolution resolution) {
    namespace d = labels_repo_detail;
    if (!client) throw services::ServerUnavailableError();
    LabelCounts fromView;
    try {
        const d::QueryMaker view = [client, resolution]() {
            if (!client) throw services::ServerUnavailableError();
            // A conversation with several labels has several rows here, so label_id follows
            // conversation_id in the order to keep the pages from overlapping.
            supabase::QueryBuilder query = client->from(QStringLiteral("support_perf_current_label_state_v1"));
            query.schema(d::kChat)
                .select(QStringLiteral("conversation_id, label_id, label_channel"))
                .in(QStringLiteral("label_channel"), d::jsonList(resolution.aliases))
                .order(QStringLiteral("conversation_id"))
                .order(QStringLiteral("label_id"));
            return query;
        };
        const d::PagedRows read = co_await d::readEveryRow(view);
        fromView = countDistinctConversationsByLabel(read.rows);
    } catch (...) {
        fromView.clear();
    }
    if (!fromView.isEmpty()) co_return fromView;
    const auto labelIds = [client](QStringList aliases) -> d::QueryMaker {
        return [client, aliases]() {
            if (!client) throw services::ServerUnavailableError();
            supabase::QueryBuilder query = client->from(QStringLiteral("labels"));
            query.schema(d::kChat).select(QStringLiteral("id")).in(QStringLiteral("channel"), d::jsonList(aliases)).order(QStringLiteral("id"));
            return query;
        };
    };
    d::PagedRows idRows = co_await d::readEveryRow(labelIds(resolution.aliases));
    if (idRows.rows.empty() && !resolution.fallbackAliases.isEmpty())
        idRows = co_await d::readEveryRow(labelIds(resolution.fallbackAliases));
    QStringList ids;
    for (const json::View row : idRows.rows) ids.append(d::textOf(row.member("id")));
    ids = d::cleanIds(ids);
    // Without label ids there is nothing to count, and the link query is not sent with an empty
    // list.
    if (ids.isEmpty()) co_return LabelCounts();
    const d::QueryMaker links = [client, ids]() {
        if (!client) throw services::ServerUnavailableError();
        supabase::QueryBuilder query = client->from(QStringLiteral("conversation_labels"));
        query.schema(d::kChat)
            .select(QStringLiteral("conversation_id, label_id"))
            .in(QStringLiteral("label_id"), d::jsonList(ids))
            .order(QStringLiteral("conversation_id"))
            .order(QStringLiteral("label_id"));
        return query;
    };
    const d::PagedRows read = co_await d::readEveryRow(links);
    co_return countDistinctConversationsByLabel(read.rows);
}

// Works through three stages: the direct count, the inbox conversation view if that finds nothing,
// and the direct count once more if something threw on the way. Errors are logged or absorbed
// here, so callers get a map, possibly empty, and not an exception.
Task<LabelCounts> ConversationLabelsRepo::fetchLabelConversationCounts(QString channel) {
    namespace d = labels_repo_detail;
    QPointer<supabase::SupabaseClient> client = SupabaseReady::clientOrNull();
    if (!client) {
        d::log(QStringLiteral("[labels][repo] counts skipped: server_not_ready"));
        co_return LabelCounts();
    }
    const LabelChannelResolution r = scopes::resolve(channel);
    const QString aliases = r.aliases.join(QLatin1Char('|'));
    d::log(QStringLiteral("[labels][repo] counts query raw=%1 normalized=%2 aliases=%3").arg(r.raw, r.normalized, aliases));
    // C++ does not allow co_await inside a catch handler, so the handler just sets this flag and
    // the second attempt runs after it.
    bool failed = false;
    LabelCounts counts;
    try {
        counts = co_await fetchCountsDirect(client, r);
        if (!counts.isEmpty()) {
            d::log(QStringLiteral("[labels][repo] counts loaded direct normalized=%1 aliases=%2 labels=%3")
                       .arg(r.normalized, aliases)
                       .arg(counts.size()));
        } else {
            // A query that names an unknown column fails as a whole, so the column spellings are
            // tried one list after another. The first list that can be read is used, even if it
            // returns no rows.
            const QStringList columnLists{QStringLiteral("conv_id, label_ids, label_id, labels"),
                                          QStringLiteral("conv_id, labels_ids, label_id, labels"),
                                          QStringLiteral("conv_id, label_id, labels")};
            d::PagedRows rows;
            std::exception_ptr lastError;
            bool read = false;
            for (const QString &columns : columnLists) {
                const d::QueryMaker view = [client, columns, r]() {
                    if (!client) throw services::ServerUnavailableError();
                    supabase::QueryBuilder query = client->from(QStringLiteral("support_inbox_conversations_v1"));
                    query.schema(d::kChat).select(columns).in(QStringLiteral("channel"), d::jsonList(r.aliases)).order(QStringLiteral("conv_id"));
                    return query;
                };
                try {
                    rows = co_await d::readEveryRow(view);
                    read = true;
                } catch (...) {
                    lastError = std::current_exception();
                }
                if (read) break;
            }
            // Reached when none of the lists could be read. The last error goes to the outer
            // handler, which leads to the second direct attempt.
            if (!read) std::rethrow_exception(lastError);
            // Sets again, so several rows of one conversation add it once to each of its labels.
            QHash<QString, QSet<QString>> seen;
            for (const json::View row : rows.rows) {
                const QString id = d::textOf(row.member("conv_id")).trimmed();
                if (id.isEmpty()) continue;
                for (const QString &label : extractLabelIdsFromConversationRow(row)) seen[label].insert(id);
            }
            for (auto it = seen.constBegin(); it != seen.constEnd(); ++it) counts.insert(it.key(), it.value().size());
            d::log(QStringLiteral("[labels][repo] counts loaded normalized=%1 aliases=%2 conversations=%3 labels=%4")
                       .arg(r.normalized, aliases)
                       .arg(rows.rows.size())
                       .arg(counts.size()));
        }
    } catch (...) {
        failed = true;
    }
    // An empty result from a view that was read without error is an answer too and is returned as
    // it is.
    if (!failed) co_return counts;
    try {
        counts = co_await fetchCountsDirect(client, r);
    } catch (...) {
        d::log(QStringLiteral("[labels][repo] counts direct fallback failed normalized=%1 error=%2")
                   .arg(r.normalized, d::errorText(std::current_exception())));
        counts.clear();
    }
    if (!counts.isEmpty()) {
        d::log(QStringLiteral("[labels][repo] counts loaded direct_after_view_failure normalized=%1 aliases=%2 labels=%3")
                   .arg(r.normalized, aliases)
                   .arg(counts.size()));
        co_return counts;
    }
    d::log(QStringLiteral("[labels][repo] counts failed normalized=%1").arg(r.normalized));
    co_return LabelCounts();
}

} // namespace kavelin::message
