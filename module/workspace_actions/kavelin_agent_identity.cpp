/*
 * Derives the colour seed, the short label and the assigned state of an agent from texts that may
 * each be blank. The functions are independent and keep no state between calls; blanks alone count
 * as empty in all of them.
 */
#include "workspace_actions/kavelin_agent_identity.h"

#include <QRegularExpression>
#include <QStringList>

namespace kavelin::workspace_actions {

QString kavelinAgentColorSeed(const QString &agentId, const QString &badgeText, const QString &displayName,
                              const QString &memberId) {
    for (const QString &candidate : {agentId, memberId, badgeText, displayName})
        if (!candidate.trimmed().isEmpty()) return candidate.trimmed();
    return QStringLiteral("agent-assigne");
}

QString kavelinAgentShortLabel(const QString &badgeText, const QString &displayName, const QString &fallback) {
    // The civility must be followed by a blank, so "Mme" alone stays, and "m" counts only with its
    // dot: "Mr. Support" becomes "Support", "M Support" is unchanged.
    static const QRegularExpression civility(
        QStringLiteral("^(?:m\\.|mr\\.?|mme\\.?|mlle\\.?|mrs\\.?|monsieur|madame|mademoiselle)\\s+"),
        QRegularExpression::CaseInsensitiveOption);
    for (const QString &candidate : {badgeText, displayName}) {
        QString name = candidate.simplified();
        if (name.isEmpty()) continue;
        // remove() edits name in place, which is why the next line starts again from candidate.
        const QString compact = name.remove(civility).trimmed();
        return compact.isEmpty() ? candidate.simplified() : compact;
    }
    return fallback;
}

bool kavelinHasAssignedAgentIdentity(const QString &agentId, bool assignedToMe, const QString &badgeText,
                                     const QString &displayName, const QString &memberId) {
    if (assignedToMe) return true;
    for (const QString &candidate : {agentId, badgeText, displayName, memberId})
        if (!candidate.trimmed().isEmpty()) return true;
    return false;
}

} // namespace kavelin::workspace_actions
