#pragma once

#include "chat_models/pending_attachment.h"
#include "inbox_outbox/kavelin_mature_outbox_draft.h"
#include "support_guard_rules/support_guard_formatter.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::mature_workspace {

using namespace kavelin::message;

class KavelinWorkspaceComposerTransport;

// How one send of the workspace composer ended, each with its notice.
enum class KavelinMatureComposerSendResult {
    accepted,
    providerAcceptedPending,
    providerPartiallyAccepted,
    providerUncertain,
    rejected,
    whatsappWindowExpired,
    messengerWindowExpired,
    workspaceDenied,
    recipientProtected,
    whatsappMediaRejected,
    replySourceInvalid,
    failed,
    withdrawn, // the agent declined taking a colleague's conversation: nothing was sent
};

// A send's result, and whether nothing of it can have reached a provider (a refusal before any
// provider call, a failed upload): only such a send may ever be sent again.
struct KavelinMatureComposerSendReport {
    KavelinMatureComposerSendResult result = KavelinMatureComposerSendResult::failed;
    bool nothingLeft = false;
    QString failureText; // the error's text form when the send threw; empty otherwise
    std::optional<int> httpStatus; // the HTTP status of the refusal behind that error, when known
    // The support guard the backend refused the send with, and the conversation it names.
    std::optional<SupportGuardInfo> guard;
    // The send never got an answer from the network (nothing listening, the connection cut or
    // timed out): a passing failure whatever its text says.
    bool unanswered = false;
};

// The support guard behind a send's error (a PostgREST refusal's details name the blocking
// conversation), or none.
std::optional<SupportGuardInfo> kavelinMatureComposerGuard(std::exception_ptr error);

// The machine code an error's text carries (a guard code first, then the send codes), or none.
std::optional<QString> kavelinMatureComposerFailureCode(const QString &errorText);
KavelinMatureComposerSendResult kavelinMatureComposerFailureResult(std::exception_ptr error);
KavelinMatureComposerSendResult kavelinMatureComposerFailureResultForCode(const std::optional<QString> &code);
// The French notice of a result; none for `accepted`.
std::optional<QString> kavelinMatureComposerResultNotice(KavelinMatureComposerSendResult result);
// The enumerator's name, for logs and tests.
QString kavelinMatureComposerSendResultName(KavelinMatureComposerSendResult result);

// One message's send: uploads the attachments (at most three at a time, in order), picks the
// message type, calls the transport and maps every failure to a result. Media this send
// uploaded are removed again only when nothing can have left; a voice note's never. The
// conversation is taken only when the backend asks for it. Never throws.
class KavelinMatureComposerSender final {
public:
    static constexpr int kMaxParallelUploads = 3;

    struct Message {
        QList<PendingAttachment> attachments;
        QString clientMessageId;
        QList<Json> media;
        std::optional<QString> quotedMessageId;
        QString text;
        QString type = QStringLiteral("text");
        std::optional<qint64> voiceDurationMs;
        std::optional<PendingAttachmentFile> voiceFile;
        std::optional<QString> voiceMimeType;
        // Asked when the backend refuses the reply until the conversation is assigned; taken:
        // the same message (same id, same uploads) is sent once more; declined: withdrawn.
        KavelinMatureOutboxTakeOver takeConversation;
    };

    KavelinMatureComposerSender(std::shared_ptr<const KavelinWorkspaceComposerTransport> transport, QString workspaceId,
                                QString conversationId, QString channel, std::optional<QString> guardCode);

    Task<KavelinMatureComposerSendResult> send(Message message) const;
    Task<KavelinMatureComposerSendReport> sendReporting(Message message) const;

private:
    std::shared_ptr<const KavelinWorkspaceComposerTransport> _transport;
    QString _workspaceId;
    QString _conversationId;
    QString _channel;
    std::optional<QString> _guardCode;
};

} // namespace kavelin::mature_workspace
