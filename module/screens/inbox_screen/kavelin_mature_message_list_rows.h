#pragma once

#include "inbox_screen/kavelin_mature_message_window_run.h"
#include "inbox_screen/kavelin_mature_workspace_message_adapter.h"
#include "chat_models/message.h"
#include "conversation_view_model/key_position_index.h"
#include "workspace_inbox/kavelin_workspace_message.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::workspace_inbox;

// The rows the panel's timeline draws: the visible messages in the order given, each beside its
// bubble record, with a stable identity so that an optimistic row and the server row that
// replaces it (same client message id) stay one row, and the scope (workspace and
// conversation) whose change starts the list over.
class KavelinMatureMessageListRows final {
public:
    // "kavelin-message-" and the trimmed client message id, else the message id.
    static QString rowIdentity(const KavelinWorkspaceMessage &message);
    // The first message's workspace id and conversation id joined by ":"; "" for no messages.
    static QString scopeOf(const QList<KavelinWorkspaceMessage> &messages);

    // Takes a new message list; true when its scope differs from the previous one (the
    // generation moved, the row keys, the opening quote and the highlight were dropped).
    // `olderInFront`: the caller vouches that the list is the one it gave last time with that
    // many older messages put in front and every other record the same; only those are read
    // then (a walk back through the history compared every held row at every page).
    bool setMessages(const QList<KavelinWorkspaceMessage> &messages, std::optional<qsizetype> olderInFront = std::nullopt);

    qsizetype size() const { return _rows.messages.size(); }
    // The row of a bubble's message id (the last row of a repeated id), or -1.
    int rowOf(const QString &messageId) const { return int(_rowOfId.find(messageId)); }
    // The shown message whose id, lower-cased, is `lowerId` (the last such), or none.
    const KavelinWorkspaceMessage *findLowerCaseId(const QString &lowerId) const;
    // The shown messages, in row order (a quote card reads them at every layout of its row),
    // and their bubble records in step with them.
    const QList<KavelinWorkspaceMessage> &messages() const { return _rows.messages; }
    const QList<Message> &adapted() const { return _rows.records; }
    const QString &scope() const { return _scope; }
    quint64 generation() const { return _generation; }
    // The rows as they are now; later, how many rows were only put in front of them since (none
    // once the rows changed in any other way): a search of the rows need only read those.
    using Mark = KavelinMatureFrontRun::Mark;
    Mark mark() const { return _run.mark(); }
    std::optional<qsizetype> rowsInFrontSince(Mark mark) const { return _run.since(mark); }

    // The owner of the list given last time is about to grow it in place: rows that share it
    // let go of it (a share would make it copy every message), keeping their bubble records,
    // until the next list, which they take as vouched or map afresh. Nothing may read the
    // messages meanwhile.
    void letGoOfSharedMessages();

    // The number of a row key, created on first use and kept while the scope lasts.
    int rowKey(const QString &identity);
    bool hasRowKey(const QString &identity) const { return _rowKeys.contains(identity); }

    std::optional<QString> highlightedMessageId;
    std::optional<QString> openingQuoteMessageId;

private:
    // An older page in front of the rows held, or new messages behind them, with every held row
    // unchanged: only the new rows are mapped, keyed and indexed. False when the list changed
    // otherwise (nothing was touched then).
    bool takeAtEnds(const QList<KavelinWorkspaceMessage> &messages);
    // The vouched older messages in front of the rows held; false when the list does not fit
    // what was given last time (nothing was touched then).
    bool takeVouchedFront(const QList<KavelinWorkspaceMessage> &messages, qsizetype olderInFront);
    // Maps, keys and indexes the messages [from, from + count) of `messages`, put in front of the
    // rows held or behind them; the rows of `messages` shown. `copy`: the messages are copied in
    // too (rows about to share the list given need only their records).
    QList<qsizetype> takeNew(const QList<KavelinWorkspaceMessage> &messages, qsizetype from, qsizetype count,
                             bool inFront, bool copy = true);
    void indexAll();
    void keyRows(qsizetype from, qsizetype count);

    KavelinMatureTimelineRows _rows;
    KeyPositionIndex _rowOfId{KeyPositionIndex::Keep::last};
    qsizetype _idsNotLowerCase = 0;
    KavelinMatureFrontRun _run;
    QHash<QString, int> _rowKeys;
    int _nextKey = 0;
    // Every message given last time is shown: the rows share that list instead of a copy.
    void shareIfWhole(const QList<KavelinWorkspaceMessage> &messages);

    // The size and first id of the list given last time: a vouched list must extend it.
    qsizetype _givenCount = 0;
    bool _sharesGiven = false; // the messages are a share of the list given last time
    bool _letGo = false;       // that share was let go: the records alone are held
    QString _givenFirstId;
    QString _scope;
    bool _hasScope = false;
    quint64 _generation = 0;
};

} // namespace kavelin::mature_workspace
