#pragma once

#include "access_records/kavelin_capabilities.h"
#include "runtime/json/json_document.h"

#include <QString>

namespace kavelin::access {

// One workspace of the signed-in user in the access context.
struct KavelinWorkspaceContext {
    QString workspaceId;
    QString workspaceName = QStringLiteral("Workspace");
    QString workspaceSlug;
    QString role = QStringLiteral("member");
    bool isOwner = false;
    QString mode = QStringLiteral("denied");
    KavelinCapabilities capabilities;
    bool appOwnerMode = false;

    // Tolerant: every field falls back; a value that is no map gives the fallbacks.
    static KavelinWorkspaceContext fromMap(json::View map);

    // App-owner mode, or an owner whose role is "owner".
    bool canInviteAgents() const;

    bool operator==(const KavelinWorkspaceContext &) const = default;
};

} // namespace kavelin::access
