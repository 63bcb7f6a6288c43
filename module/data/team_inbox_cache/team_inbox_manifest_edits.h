#pragma once

#include "chat_models/inbox_conversation_local.h"
#include "team_inbox_cache/team_inbox_manifest_slices.h"

namespace kavelin::message {

// The pure edits of a window manifest: whether a row belongs to a query's list, filing a row's
// id into the slices its activity falls in, marking slices loaded, removing an id and rebuilding
// the flat id list from the slices. Nothing here touches the store.
struct TeamInboxManifestEdits {
    // "all" for blank, "all", "total" and "*"; "webvisitor" for "webvisitor", "visitors" and
    // "visitor"; "members" for "member" and "support"; else the trimmed, lower-cased text.
    static QString normalizeChannel(const QString &text);
    // Scope "all" admits the web visitor, WhatsApp and members channels only.
    static bool channelMatchesScope(const QString &scope, const QString &channel);
    static bool matchesManifestMembership(const TeamInboxQueryState &query, const InboxConversationLocal &row);
    static bool supportStatusMatchesRow(const TeamInboxQueryState &query, const InboxConversationLocal &row,
                                        const QString &status);
    // Start included, end excluded.
    static bool rangeContains(const TeamInboxHeldRange &range, Instant time);

    // The row's latest activity (its last message time, the epoch without one), held in UTC.
    static TeamInboxHeldTime activityOf(const InboxConversationLocal &row);
    // Its update time, else its latest message update, else its last message time.
    static std::optional<TeamInboxHeldTime> stampOf(const InboxConversationLocal &row);

    static QList<TeamInboxWindowSliceManifest> targetSlicesForConversation(const TeamInboxWindowManifest &manifest,
                                                                           const TeamInboxQueryState &query,
                                                                           const InboxConversationLocal &row,
                                                                           const std::optional<TeamInboxHeldRange> &window);
    // The row at the front of every slice it belongs in, and out of every other one.
    static TeamInboxWindowManifest upsertConversationInManifest(const TeamInboxWindowManifest &manifest,
                                                                const TeamInboxQueryState &query,
                                                                const InboxConversationLocal &row,
                                                                const std::optional<TeamInboxHeldRange> &window);
    // The rows (oldest first) upserted one after the other as `upsertConversationInManifest` does,
    // each also raising the delta watermark to its freshness, with the manifest rebuilt once at
    // the end (touched at `now` when a row changed it); whether any row changed it.
    struct BatchUpsert {
        TeamInboxWindowManifest manifest;
        bool changed = false;
    };
    // `followsItsSlices`: the caller knows the manifest's ids, slice order and loaded start are
    // those its slices give (it is an earlier result of this edit), so they are not derived again.
    static BatchUpsert upsertConversationsInManifest(const TeamInboxWindowManifest &manifest, const TeamInboxQueryState &query,
                                                     const QList<InboxConversationLocal> &rowsOldestFirst,
                                                     const std::optional<TeamInboxHeldRange> &window, Instant now,
                                                     bool followsItsSlices = false);
    static TeamInboxWindowManifest markSliceState(const TeamInboxWindowManifest &manifest, const TeamInboxQueryState &query,
                                                  const TeamInboxHeldRange &range, bool complete,
                                                  const std::optional<TeamInboxHeldTime> &deltaWatermark, bool loaded,
                                                  const std::optional<TeamInboxHeldTime> &loadedAt, Instant now);
    static TeamInboxWindowManifest removeConversationFromManifest(const TeamInboxWindowManifest &manifest, const QString &id,
                                                                  const std::optional<TeamInboxHeldTime> &touchTime);
    static TeamInboxWindowManifest rebuildManifestFromSlices(const TeamInboxWindowManifest &manifest,
                                                             QList<TeamInboxWindowSliceManifest> slices,
                                                             const std::optional<QStringList> &fallbackConversationIds = std::nullopt,
                                                             const std::optional<TeamInboxHeldTime> &touchTime = std::nullopt);
    // The later of two times; either when the other is absent; `b` on a tie.
    static std::optional<TeamInboxHeldTime> maxDate(const std::optional<TeamInboxHeldTime> &a,
                                                    const std::optional<TeamInboxHeldTime> &b);
    // The ids of the slices meeting the range, newest first; the flat list without slices or
    // when those slices hold none.
    static QStringList restoreConversationIds(const TeamInboxWindowManifest &manifest, const KavelinResolvedRange &range);
};

// Which other manifests of the same actor may serve a window, and in which order to try them.
struct TeamInboxCacheManifestPicker {
    static KavelinResolvedRange normalizeRange(const KavelinResolvedRange &range);
    static bool sameRange(const KavelinResolvedRange &a, const KavelinResolvedRange &b);
    // Same row filters, and the same logical window or one inside the candidate's.
    static bool isCompatible(const TeamInboxWindowManifest &manifest, const KavelinResolvedRange &range,
                             const TeamInboxQueryState &query);
    static int estimatedRowsForRange(const TeamInboxWindowManifest &manifest, const KavelinResolvedRange &range);
    // Negative when `a` is tried first: more rows for the range, then the later update.
    static int compareCandidates(const TeamInboxWindowManifest &a, const TeamInboxWindowManifest &b,
                                 const KavelinResolvedRange &range);
};

} // namespace kavelin::message
