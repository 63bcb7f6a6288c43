/*
 * Refills an inbox window from the local cache and records how far the exact replay has come. The
 * restore reads the ids of the query's own manifest first and, while rows are short, goes on to
 * compatible manifests and then to the registry; the continuation carries on from a cursor in
 * limited steps. Both use one loader that sorts ids into found, missing and filtered, and repair
 * the manifest from the last two. After a repair the window ids must be taken again, because
 * counts and cursor refer to that list.
 */
#include "inbox_seed/team_inbox_bootstrap.h"
#include "team_inbox_cache/team_inbox_window_cache.h"
#include "inbox_filters/kavelin_conversation_order.h"

#include <QSet>
#include <algorithm>

namespace kavelin::message {

namespace window_restore_detail {

QStringList idsOfRows(const QList<InboxConversationLocal> &rows) {
    QStringList ids;
    for (const InboxConversationLocal &row : rows) ids.append(row.fields().id);
    return ids;
}

// Size of the union, so an id in both lists counts once: [a, b] and [b, c] give 3.
int distinctCount(const QStringList &a, const QStringList &b) {
    QSet<QString> all(a.begin(), a.end());
    for (const QString &id : b) all.insert(id);
    return int(all.size());
}

} // namespace window_restore_detail

// Picks how many ids the first read covers, within 0..n. Earlier progress is not cut back by a
// small request: with 500 ids, a request of 280 and a cursor of 120 the result is 280, with a
// cursor of 350 it is 350, and a finished replay gives 500.
int TeamInboxWindowCache::initialExactReplayTarget(const TeamInboxWindowManifest &manifest, int requested) {
    const int n = manifest.exactIndexedCount();
    if (n == 0) return 0;
    const int progress = manifest.isExactReplayComplete()
                             ? n
                             : std::max(manifest.normalizedExactReplayCursorIndex(), manifest.normalizedExactReplayRestoredCount());
    return std::min(n, std::max(requested, progress));
}

// Makes the advanced copy without storing it. The counts only move forward within the current ids:
// a stored count of 40 stays 40 when 30 is reported. The complete flag, in contrast, follows the
// argument and can go back to false while there are ids.
TeamInboxWindowManifest TeamInboxWindowCache::advanceExactReplayCheckpoint(const TeamInboxWindowManifest &manifest,
                                                                           const std::optional<TeamInboxHeldTime> &checkpointAt,
                                                                           bool complete, int restoredCount) {
    const int indexed = manifest.exactIndexedCount();
    const int count = indexed == 0 || restoredCount < 0 ? 0 : std::min(restoredCount, indexed);
    TeamInboxWindowManifest::Changes c;
    c.exactReplayRestoredCount = std::max(manifest.normalizedExactReplayRestoredCount(), count);
    c.exactReplayCursorIndex = std::max(manifest.normalizedExactReplayCursorIndex(), count);
    c.exactReplayComplete = complete || indexed == 0;
    // Without a new time the manifest keeps its earlier checkpoint.
    c.exactReplayCheckpointAt = checkpointAt ? *checkpointAt : manifest.exactReplayCheckpointAt();
    return manifest.copyWith(c);
}

// Stores the advanced manifest and then tracks the query in the registry. The arguments are taken
// by value because the coroutine uses them after it has been suspended. Callers must go on with
// the returned manifest, which holds the clamped and advanced counts.
Task<TeamInboxWindowManifest> TeamInboxWindowCache::checkpointExactReplayState(TeamInboxQueryState query,
                                                                              TeamInboxWindowManifest manifest, bool complete,
                                                                              int restoredCount,
                                                                              std::optional<TeamInboxHeldTime> checkpointAt) {
    TeamInboxWindowManifest advanced = advanceExactReplayCheckpoint(manifest, checkpointAt, complete, restoredCount);
    // With nothing to advance, both the manifest write and the registry update are skipped.
    if (manifestEquals(advanced, manifest)) co_return manifest;
    co_await writeManifest(advanced);
    co_await trackRegistry(query);
    co_return advanced;
}

// Reads an entity under the query's own scope and, failing that, under the legacy session scope. A
// legacy hit is also written under the current scope, so that later reads can find it there
// without the fallback.
Task<std::optional<InboxConversationLocal>> TeamInboxWindowCache::readEntityWithFallback(TeamInboxQueryState query, QString id) {
    std::optional<InboxConversationLocal> scoped = co_await readEntityScoped(query, id, CacheLoadBudget::restore());
    if (scoped) co_return scoped;
    const auto legacy = legacySessionScopedState(query);
    if (!legacy) co_return std::nullopt;
    auto row = co_await readEntityScoped(*legacy, id, CacheLoadBudget::restore());
    if (!row) co_return std::nullopt;
    // The write gets its own copy, as the row itself is still needed for the result.
    InboxConversationLocal copy = *row;
    co_await writeEntity(query, copy);
    co_return row;
}

// Loads entities in chunks and sorts the ids into found, missing and filtered. It does not change
// the manifest or the tracking itself; callers do that from the lists. Ids it did not get to are
// in none of the lists, so they are not mistaken for missing ones.
Task<TeamInboxEntityLoadResult> TeamInboxWindowCache::loadEntitiesWithRepair(QStringList ids, int maxRows,
                                                                            KavelinResolvedRange range,
                                                                            TeamInboxQueryState query) {
    TeamInboxEntityLoadResult result;
    const qint64 started = _clock.monotonicMicros();
    // Between 8 and 32 ids are read together: 5 ids give a chunk size of 8, 20 give 20 and 100
    // give 32. The lower bound also keeps the step above zero.
    const qsizetype chunk = std::clamp<qsizetype>(ids.size(), 8, 32);
    const KavelinResolvedRange window = TeamInboxCacheManifestPicker::normalizeRange(range);
    for (qsizetype offset = 0; offset < ids.size() && result.rows.size() < maxRows; offset += chunk) {
        // The time is checked between chunks only, so a chunk that has begun is finished. What was
        // loaded up to then is returned as a partial result.
        if (_clock.monotonicMicros() - started > kLoadWallBudgetMicros) {
            _loader.metrics().recordChunkRead(0, true, false, QStringLiteral("restore_wall_time_budget"));
            break;
        }
        const QStringList part = ids.mid(offset, chunk);
        std::vector<Task<std::optional<InboxConversationLocal>>> reads;
        reads.reserve(part.size());
        for (const QString &id : part) reads.push_back(readEntityWithFallback(query, id)); // all at once
        std::vector<std::optional<InboxConversationLocal>> rows;
        rows.reserve(reads.size());
        // The reads are awaited in the order of the ids, which is what lets the loop below match a
        // row to its id by index.
        for (auto &read : reads) {
            std::optional<InboxConversationLocal> row = co_await std::move(read);
            rows.push_back(std::move(row));
        }
        // Stops at the row limit even inside a chunk. The remaining ids of that chunk were read,
        // but they are neither counted as processed nor put in a list.
        for (qsizetype i = 0; i < part.size() && result.rows.size() < maxRows; ++i) {
            const QString &id = part[i];
            if (const auto &row = rows[size_t(i)]) {
                // Found means that the entity exists, so filtered ids are listed here as well.
                result.foundIds.append(id);
                const Instant activity = TeamInboxManifestEdits::activityOf(*row).instant;
                // The row must belong to the query and its activity must lie in the half-open
                // window: for 10..20 an activity at 10 is kept and one at 20 is filtered.
                if (TeamInboxManifestEdits::matchesManifestMembership(query, *row) && !(activity < window.start)
                    && activity < window.end)
                    result.rows.append(*row);
                else
                    result.filteredIds.append(id);
            } else {
                result.missingIds.append(id);
            }
            ++result.processedCount;
        }
        // Gives the event loop a turn between chunks. The count is looked at only after a chunk,
        // so with full chunks of 32 the first turn comes after 96 ids.
        if (result.processedCount % 24 == 0) co_await TeamInboxEventLoopTurn{};
    }
    co_return result;
}

// Removes the given ids one after another, each from the result of the last removal, and stores
// the manifest once at the end. All removals share one timestamp. Callers pass missing ids as well
// as filtered ones.
Task<TeamInboxWindowManifest> TeamInboxWindowCache::repairManifestFilteredIds(TeamInboxQueryState query,
                                                                             TeamInboxWindowManifest manifest, QStringList ids) {
    TeamInboxWindowManifest current = manifest;
    bool changed = false;
    const auto now = TeamInboxHeldTime::utc(_clock.now());
    for (const QString &id : ids) {
        TeamInboxWindowManifest next = TeamInboxManifestEdits::removeConversationFromManifest(current, id, now);
        if (!manifestEquals(next, current)) {
            current = std::move(next);
            changed = true;
        }
    }
    // If no id was in the manifest to begin with, nothing is written and the caller gets its own
    // manifest back.
    if (!changed) co_return manifest;
    co_await writeManifest(current);
    co_await trackRegistry(query);
    co_return current;
}

// Collects candidate ids from the manifests of the current actor and then of the legacy one,
// limited to the query's source. The first occurrence fixes an id's place, so the order of actors
// and manifests is also the order of preference.
Task<QStringList> TeamInboxWindowCache::orderedManifestRecoveryIds(TeamInboxQueryState query, KavelinResolvedRange range) {
    QStringList actors{query.actorKey()};
    if (const auto legacy = legacySessionScopedState(query)) actors.append(legacy->actorKey());
    QStringList out;
    QSet<QString> seen;
    // Ids are trimmed before the duplicate test, so two spellings that differ only in outer spaces
    // count as one.
    const auto add = [&](const QString &raw) {
        const QString id = raw.trimmed();
        if (id.isEmpty() || seen.contains(id)) return;
        seen.insert(id);
        out.append(id);
    };
    for (const QString &actor : actors) {
        auto manifests = co_await loadManifestMap(actor);
        QList<std::pair<QString, TeamInboxWindowManifest>> same;
        for (auto &entry : manifests)
            if (entry.second.query().source() == query.source()) same.append(std::move(entry));
        const QString own = query.manifestKey();
        // The query's own manifest goes first whatever its age; the others follow by latest
        // update. Testing that exactly one side is the own key keeps the comparison consistent
        // when both or neither are.
        std::stable_sort(same.begin(), same.end(), [&](const auto &a, const auto &b) {
            if ((a.first == own) != (b.first == own)) return a.first == own;
            return a.second.lastUpdatedAt().instant > b.second.lastUpdatedAt().instant;
        });
        for (const auto &[key, manifest] : same) {
            if (key == own) {
                for (const QString &id : TeamInboxManifestEdits::restoreConversationIds(manifest, range)) add(id);
                continue;
            }
            // Other manifests give all their ids, without regard to the range. The loader later
            // filters the entities by their activity.
            for (const QString &id : manifest.conversationIds()) add(id);
            for (const TeamInboxWindowSliceManifest &slice : manifest.slices())
                for (const QString &id : slice.conversationIds) add(id);
        }
    }
    co_return out;
}

// Last source of rows: joins the registry's ids, the ids recovered from manifests and those of the
// given manifest, in that order of preference, and loads what is left after exclusions and
// duplicates.
Task<QList<InboxConversationLocal>> TeamInboxWindowCache::restoreFromConversationRegistry(TeamInboxQueryState query,
                                                                                        QStringList excludedIds, int wanted,
                                                                                        TeamInboxWindowManifest manifest,
                                                                                        KavelinResolvedRange range) {
    QStringList raw = co_await listConversationIdList(query.actorKey(), query.source());
    const QStringList recovered = co_await orderedManifestRecoveryIds(query, range);
    raw += recovered;
    raw += TeamInboxManifestEdits::restoreConversationIds(manifest, range);
    const QSet<QString> excluded(excludedIds.begin(), excludedIds.end());
    QStringList candidates;
    QSet<QString> seen;
    for (const QString &id : raw) {
        const QString trimmed = id.trimmed();
        if (trimmed.isEmpty() || excluded.contains(trimmed) || seen.contains(trimmed)) continue;
        seen.insert(trimmed);
        candidates.append(trimmed);
    }
    if (candidates.isEmpty()) co_return {};
    const TeamInboxEntityLoadResult load = co_await loadEntitiesWithRepair(candidates, wanted, range, query);
    // Only missing ids are untracked. Filtered ones still have an entity, which merely does not
    // fit this query or window.
    if (!load.missingIds.isEmpty()) co_await removeTrackedConversationEntities(query, load.missingIds);
    if (load.rows.isEmpty()) co_return {};
    QList<InboxConversationLocal> rows = dedupe(load.rows);
    // The rows are tracked before the list is cut to the wanted number.
    co_await trackConversationEntities(query, window_restore_detail::idsOfRows(rows));
    if (rows.size() > wanted) rows.resize(wanted);
    co_return rows;
}

// Fills up from other manifests that suit the query and range, best candidate first, for the
// current actor and then the legacy one. Ids already taken are skipped, and each load asks only
// for the rows still lacking: with 50 wanted and 20 found, the next load may return 30.
Task<QList<InboxConversationLocal>> TeamInboxWindowCache::restoreFromCompatibleManifests(TeamInboxQueryState query,
                                                                                       QStringList excludedIds, int wanted,
                                                                                       KavelinResolvedRange range) {
    QStringList actors{query.actorKey()};
    if (const auto legacy = legacySessionScopedState(query)) actors.append(legacy->actorKey());
    // Starts with the caller's exclusions and grows with each accepted row, so an id held by
    // several manifests yields one row.
    QSet<QString> taken(excludedIds.begin(), excludedIds.end());
    QList<InboxConversationLocal> out;
    for (const QString &actor : actors) {
        auto manifests = co_await loadManifestMap(actor);
        QList<TeamInboxWindowManifest> compatible;
        for (auto &entry : manifests)
            if (TeamInboxCacheManifestPicker::isCompatible(entry.second, range, query)) compatible.append(std::move(entry.second));
        std::stable_sort(compatible.begin(), compatible.end(), [&](const auto &a, const auto &b) {
            return TeamInboxCacheManifestPicker::compareCandidates(a, b, range) < 0;
        });
        for (const TeamInboxWindowManifest &manifest : compatible) {
            if (out.size() >= wanted) co_return out.first(wanted);
            QStringList ids;
            for (const QString &id : TeamInboxManifestEdits::restoreConversationIds(manifest, range))
                if (!taken.contains(id)) ids.append(id);
            if (ids.isEmpty()) continue;
            const bool own = actor == query.actorKey();
            // Entities of the legacy actor are read through a copy of the query that carries that
            // actor's key.
            const TeamInboxQueryState readQuery = own ? query : query.copyWith(actor);
            const TeamInboxEntityLoadResult load =
                co_await loadEntitiesWithRepair(ids, wanted - int(out.size()), range, readQuery);
            // Repairs and untracking are confined to the current actor; manifests found under the
            // legacy actor are only read.
            if (own && (!load.missingIds.isEmpty() || !load.filteredIds.isEmpty())) {
                co_await repairManifestFilteredIds(query, manifest, load.missingIds + load.filteredIds);
                co_await removeTrackedConversationEntities(query, load.missingIds);
            }
            for (const InboxConversationLocal &row : load.rows)
                if (!taken.contains(row.fields().id)) {
                    taken.insert(row.fields().id);
                    out.append(row);
                }
        }
    }
    if (out.size() > wanted) out.resize(wanted);
    co_return out;
}

// Copies rows restored from a legacy manifest into the current query's cache. The rows are stored
// before the state that declares the slice loaded, so a failing batch write leaves that state
// unwritten.
Task<void> TeamInboxWindowCache::backfillStableCacheFromLegacy(QList<InboxConversationLocal> rows,
                                                               TeamInboxWindowManifest legacyManifest,
                                                               KavelinResolvedRange range, TeamInboxQueryState query) {
    co_await persistBatch(query, rows, TeamInboxHeldRange::utc(range));
    const TeamInboxHeldTime now = TeamInboxHeldTime::utc(_clock.now());
    ManifestStateChanges c;
    // Watermark, loaded-from time and anchor come from the legacy manifest, not from this moment.
    // Only a missing hydration time is replaced by now.
    c.deltaWatermark = legacyManifest.deltaWatermark();
    c.lastHydratedAt = legacyManifest.lastHydratedAt().value_or(now);
    c.lastUpdatedAt = now;
    c.loadedFrom = legacyManifest.loadedFrom();
    c.sliceRange = TeamInboxHeldRange::utc(range);
    c.sliceLoaded = true;
    c.sliceComplete = true;
    c.sliceLoadedAt = legacyManifest.lastHydratedAt().value_or(now);
    c.sliceDeltaWatermark = legacyManifest.deltaWatermark();
    co_await updateManifestState(query, legacyManifest.anchor(), c);
}

// Runs in stages: choose the manifest, read its ids, repair it, fill up from wider manifests and
// then from the registry, count, and checkpoint. Each stage that stores something replaces the
// manifest and the window ids, so later stages work on the new state. With a legacy source the
// steps that repair, persist and checkpoint here are skipped, and the rows are handed to the
// backfill instead.
Task<TeamInboxCacheReadResult> TeamInboxWindowCache::restore(TeamInboxQueryState query, std::optional<CacheLoadBudget> budget,
                                                             std::optional<int> limit, std::optional<KavelinResolvedRange> range) {
    using window_restore_detail::idsOfRows;
    TeamInboxWindowManifest source = co_await ensureManifest(query);
    TeamInboxQueryState readQuery = query;
    bool legacy = false;
    // The legacy session is considered only when the query's manifest has neither ids nor slices;
    // any content of its own takes precedence.
    const std::optional<TeamInboxQueryState> legacyQuery =
        source.conversationIds().isEmpty() && source.slices().isEmpty() ? legacySessionScopedState(query) : std::nullopt;
    if (legacyQuery) {
        std::optional<TeamInboxWindowManifest> legacyManifest = co_await readManifest(*legacyQuery);
        if (legacyManifest && (!legacyManifest->conversationIds().isEmpty() || !legacyManifest->slices().isEmpty())) {
            source = std::move(*legacyManifest);
            readQuery = *legacyQuery;
            legacy = true;
        }
    }
    const TeamInboxWindowManifest legacySource = source;
    const KavelinResolvedRange window = range.value_or(query.range());
    const TeamInboxHeldRange heldWindow = TeamInboxHeldRange::utc(window);
    QStringList windowIds = TeamInboxManifestEdits::restoreConversationIds(source, window);

    const int budgetRows = budget ? budget->rowBudget : CacheLoadBudget::restore().rowBudget;
    const int rowCount = budgetRows < 1 ? 280 : budgetRows;
    // An explicit limit is used as given. Otherwise the target covers the whole window: a budget
    // of 280 rows with 400 window ids gives 400, with 100 ids it stays 280.
    const int target = limit ? *limit : std::max(rowCount, int(windowIds.size()));
    const int first = initialExactReplayTarget(source, target);
    // The replay target is measured on all ids of the manifest, while the window may hold fewer,
    // hence the second bound: a target of 120 with 80 window ids reads 80.
    const QStringList firstIds = first >= 1 && !windowIds.isEmpty() ? windowIds.first(std::min<qsizetype>(first, windowIds.size()))
                                                                   : windowIds;
    const TeamInboxEntityLoadResult load = co_await loadEntitiesWithRepair(
        firstIds, firstIds.isEmpty() ? target : int(firstIds.size()), window, legacy ? readQuery : query);
    QStringList origins;
    const QList<InboxConversationLocal> exactRows = load.rows;
    if (!exactRows.isEmpty()) origins.append(QStringLiteral("manifeste exact"));

    // Repair comes before filling up and counting. The window ids are then taken again, since the
    // old list could still contain ids that the repair removed.
    if (!legacy && (!load.missingIds.isEmpty() || !load.filteredIds.isEmpty())) {
        co_await removeTrackedConversationEntities(query, load.missingIds);
        source = co_await repairManifestFilteredIds(query, source, load.missingIds + load.filteredIds);
        windowIds = TeamInboxManifestEdits::restoreConversationIds(source, window);
    }

    QList<InboxConversationLocal> rows = exactRows;
    if (exactRows.size() < target) {
        // Found ids are excluded even if they were filtered, because their entity has already been
        // judged for this window. Missing ids are not excluded, so another manifest may still
        // supply them.
        const QList<InboxConversationLocal> wider = co_await restoreFromCompatibleManifests(
            query, load.foundIds + idsOfRows(exactRows), target - int(exactRows.size()), window);
        if (!wider.isEmpty()) {
            origins.append(QStringLiteral("vue plus large"));
            rows = dedupe(exactRows + wider);
            if (!legacy) {
                // Stores the added rows under the requested query and goes on with the manifest
                // that results, so these rows can take part in the counts below.
                const TeamInboxCacheWriteResult written = co_await persistBatch(query, wider, heldWindow);
                source = written.manifest;
                windowIds = TeamInboxManifestEdits::restoreConversationIds(source, window);
            }
        }
    }
    // Taken before the registry adds rows, so it covers the wider manifests only: 30 exact rows
    // and 42 after merging give 12.
    const int siblingSeeded = std::max(0, int(rows.size() - exactRows.size()));
    if (rows.size() < target) {
        // Only ids found by the first read are excluded. Rows already gained from wider manifests
        // may come back here and are merged by the dedupe below.
        const QList<InboxConversationLocal> registered = co_await restoreFromConversationRegistry(
            query, load.foundIds, target - int(rows.size()), source, window);
        if (!registered.isEmpty()) {
            origins.append(QStringLiteral("registre"));
            rows = dedupe(rows + registered);
            if (!legacy) {
                const TeamInboxCacheWriteResult written = co_await persistBatch(query, registered, heldWindow);
                source = written.manifest;
                windowIds = TeamInboxManifestEdits::restoreConversationIds(source, window);
            }
        }
    }
    if (!legacy && !rows.isEmpty()) {
        co_await trackConversationEntities(query, idsOfRows(rows));
        // All rows are persisted again if the manifest still has no ids or the first read had
        // missing entities.
        if (source.conversationIds().isEmpty() || !load.missingIds.isEmpty()) {
            const TeamInboxCacheWriteResult written = co_await persistBatch(query, rows, heldWindow);
            source = written.manifest;
            windowIds = TeamInboxManifestEdits::restoreConversationIds(source, window);
        }
    }

    // Stays empty without rows, in which case the loaded-from time is not overridden further down.
    std::optional<TeamInboxHeldTime> oldest;
    for (const InboxConversationLocal &row : rows) {
        const TeamInboxHeldTime activity = TeamInboxManifestEdits::activityOf(row);
        if (!oldest || activity.instant < oldest->instant) oldest = activity;
    }
    // Counted on the final window ids, after the repair and the added rows; the earlier list would
    // give other totals.
    const int n = int(windowIds.size());
    const QSet<QString> windowSet(windowIds.begin(), windowIds.end());
    int inWindow = 0;
    for (const InboxConversationLocal &row : rows)
        if (windowSet.contains(row.fields().id)) ++inWindow;
    int foundInWindow = 0;
    for (const QString &id : load.foundIds)
        if (windowSet.contains(id)) ++foundInWindow;
    // Processed ids less the distinct missing and filtered ones: 50 processed with 3 missing and 2
    // filtered leave 45.
    const int processed = load.processedCount - window_restore_detail::distinctCount(load.missingIds, load.filteredIds);
    TeamInboxCacheReadResult result{source};
    result.exactIndexedCount = n;
    result.replayTargetCount = std::min(n, std::max(int(firstIds.size()), inWindow));
    // Takes the highest of the three measures, capped at the window. With 60 ids, 48 rows in the
    // window, 45 processed and 45 found, 48 are restored and 12 are pending.
    result.exactRestoredCount = std::min(n, std::max({inWindow, processed, foundInWindow}));
    result.exactPendingCount = std::max(0, n - result.exactRestoredCount);
    result.exactReplayComplete = result.exactPendingCount == 0;

    if (!legacy) {
        TeamInboxWindowManifest::Changes from;
        from.loadedFrom = oldest;
        const TeamInboxWindowManifest withFrom = oldest ? source.copyWith(from) : source;
        source = co_await checkpointExactReplayState(query, withFrom, result.exactReplayComplete, result.exactRestoredCount,
                                                     TeamInboxHeldTime::utc(_clock.now()));
    }
    // The manifest handed back carries the requested query.
    Json relabelled = source.toJson();
    relabelled["query"] = query.toJson();
    if (oldest) relabelled["loadedFrom"] = oldest->toJson();
    result.manifest = TeamInboxWindowManifest::fromJson(relabelled, _clock.now()).value_or(source);
    // The backfill is kept in a member and not awaited here. It takes its arguments by value, so
    // they outlive this call.
    if (legacy && !rows.isEmpty()) _backfill.emplace(backfillStableCacheFromLegacy(rows, legacySource, window, query));
    result.rows = rows;
    result.exactReplayCursor = result.exactRestoredCount;
    result.siblingSeededCount = siblingSeeded;
    result.replayCheckpointAt = source.exactReplayCheckpointAt();
    // Names the sources that gave rows in the order they were tried, for example "manifeste exact
    // + registre".
    result.replayOrigin = origins.isEmpty() ? QStringLiteral("aucune") : origins.join(QStringLiteral(" + "));
    co_return result;
}

// Reads the next step of window ids from the cursor on. The cursor is a position in the ids of
// this range, so callers should continue with the one returned, which allows for ids removed
// meanwhile.
Task<TeamInboxCacheReadResult> TeamInboxWindowCache::continueExactReplay(TeamInboxQueryState query, int cursor,
                                                                         KavelinResolvedRange range) {
    TeamInboxWindowManifest manifest = co_await ensureManifest(query);
    QStringList windowIds = TeamInboxManifestEdits::restoreConversationIds(manifest, range);
    int n = int(windowIds.size());
    TeamInboxCacheReadResult result{manifest};
    result.replayOrigin = QStringLiteral("reprise");
    // An empty window or a cursor at or past the end leaves nothing to read: the replay is marked
    // complete and the counts are set to the window's size.
    if (windowIds.isEmpty() || cursor >= n) {
        result.manifest = co_await checkpointExactReplayState(query, manifest, true, n);
        result.exactIndexedCount = result.exactRestoredCount = result.replayTargetCount = result.exactReplayCursor = n;
        result.replayCheckpointAt = result.manifest.exactReplayCheckpointAt();
        co_return result;
    }
    // A negative cursor starts at the beginning. As the cursor is below n here, the step covers at
    // least one id and at most the rest of the window.
    const int from = std::max(0, cursor);
    const int step = std::min(kReplayStep, n - from);
    const TeamInboxEntityLoadResult load = co_await loadEntitiesWithRepair(windowIds.mid(from, step), step, range, query);
    if (!load.missingIds.isEmpty() || !load.filteredIds.isEmpty()) {
        co_await removeTrackedConversationEntities(query, load.missingIds);
        manifest = co_await repairManifestFilteredIds(query, manifest, load.missingIds + load.filteredIds);
        // The repair can shorten the list, so its size has to be taken again before the progress
        // is worked out.
        windowIds = TeamInboxManifestEdits::restoreConversationIds(manifest, range);
        n = int(windowIds.size());
    }
    // The cursor advances only by ids that stay in the list. From 40 with 20 read and 3 of them
    // missing, 100 ids become 97 and the cursor moves by 17 to 57, where the id formerly at 60 now
    // stands. Moving by 20 would skip three unread ids.
    const int advanced = std::max(load.processedCount - window_restore_detail::distinctCount(load.missingIds, load.filteredIds),
                                  int(load.rows.size()));
    const int restored = std::min(n, from + advanced);
    // Refers to the ids of this range. The manifest's own completeness test also wants the cursor
    // to reach the end of all its ids.
    const bool complete = restored >= n;
    // The stored counts do not fall below earlier progress, whereas the cursor returned below is
    // the one reached in this step.
    result.manifest = co_await checkpointExactReplayState(query, manifest, complete, restored, TeamInboxHeldTime::utc(_clock.now()));
    result.rows = load.rows;
    result.exactIndexedCount = n;
    result.exactRestoredCount = restored;
    // The goal of this step, not what it reached: in the example above the target is 60 and the
    // restored count 57.
    result.replayTargetCount = std::min(n, from + step);
    result.exactPendingCount = std::max(0, n - restored);
    result.exactReplayComplete = complete;
    result.exactReplayCursor = restored;
    result.replayCheckpointAt = result.manifest.exactReplayCheckpointAt();
    co_return result;
}

} // namespace kavelin::message
