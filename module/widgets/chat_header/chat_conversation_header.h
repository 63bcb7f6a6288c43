#pragma once

#include "chat_header/chat_header.h"

#include <QPointer>
#include <QString>
#include <QWidget>

namespace kavelin::message {

// What both hosts of an open conversation (the inbox's chat panel and the chat page) hand the
// header: what it shows unmasked, whether the conversation's number is blocked, and an optional
// bottom bar (the assignment chip row). The header takes over the views it is given.
struct ChatConversationHeaderInputs {
    ChatHeaderInputs header;
    bool blocked = false;
    QWidget *bottomBar = nullptr;
};

// The header of an open conversation, one implementation for both hosts: the generic header
// row, masked while the privacy mode is on (names and number hidden, no avatar, no copy), the
// "Bloqué" pill over a blocked conversation and the bottom bar under it. The host builds a new
// one whenever what it shows changes (the privacy mode included).
class ChatConversationHeader final : public QWidget {
    Q_OBJECT
public:
    ChatConversationHeader(ChatConversationHeaderInputs inputs, bool masked, QWidget *parent = nullptr);

    ChatHeader *header() const { return _header; }
    // None unless the conversation is blocked.
    QWidget *blockedPill() const { return _pill; }
    QWidget *bottomBar() const { return _bottomBar; }
    bool isMasked() const { return _masked; }

    // The inputs as the privacy mode shows them: names and phone masked, no avatar, no invoice
    // reference, no copy.
    static ChatHeaderInputs maskedInputs(ChatHeaderInputs inputs);
    static constexpr const char *blockedPillText = "Bloqué";

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placePill();
    bool _masked = false;
    ChatHeader *_header = nullptr;
    QWidget *_pill = nullptr;
    QWidget *_bottomBar = nullptr;
};

} // namespace kavelin::message
