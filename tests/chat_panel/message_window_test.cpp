#include "chat_panel_test_support.h"
#include "support/test_registry.h"

#include "mature_workspace/kavelin_mature_message_window.h"

#include <QTest>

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
        QCOMPARE(merged.at(1).text, std::optional<QString>(QStringLiteral("nouveau"))); // the later list wins
    }

    // An older page usually goes wholly above the rows held, and is then put there without a
    // sort; every other shape takes the merge. Either way the window reads as the merge does.
    void anOlderPageReadsAsTheMergeWhateverItsShape() {
        const auto at = [](const QString &id, int minute, const QString &text = QStringLiteral("Bonjour")) {
            return chatMessage(id, minute, text);
        };
        KavelinWorkspaceMessage undated = at(QStringLiteral("u"), 0);
        undated.createdAt.reset();
        struct Case {
            const char *name;
            QList<KavelinWorkspaceMessage> held, page;
            QStringList ids;
        };
        const QList<Case> cases{
            {"wholly older", {at("m5", 5), at("m6", 6)}, {at("m3", 3), at("m4", 4)}, {"m3", "m4", "m5", "m6"}},
            {"a held id again, under an older time",
             {at("m5", 5), at("m6", 6)}, {at("m3", 3), at("m6", 4, QStringLiteral("doublon"))}, {"m3", "m5", "m6"}},
            {"the page out of order", {at("m5", 5)}, {at("m4", 4), at("m3", 3)}, {"m3", "m4", "m5"}},
            {"the page repeats an id", {at("m5", 5)}, {at("m3", 3), at("m3", 3, QStringLiteral("bis"))}, {"m3", "m5"}},
            {"same time, the id decides", {at("b", 5)}, {at("a", 5)}, {"a", "b"}},
            {"same time, the page's id sorts after", {at("a", 5)}, {at("b", 5)}, {"a", "b"}},
            {"the page overlaps the held rows", {at("m3", 3), at("m6", 6)}, {at("m2", 2), at("m4", 4)}, {"m2", "m3", "m4", "m6"}},
            {"an undated held row", {undated, at("m5", 5)}, {at("m3", 3)}, {"u", "m3", "m5"}},
            {"an empty page", {at("m5", 5)}, {}, {"m5"}},
        };
        for (const Case &c : cases) {
            KavelinMatureMessageWindow window;
            QVERIFY2(window.acceptLatest(window.beginLatestRequest(), chatPage(c.held, true)), c.name);
            const QList<KavelinWorkspaceMessage> merged = mergeKavelinMessageWindows(c.page, window.messages());
            const QList<KavelinWorkspaceMessage> shared = window.messages(); // held elsewhere too
            window.acceptOlder(chatPage(c.page, true));
            QCOMPARE(chatIds(window.messages()), c.ids);
            QCOMPARE(chatIds(merged), c.ids);
            for (qsizetype i = 0; i < merged.size(); ++i)
                QVERIFY2(window.messages().at(i).text == merged.at(i).text, c.name); // the held record wins
            QCOMPARE(chatIds(shared), chatIds(c.held)); // a copy taken before is left as it was
        }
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
        QCOMPARE(window.messages().at(1).text, std::optional<QString>(QStringLiteral("Bonjour")));
        QVERIFY(!window.hasOlder());

        // The newest page now starts at m5 and has more: everything strictly before m5 stays,
        // the page replaces the rest, the older cursor is untouched.
        KavelinWorkspaceMessagePage latest = chatPage({chatMessage(QStringLiteral("m5"), 5, QStringLiteral("modifié")),
                                                       chatMessage(QStringLiteral("m7"), 7)}, true);
        QVERIFY(window.acceptLatest(window.beginLatestRequest(), latest));
        QCOMPARE(chatIds(window.messages()), (QStringList{"m2", "m3", "m4", "m5", "m7"}));
        QCOMPARE(window.messages().at(3).text, std::optional<QString>(QStringLiteral("modifié")));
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
