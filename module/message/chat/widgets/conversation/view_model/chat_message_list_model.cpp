/*
 * Serves a conversation as one flat list: an optional spacer row, an optional header row, then the
 * messages. _keys and _rowOfKey are derived from _messages and must be rebuilt by reindex()
 * whenever rows move. setMessages() compares the new keys with the old ones to pick the smallest
 * change signal, so a view can hold its place. Lookups translate between model rows and message
 * indexes through firstMessageRow().
 */
#include "message/chat/widgets/conversation/view_model/chat_message_list_model.h"

#include "message/chat/utils/message_direction.h"

namespace kavelin::message {

// The client id wins over id(), so a row keeps its key when only id() changes. A missing or blank
// client id falls back to id().
QString stableMessageLogicalId(const Message &message) {
    const QString client = message.clientMessageId().value_or(QString()).trimmed();
    return client.isEmpty() ? message.id() : client;
}

ChatMessageListModel::ChatMessageListModel(QObject *parent) : QAbstractListModel(parent) {}

// Keys follow message order, one per message. When two messages share a key, the map keeps the
// first, so rowForKey() answers with the topmost one.
void ChatMessageListModel::reindex() {
    _keys.clear();
    _rowOfKey.clear();
    _keys.reserve(_messages.size());
    for (int i = 0; i < _messages.size(); ++i) {
        const QString key = stableMessageLogicalId(_messages[i]);
        _keys.append(key);
        if (!_rowOfKey.contains(key)) _rowOfKey.insert(key, i);
    }
}

void ChatMessageListModel::setMessages(QList<Message> messages) {
    QStringList keys;
    keys.reserve(messages.size());
    for (const auto &m : messages) keys.append(stableMessageLogicalId(m));
    // Message i sits at row first + i. The offset stays valid throughout, because nothing here
    // touches the spacer or the header.
    const int first = firstMessageRow();
    const int oldCount = int(_keys.size());
    const int newCount = int(keys.size());
    // Same rows: only the changed messages are told.
    if (keys == _keys) {
        // The comparison has to happen before the move below, which replaces the old messages.
        QList<int> changed;
        for (int i = 0; i < newCount; ++i)
            if (!messages[i].isSameObject(_messages[i])) changed.append(i);
        _messages = std::move(messages);
        for (int i : changed) emit dataChanged(index(first + i), index(first + i));
        return;
    }
    // Older pages prepended, or new messages appended: an insertion keeps the other rows.
    if (newCount > oldCount && oldCount > 0) {
        const int added = newCount - oldCount;
        // With old keys [c, d] and new keys [a, b, c, d], added is 2 and mid(2) gives [c, d], so
        // two rows go in at the front. An empty old list skips this branch and is reset instead.
        if (keys.mid(added) == _keys) {
            // Kept because the move overwrites _messages, while the loop after the insertion still
            // needs the old objects: new index i matches old index i - added.
            QList<Message> old = _messages;
            beginInsertRows(QModelIndex(), first, first + added - 1);
            _messages = std::move(messages);
            reindex();
            endInsertRows();
            for (int i = added; i < newCount; ++i)
                if (!_messages[i].isSameObject(old[i - added])) emit dataChanged(index(first + i), index(first + i));
            return;
        }
        if (keys.mid(0, oldCount) == _keys) {
            QList<Message> old = _messages;
            beginInsertRows(QModelIndex(), first + oldCount, first + newCount - 1);
            _messages = std::move(messages);
            reindex();
            endInsertRows();
            for (int i = 0; i < oldCount; ++i)
                if (!_messages[i].isSameObject(old[i])) emit dataChanged(index(first + i), index(first + i));
            return;
        }
    }
    // Any other difference, such as a removal, a reordering or growth at both ends at once,
    // rebuilds the whole list.
    beginResetModel();
    _messages = std::move(messages);
    reindex();
    endResetModel();
}

void ChatMessageListModel::setTopSpacerHeight(double height) {
    height = std::max(0.0, height);
    if (height == _spacer) return;
    // Crossing zero adds or removes row 0 and shifts all rows below it. _spacer has to change
    // between the begin and end calls, since the row count depends on it.
    if ((height > 0) != (_spacer > 0)) {
        if (height > 0) {
            beginInsertRows(QModelIndex(), 0, 0);
            _spacer = height;
            endInsertRows();
        } else {
            beginRemoveRows(QModelIndex(), 0, 0);
            _spacer = 0;
            endRemoveRows();
        }
        return;
    }
    _spacer = height;
    emit dataChanged(index(0), index(0));
}

void ChatMessageListModel::setHistoryHeader(const QString &text) {
    if (text == _header) return;
    // The header comes right after the spacer, so its row is 1 with a spacer and 0 without.
    const int row = hasSpacer() ? 1 : 0;
    if (text.isEmpty() != _header.isEmpty()) {
        if (!text.isEmpty()) {
            beginInsertRows(QModelIndex(), row, row);
            _header = text;
            endInsertRows();
        } else {
            beginRemoveRows(QModelIndex(), row, row);
            _header.clear();
            endRemoveRows();
        }
        return;
    }
    _header = text;
    emit dataChanged(index(row), index(row));
}

// Does no bounds check: a row outside the list also comes back as message, so callers test the
// index themselves.
ChatMessageListModel::RowKind ChatMessageListModel::rowKind(int row) const {
    if (hasSpacer() && row == 0) return RowKind::spacer;
    if (hasHeader() && row == (hasSpacer() ? 1 : 0)) return RowKind::header;
    return RowKind::message;
}

// The pointer refers into _messages and must not be kept across setMessages(). Spacer, header and
// out-of-range rows give null.
const Message *ChatMessageListModel::messageAt(int row) const {
    const int i = row - firstMessageRow();
    if (i < 0 || i >= _messages.size()) return nullptr;
    return &_messages[i];
}

QString ChatMessageListModel::keyAt(int row) const {
    switch (rowKind(row)) {
    case RowKind::spacer: return QString::fromLatin1(spacerKey);
    case RowKind::header: return QString::fromLatin1(headerKey);
    case RowKind::message: break;
    }
    const int i = row - firstMessageRow();
    return i >= 0 && i < _keys.size() ? _keys[i] : QString();
}

// Returns -1 for an unknown key. The map stores message indexes without the offset, so showing or
// hiding the spacer or header needs no reindex.
int ChatMessageListModel::rowForKey(const QString &key) const {
    if (hasSpacer() && key == QLatin1String(spacerKey)) return 0;
    if (hasHeader() && key == QLatin1String(headerKey)) return hasSpacer() ? 1 : 0;
    const auto found = _rowOfKey.constFind(key);
    return found == _rowOfKey.constEnd() ? -1 : firstMessageRow() + *found;
}

int ChatMessageListModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid()) return 0;
    return firstMessageRow() + int(_messages.size());
}

QVariant ChatMessageListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const int row = index.row();
    switch (role) {
    case StableKeyRole: return keyAt(row);
    case RowKindRole: return int(rowKind(row));
    case Qt::AccessibleTextRole: {
        if (rowKind(row) == RowKind::header) return _header;
        // The spacer row ends here: with only a spacer shown, row 0 becomes index -1, messageAt()
        // gives null and the role stays empty.
        const Message *message = messageAt(row);
        if (!message) return {};
        return isSystemMessage(*message) ? QStringLiteral("Message système Kavelin") : QStringLiteral("Message Kavelin");
    }
    case Qt::AccessibleDescriptionRole: { // the identifier automated checks look for
        if (rowKind(row) == RowKind::header) return _headerKey.isEmpty() ? QVariant() : QVariant(_headerKey);
        const Message *message = messageAt(row);
        if (!message) return {};
        return isSystemMessage(*message) ? QStringLiteral("kavelin.message.item.system")
                                         : QStringLiteral("kavelin.message.item.standard");
    }
    case Qt::DisplayRole:
        if (rowKind(row) == RowKind::header) return _header;
        return {};
    default: return {};
    }
}

} // namespace kavelin::message
