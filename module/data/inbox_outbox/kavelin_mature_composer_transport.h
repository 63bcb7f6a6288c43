#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json_document.h"

#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::mature_workspace {

// Where a workspace send ended.
enum class KavelinWorkspaceSendPhase { localValidation, whatsappPreflight, backendInvocation, edgeInvocation };

// A send that did not throw. `definitelyNotSent`: nothing can have reached a provider, so
// uploaded media may be removed.
struct KavelinWorkspaceSendOutcome {
    bool accepted = false;
    bool definitelyNotSent = false;
    KavelinWorkspaceSendPhase phase = KavelinWorkspaceSendPhase::localValidation;

    bool operator==(const KavelinWorkspaceSendOutcome &) const = default;
};

// A send stopped by `cause`. Its text form is the cause's, so the machine codes inside stay
// readable for the failure notices.
class KavelinWorkspaceSendException : public std::runtime_error {
public:
    KavelinWorkspaceSendException(std::exception_ptr cause, bool definitelyNotSent);
    const QString &text() const { return _text; }
    std::exception_ptr cause() const { return _cause; }
    bool definitelyNotSent() const { return _definitelyNotSent; }

    // The text form of any error the send roads raise.
    static QString textOf(std::exception_ptr error);

private:
    std::exception_ptr _cause;
    bool _definitelyNotSent = false;
    QString _text;
};

// One message of the workspace composer.
struct KavelinWorkspaceSendRequest {
    QString channel;
    QString clientMessageId;
    QString conversationId;
    QList<Json> media;
    QString text;
    QString type;
    QString workspaceId;
    std::optional<QString> guardCode;
    std::optional<QString> quotedMessageId;
};

// Where a message written in the workspace composer leaves the client: WhatsApp through the
// pre-flight and `wa-send` with its receipt recovery, Messenger through the Messenger sender,
// every other channel through `kavelin_workspace_message_send_v1`. Every call is bounded; a call
// cut by its limit ends as "KAVELIN_PROVIDER_RECONCILIATION_REQUIRED" (the message may have
// left: never "not sent", never to be sent again). The message-send RPC that got no answer at all
// throws the network's error as it is: that road is keyed on the message id, so it may go again.
struct KavelinWorkspaceSendLimits {
    qint64 whatsappCallMicros = seconds(35);
    qint64 messengerCallMicros = seconds(10);
    qint64 rpcMicros = seconds(10);
    qint64 uploadMicros = seconds(90);
};

class KavelinWorkspaceComposerTransport final {
public:
    using Limits = KavelinWorkspaceSendLimits;

    // Without a client, the process-wide one when the backend is ready.
    explicit KavelinWorkspaceComposerTransport(supabase::SupabaseClient *client = nullptr, Clock &clock = Clock::shared(),
                                               Limits limits = Limits())
        : _client(client), _clock(&clock), _limits(limits) {}

    Task<KavelinWorkspaceSendOutcome> sendWithOutcome(KavelinWorkspaceSendRequest request) const;
    static bool supportsMedia(const QString &channel);

    // Uploads one file to "chat_media" under the conversation's and workspace's prefix; its map
    // names the object by bucket and path, never by a signed URL. `fileName` is the name the
    // agent picked (the file may be a copy named otherwise); empty: the file's own name.
    Task<Json> uploadMedia(QString conversationId, QString filePath, std::optional<QString> guardCode, QString mimeType,
                           QString workspaceId, std::optional<qint64> durationMs = std::nullopt,
                           QString fileName = {}) const;
    // Removes the uploaded objects among `maps`, one storage call per bucket; never throws.
    Task<void> cleanupMedia(QList<Json> maps) const;

private:
    supabase::SupabaseClient *client() const;

    supabase::SupabaseClient *_client;
    Clock *_clock;
    Limits _limits;
};

using KavelinWorkspaceUncertainCall = std::function<Task<bool>()>;
// Awaits `call`: its yes/no is the accepted value; any failure is thrown as a send exception
// that does not claim the message stayed here.
Task<KavelinWorkspaceSendOutcome> invokeKavelinWorkspaceUncertain(KavelinWorkspaceUncertainCall call,
                                                                  KavelinWorkspaceSendPhase phase);

// Throws a state error whose message is the trimmed guard code when there is one.
void throwWhenKavelinWorkspaceBlocked(const std::optional<QString> &guardCode);
// The trimmed id, or a new version-4 UUID when it is empty.
QString resolveKavelinWorkspaceClientMessageId(const QString &value);
// The accepted value of the final `wa-send` answer; unsettled states and the refusal codes
// found in the answer are thrown as state errors.
bool kavelinWorkspaceWhatsappEdgeSucceeded(int status, json::View body);
// A map the uploader made for this conversation and workspace (only those are ever removed).
bool isKavelinWorkspaceMediaPayload(const Json &map);
// The object prefix "<conversation>/<workspace>", both lower-case.
QString kavelinWorkspaceMediaObjectPrefix(const QString &conversationId, const QString &workspaceId);
// A short diagnostic token of an identifier: 31-bit FNV-1a over its UTF-16 units, 8 hex digits.
QString kavelinRuntimeOpaqueToken(const QString &text);
// The trimmed, lower-cased id when it is a UUID of version 1 to 5, else nothing.
std::optional<QString> kavelinCanonicalMessageId(const std::optional<QString> &value);

} // namespace kavelin::mature_workspace
