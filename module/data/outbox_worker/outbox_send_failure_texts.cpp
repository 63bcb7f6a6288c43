/*
 * Reads a failure text by running the chat's own classifier on each call and returning one field
 * of its result.
 */
#include "outbox_worker/outbox_send_failure_texts.h"

#include "chat_services/chat_backend_failure.h"

namespace kavelin::message {

QString ChatBackendSendFailureTexts::kind(const QString &text) const { return classifyChatBackendFailureText(text).code; }

QString ChatBackendSendFailureTexts::sendFailureText(const QString &text) const {
    return classifyChatBackendFailureText(text).sendFailureText;
}

const ChatBackendSendFailureTexts &ChatBackendSendFailureTexts::instance() {
    // Built on first use and shared until the program ends.
    static const ChatBackendSendFailureTexts texts;
    return texts;
}

} // namespace kavelin::message
