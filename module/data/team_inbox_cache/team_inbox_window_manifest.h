#pragma once

#include "inbox_cache_records/team_inbox_held_time.h"
#include "team_inbox_cache/team_inbox_query_state.h"

#include <QList>
#include <QStringList>
#include <optional>

namespace kavelin::message {

// One time slice of a window: its bounds, whether it was loaded (and completely), when, and the
// ids found in it, newest first.
struct TeamInboxWindowSliceManifest {
    QString key;
    TeamInboxHeldTime rangeStart;
    TeamInboxHeldTime rangeEnd;
    bool loaded = false;
    bool complete = false;
    std::optional<TeamInboxHeldTime> loadedAt;
    std::optional<TeamInboxHeldTime> lastDeltaWatermark;
    std::optional<TeamInboxHeldTime> oldestLoadedAt;
    std::optional<TeamInboxHeldTime> newestLoadedAt;
    QStringList conversationIds;

    // None for an empty map, a blank key or bounds that do not parse.
    static std::optional<TeamInboxWindowSliceManifest> fromJson(json::View map);
    Json toJson() const;
    // Touching ends count as intersecting.
    bool intersects(const KavelinResolvedRange &range) const;

    bool operator==(const TeamInboxWindowSliceManifest &) const = default;
};

// Newest first: later end, then later start, then key ascending.
bool teamInboxSliceIsNewer(const TeamInboxWindowSliceManifest &a, const TeamInboxWindowSliceManifest &b);
// The earliest oldest-loaded time (else start) of the slices; none without slices.
std::optional<TeamInboxHeldTime> teamInboxSlicesLoadedFrom(const QList<TeamInboxWindowSliceManifest> &slices);
// The slices' ids newest slice first, each id once; empty without slices.
QStringList teamInboxFlattenedSliceIds(const QList<TeamInboxWindowSliceManifest> &slices);

// What the window cache holds for one query: its ids, slices, how far back it is loaded, the
// delta watermark and the progress of the exact replay. Immutable; the query never changes.
class TeamInboxWindowManifest final {
public:
    static constexpr int kSchemaVersion = 6;

    struct Changes {
        std::optional<TeamInboxHeldTime> anchor;
        std::optional<QStringList> conversationIds;
        std::optional<TeamInboxHeldTime> deltaWatermark;
        std::optional<TeamInboxHeldTime> exactReplayCheckpointAt;
        std::optional<bool> exactReplayComplete;
        std::optional<int> exactReplayCursorIndex;
        std::optional<int> exactReplayRestoredCount;
        std::optional<TeamInboxHeldTime> lastHydratedAt;
        std::optional<TeamInboxHeldTime> lastUpdatedAt;
        std::optional<TeamInboxHeldTime> loadedFrom;
        std::optional<QList<TeamInboxWindowSliceManifest>> slices;
    };

    static TeamInboxWindowManifest empty(const TeamInboxQueryState &query, Instant now);
    // None for an empty map, a schema version other than the integer 6 or an unreadable query;
    // a "schemaVersion" or "query" of the wrong kind throws (the guarded load skips the entry).
    // Older layouts ("updatedAt", "bucketKeys", "loadedIntervals") are still read.
    static std::optional<TeamInboxWindowManifest> fromJson(json::View map, Instant now);
    // True when fromJson(toJson()) gives this manifest back, at any `now`: its ids follow from
    // its slices, every time and text survives its written form, its query reads back as it is.
    // `idsFlattenedFromSlices`: the caller made the ids as the flattened ids of the slices, so
    // they are not flattened again to check it.
    bool readsBackAsItself(bool idsFlattenedFromSlices = false) const;
    Json toJson() const;
    TeamInboxWindowManifest copyWith(const Changes &changes) const;

    const TeamInboxQueryState &query() const { return _query; }
    const TeamInboxHeldTime &anchor() const { return _anchor; }
    const TeamInboxHeldTime &lastUpdatedAt() const { return _lastUpdatedAt; }
    const std::optional<TeamInboxHeldTime> &loadedFrom() const { return _loadedFrom; }
    const std::optional<TeamInboxHeldTime> &deltaWatermark() const { return _deltaWatermark; }
    const std::optional<TeamInboxHeldTime> &lastHydratedAt() const { return _lastHydratedAt; }
    const QStringList &conversationIds() const { return _conversationIds; }
    const QList<TeamInboxWindowSliceManifest> &slices() const { return _slices; }
    int exactReplayRestoredCount() const { return _exactReplayRestoredCount; }
    int exactReplayCursorIndex() const { return _exactReplayCursorIndex; }
    bool exactReplayComplete() const { return _exactReplayComplete; }
    const TeamInboxHeldTime &exactReplayCheckpointAt() const { return _exactReplayCheckpointAt; }
    int schemaVersion() const { return kSchemaVersion; }

    int exactIndexedCount() const { return int(_conversationIds.size()); }
    int normalizedExactReplayCursorIndex() const { return clampToIds(_exactReplayCursorIndex); }
    int normalizedExactReplayRestoredCount() const { return clampToIds(_exactReplayRestoredCount); }
    bool isExactReplayComplete() const;
    // Loaded back far enough for the whole range.
    bool covers(const KavelinResolvedRange &range) const;
    // The slices meeting the range, newest first.
    QList<TeamInboxWindowSliceManifest> slicesForRange(const KavelinResolvedRange &range) const;

    bool operator==(const TeamInboxWindowManifest &) const = default;

private:
    explicit TeamInboxWindowManifest(TeamInboxQueryState query) : _query(std::move(query)) {}
    int clampToIds(int value) const;

    TeamInboxQueryState _query;
    TeamInboxHeldTime _anchor;
    TeamInboxHeldTime _lastUpdatedAt;
    std::optional<TeamInboxHeldTime> _loadedFrom;
    std::optional<TeamInboxHeldTime> _deltaWatermark;
    std::optional<TeamInboxHeldTime> _lastHydratedAt;
    QStringList _conversationIds;
    QList<TeamInboxWindowSliceManifest> _slices;
    int _exactReplayRestoredCount = 0;
    int _exactReplayCursorIndex = 0;
    bool _exactReplayComplete = true;
    TeamInboxHeldTime _exactReplayCheckpointAt;
};

// One conversation of an actor's registry: its id (never empty) and its last activity.
struct ConversationRegistryEntry {
    QString id;
    std::optional<TeamInboxHeldTime> activityAt;

    static std::optional<ConversationRegistryEntry> fromJson(const Json &map);
    Json toJson() const;

    bool operator==(const ConversationRegistryEntry &) const = default;
};

} // namespace kavelin::message
