/*
 * Links a conversation's owner ids to the workspace's agents, to fill in how the owner is shown
 * and to tell whether the owner is the signed-in user. The first task looks up one agent by an
 * ordered set of id rules and takes from it what the row lacks or states only in generic words.
 * The second goes through that user's agents and sets the "assigned to me" flag. Both return the
 * given conversation when there is nothing to add, and a changed copy otherwise.
 */
#include "inbox_screen/kavelin_mature_assignment_identity.h"

#include <QSet>

namespace kavelin::mature_workspace {

namespace {

QString kaiKey(const std::optional<QString> &value) { return value.value_or(QString()).trimmed().toLower(); }
QString kaiKey(const QString &value) { return value.trimmed().toLower(); }

std::optional<QString> kaiFirstVisible(std::initializer_list<std::optional<QString>> values) {
    for (const std::optional<QString> &value : values)
        if (value && isKavelinVisibleAssignmentText(*value)) return value->trimmed();
    return std::nullopt;
}

// A profile id on the conversation decides alone: without a match the search ends, with no
// fallback to weaker ids. Otherwise only agents without a profile are considered, by agent id,
// then by member id, then by the conversation's agent id read as a member id. The pointer refers
// into `agents` and holds only while that list is unchanged.
const KavelinSupportAgent *kaiFind(const KavelinWorkspaceConversationFields &c, const QList<KavelinSupportAgent> &agents) {
    const QString profile = kaiKey(c.assignedProfileId);
    if (!profile.isEmpty()) {
        for (const KavelinSupportAgent &agent : agents)
            if (kaiKey(agent.profileId) == profile) return &agent;
        return nullptr;
    }
    const QString agentId = kaiKey(c.assignedAgentId);
    const QString memberId = kaiKey(c.assignedToMemberId);
    const auto firstWhere = [&agents](auto matches) -> const KavelinSupportAgent * {
        for (const KavelinSupportAgent &agent : agents)
            if (kaiKey(agent.profileId).isEmpty() && matches(agent)) return &agent;
        return nullptr;
    };
    if (!agentId.isEmpty())
        if (const auto *found = firstWhere([&](const KavelinSupportAgent &a) { return kaiKey(a.agentId) == agentId; })) return found;
    if (!memberId.isEmpty())
        if (const auto *found = firstWhere([&](const KavelinSupportAgent &a) { return kaiKey(a.memberId) == memberId; })) return found;
    if (!agentId.isEmpty())
        if (const auto *found = firstWhere([&](const KavelinSupportAgent &a) { return kaiKey(a.memberId) == agentId; })) return found;
    return nullptr;
}

} // namespace

bool isKavelinVisibleAssignmentText(const QString &text) {
    if (text.trimmed().isEmpty()) return false;
    // Decomposition splits accents from their letters, and the filter then drops them with spaces
    // and punctuation: "Agent assigné" becomes "agentassigne", which is in the set below.
    QString folded;
    for (const QChar c : text.normalized(QString::NormalizationForm_D).toLower())
        if (c.isLetterOrNumber() && c.category() != QChar::Mark_NonSpacing) folded.append(c);
    static const QSet<QString> generic{QStringLiteral("agent"),        QStringLiteral("agentassign"),
                                       QStringLiteral("agentassigne"), QStringLiteral("agentsupport"),
                                       QStringLiteral("supportagent"), QStringLiteral("nonassign"),
                                       QStringLiteral("nonassigne"),   QStringLiteral("nonassignee"),
                                       QStringLiteral("unassigned")};
    return !generic.contains(folded);
}

KavelinWorkspaceConversation resolveKavelinMatureAssignmentIdentity(const KavelinWorkspaceConversation &conversation,
                                                                    const QList<KavelinSupportAgent> &agents) {
    const KavelinWorkspaceConversationFields &c = conversation.fields();
    if (!c.assignedToMemberId && !c.assignedAgentId && !c.assignedProfileId) return conversation;
    const KavelinSupportAgent *agent = kaiFind(c, agents);
    if (!agent) return conversation;
    // The row's own text wins if it is worth showing. A row that says "Agent" takes the agent's
    // display name, then its badge text; when none qualifies, the generic text is cleared. The
    // badge can fall back on the name chosen here, so the name comes first.
    const std::optional<QString> name = kaiFirstVisible({c.assignedDisplayName, agent->displayName, agent->badgeText});
    const std::optional<QString> badge = kaiFirstVisible({c.assignedBadgeText, agent->badgeText, name});
    std::optional<QString> color;
    for (const std::optional<QString> &value : {c.assignedColorHex, std::optional<QString>(agent->badgeColor)})
        if (value && !value->trimmed().isEmpty()) {
            color = value->trimmed();
            break;
        }
    return conversation.copyWith([&](KavelinWorkspaceConversationFields &f) {
        f.assignedDisplayName = name;
        f.assignedBadgeText = badge;
        f.assignedColorHex = color;
    });
}

KavelinWorkspaceConversation withKavelinMatureOwnHolding(const KavelinWorkspaceConversation &conversation,
                                                         const QList<KavelinSupportAgent> &agents,
                                                         const std::optional<QString> &userId) {
    const KavelinWorkspaceConversationFields &c = conversation.fields();
    if (c.isAssignedToMe || !userId || userId->trimmed().isEmpty()) return conversation;
    // A blank agent id must not match, or an agent with missing ids would claim rows whose ids are
    // blank too.
    const auto same = [](const std::optional<QString> &held, const QString &id) {
        return held && !id.trimmed().isEmpty() && held->trimmed().compare(id.trimmed(), Qt::CaseInsensitive) == 0;
    };
    for (const KavelinSupportAgent &agent : agents) {
        if (agent.userUid.trimmed() != userId->trimmed()) continue;
        if (same(c.assignedAgentId, agent.agentId) || same(c.assignedProfileId, agent.profileId) ||
            same(c.assignedToMemberId, agent.memberId))
            return conversation.copyWith([](KavelinWorkspaceConversationFields &f) { f.isAssignedToMe = true; });
    }
    return conversation;
}

} // namespace kavelin::mature_workspace
