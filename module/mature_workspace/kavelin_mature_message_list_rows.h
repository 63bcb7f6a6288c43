#pragma once

#include "mature_workspace/kavelin_mature_workspace_message_adapter.h"
#include "message/chat/models/message.h"
#include "workspace_inbox/kavelin_workspace_message.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::workspace_inbox;

// The rows the panel's timeline draws: the visible messages in the order given, each beside its
// bubble record, with a stable identity so that an optimistic row and the server row that
// replaces it (same client message id) stay one row, and the scope (workspace and
// conversation) whose change starts the list over.
class KavelinMatureMessageListRows final {
public:
    // "kavelin-message-" and the trimmed client message id, else the message id.
    static QString rowIdentity(const KavelinWorkspaceMessage &message);
    // The first message's workspace id and conversation id joined by ":"; "" for no messages.
    static QString scopeOf(const QList<KavelinWorkspaceMessage> &messages);

    // Takes a new message list; true when its scope differs from the previous one (the
    // generation moved, the row keys, the opening quote and the highlight were dropped).
    bool setMessages(const QList<KavelinWorkspaceMessage> &messages);

    qsizetype size() const { return _rows.messages.size(); }
    // The shown messages, in row order (a quote card reads them at every layout of its row),
    // and their bubble records in step with them.
    const QList<KavelinWorkspaceMessage> &messages() const { return _rows.messages; }
    const QList<Message> &adapted() const { return _rows.records; }
    const QString &scope() const { return _scope; }
    quint64 generation() const { return _generation; }
    // The number of a row key, created on first use and kept while the scope lasts.
    int rowKey(const QString &identity);
    bool hasRowKey(const QString &identity) const { return _rowKeys.contains(identity); }

    std::optional<QString> highlightedMessageId;
    std::optional<QString> openingQuoteMessageId;

private:
    KavelinMatureTimelineRows _rows;
    QHash<QString, int> _rowKeys;
    int _nextKey = 0;
    QString _scope;
    bool _hasScope = false;
    quint64 _generation = 0;
};

} // namespace kavelin::mature_workspace
