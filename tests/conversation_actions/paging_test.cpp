#include "../inbox_screen/inbox_screen_fixture.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_inbox_coordinator.h"

#include <QSet>
#include <QTest>

namespace pagingtest {

const QString kExactPath = QStringLiteral("/rest/v1/rpc/kavelin_confidential_conversation_v2");

QStringList duplicatesOf(const QStringList &ids) {
    QSet<QString> seen;
    QStringList twice;
    for (const QString &id : ids)
        if (seen.contains(id)) twice << id;
        else seen.insert(id);
    return twice;
}

} // namespace pagingtest

using namespace pagingtest;

// The list pages to its end without holes or duplicates, and stops where it must.
class PagingTest final : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { _fx.stop(); }

    // How a next page ends the paging: a short page, a full page of rows already loaded (rows
    // that moved while scrolling), or a page that still brings rows.
    void nextPageEndsThePaging_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("rowsAfter");
        QTest::addColumn<bool>("more");
        QTest::newRow("short page") << QStringLiteral("short") << 24 + 10 << false;
        QTest::newRow("full page of loaded rows") << QStringLiteral("loaded") << 24 << false;
        QTest::newRow("full page of new rows") << QStringLiteral("new") << 24 + 48 << true;
    }
    void nextPageEndsThePaging() {
        QFETCH(QString, page);
        QFETCH(int, rowsAfter);
        QFETCH(bool, more);
        QVERIFY(_fx.start(screenConversations(24)));
        _fx.scriptWindow([page](const Json &params) {
            Json rows = Json::array();
            const bool next = params.contains("p_cursor_conv_id") && !params["p_cursor_conv_id"].is_null();
            if (!next) return screenConversations(24);
            const int limit = params["p_limit"].get<int>();
            if (page == QLatin1String("short")) return screenConversations(10, 25);
            if (page == QLatin1String("loaded")) {
                // The first rows again, as many as asked for: nothing new.
                for (int i = 0; i < limit; ++i) rows.push_back(screenConversation(i % 24 + 1, i));
                return rows;
            }
            return screenConversations(limit, 25);
        });
        KavelinMatureWorkspaceController &controller = makeController();
        await(controller.initialize());
        QVERIFY(controller.hasMoreItems());
        await(controller.loadMore());
        QCOMPARE(controller.items.size(), rowsAfter);
        QCOMPARE(controller.hasMoreItems(), more);
        QVERIFY(!controller.loadingMore);
        QCOMPARE(duplicatesOf(screenIds(controller.items)), QStringList());
        // Once exhausted, another page asks nothing.
        const int reads = _fx.requestCount(::kWindowPath);
        await(controller.loadMore());
        QCOMPARE(_fx.requestCount(::kWindowPath), reads + (more ? 1 : 0));
    }

    // A silent reconcile of a long list reads every loaded row again through the stand-in's own
    // window (pages of up to 1024): none is lost, nothing of the workspace's caches is dropped.
    void aReconcileOfALongListKeepsEveryRow() {
        QVERIFY(_fx.start(screenConversations(600)));
        KavelinMatureWorkspaceController &controller = makeController();
        await(controller.initialize());
        await(controller.loadToEnd());
        QCOMPARE(controller.items.size(), 600);
        const int before = _fx.requestCount(::kWindowPath);
        await(controller.load(true, KavelinMatureWorkspaceController::LoadOptions{
                                        .reconcileLoaded = true, .refreshCounts = false, .silent = true}));
        QCOMPARE(controller.items.size(), 600);
        QCOMPARE(duplicatesOf(screenIds(controller.items)), QStringList());
        QCOMPARE(_fx.requestCount(::kWindowPath) - before, 1);
        QVERIFY(json::member(_fx.lastBody(::kWindowPath), "p_limit") == Json(600));
    }

    // A backend that never runs out: every page brings one new row beside rows already loaded
    // (a full page, so paging goes on); the loop stops after 512 pages.
    void loadToEndStopsAtTheRoundCap() {
        QVERIFY(_fx.start(screenConversations(24)));
        _fx.scriptWindow([](const Json &params) {
            const bool next = params.contains("p_cursor_conv_id") && !params["p_cursor_conv_id"].is_null();
            if (!next) return screenConversations(24);
            const QString cursor = QString::fromStdString(params["p_cursor_conv_id"].get<std::string>());
            const int last = cursor.mid(1).toInt();
            const int limit = params["p_limit"].get<int>();
            Json rows = Json::array();
            for (int index = last + 2 - limit; index <= last + 1; ++index)
                rows.push_back(screenConversation(std::max(1, index), std::max(1, index)));
            return rows;
        });
        KavelinMatureWorkspaceController &controller = makeController();
        await(controller.initialize());
        const int first = _fx.requestCount(::kWindowPath);
        await(controller.loadToEnd());
        QCOMPARE(_fx.requestCount(::kWindowPath) - first, 512);
        QCOMPARE(controller.items.size(), 24 + 512);
        QCOMPARE(duplicatesOf(screenIds(controller.items)), QStringList());
        QVERIFY(controller.hasMoreItems());
        QVERIFY(!controller.loadingMore);
    }

    // A remembered conversation pinned above the first window is no row of the query's pages:
    // the loaded count leaves it out, and when its own page comes it stays one row.
    void pinnedRowOutsideTheCount() {
        Json rows = screenConversations(60);
        QVERIFY(_fx.start(rows));
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.live = false;
        inputs.lastConversation.restore = [](QString) -> Task<std::optional<QString>> {
            co_return std::optional<QString>(QStringLiteral("c050"));
        };
        KavelinMatureWorkspaceController &controller = _fx.makeController(std::move(inputs));
        await(controller.initialize());
        QVERIFY(_fx.spinUntil([&]() { return !controller.initialConversationId; }));
        QCOMPARE(controller.items.first().conversation->id, QStringLiteral("c050"));
        QCOMPARE(controller.items.size(), 25);
        QCOMPARE(controller.loadedQueryItemCount(), 24);
        await(controller.loadToEnd());
        QVERIFY(!controller.hasMoreItems());
        QCOMPARE(duplicatesOf(screenIds(controller.items)), QStringList());
        QCOMPARE(controller.items.size(), 60);
        QCOMPARE(controller.selectedConversationId, std::optional<QString>(QStringLiteral("c050")));
        // The window's cursor followed the query's own last row, never the pinned one.
        QCOMPARE(_fx.lastBody(::kWindowPath)["p_cursor_conv_id"].get<std::string>(), std::string("c024"));
    }

private:
    KavelinMatureWorkspaceController &makeController() {
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.live = false;
        return _fx.makeController(std::move(inputs));
    }
    InboxScreenStandin _fx;
};

KAVELIN_TEST(PagingTest)
#include "paging_test.moc"
