/*
 * Loads a conversation's history by asking a live RPC and then an archive RPC, and merging both
 * answers into one page, oldest first. The public methods wrap that exchange in a timeout and mark
 * the scoped read as committed, abandoned or settled according to its outcome. After each wait the
 * code checks that the read is still current before it uses the answer. The merge first tries a
 * single pass over sorted pages and falls back to a full sort; both versions follow the same
 * cursor rules, so a change to one must be made in the other.
 */
#include "workspace_inbox/kavelin_workspace_message_reader.h"

#include "workspace_inbox/kavelin_confidential_inbox_rows.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"
#include "workspace_inbox/kavelin_workspace_timed_invoke.h"

#include <QHash>
#include <algorithm>
#include <optional>
#include <vector>

namespace kavelin::workspace_inbox {

namespace history {

// Local midnight of 1 January 1970, the time used for messages without a date so that they can be
// ordered at all.
const Instant &localEpoch() {
    static const Instant epoch = Instant::fromDateTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0)));
    return epoch;
}

Instant messageTime(const KavelinWorkspaceMessage &m) { return m.createdAt.value_or(localEpoch()); }

// The one order used throughout the merges: by time, then by id. Neither of two messages comes
// before the other only when both time and id are equal.
bool messageBefore(const KavelinWorkspaceMessage &a, const KavelinWorkspaceMessage &b) {
    const Instant ta = messageTime(a), tb = messageTime(b);
    if (ta != tb) return ta < tb;
    return a.id < b.id;
}

// A place in the history, ordered like messageBefore: the greater cursor is the newer one.
struct HistoryCursor {
    Instant at;
    QString id;
    bool operator<(const HistoryCursor &o) const { return at != o.at ? at < o.at : id < o.id; }
    bool operator==(const HistoryCursor &) const = default;
};

// An undated message gives no cursor. The substitute epoch serves for sorting and is never sent
// out as a place to resume from.
std::optional<HistoryCursor> cursorOf(const KavelinWorkspaceMessage &m) {
    if (!m.createdAt) return std::nullopt;
    return HistoryCursor{*m.createdAt, m.id};
}

std::optional<HistoryCursor> cursorOf(const KavelinWorkspaceMessagePage &page) {
    if (!page.nextBeforeCreatedAt || !page.nextBeforeId) return std::nullopt;
    return HistoryCursor{*page.nextBeforeCreatedAt, *page.nextBeforeId};
}

// The rows may be the answer itself or its "rows" member. A null view means neither was an array,
// which the loader treats differently from an empty list.
json::View liveRowsOf(json::View answer) {
    if (answer.isArray()) return answer;
    const json::View rows = answer.member("rows");
    return rows.isArray() ? rows : json::View();
}

// Expects conversationId trimmed and lowercased by the caller, since only the row's side is
// lowercased here. One foreign row, or one without a conversation id, rejects the whole answer.
// Items that are not objects are skipped, as fromRpc also skips them.
void verifyConversation(json::View rows, const QString &conversationId) {
    for (const json::View row : rows.items()) {
        if (!row.isObject()) continue;
        if (kavelinText(json::member(row, "conversation_id")).toLower() != conversationId)
            throw KavelinFormatError(QStringLiteral("KAVELIN_MESSAGE_CONVERSATION_SCOPE_MISMATCH"));
    }
}

// Only a time is sent, never an id, so the RPC cannot be told to resume between two messages of
// the same time. The merges therefore keep such a group together.
Json historyParams(const QString &workspaceId, const QString &conversationId, const std::optional<Instant> &before,
                   int pageSize) {
    return Json{{"p_workspace_id", workspaceId},
                {"p_conversation_id", conversationId},
                {"p_before", kavelinInboxTimeParam(before)},
                {"p_limit", pageSize}};
}

// Each call of the read under the shared abort signal of the whole exchange; the answer read in
// place, as its rows become messages without the ordered value.
Task<json::Document> invokeHistoryCall(KavelinWorkspaceScopedRead read, QString rpcName, Json params, AbortSignal signal) {
    supabase::RpcOptions options;
    // The options point at this coroutine's own parameter, so the call must be awaited here.
    // Returning its task unawaited would leave the pointer dangling.
    options.abort = &signal;
    // Five seconds more than the reader's own limit, so that the timeout around the whole exchange
    // normally fires first and decides which error the caller sees.
    options.timeoutMicros = KavelinWorkspaceMessageReader::kTimeoutMicros + seconds(5);
    json::Document answer = co_await read.invokeDocument(rpcName, params, options);
    co_return answer;
}

Task<KavelinWorkspaceMessagePage> runMessagePage(KavelinWorkspaceScopedRead read, QString conversationId,
                                                 std::optional<Instant> before, KavelinWorkspaceInboxCacheStore store,
                                                 QString scope, QString workspaceId, AbortSignal signal) {
    // A plain lambda that hands copies to a coroutine: the running call owns what it needs and
    // does not depend on the lambda's captures staying alive.
    KavelinHistoryInvoke invoke = [read, signal](QString rpcName, Json params) {
        return invokeHistoryCall(read, std::move(rpcName), std::move(params), signal);
    };
    KavelinHistoryEnsure ensure = [read]() { read.ensureCurrent(); };
    KavelinWorkspaceMessagePage page = co_await loadKavelinConfidentialHistoryPage(
        before, conversationId, ensure, KavelinWorkspaceMessageReader::kPageSize, store, scope, invoke, workspaceId);
    co_return page;
}

// A read that begins only when the first RPC is made. It is held by shared pointer, because the
// work running under the timeout starts it and messageListRead marks its outcome.
struct LazyRead {
    KavelinWorkspaceInboxRpcTransport transport;
    QString workspaceId;
    QString lane;
    std::optional<KavelinWorkspaceScopedRead> read;

    // Before the read exists only the lane can be checked; afterwards the read checks itself.
    void ensure() {
        if (read) read->ensureCurrent();
        else transport.ensureLaneStable(workspaceId, lane);
    }
    // Begins at most once, so the live and the archive call run under the same read.
    const KavelinWorkspaceScopedRead &begin() {
        if (!read) read = transport.beginRead(workspaceId, lane);
        return *read;
    }
};

// The read begins on the first call; the live answer must be rows.
Task<json::Document> checkedListCall(std::shared_ptr<LazyRead> lazy, QString rpcName, Json params, AbortSignal signal) {
    const KavelinWorkspaceScopedRead read = lazy->begin();
    json::Document answer = co_await invokeHistoryCall(read, rpcName, params, signal);
    // Only the live answer is checked here; fromArchiveRpc does its own check of the archive's
    // shape.
    if (rpcName == QLatin1String("kavelin_confidential_messages_v2")) kavelinCheckWorkspaceRows(answer.root());
    co_return answer;
}

Task<QList<KavelinWorkspaceMessage>> runMessageList(std::shared_ptr<LazyRead> lazy, QString conversationId, int limit,
                                                    KavelinWorkspaceInboxCacheStore store, QString scope,
                                                    QString workspaceId, QString cacheKey, QString prefix,
                                                    AbortSignal signal) {
    KavelinHistoryInvoke invoke = [lazy, signal](QString rpcName, Json params) -> Task<json::Document> {
        return checkedListCall(lazy, std::move(rpcName), std::move(params), signal);
    };
    KavelinHistoryEnsure ensure = [lazy]() { lazy->ensure(); };
    ensure();
    const KavelinWorkspaceMessagePage page =
        co_await loadKavelinConfidentialHistoryPage(std::nullopt, conversationId, ensure, limit, store, scope, invoke, workspaceId);
    // Nothing waits between this check and the cache writes below, so an outdated read fails
    // before it can replace a newer list.
    ensure();
    auto &messages = store.maps().messages;
    // Lists of the same conversation under other limits go too. After a read with limit 50, a list
    // cached for limit 20 would show an older state.
    messages.removePrefix(prefix);
    messages.insert(cacheKey, page.messages);
    co_return page.messages;
}

} // namespace history

namespace history {

// The merge of pages in any order, with repeated ids: every message placed by a sort.
KavelinWorkspaceMessagePage mergeUnsortedPages(const KavelinWorkspaceMessagePage &archivePage,
                                               const KavelinWorkspaceMessagePage &livePage, int pageSize) {
    // The map holds the latest copy of each id and the list holds each id once. The archive is
    // walked first, so that a live message overwrites its archived copy.
    QHash<QString, KavelinWorkspaceMessage> byId;
    QStringList order;
    for (const auto *page : {&archivePage, &livePage})
        for (const auto &message : page->messages) {
            if (!byId.contains(message.id)) order.append(message.id);
            byId.insert(message.id, message); // the live copy wins
        }
    std::vector<KavelinWorkspaceMessage> merged;
    merged.reserve(std::size_t(order.size()));
    for (const QString &id : order) merged.push_back(byId.value(id));
    // The arguments are swapped to sort newest first, so that cutting the front keeps the newest
    // messages.
    std::sort(merged.begin(), merged.end(), [](const auto &a, const auto &b) { return messageBefore(b, a); });

    std::vector<KavelinWorkspaceMessage> kept(merged.begin(), merged.begin() + std::min<std::size_t>(merged.size(), std::size_t(std::max(pageSize, 0))));
    std::optional<HistoryCursor> cursor = kept.empty() ? std::nullopt : cursorOf(kept.back());
    // A page with more behind it knows nothing older than its own cursor, so the merged page must
    // not reach past it. Take live times 10, 8, 7 with more to come and a cursor at 7, archive
    // times 9, 5, and a pageSize of 5. All five are kept at first, but the cursor rises from 5 to
    // 7 and 5 is dropped, since live messages between 7 and 5 may not have been fetched.
    for (const auto *page : {&livePage, &archivePage}) {
        const auto pageCursor = cursorOf(*page);
        if (page->hasMore && pageCursor && (!cursor || *cursor < *pageCursor)) cursor = pageCursor;
    }
    QSet<QString> keptIds;
    if (cursor) {
        std::erase_if(kept, [&](const KavelinWorkspaceMessage &m) { return messageTime(m) < cursor->at; });
        for (const auto &m : kept) keptIds.insert(m.id);
        // Messages at the cursor's time that the size limit cut off are taken back, so a page can
        // exceed pageSize. With times 10, 9, 9 and a pageSize of 2, all three are returned.
        for (const auto &m : merged)
            if (messageTime(m) == cursor->at && !keptIds.contains(m.id)) {
                kept.push_back(m);
                keptIds.insert(m.id);
            }
    } else {
        for (const auto &m : kept) keptIds.insert(m.id);
    }
    const KavelinWorkspaceMessage *boundary = nullptr;
    // Looks for the least message at the cursor's time, so that the cursor names the last one
    // really returned. With no cursor it can only find an undated message, which leaves the cursor
    // empty.
    for (const auto &m : kept) {
        const bool atBoundary = cursor ? (m.createdAt && *m.createdAt == cursor->at) : !m.createdAt;
        if (atBoundary && (!boundary || messageBefore(m, *boundary))) boundary = &m;
    }
    if (boundary) cursor = cursorOf(*boundary);
    bool more = livePage.hasMore || archivePage.hasMore;
    // Anything left out of the page, by size or by cursor, is itself a reason to report more.
    for (const auto &m : merged)
        if (!keptIds.contains(m.id)) more = true;
    if (!cursor) {
        const auto liveCursor = cursorOf(livePage);
        const auto archiveCursor = cursorOf(archivePage);
        // With no cursor from the messages, the newer of the pages' own cursors is taken, so
        // neither source is skipped ahead.
        if (liveCursor && archiveCursor) cursor = *liveCursor < *archiveCursor ? archiveCursor : liveCursor;
        else cursor = liveCursor ? liveCursor : archiveCursor;
    }
    std::sort(kept.begin(), kept.end(), messageBefore);
    KavelinWorkspaceMessagePage page;
    for (auto &m : kept) page.messages.append(std::move(m));
    // Without a cursor the caller could not ask for the next page, so none is promised.
    page.hasMore = more && cursor.has_value();
    if (cursor) {
        page.nextBeforeCreatedAt = cursor->at;
        page.nextBeforeId = cursor->id;
    }
    return page;
}

// Oldest first with no key twice.
bool strictlyAscending(const QList<KavelinWorkspaceMessage> &messages) {
    for (qsizetype i = 1; i < messages.size(); ++i)
        if (!messageBefore(messages[i - 1], messages[i])) return false;
    return true;
}

// The ids of both pages, each once: which live message an archived one repeats, and whether a
// page repeats an id of its own. Open addressing over the ids' hashes; the texts are compared
// only when two hashes meet.
class PageIds {
public:
    // The capacity is a power of two, so the mask can stand in for a remainder, and at least twice
    // the number of messages. 100 archived and 20 live ones give 256 slots. At least half the
    // slots thus stay empty, which is what ends the search in insert. The lists are held by
    // reference and must outlive this object.
    PageIds(const QList<KavelinWorkspaceMessage> &archive, const QList<KavelinWorkspaceMessage> &live)
        : _archive(archive), _live(live) {
        std::size_t capacity = 16;
        while (capacity < 2 * std::size_t(archive.size() + live.size())) capacity *= 2;
        _slots.assign(capacity, Slot{});
        _mask = capacity - 1;
    }

    // False when the live page repeats an id.
    bool addLive() {
        for (qsizetype i = 0; i < _live.size(); ++i)
            if (insert(_live[i].id, int(i), true) != Found::none) return false;
        return true;
    }

    // Marks the archived messages a live one replaces; false when the archive repeats an id.
    bool addArchive(std::vector<char> &replaced) {
        replaced.assign(std::size_t(_archive.size()), 0);
        for (qsizetype i = 0; i < _archive.size(); ++i) {
            // An id found as live is not entered again. If the archive repeats such an id, every
            // copy is marked as replaced and the repeat does no harm.
            const Found found = insert(_archive[i].id, int(i), false);
            if (found == Found::archive) return false;
            if (found == Found::live) replaced[std::size_t(i)] = 1;
        }
        return true;
    }

private:
    enum class Found { none, live, archive };
    // Eight bytes, so that the table of a 10,000-message window stays in the core's cache.
    struct Slot {
        quint32 hash = 0;
        quint32 entry = 0; // 0: empty; else the index + 1, its top bit set for the live page

        bool empty() const { return entry == 0; }
        bool live() const { return entry & kLiveBit; }
        qsizetype index() const { return qsizetype(entry & ~kLiveBit) - 1; }
    };
    // The top bit tells the page and the other 31 bits hold the index plus one: live message 4 is
    // stored as 0x80000005, archived message 4 as 5.
    static constexpr quint32 kLiveBit = 0x80000000u;

    // Returns where the id was already, or enters it and returns none. A collision moves on to the
    // next slot and wraps at the end. A stored id is never overwritten.
    Found insert(const QString &id, int index, bool live) {
        const quint32 hash = quint32(qHash(id, 0x9e3779b9u));
        for (std::size_t at = hash & _mask;; at = (at + 1) & _mask) {
            Slot &slot = _slots[at];
            if (slot.empty()) {
                slot = Slot{hash, quint32(index + 1) | (live ? kLiveBit : 0u)};
                return Found::none;
            }
            if (slot.hash == hash && (slot.live() ? _live : _archive)[slot.index()].id == id)
                return slot.live() ? Found::live : Found::archive;
        }
    }

    const QList<KavelinWorkspaceMessage> &_archive;
    const QList<KavelinWorkspaceMessage> &_live;
    std::vector<Slot> _slots;
    std::size_t _mask = 0;
};

// The two pages newest first, as one: an archived message a live one replaces is passed over.
class NewestFirst {
public:
    // Both positions start at the newest end. The archive position is always moved past replaced
    // messages, so peek need not check for them.
    NewestFirst(const QList<KavelinWorkspaceMessage> &archive, const std::vector<char> &replaced,
                const QList<KavelinWorkspaceMessage> &live)
        : _archive(archive), _replaced(replaced), _live(live), _a(archive.size() - 1), _l(live.size() - 1) {
        skipReplaced();
    }

    // Returns the newer of the two heads, or null when both pages are used up. Equal heads would
    // need the same id, and such an archived copy has already been skipped.
    const KavelinWorkspaceMessage *peek() const {
        if (_a < 0) return _l < 0 ? nullptr : &_live[_l];
        if (_l < 0) return &_archive[_a];
        return messageBefore(_archive[_a], _live[_l]) ? &_live[_l] : &_archive[_a];
    }

    // Must choose the same side as peek, or a message would be lost or given twice. Call it only
    // while peek returns a message.
    void pop() {
        if (_a >= 0 && (_l < 0 || !messageBefore(_archive[_a], _live[_l]))) {
            --_a;
            skipReplaced();
        } else {
            --_l;
        }
    }

private:
    void skipReplaced() {
        while (_a >= 0 && _replaced[std::size_t(_a)]) --_a;
    }

    const QList<KavelinWorkspaceMessage> &_archive;
    const std::vector<char> &_replaced;
    const QList<KavelinWorkspaceMessage> &_live;
    // Next index to give from the archive and from the live page; below zero means that page is
    // used up.
    qsizetype _a, _l;
};

// The kept messages (`kept`, newest first: the newest of each page) oldest first, made in the
// archive's own list: the archived ones given up erased, the live ones kept appended and merged
// into place, so that only the messages from the first live one on move. Nothing, the lists
// untouched, when `kept` is not so. The lists are the caller's to give up.
std::optional<QList<KavelinWorkspaceMessage>> keptInArchiveList(QList<KavelinWorkspaceMessage> &archive,
                                                                const std::vector<char> &replaced,
                                                                QList<KavelinWorkspaceMessage> &live,
                                                                const std::vector<const KavelinWorkspaceMessage *> &kept) {
    // std::less orders pointers into different arrays reliably, which the built-in comparison does
    // not promise.
    const std::less<const KavelinWorkspaceMessage *> before;
    const KavelinWorkspaceMessage *archiveBegin = archive.constData(), *archiveEnd = archiveBegin + archive.size();
    const KavelinWorkspaceMessage *liveBegin = live.constData(), *liveEnd = liveBegin + live.size();
    qsizetype firstArchive = archive.size(), firstLive = live.size();
    // Finds the oldest kept index in each list. A pointer into neither list means the method
    // cannot be used.
    for (const KavelinWorkspaceMessage *m : kept) {
        if (!before(m, archiveBegin) && before(m, archiveEnd)) firstArchive = std::min(firstArchive, qsizetype(m - archiveBegin));
        else if (!before(m, liveBegin) && before(m, liveEnd)) firstLive = std::min(firstLive, qsizetype(m - liveBegin));
        else return std::nullopt;
    }
    std::size_t count = std::size_t(live.size() - firstLive);
    bool anyReplaced = false;
    for (qsizetype i = firstArchive; i < archive.size(); ++i) {
        if (replaced[std::size_t(i)]) anyReplaced = true;
        else ++count;
    }
    // Equal counts prove that the kept messages are exactly the newest end of each list. Say the
    // archive holds 6 with the first kept at 3 and one replaced after it, which makes 2, and the
    // live page gives 3: then kept must hold 5. Nothing has been changed up to here, so the caller
    // can still take the other path.
    if (count != kept.size()) return std::nullopt;

    // The older archived ones go at once (the list's front moves); a replaced one among the
    // newer ones closes its gap.
    const qsizetype archiveSize = archive.size();
    if (anyReplaced) {
        // From here on the pointers in kept no longer lead to their messages. The caller has read
        // the cursor from them beforehand.
        KavelinWorkspaceMessage *data = archive.data();
        // Closes the gaps by moving later messages down. Their order is unchanged, as the merge
        // below requires.
        qsizetype write = firstArchive;
        for (qsizetype read = firstArchive; read < archiveSize; ++read) {
            if (replaced[std::size_t(read)]) continue;
            if (write != read) data[write] = std::move(data[read]);
            ++write;
        }
        archive.erase(archive.cbegin() + write, archive.cend());
    }
    // Appended before the front is erased: a list that grows at its end reallocates its own
    // storage in place (its messages relocate as bytes), where reserving would copy them.
    const qsizetype middle = archive.size() - firstArchive;
    KavelinWorkspaceMessage *liveData = live.data();
    for (qsizetype i = firstLive; i < live.size(); ++i) archive.append(std::move(liveData[i]));
    archive.erase(archive.cbegin(), archive.cbegin() + firstArchive);
    // After the erase, middle is the index of the first live message. If either part is empty the
    // list is already in order.
    if (middle > 0 && middle < archive.size()) {
        // Archived messages up to the oldest live one are already in place. With archived times 1,
        // 2, 5, 7 and live times 4, 8 the cut falls before 5, and only 5, 7, 4, 8 are merged.
        const auto cut = std::upper_bound(archive.begin(), archive.begin() + middle, archive[middle], messageBefore);
        std::inplace_merge(cut, archive.begin() + middle, archive.end(), messageBefore);
    }
    return std::move(archive);
}

// The same merge over pages already oldest first without repeated ids inside a page (as the
// RPCs answer): one pass from the newest end, no sort, no copy beyond the page kept. Nothing
// when the pages are not so.
// `movable`: the pages' lists are the caller's to give up (and not shared), so the kept messages
// are moved out of them.
std::optional<KavelinWorkspaceMessagePage> mergeSortedPages(const KavelinWorkspaceMessagePage &archivePage,
                                                            const KavelinWorkspaceMessagePage &livePage, int pageSize,
                                                            bool movable = false) {
    const auto &archive = archivePage.messages;
    const auto &live = livePage.messages;
    // Both checks come before anything is moved, so after an empty result the pages are intact for
    // mergeUnsortedPages.
    if (!strictlyAscending(archive) || !strictlyAscending(live)) return std::nullopt;
    PageIds ids(archive, live);
    std::vector<char> replaced;
    if (!ids.addLive() || !ids.addArchive(replaced)) return std::nullopt;
    // The number of distinct messages in both pages: every live one plus the archived ones that
    // are not replaced.
    const std::size_t total = std::size_t(live.size()) + std::size_t(std::count(replaced.begin(), replaced.end(), 0));

    // The newest `pageSize`, newest first.
    NewestFirst stream(archive, replaced, live);
    std::vector<const KavelinWorkspaceMessage *> kept;
    // Capped at the total, so the loop never asks the stream for more than it has and peek cannot
    // return null there.
    const std::size_t wanted = std::min(total, std::size_t(std::max(pageSize, 0)));
    kept.reserve(wanted + 1);
    while (kept.size() < wanted) {
        kept.push_back(stream.peek());
        stream.pop();
    }
    std::optional<HistoryCursor> cursor = kept.empty() ? std::nullopt : cursorOf(*kept.back());
    // The same limit on how far back the page may reach as in mergeUnsortedPages.
    for (const auto *page : {&livePage, &archivePage}) {
        const auto pageCursor = cursorOf(*page);
        if (page->hasMore && pageCursor && (!cursor || *cursor < *pageCursor)) cursor = pageCursor;
    }
    if (cursor) {
        // Nothing older than the cursor's time; everything at that time, kept or not yet.
        while (!kept.empty() && messageTime(*kept.back()) < cursor->at) kept.pop_back();
        // The stream goes on where the size limit stopped it and ends at the first message older
        // than the cursor. Messages newer than the cursor are passed over, which can happen when a
        // page size of 0 has kept nothing.
        for (const KavelinWorkspaceMessage *next = stream.peek(); next && !(messageTime(*next) < cursor->at);
             stream.pop(), next = stream.peek())
            if (messageTime(*next) == cursor->at) kept.push_back(next);
    }
    // As in the sorting version, the cursor ends on the least id among the kept messages at its
    // time.
    const KavelinWorkspaceMessage *boundary = nullptr;
    for (const KavelinWorkspaceMessage *m : kept) {
        const bool atBoundary = cursor ? (m->createdAt && *m->createdAt == cursor->at) : !m->createdAt;
        if (atBoundary && (!boundary || messageBefore(*m, *boundary))) boundary = m;
    }
    if (boundary) cursor = cursorOf(*boundary);
    // The total leaves out replaced copies, so an archived message repeated in the live page does
    // not by itself count as more.
    const bool more = livePage.hasMore || archivePage.hasMore || kept.size() < total;
    if (!cursor) {
        const auto liveCursor = cursorOf(livePage);
        const auto archiveCursor = cursorOf(archivePage);
        if (liveCursor && archiveCursor) cursor = *liveCursor < *archiveCursor ? archiveCursor : liveCursor;
        else cursor = liveCursor ? liveCursor : archiveCursor;
    }
    KavelinWorkspaceMessagePage page;
    // Casting const away is valid only because movable is set by the overload that owns both pages
    // as non-const objects and has detached their lists.
    std::optional<QList<KavelinWorkspaceMessage>> inPlace;
    if (movable)
        inPlace = keptInArchiveList(const_cast<QList<KavelinWorkspaceMessage> &>(archive), replaced,
                                    const_cast<QList<KavelinWorkspaceMessage> &>(live), kept);
    if (inPlace) {
        page.messages = std::move(*inPlace);
    } else {
        page.messages.reserve(qsizetype(kept.size()));
        // kept is newest first and the page oldest first, so it is walked backwards. This path
        // serves copying calls and kept sets that are not the whole newest end of each list.
        for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
            if (movable) page.messages.append(std::move(const_cast<KavelinWorkspaceMessage &>(**it)));
            else page.messages.append(**it);
        }
    }
    page.hasMore = more && cursor.has_value();
    if (cursor) {
        page.nextBeforeCreatedAt = cursor->at;
        page.nextBeforeId = cursor->id;
    }
    return page;
}

} // namespace history

// Leaves both pages as they are and copies what it keeps.
KavelinWorkspaceMessagePage mergeKavelinConfidentialHistoryPages(const KavelinWorkspaceMessagePage &archivePage,
                                                                 const KavelinWorkspaceMessagePage &livePage,
                                                                 int pageSize) {
    if (auto page = history::mergeSortedPages(archivePage, livePage, pageSize)) return std::move(*page);
    return history::mergeUnsortedPages(archivePage, livePage, pageSize);
}

KavelinWorkspaceMessagePage mergeKavelinConfidentialHistoryPages(KavelinWorkspaceMessagePage &&archivePage,
                                                                 KavelinWorkspaceMessagePage &&livePage, int pageSize) {
    // Made the pages' own before any message is looked at, so the kept ones may be moved out.
    archivePage.messages.detach();
    // QList shares its storage between copies. Moving messages out of a list still shared would
    // empty them for its other holders as well, so both lists are detached first.
    livePage.messages.detach();
    if (auto page = history::mergeSortedPages(archivePage, livePage, pageSize, true)) return std::move(*page);
    return history::mergeUnsortedPages(archivePage, livePage, pageSize);
}

// Asks the live RPC first and the archive second, one after the other. The live ids are needed to
// filter the archive, and an unusable live answer saves the second call. The caller's ensure runs
// before the first request and again after each answer.
Task<KavelinWorkspaceMessagePage> loadKavelinConfidentialHistoryPage(std::optional<Instant> before,
                                                                    QString conversationId, KavelinHistoryEnsure ensure,
                                                                    int limit, KavelinWorkspaceInboxCacheStore store,
                                                                    QString projectionScope, KavelinHistoryInvoke invoke,
                                                                    QString workspaceId) {
    using namespace history;
    // A limit of 0 or less becomes 1 and anything above 100 becomes 100. Both RPCs and the merge
    // use this same number.
    const int pageSize = std::clamp(limit, 1, 100);
    const Json params = historyParams(workspaceId, conversationId, before, pageSize);
    ensure();
    const QString liveRpc = QStringLiteral("kavelin_confidential_messages_v2");
    const QString archiveRpc = QStringLiteral("kavelin_confidential_messages_archive_v2");
    // The document stays in a named variable because the views below read from it in place.
    const json::Document liveDocument = co_await invoke(liveRpc, params);
    const json::View liveAnswer = liveDocument.root();
    ensure();
    // Looked up after the live answer has arrived, then used for both pages, so live and archived
    // messages are read under the same projection.
    const auto projection = store.maps().projections.projectionFor(conversationId, projectionScope);
    const json::View liveRows = liveRowsOf(liveAnswer);
    // With no rows array there are no messages to merge. The page is then empty and carries at
    // most the cursor that the answer itself gave.
    if (liveRows.isNull()) co_return KavelinWorkspaceMessagePage::fromRpc(liveAnswer, workspaceId, projection, pageSize);
    verifyConversation(liveRows, conversationId);
    KavelinWorkspaceMessagePage livePage = KavelinWorkspaceMessagePage::fromRpc(liveAnswer, workspaceId, projection, pageSize);
    // Taken from the raw rows rather than from livePage, which has already lost its masked
    // messages.
    QSet<QString> liveIds;
    for (const json::View row : liveRows.items())
        if (row.isObject()) liveIds.insert(kavelinText(row.member("id")));
    Json archiveParams = params;
    archiveParams["p_window_days"] = 3650;
    archiveParams["p_backtrack_max"] = 3650;
    const json::Document archiveDocument = co_await invoke(archiveRpc, archiveParams);
    const json::View archiveAnswer = archiveDocument.root();
    ensure();
    const json::View archiveRows = archiveAnswer.member("messages");
    // A "messages" value that is not an array is not checked here, as fromArchiveRpc then throws
    // its own format error.
    if (archiveRows.isArray()) verifyConversation(archiveRows, conversationId);
    KavelinWorkspaceMessagePage archivePage = KavelinWorkspaceMessagePage::fromArchiveRpc(archiveAnswer, workspaceId, projection);
    // The live row decides even when it was masked: without this filter, an archived copy could
    // bring back a message that the live answer hides.
    archivePage.messages.removeIf([&liveIds](const KavelinWorkspaceMessage &m) { return liveIds.contains(m.id); });
    co_return mergeKavelinConfidentialHistoryPages(std::move(archivePage), std::move(livePage), pageSize);
}

// The clock is kept as a pointer, so it must outlive the reader and any read still running.
KavelinWorkspaceMessageReader::KavelinWorkspaceMessageReader(KavelinWorkspaceInboxRpcTransport transport,
                                                             KavelinWorkspaceInboxCacheStore store, Clock &clock)
    : _transport(std::move(transport)), _store(std::move(store)), _clock(&clock) {}

namespace history {

QString cursorLanePart(const std::optional<Instant> &at) { return at ? at->toIsoUtc() : QStringLiteral("null"); }

// A free function that takes everything by value, so the coroutine keeps its own copies and does
// not refer back to the reader object while it waits.
Task<KavelinWorkspaceMessagePage> messagePageRead(KavelinWorkspaceInboxRpcTransport transport,
                                                  KavelinWorkspaceInboxCacheStore store, Clock *clock, QString workspaceId,
                                                  QString conversationId, std::optional<Instant> before,
                                                  std::optional<QString> beforeId, std::optional<AbortSignal> abort) {
    const QString id = conversationId.trimmed().toLower();
    const QString cursorId = beforeId.value_or(QString()).trimmed().toLower();
    // The lane names the conversation and the cursor, so different pages of one conversation run
    // in separate lanes. The first page of "c1" gets "message_page::c1::null::null".
    const QString lane = QStringList{QStringLiteral("message_page"), id, cursorLanePart(before),
                                     cursorId.isEmpty() ? QStringLiteral("null") : cursorId}
                             .join(QStringLiteral("::"));
    // Begun outside the try block: if this throws there is no read to settle.
    const KavelinWorkspaceScopedRead read = transport.beginRead(workspaceId, lane);
    const QString scope = transport.projectionScope(workspaceId);
    std::exception_ptr failure;
    try {
        bool timedOut = false;
        KavelinWorkspaceMessagePage page;
        try {
            auto work = [read, id, before, store, scope, workspaceId, abort](AbortSignal signal) {
                // An abort by the caller is passed on to the signal of the timeout, so the RPCs
                // have one signal to watch for both causes.
                if (abort) AbortSignal(*abort).onAbort([signal]() mutable { signal.abort(); });
                return runMessagePage(read, id, before, store, scope, workspaceId, signal);
            };
            const QString operation = QStringLiteral("kavelin_message_page");
            page = co_await withTimeout<KavelinWorkspaceMessagePage>(*clock, KavelinWorkspaceMessageReader::kTimeoutMicros,
                                                                     work, operation);
        } catch (const TimeoutError &) {
            timedOut = true;
        }
        // The timeout leaves through the same catch as other failures, so the read is first marked
        // abandoned and then settled before the error reaches the caller.
        if (timedOut) {
            read.markAbandoned();
            throw KavelinWorkspaceTimeoutError("KAVELIN_WORKSPACE_MESSAGE_PAGE_TIMEOUT", KavelinWorkspaceMessageReader::kTimeoutMicros);
        }
        // Reached only with a complete page. A committed read returns at once and does not go
        // through markSettled.
        read.markCommitted();
        co_return page;
    } catch (...) {
        failure = std::current_exception();
    }
    read.markSettled();
    std::rethrow_exception(failure);
}

// Like messagePageRead, but for the newest messages only, and the result is put into the cache.
// The read is begun lazily, by the first RPC.
Task<QList<KavelinWorkspaceMessage>> messageListRead(KavelinWorkspaceInboxRpcTransport transport,
                                                     KavelinWorkspaceInboxCacheStore store, Clock *clock,
                                                     QString workspaceId, QString conversationId, int limit) {
    const QString id = conversationId.trimmed().toLower();
    const QString cacheKey = transport.cacheKey(workspaceId, QStringLiteral("messages"), id + QLatin1Char(':') + QString::number(limit));
    // The colon ends the id, so the prefix of "c1" covers "c1:20" and "c1:50" but not "c10:20".
    const QString prefix = transport.cacheKey(workspaceId, QStringLiteral("messages"), id) + QLatin1Char(':');
    auto lazy = std::make_shared<LazyRead>(LazyRead{transport, workspaceId, QStringLiteral("messages::") + id, std::nullopt});
    const QString scope = transport.projectionScope(workspaceId);
    std::exception_ptr failure;
    try {
        bool timedOut = false;
        QList<KavelinWorkspaceMessage> messages;
        try {
            auto work = [lazy, id, limit, store, scope, workspaceId, cacheKey, prefix](AbortSignal signal) {
                return runMessageList(lazy, id, limit, store, scope, workspaceId, cacheKey, prefix, signal);
            };
            const QString operation = QStringLiteral("kavelin_messages");
            messages = co_await withTimeout<QList<KavelinWorkspaceMessage>>(
                *clock, KavelinWorkspaceMessageReader::kTimeoutMicros, work, operation);
        } catch (const TimeoutError &) {
            timedOut = true;
        }
        if (timedOut) {
            // The time can run out, or a check can fail, before the first RPC has begun the read,
            // so each mark tests for it first.
            if (lazy->read) lazy->read->markAbandoned();
            throw KavelinWorkspaceTimeoutError("KAVELIN_WORKSPACE_MESSAGES_REQUEST_TIMEOUT",
                                               KavelinWorkspaceMessageReader::kTimeoutMicros);
        }
        if (lazy->read) lazy->read->markCommitted();
        co_return messages;
    } catch (...) {
        failure = std::current_exception();
    }
    if (lazy->read) lazy->read->markSettled();
    std::rethrow_exception(failure);
}

} // namespace history

// The same read without a caller's abort signal; only the timeout can stop it early.
Task<KavelinWorkspaceMessagePage> KavelinWorkspaceMessageReader::listMessagePage(QString workspaceId,
                                                                                 QString conversationId,
                                                                                 std::optional<Instant> beforeCreatedAt,
                                                                                 std::optional<QString> beforeId) const {
    return history::messagePageRead(_transport, _store, _clock, std::move(workspaceId), std::move(conversationId),
                                           beforeCreatedAt, std::move(beforeId), std::nullopt);
}

Task<KavelinWorkspaceMessagePage> KavelinWorkspaceMessageReader::listMessagePage(QString workspaceId,
                                                                                 QString conversationId,
                                                                                 std::optional<Instant> beforeCreatedAt,
                                                                                 std::optional<QString> beforeId,
                                                                                 AbortSignal abort) const {
    return history::messagePageRead(_transport, _store, _clock, std::move(workspaceId), std::move(conversationId),
                                    beforeCreatedAt, std::move(beforeId), std::move(abort));
}

// The limit enters the cache key as given and is brought into 1 to 100 only when loading. The list
// can be longer than the limit when several messages share the oldest time.
Task<QList<KavelinWorkspaceMessage>> KavelinWorkspaceMessageReader::listMessages(QString workspaceId,
                                                                                 QString conversationId, int limit) const {
    return history::messageListRead(_transport, _store, _clock, std::move(workspaceId), std::move(conversationId),
                                           limit);
}

} // namespace kavelin::workspace_inbox
