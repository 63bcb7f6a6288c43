#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace kavelin::message {

// The process-wide channel on which the conversation list asks the open chat of a conversation
// to return to its latest messages. It holds only the last requested id.
class ConversationLatestRequests final : public QObject {
    Q_OBJECT
public:
    // The composition root's channel.
    static ConversationLatestRequests &instance();
    // Ignored when the id is blank; otherwise stored as given and told to the listeners.
    void request(const QString &conversationId);
    std::optional<QString> lastRequested() const { return _last; }

signals:
    void requested(const QString &conversationId);

private:
    std::optional<QString> _last;
};

// Calls `onLatestRequested` on every request for `conversationId` while `owner` lives and is shown.
class ConversationLatestRequestListener final : public QObject {
    Q_OBJECT
public:
    ConversationLatestRequestListener(QString conversationId, std::function<void()> onLatestRequested, QWidget *owner);
    QString conversationId() const { return _conversationId; }

private:
    QString _conversationId;
    std::function<void()> _callback;
    QPointer<QWidget> _owner;
};

} // namespace kavelin::message
