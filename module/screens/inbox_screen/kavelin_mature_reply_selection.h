#pragma once

#include "workspace_inbox/kavelin_workspace_message.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

// The lower-cased form of a UUID of versions 1 to 5 in its standard variant; none otherwise.
std::optional<QString> canonicalKavelinReplyId(const QString &text);

// One chosen reply: the quoted message's canonical id, its preview, and the scope generation
// and selection revision it was chosen under (a later choice or scope change makes it stale).
struct KavelinMatureReplySnapshot {
    QString replyToMessageId;
    QString previewText;
    quint64 scopeGeneration = 0;
    quint64 selectionRevision = 0;
    bool operator==(const KavelinMatureReplySnapshot &) const = default;
};

// Which WhatsApp message of the open conversation the agent answers. Configured by the chat
// panel at each rebuild with the conversation's scope and its shown messages; a change of scope
// (workspace, conversation, channel, session or the reply flag) or the quoted message leaving
// the list drops the choice.
class KavelinMatureReplySelection final : public QObject {
    Q_OBJECT
public:
    explicit KavelinMatureReplySelection(QObject *parent = nullptr);

    // The shown message whose id, lower-cased, is the one given (the last such), or none.
    using ShownMessages = std::function<const KavelinWorkspaceMessage *(const QString &lowerCaseId)>;

    // Never notifies; may drop a choice that no longer holds (its revision moves on).
    void configure(const QString &workspaceId, const QString &conversationId, const QString &channel,
                   const QString &sessionKey, bool canReply, const QList<KavelinWorkspaceMessage> &messages);
    // The same over the shown messages as their owner looks them up: nothing is copied or
    // indexed here (the panel's timeline holds thousands of rows after older pages).
    void configureShown(const QString &workspaceId, const QString &conversationId, const QString &channel,
                        const QString &sessionKey, bool canReply, ShownMessages shown);
    bool canSelect(const KavelinWorkspaceMessage &message) const;
    bool select(const KavelinWorkspaceMessage &message);
    bool canSend(const KavelinMatureReplySnapshot &snapshot) const;
    // Clears the choice only when it is still that very one (a newer choice survives a send).
    void clearIfMatches(const KavelinMatureReplySnapshot &snapshot);
    void cancel();
    void dispose();

    const std::optional<KavelinMatureReplySnapshot> &current() const { return _current; }
    quint64 scopeGeneration() const { return _scopeGeneration; }
    quint64 selectionRevision() const { return _revision; }
    bool isDisposed() const { return _disposed; }

    // The selection of the nearest chat panel around `widget`; none outside one.
    static KavelinMatureReplySelection *maybeOf(const QWidget *widget);

signals:
    void changed();

private:
    QString _scopeKey;
    QString _workspaceId;
    QString _conversationId;
    QString _channel;
    bool _canReply = false;
    bool _disposed = false;
    quint64 _scopeGeneration = 0;
    quint64 _revision = 0;
    ShownMessages _shown;
    std::optional<KavelinMatureReplySnapshot> _current;
};

} // namespace kavelin::mature_workspace
