#pragma once

#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "inbox_outbox/kavelin_mature_composer_transport.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"
#include "workspace_inbox/kavelin_workspace_message.h"

#include <QList>
#include <QString>
#include <functional>

namespace kavelin::message_actions {

using namespace kavelin::workspace_inbox;

// One conversation that may receive copies.
struct KavelinForwardTarget {
    QString conversationId;
    QString channel;
    QString title;
    QString subtitle;

    // The row's title, and under it the last message's preview, else the sender's number, else
    // the channel.
    static KavelinForwardTarget fromInboxItem(const KavelinWorkspaceInboxItem &item, const Instant &now);
    bool operator==(const KavelinForwardTarget &) const = default;
};

// Counts of single sends (one message to one conversation).
struct KavelinForwardResult {
    int succeeded = 0;
    int failed = 0;
    bool operator==(const KavelinForwardResult &) const = default;
};

// One copy as the conversation panel's send road takes it: a message of the workspace composer,
// with no guard code and no quoted message.
using KavelinForwardSendRequest = mature_workspace::KavelinWorkspaceSendRequest;
// Accepted or not; a throw counts as not accepted.
using KavelinForwardSend = std::function<Task<bool>(KavelinForwardSendRequest)>;

// Forwards messages as new outgoing messages, strictly one send after another. No state.
class KavelinMessageForwardService final {
public:
    static constexpr int kMaxMessages = 20;
    static constexpr int kMaxTargets = 5;

    explicit KavelinMessageForwardService(KavelinForwardSend send) : _send(std::move(send)) {}

    // Fails with "KAVELIN_CONFIDENTIAL_MESSAGE_FORWARD_FORBIDDEN" (nothing sent) when a message
    // is a confidential placeholder. Each (message, target) pair of one forward gets its own
    // client message id, new at every forward.
    Task<KavelinForwardResult> forward(QList<KavelinWorkspaceMessage> messages, QList<KavelinForwardTarget> targets,
                                       QString workspaceId) const;

    static QString transportType(const QString &messageType);
    static Json mediaPayload(const KavelinWorkspaceMediaDescriptor &media);
    static QString clientMessageId(const QString &batchId, const QString &messageId, const QString &conversationId);
    // "Message transféré à N conversation(s)." or "S transfert(s) réussi(s), F échec(s).".
    static QString notice(const KavelinForwardResult &result);

private:
    KavelinForwardSend _send;
};

} // namespace kavelin::message_actions
