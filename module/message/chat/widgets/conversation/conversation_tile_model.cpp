/*
 * Holds the conversation rows as a flat list with unique ids and a map from id to position. Each
 * row carries a revision that rises when its tile changes, which lets a view keep cached work for
 * rows that stayed the same. setRows() resets the model only if ids or their order differ;
 * otherwise it and updateRow() signal just the changed rows.
 */
#include "message/chat/widgets/conversation/conversation_tile_model.h"

#include "message/chat/widgets/conversation/conversation_tile_layout.h"

#include <QSet>

namespace kavelin::message {

ConversationTileListModel::ConversationTileListModel(QObject *parent) : QAbstractListModel(parent) {}

int ConversationTileListModel::rowCount(const QModelIndex &parent) const {
    // A row has no children, so any valid parent gets 0.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant ConversationTileListModel::data(const QModelIndex &index, int role) const {
    const ConversationTileRow *row = rowAt(index.row());
    if (!row || index.parent().isValid()) return {};
    switch (role) {
    case Qt::DisplayRole:
    case titleRole: return ConversationTileIdentityBuilder::presentedName(row->tile).text;
    case conversationIdRole: return row->tile.conversationId;
    case unreadRole: return qlonglong(row->tile.unreadCount);
    case selectedRole: return row->tile.selected;
    // Both accessible texts exist only for a row with a probe; otherwise an empty value is
    // returned.
    case Qt::AccessibleTextRole: return row->probe.isEmpty() ? QVariant() : QVariant(QStringLiteral("Conversation Kavelin"));
    case Qt::AccessibleDescriptionRole: return row->probe.isEmpty() ? QVariant() : QVariant(row->probe);
    default: return {};
    }
}

void ConversationTileListModel::setRows(QList<ConversationTileRow> rows) {
    QSet<QString> seen;
    QList<ConversationTileRow> unique;
    unique.reserve(rows.size());
    for (auto &row : rows) {
        // The first row with an id wins: A, B, A becomes A, B. A duplicate would break the one
        // position per id that the map relies on.
        if (seen.contains(row.tile.conversationId)) continue;
        seen.insert(row.tile.conversationId);
        unique.append(std::move(row));
    }
    bool sameOrder = unique.size() == _rows.size();
    for (int i = 0; sameOrder && i < unique.size(); ++i)
        sameOrder = unique[i].tile.conversationId == _rows[i].tile.conversationId;
    if (!sameOrder) {
        // Turning A, B into B, A ends up here. Every row gets a new revision, even one whose tile
        // is equal.
        beginResetModel();
        _rows = std::move(unique);
        for (auto &row : _rows) row.revision = _nextRevision++;
        // Must run before endResetModel(), whose listeners may already call indexOf().
        reindex();
        endResetModel();
        return;
    }
    for (int i = 0; i < unique.size(); ++i) {
        const bool changed = !(unique[i].tile == _rows[i].tile);
        // Comparison and old revision are read before the move overwrites the row. Callbacks are
        // replaced in any case, but don't count as a change, so they emit nothing.
        const quint64 revision = changed ? _nextRevision++ : _rows[i].revision;
        _rows[i] = std::move(unique[i]);
        _rows[i].revision = revision;
        if (changed) emit dataChanged(index(i), index(i));
    }
}

// Only replaces a row that exists; an unknown id returns false and adds nothing. The id stays the
// same, so the map needs no update.
bool ConversationTileListModel::updateRow(const ConversationTile &tile, const ConversationTileCallbacks &callbacks) {
    const int i = indexOf(tile.conversationId);
    if (i < 0) return false;
    const bool changed = !(tile == _rows[i].tile);
    _rows[i].tile = tile;
    _rows[i].callbacks = callbacks;
    if (changed) {
        _rows[i].revision = _nextRevision++;
        emit dataChanged(index(i), index(i));
    }
    return true;
}

// Accepts any number, including the -1 from indexOf(), and returns null outside the list. The
// pointer must not be kept across setRows().
const ConversationTileRow *ConversationTileListModel::rowAt(int row) const {
    if (row < 0 || row >= _rows.size()) return nullptr;
    return &_rows[row];
}

int ConversationTileListModel::indexOf(const QString &conversationId) const {
    return _indexById.value(conversationId, -1);
}

void ConversationTileListModel::reindex() {
    _indexById.clear();
    _indexById.reserve(_rows.size());
    for (int i = 0; i < _rows.size(); ++i) _indexById.insert(_rows[i].tile.conversationId, i);
}

} // namespace kavelin::message
