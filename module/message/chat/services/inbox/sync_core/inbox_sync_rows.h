#pragma once

#include "message/chat/models/inbox_conversation_local.h"
#include "message/chat/services/inbox/sync_core/inbox_sync_filter.h"

#include <QList>
#include <optional>

namespace kavelin::message {

// Which channels a filter channel admits: "all" the support channels (webvisitor, whatsapp,
// members), any other only itself.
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

} // namespace kavelin::message
