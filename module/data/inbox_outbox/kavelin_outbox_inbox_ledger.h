#pragma once

#include "inbox_outbox/kavelin_mature_outbox_entry.h"
#include "inbox_outbox/kavelin_outbox_inbox_preview.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"
#include "workspace_inbox/kavelin_workspace_message.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

// The conversation list's preview of the agent's latest outgoing message per conversation.
// Its status only moves forward; a row shows it until the server's list row has caught up.
// Bounded: kMaxPreviews conversations, kMaxOrders enqueue-order keys (oldest key dropped).
class KavelinOutboxInboxLedger final {
public:
    static constexpr int kMaxPreviews = 256;
    static constexpr int kMaxOrders = 512;

    void remember(const KavelinMatureOutboxEntry &entry);
    void accept(const KavelinMatureOutboxEntry &entry, const KavelinWorkspaceMessage &message);
    // Yes when a preview's status or message id changed.
    bool acceptServer(const QString &conversationId, const QList<KavelinWorkspaceMessage> &serverMessages);
    std::optional<KavelinOutboxInboxPreview> previewFor(const QString &workspaceId,
                                                        const KavelinWorkspaceInboxItem &conversation,
                                                        const std::optional<QString> &actorUserId);
    void revoke(const QString &workspaceId, const QString &conversationId);
    // The entry never went out: its preview goes (the row shows the server's last message again).
    void withdraw(const KavelinMatureOutboxEntry &entry);

    // "queued" < "sending" < "sent" < "delivered" < "read"; "failed" wins below "delivered".
    static QString progress(const QString &current, const QString &next);

    int previewCount() const { return int(_previewOrder.size()); }
    int orderCount() const { return int(_orderKeys.size()); }

private:
    void setPreview(const QString &key, KavelinOutboxInboxPreview preview);
    void recordOrder(const KavelinMatureOutboxEntry &entry, const QString &messageId);

    QHash<QString, KavelinOutboxInboxPreview> _previews;
    QList<QString> _previewOrder; // insertion order
    QHash<QString, KavelinMatureOutboxEntry> _latest;
    QHash<QString, qint64> _orders;
    QList<QString> _orderKeys; // insertion order
    QHash<QString, Instant> _caughtUp;
};

} // namespace kavelin::mature_workspace
