#pragma once

class FeedbackMessenger;
class QString;
class QWidget;

// The short notice the chat views show after an action (copied, downloaded, failed): a floating
// bar announced to screen readers that replaces the one on screen. Nothing happens when the
// context is gone or no messenger is given and the context has none.
void showChatAccessibleNotice(const QWidget *context, const QString &message, FeedbackMessenger *messenger = nullptr);
