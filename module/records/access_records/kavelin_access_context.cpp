#include "access_records/kavelin_access_context.h"

#include "access_records/access_values.h"

#include <QSet>

namespace kavelin::access {

namespace {

QList<KavelinWorkspaceContext> accessContextWorkspaces(json::View value) {
    QList<KavelinWorkspaceContext> result;
    if (!value.isArray()) return result;
    QSet<QString> seen;
    for (const json::View element : value.items()) {
        if (!element.isObject()) continue;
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

KavelinAccessContext KavelinAccessContext::fromRpc(json::View answer) {
    if (!answer.isObject()) return fail(QStringLiteral("invalid_payload"));
    KavelinAccessContext context;
    context.fromServer = true;
    const json::View workspaces = json::member(answer, "workspaces");
    context.noWorkspace = workspaces.isArray() && workspaces.empty() && answer["selected_workspace_id"].isNull();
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
