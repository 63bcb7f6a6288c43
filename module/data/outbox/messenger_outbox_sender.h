#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"
#include "supabase/answer.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

namespace supabase {
class SupabaseClient;
struct FunctionResponse;
}

namespace kavelin::message {

// One call of `meta-messenger-send`: a text chunk or a single medium. Messenger takes one
// attachment per message and limits the text length, so a reply is split into units.
struct MessengerMessageUnit {
    QString clientMessageId;
    QString text;
    QList<Json> media; // empty or one entry

    bool operator==(const MessengerMessageUnit &) const = default;
};

struct MessengerOutboxSendResult {
    std::optional<QString> messageId;         // the server's id of the first unit
    std::optional<QString> externalMessageId; // Messenger's id of the first unit
    bool pending = false; // a unit was accepted while the server had not finished storing it
};

// A unit that did not go through: `definitive` only when Messenger refused it for good.
class MessengerOutboxSendException : public std::runtime_error {
public:
    MessengerOutboxSendException(QString code, std::optional<QString> message, bool definitive);
    QString code;
    std::optional<QString> message; // French, for the agent
    bool definitive = false;
    // The code, or the code, ": " and the message.
    QString textForm() const;
};

enum class MessengerDeliveryState { accepted, synchronizing, uncertain, rejected };
QString messengerDeliveryStateName(MessengerDeliveryState state);

MessengerDeliveryState messengerDeliveryState(int status, json::View data);
bool isDefinitiveMessengerRejection(int status, json::View data);

struct MessengerEdgeReply {
    int status = 0;
    supabase::Answer answer; // the body read in place
    json::View data() const { return answer.value; }
    MessengerDeliveryState state() const { return messengerDeliveryState(status, data()); }
    bool recoverable() const;
};

using MessengerEdgeCall = std::function<Task<supabase::FunctionResponse>()>;
Task<MessengerEdgeReply> invokeMessengerEdgeResponse(MessengerEdgeCall call);

using MessengerInvoke = std::function<Task<MessengerEdgeReply>(bool recoveryOnly)>;
// The first call (its failure reaches the caller unchanged), then re-asks after 1 s and 3 s
// while the answer is still recoverable.
Task<MessengerEdgeReply> invokeMessengerWithReceiptRecovery(MessengerInvoke invoke, Clock &clock);

// The units of a message: each medium alone first, then the trimmed text cut into chunks of at
// most 1900 UTF-16 code units without splitting a surrogate pair. Unit 0 carries the client
// message id; unit i the version-5 UUID of "kavelin:messenger:<id>:<i>".
QList<MessengerMessageUnit> messengerMessageUnits(const QList<Json> &media, const QString &clientMessageId,
                                                  const QString &text);

// Sends a Messenger reply unit after unit, each with its receipt recovery.
class MessengerOutboxSender final {
public:
    // `callTimeoutMicros` bounds each invocation of the function (0: the client's own limit);
    // a call cut there is a call whose outcome is unknown.
    explicit MessengerOutboxSender(supabase::SupabaseClient &client, Clock &clock = Clock::shared(),
                                   qint64 callTimeoutMicros = 0)
        : _client(&client), _clock(&clock), _callTimeoutMicros(callTimeoutMicros) {}

    Task<MessengerOutboxSendResult> sendMessage(QString clientMessageId, QString conversationId, QList<Json> media,
                                                QString text, std::optional<QString> workspaceId = std::nullopt);
    // A unit of a message that went out in part: first asked for (`recovery_only`), sent under
    // its own id only when the server answers that it never received it. Throws
    // MessengerOutboxSendException ("KAVELIN_PROVIDER_RECONCILIATION_REQUIRED") when the answer
    // proves neither.
    Task<MessengerOutboxSendResult> completeUnit(MessengerMessageUnit unit, QString conversationId,
                                                 std::optional<QString> workspaceId = std::nullopt);

    // The server's answer that it never received a unit: nothing went out under that id.
    static bool isNeverReceived(const MessengerEdgeReply &reply);

private:
    Task<MessengerOutboxSendResult> sendUnit(QString unitClientMessageId, QString conversationId, QList<Json> media,
                                             QString text, std::optional<QString> workspaceId);

    supabase::SupabaseClient *_client;
    Clock *_clock;
    qint64 _callTimeoutMicros;
};

} // namespace kavelin::message
