#pragma once

class QString;
class QWidget;

namespace kavelin::message {

class FeedbackMessenger;

// The short notice the chat views show after an action (copied, downloaded, failed): a floating
// bar announced to screen readers that replaces the one on screen. Nothing happens when the
// context is gone or no messenger is given and the context has none.
void showChatAccessibleNotice(const QWidget *context, const QString &message, FeedbackMessenger *messenger = nullptr);

} // namespace kavelin::message
