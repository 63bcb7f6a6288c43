#pragma once

#include "chat_models/inbox_conversation_local.h"
#include "inbox_sync/inbox_sync_filter.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

// One published window as the look-ups see it: its key, the filter registered under it (none
// when the key has none) and the rows it shows.
struct InboxSyncPublishedWindow {
    QString key;
    std::optional<InboxSyncFilter> filter;
    QList<InboxConversationLocal> rows;
};

// The channel rules of the look-ups, over normalised channels.
// A filter channel admits a hint when either is "global", the hint is blank, or the channel test
// admits the hint as a row channel.
bool inboxSyncChannelMatchesHint(const QString &filterChannel, const QString &hint);
// "all", "webvisitor", "whatsapp", "members" and the blank text are read from the support inbox
// first.
bool inboxSyncIsSupportLikeChannel(const QString &channel);

// The source a hint points at: the support inbox when one of its windows admits the hint, else
// the personal inbox when one of its windows does; with a blank hint the support inbox when any
// of its windows is registered.
std::optional<InboxSource> inboxSyncPreferredSourceForChannelHint(const QList<InboxSyncFilter> &filters,
                                                                  const QString &hint);

// How well a window's copy of a conversation fits a look-up (0 to 130): 100 for the wanted
// source, 20 when the window admits the hint, 5 when it admits the row's channel, 5 for a
// support copy looked up for the support inbox.
int inboxSyncScoreCachedConversationMatch(const std::optional<InboxSyncFilter> &filter, const QString &hint,
                                          const std::optional<InboxSource> &source, const InboxConversationLocal &row);

// Every published copy of a conversation, best first (score, then the later activity, then the
// list's order), each (id, source, channel) once. Without `preferredSource`, the hint's.
QList<InboxConversationLocal> inboxSyncLookupConversations(const QList<InboxSyncPublishedWindow> &windows,
                                                           const QList<InboxSyncFilter> &filters, const QString &id,
                                                           const QString &channelHint,
                                                           std::optional<InboxSource> preferredSource);

// Whether a support window that admits the hint shows the conversation.
bool inboxSyncConversationPresentInRelevantCaches(const QList<InboxSyncPublishedWindow> &windows, const QString &id,
                                                  const QString &channelHint);

// The channel a row inserted into a window gets: the record's, else the hint's, when either names
// one channel; else the one channel every support window names; none when they differ or none does.
std::optional<QString> inboxSyncResolveSeedChannel(const QList<InboxSyncFilter> &filters,
                                                   const std::optional<QString> &channelHint,
                                                   const std::optional<QString> &recordChannel);

} // namespace kavelin::message
