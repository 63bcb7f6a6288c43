#include "inbox_screen/kavelin_mature_message_list_rows.h"

#include "inbox_screen/kavelin_mature_message_window.h"
#include "inbox_screen/kavelin_mature_workspace_message_adapter.h"

namespace kavelin::mature_workspace {

QString KavelinMatureMessageListRows::rowIdentity(const KavelinWorkspaceMessage &message) {
    const QString client = message.clientMessageId().value_or(QString()).trimmed();
    return QStringLiteral("kavelin-message-") + (client.isEmpty() ? message.id : client);
}

QString KavelinMatureMessageListRows::scopeOf(const QList<KavelinWorkspaceMessage> &messages) {
    if (messages.isEmpty()) return {};
    const auto &first = messages.first();
    return first.workspaceId.value_or(QString()) + QLatin1Char(':') + first.conversationId;
}

bool KavelinMatureMessageListRows::setMessages(const QList<KavelinWorkspaceMessage> &messages,
                                               std::optional<qsizetype> olderInFront) {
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
    if (scopeChanged) _rows = KavelinMatureTimelineRows{};
    if (scopeChanged) _letGo = false;
    const bool vouched = olderInFront && !scopeChanged && takeVouchedFront(messages, *olderInFront);
    if (!vouched) {
        // Records without their messages cannot be compared: they are mapped afresh.
        if (_letGo) _rows = KavelinMatureTimelineRows{};
        _letGo = false;
    }
    if (!vouched && !takeAtEnds(messages)) {
        // The rows shown before are moved into the new list, not copied (an older page keeps
        // thousands of them).
        _rows = mapWorkspaceMessagesForTimeline(messages, std::move(_rows));
        indexAll();
        keyRows(0, _rows.messages.size());
        _run.restart();
    }
    shareIfWhole(messages);
    _givenCount = messages.size();
    _givenFirstId = messages.isEmpty() ? QString() : messages.first().id;
    return scopeChanged;
}

void KavelinMatureMessageListRows::shareIfWhole(const QList<KavelinWorkspaceMessage> &messages) {
    // The rows are the shown messages in their order: as many as given, they are the list given.
    _sharesGiven = !messages.isEmpty() && _rows.messages.size() == messages.size();
    if (_sharesGiven && !_rows.messages.isSharedWith(messages)) _rows.messages = messages;
}

void KavelinMatureMessageListRows::letGoOfSharedMessages() {
    if (!_sharesGiven) return;
    _rows.messages = {};
    _sharesGiven = false;
    _letGo = true;
}

bool KavelinMatureMessageListRows::takeVouchedFront(const QList<KavelinWorkspaceMessage> &messages,
                                                    qsizetype olderInFront) {
    // What can be checked cheaply is: the rows held came from a list given before, this one is
    // that much longer and the first message given then follows the new ones.
    if (olderInFront < 0 || _givenCount == 0 || messages.size() != _givenCount + olderInFront) return false;
    // Rows that let go of their share held every message given then, as records.
    const qsizetype held = _letGo ? _givenCount : _rows.messages.size();
    if (_rows.records.size() != held || messages[olderInFront].id != _givenFirstId) return false;
    const bool letGo = std::exchange(_letGo, false);
    const QList<qsizetype> shown = olderInFront > 0 ? takeNew(messages, 0, olderInFront, true, !letGo) : QList<qsizetype>{};
    if (!letGo) return true;
    // Rows that let go hold the records alone: the list given when every new message is shown,
    // else the new ones shown and then the held ones, copied.
    if (shown.size() == olderInFront) {
        _rows.messages = messages;
        return true;
    }
    _rows.messages.clear();
    _rows.messages.reserve(shown.size() + _givenCount);
    for (const qsizetype i : shown) _rows.messages.append(messages[i]);
    _rows.messages.append(messages.sliced(olderInFront));
    return true;
}

bool KavelinMatureMessageListRows::takeAtEnds(const QList<KavelinWorkspaceMessage> &messages) {
    const qsizetype held = _rows.messages.size();
    const qsizetype count = messages.size();
    if (held == 0 || count < held || _rows.records.size() != held) return false;
    const qsizetype added = count - held;
    const auto heldFrom = [&](qsizetype from) {
        for (qsizetype i = 0; i < held; ++i) {
            const KavelinWorkspaceMessage &given = messages[from + i];
            if (given.id != _rows.messages[i].id || !sameKavelinMatureMessage(_rows.messages[i], given)) return false;
        }
        return true;
    };
    const bool inFront = heldFrom(added);
    if (added == 0) return inFront; // the same rows: nothing to do
    if (!inFront && !heldFrom(0)) return false;
    takeNew(messages, inFront ? 0 : held, added, inFront);
    return true;
}

QList<qsizetype> KavelinMatureMessageListRows::takeNew(const QList<KavelinWorkspaceMessage> &messages, qsizetype from,
                                                       qsizetype count, bool inFront, bool copy) {
    const qsizetype held = _rows.messages.size();
    // The bubble records first, beside the rows of the messages they show; each new message is
    // then copied once, straight into place (a list of the new ones in between was one more
    // copy, into memory let go right after).
    QList<Message> records;
    QList<qsizetype> shown;
    records.reserve(count);
    shown.reserve(count);
    for (qsizetype i = from, end = from + count; i < end; ++i) {
        const KavelinWorkspaceMessage &message = messages[i];
        if (isKavelinWorkspaceMessageHidden(message)) continue;
        std::optional<Message> record = mapWorkspaceMessageToOfficial(message);
        if (!record) {
            // Left out; the timeline's own mapping logs why.
            mapWorkspaceMessagesForTimeline(QList<KavelinWorkspaceMessage>{message}, KavelinMatureTimelineRows{});
            continue;
        }
        records.append(std::move(*record));
        shown.append(i);
        if (!message.id.isLower()) ++_idsNotLowerCase;
    }
    const qsizetype taken = shown.size();
    for (const qsizetype i : shown) rowKey(rowIdentity(messages[i]));
    if (inFront) {
        if (copy) reserveKavelinMessagesInFront(_rows.messages, taken);
        for (qsizetype j = taken - 1; j >= 0; --j) {
            if (copy) _rows.messages.prepend(messages[shown[j]]);
            _rows.records.prepend(std::move(records[j]));
        }
        _rowOfId.prepend(taken, [this](qsizetype i) -> const QString & { return _rows.records[i].id(); });
        _run.putInFront(taken);
    } else {
        if (copy)
            for (const qsizetype i : shown) _rows.messages.append(messages[i]);
        _rows.records.append(std::move(records));
        _rowOfId.append(held, taken, [this](qsizetype i) -> const QString & { return _rows.records[i].id(); });
        _run.restart();
    }
    return shown;
}

void KavelinMatureMessageListRows::indexAll() {
    _rowOfId.rebuild(_rows.records.size(), [this](qsizetype i) -> const QString & { return _rows.records[i].id(); });
    _idsNotLowerCase = 0;
    for (const auto &message : _rows.messages)
        if (!message.id.isLower()) ++_idsNotLowerCase;
}

void KavelinMatureMessageListRows::keyRows(qsizetype from, qsizetype count) {
    for (qsizetype i = from; i < from + count; ++i) rowKey(rowIdentity(_rows.messages[i]));
}

const KavelinWorkspaceMessage *KavelinMatureMessageListRows::findLowerCaseId(const QString &lowerId) const {
    if (_idsNotLowerCase == 0) {
        // Every id is its own lower-case form: the index answers.
        const qsizetype row = _rowOfId.find(lowerId);
        if (row < 0 || row >= _rows.messages.size() || _rows.messages[row].id != lowerId) return nullptr;
        return &_rows.messages[row];
    }
    for (qsizetype i = _rows.messages.size() - 1; i >= 0; --i)
        if (_rows.messages[i].id.toLower() == lowerId) return &_rows.messages[i];
    return nullptr;
}

int KavelinMatureMessageListRows::rowKey(const QString &identity) {
    const auto found = _rowKeys.constFind(identity);
    if (found != _rowKeys.constEnd()) return *found;
    const int key = ++_nextKey;
    _rowKeys.insert(identity, key);
    return key;
}

} // namespace kavelin::mature_workspace
