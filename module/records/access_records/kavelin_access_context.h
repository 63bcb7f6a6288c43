#pragma once

#include "access_records/kavelin_workspace_context.h"
#include "runtime/json/json_document.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::access {

// The backend's decision on whether the operational interface may open, which workspace is
// selected, its mode and what the user may do in it. The client never derives access itself:
// it decodes this record and asks its getters.
struct KavelinAccessContext {
    bool fromServer = false;
    bool noWorkspace = false;
    bool ok = false;
    bool allowed = false;
    QString reasonCode = QStringLiteral("denied");
    QString productKey = QStringLiteral("kavelin");
    std::optional<QString> selectedWorkspaceId;
    QString workspaceMode = QStringLiteral("denied");
    QList<KavelinWorkspaceContext> workspaces; // de-duplicated by id (any letter case), first seen first

    // The answer of `kavelin_current_access_context_v1`; one that is no map is closed with
    // "invalid_payload". Never throws.
    static KavelinAccessContext fromRpc(json::View answer);
    // A closed context made by the client.
    static KavelinAccessContext fail(const QString &reasonCode);

    // The listed workspace whose id equals the trimmed selected id exactly, or none.
    std::optional<KavelinWorkspaceContext> selectedWorkspaceStrict() const;
    // The strict one, else the first listed, else none.
    std::optional<KavelinWorkspaceContext> selectedWorkspace() const;
    bool canMountOperationalInbox() const;
    bool canOpenWorkspaceSettings() const;

    bool operator==(const KavelinAccessContext &) const = default;

    static constexpr const char *operationalMode = "operational_workspace_scoped";
    static constexpr const char *pendingIsolationMode = "pending_workspace_isolation";
};

} // namespace kavelin::access
