#pragma once

#include "runtime/json/json.h"

#include <QString>

namespace kavelin::workspace_actions {

// A support agent of the workspace, as the agents list answers it.
struct KavelinSupportAgent {
    QString agentId;
    QString displayName = QStringLiteral("Agent support");
    QString memberId;
    QString profileId;
    QString userId;
    QString badgeText;
    QString badgeColor;
    QString avatarUrl;
    bool isOnShift = false;
    // Active, with an active membership and account, not archived: may be given a conversation.
    bool isSelectable = false;

    static KavelinSupportAgent fromMap(const Json &row);
    bool operator==(const KavelinSupportAgent &) const = default;
};

} // namespace kavelin::workspace_actions
