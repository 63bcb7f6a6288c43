/*
 * Works out what the agents directory shows from plain values, without widgets and without
 * changing the agents it is given. The list functions choose and count the agents, the small text
 * and colour functions turn the fields of one agent into what a card displays, and the last
 * function derives a card's enabled controls from the agent, the user's right to manage and a
 * running save.
 */
#include "management/kavelin_agent_rules.h"

#include "workspace_actions/kavelin_label_catalog.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace kavelin::management {

using namespace kavelin::workspace_actions;

QList<KavelinSupportAgent> filterKavelinSupportAgents(const QList<KavelinSupportAgent> &agents, bool includeArchived,
                                                      const QString &query) {
    const QString needle = query.trimmed().toLower();
    QList<KavelinSupportAgent> kept;
    QString haystack; // one buffer for every agent's joined texts
    for (const KavelinSupportAgent &agent : agents) {
        if (!agent.zephyrelActive) continue;
        if (!agent.archivedAt.isEmpty() && !includeArchived) continue;
        if (!needle.isEmpty()) {
            // The buffer is emptied for each agent, or the texts of the one before would match
            // too. Empty fields add no blank. As the fields are joined, a query may span two of
            // them: "Ann Roe" with role "co_owner" is found by "roe co".
            haystack.resize(0);
            for (const QString *part : {&agent.displayName, &agent.badgeText, &agent.emailMasked, &agent.billRef, &agent.roleCode}) {
                if (part->isEmpty()) continue;
                if (!haystack.isEmpty()) haystack.append(QLatin1Char(' '));
                haystack.append(*part);
            }
            if (!haystack.toLower().contains(needle)) continue;
        }
        kept.append(agent);
    }
    return kept;
}

KavelinAgentsDirectoryCounts KavelinAgentsDirectoryCounts::of(const QList<KavelinSupportAgent> &agents) {
    KavelinAgentsDirectoryCounts counts;
    for (const KavelinSupportAgent &agent : agents) {
        if (!agent.zephyrelActive) continue;
        ++counts.total;
        if (agent.isSelectable()) ++counts.active;
    }
    // Both are derived, so the sums always agree: of 10 agents with 7 visible and 5 of these
    // selectable, 2 are inactive and 3 hidden.
    counts.inactive = counts.total - counts.active;
    counts.hidden = int(agents.size()) - counts.total;
    return counts;
}

int kavelinAgentsGridColumns(int width) {
    // Tested from the widest down, so the first match wins: 980 gives 3 columns, 979 gives 2.
    if (width >= 1380) return 4;
    if (width >= 980) return 3;
    if (width >= 620) return 2;
    return 1;
}

QString kavelinAgentKey(const QString &workspaceId, const KavelinSupportAgent &agent) {
    return workspaceId + QLatin1Char(':') + agent.identityKey();
}

QString kavelinAgentPresent(const QString &text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Agent support") : trimmed;
}

// The owner flag is tested first, so an owner with the role "co_owner" is still labelled as owner.
QString kavelinAgentRoleLabel(const KavelinSupportAgent &agent) {
    if (agent.isOwner) return QStringLiteral("Propriétaire");
    if (agent.roleCode == QLatin1String("app_owner")) return QStringLiteral("Support Kavelin");
    if (agent.roleCode == QLatin1String("co_owner")) return QStringLiteral("Copropriétaire");
    return QStringLiteral("Membre");
}

namespace agent_rules {

// A letter followed by a combining accent is two code units but one character, and is kept whole.
// For an empty word no boundary is found, and left(1) of it is empty too.
QString firstGrapheme(const QString &word) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    const qsizetype end = finder.toNextBoundary();
    return word.left(end > 0 ? end : 1);
}

} // namespace agent_rules

// "jean paul roe" gives "JP", the third word being ignored; "anna" gives "A".
QString kavelinAgentInitials(const QString &name) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = name.trimmed().split(blanks, Qt::SkipEmptyParts);
    if (words.isEmpty()) return QStringLiteral("A");
    QString initials = agent_rules::firstGrapheme(words[0]);
    if (words.size() >= 2) initials += agent_rules::firstGrapheme(words[1]);
    return initials.toUpper();
}

QColor kavelinAgentTextColor(const QColor &color) {
    return kavelinRelativeLuminance(color) > 0.55 ? QColor(Qt::black) : QColor(Qt::white);
}

// Unlike the profile dialog's isHex, this accepts a code without "#": "2E91F2" and "#2E91F2" give
// the same colour.
QColor kavelinAgentCardColor(const QString &badgeColor, const QColor &fallback) {
    QString hex = badgeColor;
    if (hex.startsWith(QLatin1Char('#'))) hex.remove(0, 1);
    hex = hex.trimmed();
    static const QRegularExpression six(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    if (!six.match(hex).hasMatch()) return fallback;
    return QColor(QStringLiteral("#") + hex);
}

// An archived agent or a save in progress locks all three controls. The owner's active switch
// stays locked, but the owner's shift can be changed while active. The archive control depends on
// neither state, so it is still shown for an archived agent.
KavelinAgentCardRules KavelinAgentCardRules::of(const KavelinSupportAgent &agent, bool canManage, bool busy) {
    const bool archived = !agent.archivedAt.isEmpty();
    KavelinAgentCardRules rules;
    rules.activeEnabled = canManage && !agent.isOwner && !archived && !busy;
    rules.shiftEnabled = canManage && agent.isActive && !archived && !busy;
    rules.tileEnabled = canManage && !archived && !busy;
    rules.archiveShown = canManage && !agent.isOwner;
    rules.readOnlyChip = !canManage;
    rules.archivedChip = archived;
    // A running save is tested first, so its text also replaces the read-only and the archived
    // ones.
    if (busy) rules.tileTooltip = QStringLiteral("Enregistrement en cours.");
    else if (canManage)
        rules.tileTooltip = archived ? QStringLiteral("Désarchivez cet agent avant de modifier sa couleur.")
                                     : QStringLiteral("Modifier la couleur et la configuration de cet agent.");
    else rules.tileTooltip = QStringLiteral("Lecture seule : la gestion des agents est requise.");
    return rules;
}

} // namespace kavelin::management
