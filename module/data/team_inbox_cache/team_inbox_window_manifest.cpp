/*
 * Converts window manifests and their slices to and from JSON, makes changed copies of them and
 * answers range questions about them. Reading gathers the slices first, falls back to older
 * layouts when there are none, and then rebuilds the ids from the slices. Writing puts out the
 * ids, the slices and an interval list taken from those slices. Reading, copying and the read-back
 * check share the flattening and clamping helpers, so a change to a helper reaches them together.
 * A new manifest field has to be handled in all of these places.
 */
#include "team_inbox_cache/team_inbox_window_manifest.h"

#include "runtime/json/json_lenient.h"

#include <QSet>
#include <algorithm>
#include <stdexcept>

namespace kavelin::message {

namespace window_manifest_detail {

// A value that is no array gives an empty list. Elements that are not strings are converted
// instead of dropped, so the list keeps the array's length and order.
QStringList textList(json::View value) {
    QStringList out;
    if (!value.isArray()) return out;
    out.reserve(qsizetype(value.size()));
    for (const json::View element : value.items()) out.append(element.isString() ? element.string() : json::lenient::text(element));
    return out;
}

Json jsonList(const QStringList &values) {
    Json list = Json::array();
    for (const QString &value : values) list.push_back(value);
    return list;
}

// 0 without ids; else clamped to 0..count, anything below 1 giving 0.
int clampCount(qint64 value, qsizetype count) {
    if (count <= 0 || value < 1) return 0;
    // The comparison is done in 64 bits before narrowing, so a huge stored value cannot wrap:
    // 5000000000 with 40 ids gives 40, and 7 with 40 ids gives 7.
    return int(std::min<qint64>(value, count));
}

// A stored replay count: integers as they are, integer texts parsed; none when unreadable.
std::optional<qint64> storedCount(json::View value) { return json::lenient::wholeNumberOrIntegerText(value); }

} // namespace window_manifest_detail

// Only the key and the two bounds are required. An optional time that cannot be read is left empty
// and does not reject the slice.
std::optional<TeamInboxWindowSliceManifest> TeamInboxWindowSliceManifest::fromJson(json::View map) {
    if (!map.isObject() || map.empty()) return std::nullopt;
    const QString key = json::lenient::text(map.member("key"));
    // Trimming serves the blank test only; the key is kept with its spaces, so it is written again
    // exactly as it was read.
    if (key.trimmed().isEmpty()) return std::nullopt;
    const auto start = TeamInboxHeldTime::fromJson(map.member("rangeStart"));
    const auto end = TeamInboxHeldTime::fromJson(map.member("rangeEnd"));
    if (!start || !end) return std::nullopt;
    TeamInboxWindowSliceManifest slice;
    slice.key = key;
    slice.rangeStart = *start;
    slice.rangeEnd = *end;
    slice.loaded = json::lenient::isTrueFlag(map.member("loaded"));
    const json::View complete = map.member("complete");
    // An entry without "complete" takes over the loaded flag, so a loaded slice then counts as
    // complete. An entry that has the member is judged by its own value.
    slice.complete = complete.exists() ? json::lenient::isTrueFlag(complete) : slice.loaded;
    slice.loadedAt = TeamInboxHeldTime::fromJson(map.member("loadedAt"));
    slice.lastDeltaWatermark = TeamInboxHeldTime::fromJson(map.member("lastDeltaWatermark"));
    slice.oldestLoadedAt = TeamInboxHeldTime::fromJson(map.member("oldestLoadedAt"));
    slice.newestLoadedAt = TeamInboxHeldTime::fromJson(map.member("newestLoadedAt"));
    slice.conversationIds = window_manifest_detail::textList(map.member("conversationIds"));
    return slice;
}

Json TeamInboxWindowSliceManifest::toJson() const {
    Json map = Json::object();
    map["key"] = key;
    map["rangeStart"] = rangeStart.toJson();
    map["rangeEnd"] = rangeEnd.toJson();
    map["loaded"] = loaded;
    map["complete"] = complete;
    map["loadedAt"] = heldTimeOrNull(loadedAt);
    map["lastDeltaWatermark"] = heldTimeOrNull(lastDeltaWatermark);
    map["oldestLoadedAt"] = heldTimeOrNull(oldestLoadedAt);
    map["newestLoadedAt"] = heldTimeOrNull(newestLoadedAt);
    map["conversationIds"] = window_manifest_detail::jsonList(conversationIds);
    return map;
}

bool TeamInboxWindowSliceManifest::intersects(const KavelinResolvedRange &range) const {
    // Tests for the two ways to be apart and negates them. A slice 10..20 meets a range 20..30, as
    // 20 < 20 and 10 > 30 are both false; a range 21..30 misses it.
    return !(rangeEnd.instant < range.start || rangeStart.instant > range.end);
}

// The key settles equal bounds, so the order does not depend on the order of the input. Equal
// slices compare false both ways, as the sorts that use this need.
bool teamInboxSliceIsNewer(const TeamInboxWindowSliceManifest &a, const TeamInboxWindowSliceManifest &b) {
    if (a.rangeEnd.instant != b.rangeEnd.instant) return a.rangeEnd.instant > b.rangeEnd.instant;
    if (a.rangeStart.instant != b.rangeStart.instant) return a.rangeStart.instant > b.rangeStart.instant;
    return a.key < b.key;
}

// The oldest-loaded time wins over the slice start even when it is later: a slice starting at 10
// with oldest-loaded 14 counts as 14. On equal instants the earlier slice in the list supplies the
// value.
std::optional<TeamInboxHeldTime> teamInboxSlicesLoadedFrom(const QList<TeamInboxWindowSliceManifest> &slices) {
    std::optional<TeamInboxHeldTime> earliest;
    for (const TeamInboxWindowSliceManifest &slice : slices) {
        const TeamInboxHeldTime from = slice.oldestLoadedAt.value_or(slice.rangeStart);
        if (!earliest || from.instant < earliest->instant) earliest = from;
    }
    return earliest;
}

// Sorts pointers into the caller's list, so no slice is copied; the list must stay unchanged
// meanwhile. An id keeps the place of its first occurrence: a newer slice [a, b] and an older one
// [b, c] give [a, b, c].
QStringList teamInboxFlattenedSliceIds(const QList<TeamInboxWindowSliceManifest> &slices) {
    QList<const TeamInboxWindowSliceManifest *> ordered;
    ordered.reserve(slices.size());
    for (const TeamInboxWindowSliceManifest &slice : slices) ordered.append(&slice);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto *a, const auto *b) { return teamInboxSliceIsNewer(*a, *b); });
    qsizetype held = 0;
    for (const TeamInboxWindowSliceManifest *slice : ordered) held = std::max(held, slice->conversationIds.size());
    QStringList ids;
    QSet<QString> seen;
    // A window's slices overlap (the whole range holds every id): the largest is about the count.
    ids.reserve(held);
    seen.reserve(held);
    for (const TeamInboxWindowSliceManifest *slice : ordered)
        for (const QString &id : slice->conversationIds)
            if (!seen.contains(id)) {
                seen.insert(id);
                ids.append(id);
            }
    return ids;
}

// The replay fields keep their defaults of zero counts and complete, which matches the rule that a
// manifest without ids has nothing left to replay.
TeamInboxWindowManifest TeamInboxWindowManifest::empty(const TeamInboxQueryState &query, Instant now) {
    TeamInboxWindowManifest manifest(query);
    manifest._anchor = TeamInboxHeldTime::utc(query.anchor());
    manifest._lastUpdatedAt = TeamInboxHeldTime::utc(now);
    manifest._exactReplayCheckpointAt = manifest._lastUpdatedAt;
    return manifest;
}

// The order of steps matters: the times are read first because the slice built for old layouts
// borrows them, the slices come before the ids derived from them, and the counts come last.
std::optional<TeamInboxWindowManifest> TeamInboxWindowManifest::fromJson(json::View map, Instant now) {
    namespace d = window_manifest_detail;
    if (!map.isObject() || map.empty()) return std::nullopt;
    const json::View version = map.member("schemaVersion");
    if (!version.isNull() && !version.isInteger())
        throw std::invalid_argument("window manifest: schemaVersion is no integer");
    // A null version passes the kind check above and ends here as no manifest, just like an
    // integer other than the current version.
    if (version.isNull() || version.integer() != std::optional<std::int64_t>(kSchemaVersion)) return std::nullopt;
    const json::View queryValue = map.member("query");
    if (!queryValue.isNull() && !queryValue.isObject())
        throw std::invalid_argument("window manifest: query is no object");
    auto query = TeamInboxQueryState::fromJson(queryValue, now);
    if (!query) return std::nullopt;

    TeamInboxWindowManifest m(std::move(*query));
    m._anchor = TeamInboxHeldTime::fromJson(map.member("anchor")).value_or(TeamInboxHeldTime::utc(now));
    // The update time falls back from "lastUpdatedAt" to the older "updatedAt" and then to the
    // anchor, which itself falls back to now.
    auto updated = TeamInboxHeldTime::fromJson(map.member("lastUpdatedAt"));
    if (!updated) updated = TeamInboxHeldTime::fromJson(map.member("updatedAt"));
    m._lastUpdatedAt = updated.value_or(m._anchor);
    m._loadedFrom = TeamInboxHeldTime::fromJson(map.member("loadedFrom"));
    m._deltaWatermark = TeamInboxHeldTime::fromJson(map.member("deltaWatermark"));
    m._lastHydratedAt = TeamInboxHeldTime::fromJson(map.member("lastHydratedAt"));
    const auto checkpoint = TeamInboxHeldTime::fromJson(map.member("exactReplayCheckpointAt"));

    const json::View storedIdsValue = map.member("conversationIds");
    // An array under "conversationIds" wins even when it is empty; "bucketKeys" is consulted only
    // when there is no such array.
    const QStringList storedIds = d::textList(storedIdsValue.isArray() ? storedIdsValue : map.member("bucketKeys"));

    QList<TeamInboxWindowSliceManifest> slices;
    const json::View sliceValues = map.member("slices");
    if (sliceValues.isArray())
        for (const json::View value : sliceValues.items())
            if (value.isObject())
                if (auto slice = TeamInboxWindowSliceManifest::fromJson(value)) slices.append(std::move(*slice));
    QList<TeamInboxWindowSliceManifest> intervals;
    const json::View intervalValues = map.member("loadedIntervals");
    if (intervalValues.isArray())
        for (const json::View value : intervalValues.items()) {
            if (!value.isObject()) continue;
            const json::View startValue = value.member("rangeStart");
            const json::View endValue = value.member("rangeEnd");
            const auto start = TeamInboxHeldTime::fromJson(startValue);
            const auto end = TeamInboxHeldTime::fromJson(endValue);
            if (!start || !end) continue;
            TeamInboxWindowSliceManifest interval;
            // The key is built from the stored texts of the bounds. Its prefix keeps it from being
            // blank, so the interval is accepted by the slice reader once it has been written as a
            // slice.
            interval.key = QStringLiteral("interval:") + json::lenient::text(startValue) + u'|' + json::lenient::text(endValue);
            interval.rangeStart = *start;
            interval.rangeEnd = *end;
            interval.loaded = json::lenient::isTrueFlag(value.member("loaded"));
            // Unlike in the slice reader, a missing "complete" is not replaced by the loaded flag
            // here.
            interval.complete = json::lenient::isTrueFlag(value.member("complete"));
            intervals.append(std::move(interval));
        }

    // Intervals are a fallback only: one readable slice is enough to leave them out.
    if (slices.isEmpty()) slices = intervals;
    if (slices.isEmpty() && !storedIds.isEmpty()) {
        // Ids stored without slices or intervals become one slice over the whole window, in their
        // stored order. It starts at the stored loaded-from time, else at the query's start, and
        // counts as loaded and complete.
        TeamInboxWindowSliceManifest legacy;
        legacy.key = QStringLiteral("legacy:window");
        legacy.rangeStart = m._loadedFrom.value_or(TeamInboxHeldTime::utc(m._query.range().start));
        legacy.rangeEnd = TeamInboxHeldTime::utc(m._query.range().end);
        legacy.conversationIds = storedIds;
        legacy.loaded = true;
        legacy.complete = true;
        legacy.loadedAt = m._lastHydratedAt.value_or(m._lastUpdatedAt);
        legacy.lastDeltaWatermark = m._deltaWatermark;
        legacy.oldestLoadedAt = m._loadedFrom;
        legacy.newestLoadedAt = m._anchor;
        slices.append(std::move(legacy));
    }
    // A stored time is kept as it is. The derivation has to follow the fallbacks above, since it
    // looks at whichever slices they produced.
    if (!m._loadedFrom) m._loadedFrom = teamInboxSlicesLoadedFrom(slices);
    m._conversationIds = slices.isEmpty() ? storedIds : teamInboxFlattenedSliceIds(slices);
    m._slices = std::move(slices);

    const qsizetype storedCount = storedIds.size();
    // A missing or unreadable count is taken as the full stored list. With 40 stored ids, no value
    // gives 40, 55 gives 40, 12 stays 12 and -3 gives 0.
    const auto coerced = [&](const char *key) {
        const auto value = d::storedCount(map.member(key));
        return d::clampCount(value.value_or(storedCount), storedCount);
    };
    m._exactReplayRestoredCount = coerced("exactReplayRestoredCount");
    m._exactReplayCursorIndex = coerced("exactReplayCursorIndex");
    const json::View replayComplete = map.member("exactReplayComplete");
    // Without the flag the replay counts as finished, in line with the counts above, which then
    // default to the full list.
    m._exactReplayComplete = replayComplete.exists() ? json::lenient::isTrueFlag(replayComplete) : true;
    m._exactReplayCheckpointAt = checkpoint.value_or(m._lastUpdatedAt);
    return m;
}

Json TeamInboxWindowManifest::toJson() const {
    Json map = Json::object();
    map["schemaVersion"] = kSchemaVersion;
    map["query"] = _query.toJson();
    map["anchor"] = _anchor.toJson();
    map["lastUpdatedAt"] = _lastUpdatedAt.toJson();
    map["loadedFrom"] = heldTimeOrNull(_loadedFrom);
    map["deltaWatermark"] = heldTimeOrNull(_deltaWatermark);
    map["lastHydratedAt"] = heldTimeOrNull(_lastHydratedAt);
    map["exactReplayRestoredCount"] = _exactReplayRestoredCount;
    map["exactReplayCursorIndex"] = _exactReplayCursorIndex;
    map["exactReplayComplete"] = _exactReplayComplete;
    map["exactReplayCheckpointAt"] = _exactReplayCheckpointAt.toJson();
    map["conversationIds"] = window_manifest_detail::jsonList(_conversationIds);
    Json slices = Json::array();
    Json intervals = Json::array();
    for (const TeamInboxWindowSliceManifest &slice : _slices) {
        slices.push_back(slice.toJson());
        // Only slices that are loaded or complete are listed as intervals. The full slice is
        // written either way, so the reader needs the intervals only if it gets no slice.
        if (!slice.loaded && !slice.complete) continue;
        Json interval = Json::object();
        interval["rangeStart"] = slice.rangeStart.toJson();
        interval["rangeEnd"] = slice.rangeEnd.toJson();
        interval["loaded"] = slice.loaded;
        interval["complete"] = slice.complete;
        intervals.push_back(std::move(interval));
    }
    map["slices"] = std::move(slices);
    map["loadedIntervals"] = std::move(intervals);
    return map;
}

// An unset change means "keep", so an optional time can be replaced but not cleared here. Slices
// are applied before ids, and ids before counts, because each step depends on the one before.
TeamInboxWindowManifest TeamInboxWindowManifest::copyWith(const Changes &c) const {
    TeamInboxWindowManifest m = *this;
    if (c.slices) m._slices = *c.slices;
    // Explicit ids win over the slices. Without them the ids are flattened again from the slices,
    // even if those did not change; with no slices the old ids stay.
    if (c.conversationIds) m._conversationIds = *c.conversationIds;
    else if (!m._slices.isEmpty()) m._conversationIds = teamInboxFlattenedSliceIds(m._slices);
    const qsizetype count = m._conversationIds.size();
    // Both counts are clamped to the new number of ids, so a restored count of 10 becomes 7 when 7
    // ids remain. They do not grow when ids are added.
    m._exactReplayRestoredCount =
        window_manifest_detail::clampCount(c.exactReplayRestoredCount.value_or(_exactReplayRestoredCount), count);
    m._exactReplayCursorIndex =
        window_manifest_detail::clampCount(c.exactReplayCursorIndex.value_or(_exactReplayCursorIndex), count);
    // Without ids the replay is complete, whatever the change or the old flag says.
    m._exactReplayComplete = count == 0 || c.exactReplayComplete.value_or(_exactReplayComplete);
    // Unless a value is given, the time is derived again from the slices on each copy; the old one
    // survives only when there are no slices.
    if (c.loadedFrom) m._loadedFrom = c.loadedFrom;
    else if (auto derived = teamInboxSlicesLoadedFrom(m._slices)) m._loadedFrom = derived;
    if (c.anchor) m._anchor = *c.anchor;
    if (c.deltaWatermark) m._deltaWatermark = c.deltaWatermark;
    if (c.exactReplayCheckpointAt) m._exactReplayCheckpointAt = *c.exactReplayCheckpointAt;
    if (c.lastHydratedAt) m._lastHydratedAt = c.lastHydratedAt;
    if (c.lastUpdatedAt) m._lastUpdatedAt = *c.lastUpdatedAt;
    return m;
}

// The flag alone is not enough, the cursor must also have reached the end: with 10 ids, the flag
// set and a cursor of 8, the replay is still open.
bool TeamInboxWindowManifest::isExactReplayComplete() const {
    return _conversationIds.isEmpty()
           || (_exactReplayComplete && normalizedExactReplayCursorIndex() >= exactIndexedCount());
}

// Compares the range with the loaded-from time only; the slices are not consulted. With
// loaded-from 10, the range 10..12 is covered and 9..12 is not. Without that time nothing is
// covered.
bool TeamInboxWindowManifest::covers(const KavelinResolvedRange &range) const {
    return _loadedFrom && !(range.end < _loadedFrom->instant) && !(range.start < _loadedFrom->instant);
}

QList<TeamInboxWindowSliceManifest> TeamInboxWindowManifest::slicesForRange(const KavelinResolvedRange &range) const {
    QList<TeamInboxWindowSliceManifest> out;
    for (const TeamInboxWindowSliceManifest &slice : _slices)
        if (slice.intersects(range)) out.append(slice);
    std::stable_sort(out.begin(), out.end(), teamInboxSliceIsNewer);
    return out;
}

namespace window_manifest_detail {

// Writes the time and parses it again, the same trip it makes through the stored JSON.
bool timeReadsBack(const TeamInboxHeldTime &time) { return TeamInboxHeldTime::parse(time.toIso()) == time; }
bool timeReadsBack(const std::optional<TeamInboxHeldTime> &time) { return !time || timeReadsBack(*time); }
// A text written as UTF-8 comes back as it was unless it holds a lone surrogate.
bool textReadsBack(const QString &text) { return QStringView(text).isValidUtf16(); }

} // namespace window_manifest_detail

// Goes through the places where the reader would change, drop or derive something, and fails at
// the first. It must be kept in step with toJson and fromJson: a new normalisation in the reader
// needs a matching check here.
bool TeamInboxWindowManifest::readsBackAsItself(bool idsFlattenedFromSlices) const {
    namespace d = window_manifest_detail;
    // A query whose anchor or fields the reader would normalise reads back as another one.
    const std::optional<TeamInboxQueryState> query = TeamInboxQueryState::fromJson(_query.toJson(), _anchor.instant);
    if (!query || !(*query == _query)) return false;
    if (!d::timeReadsBack(_anchor) || !d::timeReadsBack(_lastUpdatedAt) || !d::timeReadsBack(_loadedFrom) ||
        !d::timeReadsBack(_deltaWatermark) || !d::timeReadsBack(_lastHydratedAt) || !d::timeReadsBack(_exactReplayCheckpointAt))
        return false;
    // The reader would derive the missing time from the slices, so the result would differ from
    // this manifest.
    if (!_slices.isEmpty() && !_loadedFrom) return false;
    // Ids without slices read back as one slice of the whole window.
    if (_slices.isEmpty() && !_conversationIds.isEmpty()) return false;
    for (const TeamInboxWindowSliceManifest &slice : _slices) {
        // The slice reader drops a slice with a blank key.
        if (slice.key.trimmed().isEmpty() || !d::textReadsBack(slice.key)) return false;
        if (!d::timeReadsBack(slice.rangeStart) || !d::timeReadsBack(slice.rangeEnd) || !d::timeReadsBack(slice.loadedAt) ||
            !d::timeReadsBack(slice.lastDeltaWatermark) || !d::timeReadsBack(slice.oldestLoadedAt) ||
            !d::timeReadsBack(slice.newestLoadedAt))
            return false;
        for (const QString &id : slice.conversationIds)
            if (!d::textReadsBack(id)) return false;
    }
    // Flattened ids are the slices' ids, checked above.
    const bool flattened = idsFlattenedFromSlices && !_slices.isEmpty();
    if (!flattened)
        for (const QString &id : _conversationIds)
            if (!d::textReadsBack(id)) return false;
    // The reader takes the ids from the slices, so a list with other ids, or the same ids in
    // another order, would be lost.
    if (!flattened && !_slices.isEmpty() && _conversationIds != teamInboxFlattenedSliceIds(_slices)) return false;
    const qsizetype count = _conversationIds.size();
    // The reader clamps both counts: a count of 12 with 10 ids would come back as 10.
    return _exactReplayRestoredCount == d::clampCount(_exactReplayRestoredCount, count) &&
           _exactReplayCursorIndex == d::clampCount(_exactReplayCursorIndex, count);
}

int TeamInboxWindowManifest::clampToIds(int value) const {
    return window_manifest_detail::clampCount(value, _conversationIds.size());
}

// The id is stored trimmed, unlike a slice key. An activity time that cannot be read leaves the
// field empty but keeps the entry.
std::optional<ConversationRegistryEntry> ConversationRegistryEntry::fromJson(const Json &map) {
    if (!map.is_object() || map.empty()) return std::nullopt;
    const QString id = json::lenient::text(json::member(map, "id")).trimmed();
    if (id.isEmpty()) return std::nullopt;
    return ConversationRegistryEntry{id, TeamInboxHeldTime::fromJson(json::member(map, "activityAt"))};
}

Json ConversationRegistryEntry::toJson() const {
    Json map = Json::object();
    map["id"] = id;
    map["activityAt"] = heldTimeOrNull(activityAt);
    return map;
}

} // namespace kavelin::message
