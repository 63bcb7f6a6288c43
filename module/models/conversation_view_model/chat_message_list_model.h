#pragma once

#include "chat_models/message.h"
#include "conversation_view_model/key_position_index.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

// The key that keeps a message's row stable while the list changes: the trimmed client message
// id when there is one, else the message id.
QString stableMessageLogicalId(const Message &message);

// How `next` follows `previous` when it only adds rows at one end and keeps every other row as
// the very same object: the rows added in front or behind. `grown` is false for any other
// change (and for no change at all).
struct ChatMessagesGrowth {
    bool grown = false;
    qsizetype front = 0;
    qsizetype back = 0;
};
ChatMessagesGrowth chatMessagesGrowth(const QList<Message> &previous, const QList<Message> &next);

// The messages of one conversation as list rows, oldest first, keyed by their stable logical id.
// Optional extra rows: a top spacer (keeps a short conversation at the bottom) and a history
// header before the oldest message. Changes are told as the smallest change Qt knows (rows
// prepended or appended, rows changed) so that the view keeps the reader's place.
class ChatMessageListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        StableKeyRole = Qt::UserRole + 1,
        RowKindRole, // RowKind
    };
    enum class RowKind { message, spacer, header };

    explicit ChatMessageListModel(QObject *parent = nullptr);

    void setMessages(QList<Message> messages);
    const QList<Message> &messages() const { return _messages; }
    // A spacer of this height as the first row (none at 0).
    void setTopSpacerHeight(double height);
    double topSpacerHeight() const { return _spacer; }
    // A history header row with this text before the oldest message (none when empty).
    void setHistoryHeader(const QString &text);
    QString historyHeader() const { return _header; }
    // The header row as assistive technology and automated checks read it: its text, and this
    // key as its description.
    void setHistoryHeaderKey(const QString &key) { _headerKey = key; }

    bool hasSpacer() const { return _spacer > 0; }
    bool hasHeader() const { return !_header.isEmpty(); }
    RowKind rowKind(int row) const;
    // The message of a row, or none for the spacer, the header or a row out of range.
    const Message *messageAt(int row) const;
    QString keyAt(int row) const;
    // A message row whose drawing changed while its message did not (a decoration): the views
    // lay it out again. Nothing for a row out of range.
    void rowChanged(int row);
    // The row of a key, or -1.
    int rowForKey(const QString &key) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    static constexpr const char *spacerKey = "chat_message_default_bottom_top_spacer";
    static constexpr const char *headerKey = "chat_message_history_header";

private:
    int firstMessageRow() const { return (hasSpacer() ? 1 : 0) + (hasHeader() ? 1 : 0); }
    void reindex();

    QString _headerKey;
    QList<Message> _messages;
    QStringList _keys;
    KeyPositionIndex _rowOfKey{KeyPositionIndex::Keep::first}; // message index
    double _spacer = 0;
    QString _header;
};

} // namespace kavelin::message
