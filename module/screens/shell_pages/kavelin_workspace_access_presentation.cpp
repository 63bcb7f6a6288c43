/*
 * Reduces an access context to small values that management pages can print: three access flags
 * with their chip texts, and the workspace scope with a masked id. Both from() functions read the
 * context without changing it.
 */
#include "shell_pages/kavelin_workspace_access_presentation.h"

namespace kavelin::shell {

KavelinWorkspaceAccessPresentation KavelinWorkspaceAccessPresentation::from(const KavelinAccessContext &context) {
    KavelinWorkspaceAccessPresentation presentation;
    const bool inbox = context.canMountOperationalInbox();
    presentation.canOpenWorkspaceSettings = context.canOpenWorkspaceSettings();
    presentation.hasWorkspaceAccess = inbox || presentation.canOpenWorkspaceSettings;
    // Without a mountable inbox canReply stays false, whatever the workspace's own capability
    // says.
    if (inbox) {
        const auto strict = context.selectedWorkspaceStrict();
        presentation.canReply = strict && strict->capabilities.canReply;
    }
    return presentation;
}

QString KavelinWorkspaceAccessPresentation::inboxChip() const {
    if (!hasWorkspaceAccess) return QStringLiteral("Inbox à vérifier");
    // The settings flag is tested before the inbox wording, here and in repliesChip(). So even
    // with canReply true, an open settings right gives "Réponses indisponibles".
    if (canOpenWorkspaceSettings) return QStringLiteral("Inbox en préparation");
    return QStringLiteral("Inbox accessible");
}

QString KavelinWorkspaceAccessPresentation::repliesChip() const {
    if (!hasWorkspaceAccess) return QStringLiteral("Réponses à vérifier");
    if (canOpenWorkspaceSettings) return QStringLiteral("Réponses indisponibles");
    return canReply ? QStringLiteral("Réponses autorisées") : QStringLiteral("Inbox en lecture seule");
}

KavelinCloneWorkspaceScope KavelinCloneWorkspaceScope::from(const KavelinAccessContext &context) {
    KavelinCloneWorkspaceScope scope;
    auto workspace = context.selectedWorkspaceStrict();
    // The strict selection comes first, then the looser one; with neither, the struct's default
    // name and role remain and the id is empty.
    if (!workspace) workspace = context.selectedWorkspace();
    if (workspace) {
        scope.workspaceId = workspace->workspaceId;
        scope.workspaceName = workspace->workspaceName;
        scope.role = workspace->role;
    }
    return scope;
}

QString KavelinCloneWorkspaceScope::maskedWorkspaceId() const {
    const QString id = workspaceId.trimmed();
    if (id.isEmpty()) return QStringLiteral("workspace:non-selectionnee");
    // At 8 characters the two ends would show the whole id. From 9 on something stays hidden:
    // "abcdefghi" becomes "abcd...fghi".
    if (id.size() < 9) return id.left(2) + QStringLiteral("***");
    return id.left(4) + QStringLiteral("...") + id.right(4);
}

} // namespace kavelin::shell
