#pragma once

#include "access_records/kavelin_access_context.h"

namespace kavelin::shell {

using namespace kavelin::access;

// The three access flags with which management pages word the user's access; computed from
// the access context at every build, never stored.
struct KavelinWorkspaceAccessPresentation {
    bool hasWorkspaceAccess = false;
    bool canReply = false;
    bool canOpenWorkspaceSettings = false;

    static KavelinWorkspaceAccessPresentation from(const KavelinAccessContext &context);
    bool operator==(const KavelinWorkspaceAccessPresentation &) const = default;

    // The wording of the frame's status chips.
    QString inboxChip() const;
    QString repliesChip() const;
};

// The workspace a management page speaks of.
struct KavelinCloneWorkspaceScope {
    QString workspaceId;
    QString workspaceName = QStringLiteral("Workspace Kavelin");
    QString role = QStringLiteral("owner");

    static KavelinCloneWorkspaceScope from(const KavelinAccessContext &context);
    // "workspace:non-selectionnee", "ab***" below 9 characters, else "abcd...wxyz".
    QString maskedWorkspaceId() const;
};

} // namespace kavelin::shell
