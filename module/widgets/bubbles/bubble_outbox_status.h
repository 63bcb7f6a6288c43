#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace kavelin::message {

class Message;

// What the failure box of one of the agent's outbox messages says.
struct BubbleOutboxFailure {
    QString tooltip;                             // the reason, or "Échec de l'envoi"
    std::optional<QString> blockerConversationId; // the conversation to answer first
};

// The failure of an outbox message whose effective status is "failed" (none otherwise). The
// blocking conversation is kept only when it is a conversation id (a UUID).
std::optional<BubbleOutboxFailure> bubbleOutboxFailureFor(const Message &message);

// Under a failed outbox bubble: "Échec", a disabled "Lecture seule" button, and "Ouvrir" when
// another conversation must be answered first; a small spinner while the send still runs
// (queued, sending); nothing for any other message or status.
QWidget *buildOutboxStatus(const Message &message, QColor onColor, QColor primary,
                           std::function<void(const QString &conversationId)> openConversation = {});

// The ink of the failure box's icon and pills: the primary colour where it reads on every
// colour of the bubble under them (3:1, even at the disabled pill's 60 %), else the bubble's
// own text colour.
QColor outboxFailureInk(QColor primary, QColor onColor, const QList<QColor> &bubble);

} // namespace kavelin::message
