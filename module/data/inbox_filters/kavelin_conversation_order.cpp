/*
 * Sorts inbox rows by recency and tests them against a date range. Both row types are first
 * reduced to the same small record of times, so cached rows and workspace list rows follow one
 * rule. The comparators stack: freshness compares four keys, the visible order falls back on
 * freshness, and the stable order adds the id. A negative result puts the first argument first.
 */
#include "inbox_filters/kavelin_conversation_order.h"

namespace kavelin::message {

namespace conversation_order {

Instant orEpoch(const std::optional<Instant> &time) { return time.value_or(Instant()); }

// Newest first: negative when `a` is later.
int newestFirst(Instant a, Instant b) { return a > b ? -1 : (a < b ? 1 : 0); }

} // namespace conversation_order

// The braces fill the record by position, so they must follow its field order; four neighbours
// share one type, and a swap would still compile.
KavelinConversationTimes kavelinConversationTimes(const InboxConversationLocal &row) {
    const InboxConversationLocalFields &f = row.fields();
    return {f.id, f.lastTime, f.latestMessageUpdatedAt, f.updateTime, f.firstTime};
}

// Two such rows tie on the message update key, as both count as the epoch there, and the later
// keys decide.
KavelinConversationTimes kavelinConversationTimes(const workspace_inbox::KavelinWorkspaceConversation &row) {
    return {row->id, row->lastMessageAt, std::nullopt, row->updatedAt, std::nullopt};
}

Instant inboxConversationEffectiveLatestActivity(const KavelinConversationTimes &row) {
    return conversation_order::orEpoch(row.lastMessageAt);
}

Instant inboxConversationLatestMessageUpdatedAtValue(const KavelinConversationTimes &row) {
    return conversation_order::orEpoch(row.latestMessageUpdatedAt);
}

Instant inboxConversationUpdatedAtValue(const KavelinConversationTimes &row) {
    return conversation_order::orEpoch(row.updatedAt);
}

Instant inboxConversationEntityFreshness(const KavelinConversationTimes &row) {
    // Absent times are skipped here and only a row with none falls to the epoch. With no message
    // update, a last message at 10:00 and a row update at 10:05, the result is 10:05.
    std::optional<Instant> latest;
    for (const std::optional<Instant> &time : {row.latestMessageUpdatedAt, row.lastMessageAt, row.updatedAt})
        if (time && (!latest || *time > *latest)) latest = time;
    return conversation_order::orEpoch(latest);
}

int compareInboxConversationFreshness(const KavelinConversationTimes &a, const KavelinConversationTimes &b) {
    using conversation_order::newestFirst;
    if (const int c = newestFirst(inboxConversationEffectiveLatestActivity(a), inboxConversationEffectiveLatestActivity(b)))
        return c;
    if (const int c =
            newestFirst(inboxConversationLatestMessageUpdatedAtValue(a), inboxConversationLatestMessageUpdatedAtValue(b)))
        return c;
    if (const int c = newestFirst(inboxConversationEntityFreshness(a), inboxConversationEntityFreshness(b))) return c;
    // Still decides when the newest time hides older ones: with both last messages at 10:00 and
    // nothing newer, row updates at 09:00 and 08:00 tie on the third key and differ here.
    return newestFirst(inboxConversationUpdatedAtValue(a), inboxConversationUpdatedAtValue(b));
}

int compareInboxConversationVisibleOrder(const KavelinConversationTimes &a, const KavelinConversationTimes &b) {
    if (const int c = conversation_order::newestFirst(inboxConversationEffectiveLatestActivity(a),
                                                      inboxConversationEffectiveLatestActivity(b)))
        return c;
    return compareInboxConversationFreshness(a, b);
}

int compareInboxConversationStableDesc(const KavelinConversationTimes &a, const KavelinConversationTimes &b) {
    if (const int c = compareInboxConversationVisibleOrder(a, b)) return c;
    // Ids ascend although the times descend. Zero is left only for equal ids, so rows with the
    // same times keep a fixed place in the list.
    const int ids = QString::compare(a.id, b.id, Qt::CaseSensitive);
    return ids < 0 ? -1 : (ids > 0 ? 1 : 0);
}

int compareInboxConversationFreshness(const InboxConversationLocal &a, const InboxConversationLocal &b) {
    return compareInboxConversationFreshness(kavelinConversationTimes(a), kavelinConversationTimes(b));
}

bool inboxConversationIsFresher(const InboxConversationLocal &a, const InboxConversationLocal &b) {
    // Strict: two copies whose four keys tie are not fresher than each other.
    return compareInboxConversationFreshness(a, b) < 0;
}

int compareInboxConversationStableDesc(const InboxConversationLocal &a, const InboxConversationLocal &b) {
    return compareInboxConversationStableDesc(kavelinConversationTimes(a), kavelinConversationTimes(b));
}

int compareInboxConversationStableDesc(const workspace_inbox::KavelinWorkspaceConversation &a,
                                       const workspace_inbox::KavelinWorkspaceConversation &b) {
    return compareInboxConversationStableDesc(kavelinConversationTimes(a), kavelinConversationTimes(b));
}

bool inboxConversationLastMessageSnapshotChanged(const InboxConversationLocal &a, const InboxConversationLocal &b) {
    const InboxConversationLocalFields &x = a.fields();
    const InboxConversationLocalFields &y = b.fields();
    // An absent type equals an empty one, while an absent time differs from any present time, even
    // the epoch.
    return x.lastText != y.lastText || x.lastType.value_or(QString()) != y.lastType.value_or(QString()) ||
           x.lastDurationMs != y.lastDurationMs || x.unreadCount != y.unreadCount ||
           x.lastMessageFromCustomer != y.lastMessageFromCustomer || x.lastTime != y.lastTime ||
           x.latestMessageUpdatedAt != y.latestMessageUpdatedAt;
}

bool conversationMatchesKavelinDateRange(const KavelinConversationTimes &row, const KavelinDateRange &range) {
    // The first time present is taken, not the latest. A last message on 31 January with a row
    // update on 2 February falls outside a February range.
    const std::optional<Instant> reference = row.lastMessageAt ? row.lastMessageAt
                                             : row.updatedAt   ? row.updatedAt
                                                               : row.createdAt;
    // Because the end is excluded, a row on the border of two adjoining ranges matches just the
    // later one, and a range whose start equals its end matches nothing.
    return reference && !(*reference < range.start) && *reference < range.end;
}

bool conversationMatchesKavelinDateRange(const InboxConversationLocal &row, const KavelinDateRange &range) {
    return conversationMatchesKavelinDateRange(kavelinConversationTimes(row), range);
}

bool conversationMatchesKavelinDateRange(const workspace_inbox::KavelinWorkspaceConversation &row,
                                         const KavelinDateRange &range) {
    return conversationMatchesKavelinDateRange(kavelinConversationTimes(row), range);
}

} // namespace kavelin::message
