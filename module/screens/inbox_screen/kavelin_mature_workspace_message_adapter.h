#pragma once

#include "chat_models/message.h"
#include "workspace_inbox/kavelin_workspace_message.h"

#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::workspace_inbox;

// The code of a workspace message that names no valid workspace (a UUID of versions 1 to 5).
inline constexpr const char *kKavelinMessageWorkspaceScopeRequired = "KAVELIN_MESSAGE_WORKSPACE_SCOPE_REQUIRED";

// Whether a message stays out of the timeline: it must remain hidden (a reminder waiting for
// the customer's reply) or its conversation belongs to another workspace than the active one.
bool isKavelinWorkspaceMessageHidden(const KavelinWorkspaceMessage &message);

// One workspace message as a chat bubble draws it: displayed type and caption, media entries
// (private media keep only bucket and object path, so the resolver signs them), sender and
// role, outbox flags and the workspace tags of the metadata. A hidden message becomes the
// "confidential_hidden" placeholder. Nothing (never an exception) when the message's
// workspace id is not a valid UUID or the message has no id: such a row is never drawn.
std::optional<Message> mapWorkspaceMessageToOfficial(const KavelinWorkspaceMessage &message);

// The visible messages in their order, each beside its bubble record. Hidden messages are left
// out; a message that cannot be mapped is left out and logged ("[ChatPanel]"), so one bad row
// never takes the timeline down.
QList<std::pair<KavelinWorkspaceMessage, Message>> mapWorkspaceMessagesForTimeline(
    const QList<KavelinWorkspaceMessage> &messages);
// The same, taking the bubble record of a row of `previous` whose message is unchanged instead
// of mapping it again (an older page leaves every row already shown as it was).
QList<std::pair<KavelinWorkspaceMessage, Message>> mapWorkspaceMessagesForTimeline(
    const QList<KavelinWorkspaceMessage> &messages, const QList<std::pair<KavelinWorkspaceMessage, Message>> &previous);
// The shown rows as two lists in step: the messages and their bubble records.
struct KavelinMatureTimelineRows {
    QList<KavelinWorkspaceMessage> messages;
    QList<Message> records;
};
// The same rules over rows in step, moving an unchanged row out of `previous` instead of
// copying it (what is left there is unspecified): a page over thousands of rows copies none.
KavelinMatureTimelineRows mapWorkspaceMessagesForTimeline(const QList<KavelinWorkspaceMessage> &messages,
                                                          KavelinMatureTimelineRows &&previous);
// The bubble records alone, same rules and order.
QList<Message> mapWorkspaceMessagesToOfficial(const QList<KavelinWorkspaceMessage> &messages);

// True when both lists carry the same values in the same order: every field of every message,
// its media descriptors and its confidential projection. New record instances of the same
// rows compare equal; a single changed delivery time does not. Metadata maps compare by
// content whatever their key order; numbers by value.
bool sameKavelinMatureMessageProjection(const QList<KavelinWorkspaceMessage> &a,
                                        const QList<KavelinWorkspaceMessage> &b);

// The same for one message.
bool sameKavelinMatureMessage(const KavelinWorkspaceMessage &a, const KavelinWorkspaceMessage &b);

// The deep comparison the projection uses: lists position by position, maps by keys and values
// whatever their order, numbers by value, everything else by equality.
bool sameKavelinMatureJsonValue(const Json &a, const Json &b);

} // namespace kavelin::mature_workspace
