#pragma once

#include "workspace_inbox/kavelin_workspace_message.h"
#include "workspace_inbox/kavelin_workspace_message_quote.h"

#include <QList>
#include <optional>

namespace kavelin::workspace_inbox {

// Reply cards of workspace messages: the reply reference of a message, a short preview of the
// answered message and the answered message among those already loaded.
std::optional<KavelinWorkspaceMessageQuote> workspaceMessageQuote(const KavelinWorkspaceMessage &message);
// "Message cité" when there is nothing to show; at most 180 characters ("…" after 177).
QString workspaceQuotedMessagePreview(const std::optional<KavelinWorkspaceMessage> &message);
std::optional<KavelinWorkspaceMessage> findWorkspaceQuotedMessage(const QList<KavelinWorkspaceMessage> &messages,
                                                                   const KavelinWorkspaceMessageQuote &quote,
                                                                   const KavelinWorkspaceMessage &message);

} // namespace kavelin::workspace_inbox
