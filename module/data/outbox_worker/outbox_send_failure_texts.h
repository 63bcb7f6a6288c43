#pragma once

#include "outbox/outbox_queue_retry_policy.h"

namespace kavelin::message {

// The outbox reads failure texts through the chat's one classification.
class ChatBackendSendFailureTexts final : public ChatSendFailureTexts {
public:
    QString kind(const QString &text) const override;
    QString sendFailureText(const QString &text) const override;
    static const ChatBackendSendFailureTexts &instance();
};

} // namespace kavelin::message
