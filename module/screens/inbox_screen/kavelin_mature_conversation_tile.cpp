/*
 * Turns an inbox item into what the shared conversation tile draws and does.
 * `buildKavelinMatureConversationTile` joins the display values, the callbacks and two diagnostic
 * probes into a row. `kavelinMatureRowActions` decides from the agent's capabilities and the row's
 * state which actions are offered, and the tile and the context menu both bind that set through
 * `bindSharedRowActions`, so their shared actions agree. Personal values stay unmasked while the
 * tile is assembled, and `teamConversationTileInputs` applies the masking as the last step.
 */
#include "inbox_screen/kavelin_mature_conversation_tile.h"

#include "inbox_screen/kavelin_mature_assignment_identity.h"
#include "inbox_screen/kavelin_mature_colors.h"
#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "inbox_screen/kavelin_team_conversation_tile.h"
#include "conversation_list/conversation_context_menu.h"
#include "inbox_rules/team_inbox_assignment_tint_mode.h"
#include "text_rules/masking_rules.h"
#include "workspace_actions/kavelin_agent_identity.h"

#include <QColor>
#include <QPointer>

namespace kavelin::mature_workspace {

using namespace kavelin::utils;

namespace mature_tile {

// Makes an absent value and one of spaces alike, so callers have a single emptiness test.
QString text(const std::optional<QString> &value) { return value.value_or(QString()).trimmed(); }

// One non-blank id out of the three is enough. Names, badge and colour do not count as an
// assignee.
bool hasAssignee(const KavelinWorkspaceConversationFields &c) {
    return !text(c.assignedToMemberId).isEmpty() || !text(c.assignedAgentId).isEmpty() ||
           !text(c.assignedProfileId).isEmpty();
}

// Diagnostics carry this token in place of the conversation id (32-bit FNV-1a kept to 31 bits).
QString opaqueToken(const QString &value) {
    quint32 hash = 0x811C9DC5u;
    // Works on UTF-16 units, so an accented letter enters as one step rather than as its UTF-8
    // bytes. Masking inside the loop gives the same result as masking at the end, because the low
    // 31 bits of a product depend only on the low 31 bits of its factors.
    for (const QChar unit : value) {
        hash ^= unit.unicode();
        hash = (hash * 16777619u) & 0x7FFFFFFFu;
    }
    // Padded to eight hex digits: 0x1a2b is written "00001a2b".
    return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// One of the row's actions bound to the row: none unless the set offers it and the screen has it.
ConversationTileCallbacks::Action boundRowAction(bool offered, const KavelinMatureConversationActions::Action &action,
                                                 const KavelinWorkspaceInboxItem &item) {
    if (!offered || !action) return {};
    // Holds copies of the action and the row, so it can run after the list has replaced its items.
    // The action therefore receives the row as it was when bound.
    return [action, item]() { return action(item); };
}

// The row's actions that the tile and its context menu both offer.
template<typename Target>
void bindSharedRowActions(Target &target, const KavelinMatureRowActionSet &set,
                          const KavelinMatureConversationActions &actions, const KavelinWorkspaceInboxItem &item) {
    // The reference to `item` is used only during this call; what stays in the target are the
    // copies made by `boundRowAction`.
    const auto bind = [&item](bool offered, const KavelinMatureConversationActions::Action &action) {
        return boundRowAction(offered, action, item);
    };
    target.assign = bind(set.assign, actions.assign);
    target.unassign = bind(set.unassign, actions.unassign);
    if (set.labels && actions.setLabels) {
        KavelinMatureConversationActions::Action labels = actions.setLabels;
        // The target passes a point that the screen's label action has no parameter for, so it is
        // dropped.
        target.setLabels = [labels, item](QPoint) { return labels(item); };
    }
    target.queueDelay = bind(set.queueDelay, actions.queueDelay);
    target.markRead = bind(set.markRead, actions.markRead);
    target.markUnread = bind(set.markUnread, actions.markUnread);
    target.archive = bind(set.archive, actions.archive);
    // Archiving and unarchiving share one screen action, and blocking and blacklisting work the
    // same way below. The set offers one direction at a time, and the action gets the row, whose
    // flags tell which one applies.
    target.unarchive = bind(set.unarchive, actions.archive);
    target.blockNumber = bind(set.block, actions.block);
    target.unblockNumber = bind(set.unblock, actions.block);
    target.blacklistNumber = bind(set.blacklist, actions.blacklist);
    target.unblacklistNumber = bind(set.unblacklist, actions.blacklist);
    target.deleteConversation = bind(set.deleteRequest, actions.deleteRequest);
    target.onPurgeConversationCache = bind(set.purge, actions.purgeConversation);
}

} // namespace mature_tile

// The channel is compared trimmed and in lower case, so " WhatsApp " qualifies. A blank phone does
// not.
bool kavelinMatureRowCanBlockNumber(const KavelinWorkspaceInboxItem &item) {
    // A confidential row shows a masked number, which is no number to block.
    return item.conversation->channel.trimmed().toLower() == QLatin1String("whatsapp") &&
           !item.conversation.isConfidential() && !item.resolvedIdentity().phone.trimmed().isEmpty();
}

// Most flags join a capability with the row's state, so opposite actions exclude each other. With
// `canArchive`, an open row gets archive and finish, an archived one gets unarchive alone.
KavelinMatureRowActionSet kavelinMatureRowActions(const KavelinWorkspaceInboxItem &item,
                                                  const KavelinActionCapabilities &capabilities, bool canBlockNumber) {
    const KavelinWorkspaceConversationFields &c = item.conversation.fields();
    KavelinMatureRowActionSet set;
    set.take = capabilities.canAssign;
    set.assign = capabilities.canAssign;
    // Needs an assignee id: there is nothing to take away from a row that has none.
    set.unassign = capabilities.canAssign && mature_tile::hasAssignee(c);
    set.labels = capabilities.canLabel;
    // Either capability is enough, but a confidential row is left out whatever the agent may do.
    set.queueDelay = (capabilities.canReply || capabilities.canLabel) && !item.conversation.isConfidential();
    // Three unread messages offer marking as read, none offers marking as unread; the two never
    // appear together.
    set.markRead = capabilities.canMarkUnread && c.unreadCount > 0;
    set.markUnread = capabilities.canMarkUnread && c.unreadCount == 0;
    set.archive = capabilities.canArchive && !c.isArchived;
    set.unarchive = capabilities.canArchive && c.isArchived;
    set.finish = capabilities.canArchive && !c.isArchived;
    // Blocking and blacklisting need both the capability and a number to act on. They are judged
    // separately, so a blocked row that is not blacklisted offers unblock and blacklist.
    const bool protect = capabilities.canBlock && canBlockNumber;
    set.block = protect && !c.isBlocked;
    set.unblock = protect && c.isBlocked;
    set.blacklist = protect && !c.isBlacklisted;
    set.unblacklist = protect && c.isBlacklisted;
    set.deleteRequest = capabilities.canDeleteRequest;
    // Depends on no capability, so it is offered on each row; it still stays unbound when the
    // screen has no such action.
    set.purge = true;
    return set;
}

// `outbox` is the preview of a message the agent has queued, when there is one. It changes the
// message part of the tile and leaves identity, assignment and labels alone.
ConversationTile buildKavelinMatureConversationTileInputs(const KavelinWorkspaceInboxItem &item,
                                                          const KavelinMatureWorkspaceController &controller,
                                                          bool masking, bool selected, double windowWidth,
                                                          const std::optional<KavelinOutboxInboxPreview> &outbox) {
    using namespace mature_tile;
    // The owner's name, badge and colour completed from the workspace's agents.
    const KavelinWorkspaceConversation conversation = resolveKavelinMatureAssignmentIdentity(item.conversation, controller.agentsForNames());
    const KavelinWorkspaceConversationFields &c = conversation.fields();
    const KavelinResolvedContactIdentity identity = item.resolvedIdentity();
    // Takes the time from the controller's clock rather than the system's, so the title follows
    // the same clock as the controller.
    const QString title = item.title(controller.clock().now());
    const bool member = item.isMemberIdentity();
    const QString phone = identity.phone.trimmed();

    // Unmasked here: the team tile applies the privacy mode to every personal value at the end.
    TeamConversationTile team;
    ConversationTile &tile = team.values;
    tile.conversationId = c.id;
    tile.channel = c.channel;
    tile.title = title;
    (member ? tile.memberTitle : tile.contactTitle) = title;
    tile.phone = phone;
    tile.countryIso = kavelinMatureCountryIso(item).value_or(QString());
    if (item.contact) tile.avatarUrl = text(item.contact->avatarUrl);
    tile.profileKind = member ? QStringLiteral("member") : QString();
    tile.isMemberIdentity = member;
    tile.assignedDisplayName = text(c.assignedDisplayName);
    tile.previewText = text(c.lastMessagePreview);
    tile.lastMessageType = text(c.lastMessageType);
    // Without a receipt the delivery status keeps its default.
    if (const std::optional<InboxDeliveryReceipt> receipt = item.conversation.deliveryReceipt())
        tile.deliveryStatus = deliveryStatusText(receipt->status);
    tile.lastMessageTime = c.lastMessageAt;
    tile.lastFromCustomer = c.lastMessageFromCustomer;
    if (outbox) {
        // What the agent just sent shows before the server's row has caught up.
        tile.previewText = outbox->text;
        tile.lastMessageType = outbox->type;
        // Text, type, status, duration, time and direction are replaced together, so the tile does
        // not show the new text with the previous message's status or time.
        tile.deliveryStatus = outbox->status;
        tile.voiceDurationMs = outbox->voiceDurationMs;
        tile.lastMessageTime = outbox->queuedAt;
        tile.lastFromCustomer = false;
    }
    tile.unreadCount = c.unreadCount;

    const QString agentId = text(c.assignedAgentId);
    const QString badge = text(c.assignedBadgeText);
    const QString display = text(c.assignedDisplayName);
    const QString memberId = text(c.assignedToMemberId);
    // When this does not hold, `agentLabel` stays empty, which `kavelinMatureRowProbe` reads as a
    // row without an agent.
    if (kavelinHasAssignedAgentIdentity(agentId, c.isAssignedToMe, badge, display, memberId)) {
        // While the first agents read runs and nothing names the assignee yet, the chip waits
        // ("…") rather than showing a word that would read as the agent's name.
        const bool nameComing = !controller.agentsRead && controller.metaLoading;
        const QString label =
            kavelinAgentShortLabel(badge, display, nameComing ? QStringLiteral("…") : QStringLiteral("Agent assigné"));
        tile.agentLabel = label;
        // The seed comes from the agent's identity and goes in with the configured colour, so both
        // can take part in choosing the chip's colour.
        tile.agentColorHex = kavelinMatureRgbHex(
            kavelinRichSenderColor(kavelinAgentColorSeed(agentId, badge, display, memberId), text(c.assignedColorHex)));
    }
    // The connection's code comes first; if it is blank, the line below falls back to the code
    // stored on the conversation.
    const QString senderCode = item.connection ? text(item.connection->code) : text(c.senderProfileCode);
    tile.senderBadgeCode = senderCode.isEmpty() ? text(c.senderProfileCode) : senderCode;
    const QString senderLabel = item.connection ? text(item.connection->displayName) : text(c.senderDisplayName);
    tile.senderLabel = senderLabel;
    tile.tintMode = teamInboxAssignmentTintModeFromKey(controller.filters().tintMode());
    tile.assignedToMe = c.isAssignedToMe;
    // Judged by the ids of the completed conversation, independently of whether the chip above has
    // a label.
    tile.unassigned = !hasAssignee(c);
    tile.blocked = c.isBlocked;
    tile.blacklisted = c.isBlacklisted;
    bool namedBlacklist = false;
    for (const KavelinConversationLabel &label : c.labels) {
        LabelChipData chip;
        // A label without an id is identified by its name, and one without a colour gets the
        // default below.
        chip.id = text(label.id).isEmpty() ? label.name : text(label.id);
        chip.name = label.name;
        chip.colorHex = text(label.color).isEmpty() ? QStringLiteral("#4F46E5") : text(label.color);
        if (label.name.trimmed().compare(QLatin1String("liste noire"), Qt::CaseInsensitive) == 0) namedBlacklist = true;
        tile.labels.append(chip);
    }
    // The shared tile draws its own "Liste noire" status chip for a blacklisted row; a second
    // chip among the labels would show the same word twice.
    Q_UNUSED(namedBlacklist);
    tile.selected = selected;
    // Archiving overrides the stored status, here and in the context menu.
    tile.status = c.isArchived ? QStringLiteral("closed") : c.status;
    // A window of 600 gets full size, one of 599 gets 0.8.
    tile.scale = windowWidth >= 600 ? 1.0 : 0.8;
    tile.canMarkUnread = controller.capabilities.canMarkUnread;
    return teamConversationTileInputs(team, masking);
}

// The offered actions are fixed from the capabilities at this moment; a later change of rights or
// row state shows once the callbacks are built again.
ConversationTileCallbacks buildKavelinMatureConversationCallbacks(const KavelinWorkspaceInboxItem &item,
                                                                  KavelinMatureWorkspaceController &controller,
                                                                  const KavelinMatureConversationActions &actions) {
    const KavelinMatureRowActionSet set =
        kavelinMatureRowActions(item, controller.capabilities, kavelinMatureRowCanBlockNumber(item));
    // The callbacks may outlive the controller; a tap then finds the pointer empty and does
    // nothing.
    QPointer<KavelinMatureWorkspaceController> owner(&controller);
    ConversationTileCallbacks callbacks;
    const QString id = item.conversation->id;
    callbacks.tap = [owner, id]() -> Task<void> {
        // The row as it is now, not as it was when the list was built.
        if (owner) {
            // Looks the row up by id among the current items. If it has left the list since,
            // nothing is selected.
            for (const KavelinWorkspaceInboxItem &row : owner->items)
                if (row.conversation->id == id) {
                    owner->select(row);
                    // Leaves the loop right after the selection, so it does not walk on over a
                    // list that selecting may have changed.
                    break;
                }
        }
        co_return;
    };
    mature_tile::bindSharedRowActions(callbacks, set, actions, item);
    // The tile alone offers taking the row and finishing it directly.
    callbacks.take = mature_tile::boundRowAction(set.take, actions.take, item);
    callbacks.finish = mature_tile::boundRowAction(set.finish, actions.finishDirectly, item);
    return callbacks;
}

// The tile is built before the row probe, which reads the finished tile to report what it holds.
ConversationTileRow buildKavelinMatureConversationTile(const KavelinWorkspaceInboxItem &item,
                                                       KavelinMatureWorkspaceController &controller,
                                                       const KavelinMatureConversationActions &actions, bool masking,
                                                       bool selected, double windowWidth,
                                                       const std::optional<KavelinOutboxInboxPreview> &outbox) {
    ConversationTileRow row;
    row.tile = buildKavelinMatureConversationTileInputs(item, controller, masking, selected, windowWidth, outbox);
    row.callbacks = buildKavelinMatureConversationCallbacks(item, controller, actions);
    row.probe = kavelinMatureRowProbe(item, row.tile, selected);
    row.agentProbe = kavelinMatureRowAgentProbe(item, masking);
    return row;
}

// Describes the agent chip for diagnostics: the colour set for the agent, a token for the
// conversation and a label. It reads the item's own fields, without the completion from the
// workspace's agents that the tile goes through.
ConversationTileAgentProbe kavelinMatureRowAgentProbe(const KavelinWorkspaceInboxItem &item, bool masking) {
    using mature_tile::text;
    const KavelinWorkspaceConversationFields &c = item.conversation.fields();
    const QString badge = text(c.assignedBadgeText);
    const QString display = text(c.assignedDisplayName);
    ConversationTileAgentProbe probe;
    probe.configuredHex = text(c.assignedColorHex);
    probe.token = mature_tile::opaqueToken(c.id);
    probe.agentIdentity =
        kavelinHasAssignedAgentIdentity(text(c.assignedAgentId), c.isAssignedToMe, badge, display, text(c.assignedToMemberId));
    if (!probe.agentIdentity) probe.label = QStringLiteral("Sans agent");
    else if (masking) probe.label = QStringLiteral("Couleur de l’agent");
    else probe.label = QStringLiteral("Couleur de l’agent ") + kavelinAgentShortLabel(badge, display, QStringLiteral("Agent assigné"));
    return probe;
}

// Reports whether each value is present, not the value itself, so names, numbers and message text
// stay out of the probe. A row might begin
// "kavelin.row.v2|selected=false|token=0a1b2c3d|identity=true|age=false".
QString kavelinMatureRowProbe(const KavelinWorkspaceInboxItem &item, const ConversationTile &tile, bool selected) {
    using mature_tile::boolText;
    const KavelinWorkspaceConversationFields &c = item.conversation.fields();
    const bool agent = !tile.agentLabel.isEmpty();
    // Title, channel, country, phone, labels and agent are read from the tile; preview, time and
    // unread come from the item. A message that is still in the outbox thus does not turn
    // `preview` or `time` to true.
    const QStringList fields = {
        QStringLiteral("identity=") + boolText(!tile.title.trimmed().isEmpty()),
        QStringLiteral("age=false"),
        QStringLiteral("channel=") + boolText(!tile.channel.trimmed().isEmpty()),
        QStringLiteral("country=") + boolText(!tile.countryIso.trimmed().isEmpty()),
        QStringLiteral("phone=") + boolText(!tile.phone.trimmed().isEmpty()),
        QStringLiteral("preview=") + boolText(!mature_tile::text(c.lastMessagePreview).isEmpty()),
        QStringLiteral("time=") + boolText(c.lastMessageAt.has_value()),
        QStringLiteral("unread=") + boolText(c.unreadCount > 0),
        QStringLiteral("labels=") + boolText(!tile.labels.isEmpty()),
        QStringLiteral("agent=") + boolText(agent),
        QStringLiteral("agent_color=") + boolText(agent && QColor(tile.agentColorHex).alpha() == 255),
    };
    // The version, selection and token come first, then the fields in the order listed above,
    // separated by vertical bars.
    return QStringLiteral("kavelin.row.v2|selected=") + boolText(selected) + QStringLiteral("|token=") +
           mature_tile::opaqueToken(c.id) + QLatin1Char('|') + fields.join(QLatin1Char('|'));
}

// The actions and the row are taken by value, so the coroutine owns them while the menu is open.
// The caller decides `canBlockNumber`; it is not worked out from the row here.
Task<void> showKavelinMatureConversationContextMenu(KavelinMatureConversationActions actions, bool canBlockNumber,
                                                    QWidget *context, KavelinMatureWorkspaceController *controller,
                                                    QPoint globalPosition, KavelinWorkspaceInboxItem item) {
    if (!controller) co_return;
    // The controller is read before the await and not after it, so this function does not need it
    // to stay alive while the menu is open.
    const KavelinMatureRowActionSet set = kavelinMatureRowActions(item, controller->capabilities, canBlockNumber);
    // Refers into the coroutine's own copy of the row, not into the controller's list.
    const KavelinWorkspaceConversationFields &c = item.conversation.fields();
    ConversationContextMenuInputs inputs;
    inputs.canMarkUnread = controller->capabilities.canMarkUnread;
    inputs.channel = c.channel;
    inputs.blacklisted = c.isBlacklisted;
    inputs.blocked = c.isBlocked;
    inputs.status = c.isArchived ? QStringLiteral("closed") : c.status;
    inputs.unreadCount = c.unreadCount;
    // Binds the same set as the tile. Taking the row and finishing it directly are not among the
    // shared actions, so the menu does not get them.
    mature_tile::bindSharedRowActions(inputs, set, actions, item);
    co_await showConversationContextMenu(context, globalPosition, std::move(inputs));
}

} // namespace kavelin::mature_workspace
