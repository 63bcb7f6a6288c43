#pragma once

#include "local_rows/chat_message_local.h"

#include <QHash>
#include <QList>
#include <QString>

namespace kavelin::message {

// The rows of a conversation that its owner has seen, kept in memory per channel, conversation
// and scope, one row per id, for the owner's lifetime only.
class ChatMessageRowCache final {
public:
    enum class Scope { recent, history };

    // Nothing for an empty list. With `replace` the scope's rows are dropped first.
    void persistMessages(const QString &channel, const QString &conversationId, const QList<ChatMessageLocal> &rows,
                         bool replace, Scope scope);
    // The recent scope after the history scope, one row per id, oldest first.
    QList<ChatMessageLocal> restoreViewport(const QString &channel, const QString &conversationId) const;

private:
    struct Bucket {
        QHash<QString, qsizetype> byId;
        QList<ChatMessageLocal> rows;
    };
    static QString keyOf(const QString &channel, const QString &conversationId, Scope scope);

    QHash<QString, Bucket> _buckets;
};

} // namespace kavelin::message
