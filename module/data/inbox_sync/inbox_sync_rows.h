#pragma once

#include "chat_models/inbox_conversation_local.h"
#include "inbox_sync/inbox_sync_filter.h"

#include <QHash>
#include <QList>
#include <optional>

namespace kavelin::message {

// Which channels a filter channel admits: "all" the support channels (webvisitor, whatsapp,
// messenger, members), any other only itself.
bool inboxSyncChannelMatchesFilter(const QString &filterChannel, const QString &rowChannel);
// The support inbox's status test of a row; an empty status admits every row.
bool inboxSyncStatusFilterMatchesConversation(const InboxConversationLocal &row, const QString &statusFilter,
                                              const QString &visibilityMode);
// One row against a window's filter: channel, assignment, labels, status, week, then the range
// (the start belongs to it, the end does not). A blacklist window skips week and range.
bool inboxSyncPassesFilter(const InboxConversationLocal &row, const InboxSyncFilter &filter,
                           const std::optional<KavelinResolvedRange> &rangeOverride = std::nullopt);
// The rows of a page the window filter keeps, in page order.
QList<InboxConversationLocal> inboxSyncApplyFilters(const QList<InboxConversationLocal> &rows, const InboxSyncFilter &filter,
                                                    const KavelinResolvedRange &exactRange);

// The rows a window shows: those its filter admits, or all when none passes.
QList<InboxConversationLocal> inboxSyncAcceptedRows(const QList<InboxConversationLocal> &rows,
                                                    const std::optional<InboxSyncFilter> &filter);

// Two published lists show the same (ids, order, last message, status, identity, sender).
bool inboxSyncSameSnapshot(const QList<InboxConversationLocal> &a, const QList<InboxConversationLocal> &b);

// A page merged into a window: an incoming copy that brings nothing newer (time, last message,
// sender identity, visible identity) leaves the held row; the result is in visible order.
// Rows are never edited: the list holds the held or the incoming rows themselves.
QList<InboxConversationLocal> inboxSyncMergePage(const QList<InboxConversationLocal> &base,
                                                 const QList<InboxConversationLocal> &incoming);

// Keyset rules of the drain.
// The server's sort time of a row for the status: blacklist time, archive time or activity.
std::optional<Instant> supportCursorTimeOfRow(const InboxConversationLocalFields &row, const QString &status);
// Newest cursor time first, then id ascending; rows without a time last.
bool supportKeysetRowBefore(const InboxConversationLocal &a, const InboxConversationLocal &b, const QString &status);
// "<UTC ISO>|<id>", "none" for an absent part.
QString supportDrainCursorKey(const std::optional<Instant> &time, const std::optional<QString> &id);
// The length of the parts a failing range is cut into; none for 15 minutes or less.
std::optional<qint64> supportSegmentSplitStep(qint64 length);
// The parts, newest first; empty when the range cannot be split.
QList<KavelinResolvedRange> supportSegmentSubranges(const KavelinResolvedRange &range);

// ---- local patches ----

// What a local patch did: windows re-emitted, and how many of them lost the conversation.
struct InboxMutationSummary {
    int filterCount = 0;
    int removedCount = 0;
    bool applied() const { return filterCount + removedCount > 0; }
    bool operator==(const InboxMutationSummary &) const = default;
};

// What a patch's reason text asks for (tested on the lower-cased text, by substring).
struct InboxPatchReasonClass {
    bool outboundOptimistic = false; // a message the agent just sent
    bool lastMessageChange = false;  // a new or edited last message
    bool forceMoveToTop = false;     // the row goes to the top of every window that keeps it
};
InboxPatchReasonClass inboxPatchReasonClassOf(const QString &reason);

// Whether a preset's range ends at "now" and so slides with time: the rolling hours, today,
// this week and month, the last days and months, and "all".
bool inboxSyncIsSlidingPreset(const QString &presetKey);

// The range a patch of conversation time `t` is judged in: the window's own, or, for a sliding
// window that `t` has outrun, the preset resolved again at `t` (its end just past `t` when that
// range would not hold it).
KavelinResolvedRange inboxMutationRangeForPatch(const KavelinResolvedRange &range, const InboxSyncFilter &filter, Instant t);

// Whether a support window is re-anchored for a change of activity time `t`: when forced, with no
// filter, under another preset, or when a sliding window's range ends before `t`.
bool inboxShouldReanchorSupportWindow(const QString &presetKey, const std::optional<InboxSyncFilter> &filter, bool forced,
                                      const std::optional<Instant> &t);

// The filter's tests without its date range: channel, assignment, labels, status.
bool inboxPassesMutationStaticChecks(const InboxConversationLocal &row, const InboxSyncFilter &filter);

// The incoming copy of a held conversation with what it lacks taken from the held one: the
// better visible identity, the later times, the held assignment texts of the same assignee (an
// incoming copy without assignee is unassigned), labels texts of the same label ids, the sender
// values it leaves blank, the storage fields; and, when the held copy is the fresher, its last
// message and its block and blacklist state. A new row; neither copy is edited.
InboxConversationLocal inboxSyncCarryHeldFields(const InboxConversationLocal &held, const InboxConversationLocal &incoming);

// A patched row merged into a window: it replaces the held copy (see inboxSyncCarryHeldFields;
// a new row without a message time is placed by its update time), then the window is put back in
// visible order. Rows are never edited.
QList<InboxConversationLocal> inboxSyncMergePatchedRow(const QList<InboxConversationLocal> &rows,
                                                       const InboxConversationLocal &row);

// The same merge for a caller that knows where the held copy sits (`heldAt`, -1 when the window
// lacks it) and whether the window is in order: no scan of the window for either. `at` is where
// the row landed; `resorted` says the whole window was sorted again (it was not in order).
struct InboxSyncPatchedWindow {
    QList<InboxConversationLocal> rows;
    qsizetype at = -1;
    bool resorted = false;
};
InboxSyncPatchedWindow inboxSyncMergePatchedRowAt(const QList<InboxConversationLocal> &rows, const InboxConversationLocal &row,
                                                  qsizetype heldAt, std::optional<bool> knownInOrder);

// A window after one row's patch, as a new list: the row merged where the order puts it (or
// its held copy at `heldAt` removed when it no longer passes), then moved to the top when asked.
// `inOrder` is what the new list is known to be (none when the move broke the order); `movedUp`
// says the move happened.
struct InboxSyncNextWindow {
    QList<InboxConversationLocal> rows;
    qsizetype at = -1;
    std::optional<bool> inOrder;
    bool movedUp = false;
};
InboxSyncNextWindow inboxSyncWindowAfterPatch(const QList<InboxConversationLocal> &rows, const InboxConversationLocal &row,
                                              qsizetype heldAt, bool ordered, bool passes, bool moveToTop);

// The same merge made in the window itself, which must be in order: the held copy (at `heldAt`,
// -1 when the window lacks it) replaced and moved to where the stable sort puts it, only the
// rows between its old and new places shifted. Where it landed.
qsizetype inboxSyncMergePatchedRowInPlace(QList<InboxConversationLocal> &rows, const InboxConversationLocal &row, qsizetype heldAt);

// Whether two copies of a conversation look the same in a list (identity, names, numbers, last
// message, badge, status, assignment, labels, block and storage fields, the five times).
bool inboxSameConversationPatchSnapshot(const InboxConversationLocal &a, const InboxConversationLocal &b);

} // namespace kavelin::message
