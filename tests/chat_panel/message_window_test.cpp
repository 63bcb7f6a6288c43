#include "chat_panel_test_support.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_message_window.h"

#include <QTest>
#include <functional>

using namespace kavelin::mature_workspace;

class MessageWindowTest final : public QObject {
    Q_OBJECT
private slots:
    void mergeKeepsOneRecordPerIdInTimeOrder() {
        KavelinWorkspaceMessage stale = chatMessage(QStringLiteral("b"), 2, QStringLiteral("ancien"));
        KavelinWorkspaceMessage fresh = chatMessage(QStringLiteral("b"), 2, QStringLiteral("nouveau"));
        KavelinWorkspaceMessage undated = chatMessage(QStringLiteral("z"), 0);
        undated.createdAt.reset();
        // Same time: ties by id in code-unit order ("B" sorts before "a").
        const KavelinWorkspaceMessage tieLow = chatMessage(QStringLiteral("B"), 5);
        const KavelinWorkspaceMessage tieHigh = chatMessage(QStringLiteral("a"), 5);
        const auto merged = mergeKavelinMessageWindows({chatMessage(QStringLiteral("c"), 3), stale, tieHigh},
                                                       {fresh, undated, tieLow});
        QCOMPARE(chatIds(merged), (QStringList{"z", "b", "c", "B", "a"}));
        QCOMPARE(merged.at(1).text(), std::optional<QString>(QStringLiteral("nouveau"))); // the later list wins
    }

    // An older page usually goes wholly above the rows held, and is then put there without a
    // sort; every other shape takes the merge. Either way the window reads as the merge does.
    void anOlderPageReadsAsTheMergeWhateverItsShape() {
        const auto at = [](const QString &id, int minute, const QString &text = QStringLiteral("Bonjour")) {
            return chatMessage(id, minute, text);
        };
        KavelinWorkspaceMessage undated = at(QStringLiteral("u"), 0);
        undated.createdAt.reset();
        // `inFront`: how many rows the window tells were only put in front (-1: it changed
        // otherwise, and says so).
        struct Case {
            const char *name;
            QList<KavelinWorkspaceMessage> held, page;
            QStringList ids;
            int inFront;
        };
        const QList<Case> cases{
            {"wholly older", {at("m5", 5), at("m6", 6)}, {at("m3", 3), at("m4", 4)}, {"m3", "m4", "m5", "m6"}, 2},
            {"a held id again, under an older time",
             {at("m5", 5), at("m6", 6)}, {at("m3", 3), at("m6", 4, QStringLiteral("doublon"))}, {"m3", "m5", "m6"}, -1},
            {"the page out of order", {at("m5", 5)}, {at("m4", 4), at("m3", 3)}, {"m3", "m4", "m5"}, -1},
            {"the page repeats an id", {at("m5", 5)}, {at("m3", 3), at("m3", 3, QStringLiteral("bis"))}, {"m3", "m5"}, -1},
            {"same time, the id decides", {at("b", 5)}, {at("a", 5)}, {"a", "b"}, 1},
            {"same time, the page's id sorts after", {at("a", 5)}, {at("b", 5)}, {"a", "b"}, -1},
            {"the page overlaps the held rows", {at("m3", 3), at("m6", 6)}, {at("m2", 2), at("m4", 4)}, {"m2", "m3", "m4", "m6"}, -1},
            {"an undated held row", {undated, at("m5", 5)}, {at("m3", 3)}, {"u", "m3", "m5"}, -1},
            {"an empty page", {at("m5", 5)}, {}, {"m5"}, -1},
        };
        // The page is the caller's alone, or shared with the page cache (which must keep it whole).
        for (const bool pageShared : {false, true})
            for (const Case &c : cases) {
                const QByteArray name = QByteArray(c.name) + (pageShared ? ", page shared" : ", page alone");
                KavelinMatureMessageWindow window;
                QVERIFY2(window.acceptLatest(window.beginLatestRequest(), chatPage(c.held, true)), name);
                const QList<KavelinWorkspaceMessage> merged = mergeKavelinMessageWindows(c.page, window.messages());
                const QList<KavelinWorkspaceMessage> shared = window.messages(); // held elsewhere too
                const KavelinMatureMessageWindow::Mark before = window.mark();
                const KavelinWorkspaceMessagePage cached = chatPage(c.page, true);
                if (pageShared) window.acceptOlder(cached);
                else window.acceptOlder(chatPage(c.page, true));
                QVERIFY2(chatIds(window.messages()) == c.ids, name);
                QCOMPARE(chatIds(merged), c.ids);
                for (qsizetype i = 0; i < merged.size(); ++i)
                    QVERIFY2(window.messages().at(i).text() == merged.at(i).text(), name); // the held record wins
                QVERIFY2(chatIds(shared) == chatIds(c.held), name); // a copy taken before is left as it was
                QVERIFY2(chatIds(cached.messages) == chatIds(c.page), name);
                for (qsizetype i = 0; i < c.page.size(); ++i) QVERIFY2(cached.messages.at(i) == c.page.at(i), name);
                const std::optional<qsizetype> inFront = window.rowsInFrontSince(before);
                QVERIFY2(inFront == (c.inFront < 0 ? std::nullopt : std::optional<qsizetype>(c.inFront)), name);
            }
    }

    // A reader that kept the window's messages is told how many were only put in front since:
    // older pages add up, anything else ends the count.
    void theMarkCountsOnlyOlderRowsPutInFront() {
        KavelinMatureMessageWindow window;
        QVERIFY(window.acceptLatest(window.beginLatestRequest(),
                                    chatPage({chatMessage(QStringLiteral("m7"), 7), chatMessage(QStringLiteral("m8"), 8)}, true)));
        const KavelinMatureMessageWindow::Mark start = window.mark();
        QCOMPARE(window.rowsInFrontSince(start), std::optional<qsizetype>(0));
        window.acceptOlder(chatPage({chatMessage(QStringLiteral("m5"), 5), chatMessage(QStringLiteral("m6"), 6)}, true));
        const KavelinMatureMessageWindow::Mark afterOne = window.mark();
        window.acceptOlder(chatPage({chatMessage(QStringLiteral("m4"), 4)}, true));
        QCOMPARE(window.rowsInFrontSince(start), std::optional<qsizetype>(3));
        QCOMPARE(window.rowsInFrontSince(afterOne), std::optional<qsizetype>(1));
        struct Step {
            const char *name;
            std::function<void(KavelinMatureMessageWindow &)> change;
        };
        const QList<Step> steps{
            {"the newest page again", [](KavelinMatureMessageWindow &w) {
                 w.acceptLatest(w.beginLatestRequest(), chatPage({chatMessage(QStringLiteral("m8"), 8)}, true));
             }},
            {"an overlapping older page", [](KavelinMatureMessageWindow &w) {
                 w.acceptOlder(chatPage({chatMessage(QStringLiteral("m3"), 3), chatMessage(QStringLiteral("m6"), 6)}, true));
             }},
            {"a reset", [](KavelinMatureMessageWindow &w) { w.reset(); }},
        };
        for (const Step &step : steps) {
            KavelinMatureMessageWindow changed = window;
            const KavelinMatureMessageWindow::Mark before = changed.mark();
            step.change(changed);
            QVERIFY2(!changed.rowsInFrontSince(before).has_value(), step.name);
            QVERIFY2(!changed.rowsInFrontSince(start).has_value(), step.name);
            QVERIFY2(changed.rowsInFrontSince(changed.mark()) == std::optional<qsizetype>(0), step.name);
        }
    }

    // Room in front: the records and their order stay, prepends then fit, and a list shared
    // with another holder leaves that holder's list as it was.
    void roomInFrontKeepsTheRecords() {
        const auto list = [](int count) {
            QList<KavelinWorkspaceMessage> messages;
            for (int n = 1; n <= count; ++n) messages.append(chatMessage(QStringLiteral("m%1").arg(n), n));
            return messages;
        };
        struct Case {
            const char *name;
            int held;
            bool shared;
            int room;
        };
        const QList<Case> cases{
            {"empty", 0, false, 3},      {"one record", 1, false, 1},  {"many records", 40, false, 100},
            {"shared", 5, true, 2},      {"no room asked", 4, false, 0}, {"shared, no room asked", 4, true, 0},
        };
        for (const Case &c : cases) {
            QList<KavelinWorkspaceMessage> messages = list(c.held);
            QList<KavelinWorkspaceMessage> other;
            if (c.shared) other = messages;
            reserveKavelinMessagesInFront(messages, c.room);
            QVERIFY2(chatIds(messages) == chatIds(list(c.held)), c.name);
            for (qsizetype i = 0; i < messages.size(); ++i) QVERIFY2(messages.at(i) == list(c.held).at(i), c.name);
            const KavelinWorkspaceMessage *firstHeld = messages.isEmpty() ? nullptr : messages.constData();
            for (int n = 0; n < c.room; ++n) messages.prepend(chatMessage(QStringLiteral("o%1").arg(n), 0));
            // A shared list was given a block of its own with the room in front: nothing moved.
            if (c.shared && c.room > 0 && firstHeld) QVERIFY2(messages.constData() + c.room == firstHeld, c.name);
            QVERIFY2(messages.size() == c.held + c.room, c.name);
            if (c.room > 0) QCOMPARE(messages.first().id, QStringLiteral("o%1").arg(c.room - 1));
            if (c.held > 0) QCOMPARE(messages.last().id, QStringLiteral("m%1").arg(c.held));
            if (c.shared) QVERIFY2(chatIds(other) == chatIds(list(c.held)), c.name);
        }
    }

    // A walk back of forty pages from the newest one: the first older page takes a block that
    // holds the whole walk, so no later page moves the records held into a new block.
    void aWalkBackFillsOneBlock() {
        constexpr int kPage = 100;
        constexpr int kPages = 40;
        int minute = kPage * (kPages + 1);
        const auto page = [&minute]() {
            QList<KavelinWorkspaceMessage> messages;
            minute -= kPage;
            for (int n = 0; n < kPage; ++n) messages.append(chatMessage(QStringLiteral("m%1").arg(minute + n, 5, 10, QLatin1Char('0')), minute + n));
            return chatPage(messages, true);
        };
        KavelinMatureMessageWindow window;
        const KavelinWorkspaceMessagePage newest = page();
        QVERIFY(window.acceptLatest(window.beginLatestRequest(), newest));
        const KavelinWorkspaceMessagePage first = page(); // shared, as the page cache does
        window.acceptOlder(first);
        const KavelinWorkspaceMessage *newestHeld = &window.messages().last();
        for (int p = 1; p < kPages; ++p) {
            const KavelinWorkspaceMessagePage older = page();
            window.acceptOlder(older);
            QCOMPARE(&window.messages().last(), newestHeld);
        }
        QCOMPARE(window.messages().size(), qsizetype(kPage * (kPages + 1)));
        QCOMPARE(window.messages().first().id, QStringLiteral("m00000"));
        QCOMPARE(window.messages().last().id, newest.messages.last().id);
    }

    void latestPageIsTakenOnlyForTheCurrentGeneration() {
        KavelinMatureMessageWindow window;
        const quint64 first = window.beginLatestRequest();
        const quint64 second = window.beginLatestRequest();
        QVERIFY(!window.acceptLatest(first, chatPage({chatMessage(QStringLiteral("old"), 1)})));
        QVERIFY(window.messages().isEmpty());
        QVERIFY(window.acceptLatest(second, chatPage({chatMessage(QStringLiteral("m9"), 9), chatMessage(QStringLiteral("m10"), 10)}, true)));
        QCOMPARE(chatIds(window.messages()), (QStringList{"m9", "m10"}));
        QVERIFY(window.hasOlder());
        // The window shares the page's records with the page cache instead of holding a second
        // copy of every message (a conversation of 2,000 messages is ~1.5 MB of records).
        const KavelinWorkspaceMessagePage cached = chatPage({chatMessage(QStringLiteral("c1"), 1), chatMessage(QStringLiteral("c2"), 2)}, true);
        KavelinMatureMessageWindow sharing;
        QVERIFY(sharing.acceptLatest(sharing.beginLatestRequest(), cached));
        QVERIFY(sharing.messages().isSharedWith(cached.messages));
        QCOMPARE(window.olderCursorId(), std::optional<QString>(QStringLiteral("m9")));

        window.reset();
        QVERIFY(!window.acceptLatest(second, chatPage({chatMessage(QStringLiteral("late"), 11)})));
        QVERIFY(window.messages().isEmpty());
        QVERIFY(!window.hasOlder());
        QVERIFY(!(window.olderCursorId()).has_value());
    }

    void reloadAfterOlderPagesKeepsTheHistoryBelowItsCursor() {
        KavelinMatureMessageWindow window;
        QVERIFY(window.acceptLatest(window.beginLatestRequest(),
                                    chatPage({chatMessage(QStringLiteral("m5"), 5), chatMessage(QStringLiteral("m6"), 6)}, true)));
        KavelinWorkspaceMessage heldOlder = chatMessage(QStringLiteral("m4"), 4, QStringLiteral("déjà là"));
        window.acceptOlder(chatPage({chatMessage(QStringLiteral("m3"), 3), heldOlder}, true));
        QVERIFY(window.olderLoaded());
        QCOMPARE(window.olderCursorId(), std::optional<QString>(QStringLiteral("m3")));
        // An overlapping older page: the record already held wins.
        window.acceptOlder([] {
            KavelinWorkspaceMessagePage page = chatPage({chatMessage(QStringLiteral("m2"), 2),
                                                         chatMessage(QStringLiteral("m3"), 3, QStringLiteral("doublon"))});
            return page;
        }());
        QCOMPARE(chatIds(window.messages()), (QStringList{"m2", "m3", "m4", "m5", "m6"}));
        QCOMPARE(window.messages().at(1).text(), std::optional<QString>(QStringLiteral("Bonjour")));
        QVERIFY(!window.hasOlder());

        // The newest page now starts at m5 and has more: everything strictly before m5 stays,
        // the page replaces the rest, the older cursor is untouched.
        KavelinWorkspaceMessagePage latest = chatPage({chatMessage(QStringLiteral("m5"), 5, QStringLiteral("modifié")),
                                                       chatMessage(QStringLiteral("m7"), 7)}, true);
        QVERIFY(window.acceptLatest(window.beginLatestRequest(), latest));
        QCOMPARE(chatIds(window.messages()), (QStringList{"m2", "m3", "m4", "m5", "m7"}));
        QCOMPARE(window.messages().at(3).text(), std::optional<QString>(QStringLiteral("modifié")));
        QVERIFY(!window.hasOlder());

        // Same cursor time: only ids that sort before the cursor id stay.
        KavelinWorkspaceMessagePage sameTime = chatPage({chatMessage(QStringLiteral("m4"), 4), chatMessage(QStringLiteral("m8"), 8)}, true);
        sameTime.nextBeforeCreatedAt = chatMessage(QString(), 4).createdAt;
        sameTime.nextBeforeId = QStringLiteral("m4");
        QVERIFY(window.acceptLatest(window.beginLatestRequest(), sameTime));
        QCOMPARE(chatIds(window.messages()), (QStringList{"m2", "m3", "m4", "m8"}));

        // A page without more rows (or without a cursor) keeps nothing of the older rows.
        QVERIFY(window.acceptLatest(window.beginLatestRequest(), chatPage({chatMessage(QStringLiteral("m9"), 9)})));
        QCOMPARE(chatIds(window.messages()), (QStringList{"m9"}));
    }
};

KAVELIN_TEST(MessageWindowTest)
#include "message_window_test.moc"
