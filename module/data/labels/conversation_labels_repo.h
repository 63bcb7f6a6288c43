#pragma once

#include "cache/cache_store.h"
#include "labels/conversation_label_records.h"
#include "labels/label_catalog_cache.h"
#include "labels/request_deduplicator.h"
#include "plugin_api/subscription.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace supabase {
class RealtimeChannel;
class SupabaseClient;
} // namespace supabase

namespace kavelin::services {
class SessionUserSource;
}

namespace kavelin::message {

// A catalog read that may have started a refresh: the snapshot at hand, and the fresher one
// on its way when a refresh runs.
struct LabelCatalogEnvelope {
    LabelCatalogSnapshot snapshot;
    std::optional<SharedCompletion<LabelCatalogSnapshot>> refresh;
};

// A counts refresh is done; the counts are in the repository.
struct LabelCountsSnapshot {};

// The one source of the conversation label catalog of every channel scope: memory first, then
// its cache store, then the backend tables `labels` and `label_groups` (schema `chat`). A scope
// is stale 600 s after its fetch, or at once when the realtime channel
// "chat:conversation_labels_catalog" reports a change of its rows; stale scopes stay readable
// while the ones in use are fetched again. It also keeps, per scope, how many conversations
// carry each label, and saves a conversation's label set. Memory is emptied on sign-out and
// account change. One per composition root.
class ConversationLabelsRepo final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kReadTimeoutMicros = 15'000'000;
    static constexpr qint64 kSaveTimeoutMicros = 15'000'000;
    // The most rows the hosted REST layer answers per request; reads page past it.
    static constexpr qint64 kRowCap = 1000;
    static constexpr const char *kRealtimeChannel = "chat:conversation_labels_catalog";

    // The composition root's repository, following that root's session.
    static ConversationLabelsRepo &instance();
    explicit ConversationLabelsRepo(Clock &clock = Clock::shared());
    ~ConversationLabelsRepo() override;

    // Memory only, at once; no staleness test.
    std::optional<LabelCatalogSnapshot> peekCatalogSnapshot(const QString &channel) const;
    // Label id to label over the peeked snapshot; empty without one.
    QHash<QString, ConversationLabel> cachedLabelLookup(const QString &channel) const;
    // Memory, else the cache store (a stale one starts a refresh behind), else the backend.
    Task<LabelCatalogSnapshot> snapshotCatalogStaleWhileRevalidate(QString channel);
    // The same, handing over the refresh it started (stale, no group or no label).
    Task<LabelCatalogEnvelope> snapshotCatalogWithRefresh(QString channel);
    // The groups of the channel read from the backend, no cache touched; empty without a client.
    Task<QList<ConversationLabelGroup>> fetchLabelGroups(QString channel);
    bool isCatalogStale(const QString &channel) const;

    // Replaces the conversation's label set (`set_conversation_labels_v1`), then adjusts the
    // counts. Fails with "Serveur indisponible" without a client, or with the backend's error.
    Task<void> setConversationLabels(QString channel, QString conversationId, QStringList labelIds,
                                     QStringList previousLabelIds);
    void updateCountsCacheAfterSave(const QString &channel, const QStringList &labelIds,
                                    const QStringList &previousLabelIds);
    // Every row of the first source that answers; never fails (an empty map at worst).
    Task<LabelCounts> fetchLabelConversationCounts(QString channel);
    std::optional<LabelCounts> cachedCounts(const QString &channel) const;

    // The one invalidation channel; nothing while one exists, is being set up, or no client.
    void ensureRealtimeInvalidation();
    bool hasRealtimeChannel() const { return bool(_channel); }
    // A row change of `table` carrying `channel` (none when the row had no channel).
    void handleRealtimeInvalidation(const std::optional<QString> &channel, const QString &table);

    // Forgets catalogs and counts, and removes the channel (a later refresh builds a new one).
    void clearSession();
    void followSession(services::SessionUserSource &users);

    // The loose label-id forms of a conversation row ("label_id", "label_ids", "labels_ids",
    // "labels"), each id once.
    static QStringList extractLabelIdsFromConversationRow(json::View row);
    // Each entry of a list, an object, or a list or object written as text (a text that is no
    // JSON is read as ids separated by commas).
    static void forEachDynamicEntry(json::View value, const std::function<void(json::View)> &visit);
    static LabelCounts countDistinctConversationsByLabel(const std::vector<json::View> &rows);

    cache::CacheStore &cacheStore() { return *_store; }

signals:
    // A scope's catalog in memory was replaced.
    void catalogUpdated(const QString &scope);

private:
    Task<std::optional<LabelCatalogSnapshot>> restoreCatalog(QString channel);
    Task<LabelCatalogSnapshot> refreshCatalog(QString channel);
    Task<LabelCountsSnapshot> refreshCounts(QString channel);
    Task<LabelCounts> fetchCountsDirect(QPointer<supabase::SupabaseClient> client, LabelChannelResolution resolution);
    QSet<QString> impactedScopes(const QString &eventScope, bool counts) const;
    void onChannelFailed(std::shared_ptr<supabase::RealtimeChannel> channel);

    Clock &_clock;
    std::unique_ptr<cache::CacheStore> _store;
    ConversationLabelsCatalogCache _cache;
    QHash<QString, QList<ConversationLabelGroup>> _groupsCache;
    QHash<QString, Instant> _catalogFetchedAt;
    QSet<QString> _hotCatalogScopes;
    RequestDeduplicator<std::optional<LabelCatalogSnapshot>> _restoreDeduplicator;
    RequestDeduplicator<LabelCatalogSnapshot> _refreshDeduplicator;
    QHash<QString, LabelCounts> _countsCache;
    QHash<QString, Instant> _countsFetchedAt;
    QSet<QString> _hotCountsScopes;
    RequestDeduplicator<LabelCountsSnapshot> _countsDeduplicator;
    std::shared_ptr<supabase::RealtimeChannel> _channel;
    QPointer<supabase::SupabaseClient> _channelClient;
    bool _subscribing = false;
    // Moves with every session change: answers of reads begun before it are not stored.
    quint64 _session = 0;
    Subscription _sessionSubscription;
    std::optional<QString> _sessionUser;
    bool _following = false;
};

} // namespace kavelin::message
