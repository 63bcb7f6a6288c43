#pragma once

#include "cache/cache_store.h"
#include "chat_models/inbox_conversation_local.h"
#include "inbox_cache_records/team_inbox_row_payload.h"
#include "runtime/json/json_document.h"
#include "team_inbox_cache/safe_cache_chunk_loader.h"
#include "team_inbox_cache/team_inbox_manifest_edits.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kavelin::message {

struct TeamInboxCacheWriteResult {
    TeamInboxWindowManifest manifest;
    bool changed = false;
    // The payloads a batch write serialised, one per row it wrote.
    TeamInboxRowPayloads payloads;
};

// What a restore or a replay step handed back, and how far the exact id list is restored.
struct TeamInboxCacheReadResult {
    TeamInboxWindowManifest manifest;
    QList<InboxConversationLocal> rows;
    int exactIndexedCount = 0;
    int exactRestoredCount = 0;
    int replayTargetCount = 0;
    int exactPendingCount = 0;
    bool exactReplayComplete = true;
    int siblingSeededCount = 0;
    int exactReplayCursor = 0;
    TeamInboxHeldTime replayCheckpointAt;
    QString replayOrigin; // "manifeste exact", "vue plus large", "registre" joined by " + "; "aucune"; "reprise"
};

struct TeamInboxEntityLoadResult {
    QList<InboxConversationLocal> rows;
    QStringList foundIds;
    QStringList missingIds;
    QStringList filteredIds;
    int processedCount = 0;
};

// What the inbox list has shown, kept in memory so a list opens from local data before the
// backend answers: one entity record per conversation (per actor and source), one manifest per
// list query with its slices, the actor's manifest registry and two mirrored conversation
// registries. Every entry lives in the one in-memory store the cache owns and is read through
// the guarded loader. Keys start with the query's actor key, which names the signed-in user, so
// one account's windows are never restored for another.
class TeamInboxWindowCache final {
public:
    static inline const QString kListNamespace = QStringLiteral("team_inbox_list");
    static inline const QString kMetaNamespace = QStringLiteral("team_inbox_meta");
    static constexpr int kEntryVersion = 6;
    static constexpr int kManifestRegistryKeep = 96;
    static constexpr int kConversationRegistryCap = 2000;

    // `sessionActorKey` gives the session-scoped actor key older entries may sit under.
    TeamInboxWindowCache(std::unique_ptr<cache::CacheStore> store, SafeCacheChunkLoader &loader, Clock &clock,
                         std::function<QString()> sessionActorKey = {});

    cache::CacheStore &store() { return *_store; }
    SafeCacheChunkLoader &loader() { return _loader; }
    Clock &clock() { return _clock; }

    // Keys.
    static QString entityKeyFor(const QString &actorKey, const QString &source, const QString &id);
    static QString entityKey(const TeamInboxQueryState &query, const QString &id) {
        return entityKeyFor(query.actorKey(), query.source(), id);
    }
    static QString manifestRegistryKey(const QString &actorKey);
    static QString conversationRegistryKey(const QString &actorKey, const QString &source);
    static QString sourceEntityDirectoryKey(const QString &actorKey, const QString &source);

    // Manifests and their registry.
    Task<std::optional<TeamInboxWindowManifest>> readManifestByKey(QString manifestKey);
    Task<std::optional<TeamInboxWindowManifest>> readManifest(const TeamInboxQueryState &query) {
        return readManifestByKey(query.manifestKey());
    }
    // Skipped when the stored version-6 text is the same.
    Task<void> writeManifest(TeamInboxWindowManifest manifest) { return writeManifest(std::move(manifest), false); }
    // The stored texts of a manifest and of a registry list: what `json::dump` gives for their
    // values, written straight from the records.
    static QString manifestText(const TeamInboxWindowManifest &manifest);
    static QString registryText(const QList<ConversationRegistryEntry> &entries);
    // The stored manifest, else a new empty one, stored and registered.
    Task<TeamInboxWindowManifest> ensureManifest(TeamInboxQueryState query);
    // The query's key first when new; a listed key keeps its place; the first 96 others stay.
    Task<void> trackRegistry(TeamInboxQueryState query);
    Task<QStringList> listManifestKeys(QString actorKey);
    // Every readable manifest of the actor's registry, in registry order.
    Task<QList<std::pair<QString, TeamInboxWindowManifest>>> loadManifestMap(QString actorKey);
    static QStringList decodeRegistry(const QString &text);
    static bool manifestEquals(const TeamInboxWindowManifest &a, const TeamInboxWindowManifest &b);
    // The query under the session-scoped actor key; none when that is its own key.
    std::optional<TeamInboxQueryState> legacySessionScopedState(const TeamInboxQueryState &query) const;

    // Entity records.
    static Json serializeConversation(const InboxConversationLocal &row);
    // The JSON text of that payload, written straight from the row.
    static QString serializeConversationText(const InboxConversationLocal &row);
    // The same, with the payload's value in `value` when the text could not be written straight
    // from the row (null otherwise).
    static QString serializeConversationText(const InboxConversationLocal &row, Json *value);
    // `synced` is the record's sync time text, the clock's local time now when none is given.
    Json serializeEntityRecord(const TeamInboxQueryState &query, const InboxConversationLocal &row,
                               const QString *synced = nullptr) const;
    // Writes the row (after keeping what the cached record has better) unless nothing worth
    // keeping changed; `row` becomes the row as written. A batch passes its sync time text and
    // the query's manifest key, made once, and takes the written row's payload back.
    Task<bool> writeEntity(TeamInboxQueryState query, InboxConversationLocal &row, bool trackConversationRow = true,
                           const QString *synced = nullptr, TeamInboxRowPayloads *payloads = nullptr,
                           const QString *manifestKey = nullptr);
    static void preserveAssignmentDecoratorsForCacheWrite(const std::optional<InboxConversationLocal> &existing,
                                                          InboxConversationLocal &incoming);
    static void preserveFreshestSnapshotForCacheWrite(const std::optional<InboxConversationLocal> &existing,
                                                      InboxConversationLocal &incoming);
    static std::optional<QString> normalizeAssignmentText(const std::optional<QString> &text);
    Task<std::optional<InboxConversationLocal>> readEntity(const TeamInboxQueryState &query, const QString &id) {
        return readEntityScopedForActor(query.actorKey(), query.source(), id, query.actorKey(), std::nullopt);
    }
    Task<std::optional<InboxConversationLocal>> readEntityScoped(const TeamInboxQueryState &query, const QString &id,
                                                                 std::optional<CacheLoadBudget> budget) {
        return readEntityScopedForActor(query.actorKey(), query.source(), id, query.actorKey(), budget);
    }
    // None for another viewer's record (quarantined as corrupt).
    Task<std::optional<InboxConversationLocal>> readEntityScopedForActor(QString actorKey, QString source, QString id,
                                                                         QString targetActorKey,
                                                                         std::optional<CacheLoadBudget> budget);
    // The row payload of an entity record, read in place: its "current_row_payload" map, the map
    // a "current_row_payload" text holds (read into `held`, which the view then points into), or
    // the record itself when it is a row payload; absent for none of these.
    static json::View decodeConversationPayload(json::View record, std::optional<json::Document> &held);
    // One row per id (the fresher, or the better identity), newest first.
    static QList<InboxConversationLocal> dedupe(const QList<InboxConversationLocal> &rows);

    // Conversation registry and entity directory.
    static QList<ConversationRegistryEntry> normalizeConversationRegistryEntries(const QList<ConversationRegistryEntry> &entries);
    static QList<ConversationRegistryEntry> mergeConversationRegistryEntries(const QList<ConversationRegistryEntry> &base,
                                                                             const QList<ConversationRegistryEntry> &overlay);
    static bool orderedRegistryEntriesEqual(const QList<ConversationRegistryEntry> &a, const QList<ConversationRegistryEntry> &b);
    static QList<ConversationRegistryEntry> decodeConversationRegistryEntries(const QString &text);
    Task<QList<ConversationRegistryEntry>> readConversationRegistryEntries(QString actorKey, QString source);
    Task<QList<ConversationRegistryEntry>> readSourceEntityDirectoryEntries(QString actorKey, QString source);
    Task<void> writeConversationRegistryEntries(QString actorKey, QString source, QList<ConversationRegistryEntry> entries);
    Task<void> writeSourceEntityDirectoryEntries(QString actorKey, QString source, QList<ConversationRegistryEntry> entries);
    Task<void> trackConversationRows(TeamInboxQueryState query, QList<InboxConversationLocal> rows);
    Task<void> trackConversationEntities(TeamInboxQueryState query, QStringList ids);
    Task<void> removeTrackedConversationEntities(TeamInboxQueryState query, QStringList ids);
    Task<QList<ConversationRegistryEntry>> filterExistingConversationEntriesOrdered(QString actorKey, QString source,
                                                                                  QList<ConversationRegistryEntry> entries,
                                                                                  std::optional<QString> targetActorKey = std::nullopt);
    // The ids whose records exist, registry order; both lists repaired on the way.
    Task<QStringList> listConversationIdList(QString actorKey, QString source);

    // Writes.
    Task<TeamInboxCacheWriteResult> persistBatch(TeamInboxQueryState query, QList<InboxConversationLocal> rows,
                                                 std::optional<TeamInboxHeldRange> window = std::nullopt);
    Task<TeamInboxCacheWriteResult> upsertConversation(TeamInboxQueryState query, InboxConversationLocal row,
                                                       std::optional<TeamInboxHeldRange> window = std::nullopt) {
        return persistBatch(std::move(query), {std::move(row)}, std::move(window));
    }
    Task<TeamInboxCacheWriteResult> removeConversation(TeamInboxQueryState query, QString conversationId);
    struct ManifestStateChanges {
        std::optional<TeamInboxHeldTime> deltaWatermark;
        std::optional<TeamInboxHeldTime> lastHydratedAt;
        std::optional<TeamInboxHeldTime> lastUpdatedAt;
        std::optional<TeamInboxHeldTime> loadedFrom;
        std::optional<TeamInboxHeldRange> sliceRange;
        bool sliceLoaded = false;
        bool sliceComplete = false;
        std::optional<TeamInboxHeldTime> sliceLoadedAt;
        std::optional<TeamInboxHeldTime> sliceDeltaWatermark;
    };
    Task<TeamInboxWindowManifest> updateManifestState(TeamInboxQueryState query, TeamInboxHeldTime anchor,
                                                      ManifestStateChanges changes);

    // Restore: the query's window from its own manifest, then wider compatible ones, then the
    // registry, repairing what no longer resolves.
    static constexpr qint64 kLoadWallBudgetMicros = 1'800'000;
    static constexpr int kReplayStep = 48;
    Task<TeamInboxCacheReadResult> restore(TeamInboxQueryState query, std::optional<CacheLoadBudget> budget = std::nullopt,
                                           std::optional<int> limit = std::nullopt,
                                           std::optional<KavelinResolvedRange> range = std::nullopt);
    // The next at most 48 ids of the window from `cursor` on.
    Task<TeamInboxCacheReadResult> continueExactReplay(TeamInboxQueryState query, int cursor, KavelinResolvedRange range);
    static int initialExactReplayTarget(const TeamInboxWindowManifest &manifest, int requested);
    static TeamInboxWindowManifest advanceExactReplayCheckpoint(const TeamInboxWindowManifest &manifest,
                                                                const std::optional<TeamInboxHeldTime> &checkpointAt,
                                                                bool complete, int restoredCount);
    Task<TeamInboxWindowManifest> checkpointExactReplayState(TeamInboxQueryState query, TeamInboxWindowManifest manifest,
                                                             bool complete, int restoredCount,
                                                             std::optional<TeamInboxHeldTime> checkpointAt = std::nullopt);
    Task<TeamInboxEntityLoadResult> loadEntitiesWithRepair(QStringList ids, int maxRows, KavelinResolvedRange range,
                                                           TeamInboxQueryState query);
    Task<std::optional<InboxConversationLocal>> readEntityWithFallback(TeamInboxQueryState query, QString id);
    Task<TeamInboxWindowManifest> repairManifestFilteredIds(TeamInboxQueryState query, TeamInboxWindowManifest manifest,
                                                            QStringList ids);
    Task<QStringList> orderedManifestRecoveryIds(TeamInboxQueryState query, KavelinResolvedRange range);
    Task<QList<InboxConversationLocal>> restoreFromCompatibleManifests(TeamInboxQueryState query, QStringList excludedIds,
                                                                       int wanted, KavelinResolvedRange range);
    Task<QList<InboxConversationLocal>> restoreFromConversationRegistry(TeamInboxQueryState query, QStringList excludedIds,
                                                                        int wanted, TeamInboxWindowManifest manifest,
                                                                        KavelinResolvedRange range);
    Task<void> backfillStableCacheFromLegacy(QList<InboxConversationLocal> rows, TeamInboxWindowManifest legacyManifest,
                                             KavelinResolvedRange range, TeamInboxQueryState query);
    // The background copy a legacy restore started, for tests to wait on.
    Task<void> *pendingBackfill() { return _backfill ? &*_backfill : nullptr; }

private:
    // Skipped when the stored version-6 text is the same.
    Task<bool> writeIfChanged(QString nameSpace, QString key, QString payload);
    Task<void> writeEntry(QString nameSpace, QString key, QString payload);
    // A conversation registry or entity directory as read, and, when the stored text is the one
    // this cache last wrote there, the list it wrote.
    struct RegistryRead {
        QList<ConversationRegistryEntry> entries;
        std::optional<QList<ConversationRegistryEntry>> written;
    };
    Task<RegistryRead> readRegistry(QString key, QString label);
    Task<QList<ConversationRegistryEntry>> readRegistryList(QString key, QString label);
    Task<void> writeRegistryList(QString key, QList<ConversationRegistryEntry> entries);
    // `idsFlattenedFromSlices` as `TeamInboxWindowManifest::readsBackAsItself` takes it.
    Task<void> writeManifest(TeamInboxWindowManifest manifest, bool idsFlattenedFromSlices);
    // `normalized` already deduplicated, ordered and cut; `text` its stored text.
    Task<void> writeNormalizedRegistry(QString key, QList<ConversationRegistryEntry> normalized, QString text);
    Task<void> trackEntries(const TeamInboxQueryState &query, QList<ConversationRegistryEntry> entries);
    Task<QList<ConversationRegistryEntry>> recoverRegistryFromManifests(QString manifestActorKey, QString actorKey,
                                                                        QString source);

    std::unique_ptr<cache::CacheStore> _store;
    SafeCacheChunkLoader &_loader;
    Clock &_clock;
    std::function<QString()> _sessionActorKey;
    std::optional<Task<void>> _backfill;
    // Per registry key: the last text read or written there, what reading it gave and the list
    // this cache wrote as that text. A batch reads both registries on every page: the same text
    // is not decoded again, and a merge that gives the written list back writes nothing.
    struct RegistryMemo {
        QString text;
        std::optional<QList<ConversationRegistryEntry>> decoded;
        std::optional<QList<ConversationRegistryEntry>> written;
    };
    QHash<QString, RegistryMemo> _registries;
    // The manifest text last written under each key, with the manifest it reads back as.
    struct ManifestMemo {
        QString text;
        TeamInboxWindowManifest manifest;
    };
    QHash<QString, ManifestMemo> _manifests;
    // The manifest the last batch's edit gave, under its key: a batch handed back the very lists
    // it holds need not derive them from the slices again.
    QString _lastEditKey;
    std::optional<TeamInboxWindowManifest> _lastEdit;
};

} // namespace kavelin::message
