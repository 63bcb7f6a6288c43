#pragma once

#include "workspace_inbox/kavelin_workspace_message.h"

#include <QList>
#include <optional>

namespace kavelin::workspace_inbox {

// A page of workspace messages, oldest first, with the keyset cursor of the next older page.
// It holds only visible messages; `hasMore` is never true without both cursor parts.
struct KavelinWorkspaceMessagePage {
    QList<KavelinWorkspaceMessage> messages;
    bool hasMore = false;
    std::optional<Instant> nextBeforeCreatedAt;
    std::optional<QString> nextBeforeId;

    // A live answer (newest first): a list of rows, or {rows, has_more, next_before_*}. A row's
    // error fails the page.
    static KavelinWorkspaceMessagePage fromRpc(json::View payload, const QString &workspaceId,
                                               const KavelinConfidentialClientProjection &projection,
                                               std::optional<int> pageSize = std::nullopt);
    // An archive answer {messages, exhausted, next_before, next_before_message_id}; throws
    // KavelinFormatError "KAVELIN_WORKSPACE_ARCHIVE_PAGE_INVALID" or "…_CURSOR_INVALID".
    static KavelinWorkspaceMessagePage fromArchiveRpc(json::View payload, const QString &workspaceId,
                                                      const KavelinConfidentialClientProjection &projection);

    bool operator==(const KavelinWorkspaceMessagePage &) const = default;
};

} // namespace kavelin::workspace_inbox
