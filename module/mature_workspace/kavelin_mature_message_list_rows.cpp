#include "mature_workspace/kavelin_mature_message_list_rows.h"

#include "mature_workspace/kavelin_mature_workspace_message_adapter.h"

namespace kavelin::mature_workspace {

QString KavelinMatureMessageListRows::rowIdentity(const KavelinWorkspaceMessage &message) {
    const QString client = message.clientMessageId ? message.clientMessageId->trimmed() : QString();
    return QStringLiteral("kavelin-message-") + (client.isEmpty() ? message.id : client);
}

QString KavelinMatureMessageListRows::scopeOf(const QList<KavelinWorkspaceMessage> &messages) {
    if (messages.isEmpty()) return {};
    const auto &first = messages.first();
    return first.workspaceId.value_or(QString()) + QLatin1Char(':') + first.conversationId;
}

bool KavelinMatureMessageListRows::setMessages(const QList<KavelinWorkspaceMessage> &messages) {
    const QString scope = scopeOf(messages);
    const bool scopeChanged = _hasScope && scope != _scope;
    if (scopeChanged) {
        ++_generation;
        _rowKeys.clear();
        highlightedMessageId.reset();
        openingQuoteMessageId.reset();
    }
    _scope = scope;
    _hasScope = true;
    _rows = scopeChanged ? mapWorkspaceMessagesForTimeline(messages) : mapWorkspaceMessagesForTimeline(messages, _rows);
    for (const auto &row : _rows) rowKey(rowIdentity(row.first));
    // Every message kept, in the same order: the rows' messages are the given ones (or ones
    // the adapter found the same), so the given list is shared instead of copied again.
    if (_rows.size() == messages.size()) {
        _messages = messages;
    } else {
        _messages.clear();
        _messages.reserve(_rows.size());
        for (const auto &row : _rows) _messages.append(row.first);
    }
    return scopeChanged;
}

QList<Message> KavelinMatureMessageListRows::adapted() const {
    QList<Message> messages;
    messages.reserve(_rows.size());
    for (const auto &row : _rows) messages.append(row.second);
    return messages;
}

int KavelinMatureMessageListRows::rowKey(const QString &identity) {
    const auto found = _rowKeys.constFind(identity);
    if (found != _rowKeys.constEnd()) return *found;
    const int key = ++_nextKey;
    _rowKeys.insert(identity, key);
    return key;
}

} // namespace kavelin::mature_workspace
