#pragma once

#include "chat_models/inbox_conversation_local.h"
#include "support_inbox/kavelin_timezone_contract.h"
#include "team_inbox_cache/team_inbox_query_state.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kavelin::message {

// Whether an older gap of a long preset is drained before newer changes: a gap of at least 4 h
// under one of the day-or-longer presets (by key).
bool inboxShouldPreferOlderFirstGapDrain(const QString &presetKey, const KavelinResolvedRange &gap);

// Whether a window served from its cached first slice puts its delta off: the next range it
// drains lies wholly before that slice and the older gap goes first.
bool inboxShouldDeferDeltaForOlderGap(const QString &presetKey, const std::optional<KavelinResolvedRange> &nextSegment,
                                      const KavelinResolvedRange &initialRange);

// The window-cache writes of one delta page, gathered so the page writes each query's cache once
// (its manifest and registries are rewritten whole by every write): per query, the last state of
// each conversation touched (a row to store, or none for a removal), in the order first touched.
class InboxDeltaCacheWrites final {
public:
    struct Query {
        TeamInboxQueryState state;
        QStringList order;
        QHash<QString, std::optional<InboxConversationLocal>> rows;
    };

    void upsert(const TeamInboxQueryState &query, const InboxConversationLocal &row);
    void remove(const TeamInboxQueryState &query, const QString &conversationId);
    bool isEmpty() const { return _queries.isEmpty(); }
    // The queries in the order first touched; the gathered writes are handed over and cleared.
    QList<Query> take();

    // The windows the page edited in place (once each, in the order first edited), published
    // together at the page's end; handed over and cleared.
    void windowChanged(const QString &windowKey);
    QStringList takeChangedWindows();

private:
    QStringList _changedWindows;
    Query &queryOf(const TeamInboxQueryState &query);
    QList<Query> _queries;
    QHash<QString, qsizetype> _index; // manifest key -> place in _queries
};

} // namespace kavelin::message
