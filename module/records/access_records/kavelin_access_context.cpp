#include "access_records/kavelin_access_context.h"

#include "access_records/access_values.h"

#include <QSet>

namespace kavelin::access {

namespace {

QList<KavelinWorkspaceContext> accessContextWorkspaces(const Json &value) {
    QList<KavelinWorkspaceContext> result;
    if (!value.is_array()) return result;
    QSet<QString> seen;
    for (const Json &element : value) {
        if (!element.is_object()) continue;
        KavelinWorkspaceContext workspace = KavelinWorkspaceContext::fromMap(element);
        if (workspace.workspaceId.isEmpty()) continue;
        const QString key = workspace.workspaceId.toLower();
        if (seen.contains(key)) continue;
        seen.insert(key);
        result.append(std::move(workspace));
    }
    return result;
}

QString trimmedSelectedId(const std::optional<QString> &id) {
    return id ? id->trimmed() : QString();
}

} // namespace

KavelinAccessContext KavelinAccessContext::fromRpc(const Json &answer) {
    if (!answer.is_object()) return fail(QStringLiteral("invalid_payload"));
    KavelinAccessContext context;
    context.fromServer = true;
    const Json &workspaces = json::member(answer, "workspaces");
    const auto selected = answer.find("selected_workspace_id");
    context.noWorkspace = workspaces.is_array() && workspaces.empty() && (selected == answer.end() || selected->is_null());
    context.ok = access_values::flag(json::member(answer, "ok"));
    context.allowed = access_values::flag(json::member(answer, "allowed"));
    context.reasonCode = access_values::text(json::member(answer, "reason_code"), QStringLiteral("denied"));
    context.productKey = access_values::text(json::member(answer, "product_key"), QStringLiteral("kavelin"));
    context.selectedWorkspaceId = access_values::nullableText(json::member(answer, "selected_workspace_id"));
    context.workspaceMode = access_values::text(json::member(answer, "workspace_mode"), QStringLiteral("denied"));
    context.workspaces = accessContextWorkspaces(workspaces);
    return context;
}

KavelinAccessContext KavelinAccessContext::fail(const QString &reasonCode) {
    KavelinAccessContext context;
    context.reasonCode = reasonCode;
    return context;
}

std::optional<KavelinWorkspaceContext> KavelinAccessContext::selectedWorkspaceStrict() const {
    const QString id = trimmedSelectedId(selectedWorkspaceId);
    if (id.isEmpty()) return std::nullopt;
    for (const KavelinWorkspaceContext &workspace : workspaces)
        if (workspace.workspaceId == id) return workspace;
    return std::nullopt;
}

std::optional<KavelinWorkspaceContext> KavelinAccessContext::selectedWorkspace() const {
    if (auto strict = selectedWorkspaceStrict()) return strict;
    if (workspaces.isEmpty()) return std::nullopt;
    return workspaces.first();
}

bool KavelinAccessContext::canMountOperationalInbox() const {
    if (!allowed || !fromServer || !ok) return false;
    const QString id = trimmedSelectedId(selectedWorkspaceId);
    if (id.isEmpty() || workspaceMode != QLatin1String(operationalMode)) return false;
    const auto workspace = selectedWorkspaceStrict();
    if (!workspace || workspace->workspaceId.isEmpty() || workspace->workspaceId != id) return false;
    if (workspace->mode != workspaceMode) return false;
    return workspace->capabilities.canEnterKavelin && workspace->capabilities.canViewInbox;
}

bool KavelinAccessContext::canOpenWorkspaceSettings() const {
    if (!allowed || !fromServer || !ok) return false;
    const QString id = trimmedSelectedId(selectedWorkspaceId);
    if (id.isEmpty() || workspaceMode != QLatin1String(pendingIsolationMode)) return false;
    const auto workspace = selectedWorkspaceStrict();
    if (!workspace || workspace->workspaceId != id) return false;
    if (workspace->mode != workspaceMode) return false;
    return workspace->capabilities.canEnterKavelin;
}

} // namespace kavelin::access
