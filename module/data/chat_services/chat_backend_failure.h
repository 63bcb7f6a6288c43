#pragma once

#include "runtime/json/json.h"

#include <QString>
#include <exception>
#include <optional>

namespace kavelin::message {

// One class of chat load or send failure: a machine code, a hint of the backend's state and the
// two fixed French texts the chat shows instead of the raw error.
struct ChatBackendFailure {
    QString code;
    QString backendStateHint;
    QString sendFailureText;
    QString loadFailureText;
    bool operator==(const ChatBackendFailure &) const = default;
};

// Classifies any thrown error (a PostgREST, auth, time-out or transport error, or anything else);
// never throws, "unknown" at worst.
ChatBackendFailure classifyChatBackendFailure(std::exception_ptr error);
// The same for an error known only by its text.
ChatBackendFailure classifyChatBackendFailureText(const QString &text);

QString friendlyChatLoadFailureMessage(std::exception_ptr error);
QString friendlyChatSendFailureMessage(std::exception_ptr error);

// Keeps raw backend text off the screen: the system's own French texts pass unchanged, texts
// that smell of the backend's internals become the fixed text of their class.
QString sanitizeChatUiMessage(const QString &text, bool forSend);

// One step of a chat send or load, as its diagnostic record describes it.
struct ChatFlowStep {
    QString channel;
    QString conversationId;
    QString flow;
    bool webVisitorSession = false;
    QString messageType;
    QString sendPath;
    QString stateClass; // the calling class
    int attachmentCount = 0;
    std::optional<QString> edgeFunction;
    std::exception_ptr error;
    bool hasMedia = false;
    std::optional<QString> localClientMessageId;
    std::optional<QString> ownerMemberId;
    std::optional<QString> rpcName;
    std::optional<QString> senderContext;
    std::optional<bool> senderIdentityCacheHit;
    std::optional<QString> senderIdentitySource;
    std::optional<QString> timeoutSource;
};
// The diagnostic record of a step, its keys always in the same order (absent values as null);
// with an error, its class ("error_classifier", "backend_state_hint") closes it. For logs only.
Json chatFlowContext(const ChatFlowStep &step);

} // namespace kavelin::message
