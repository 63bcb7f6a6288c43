#pragma once

#include "sender_colors/team_inbox_sender_profile_colors.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"

#include <QList>
#include <QString>
#include <functional>

namespace kavelin::workspace_inbox {

// The three operations of the process-wide sender-profile colour cache the seed needs.
struct KavelinSenderProfileColorTarget {
    std::function<void(const QString &workspaceId)> activateWorkspace;
    std::function<bool(const QString &workspaceId)> hasWorkspaceSnapshot;
    std::function<void(const QList<message::TeamInboxSenderProfileRecord> &records, const QString &workspaceId)> replaceProfiles;
};

// The process-wide colour cache of the list badges (TeamInboxSenderProfileColorCache).
const KavelinSenderProfileColorTarget &kavelinSenderProfileColorCacheTarget();

// Colours the first list with the business numbers its rows carry, before the colour cache's own
// loader has run; never replaces a snapshot the cache already holds for the workspace.
void seedKavelinWorkspaceSenderProfiles(const QString &workspaceId, const QList<KavelinWorkspaceInboxItem> &items,
                                        const KavelinSenderProfileColorTarget &target = kavelinSenderProfileColorCacheTarget());

} // namespace kavelin::workspace_inbox
