#pragma once

#include "chat_models/inbox_conversation_local.h"
#include "runtime/time/instant.h"
#include "workspace_inbox/kavelin_workspace_conversation.h"

#include <QString>
#include <optional>

namespace kavelin::message {

// One ordering decides where a conversation stands in the inbox list and which of two copies of
// one conversation is the fresher: newest activity first, then the newest message update, then
// the newest of all known times, then the row's own update time, and for a stable list the id.
// Absent times count as the epoch; times compare as instants.

// The times the order reads, under their cached row keys.
struct KavelinConversationTimes {
    QString id;
    std::optional<Instant> lastMessageAt;          // last_message_at
    std::optional<Instant> latestMessageUpdatedAt; // latest_message_updated_at
    std::optional<Instant> updatedAt;              // updated_at
    std::optional<Instant> createdAt;              // conversation_created_at
};

KavelinConversationTimes kavelinConversationTimes(const InboxConversationLocal &row);
// The workspace list's rows carry no message update nor creation time.
KavelinConversationTimes kavelinConversationTimes(const workspace_inbox::KavelinWorkspaceConversation &row);

// A half-open range of instants: the start belongs to it, the end does not.
struct KavelinDateRange {
    Instant start;
    Instant end;
};

Instant inboxConversationEffectiveLatestActivity(const KavelinConversationTimes &row);
Instant inboxConversationLatestMessageUpdatedAtValue(const KavelinConversationTimes &row);
Instant inboxConversationUpdatedAtValue(const KavelinConversationTimes &row);
// The latest of the message update, last message and row update times that are present.
Instant inboxConversationEntityFreshness(const KavelinConversationTimes &row);

// Negative when `a` is fresher (sorts first), zero when the four keys tie.
int compareInboxConversationFreshness(const KavelinConversationTimes &a, const KavelinConversationTimes &b);
int compareInboxConversationVisibleOrder(const KavelinConversationTimes &a, const KavelinConversationTimes &b);
// The visible order, then the ids in ascending text order: the list's sort.
int compareInboxConversationStableDesc(const KavelinConversationTimes &a, const KavelinConversationTimes &b);

int compareInboxConversationFreshness(const InboxConversationLocal &a, const InboxConversationLocal &b);
bool inboxConversationIsFresher(const InboxConversationLocal &a, const InboxConversationLocal &b);
int compareInboxConversationStableDesc(const InboxConversationLocal &a, const InboxConversationLocal &b);
int compareInboxConversationStableDesc(const workspace_inbox::KavelinWorkspaceConversation &a,
                                       const workspace_inbox::KavelinWorkspaceConversation &b);

// Whether the last-message part of a row changed: text, type, duration, unread count, who wrote
// last, the last message time or the message update time. Assignment and labels do not count.
bool inboxConversationLastMessageSnapshotChanged(const InboxConversationLocal &a, const InboxConversationLocal &b);

// The row's reference time (last message, else row update, else creation) lies in the range;
// a row without any of them does not match.
bool conversationMatchesKavelinDateRange(const KavelinConversationTimes &row, const KavelinDateRange &range);
bool conversationMatchesKavelinDateRange(const InboxConversationLocal &row, const KavelinDateRange &range);
bool conversationMatchesKavelinDateRange(const workspace_inbox::KavelinWorkspaceConversation &row,
                                         const KavelinDateRange &range);

} // namespace kavelin::message
