/*
 * Decides whether one conversation passes an inbox query, by running it through status, unread,
 * assignment and label tests that must all hold.
 */
#include "mature_workspace/kavelin_mature_action_filters.h"

namespace kavelin::mature_workspace {

namespace mature_action_filters {

// Any one of the three ids is enough; an id that is missing or only spaces counts as none.
bool hasAssignee(const KavelinWorkspaceConversation &conversation) {
    return !conversation->assignedToMemberId.value_or(QString()).trimmed().isEmpty() ||
           !conversation->assignedAgentId.value_or(QString()).trimmed().isEmpty() ||
           !conversation->assignedProfileId.value_or(QString()).trimmed().isEmpty();
}

} // namespace mature_action_filters

bool kavelinConversationMatchesActionFilters(const KavelinWorkspaceConversation &conversation,
                                             const KavelinWorkspaceInboxQuery &query, bool ignoreAssignment) {
    const bool barred = conversation->isBlacklisted || conversation->isBlocked;
    const QString status = query.status.trimmed().toLower();
    if (status == QLatin1String("blacklist")) {
        // Blacklisted or blocked conversations appear under this status alone; every other status,
        // even an empty one, leaves them out.
        if (!barred) return false;
    } else {
        if (barred) return false;
        if (status == QLatin1String("closed") && !conversation->isArchived) return false;
        if (status == QLatin1String("open") && conversation->isArchived) return false;
    }
    if (query.unreadOnly && conversation->unreadCount <= 0) return false;
    if (!ignoreAssignment) {
        const QString assignment = query.assignment.trimmed().toLower();
        const bool assigned = mature_action_filters::hasAssignee(conversation);
        if (assignment == QLatin1String("unassigned") && assigned) return false;
        if (assignment == QLatin1String("assigned") && !assigned) return false;
        // Relies on the conversation's own flag, not on the ids that `hasAssignee` looks at.
        if (assignment == QLatin1String("assigned_to_me") && !conversation->isAssignedToMe) return false;
    }
    QStringList wanted = query.effectiveLabelIds();
    // The single `labelId` counts only when the list of ids is empty; the two are never combined.
    if (wanted.isEmpty() && query.labelId && !query.labelId->trimmed().isEmpty()) wanted << query.labelId->trimmed();
    if (wanted.isEmpty()) return true;
    // One shared label is enough: wanting A and B keeps a conversation that has only B. Labels
    // without an id can't match.
    for (const auto &label : conversation->labels)
        if (label.id && wanted.contains(label.id->trimmed())) return true;
    return false;
}

} // namespace kavelin::mature_workspace
