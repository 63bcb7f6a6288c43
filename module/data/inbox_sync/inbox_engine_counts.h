#pragma once

#include "chat_models/inbox_conversation_local.h"
#include "support_inbox/support_inbox_counts.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

// The counters of the rows a window has loaded, within `scope` ("all" or one channel), only the
// unread ones when asked: one per channel ("webvisitor", "whatsapp", "messenger", "members"), the
// total as their sum, and the rows assigned to the agent or to nobody. Every counter is set.
SupportInboxCountsResult inboxEngineLoadedCounts(const QList<InboxConversationLocal> &rows, const QString &scope,
                                                 bool unreadOnly);

// Per counter: the loaded value when it is above 0 and the backend's is absent or smaller (the
// backend lags behind what the window already shows), else the backend's as it came.
SupportInboxCountsResult inboxEnginePreserveLoadedCounts(const SupportInboxCountsResult &remote,
                                                         const SupportInboxCountsResult &loaded);

// A total below the rows the window shows is never reported: it becomes the larger of the shown
// rows and the trusted total. Other totals, and a window showing nothing, stay as they are.
std::optional<int> inboxEngineGuardedTotal(std::optional<int> total, int visible, std::optional<int> trusted);

} // namespace kavelin::message
