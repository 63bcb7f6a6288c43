/*
 * Works out the inbox counters from loaded rows and reconciles them with the backend's. One
 * function counts the rows, another merges that count with a remote one counter by counter, and
 * the last keeps a total from falling below the rows on screen. They share no state and change
 * none of their inputs.
 */
#include "inbox_sync/inbox_engine_counts.h"

#include "inbox_sync/inbox_sync_filter.h"

#include <algorithm>

namespace kavelin::message {

SupportInboxCountsResult inboxEngineLoadedCounts(const QList<InboxConversationLocal> &rows, const QString &scope,
                                                 bool unreadOnly) {
    int live = 0, whatsapp = 0, messenger = 0, members = 0, mine = 0, unassigned = 0;
    for (const InboxConversationLocal &row : rows) {
        const InboxConversationLocalFields &f = row.fields();
        if (unreadOnly && f.unreadCount < 1) continue;
        // The row's channel is normalized before it is compared, but the scope is used as given,
        // so the caller passes it in normalized form.
        const QString channel = inboxSyncNormalizeChannel(f.channel);
        if (scope != QLatin1String("all") && channel != scope) continue;
        if (channel == QLatin1String("webvisitor")) ++live;
        else if (channel == QLatin1String("whatsapp")) ++whatsapp;
        else if (channel == QLatin1String("messenger")) ++messenger;
        else if (channel == QLatin1String("members")) ++members;
        // Assignment is counted apart from the channel: under "all", a row of some other channel
        // adds nothing to the total but can still count here.
        if (f.isAssignedToMe) ++mine;
        if (f.isUnassigned) ++unassigned;
    }
    SupportInboxCountsResult counts;
    counts.totalCount = live + whatsapp + messenger + members;
    counts.liveChatCount = live;
    counts.whatsappCount = whatsapp;
    counts.messengerCount = messenger;
    counts.memberCount = members;
    counts.assignedToMeCount = mine;
    counts.unassignedCount = unassigned;
    return counts;
}

namespace {

std::optional<int> preserved(const std::optional<int> &remote, const std::optional<int> &loaded) {
    const int local = loaded.value_or(0);
    // With 5 loaded, a remote 3 or an absent one gives 5 and a remote 7 stays 7. With 0 loaded or
    // none, an absent remote stays absent and does not turn into 0.
    if (local > 0 && (!remote || *remote < local)) return local;
    return remote;
}

} // namespace

SupportInboxCountsResult inboxEnginePreserveLoadedCounts(const SupportInboxCountsResult &remote,
                                                         const SupportInboxCountsResult &loaded) {
    SupportInboxCountsResult counts;
    // The total is chosen like the other counters and not summed again, so it can differ from the
    // sum of the merged channels.
    counts.totalCount = preserved(remote.totalCount, loaded.totalCount);
    counts.liveChatCount = preserved(remote.liveChatCount, loaded.liveChatCount);
    counts.whatsappCount = preserved(remote.whatsappCount, loaded.whatsappCount);
    counts.messengerCount = preserved(remote.messengerCount, loaded.messengerCount);
    counts.memberCount = preserved(remote.memberCount, loaded.memberCount);
    counts.assignedToMeCount = preserved(remote.assignedToMeCount, loaded.assignedToMeCount);
    counts.unassignedCount = preserved(remote.unassignedCount, loaded.unassignedCount);
    return counts;
}

std::optional<int> inboxEngineGuardedTotal(std::optional<int> total, int visible, std::optional<int> trusted) {
    if (!total) return total;
    // With 5 rows shown and a total of 3, a trusted 8 gives 8, while a trusted 4 or none gives 5.
    // An absent total has already been returned as absent, whatever the trusted one says.
    if (visible >= 1 && *total < visible) return trusted ? std::max(visible, *trusted) : visible;
    return total;
}

} // namespace kavelin::message
