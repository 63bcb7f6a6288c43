#pragma once

#include <QString>
#include <optional>

namespace kavelin::message {

class Message;

// Who the author line under a bubble names. People's messages name their sender; automated
// messages name the system that sent them, never a role word such as "agent" or "système".
// Messages of the workspace inbox (metadata "workspace_scoped" true) take
// `workspaceMessageAuthor`; other chat messages take `templateAutomationSenderLabelFor` and
// then their sender name and kind.

bool isWorkspaceMessage(const Message &message);
bool isWorkspaceOutboundMessage(const Message &message);
bool isKavelinWorkspaceSystemReply(const Message &message);

// The sender-profile name of an automated workspace sequence ("Profil émetteur non résolu" when
// the label is unusable); "Kavelin" for the product's own system replies; nothing otherwise.
std::optional<QString> workspaceAutomationSenderLabel(const Message &message);
std::optional<QString> templateAutomationSenderLabelFor(const Message &message);
std::optional<QString> workspaceMessageAutomationAuthor(const Message &message);
// Never empty: "Identité en attente" while the author is unresolved, else "Auteur non identifié".
QString workspaceMessageAuthor(const Message &message);

// A name that may stand as an author: 1 to 180 characters once trimmed, no control character,
// not a generic word. Anything that is not text gives nothing.
std::optional<QString> safeMessageAuthor(const std::optional<QString> &value);

} // namespace kavelin::message
