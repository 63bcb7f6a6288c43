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
    // The rows shown before are moved into the new list, not copied (an older page keeps
    // thousands of them).
    if (scopeChanged) _rows = KavelinMatureTimelineRows{};
    _rows = mapWorkspaceMessagesForTimeline(messages, std::move(_rows));
    // Every message kept, in the same order: the rows' messages are the given ones (or ones the
    // adapter found the same), so the given list is shared instead of held twice.
    if (_rows.messages.size() == messages.size()) _rows.messages = messages;
    for (const auto &message : _rows.messages) rowKey(rowIdentity(message));
    return scopeChanged;
}

int KavelinMatureMessageListRows::rowKey(const QString &identity) {
    const auto found = _rowKeys.constFind(identity);
    if (found != _rowKeys.constEnd()) return *found;
    const int key = ++_nextKey;
    _rowKeys.insert(identity, key);
    return key;
}

} // namespace kavelin::mature_workspace
