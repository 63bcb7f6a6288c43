#pragma once

#include "chat_models/inbox_conversation_local.h"

#include <QString>

namespace kavelin::message {

// The support inbox's status tests on one conversation row. A row's status is its conversation
// status trimmed and lower-cased ("open" when empty, where a test says so).

bool isClosedLikeSupportConversationStatus(const QString &status);
bool isClosedLikeSupportConversation(const InboxConversationLocal &row);
bool isArchivedSupportConversation(const InboxConversationLocal &row);
bool isBlacklistedSupportConversation(const InboxConversationLocal &row);
// Blocked, blacklisted, or carrying a blocking reason.
bool isPolicyHiddenSupportConversation(const InboxConversationLocal &row);
bool supportConversationIsActiveVisible(const InboxConversationLocal &row);
bool supportConversationIsHistoricalVisible(const InboxConversationLocal &row);
// `status` already trimmed and lower-cased; `visibilityMode` "history" or "active".
bool supportConversationMatchesStatusFilter(const InboxConversationLocal &row, const QString &status,
                                            const QString &visibilityMode);

} // namespace kavelin::message
