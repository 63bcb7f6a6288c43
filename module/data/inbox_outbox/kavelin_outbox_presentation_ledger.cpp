/*
 * Merges server messages with messages sent from this client so that each bubble keeps its place
 * when its server row arrives. Entries are remembered by client message id, and acknowledge()
 * later marks them as reconciled, which makes them subject to the size limit. merge() changes no
 * state: it takes recognised server rows out of the server's order, adds live entries that have no
 * row yet, sorts both by queue time and weaves them back between the other rows. Acknowledged ids
 * are at all times a subset of the remembered ones.
 */
#include "inbox_outbox/kavelin_outbox_presentation_ledger.h"

#include <QSet>
#include <algorithm>

namespace kavelin::mature_workspace {

namespace {

// Prefers the client id, under which entries are remembered, so a server row and its local bubble
// get the same key. A blank client id falls back to the row's own id.
QString koplKey(const KavelinWorkspaceMessage &message) {
    if (const std::optional<QString> client = message.clientMessageId()) {
        const QString trimmed = client->trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return message.id;
}

bool koplMatches(const KavelinMatureOutboxEntry &entry, const KavelinWorkspaceMessage &message, const QString &conversationId) {
    const auto &projection = message.confidentialProjection;
    if (!projection.workspaceMatches || projection.isProtected || projection.hiddenUntilReply) return false;
    if (message.conversationId != conversationId) return false;
    // A row without a workspace id is refused here, so it keeps its server position.
    if (!message.workspaceId || message.workspaceId->trimmed().toLower() != entry.draft.workspaceId.trimmed().toLower())
        return false;
    if (message.direction != QLatin1String("outbound") || !message.authoredByCurrentActor) return false;
    return !message.senderUserUid() || message.senderUserUid() == entry.actor.userId;
}

// A message taken out of the server's order, with the two values that decide its new place.
struct KoplPlaced {
    qint64 order = 0;
    KavelinWorkspaceMessage message;
    Instant queuedAt;
};

} // namespace

void KavelinOutboxPresentationLedger::remember(const KavelinMatureOutboxEntry &entry) {
    _remembered.insert(entry.clientMessageId, entry);
    // An entry remembered again counts as unreconciled, so the limit in acknowledge() cannot evict
    // it.
    _acknowledged.removeAll(entry.clientMessageId);
}

void KavelinOutboxPresentationLedger::acknowledge(const QStringList &clientMessageIds) {
    for (const QString &id : clientMessageIds) {
        // Unknown and repeated ids are skipped. Past 256 acknowledged ids, the oldest loses its
        // remembered entry too; entries not yet acknowledged do not count towards the limit.
        if (_remembered.contains(id) && !_acknowledged.contains(id)) _acknowledged.append(id);
    }
    while (_acknowledged.size() > kMaxAcknowledged) _remembered.remove(_acknowledged.takeFirst());
}

void KavelinOutboxPresentationLedger::withdraw(const QString &clientMessageId) {
    _remembered.remove(clientMessageId);
    _acknowledged.removeAll(clientMessageId);
}

void KavelinOutboxPresentationLedger::revoke(const QString &workspaceId, const QString &conversationId) {
    const QString workspace = workspaceId.trimmed().toLower();
    for (auto it = _remembered.begin(); it != _remembered.end();) {
        if (it->draft.workspaceId.trimmed().toLower() == workspace && it->draft.conversationId == conversationId)
            it = _remembered.erase(it);
        else
            ++it;
    }
    // Ids whose entries were just erased must leave this list, or they would use up places in the
    // limit.
    _acknowledged.erase(std::remove_if(_acknowledged.begin(), _acknowledged.end(),
                                       [this](const QString &id) { return !_remembered.contains(id); }),
                        _acknowledged.end());
}

QList<KavelinWorkspaceMessage> KavelinOutboxPresentationLedger::merge(const QString &conversationId,
                                                                     const QList<KavelinWorkspaceMessage> &serverMessages,
                                                                     const QList<KavelinMatureOutboxEntry> &liveEntries,
                                                                     const std::optional<QString> &currentUserId) const {
    QSet<QString> seen;
    seen.reserve(serverMessages.size() + liveEntries.size());
    // These pointers refer to serverMessages, which must stay unchanged until the result is built.
    QList<const KavelinWorkspaceMessage *> kept;
    kept.reserve(serverMessages.size());
    std::vector<KoplPlaced> placed;
    for (const KavelinWorkspaceMessage &message : serverMessages) {
        const QString key = koplKey(message);
        if (seen.contains(key)) continue;
        seen.insert(key);
        const auto remembered = _remembered.constFind(key);
        if (remembered != _remembered.cend() && koplMatches(*remembered, message, conversationId)) {
            KavelinWorkspaceMessage hydrated = message;
            const auto own = KavelinOutboxActorSnapshot::safeName(message.senderDisplayName);
            // The row's own sender name wins if it passes the filter; otherwise the name stored
            // with the entry fills the gap.
            hydrated.senderDisplayName = own ? own : remembered->actor.displayName;
            placed.push_back(KoplPlaced{remembered->enqueueOrder, std::move(hydrated), remembered->queuedAt});
        } else {
            kept.append(&message);
        }
    }
    for (const KavelinMatureOutboxEntry &entry : liveEntries) {
        // Once the server row is present, its live entry is skipped, which prevents a double
        // bubble.
        if (entry.draft.conversationId != conversationId || seen.contains(entry.clientMessageId)) continue;
        seen.insert(entry.clientMessageId);
        placed.push_back(KoplPlaced{entry.enqueueOrder, entry.toMessage(currentUserId), entry.queuedAt});
    }
    // Nothing to place and no duplicate dropped means the input can be returned as it is.
    if (placed.empty() && kept.size() == serverMessages.size()) return serverMessages;
    std::stable_sort(placed.begin(), placed.end(), [](const KoplPlaced &a, const KoplPlaced &b) {
        // Queue time comes first, and enqueue order separates messages queued at the same instant.
        if (a.queuedAt != b.queuedAt) return a.queuedAt < b.queuedAt;
        return a.order < b.order;
    });
    QList<KavelinWorkspaceMessage> result;
    result.reserve(kept.size() + qsizetype(placed.size()));
    // Only moves forward, so each placed message is added once; those left after the last kept row
    // go to the end.
    size_t next = 0;
    for (const KavelinWorkspaceMessage *message : kept) {
        if (message->createdAt) {
            // A placed message goes before the first row created at or after its queue time.
            // Queued at 10:00:05, it lands between rows of 10:00:00 and 10:00:10. Rows without a
            // creation time keep their turn and pull nothing in.
            while (next < placed.size() && !(*message->createdAt < placed[next].queuedAt))
                result.append(std::move(placed[next++].message));
        }
        result.append(*message);
    }
    while (next < placed.size()) result.append(std::move(placed[next++].message));
    return result;
}

} // namespace kavelin::mature_workspace
