/*
 * Keeps conversation rows in buckets, each an ordered list with an index from row id to list
 * position. Writes merge into one scope's bucket; a restore reads both scopes, lets recent rows
 * override history rows and sorts the result.
 */
#include "chat_repository/chat_message_row_cache.h"

#include "local_rows/chat_vm_message_order.h"

#include <algorithm>

namespace kavelin::message {

// Channel case and outer spaces do not matter, but the case of the conversation id does: "
// Members" and "c1" in the recent scope give "members|c1|recent".
QString ChatMessageRowCache::keyOf(const QString &channel, const QString &conversationId, Scope scope) {
    return channel.trimmed().toLower() + QLatin1Char('|') + conversationId.trimmed()
           + (scope == Scope::recent ? QStringLiteral("|recent") : QStringLiteral("|history"));
}

void ChatMessageRowCache::persistMessages(const QString &channel, const QString &conversationId,
                                          const QList<ChatMessageLocal> &rows, bool replace, Scope scope) {
    if (rows.isEmpty()) return;
    Bucket &bucket = _buckets[keyOf(channel, conversationId, scope)];
    if (replace) bucket = Bucket();
    for (const ChatMessageLocal &row : rows) {
        const auto found = bucket.byId.constFind(row.id);
        if (found != bucket.byId.constEnd()) {
            bucket.rows[*found] = row;
        } else {
            // The stored position stays valid because rows are only overwritten in place or
            // appended; removing a single row would require rebuilding the index.
            bucket.byId.insert(row.id, bucket.rows.size());
            bucket.rows.append(row);
        }
    }
}

QList<ChatMessageLocal> ChatMessageRowCache::restoreViewport(const QString &channel,
                                                             const QString &conversationId) const {
    QList<ChatMessageLocal> rows;
    QHash<QString, qsizetype> seen;
    // History goes first so that a recent row with the same id replaces it.
    for (Scope scope : {Scope::history, Scope::recent}) {
        const auto bucket = _buckets.constFind(keyOf(channel, conversationId, scope));
        if (bucket == _buckets.constEnd()) continue;
        for (const ChatMessageLocal &row : bucket->rows) {
            const auto found = seen.constFind(row.id);
            if (found != seen.constEnd()) {
                rows[*found] = row;
            } else {
                seen.insert(row.id, rows.size());
                rows.append(row);
            }
        }
    }
    // The sort is stable, so rows that compare equal keep the order in which their ids were first
    // met.
    std::stable_sort(rows.begin(), rows.end(), chat_vm_order::localRowLess);
    return rows;
}

} // namespace kavelin::message
