/*
 * Holds the rows of a conversation list together with a hash from conversation id to row position.
 * New rows either replace the whole list in a model reset, when the ids or their order differ, or
 * are merged in place, and a single row can be updated through the hash. Outside a reset, a row
 * gets a new revision and a dataChanged signal exactly when its tile differs, so heights cached by
 * revision survive for the rest. The rows and the hash must describe the same order, because
 * lookups by id rely on the hash alone.
 */
#include "conversation_list/conversation_tile_model.h"

#include "conversation_list/accessible_row_list.h"
#include "conversation_list/conversation_tile_layout.h"

#include <QSet>
#include <utility>
#include <vector>

namespace kavelin::message {

ConversationTileListModel::ConversationTileListModel(QObject *parent) : QAbstractListModel(parent) {}

// The list is flat, so a valid parent, which would be a row, has no children.
int ConversationTileListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(_rows.size());
}

// An invalid index has row -1, for which rowAt gives null, so it ends in an empty value like an
// unknown role.
QVariant ConversationTileListModel::data(const QModelIndex &index, int role) const {
    const ConversationTileRow *row = rowAt(index.row());
    if (!row || index.parent().isValid()) return {};
    switch (role) {
    case Qt::DisplayRole:
    case titleRole: return ConversationTileIdentityBuilder::presentedName(row->tile).text;
    case conversationIdRole: return row->tile.conversationId;
    case unreadRole: return qlonglong(row->tile.unreadCount);
    case selectedRole: return row->tile.selected;
    case Qt::AccessibleTextRole: return row->probe.isEmpty() ? QVariant() : QVariant(QStringLiteral("Conversation Kavelin"));
    case Qt::AccessibleDescriptionRole: return row->probe.isEmpty() ? QVariant() : QVariant(row->probe);
    case kAccessibleKeyRole:
        return row->probe.isEmpty() ? QVariant()
                                    : QVariant(QStringLiteral("kavelin-mature-dense-row-probe-") + row->tile.conversationId);
    default: return {};
    }
}

void ConversationTileListModel::setRows(QList<ConversationTileRow> rows) {
    // The first row of each id stays. The list is thinned where it is, so a list without repeats
    // moves no row, and the ids' index is the one the list keeps.
    QHash<QString, int> byId;
    byId.reserve(rows.size());
    std::vector<char> repeated(std::size_t(rows.size()), 0);
    bool anyRepeated = false;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString &id = std::as_const(rows)[i].tile.conversationId;
        if (byId.contains(id)) {
            repeated[std::size_t(i)] = 1;
            anyRepeated = true;
        } else {
            // The hash size is the position the row will have once repeats are gone: ids A, B, A,
            // C give A 0, B 1, C 2.
            byId.insert(id, int(byId.size()));
        }
    }
    if (anyRepeated) {
        qsizetype to = 0;
        for (qsizetype from = 0; from < rows.size(); ++from) {
            if (repeated[std::size_t(from)]) continue;
            // Skipping equal positions avoids moving a row onto itself.
            if (to != from) rows[to] = std::move(rows[from]);
            ++to;
        }
        rows.resize(to);
    }
    bool sameOrder = rows.size() == _rows.size();
    for (int i = 0; sameOrder && i < rows.size(); ++i)
        sameOrder = std::as_const(rows)[i].tile.conversationId == _rows[i].tile.conversationId;
    if (!sameOrder) {
        beginResetModel();
        _rows = std::move(rows);
        // Every row takes a fresh revision here, even one whose tile is unchanged.
        for (auto &row : _rows) row.revision = _nextRevision++;
        // The hash is replaced before endResetModel, so a slot that reacts to the reset finds
        // matching positions.
        _indexById = std::move(byId);
        endResetModel();
        return;
    }
    for (int i = 0; i < rows.size(); ++i) {
        // The comparison has to come before the move below, which overwrites the old tile.
        const bool changed = !(std::as_const(rows)[i].tile == _rows[i].tile);
        const quint64 revision = changed ? _nextRevision++ : _rows[i].revision;
        _rows[i] = std::move(rows[i]);
        // The incoming row brings its own revision, so the chosen one is written back after the
        // move.
        _rows[i].revision = revision;
        if (changed) emit dataChanged(index(i), index(i));
    }
}

// The tile's id is the lookup key, so the row's position and the hash stay right. New callbacks
// are stored even when the tile is equal, without a signal; the probes are left as they were.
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

// The pointer leads into the model's own list, so use it before the rows next change.
const ConversationTileRow *ConversationTileListModel::rowAt(int row) const {
    if (row < 0 || row >= _rows.size()) return nullptr;
    return &_rows[row];
}

int ConversationTileListModel::indexOf(const QString &conversationId) const {
    return _indexById.value(conversationId, -1);
}

} // namespace kavelin::message
