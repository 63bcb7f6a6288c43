/*
 * Keeps one preview per conversation for the agent's latest outgoing message and decides when a
 * list row should show it in place of the server's data. An entry comes in through remember(),
 * server messages then refine its id, text and status through accept() or acceptServer(), and
 * previewFor() weighs the result against the list row. Previews, latest entries and caught-up
 * times share one conversation key and are dropped together, while enqueue orders live under
 * longer keys with their own bound. Status changes of a message already previewed go through
 * progress(), so late or repeated reports cannot move it back.
 */
#include "inbox_outbox/kavelin_outbox_inbox_ledger.h"

#include "chat_models/message_status.h"

namespace kavelin::mature_workspace {

using namespace kavelin::message;

namespace {

// How far along its road a status is; a failure or an unknown text is on no road.
int koilStage(const std::optional<DeliveryStatus> &status) {
    // -1 places failed, unreadable and absent statuses below each status on the road, which
    // progress() relies on.
    return status && *status != DeliveryStatus::failed ? int(*status) : -1;
}

// Must give the same text as the draft's conversationKey(), under which previews are stored, or
// previewFor() finds nothing. Workspace " WS1 " with conversation "c7" gives "ws1|c7".
QString koilKey(const QString &workspaceId, const QString &conversationId) {
    return workspaceId.trimmed().toLower() + QLatin1Char('|') + conversationId;
}

bool koilVisible(const KavelinConfidentialClientProjection &projection) {
    return projection.workspaceMatches && !projection.isProtected && !projection.hiddenUntilReply;
}

// The message is outbound, ours, visible and of the entry's workspace and actor.
bool koilOwnOutbound(const KavelinMatureOutboxEntry &entry, const KavelinWorkspaceMessage &message) {
    // A row without a workspace id is let through; only a differing one is refused.
    if (message.workspaceId &&
        message.workspaceId->trimmed().toLower() != entry.draft.workspaceId.trimmed().toLower())
        return false;
    if (message.direction != QLatin1String("outbound") || !message.authoredByCurrentActor) return false;
    // A missing sender id is accepted on the strength of authoredByCurrentActor; a present one
    // must equal the entry's actor.
    if (message.senderUserUid() && message.senderUserUid() != entry.actor.userId) return false;
    return koilVisible(message.confidentialProjection);
}

QString koilEffectiveStatus(const KavelinWorkspaceMessage &message) {
    // The status rules read the map form (a provider id among the classification texts counts).
    const Json metadata = message.metadata.toJson();
    return deliveryStatusText(effectiveDeliveryStatus({.status = readDeliveryStatus(message.status.value_or(QString())),
                                                       .deliveredAt = message.deliveredAt,
                                                       .readAt = message.readAt,
                                                       .externalMessageId = message.externalMessageId().value_or(QString()),
                                                       .metadata = &metadata}));
}

// The map and the order list must hold the same keys. Writing an existing key replaces its value
// but keeps its place, so eviction follows first insertion and not last use. With a bound of 512,
// the 513th new key pushes out the first one. Keys pushed out are reported through `evicted` so
// that the caller can clean up related maps.
template<typename Map>
void koilInsertBounded(Map &map, QList<QString> &order, const QString &key, typename Map::mapped_type value, int bound,
                       QList<QString> *evicted = nullptr) {
    if (!map.contains(key)) order.append(key);
    map.insert(key, std::move(value));
    while (order.size() > bound) {
        const QString oldest = order.takeFirst();
        map.remove(oldest);
        if (evicted) evicted->append(oldest);
    }
}

} // namespace

QString KavelinOutboxInboxLedger::progress(const QString &current, const QString &next) {
    const auto from = readDeliveryStatus(current);
    const auto to = readDeliveryStatus(next);
    // A failure replaces queued, sending or sent, but from delivered on it falls to the next test,
    // where its stage of -1 keeps the current status.
    if (to == DeliveryStatus::failed && koilStage(from) < koilStage(DeliveryStatus::delivered)) return next;
    // "delivered" followed by a late "sent" stays "delivered". A current "failed" has stage -1, so
    // a retry's "queued" replaces it.
    if (koilStage(to) < koilStage(from)) return current;
    return next;
}

void KavelinOutboxInboxLedger::recordOrder(const KavelinMatureOutboxEntry &entry, const QString &messageId) {
    // Without a positive order nothing is stored, and previewFor() then falls back to comparing
    // times alone.
    if (entry.enqueueOrder <= 0) return;
    const QString key = entry.draft.conversationKey() + QLatin1Char('|') + entry.actor.userId.value_or(QString()) +
                        QLatin1Char('|') + messageId;
    koilInsertBounded(_orders, _orderKeys, key, entry.enqueueOrder, kMaxOrders);
}

void KavelinOutboxInboxLedger::setPreview(const QString &key, KavelinOutboxInboxPreview preview) {
    QList<QString> evicted;
    koilInsertBounded(_previews, _previewOrder, key, std::move(preview), kMaxPreviews, &evicted);
    // The latest entry and caught-up time of an evicted preview must go too, since neither map has
    // a bound of its own.
    for (const QString &gone : evicted) {
        _latest.remove(gone);
        _caughtUp.remove(gone);
    }
}

void KavelinOutboxInboxLedger::remember(const KavelinMatureOutboxEntry &entry) {
    const QString key = entry.draft.conversationKey();
    const auto found = _previews.constFind(key);
    const std::optional<KavelinOutboxInboxPreview> current =
        found == _previews.cend() ? std::nullopt : std::optional<KavelinOutboxInboxPreview>(*found);
    // Recorded before the staleness test, so an older entry still gets its order for the tie-break
    // in previewFor().
    recordOrder(entry, entry.clientMessageId);
    // An entry older than the previewed one is ignored. Equal queue times are settled by enqueue
    // order: at the same instant, order 4 does not replace order 5.
    if (current && (entry.queuedAt < current->queuedAt ||
                    (entry.queuedAt == current->queuedAt && entry.enqueueOrder < current->enqueueOrder)))
        return;
    const bool same = current && current->clientMessageId == entry.clientMessageId;
    // The caught-up time belongs to the previous message and would wrongly hide the preview of the
    // new one.
    if (!same) _caughtUp.remove(key);
    _latest.insert(key, entry);
    KavelinOutboxInboxPreview preview;
    // For the same message, a server id already learned by accept() is kept, as the entry itself
    // only offers the client id.
    preview.messageId = same ? current->messageId : entry.clientMessageId;
    preview.clientMessageId = entry.clientMessageId;
    preview.text = entry.draft.optimisticText();
    preview.type = entry.draft.optimisticType();
    const QString entryStatus = deliveryStatusText(entry.status);
    preview.status = same ? progress(current->status, entryStatus) : entryStatus;
    preview.queuedAt = entry.queuedAt;
    preview.voiceDurationMs = entry.draft.voiceDurationMs;
    preview.enqueueOrder = entry.enqueueOrder;
    setPreview(key, std::move(preview));
}

void KavelinOutboxInboxLedger::accept(const KavelinMatureOutboxEntry &entry, const KavelinWorkspaceMessage &message) {
    if (message.conversationId != entry.draft.conversationId || !koilOwnOutbound(entry, message)) return;
    // The row is tied to the entry by its own id or by the client id it carries.
    if (message.id != entry.clientMessageId && message.clientMessageId().value_or(QString()) != entry.clientMessageId) return;
    // Also stored under the server's id, because a list receipt may name either one. This happens
    // before the preview check, so a message that is no longer the latest gets its order as well.
    recordOrder(entry, message.id);
    const QString key = entry.draft.conversationKey();
    const auto found = _previews.find(key);
    if (found == _previews.end() || found->clientMessageId != entry.clientMessageId) return;
    KavelinOutboxInboxPreview preview = *found;
    preview.messageId = message.id;
    // Empty server text and body leave the optimistic text in place.
    if (const QString text = message.text().value_or(QString()); !text.isEmpty()) preview.text = text;
    else if (const QString body = message.body().value_or(QString()); !body.isEmpty()) preview.text = body;
    preview.type = message.type;
    preview.status = progress(preview.status, koilEffectiveStatus(message));
    *found = std::move(preview);
}

bool KavelinOutboxInboxLedger::acceptServer(const QString &conversationId,
                                            const QList<KavelinWorkspaceMessage> &serverMessages) {
    bool changed = false;
    // The loop walks a copy of the keys and a copy of each entry, so it does not depend on the map
    // while previews are updated.
    const QList<QString> keys = _latest.keys();
    for (const QString &key : keys) {
        const KavelinMatureOutboxEntry entry = _latest.value(key);
        if (entry.draft.conversationId != conversationId) continue;
        const auto found = _previews.constFind(key);
        const std::optional<KavelinOutboxInboxPreview> before =
            found == _previews.cend() ? std::nullopt : std::optional<KavelinOutboxInboxPreview>(*found);
        for (const KavelinWorkspaceMessage &message : serverMessages) {
            const bool carriesClientId = !message.clientMessageId().value_or(QString()).trimmed().isEmpty();
            // A row that has the previewed id but no client id could be refused by accept(), which
            // matches on the client id. The id learned earlier identifies it, and the branch below
            // updates only its status.
            if (!before || message.id != before->messageId || carriesClientId) {
                accept(entry, message);
            } else if (koilOwnOutbound(entry, message)) {
                auto preview = _previews.find(key);
                if (preview != _previews.end()) preview->status = progress(before->status, koilEffectiveStatus(message));
            }
        }
        const auto after = _previews.constFind(key);
        // A change of text or type alone is not reported to the caller.
        if (before && after != _previews.cend() &&
            (after->status != before->status || after->messageId != before->messageId))
            changed = true;
    }
    return changed;
}

std::optional<KavelinOutboxInboxPreview> KavelinOutboxInboxLedger::previewFor(const QString &workspaceId,
                                                                             const KavelinWorkspaceInboxItem &conversation,
                                                                             const std::optional<QString> &actorUserId) {
    const auto &fields = conversation.conversation.fields();
    if (!koilVisible(fields.confidentialProjection) || !actorUserId) return std::nullopt;
    const QString key = koilKey(workspaceId, fields.id);
    const auto latest = _latest.constFind(key);
    // A preview made by another actor is not shown to the current one.
    if (latest != _latest.cend() && latest->actor.userId != actorUserId) return std::nullopt;
    const auto found = _previews.constFind(key);
    if (found == _previews.cend()) return std::nullopt;
    const KavelinOutboxInboxPreview preview = *found;
    const std::optional<InboxDeliveryReceipt> receipt = conversation.conversation.deliveryReceipt();

    // The row is already about this message, under its client or server id. The preview then stays
    // only while its status is ahead.
    if (receipt && (receipt->messageId == preview.messageId || receipt->messageId == preview.clientMessageId)) {
        if (fields.lastMessageFromCustomer) return std::nullopt;
        if (fields.updatedAt) {
            const auto stored = _caughtUp.constFind(key);
            // Keeps the newest update time, so an older row arriving late cannot lower the mark.
            if (stored == _caughtUp.cend() || *stored < *fields.updatedAt) _caughtUp.insert(key, *fields.updatedAt);
        }
        const QString receiptStatus = deliveryStatusText(receipt->status);
        const QString ahead = progress(preview.status, receiptStatus);
        // Preview "delivered" against receipt "sent" returns the preview. Equal statuses, or
        // "sent" against "read", return none and leave the server's row in charge.
        if (ahead == preview.status && ahead != receiptStatus) return preview;
        return std::nullopt;
    }
    const auto caughtUp = _caughtUp.constFind(key);
    // The row had caught up with this message and has since moved on to something newer, so the
    // preview must not come back.
    if (caughtUp != _caughtUp.cend() && fields.updatedAt && *caughtUp < *fields.updatedAt) return std::nullopt;
    // Equal times cannot tell which message is newer, so the enqueue order of the message named by
    // the receipt decides. If the row still names order 4 and the preview has order 5, the preview
    // is shown.
    if (!fields.lastMessageFromCustomer && fields.lastMessageAt && *fields.lastMessageAt == preview.queuedAt && receipt) {
        const QString orderKey = key + QLatin1Char('|') + actorUserId.value_or(QString()) + QLatin1Char('|') + receipt->messageId;
        const auto order = _orders.constFind(orderKey);
        if (order != _orders.cend() && *order < preview.enqueueOrder) return preview;
    }
    // A row at least as recent as the queued time wins; without a last message time the preview is
    // shown.
    if (fields.lastMessageAt && !(*fields.lastMessageAt < preview.queuedAt)) return std::nullopt;
    return preview;
}

void KavelinOutboxInboxLedger::withdraw(const KavelinMatureOutboxEntry &entry) {
    const QString key = entry.draft.conversationKey();
    const auto found = _previews.constFind(key);
    // A newer message may have taken over the preview, and withdrawing the older one must not
    // remove it.
    if (found == _previews.cend() || found->clientMessageId != entry.clientMessageId) return;
    _previews.remove(key);
    _previewOrder.removeAll(key);
    _latest.remove(key);
    _caughtUp.remove(key);
}

void KavelinOutboxInboxLedger::revoke(const QString &workspaceId, const QString &conversationId) {
    const QString key = workspaceId + QLatin1Char('|') + conversationId;
    _previews.remove(key);
    _previewOrder.removeAll(key);
    _latest.remove(key);
    _caughtUp.remove(key);
    // The closing separator stops conversation "c1" from also matching the keys of "c12".
    const QString prefix = key + QLatin1Char('|');
    // Going backwards keeps the indexes still to be visited valid after a removal.
    for (qsizetype i = _orderKeys.size() - 1; i >= 0; --i) {
        if (_orderKeys.at(i).startsWith(prefix)) {
            _orders.remove(_orderKeys.at(i));
            _orderKeys.removeAt(i);
        }
    }
}

} // namespace kavelin::mature_workspace
