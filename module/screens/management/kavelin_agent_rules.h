#pragma once

#include "workspace_actions/kavelin_support_agent.h"

#include <QColor>
#include <QList>
#include <QString>

namespace kavelin::management {

// The agents directory's pure rules: its filter, counters and grid, how a card names, colours
// and describes an agent, and which of its controls are enabled.

// The agents shown: active in Zephyrandel, not archived unless asked, and whose display name,
// badge text, masked e-mail, invoice reference and role code (lower-cased, joined by blanks)
// contain the trimmed, lower-cased query. The agent id is never searched.
QList<workspace_actions::KavelinSupportAgent> filterKavelinSupportAgents(const QList<workspace_actions::KavelinSupportAgent> &agents,
                                                                         bool includeArchived, const QString &query);

// The four counters over the whole directory (the search and the archive filter ignored).
struct KavelinAgentsDirectoryCounts {
    int total = 0;    // visible: active in Zephyrandel
    int active = 0;   // visible and selectable
    int inactive = 0; // visible minus active
    int hidden = 0;   // all minus visible
    static KavelinAgentsDirectoryCounts of(const QList<workspace_actions::KavelinSupportAgent> &agents);
    bool operator==(const KavelinAgentsDirectoryCounts &) const = default;
};

// 4 columns from 1380 wide, 3 from 980, 2 from 620, else 1.
int kavelinAgentsGridColumns(int width);
// The page's key of an agent: the workspace id, ":" and its identity key.
QString kavelinAgentKey(const QString &workspaceId, const workspace_actions::KavelinSupportAgent &agent);

// The trimmed text, or "Agent support" when it is empty.
QString kavelinAgentPresent(const QString &text);
// "Propriétaire" for the owner; else "Support Kavelin", "Copropriétaire" or "Membre" by role code.
QString kavelinAgentRoleLabel(const workspace_actions::KavelinSupportAgent &agent);
// Up to two upper-cased first characters (whole user-perceived characters) of the first two
// words; "A" for a blank name.
QString kavelinAgentInitials(const QString &name);
// Black on a colour whose relative luminance is above 0.55, else white.
QColor kavelinAgentTextColor(const QColor &color);
// The badge colour read as six hexadecimal digits (one leading "#" removed), else `fallback`.
QColor kavelinAgentCardColor(const QString &badgeColor, const QColor &fallback);

// Which controls of a card are enabled, and what its badge tile says.
struct KavelinAgentCardRules {
    bool activeEnabled = false;
    bool shiftEnabled = false;
    bool tileEnabled = false;
    bool archiveShown = false;
    bool readOnlyChip = false;
    bool archivedChip = false;
    QString tileTooltip;
    static KavelinAgentCardRules of(const workspace_actions::KavelinSupportAgent &agent, bool canManage, bool busy);
    bool operator==(const KavelinAgentCardRules &) const = default;
};

} // namespace kavelin::management
