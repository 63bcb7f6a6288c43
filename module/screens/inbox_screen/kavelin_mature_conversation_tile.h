#pragma once

#include "inbox_outbox/kavelin_outbox_inbox_preview.h"

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "conversation_list/conversation_tile_model.h"
#include "workspace_actions/kavelin_action_capabilities.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"

#include <QPoint>
#include <QString>
#include <functional>

class QWidget;

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::workspace_actions;
using namespace kavelin::workspace_inbox;

class KavelinMatureWorkspaceController;

// What the conversation actions of a row call. Each returns when the action has finished; an
// empty handler leaves its action out of the row and the menu.
struct KavelinMatureConversationActions {
    using Action = std::function<Task<void>(KavelinWorkspaceInboxItem item)>;
    Action take, assign, unassign, setLabels, queueDelay, markRead, markUnread, archive, finishDirectly, block,
        blacklist, deleteRequest, purgeConversation;
};

// Which actions a row offers, by the agent's capabilities and the conversation's state.
struct KavelinMatureRowActionSet {
    bool take = false, assign = false, unassign = false, labels = false, queueDelay = false;
    bool markRead = false, markUnread = false, archive = false, unarchive = false, finish = false;
    bool block = false, unblock = false, blacklist = false, unblacklist = false, deleteRequest = false;
    bool purge = true;
    bool operator==(const KavelinMatureRowActionSet &) const = default;
};
KavelinMatureRowActionSet kavelinMatureRowActions(const KavelinWorkspaceInboxItem &item,
                                                  const KavelinActionCapabilities &capabilities, bool canBlockNumber);
// WhatsApp, not confidential, with a phone to block.
bool kavelinMatureRowCanBlockNumber(const KavelinWorkspaceInboxItem &item);

// The shared tile's inputs for one list row: masking applied, the agent's pill and colour, labels
// with the blacklist chip, the size scale of the window width.
// `outbox`: the agent's latest message not yet in the row, which the row then shows.
ConversationTile buildKavelinMatureConversationTileInputs(const KavelinWorkspaceInboxItem &item,
                                                          const KavelinMatureWorkspaceController &controller,
                                                          bool masking, bool selected, double windowWidth,
                                                          const std::optional<KavelinOutboxInboxPreview> &outbox = {});
// The row's callbacks: tap selects, the others go to `actions` as the capabilities allow.
ConversationTileCallbacks buildKavelinMatureConversationCallbacks(const KavelinWorkspaceInboxItem &item,
                                                                  KavelinMatureWorkspaceController &controller,
                                                                  const KavelinMatureConversationActions &actions);
// One list row: inputs and callbacks.
ConversationTileRow buildKavelinMatureConversationTile(const KavelinWorkspaceInboxItem &item,
                                                       KavelinMatureWorkspaceController &controller,
                                                       const KavelinMatureConversationActions &actions, bool masking,
                                                       bool selected, double windowWidth,
                                                       const std::optional<KavelinOutboxInboxPreview> &outbox = {});

// The row's probe for automated checks ("kavelin.row.v2|selected=…|token=…|identity=…|…"), with
// no personal data.
QString kavelinMatureRowProbe(const KavelinWorkspaceInboxItem &item, const ConversationTile &tile, bool selected);
// What the row's inner agent colour node is resolved from (its label names the agent unless
// masking).
ConversationTileAgentProbe kavelinMatureRowAgentProbe(const KavelinWorkspaceInboxItem &item, bool masking);

// The row's actions as a menu for callers outside the row (the chat header, the narrow layout's
// options button); ends when the menu is closed and the chosen action has finished.
Task<void> showKavelinMatureConversationContextMenu(KavelinMatureConversationActions actions, bool canBlockNumber,
                                                    QWidget *context, KavelinMatureWorkspaceController *controller,
                                                    QPoint globalPosition, KavelinWorkspaceInboxItem item);

} // namespace kavelin::mature_workspace
