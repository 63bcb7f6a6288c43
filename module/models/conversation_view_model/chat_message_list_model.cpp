/*
 * Feeds a Qt view with a conversation's messages, with an optional spacer row and header row in
 * front of them. setMessages compares the new list with the held one and picks the narrowest
 * signal that fits: rows inserted at one end, single rows changed, or a full reset. _messages,
 * _keys and _rowOfKey run in parallel by message index, so they must be updated together. Those
 * indexes leave out the two extra rows; firstMessageRow() is the offset between them and view
 * rows.
 */
#include "conversation_view_model/chat_message_list_model.h"

#include "chat_rules/message_direction.h"

namespace kavelin::message {

// A client id made only of blanks counts as none. The fallback id is returned as it is, untrimmed.
QString stableMessageLogicalId(const Message &message) {
    const QString client = message.clientMessageId().value_or(QString()).trimmed();
    return client.isEmpty() ? message.id() : client;
}

// Compares with isSameObject, not by key. With 3 held and 5 next, added is 2: next[2..4] is tested
// against the held rows for front growth, then next[0..2] for back growth. An empty held list is
// not growth, so a first fill ends in a reset.
ChatMessagesGrowth chatMessagesGrowth(const QList<Message> &previous, const QList<Message> &next) {
    const qsizetype held = previous.size();
    if (held == 0 || next.size() <= held) return {};
    const qsizetype added = next.size() - held;
    const auto heldFrom = [&](qsizetype from) {
        for (qsizetype i = 0; i < held; ++i)
            if (!next[from + i].isSameObject(previous[i])) return false;
        return true;
    };
    if (heldFrom(added)) return {true, added, 0};
    if (heldFrom(0)) return {true, 0, added};
    return {};
}

ChatMessageListModel::ChatMessageListModel(QObject *parent) : QAbstractListModel(parent) {}

// The index reads its keys out of _keys, so that list has to be complete before the rebuild.
void ChatMessageListModel::reindex() {
    _keys.clear();
    _keys.reserve(_messages.size());
    for (const auto &message : _messages) _keys.append(stableMessageLogicalId(message));
    _rowOfKey.rebuild(_keys.size(), [this](qsizetype i) -> const QString & { return _keys[i]; });
}

void ChatMessageListModel::setMessages(QList<Message> messages) {
    // Rows added at one end, every other one the same object (an older page, new messages):
    // only the new rows get keys, and the others keep theirs.
    if (const ChatMessagesGrowth growth = chatMessagesGrowth(_messages, messages); growth.grown) {
        const int first = firstMessageRow();
        const int held = int(_messages.size());
        const int added = int(growth.front + growth.back);
        if (growth.front > 0) {
            // With a header, no spacer, 50 held messages and 20 older ones, first is 1 and rows 1
            // to 20 are announced. Qt needs this call before the row count changes.
            beginInsertRows(QModelIndex(), first, first + added - 1);
            _messages = std::move(messages);
            // Runs backwards so that the keys end in message order: of two new rows, key 1 goes in
            // front first, then key 0. The index prepend below reads _keys, so it has to follow.
            for (int i = added - 1; i >= 0; --i) _keys.prepend(stableMessageLogicalId(_messages[i]));
            _rowOfKey.prepend(added, [this](qsizetype i) -> const QString & { return _keys[i]; });
        } else {
            beginInsertRows(QModelIndex(), first + held, first + held + added - 1);
            _messages = std::move(messages);
            for (int i = held; i < held + added; ++i) _keys.append(stableMessageLogicalId(_messages[i]));
            // Starts at held, not first + held, because the index stores message positions without
            // the extra rows.
            _rowOfKey.append(held, added, [this](qsizetype i) -> const QString & { return _keys[i]; });
        }
        endInsertRows();
        return;
    }
    QStringList keys;
    keys.reserve(messages.size());
    for (const auto &m : messages) keys.append(stableMessageLogicalId(m));
    const int first = firstMessageRow();
    const int oldCount = int(_keys.size());
    const int newCount = int(keys.size());
    // Same rows: only the changed messages are told.
    if (keys == _keys) {
        // The comparison needs the old objects, so the changed rows are collected before _messages
        // is replaced. The signals follow the replacement, so a view that reads at once gets the
        // new message.
        QList<int> changed;
        for (int i = 0; i < newCount; ++i)
            if (!messages[i].isSameObject(_messages[i])) changed.append(i);
        _messages = std::move(messages);
        for (int i : changed) emit dataChanged(index(first + i), index(first + i));
        return;
    }
    // Older pages prepended, or new messages appended: an insertion keeps the other rows.
    if (newCount > oldCount && oldCount > 0) {
        // Reached when the keys show growth but some held message is now another object. Held keys
        // b, c and new keys a, b, c give added 1, and mid(1) equals the held keys: a prepend.
        const int added = newCount - oldCount;
        if (keys.mid(added) == _keys) {
            // Kept to find the replaced messages afterwards. Their signals wait for endInsertRows
            // because their row numbers are those of the grown list.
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
    // A first fill, a removal, a new order or growth in the middle ends here: keys a, c becoming
    // a, b, c match at neither end.
    beginResetModel();
    _messages = std::move(messages);
    reindex();
    endResetModel();
}

// Negative heights count as 0. Crossing 0 inserts or removes row 0; any other change only redraws
// it. _spacer is written between the begin and end calls because rowCount() depends on it.
void ChatMessageListModel::setTopSpacerHeight(double height) {
    height = std::max(0.0, height);
    if (height == _spacer) return;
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
    // The header sits below the spacer when there is one, and the messages start after both.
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

// Does no range check: a row that is neither extra row is reported as a message, so messageAt and
// keyAt test the bounds themselves.
ChatMessageListModel::RowKind ChatMessageListModel::rowKind(int row) const {
    if (hasSpacer() && row == 0) return RowKind::spacer;
    if (hasHeader() && row == (hasSpacer() ? 1 : 0)) return RowKind::header;
    return RowKind::message;
}

// The pointer leads into _messages, so it must not be kept across a setMessages call.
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

void ChatMessageListModel::rowChanged(int row) {
    if (row < 0 || row >= rowCount()) return;
    emit dataChanged(index(row), index(row));
}

// The two extra keys are matched only while their row is shown. Since the index holds message
// positions, showing or hiding an extra row needs no rebuild: position 4 is row 6 with both shown,
// row 4 with neither.
int ChatMessageListModel::rowForKey(const QString &key) const {
    if (hasSpacer() && key == QLatin1String(spacerKey)) return 0;
    if (hasHeader() && key == QLatin1String(headerKey)) return hasSpacer() ? 1 : 0;
    const qsizetype found = _rowOfKey.find(key);
    return found < 0 ? -1 : firstMessageRow() + int(found);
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
        // The spacer has no message, as its row minus firstMessageRow() is negative, so it gets an
        // empty value.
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
