#pragma once

#include "inbox_outbox/kavelin_mature_outbox_entry.h"
#include "workspace_inbox/kavelin_workspace_message.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

// Keeps the timeline place of messages sent from this screen after their outbox entries are
// gone: the server row of such a message takes the place its bubble had, without a duplicate.
// At most kMaxAcknowledged reconciled entries are remembered.
class KavelinOutboxPresentationLedger final {
public:
    static constexpr int kMaxAcknowledged = 256;

    void remember(const KavelinMatureOutboxEntry &entry);
    void acknowledge(const QStringList &clientMessageIds);
    void revoke(const QString &workspaceId, const QString &conversationId);
    // The entry never went out: no server row will take its place.
    void withdraw(const QString &clientMessageId);
    // The server rows of the conversation with the live entries (in enqueue order) merged in,
    // by queued time against the rows' creation times; server duplicates collapse to the first.
    QList<KavelinWorkspaceMessage> merge(const QString &conversationId, const QList<KavelinWorkspaceMessage> &serverMessages,
                                         const QList<KavelinMatureOutboxEntry> &liveEntries,
                                         const std::optional<QString> &currentUserId = std::nullopt) const;

    int rememberedCount() const { return int(_remembered.size()); }
    int acknowledgedCount() const { return int(_acknowledged.size()); }

private:
    QHash<QString, KavelinMatureOutboxEntry> _remembered;
    QStringList _acknowledged; // oldest first
};

} // namespace kavelin::mature_workspace
