#include "workspace_inbox/kavelin_workspace_message_reader.h"

#include "workspace_inbox/kavelin_confidential_inbox_rows.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"
#include "workspace_inbox/kavelin_workspace_timed_invoke.h"

#include <QHash>
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace kavelin::workspace_inbox {

namespace history {

const Instant &localEpoch() {
    static const Instant epoch = Instant::fromDateTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0)));
    return epoch;
}

Instant messageTime(const KavelinWorkspaceMessage &m) { return m.createdAt.value_or(localEpoch()); }

bool messageBefore(const KavelinWorkspaceMessage &a, const KavelinWorkspaceMessage &b) {
    const Instant ta = messageTime(a), tb = messageTime(b);
    if (ta != tb) return ta < tb;
    return a.id < b.id;
}

struct HistoryCursor {
    Instant at;
    QString id;
    bool operator<(const HistoryCursor &o) const { return at != o.at ? at < o.at : id < o.id; }
    bool operator==(const HistoryCursor &) const = default;
};

std::optional<HistoryCursor> cursorOf(const KavelinWorkspaceMessage &m) {
    if (!m.createdAt) return std::nullopt;
    return HistoryCursor{*m.createdAt, m.id};
}

std::optional<HistoryCursor> cursorOf(const KavelinWorkspaceMessagePage &page) {
    if (!page.nextBeforeCreatedAt || !page.nextBeforeId) return std::nullopt;
    return HistoryCursor{*page.nextBeforeCreatedAt, *page.nextBeforeId};
}

json::View liveRowsOf(json::View answer) {
    if (answer.isArray()) return answer;
    const json::View rows = answer.member("rows");
    return rows.isArray() ? rows : json::View();
}

void verifyConversation(json::View rows, const QString &conversationId) {
    for (const json::View row : rows.items()) {
        if (!row.isObject()) continue;
        if (kavelinText(json::member(row, "conversation_id")).toLower() != conversationId)
            throw KavelinFormatError(QStringLiteral("KAVELIN_MESSAGE_CONVERSATION_SCOPE_MISMATCH"));
    }
}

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
    options.abort = &signal;
    options.timeoutMicros = KavelinWorkspaceMessageReader::kTimeoutMicros + seconds(5);
    json::Document answer = co_await read.invokeDocument(rpcName, params, options);
    co_return answer;
}

Task<KavelinWorkspaceMessagePage> runMessagePage(KavelinWorkspaceScopedRead read, QString conversationId,
                                                 std::optional<Instant> before, KavelinWorkspaceInboxCacheStore store,
                                                 QString scope, QString workspaceId, AbortSignal signal) {
    KavelinHistoryInvoke invoke = [read, signal](QString rpcName, Json params) {
        return invokeHistoryCall(read, std::move(rpcName), std::move(params), signal);
    };
    KavelinHistoryEnsure ensure = [read]() { read.ensureCurrent(); };
    KavelinWorkspaceMessagePage page = co_await loadKavelinConfidentialHistoryPage(
        before, conversationId, ensure, KavelinWorkspaceMessageReader::kPageSize, store, scope, invoke, workspaceId);
    co_return page;
}

struct LazyRead {
    KavelinWorkspaceInboxRpcTransport transport;
    QString workspaceId;
    QString lane;
    std::optional<KavelinWorkspaceScopedRead> read;

    void ensure() {
        if (read) read->ensureCurrent();
        else transport.ensureLaneStable(workspaceId, lane);
    }
    const KavelinWorkspaceScopedRead &begin() {
        if (!read) read = transport.beginRead(workspaceId, lane);
        return *read;
    }
};

// The read begins on the first call; the live answer must be rows.
Task<json::Document> checkedListCall(std::shared_ptr<LazyRead> lazy, QString rpcName, Json params, AbortSignal signal) {
    const KavelinWorkspaceScopedRead read = lazy->begin();
    json::Document answer = co_await invokeHistoryCall(read, rpcName, params, signal);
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
    ensure();
    auto &messages = store.maps().messages;
    messages.removePrefix(prefix);
    messages.insert(cacheKey, page.messages);
    co_return page.messages;
}

} // namespace history

namespace history {

// The merge of pages in any order, with repeated ids: every message placed by a sort of
// pointers into the pages, the kept ones moved out at the end. The pages are the caller's to
// give up, their lists not shared.
KavelinWorkspaceMessagePage mergeUnsortedPages(KavelinWorkspaceMessagePage &archivePage,
                                               KavelinWorkspaceMessagePage &livePage, int pageSize) {
    using Message = KavelinWorkspaceMessage;
    QHash<QString, Message *> byId;
    QStringList order;
    for (auto *page : {&archivePage, &livePage})
        for (auto &message : page->messages) {
            if (!byId.contains(message.id)) order.append(message.id);
            byId.insert(message.id, &message); // the live copy wins
        }
    const auto newestFirst = [](const Message *a, const Message *b) { return messageBefore(*b, *a); };
    std::vector<Message *> merged;
    merged.reserve(std::size_t(order.size()));
    for (const QString &id : order) merged.push_back(byId.value(id));
    std::sort(merged.begin(), merged.end(), newestFirst);

    std::vector<Message *> kept(merged.begin(), merged.begin() + std::min<std::size_t>(merged.size(), std::size_t(std::max(pageSize, 0))));
    std::optional<HistoryCursor> cursor = kept.empty() ? std::nullopt : cursorOf(*kept.back());
    for (const auto *page : {&livePage, &archivePage}) {
        const auto pageCursor = cursorOf(*page);
        if (page->hasMore && pageCursor && (!cursor || *cursor < *pageCursor)) cursor = pageCursor;
    }
    QSet<const Message *> keptSet;
    if (cursor) {
        std::erase_if(kept, [&](const Message *m) { return messageTime(*m) < cursor->at; });
        for (const Message *m : kept) keptSet.insert(m);
        for (Message *m : merged)
            if (messageTime(*m) == cursor->at && !keptSet.contains(m)) {
                kept.push_back(m);
                keptSet.insert(m);
            }
    } else {
        for (const Message *m : kept) keptSet.insert(m);
    }
    const Message *boundary = nullptr;
    for (const Message *m : kept) {
        const bool atBoundary = cursor ? (m->createdAt && *m->createdAt == cursor->at) : !m->createdAt;
        if (atBoundary && (!boundary || messageBefore(*m, *boundary))) boundary = m;
    }
    if (boundary) cursor = cursorOf(*boundary);
    const bool more = livePage.hasMore || archivePage.hasMore || std::size_t(keptSet.size()) < merged.size();
    if (!cursor) {
        const auto liveCursor = cursorOf(livePage);
        const auto archiveCursor = cursorOf(archivePage);
        if (liveCursor && archiveCursor) cursor = *liveCursor < *archiveCursor ? archiveCursor : liveCursor;
        else cursor = liveCursor ? liveCursor : archiveCursor;
    }
    std::sort(kept.begin(), kept.end(), [](const Message *a, const Message *b) { return messageBefore(*a, *b); });
    KavelinWorkspaceMessagePage page;
    page.messages.reserve(qsizetype(kept.size()));
    for (Message *m : kept) page.messages.append(std::move(*m));
    page.hasMore = more && cursor.has_value();
    if (cursor) {
        page.nextBeforeCreatedAt = cursor->at;
        page.nextBeforeId = cursor->id;
    }
    return page;
}

// A message's place in the merge, read from its record once: the records are large and the
// merge goes over both pages several times, so every pass after the first reads these.
struct MergeKey {
    qint64 at = 0;     // the message time, in µs
    quint32 hash = 0;  // of the id
    bool replaced = false; // an archived message that a live one repeats
    bool timed = false;    // the message has a creation time
    const KavelinWorkspaceMessage *message = nullptr;
};

bool keyBefore(const MergeKey &a, const MergeKey &b) {
    return a.at != b.at ? a.at < b.at : a.message->id < b.message->id;
}

// A cheap hash of an id's UTF-16 units under the process's hash seed. The table that uses it
// bounds its own probing, so ids made to collide only cost the slower merge. Two lanes take
// alternate words, so that a 36-character id waits on five multiplications in a row, not nine.
quint32 idHash(const QString &id, quint64 seed) {
    const auto *bytes = reinterpret_cast<const uchar *>(id.constData());
    std::size_t n = std::size_t(id.size()) * sizeof(QChar);
    quint64 a = seed ^ (quint64(n) * 0x9E3779B97F4A7C15ull);
    quint64 b = (seed + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    for (; n >= 16; bytes += 16, n -= 16) {
        quint64 first, second;
        std::memcpy(&first, bytes, 8);
        std::memcpy(&second, bytes + 8, 8);
        a = (a ^ first) * 0xBF58476D1CE4E5B9ull;
        b = (b ^ second) * 0x94D049BB133111EBull;
        a ^= a >> 31;
        b ^= b >> 29;
    }
    if (n >= 8) {
        quint64 word;
        std::memcpy(&word, bytes, 8);
        a = (a ^ word) * 0xBF58476D1CE4E5B9ull;
        a ^= a >> 31;
        bytes += 8;
        n -= 8;
    }
    if (n) {
        quint64 word = 0;
        std::memcpy(&word, bytes, n);
        b = (b ^ word) * 0x94D049BB133111EBull;
        b ^= b >> 29;
    }
    quint64 h = a ^ ((b << 32) | (b >> 32));
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return quint32(h);
}

constexpr std::size_t kIdPrefetchAhead = 8;

// The page's keys, oldest first, each handed to `added` as it is made (while its id is still in
// the cache); false when the page is not strictly ascending (an id at the same time twice, or out
// of order) or when `added` refuses one.
template<typename Added>
bool readKeys(const QList<KavelinWorkspaceMessage> &messages, quint64 seed, std::vector<MergeKey> &keys, Added &&added) {
    const qint64 epoch = localEpoch().micros();
    keys.resize(std::size_t(messages.size()));
    const KavelinWorkspaceMessage *m = messages.constData();
    for (std::size_t i = 0; i < keys.size(); ++i, ++m) {
        // The ids' texts lie apart from their records: asked for a few records ahead, so that
        // the hash does not wait on each.
        if (i + 2 * kIdPrefetchAhead < keys.size()) {
            __builtin_prefetch(&m[2 * kIdPrefetchAhead].id);
            __builtin_prefetch(&m[2 * kIdPrefetchAhead].createdAt);
        }
        if (i + kIdPrefetchAhead < keys.size()) {
            // An id of 36 characters and its header span two lines.
            const auto *text = reinterpret_cast<const char *>(m[kIdPrefetchAhead].id.constData());
            __builtin_prefetch(text);
            __builtin_prefetch(text + 64);
        }
        MergeKey &key = keys[i];
        key.timed = m->createdAt.has_value();
        key.at = key.timed ? m->createdAt->micros() : epoch;
        key.message = m;
        if (i > 0 && !keyBefore(keys[i - 1], key)) return false;
        key.hash = idHash(m->id, seed);
        if (!added(i)) return false;
    }
    return true;
}

// The ids of both pages, each once: which live message an archived one repeats, and whether a
// page repeats an id of its own. Open addressing over the keys' hashes; the texts are compared
// only when two hashes meet. Probing has a budget of a few steps an id: past it the table
// gives up and the caller takes the sorting merge.
class PageIds {
public:
    // `count`: both pages' messages.
    PageIds(std::vector<MergeKey> &archive, const std::vector<MergeKey> &live, std::size_t count)
        : _archive(archive), _live(live) {
        std::size_t capacity = 16;
        while (capacity < 2 * count) capacity *= 2;
        _slots.assign(capacity, Slot{});
        _mask = capacity - 1;
        _probes = 8 * count + 64;
    }

    // False when the live page repeats an id.
    bool addLive() {
        for (std::size_t i = 0; i < _live.size(); ++i)
            if (insert(_live[i], quint32(i + 1) | kLiveBit) != Found::none) return false;
        return true;
    }

    // Marks whether a live message replaces the archived one at `i`, the live page added first;
    // false when the archive repeats an id.
    bool addArchived(std::size_t i) {
        const Found found = insert(_archive[i], quint32(i + 1));
        if (found == Found::archive || found == Found::overrun) return false;
        _archive[i].replaced = found == Found::live;
        return true;
    }

private:
    enum class Found { none, live, archive, overrun };
    // Eight bytes, so that the table of a 10,000-message window stays in the core's cache.
    struct Slot {
        quint32 hash = 0;
        quint32 entry = 0; // 0: empty; else the index + 1, its top bit set for the live page
    };
    static constexpr quint32 kLiveBit = 0x80000000u;

    const MergeKey &keyOf(quint32 entry) const {
        return (entry & kLiveBit ? _live : _archive)[std::size_t(entry & ~kLiveBit) - 1];
    }

    Found insert(const MergeKey &key, quint32 entry) {
        for (std::size_t at = key.hash & _mask;; at = (at + 1) & _mask) {
            if (_probes == 0) return Found::overrun;
            --_probes;
            Slot &slot = _slots[at];
            if (slot.entry == 0) {
                slot.hash = key.hash;
                slot.entry = entry;
                return Found::none;
            }
            if (slot.hash == key.hash && keyOf(slot.entry).message->id == key.message->id)
                return slot.entry & kLiveBit ? Found::live : Found::archive;
        }
    }

    std::vector<MergeKey> &_archive;
    const std::vector<MergeKey> &_live;
    std::vector<Slot> _slots;
    std::size_t _mask = 0;
    std::size_t _probes = 0;
};

// The two pages newest first, as one: an archived message a live one replaces is passed over.
class NewestFirst {
public:
    NewestFirst(const std::vector<MergeKey> &archive, const std::vector<MergeKey> &live)
        : _archive(archive), _live(live), _a(qsizetype(archive.size()) - 1), _l(qsizetype(live.size()) - 1) {
        skipReplaced();
    }

    const MergeKey *peek() const {
        if (_a < 0) return _l < 0 ? nullptr : &_live[std::size_t(_l)];
        if (_l < 0) return &_archive[std::size_t(_a)];
        return archiveFirst() ? &_archive[std::size_t(_a)] : &_live[std::size_t(_l)];
    }

    void pop() {
        if (_a >= 0 && (_l < 0 || archiveFirst())) {
            --_a;
            skipReplaced();
        } else {
            --_l;
        }
    }

private:
    bool archiveFirst() const { return !keyBefore(_archive[std::size_t(_a)], _live[std::size_t(_l)]); }
    void skipReplaced() {
        while (_a >= 0 && _archive[std::size_t(_a)].replaced) --_a;
    }

    const std::vector<MergeKey> &_archive;
    const std::vector<MergeKey> &_live;
    qsizetype _a, _l;
};

// The list's messages move as bytes (the record keeps no pointer into itself): what follows
// relocates them, so that a message changes place without its texts being touched.
static_assert(QTypeInfo<KavelinWorkspaceMessage>::isRelocatable);

// Room for `count` messages that are not constructed there.
class RelocationBuffer {
public:
    explicit RelocationBuffer(std::size_t count) : _count(count), _data(std::allocator<KavelinWorkspaceMessage>().allocate(count)) {}
    ~RelocationBuffer() { std::allocator<KavelinWorkspaceMessage>().deallocate(_data, _count); }
    RelocationBuffer(const RelocationBuffer &) = delete;
    RelocationBuffer &operator=(const RelocationBuffer &) = delete;
    KavelinWorkspaceMessage *data() const { return _data; }

private:
    std::size_t _count;
    KavelinWorkspaceMessage *_data;
};

void relocate(KavelinWorkspaceMessage *to, const KavelinWorkspaceMessage *from, qsizetype count) {
    if (count > 0) std::memmove(static_cast<void *>(to), static_cast<const void *>(from), std::size_t(count) * sizeof(KavelinWorkspaceMessage));
}

// Closes up the messages of `data[from, to)` not flagged in `replaced` from `write` on (never
// later than they are), in order, handing each flagged one to `given` first; answers the end of
// the closed-up run.
template<typename Replaced, typename Given>
qsizetype closeUp(KavelinWorkspaceMessage *data, qsizetype from, qsizetype to, qsizetype write, Replaced &&replaced,
                  Given &&given) {
    for (qsizetype read = from; read < to;) {
        if (replaced(read)) {
            given(data + read++);
            continue;
        }
        qsizetype end = read + 1;
        while (end < to && !replaced(end)) ++end;
        if (write != read) relocate(data + write, data + read, end - read);
        write += end - read;
        read = end;
    }
    return write;
}

// Gathers the messages of `data[from, to)` flagged in `replaced` (`count` of them) at the
// range's end, or at its start when `atStart`, the others keeping their order.
template<typename Replaced>
void gatherReplaced(KavelinWorkspaceMessage *data, qsizetype from, qsizetype to, std::size_t count, bool atStart,
                    Replaced &&replaced) {
    RelocationBuffer held(count);
    std::size_t heldCount = 0;
    if (!atStart) {
        const qsizetype write = closeUp(data, from, to, from, replaced, [&](const KavelinWorkspaceMessage *m) {
            relocate(held.data() + heldCount++, m, 1);
        });
        relocate(data + write, held.data(), qsizetype(heldCount));
    } else {
        qsizetype write = to; // the kept ones fill [write, to)
        for (qsizetype read = to - 1; read >= from;) {
            if (replaced(read)) {
                relocate(held.data() + heldCount++, data + read, 1);
                --read;
                continue;
            }
            qsizetype begin = read;
            while (begin > from && !replaced(begin - 1)) --begin;
            write -= read + 1 - begin;
            relocate(data + write, data + begin, read + 1 - begin);
            read = begin - 1;
        }
        relocate(data + from, held.data(), qsizetype(heldCount));
    }
}

// Merges the ordered runs `data[begin, middle)` and `data[middle, end)` in place, the shorter
// one held aside, every message relocated once.
void relocatingMerge(KavelinWorkspaceMessage *data, qsizetype begin, qsizetype middle, qsizetype end) {
    const qsizetype left = middle - begin, right = end - middle;
    if (left <= 0 || right <= 0) return;
    if (right <= left) {
        RelocationBuffer held{std::size_t(right)};
        KavelinWorkspaceMessage *h = held.data();
        relocate(h, data + middle, right);
        qsizetype a = middle - 1, b = right - 1, write = end - 1;
        while (b >= 0) {
            if (a >= begin && messageBefore(h[b], data[a])) relocate(data + write, data + a--, 1);
            else relocate(data + write, h + b--, 1);
            --write;
        }
    } else {
        RelocationBuffer held{std::size_t(left)};
        KavelinWorkspaceMessage *h = held.data();
        relocate(h, data + begin, left);
        qsizetype a = 0, b = middle, write = begin;
        while (a < left) {
            if (b < end && messageBefore(data[b], h[a])) relocate(data + write, data + b++, 1);
            else relocate(data + write, h + a++, 1);
            ++write;
        }
    }
}

// The kept messages laid out in the archive's list without growing it, when they fit in its
// length: the archived ones given up destroyed, the kept ones closed up toward the list's start
// as bytes, the live ones moved into the slots left at its end (their records keep empty
// shells) and merged into place. Growing the list instead would put the appended messages in
// fresh pages, each costing the kernel more than moving many records already in memory; so
// this is taken only where the list would grow and the run to close up is not far longer than
// the growth it saves. `cut`: how many kept archived ones come before the oldest kept live one.
// Nothing, the lists untouched, otherwise.
std::optional<QList<KavelinWorkspaceMessage>> keptInArchiveLength(QList<KavelinWorkspaceMessage> &archive,
                                                                 const std::vector<MergeKey> &archiveKeys,
                                                                 QList<KavelinWorkspaceMessage> &live,
                                                                 qsizetype firstArchive, qsizetype firstLive,
                                                                 qsizetype count, qsizetype cut) {
    constexpr qsizetype kClosedUpPerGrown = 32;
    const qsizetype size = archive.size();
    const qsizetype liveCount = live.size() - firstLive;
    const qsizetype archiveCount = count - liveCount;
    const qsizetype grown = count - (archive.capacity() - firstArchive);
    if (count > size || grown <= 0 || archiveCount > kClosedUpPerGrown * grown) return std::nullopt;

    KavelinWorkspaceMessage *data = archive.data();
    const auto replaced = [&archiveKeys](qsizetype i) { return archiveKeys[std::size_t(i)].replaced; };
    std::destroy(data, data + firstArchive);
    qsizetype write = closeUp(data, firstArchive, size, 0, replaced, [](KavelinWorkspaceMessage *m) { std::destroy_at(m); });
    KavelinWorkspaceMessage *liveData = live.data();
    for (qsizetype i = firstLive; i < live.size(); ++i) new (data + write++) KavelinWorkspaceMessage(std::move(liveData[i]));
    if (write < size) {
        // Slots nothing was moved into: empty shells, erased with the list's own erase.
        KavelinWorkspaceMessage shell;
        const KavelinWorkspaceMessage empty(std::move(shell));
        for (qsizetype i = write; i < size; ++i) new (data + i) KavelinWorkspaceMessage(empty);
        archive.erase(archive.cbegin() + write, archive.cend());
    }
    if (archiveCount > 0 && liveCount > 0) relocatingMerge(data, cut, archiveCount, count);
    return std::move(archive);
}

// The kept messages (`kept`, newest first: the newest of each page) oldest first, made in the
// archive's own list: the archived ones given up erased, the live ones kept appended and merged
// into place. Messages change place as bytes, and only those that must: the replaced archived
// ones are gathered toward whichever end moves fewer. Nothing, the lists untouched, when `kept`
// is not so. The lists are the caller's to give up.
std::optional<QList<KavelinWorkspaceMessage>> keptInArchiveList(QList<KavelinWorkspaceMessage> &archive,
                                                                const std::vector<MergeKey> &archiveKeys,
                                                                QList<KavelinWorkspaceMessage> &live,
                                                                const std::vector<MergeKey> &liveKeys,
                                                                const std::vector<const MergeKey *> &kept) {
    const std::less<const KavelinWorkspaceMessage *> before;
    const KavelinWorkspaceMessage *archiveBegin = archive.constData(), *archiveEnd = archiveBegin + archive.size();
    const KavelinWorkspaceMessage *liveBegin = live.constData(), *liveEnd = liveBegin + live.size();
    qsizetype firstArchive = archive.size(), firstLive = live.size();
    for (const MergeKey *key : kept) {
        const KavelinWorkspaceMessage *m = key->message;
        if (!before(m, archiveBegin) && before(m, archiveEnd)) firstArchive = std::min(firstArchive, qsizetype(m - archiveBegin));
        else if (!before(m, liveBegin) && before(m, liveEnd)) firstLive = std::min(firstLive, qsizetype(m - liveBegin));
        else return std::nullopt;
    }
    const qsizetype archiveSize = archive.size();
    const auto replaced = [&archiveKeys](qsizetype i) { return archiveKeys[std::size_t(i)].replaced; };
    // Where the oldest kept live message falls among the archived ones, found from the keys before
    // anything moves: once the list has grown, its records may lie in memory the kernel has just
    // remapped, where the first read of each page costs far more than a key read in the cache.
    qsizetype archivedBefore = archiveSize;
    if (firstLive < live.size())
        archivedBefore = std::upper_bound(archiveKeys.begin() + firstArchive, archiveKeys.end(),
                                          liveKeys[std::size_t(firstLive)], keyBefore) -
                         archiveKeys.begin();
    std::size_t replacedCount = 0, replacedBefore = 0;
    qsizetype firstReplaced = -1, lastReplaced = -1;
    for (qsizetype i = firstArchive; i < archiveSize; ++i) {
        if (!replaced(i)) continue;
        ++replacedCount;
        replacedBefore += i < archivedBefore;
        if (firstReplaced < 0) firstReplaced = i;
        lastReplaced = i;
    }
    // Kept archived messages that come before the oldest kept live one.
    const qsizetype cut = archivedBefore - firstArchive - qsizetype(replacedBefore);
    const std::size_t count = std::size_t(live.size() - firstLive) + std::size_t(archiveSize - firstArchive) - replacedCount;
    if (count != kept.size()) return std::nullopt;
    if (auto laidOut = keptInArchiveLength(archive, archiveKeys, live, firstArchive, firstLive, qsizetype(count), cut))
        return laidOut;

    // The replaced ones go to the end of the list or to just after the older archived ones,
    // which are erased with them. Those at the end take the oldest kept live ones first, before
    // the list grows: their pages are written while still where they were.
    qsizetype frontCut = firstArchive, nextLive = firstLive;
    const qsizetype middle = archiveSize - firstArchive - qsizetype(replacedCount); // the kept archived ones
    KavelinWorkspaceMessage *liveData = live.data();
    if (replacedCount > 0) {
        const auto n = qsizetype(replacedCount);
        const qsizetype keptAfterFirst = archiveSize - firstReplaced - n;
        const qsizetype keptBeforeLast = lastReplaced + 1 - firstArchive - n;
        KavelinWorkspaceMessage *data = archive.data();
        if (keptAfterFirst <= keptBeforeLast) {
            if (keptAfterFirst > 0) gatherReplaced(data, firstReplaced, archiveSize, replacedCount, false, replaced);
            const qsizetype filled = std::min(n, live.size() - firstLive);
            for (KavelinWorkspaceMessage *slot = data + archiveSize - n; nextLive < firstLive + filled; ++slot) {
                std::destroy_at(slot);
                new (slot) KavelinWorkspaceMessage(std::move(liveData[nextLive++]));
            }
            archive.erase(archive.cend() - (n - filled), archive.cend());
        } else {
            if (keptBeforeLast > 0) gatherReplaced(data, firstArchive, lastReplaced + 1, replacedCount, true, replaced);
            frontCut += n;
        }
    }
    // Appended before the front is erased: a list that grows at its end reallocates its own
    // storage in place (its messages relocate as bytes), where reserving would copy them.
    for (; nextLive < live.size(); ++nextLive) archive.append(std::move(liveData[nextLive]));
    if (frontCut > 0) archive.erase(archive.cbegin(), archive.cbegin() + frontCut);
    if (middle > 0 && middle < archive.size()) relocatingMerge(archive.data(), cut, middle, archive.size());
    return std::move(archive);
}

// The same merge over pages already oldest first without repeated ids inside a page (as the
// RPCs answer): one pass from the newest end, no sort, the kept messages moved out of the pages.
// Nothing, the pages untouched, when they are not so. The pages' lists are the caller's to give
// up, and not shared.
std::optional<KavelinWorkspaceMessagePage> mergeSortedPages(KavelinWorkspaceMessagePage &archivePage,
                                                            KavelinWorkspaceMessagePage &livePage, int pageSize) {
    const auto &archive = archivePage.messages;
    const auto &live = livePage.messages;
    const auto seed = quint64(QHashSeed::globalSeed());
    std::vector<MergeKey> archiveKeys, liveKeys;
    std::size_t replacedCount = 0;
    if (!readKeys(live, seed, liveKeys, [](std::size_t) { return true; })) return std::nullopt;
    {
        PageIds ids(archiveKeys, liveKeys, std::size_t(archive.size() + live.size()));
        const auto added = [&](std::size_t i) {
            if (!ids.addArchived(i)) return false;
            replacedCount += archiveKeys[i].replaced;
            return true;
        };
        if (!ids.addLive() || !readKeys(archive, seed, archiveKeys, added)) return std::nullopt;
    }
    const std::size_t total = liveKeys.size() + archiveKeys.size() - replacedCount;

    // The newest `pageSize`, newest first.
    NewestFirst stream(archiveKeys, liveKeys);
    std::vector<const MergeKey *> kept;
    const std::size_t wanted = std::min(total, std::size_t(std::max(pageSize, 0)));
    kept.reserve(wanted + 1);
    while (kept.size() < wanted) {
        kept.push_back(stream.peek());
        stream.pop();
    }
    std::optional<HistoryCursor> cursor = kept.empty() ? std::nullopt : cursorOf(*kept.back()->message);
    for (const auto *page : {&livePage, &archivePage}) {
        const auto pageCursor = cursorOf(*page);
        if (page->hasMore && pageCursor && (!cursor || *cursor < *pageCursor)) cursor = pageCursor;
    }
    if (cursor) {
        // Nothing older than the cursor's time; everything at that time, kept or not yet.
        const qint64 at = cursor->at.micros();
        while (!kept.empty() && kept.back()->at < at) kept.pop_back();
        for (const MergeKey *next = stream.peek(); next && !(next->at < at); stream.pop(), next = stream.peek())
            if (next->at == at) kept.push_back(next);
    }
    const MergeKey *boundary = nullptr;
    const qint64 cursorAt = cursor ? cursor->at.micros() : 0;
    for (const MergeKey *key : kept) {
        const bool atBoundary = cursor ? (key->timed && key->at == cursorAt) : !key->timed;
        if (atBoundary && (!boundary || keyBefore(*key, *boundary))) boundary = key;
    }
    if (boundary) cursor = cursorOf(*boundary->message);
    const bool more = livePage.hasMore || archivePage.hasMore || kept.size() < total;
    if (!cursor) {
        const auto liveCursor = cursorOf(livePage);
        const auto archiveCursor = cursorOf(archivePage);
        if (liveCursor && archiveCursor) cursor = *liveCursor < *archiveCursor ? archiveCursor : liveCursor;
        else cursor = liveCursor ? liveCursor : archiveCursor;
    }
    KavelinWorkspaceMessagePage page;
    if (auto inPlace = keptInArchiveList(archivePage.messages, archiveKeys, livePage.messages, liveKeys, kept)) {
        page.messages = std::move(*inPlace);
    } else {
        page.messages.reserve(qsizetype(kept.size()));
        for (auto it = kept.rbegin(); it != kept.rend(); ++it)
            page.messages.append(std::move(const_cast<KavelinWorkspaceMessage &>(*(*it)->message)));
    }
    page.hasMore = more && cursor.has_value();
    if (cursor) {
        page.nextBeforeCreatedAt = cursor->at;
        page.nextBeforeId = cursor->id;
    }
    return page;
}

} // namespace history

KavelinWorkspaceMessagePage mergeKavelinConfidentialHistoryPages(KavelinWorkspaceMessagePage &&archivePage,
                                                                 KavelinWorkspaceMessagePage &&livePage, int pageSize) {
    // Made the pages' own before any message is looked at, so the kept ones may be moved out.
    archivePage.messages.detach();
    livePage.messages.detach();
    if (auto page = history::mergeSortedPages(archivePage, livePage, pageSize)) return std::move(*page);
    return history::mergeUnsortedPages(archivePage, livePage, pageSize);
}

Task<KavelinWorkspaceMessagePage> loadKavelinConfidentialHistoryPage(std::optional<Instant> before,
                                                                    QString conversationId, KavelinHistoryEnsure ensure,
                                                                    int limit, KavelinWorkspaceInboxCacheStore store,
                                                                    QString projectionScope, KavelinHistoryInvoke invoke,
                                                                    QString workspaceId) {
    using namespace history;
    const int pageSize = std::clamp(limit, 1, 100);
    const Json params = historyParams(workspaceId, conversationId, before, pageSize);
    ensure();
    const QString liveRpc = QStringLiteral("kavelin_confidential_messages_v2");
    const QString archiveRpc = QStringLiteral("kavelin_confidential_messages_archive_v2");
    const json::Document liveDocument = co_await invoke(liveRpc, params);
    const json::View liveAnswer = liveDocument.root();
    ensure();
    const auto projection = store.maps().projections.projectionFor(conversationId, projectionScope);
    const json::View liveRows = liveRowsOf(liveAnswer);
    if (liveRows.isNull()) co_return KavelinWorkspaceMessagePage::fromRpc(liveAnswer, workspaceId, projection, pageSize);
    verifyConversation(liveRows, conversationId);
    KavelinWorkspaceMessagePage livePage = KavelinWorkspaceMessagePage::fromRpc(liveAnswer, workspaceId, projection, pageSize);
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
    if (archiveRows.isArray()) verifyConversation(archiveRows, conversationId);
    KavelinWorkspaceMessagePage archivePage = KavelinWorkspaceMessagePage::fromArchiveRpc(archiveAnswer, workspaceId, projection);
    archivePage.messages.removeIf([&liveIds](const KavelinWorkspaceMessage &m) { return liveIds.contains(m.id); });
    co_return mergeKavelinConfidentialHistoryPages(std::move(archivePage), std::move(livePage), pageSize);
}

KavelinWorkspaceMessageReader::KavelinWorkspaceMessageReader(KavelinWorkspaceInboxRpcTransport transport,
                                                             KavelinWorkspaceInboxCacheStore store, Clock &clock)
    : _transport(std::move(transport)), _store(std::move(store)), _clock(&clock) {}

namespace history {

QString cursorLanePart(const std::optional<Instant> &at) { return at ? at->toIsoUtc() : QStringLiteral("null"); }

Task<KavelinWorkspaceMessagePage> messagePageRead(KavelinWorkspaceInboxRpcTransport transport,
                                                  KavelinWorkspaceInboxCacheStore store, Clock *clock, QString workspaceId,
                                                  QString conversationId, std::optional<Instant> before,
                                                  std::optional<QString> beforeId, std::optional<AbortSignal> abort) {
    const QString id = conversationId.trimmed().toLower();
    const QString cursorId = beforeId.value_or(QString()).trimmed().toLower();
    const QString lane = QStringList{QStringLiteral("message_page"), id, cursorLanePart(before),
                                     cursorId.isEmpty() ? QStringLiteral("null") : cursorId}
                             .join(QStringLiteral("::"));
    const KavelinWorkspaceScopedRead read = transport.beginRead(workspaceId, lane);
    const QString scope = transport.projectionScope(workspaceId);
    std::exception_ptr failure;
    try {
        bool timedOut = false;
        KavelinWorkspaceMessagePage page;
        try {
            auto work = [read, id, before, store, scope, workspaceId, abort](AbortSignal signal) {
                if (abort) AbortSignal(*abort).onAbort([signal]() mutable { signal.abort(); });
                return runMessagePage(read, id, before, store, scope, workspaceId, signal);
            };
            const QString operation = QStringLiteral("kavelin_message_page");
            page = co_await withTimeout<KavelinWorkspaceMessagePage>(*clock, KavelinWorkspaceMessageReader::kTimeoutMicros,
                                                                     work, operation);
        } catch (const TimeoutError &) {
            timedOut = true;
        }
        if (timedOut) {
            read.markAbandoned();
            throw KavelinWorkspaceTimeoutError("KAVELIN_WORKSPACE_MESSAGE_PAGE_TIMEOUT", KavelinWorkspaceMessageReader::kTimeoutMicros);
        }
        read.markCommitted();
        co_return page;
    } catch (...) {
        failure = std::current_exception();
    }
    read.markSettled();
    std::rethrow_exception(failure);
}

Task<QList<KavelinWorkspaceMessage>> messageListRead(KavelinWorkspaceInboxRpcTransport transport,
                                                     KavelinWorkspaceInboxCacheStore store, Clock *clock,
                                                     QString workspaceId, QString conversationId, int limit) {
    const QString id = conversationId.trimmed().toLower();
    const QString cacheKey = transport.cacheKey(workspaceId, QStringLiteral("messages"), id + QLatin1Char(':') + QString::number(limit));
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

Task<QList<KavelinWorkspaceMessage>> KavelinWorkspaceMessageReader::listMessages(QString workspaceId,
                                                                                 QString conversationId, int limit) const {
    return history::messageListRead(_transport, _store, _clock, std::move(workspaceId), std::move(conversationId),
                                           limit);
}

} // namespace kavelin::workspace_inbox
