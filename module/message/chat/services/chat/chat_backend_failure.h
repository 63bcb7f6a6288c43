#pragma once

#include <QString>
#include <exception>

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

} // namespace kavelin::message
