#pragma once

#include "conversation_list/conversation_tile.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>

namespace kavelin::message {

// What the row's agent colour probe is resolved from, beside the colour the row paints.
struct ConversationTileAgentProbe {
    QString configuredHex; // the conversation's configured assignee colour, as received
    QString token;         // the opaque token of the conversation id
    bool agentIdentity = false;
    QString label;         // "Sans agent", "Couleur de l’agent …"
};

// One row of the list: the tile's inputs, its actions and a revision that changes whenever the
// inputs do (the delegate's height cache keys on it).
struct ConversationTileRow {
    ConversationTile tile;
    ConversationTileCallbacks callbacks;
    quint64 revision = 0;
    QString probe; // the row's identifier for automated checks, read by assistive technology
    std::optional<ConversationTileAgentProbe> agentProbe; // the row's inner node, when given
};

// The rows of a conversation list, in display order, keyed by conversation id. Replacing the
// rows with the same ids in the same order changes only the rows whose inputs changed, so the
// view keeps its scroll position and cached heights.
class ConversationTileListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { conversationIdRole = Qt::UserRole + 1, titleRole, unreadRole, selectedRole };

    explicit ConversationTileListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Rows with the same conversation id as an earlier row are dropped.
    void setRows(QList<ConversationTileRow> rows);
    // Replaces one row's inputs (and callbacks); false when the id is not in the list.
    bool updateRow(const ConversationTile &tile, const ConversationTileCallbacks &callbacks);

    const ConversationTileRow *rowAt(int row) const;
    int indexOf(const QString &conversationId) const;

private:
    QList<ConversationTileRow> _rows;
    QHash<QString, int> _indexById;
    quint64 _nextRevision = 1;
};

} // namespace kavelin::message
