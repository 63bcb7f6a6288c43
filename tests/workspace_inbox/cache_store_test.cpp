/*
 * Checks the in-memory side of the inbox cache: when a new read makes the reconciler drop a
 * workspace's cached answers, how the page cache evicts and prunes, and how an archive page and a
 * live page of messages become one. Reconciler tests share a store, a transport and a key prefix
 * that are rebuilt before each test. The merge is checked against a slower implementation written
 * out here, on random pages from fixed seeds and on hand-made cases. Each comparison runs with
 * lists that are still shared and with lists given up to the merge, because the merge may reuse
 * the latter in place.
 */
#include "support/test_registry.h"
#include "inbox_test_support.h"

#include "workspace_inbox/kavelin_workspace_cache_age.h"
#include "workspace_inbox/kavelin_workspace_cache_reconciler.h"
#include "workspace_inbox/kavelin_workspace_message_reader.h"

#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <tuple>

using namespace kavelin::workspace_inbox;

namespace {

// The workspace argument goes into the payload, while the item is always read for kA. Passing
// another workspace makes the two disagree, which changedProjectionPurgesData uses to obtain a
// protected projection.
KavelinWorkspaceInboxItem itemOf(const char *id, const char *workspace = kWorkspaceA) {
    return KavelinWorkspaceInboxItem::fromMap(Json{{"conversation", Json{{"id", id}, {"workspace_id", workspace}}}}, kA);
}

// A null time leaves createdAt unset, which pruning and merging treat differently from an old
// time.
KavelinWorkspaceMessage messageAt(const char *id, const char *at) {
    KavelinWorkspaceMessage m;
    m.id = QString::fromLatin1(id);
    if (at) m.createdAt = inboxAt(at);
    return m;
}

// The two halves of the cursor and the flag for more are set independently, so a page may carry a
// cursor without having more, or half a cursor.
KavelinWorkspaceMessagePage pageOf(std::initializer_list<KavelinWorkspaceMessage> messages, bool more = false,
                                   const char *cursorAt = nullptr, const char *cursorId = nullptr) {
    KavelinWorkspaceMessagePage page;
    for (const auto &m : messages) page.messages.append(m);
    page.hasMore = more;
    if (cursorAt) page.nextBeforeCreatedAt = inboxAt(cursorAt);
    if (cursorId) page.nextBeforeId = QString::fromLatin1(cursorId);
    return page;
}

// A copy of `page` with a list of its own, as a caller that keeps the page makes one to give up.
KavelinWorkspaceMessagePage ownCopy(const KavelinWorkspaceMessagePage &page) {
    KavelinWorkspaceMessagePage copy = page;
    // Copying a QList shares its data until one side writes. Without the detach the merge would be
    // handed a shared list, and the path that reuses a given-up list would go untested.
    copy.messages.detach();
    return copy;
}

// A copy of `page` still sharing its list.
KavelinWorkspaceMessagePage sharedCopy(const KavelinWorkspaceMessagePage &page) { return page; }

QStringList idsOf(const KavelinWorkspaceMessagePage &page) {
    QStringList ids;
    for (const auto &m : page.messages) ids.append(m.id);
    return ids;
}

// The history merge as it was first written (every message put in place by a sort), kept as
// the oracle of the one-pass merge.
namespace sortingmerge {

// Stands in for a missing time. It is midnight of 1 January 1970 in local time, so the instant
// depends on the machine's time zone; either way it is far older than the times used in these
// tests, and messages without a time sort as the oldest.
const Instant &localEpoch() {
    static const Instant epoch = Instant::fromDateTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0)));
    return epoch;
}
Instant messageTime(const KavelinWorkspaceMessage &m) { return m.createdAt.value_or(localEpoch()); }
// Orders by time, then by id as a string. Ids without padding would therefore sort "a10" before
// "a2", which is why runPage pads its numbers.
bool messageBefore(const KavelinWorkspaceMessage &a, const KavelinWorkspaceMessage &b) {
    const Instant ta = messageTime(a), tb = messageTime(b);
    if (ta != tb) return ta < tb;
    return a.id < b.id;
}
// Orders like messageBefore for messages that have a time, so cursors taken from messages and from
// pages can be compared with each other.
struct HistoryCursor {
    Instant at;
    QString id;
    bool operator<(const HistoryCursor &o) const { return at != o.at ? at < o.at : id < o.id; }
};
// A message without a time gives no cursor; the substitute epoch is for sorting and must not leak
// into a cursor.
std::optional<HistoryCursor> cursorOf(const KavelinWorkspaceMessage &m) {
    if (!m.createdAt) return std::nullopt;
    return HistoryCursor{*m.createdAt, m.id};
}
// Half a cursor counts as none. randomPage sets the halves separately and so produces this case
// often.
std::optional<HistoryCursor> cursorOf(const KavelinWorkspaceMessagePage &page) {
    if (!page.nextBeforeCreatedAt || !page.nextBeforeId) return std::nullopt;
    return HistoryCursor{*page.nextBeforeCreatedAt, *page.nextBeforeId};
}

// Joins both pages by id, keeps the newest pageSize messages, then raises the lower edge to where
// both pages are known to be complete. The result runs oldest first, and its cursor names the
// oldest kept message, or a page's own cursor where no message sits on the edge.
KavelinWorkspaceMessagePage merge(const KavelinWorkspaceMessagePage &archivePage,
                                  const KavelinWorkspaceMessagePage &livePage, int pageSize) {
    QHash<QString, KavelinWorkspaceMessage> byId;
    QStringList order;
    for (const auto *page : {&archivePage, &livePage})
        for (const auto &message : page->messages) {
            // The archive is walked first and insert overwrites, so the live copy of a message
            // wins. Inside one page the later copy wins: live {a0000@8, x@9, a0000@10} keeps a0000
            // at 10.
            if (!byId.contains(message.id)) order.append(message.id);
            byId.insert(message.id, message);
        }
    std::vector<KavelinWorkspaceMessage> merged;
    for (const QString &id : order) merged.push_back(byId.value(id));
    // The swapped arguments sort newest first. Ids are unique by now, so no two messages compare
    // equal and the unstable sort has a single possible result.
    std::sort(merged.begin(), merged.end(), [](const auto &a, const auto &b) { return messageBefore(b, a); });
    // A negative page size is treated as 0, and one larger than the list keeps the whole of it.
    std::vector<KavelinWorkspaceMessage> kept(merged.begin(), merged.begin() + std::min<std::size_t>(merged.size(), std::size_t(std::max(pageSize, 0))));
    std::optional<HistoryCursor> cursor = kept.empty() ? std::nullopt : cursorOf(kept.back());
    // A page that has more knows nothing below its own cursor. Messages of the other page from
    // below that point would hide a gap, so the edge moves up to the newest such cursor. With
    // nothing kept, as for page size 0, the first such cursor is taken as it is.
    for (const auto *page : {&livePage, &archivePage}) {
        const auto pageCursor = cursorOf(*page);
        if (page->hasMore && pageCursor && (!cursor || *cursor < *pageCursor)) cursor = pageCursor;
    }
    QSet<QString> keptIds;
    if (cursor) {
        // Compares times and not ids, so messages at the very instant of the cursor survive.
        // Messages without a time are dropped here, as their substitute epoch lies before the
        // cursor.
        std::erase_if(kept, [&](const KavelinWorkspaceMessage &m) { return messageTime(m) < cursor->at; });
        for (const auto &m : kept) keptIds.insert(m.id);
        // Takes back messages at the cursor's instant that the cap had cut off, so a run of equal
        // times is not split. The result may exceed the page size for this reason, and even page
        // size 0 can return messages.
        for (const auto &m : merged)
            if (messageTime(m) == cursor->at && !keptIds.contains(m.id)) {
                kept.push_back(m);
                keptIds.insert(m.id);
            }
    } else {
        for (const auto &m : kept) keptIds.insert(m.id);
    }
    // Looks for the lowest id at the edge, since the messages just taken back may sort below the
    // old cursor. The pointer goes into kept, so it has to be used before the final sort moves the
    // elements.
    const KavelinWorkspaceMessage *boundary = nullptr;
    for (const auto &m : kept) {
        const bool atBoundary = cursor ? (m.createdAt && *m.createdAt == cursor->at) : !m.createdAt;
        if (atBoundary && (!boundary || messageBefore(m, *boundary))) boundary = &m;
    }
    // If the boundary message has no time this leaves the cursor empty, and the fallback below
    // applies.
    if (boundary) cursor = cursorOf(*boundary);
    bool more = livePage.hasMore || archivePage.hasMore;
    // A message that was read but not kept must be reachable later, so it counts as more even when
    // neither page reported any.
    for (const auto &m : merged)
        if (!keptIds.contains(m.id)) more = true;
    // With no cursor from the messages, the newer of the pages' own cursors is used, whether or
    // not that page has more.
    if (!cursor) {
        const auto liveCursor = cursorOf(livePage);
        const auto archiveCursor = cursorOf(archivePage);
        if (liveCursor && archiveCursor) cursor = *liveCursor < *archiveCursor ? archiveCursor : liveCursor;
        else cursor = liveCursor ? liveCursor : archiveCursor;
    }
    std::sort(kept.begin(), kept.end(), messageBefore);
    KavelinWorkspaceMessagePage page;
    for (auto &m : kept) page.messages.append(std::move(m));
    // Without a cursor there is no way to ask for the next page, so none is announced. Example:
    // archive {n1, n2, a@1, b@2} and live {n1, c@3} at size 4 drop n1, but the oldest kept
    // message, n2, has no time, so hasMore is false.
    page.hasMore = more && cursor.has_value();
    if (cursor) {
        page.nextBeforeCreatedAt = cursor->at;
        page.nextBeforeId = cursor->id;
    }
    return page;
}

// A page of up to `most` messages (12 unless told) over few times and few ids (ties, repeats,
// no time at all), oldest first unless `shuffled`; the text tells which page a copy came from.
KavelinWorkspaceMessagePage randomPage(QRandomGenerator &random, const char *side, bool sorted, int most = 12,
                                       int ids = 16, int times = 8) {
    KavelinWorkspaceMessagePage page;
    // bounded() excludes its argument, so the count runs from 0 to most inclusive and empty pages
    // occur.
    const int count = random.bounded(most + 1);
    for (int i = 0; i < count; ++i) {
        KavelinWorkspaceMessage m;
        m.id = QStringLiteral("m%1").arg(random.bounded(ids));
        // Zero stands for no time; other values are seconds past a fixed base.
        const int time = random.bounded(times);
        if (time > 0) m.createdAt = Instant::fromMicros(1'767'000'000'000'000 + time * 1'000'000LL);
        m.setText(QStringLiteral("%1 %2").arg(QLatin1String(side)).arg(i));
        page.messages.append(m);
    }
    if (sorted) {
        std::sort(page.messages.begin(), page.messages.end(), messageBefore);
        // Mostly no repeated id inside a page, as the RPCs answer.
        if (random.bounded(4) > 0) {
            QSet<QString> seen;
            page.messages.removeIf([&seen](const KavelinWorkspaceMessage &m) {
                const bool again = seen.contains(m.id);
                seen.insert(m.id);
                return again;
            });
        }
    }
    page.hasMore = random.bounded(2);
    // Each half of the cursor is present two times in three and is drawn apart from the messages,
    // so it may be incomplete or name a message that the page does not hold.
    if (random.bounded(3) > 0) page.nextBeforeCreatedAt = Instant::fromMicros(1'767'000'000'000'000 + random.bounded(8) * 1'000'000LL);
    if (random.bounded(3) > 0) page.nextBeforeId = QStringLiteral("m%1").arg(random.bounded(16));
    return page;
}

} // namespace sortingmerge

// A page of sorted-merge test messages, oldest first: each "id@second" (no "@": no time), the
// text naming the page so that the copy that wins shows.
KavelinWorkspaceMessagePage timedPage(const char *side, std::initializer_list<const char *> messages) {
    KavelinWorkspaceMessagePage page;
    for (const char *spec : messages) {
        const QString text = QString::fromLatin1(spec);
        KavelinWorkspaceMessage m;
        m.id = text.section(u'@', 0, 0);
        if (text.contains(u'@')) m.createdAt = Instant::fromMicros(1'767'000'000'000'000 + text.section(u'@', 1).toLongLong() * 1'000'000);
        m.setText(QString::fromLatin1(side));
        page.messages.append(m);
    }
    return page;
}

// `count` messages "<prefix><n>" at seconds `from`, `from + 1`, ...
KavelinWorkspaceMessagePage runPage(const char *side, const char *prefix, int count, int from) {
    KavelinWorkspaceMessagePage page;
    for (int i = 0; i < count; ++i) {
        KavelinWorkspaceMessage m;
        m.id = QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i, 4, 10, QLatin1Char('0'));
        m.createdAt = Instant::fromMicros(1'767'000'000'000'000 + qint64(from + i) * 1'000'000);
        m.setText(QString::fromLatin1(side));
        page.messages.append(m);
    }
    return page;
}

} // namespace

class CacheStoreTest final : public QObject {
    Q_OBJECT
private slots:
    // The store and transport are reset before the reconciler is built on them, and the prefix is
    // taken from the new transport. The callback records which workspaces were dropped.
    void init() {
        _store = KavelinWorkspaceInboxCacheStore();
        _transport = KavelinWorkspaceInboxRpcTransport();
        _purged.clear();
        _reconciler = std::make_unique<KavelinWorkspaceCacheReconciler>(
            _store, _transport, [this](const QString &workspace) { _purged.append(workspace); });
        _prefix = _transport.projectionScope(kA) + QStringLiteral("::");
    }

    // A family {A, B} re-read with the same page size answering {A} drops the workspace.
    void familyLoss() {
        seedAnswers();
        KavelinWorkspaceCacheReconciler::Options family{.familyKey = _prefix + QStringLiteral("item_family::root::"),
                                                        .familyLimit = 50};
        // The first read of a family has nothing to be compared with, so it is accepted and
        // records {a, b}. The number after the items orders the reads; a later read carries a
        // higher one.
        QVERIFY(_reconciler->acceptItems(kA, {itemOf("a"), itemOf("b")}, 1, family));
        QVERIFY(_store.maps().windows.contains(_prefix + QStringLiteral("window_v2::k")));
        // A shorter page is not comparable: no drop, and the family keeps what it knew.
        auto shorter = family;
        // With a limit of 20, b may simply have fallen off the end, so its absence proves nothing.
        shorter.familyLimit = 20;
        QVERIFY(_reconciler->acceptItems(kA, {itemOf("a")}, 2, shorter));
        QCOMPARE(_store.maps().families.value(*family.familyKey)->ids, (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
        // At the original limit of 50 a single item comes back, so b was not cut off by the limit:
        // it is gone. The answer is false, the cached answers are dropped, and the family is
        // recorded afresh as {a}.
        QVERIFY(!_reconciler->acceptItems(kA, {itemOf("a")}, 3, family));
        QVERIFY(!_store.maps().windows.contains(_prefix + QStringLiteral("window_v2::k")));
        QCOMPARE(_store.maps().families.value(*family.familyKey)->ids, QSet<QString>{QStringLiteral("a")});
        QCOMPARE(_purged, QStringList{kA});
        // Dropping a workspace leaves :1:1 here, while the projection purge in
        // changedProjectionPurgesData leaves :0:1.
        QCOMPARE(_transport.cacheRevision(kA), _transport.projectionScope(kA) + QStringLiteral(":1:1"));
    }

    void authoritativeEmptyAndHidden() {
        seedAnswers();
        // An empty answer flagged as authoritative drops the workspace at once, even for a family
        // that was not recorded before.
        QVERIFY(!_reconciler->acceptItems(kA, {}, 1, {.emptyIsWorkspaceAuthoritative = true,
                                                      .familyKey = _prefix + QStringLiteral("f"), .familyLimit = 30}));
        QVERIFY(!_store.maps().windows.contains(_prefix + QStringLiteral("window_v2::k")));
        // The first drop emptied the answers, so they are put back to give the second one
        // something to remove. Hidden content is enough by itself: this read has an item and names
        // no family.
        seedAnswers();
        QVERIFY(!_reconciler->acceptItems(kA, {itemOf("a")}, 2, {.containsHidden = true}));
        QCOMPARE(_store.maps().counts.size(), 0);
        // Another workspace's entries were left alone.
        QVERIFY(_store.maps().windows.contains(_transport.projectionScope(QString::fromLatin1(kWorkspaceB)) + QStringLiteral("::w")));
    }

    // A confidential projection seen for the first time purges the answers, keeps projections.
    void changedProjectionPurgesData() {
        seedAnswers();
        // The payload names workspace B while the read is for kA, which gives a protected
        // projection. The read is still accepted: what was cached before it goes, and its own
        // family is recorded.
        QVERIFY(_reconciler->acceptItems(kA, {itemOf("a", kWorkspaceB)}, 4,
                                         {.familyKey = _prefix + QStringLiteral("f"), .familyLimit = 30}));
        QCOMPARE(_store.maps().windows.size(), 1); // only the other workspace's
        QCOMPARE(_store.maps().messagePages.size(), 0);
        QVERIFY(_store.maps().families.contains(_prefix + QStringLiteral("f")));
        QVERIFY(_store.maps().projections.projectionOrNull(QStringLiteral("a"), _transport.projectionScope(kA))->isProtected);
        QCOMPARE(_transport.cacheRevision(kA), _transport.projectionScope(kA) + QStringLiteral(":0:1"));
        // An older read with another verdict is refused and changes nothing.
        seedAnswers();
        // This read is numbered 3, below the 4 already applied, and would turn the protected
        // verdict back. It has to fail before touching the store, which is why the answers were
        // seeded again just above.
        QCOMPARE(failureCode([&] { (void)_reconciler->acceptItems(kA, {itemOf("a")}, 3); }),
                 QStringLiteral("KAVELIN_CONFIDENTIAL_PROJECTION_SUPERSEDED"));
        QVERIFY(_store.maps().windows.contains(_prefix + QStringLiteral("window_v2::k")));
    }

    void pageCacheLru() {
        KavelinWorkspaceMessagePageCache cache;
        for (int i = 0; i < 32; ++i) cache.remember(QStringLiteral("p%1").arg(i), pageOf({messageAt("m", "2026-01-01T00:00:00Z")}));
        // Not just a check: reading moves p0 to the recent end. Adding p32 to the 32 pages already
        // held then evicts p1, the least recently used one, instead of p0.
        QVERIFY(cache.read(QStringLiteral("p0")).has_value());
        cache.remember(QStringLiteral("p32"), pageOf({}));
        QCOMPARE(cache.size(), 32);
        QVERIFY(cache.read(QStringLiteral("p0")).has_value());
        QVERIFY(!cache.read(QStringLiteral("p1")).has_value());
        cache.removeConversation(QStringLiteral("p3"));
        QCOMPARE(cache.size(), 28); // p3, p30, p31 and p32 share the prefix
    }

    void pruning() {
        const auto page = std::make_shared<const KavelinWorkspaceMessagePage>(
            pageOf({messageAt("old", "2026-01-01T00:00:00Z"), messageAt("none", nullptr), messageAt("new", "2026-01-03T00:00:00Z")},
                   true, "2026-01-01T00:00:00Z", "old"));
        // When no message is older than the limit, the same shared page comes back and not a copy,
        // so the pointers are equal.
        QCOMPARE(pruneKavelinCachedMessagePage(page, inboxAt("2025-12-01T00:00:00Z")).get(), page.get());
        const auto pruned = pruneKavelinCachedMessagePage(page, inboxAt("2026-01-02T00:00:00Z"));
        // A message without a time is kept, since its age cannot be known. The page also keeps
        // saying that it has more.
        QCOMPARE(idsOf(*pruned), (QStringList{QStringLiteral("none"), QStringLiteral("new")}));
        QVERIFY(pruned->hasMore);
        KavelinWorkspaceMessagePageCache cache;
        cache.remember(QStringLiteral("a::1"), pageOf({messageAt("x", "2026-01-01T00:00:00Z")}));
        cache.remember(QStringLiteral("a::2"), *page);
        // Page a::1 holds a single message older than the limit and disappears with it, while a::2
        // still has messages and stays.
        cache.pruneBefore(QStringLiteral("a::"), inboxAt("2026-01-02T00:00:00Z"));
        QCOMPARE(cache.keys(), QStringList{QStringLiteral("a::2")});
        // A conversation without any time is not older than any limit, even one in 2030. The next
        // check has a first message time alone, which is enough to judge the age.
        QVERIFY(!kavelinCachedConversationIsOlder(KavelinWorkspaceConversation(), inboxAt("2030-01-01T00:00:00Z")));
        QVERIFY(kavelinCachedConversationIsOlder(
            KavelinWorkspaceConversation::fromMap(Json{{"first_message_at", "2026-01-01T00:00:00Z"}}, std::nullopt),
            inboxAt("2026-02-01T00:00:00Z")));
    }

    void historyMerge() {
        // Page size 3: the live page has no more, the archive has more from 11:50.
        auto live = pageOf({messageAt("l3", "2026-01-10T08:00:00Z"), messageAt("l2", "2026-01-10T09:00:00Z"),
                            messageAt("l1", "2026-01-10T12:00:00Z")},
                           false, "2026-01-10T08:00:00Z", "l3");
        auto archive = pageOf({messageAt("a1", "2026-01-10T11:50:00Z")}, true, "2026-01-10T11:50:00Z", "a1");
        // Newest first the messages are l1, a1, l2, l3, and size 3 keeps l1, a1, l2. The archive
        // knows nothing below 11:50, so l2 at 09:00 is dropped too and two messages remain, fewer
        // than the page size.
        const auto merged = mergeKavelinConfidentialHistoryPages(std::move(archive), std::move(live), 3);
        QCOMPARE(idsOf(merged), (QStringList{QStringLiteral("a1"), QStringLiteral("l1")}));
        QVERIFY(merged.hasMore);
        QCOMPARE(merged.nextBeforeCreatedAt->toIsoUtc(), QStringLiteral("2026-01-10T11:50:00.000Z"));
        QCOMPARE(merged.nextBeforeId, QStringLiteral("a1"));
    }

    void historyMergeBoundary() {
        // Three messages share the boundary time; only one is within the page size.
        const auto live = pageOf({messageAt("b3", "2026-01-10T09:00:00Z"), messageAt("b1", "2026-01-10T09:00:00Z"),
                                  messageAt("b2", "2026-01-10T09:00:00Z"), messageAt("n", "2026-01-10T10:00:00Z")},
                                 true, "2026-01-10T09:00:00Z", "b1");
        auto withSame = live;
        KavelinWorkspaceMessage liveForm = messageAt("n", "2026-01-10T10:00:00Z");
        liveForm.setText(QStringLiteral("live"));
        withSame.messages.last() = liveForm;
        KavelinWorkspaceMessage archivedForm = messageAt("n", "2026-01-10T10:00:00Z");
        archivedForm.setText(QStringLiteral("archive"));
        // Size 2 keeps n and b3; b2 and b1 share the 09:00 of b3 and are taken back, giving four
        // messages and the cursor b1. Both pages hold n, and the text shows that the live copy
        // won.
        const auto merged = mergeKavelinConfidentialHistoryPages(pageOf({archivedForm}), std::move(withSame), 2);
        QCOMPARE(idsOf(merged), (QStringList{QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("b3"), QStringLiteral("n")}));
        QCOMPARE(merged.nextBeforeId, QStringLiteral("b1"));
        QCOMPARE(merged.messages.last().text(), QStringLiteral("live"));
        QVERIFY(merged.hasMore);
        // Everything fits and neither side has more: no further page, whatever the cursor.
        const auto small = mergeKavelinConfidentialHistoryPages(pageOf({}, false, "2026-01-01T00:00:00Z", "z"),
                                                                pageOf({messageAt("x", "2026-01-10T09:00:00Z")}), 100);
        QVERIFY(!small.hasMore);
        QCOMPARE(idsOf(small), QStringList{QStringLiteral("x")});
    }

    // The one-pass merge gives the sorting merge's page on random pages, sorted or not.
    void historyMergeMatchesTheSortingMerge() {
        // A fixed seed makes the rounds repeatable, so a round number in a failure message leads
        // back to the same pages.
        QRandomGenerator random(20261216);
        // From keeping nothing to 100, which is above the 24 messages that two pages can hold
        // together and so never cuts.
        const int sizes[] = {0, 1, 2, 3, 5, 100};
        for (int round = 0; round < 20000; ++round) {
            // Every fifth round feeds unsorted pages, which the merge has to accept as well.
            const bool sorted = round % 5 != 0;
            const auto archive = sortingmerge::randomPage(random, "archive", sorted);
            const auto live = sortingmerge::randomPage(random, "live", sorted);
            const int pageSize = sizes[random.bounded(int(std::size(sizes)))];
            const auto expected = sortingmerge::merge(archive, live, pageSize);
            // These must own their lists. Copies that shared data with the originals would change
            // along with them if the merge wrote into a shared list, and the comparison below
            // would notice nothing.
            const auto archiveBefore = ownCopy(archive), liveBefore = ownCopy(live);
            const auto merged = mergeKavelinConfidentialHistoryPages(sharedCopy(archive), sharedCopy(live), pageSize);
            QVERIFY2(merged == expected, qPrintable(QStringLiteral("round %1: %2 against %3")
                                                        .arg(round)
                                                        .arg(idsOf(merged).join(u','), idsOf(expected).join(u','))));
            // Pages whose lists were still shared leave the other holders' as they were; pages
            // with lists of their own give the same page.
            QVERIFY(archive == archiveBefore && live == liveBefore);
            QVERIFY(mergeKavelinConfidentialHistoryPages(ownCopy(archive), ownCopy(live), pageSize) == expected);
        }
    }

    // Larger sorted pages, where the given-up archive holds the kept run and its messages move
    // inside it (replaced ones anywhere, the live ones between them, runs cut at both ends).
    void historyMergeOfLargerPagesMatchesTheSortingMerge() {
        QRandomGenerator random(20261217);
        for (int round = 0; round < 3000; ++round) {
            const auto archive = sortingmerge::randomPage(random, "archive", true, 60, 90, 40);
            const auto live = sortingmerge::randomPage(random, "live", true, 20, 90, 40);
            // Sizes run from 0 to 79 against at most 60 archived and 20 live messages, so the cap
            // falls at many different places in the merged run.
            const int pageSize = random.bounded(80);
            const auto expected = sortingmerge::merge(archive, live, pageSize);
            const auto moved = mergeKavelinConfidentialHistoryPages(ownCopy(archive), ownCopy(live), pageSize);
            QVERIFY2(moved == expected, qPrintable(QStringLiteral("round %1: %2 against %3")
                                                       .arg(round)
                                                       .arg(idsOf(moved).join(u','), idsOf(expected).join(u','))));
            QVERIFY(mergeKavelinConfidentialHistoryPages(sharedCopy(archive), sharedCopy(live), pageSize) == expected);
        }
    }

    // Given-up pages laid out in the archive's own list without growing it (the live copies
    // replacing the oldest archived ones, or the cap dropping them, so that the kept ones fit in
    // its length) and the cases beside that layout: each merge gives the sorting merge's page,
    // from pages given up with no spare room and from shared pages.
    void historyMergeInTheArchiveListMatchesTheSortingMerge() {
        struct Case {
            const char *name;
            KavelinWorkspaceMessagePage archive;
            KavelinWorkspaceMessagePage live;
            int pageSize;
        };
        // The live page repeats the oldest ids of the archive at later times. For 400, 40, 380 the
        // ids m0000 to m0039 move to seconds 380 to 419: 400 distinct messages remain, and the two
        // pages overlap at seconds 380 to 399. The page size is the sum of both lengths, so
        // nothing is cut.
        auto repeatingOldest = [](int archived, int repeated, int tiedAt) {
            auto live = runPage("live", "m", repeated, tiedAt);
            return Case{"", runPage("archive", "m", archived, 0), live, archived + repeated};
        };
        // Whether the result fits in the archive's list is a matter of counts. "The cap drops the
        // oldest" keeps a0006 to a0009, b0 and b1, 6 messages in a list of 10. The first growing
        // case has 10 archived messages plus the new c and z, 12 in all, and outgrows it.
        std::vector<Case> cases{
            {"live repeats the oldest, one tie", timedPage("archive", {"a0@0", "a1@1", "a2@2", "a3@3", "a4@4", "a5@5", "a6@6", "a7@7", "a8@8", "a9@9"}),
             timedPage("live", {"a0@9", "a1@10", "a2@11"}), 100},
            {"the cap drops the oldest, empty shells left", runPage("archive", "a", 10, 0), timedPage("live", {"b0@10", "b1@11"}), 6},
            {"cap and repeats together", runPage("archive", "a", 12, 0), timedPage("live", {"a0003@5", "a0000@12", "z@13"}), 7},
            {"replaced in the middle and at the end", runPage("archive", "a", 10, 0),
             timedPage("live", {"a0000@0", "a0004@4", "a0009@20", "a0001@21"}), 10},
            {"equal instants, ids decide", timedPage("archive", {"x1@5", "x3@5", "x5@5", "x7@6"}), timedPage("live", {"x1@4", "x0@5", "x2@5", "x4@5", "x6@5"}), 4},
            {"the cap inside a run of one instant", timedPage("archive", {"a@1", "b@2", "c@2", "d@2", "e@3"}), timedPage("live", {"a@2", "f@2", "g@3"}), 3},
            {"live all older than the archive", runPage("archive", "a", 8, 10), timedPage("live", {"a0000@0", "a0001@1", "a0002@2"}), 8},
            {"messages without a time", timedPage("archive", {"n1", "n2", "a@1", "b@2"}), timedPage("live", {"n1", "c@3"}), 4},
            {"nothing kept from the live page", runPage("archive", "a", 6, 10), timedPage("live", {"b@0", "c@1"}), 6},
            {"a repeated id inside the live page", runPage("archive", "a", 5, 0), timedPage("live", {"a0000@8", "x@9", "a0000@10"}), 10},
            {"a repeated id inside the archive", timedPage("archive", {"a@1", "b@2", "a@3", "c@4"}), timedPage("live", {"b@5", "d@6"}), 10},
            // The kept ones outgrow the archive's list: the live ones go after the archived ones and
            // are merged in from where the oldest of them falls, counted past the replaced ones.
            {"the list grows, replaced ones on both sides of the oldest live one", runPage("archive", "a", 10, 0),
             timedPage("live", {"a0001@1", "a0005@3", "c@5", "a0009@20", "z@21"}), 100},
            {"the list grows, the oldest replaced ones erased at its front", runPage("archive", "a", 10, 0),
             timedPage("live", {"a0000@4", "a0001@15", "x@16"}), 100},
            {"the list grows, equal instants at the oldest live one", timedPage("archive", {"a@1", "c@2", "e@2", "g@2", "i@3"}),
             timedPage("live", {"d@2", "f@2", "z@4"}), 100},
        };
        for (const auto &[archived, repeated, tiedAt] : {std::tuple{400, 40, 380}, std::tuple{400, 40, 400}, std::tuple{64, 64, 10}}) {
            Case c = repeatingOldest(archived, repeated, tiedAt);
            c.name = "a long window whose oldest messages the live page repeats";
            cases.push_back(c);
            // push_back copied the case, so it can be altered and added again. One less than the
            // number of distinct messages makes the cap drop exactly one.
            c.pageSize = archived - 1;
            c.name = "the same, the cap one short";
            cases.push_back(c);
        }
        {
            // Outgrown by hundreds: the live page as the backend answers it beside a window, its
            // oldest the window's newest (same ids and times), and one that only follows it.
            auto overlapping = runPage("live", "m", 650, 0);
            // Leaves m0350 to m0649, 300 messages. The first 50 repeat the window's newest, so the
            // result has 650 messages against a list of 400.
            overlapping.messages = overlapping.messages.mid(350);
            cases.push_back({"the live page repeats the window's newest and outgrows it", runPage("archive", "m", 400, 0), overlapping, 1000});
            // Here no ids are shared: n0000 starts at second 390, so ten instants coincide with
            // the window's newest messages and the result has 600.
            cases.push_back({"the live page interleaves with the window's newest and outgrows it", runPage("archive", "m", 400, 0),
                             runPage("live", "n", 200, 390), 1000});
        }
        for (const Case &c : cases) {
            for (const bool more : {false, true}) {
                auto archive = c.archive, live = c.live;
                archive.hasMore = more;
                // first() needs a non-empty list. Where the oldest archived message has no time,
                // only the id half of the cursor is set, so the page says it has more but offers
                // no usable cursor.
                if (more && !archive.messages.isEmpty()) {
                    archive.nextBeforeCreatedAt = archive.messages.first().createdAt;
                    archive.nextBeforeId = archive.messages.first().id;
                }
                const auto expected = sortingmerge::merge(archive, live, c.pageSize);
                const auto archiveBefore = ownCopy(archive), liveBefore = ownCopy(live);
                const auto shared = mergeKavelinConfidentialHistoryPages(sharedCopy(archive), sharedCopy(live), c.pageSize);
                QVERIFY(archive == archiveBefore && live == liveBefore); // still shared: untouched
                QVERIFY2(shared == expected, qPrintable(QStringLiteral("%1: %2 against %3")
                                                            .arg(QLatin1String(c.name), idsOf(shared).join(u','), idsOf(expected).join(u','))));
                // Lists of their exact length, as a page read whole and given up arrives.
                const auto moved = mergeKavelinConfidentialHistoryPages(ownCopy(archive), ownCopy(live), c.pageSize);
                QVERIFY2(moved == expected, qPrintable(QStringLiteral("%1 (given up): %2 against %3")
                                                           .arg(QLatin1String(c.name), idsOf(moved).join(u','), idsOf(expected).join(u','))));
            }
        }
    }

private:
    // Puts one window, one count and one message page under kA's prefix and one window under
    // workspace B, which a purge of kA has to leave alone. The keys are fixed, so calling it again
    // restores the entries without piling up more.
    void seedAnswers() {
        _store.maps().windows.insert(_prefix + QStringLiteral("window_v2::k"), {itemOf("a")});
        _store.maps().windows.insert(_transport.projectionScope(QString::fromLatin1(kWorkspaceB)) + QStringLiteral("::w"), {});
        _store.maps().counts.insert(_prefix + QStringLiteral("counts_v2::k"), KavelinWorkspaceInboxCounts());
        _store.maps().messagePages.remember(_prefix + QStringLiteral("message_pages::x"), KavelinWorkspaceMessagePage());
    }

    // The store and transport come before the reconciler, which was built on them, so that it is
    // destroyed first.
    KavelinWorkspaceInboxCacheStore _store;
    KavelinWorkspaceInboxRpcTransport _transport;
    std::unique_ptr<KavelinWorkspaceCacheReconciler> _reconciler;
    QStringList _purged;
    QString _prefix;
};

KAVELIN_TEST(CacheStoreTest)
#include "cache_store_test.moc"
