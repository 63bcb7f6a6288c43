#include "support/test_registry.h"
#include "inbox_screen_fixture.h"

#include "inbox_screen/kavelin_mature_inbox_coordinator.h"

#include <QTest>

using namespace kavelin::mature_workspace;

namespace {

// The flat rows of a window request over `rows`, newest first, honouring the limit.
Json windowOf(const Json &rows, const Json &params) {
    // Takes rows from the front and ignores the cursor and the filters in `params`, so it only
    // suits scripts that answer first windows. A handler that must serve a second page has to skip
    // rows itself.
    Json page = Json::array();
    // The key is checked before it is read, so a request without a limit gets 24 rows, the size of
    // the first window.
    const int limit = params.contains("p_limit") ? params["p_limit"].get<int>() : 24;
    for (const Json &row : rows)
        if (int(page.size()) < limit) page.push_back(row);
    return page;
}

// The channel a window request asks for, empty for all channels.
std::string channelOf(const Json &params) {
    // A missing key and a JSON null both fail the string test, so either one reads as "all
    // channels".
    return params.value("p_channel", Json()).is_string() ? params["p_channel"].get<std::string>() : std::string();
}

// `whatsapp` WhatsApp conversations, then `messenger` more on Messenger.
Json twoChannels(int whatsapp, int messenger) {
    // The Messenger rows use numbers from 50 and 100 upwards, which keeps them apart from the
    // WhatsApp rows as long as `whatsapp` stays below 50; the callers use 10 and 30.
    Json rows = screenConversations(whatsapp);
    for (int i = 0; i < messenger; ++i) rows.push_back(screenConversation(50 + i, 100 + i, QStringLiteral("messenger")));
    return rows;
}

// Counts `total` for every counts request, answered after `delay` of fake time.
void scriptCounts(standin::StandinServer &server, int total, qint64 delay) {
    // The handler keeps `total` and `delay` by value because it runs long after this call has
    // returned. Scripting again affects later requests only: an answer already built keeps its own
    // total and delay, which lets a test have two different counts under way.
    server.onRpc(QStringLiteral("kavelin_confidential_support_inbox_counts_v2"),
                 [total, delay](const standin::Request &) {
                     standin::Response response = standin::Response::json(
                         Json{{"ok", true},
                              {"contract_version", "kavelin_confidential_counts_v2"},
                              {"counts",
                               {{"total", total}, {"unread", 0}, {"assigned", 0}, {"mine", 0}, {"unassigned", total},
                                {"open", total}, {"archived", 0}, {"blacklisted", 0}, {"channels", {{"all", total}, {"whatsapp", total}}}}}});
                     response.withDelay(delay);
                     return response;
                 },
                 kScreenChat);
}

// Tasks here start running when they are called, not when they are awaited, so this wrapper is
// already waiting on `task` when it returns. It takes the task by value so that the coroutine owns
// it while suspended; `done` must outlive the wrapper, and stays false for as long as the inner
// task has not finished.
Task<void> markDone(Task<void> task, bool *done) {
    co_await std::move(task);
    *done = true;
}

} // namespace

// Qt Test runs each private slot as a test function, except cleanup() and the slots ending in
// _data, which only supply rows to the function of the same name. The tests share nothing but the
// fixture, and each one starts it anew.
class CoordinatorTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after every test function and every data row, also when a failed QVERIFY
    // has returned early, so the next start() never meets a running fixture.
    void cleanup() { _fx.stop(); }

    // The first visible load reads one window of 24 rows; the counters follow; paging goes on in
    // pages of 48 until a short page ends it.
    void firstWindowThenPages() {
        // The 100 rows arrive as 24, then 48, then 28. The last page is shorter than its limit of
        // 48, and that is how the controller learns that there is nothing more to read.
        QVERIFY(_fx.start(screenConversations(100)));
        KavelinMatureWorkspaceController &controller = _fx.makeController();
        // A new controller reports loading before initialize() has run, so a view can show its
        // loading state from the first frame instead of an empty inbox.
        QVERIFY(controller.loading);
        QSignalSpy changed(&controller, &KavelinMatureWorkspaceController::changed);
        await(controller.initialize());
        QCOMPARE(controller.items.size(), 24);
        QCOMPARE(controller.items.first().conversation->id, QStringLiteral("c001"));
        QVERIFY(!controller.loading);
        QVERIFY(!controller.inboxError);
        QVERIFY(changed.count() >= 2);
        QCOMPARE(_fx.lastBody(kWindowPath)["p_limit"].get<int>(), 24);
        QVERIFY(controller.hasMoreItems());
        // The counters come from a read of their own that initialize() does not wait for, so they
        // have to be waited for separately.
        QVERIFY(_fx.spinUntil([&]() { return controller.counts.total == 100; }));

        await(controller.loadMore());
        QCOMPARE(controller.items.size(), 72);
        QCOMPARE(_fx.lastBody(kWindowPath)["p_limit"].get<int>(), 48);
        // The cursor is the last row already loaded: after the first window of 24 that is c024,
        // and the next page continues behind it.
        QCOMPARE(_fx.lastBody(kWindowPath)["p_cursor_conv_id"].get<std::string>(), std::string("c024"));
        await(controller.loadToEnd());
        QCOMPARE(controller.items.size(), 100);
        QVERIFY(!controller.hasMoreItems());
        QVERIFY(!controller.loadingMore);
        // The size alone would not notice a row loaded twice in place of a lost one; collecting
        // the ids in a set does, because duplicates collapse.
        const QStringList ids = screenIds(controller.items);
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 100);
    }

    // Two visible loads back to back: the second commits; the first, answering later, changes nothing.
    void staleWindowRefused() {
        QVERIFY(_fx.start(screenConversations(30)));
        KavelinMatureWorkspaceController &controller = _fx.makeController();
        await(controller.initialize());
        // The handler counts its own calls to tell the two loads apart, which only works if the
        // requests arrive in the order in which the loads were started.
        int calls = 0;
        // The first answer is slow.
        _fx.server->onRpc(kWindowRpc,
                          [&calls](const standin::Request &request) {
                              ++calls;
                              const Json params = request.json().value_or(Json());
                              standin::Response response = standin::Response::json(Json{
                                  {"rows", windowOf(calls == 1 ? screenConversations(3, 200) : screenConversations(5, 300), params)}});
                              if (calls == 1) response.withDelay(seconds(2));
                              return response;
                          },
                          kScreenChat);
        const int before = _fx.requestCount(kWindowPath);
        Task<void> first = controller.load(true);
        // The slow request must have reached the server before the second load starts. Otherwise
        // the second load could become call 1 and receive the delayed answer meant for the first.
        QVERIFY(_fx.waitForRequests(kWindowPath, before + 1));
        await(controller.load(true));
        // A visible reload of the same filters puts the fresh head in front of the loaded rows.
        QCOMPARE(screenIds(controller.items).first(), QStringLiteral("c300"));
        // The 5 fresh rows stand in front of the 24 already loaded, which makes 29. Had the late
        // answer been merged as well, its 3 rows would have made 32.
        QCOMPARE(controller.items.size(), 29);
        // Releases the overtaken answer. The counts and flags are checked again after it, since an
        // outdated load must neither add rows nor leave loading or refreshing set.
        _fx.clock->advance(seconds(2));
        await(std::move(first));
        QCOMPARE(controller.items.size(), 29);
        QVERIFY(!screenIds(controller.items).contains(QStringLiteral("c200")));
        QVERIFY(!controller.loading && !controller.refreshing);
    }

    // A filter change while a load awaits its window: the old answer is dropped; the new filters'
    // load commits.
    void filterChangeDropsOldAnswer() {
        const Json rows = twoChannels(10, 4);
        QVERIFY(_fx.start(rows));
        KavelinMatureWorkspaceController &controller = _fx.makeController();
        await(controller.initialize());
        QCOMPARE(controller.items.size(), 14);
        // Only the answer for all channels is delayed, by 3 s, so the unfiltered load is still
        // waiting when the Messenger load commits. The limit is not applied, because all 14 rows
        // fit into one window of 24.
        _fx.server->onRpc(kWindowRpc,
                          [rows](const standin::Request &request) {
                              const Json params = request.json().value_or(Json());
                              const std::string channel = channelOf(params);
                              Json page = Json::array();
                              for (const Json &row : rows)
                                  if (channel.empty() || row["channel"].get<std::string>() == channel) page.push_back(row);
                              standin::Response response = standin::Response::json(Json{{"rows", page}});
                              if (channel.empty()) response.withDelay(seconds(3));
                              return response;
                          },
                          kScreenChat);
        const int before = _fx.requestCount(kWindowPath);
        Task<void> old = controller.load(true);
        QVERIFY(_fx.waitForRequests(kWindowPath, before + 1));
        _fx.filters->setChannel(QStringLiteral("messenger"));
        // The change redacts the old dataset at once and loads 180 ms later.
        QVERIFY(controller.items.isEmpty());
        // Filter changes are gathered for 180 ms before they load. The fake clock does not move by
        // itself, so without this step the new load would not start.
        _fx.clock->advance(millis(180));
        QVERIFY(_fx.spinUntil([&]() { return controller.items.size() == 4; }));
        // Brings the old answer in after the new rows are on screen. If it were accepted, the list
        // would go from 4 Messenger rows back to the 14 rows of both channels.
        _fx.clock->advance(seconds(3));
        await(std::move(old));
        QCOMPARE(controller.items.size(), 4);
        QCOMPARE(controller.items.first().conversation->channel, QStringLiteral("messenger"));
        QVERIFY(controller.listIdentityCommitted());
    }

    // A failed reload over rows on screen: a transient failure keeps rows and caches; a fatal one
    // empties the list, the counters and the selection and clears the workspace's caches.
    void reloadFailure_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // `kept` drives every check of the test: with true the 24 rows, the selection, the total
        // of 30 and the cache revision must survive; with false all four must be gone or changed.
        QTest::addColumn<bool>("kept");
        QTest::newRow("overloaded") << 503 << QString() << QStringLiteral("busy") << true;
        // The digits 403 here are the milliseconds of a timestamp. They must not be taken for a
        // refused access, so the rows stay.
        QTest::newRow("reset at .403Z") << 500 << QString() << QStringLiteral("connection reset at 10:00:12.403Z") << true;
        // Status 400 and an empty code say nothing about access in this row; the wording of the
        // message alone makes the failure fatal. The two rows below reach the same result through
        // the status and through the code.
        QTest::newRow("permission denied") << 400 << QString() << QStringLiteral("permission denied for table") << false;
        QTest::newRow("forbidden status") << 403 << QString() << QStringLiteral("nope") << false;
        QTest::newRow("scope code") << 400 << QStringLiteral("42501") << QStringLiteral("refused") << false;
    }
    void reloadFailure() {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(bool, kept);
        QVERIFY(_fx.start(screenConversations(30)));
        KavelinMatureWorkspaceController &controller = _fx.makeController();
        await(controller.initialize());
        // Rows, selection and counters must all be in place before the failure, or the checks for
        // "emptied" would pass without anything having been cleared.
        controller.select(controller.items.at(2));
        QVERIFY(_fx.spinUntil([&]() { return controller.counts.total == 30; }));
        // Taken after the counters have settled, so that a difference later on can only come from
        // the failing reload.
        const QString revision = _fx.data->inboxCacheRevision(kScreenWs);
        _fx.server->onRpc(kWindowRpc,
                          [status, code, message](const standin::Request &) {
                              return standin::Response::postgrestError(status, code, message);
                          },
                          kScreenChat);
        await(controller.load(true));
        QVERIFY(controller.inboxError);
        QVERIFY(!controller.loading && !controller.refreshing);
        QCOMPARE(controller.items.size(), kept ? 24 : 0);
        QCOMPARE(controller.selectedConversationId.has_value(), kept);
        QCOMPARE(controller.counts.total, kept ? 30 : 0);
        // Compares two booleans, so it checks both directions: the revision must stay the same
        // when the rows are kept and must change when they are dropped.
        QCOMPARE(_fx.data->inboxCacheRevision(kScreenWs) == revision, kept);
    }

    // A window read that never answers fails after 30 s with rows kept.
    void timeoutKeepsRows() {
        QVERIFY(_fx.start(screenConversations(30)));
        KavelinMatureWorkspaceController &controller = _fx.makeController();
        await(controller.initialize());
        // A held response is never answered, so only the controller's own time limit can end the
        // read.
        _fx.server->onRpc(kWindowRpc, [](const standin::Request &) { return standin::Response::held(); }, kScreenChat);
        const int before = _fx.requestCount(kWindowPath);
        Task<void> reload = controller.load(true);
        // The clock moves only once the request has arrived, so the whole 30 s fall on a read that
        // is really waiting.
        QVERIFY(_fx.waitForRequests(kWindowPath, before + 1));
        QVERIFY(controller.refreshing);
        _fx.clock->advance(seconds(30));
        await(std::move(reload));
        QVERIFY(controller.inboxError);
        // The time-out flag tells this error from one the server sent, and it belongs to the
        // transient failures that keep the rows on screen.
        QVERIFY(controller.inboxError->timeout);
        QCOMPARE(controller.items.size(), 24);
        QVERIFY(!controller.refreshing);
    }

    // A first load that fails fatally leaves nothing; retry runs one load at a time and clears
    // the error when it succeeds.
    void firstLoadFailureAndRetry() {
        QVERIFY(_fx.start(screenConversations(5)));
        // Scripted before the controller exists, so that its very first window read fails and
        // there are no earlier rows to keep.
        _fx.server->onRpc(kWindowRpc,
                          [](const standin::Request &) {
                              return standin::Response::postgrestError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT expired"));
                          },
                          kScreenChat);
        KavelinMatureWorkspaceController &controller = _fx.makeController();
        await(controller.initialize());
        QVERIFY(controller.inboxError);
        QVERIFY(controller.items.isEmpty());
        QVERIFY(!controller.loading);
        // Puts the normal answers back in place of the failing script; without this both retries
        // would meet the 401 again.
        standin::installInboxRpcs(*_fx.server);
        const int before = _fx.requestCount(kWindowPath);
        // Neither retry is awaited before the other starts. The second finds retryingInbox set and
        // sends no request of its own, yet its task still completes, so a caller may await it like
        // the first.
        Task<void> first = controller.retryInbox();
        Task<void> second = controller.retryInbox();
        QVERIFY(controller.retryingInbox);
        await(std::move(first));
        await(std::move(second));
        QCOMPARE(_fx.requestCount(kWindowPath), before + 1);
        QVERIFY(!controller.retryingInbox);
        QVERIFY(!controller.inboxError);
        QCOMPARE(controller.items.size(), 5);
    }

    // A next-page answer that a reload of the same filters overtook is dropped and still
    // releases the paging flag.
    void staleNextPageReleasesFlag() {
        QVERIFY(_fx.start(screenConversations(100)));
        KavelinMatureWorkspaceController &controller = _fx.makeController();
        await(controller.initialize());
        const Json all = screenConversations(100);
        _fx.server->onRpc(kWindowRpc,
                          [all](const standin::Request &request) {
                              const Json params = request.json().value_or(Json());
                              // Only a next-page request carries a cursor, so its presence
                              // separates the slow page from the immediate reload.
                              const bool page = params.value("p_cursor_conv_id", Json()).is_string();
                              Json rows = Json::array();
                              const int limit = params["p_limit"].get<int>();
                              // A page starts at index 24, directly behind the first window, and
                              // with a limit of 48 it covers the indexes 24 to 71.
                              for (int i = page ? 24 : 0; i < int(all.size()) && int(rows.size()) < limit; ++i)
                                  rows.push_back(all[i]);
                              standin::Response response = standin::Response::json(Json{{"rows", rows}});
                              if (page) response.withDelay(seconds(2));
                              return response;
                          },
                          kScreenChat);
        const int before = _fx.requestCount(kWindowPath);
        Task<void> more = controller.loadMore();
        QVERIFY(controller.loadingMore);
        QVERIFY(_fx.waitForRequests(kWindowPath, before + 1));
        // Runs while the page is still waiting and makes it outdated. The reload returns the same
        // 24 rows, so the list does not grow.
        await(controller.load(true)); // visible reload of the same filters
        _fx.clock->advance(seconds(2));
        await(std::move(more));
        // This is the heart of the test: if the dropped page left loadingMore set, no further page
        // could be loaded until the filters changed or the controller was replaced.
        QVERIFY(!controller.loadingMore);
        QCOMPARE(controller.items.size(), 24);
        // Paging works again.
        const int pages = _fx.requestCount(kWindowPath);
        Task<void> again = controller.loadMore();
        QVERIFY(_fx.waitForRequests(kWindowPath, pages + 1));
        _fx.clock->advance(seconds(2));
        await(std::move(again));
        // The repeated page is accepted this time, and 24 + 48 gives 72 rows.
        QCOMPARE(controller.items.size(), 72);
    }

    // A page of the old filters answers while a page of the new ones runs: the new page keeps
    // the paging flag and adds its rows.
    void aStalePageLeavesTheNewFiltersPageRunning() {
        // Each channel has 30 rows, more than one window of 24, so both the unfiltered list and
        // the Messenger list have a next page to ask for.
        const Json rows = twoChannels(30, 30);
        QVERIFY(_fx.start(rows));
        KavelinMatureWorkspaceController &controller = _fx.makeController();
        await(controller.initialize());
        QCOMPARE(controller.items.size(), 24);
        _fx.server->onRpc(kWindowRpc,
                          [rows](const standin::Request &request) {
                              const Json params = request.json().value_or(Json());
                              const std::string channel = channelOf(params);
                              const bool page = params.value("p_cursor_conv_id", Json()).is_string();
                              const int limit = params["p_limit"].get<int>();
                              Json answer = Json::array();
                              int skipped = 0;
                              for (const Json &row : rows) {
                                  if (!channel.empty() && row["channel"].get<std::string>() != channel) continue;
                                  // `skipped` counts only rows that passed the channel test, so
                                  // the 24 rows left out belong to the requested list. For
                                  // Messenger 30 - 24 = 6 rows remain for the page.
                                  if (page && skipped++ < 24) continue;
                                  if (int(answer.size()) < limit) answer.push_back(row);
                              }
                              standin::Response response = standin::Response::json(Json{{"rows", answer}});
                              // The old page takes 5 s and the new one 10 s, so the outdated
                              // answer arrives first, in the middle of the new page's wait.
                              if (page) response.withDelay(channel.empty() ? seconds(5) : seconds(10));
                              return response;
                          },
                          kScreenChat);
        int before = _fx.requestCount(kWindowPath);
        Task<void> oldPage = controller.loadMore();
        QVERIFY(_fx.waitForRequests(kWindowPath, before + 1));
        _fx.filters->setChannel(QStringLiteral("messenger"));
        _fx.clock->advance(millis(180));
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading && controller.items.size() == 24; }));
        // Counted afresh, because the reload after the filter change has added a window request of
        // its own.
        before = _fx.requestCount(kWindowPath);
        Task<void> newPage = controller.loadMore();
        QVERIFY(_fx.waitForRequests(kWindowPath, before + 1));
        QVERIFY(controller.loadingMore);
        // The old page was asked for 180 ms before the new one, so it is due 5 s after its own
        // start and arrives here, while the new page still has 5 s to go.
        _fx.clock->advance(seconds(5));
        await(std::move(oldPage));
        // loadingMore now belongs to the new page. If the outdated page cleared it, a further
        // loadMore() could start beside the one still running.
        QVERIFY(controller.loadingMore);
        QCOMPARE(controller.items.size(), 24);
        _fx.clock->advance(seconds(5));
        await(std::move(newPage));
        QVERIFY(!controller.loadingMore);
        // The 24 rows of the first Messenger window plus the 6 of the page.
        QCOMPARE(controller.items.size(), 30);
        QCOMPARE(controller.items.last().conversation->channel, QStringLiteral("messenger"));
    }

    // The oldest-first sort is sent to the backend and its rows are shown; an unknown channel is
    // an error that keeps the caches and never closes the inbox.
    void sortAndUnsupportedFilter() {
        QVERIFY(_fx.start(screenConversations(30)));
        KavelinMatureWorkspaceController &controller = _fx.makeController();
        await(controller.initialize());
        _fx.filters->setSortOldestFirst(true);
        _fx.clock->advance(millis(180));
        // The size check alone could pass on rows of the old order, so the wait also asks for
        // loading to be over.
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading && !controller.items.isEmpty(); }));
        QCOMPARE(_fx.lastBody(kWindowPath)["p_sort_oldest_first"].get<bool>(), true);
        // Of 30 rows listed newest first, c030 is the last one, so it leads when the order is
        // turned round.
        QCOMPARE(controller.items.first().conversation->id, QStringLiteral("c030"));
        QVERIFY(!controller.inboxError);

        const QString revision = _fx.data->inboxCacheRevision(kScreenWs);
        const int before = _fx.requestCount(kWindowPath);
        // The filters refuse a channel they do not know: nothing changes, nothing is read.
        _fx.filters->setChannel(QStringLiteral("fax"));
        // Moves past the 180 ms in which a filter change would start its load, so the unchanged
        // request count below shows that none was scheduled.
        _fx.clock->advance(millis(180));
        QCOMPARE(_fx.filters->channel(), QStringLiteral("all"));
        QVERIFY(!controller.inboxError);
        QCOMPARE(_fx.requestCount(kWindowPath), before);
        QCOMPARE(_fx.data->inboxCacheRevision(kScreenWs), revision);
        QVERIFY(!controller.loading);
    }

    // A route id focuses the filters and is selected when its row loads; an empty or already
    // selected id only clears the pending id.
    void initialConversation() {
        Json rows = screenConversations(30);
        // c006 is the row at index 5. As it is closed, the filters have to widen to the status
        // "all" before its row can show up and be selected.
        rows[5]["status"] = "closed";
        QVERIFY(_fx.start(rows));
        KavelinMatureWorkspaceController &controller =
            _fx.makeController({.initialConversationId = QStringLiteral("  c006 ")});
        // The id is trimmed when the controller is made, so the blanks of the route text never
        // take part in a comparison.
        QCOMPARE(controller.initialConversationId, std::optional<QString>(QStringLiteral("c006")));
        await(controller.initialize());
        QCOMPARE(_fx.filters->status(), QStringLiteral("all"));
        QCOMPARE(controller.selectedConversationId, std::optional<QString>(QStringLiteral("c006")));
        QVERIFY(!controller.initialConversationId);
        QVERIFY(controller.selectedItem());

        // Covers both cases that need no read: c006 is selected already, and the second id is
        // empty once trimmed.
        const int before = _fx.requestCount(kWindowPath);
        await(controller.applyInitialConversationId(QStringLiteral("c006")));
        await(controller.applyInitialConversationId(QStringLiteral("   ")));
        QCOMPARE(_fx.requestCount(kWindowPath), before);
        QVERIFY(!controller.initialConversationId);

        await(controller.applyInitialConversationId(QStringLiteral("c010")));
        QCOMPARE(controller.selectedConversationId, std::optional<QString>(QStringLiteral("c010")));
        // A different id costs exactly one window read.
        QCOMPARE(_fx.requestCount(kWindowPath), before + 1);
    }

    // A remembered conversation that no longer exists is not selected and is forgotten.
    void rememberedConversationGone() {
        QVERIFY(_fx.start(screenConversations(5)));
        int forgotten = 0;
        QStringList saved;
        KavelinMatureWorkspaceController::Inputs inputs;
        // c999 is outside the 5 rows c001 to c005, so the first window cannot settle whether the
        // conversation still exists.
        inputs.lastConversation.restore = [](QString) -> Task<std::optional<QString>> {
            co_return std::optional<QString>(QStringLiteral("c999"));
        };
        inputs.lastConversation.forget = [&forgotten](QString) -> Task<void> {
            ++forgotten;
            co_return;
        };
        inputs.lastConversation.save = [&saved](QString, QString id) { saved << id; };
        KavelinMatureWorkspaceController &controller = _fx.makeController(std::move(inputs));
        await(controller.initialize());
        // The window lacks it: it is read by id in the background, found gone, and dropped.
        QVERIFY(_fx.spinUntil([&]() { return !controller.initialConversationId && forgotten >= 1; }));
        // One read by id is enough to decide; the answer that it is gone must not be asked for
        // again.
        QCOMPARE(_fx.requestCount(QStringLiteral("/rest/v1/rpc/kavelin_confidential_conversation_v2")), 1);
        QVERIFY(!controller.selectedConversationId);
        QCOMPARE(controller.items.size(), 5);
        controller.select(controller.items.at(1));
        controller.select(controller.items.at(1));
        // Choosing the same row twice saves it twice: the save hook is called on each select() and
        // does not compare with the earlier id.
        QCOMPARE(saved, QStringList({QStringLiteral("c002"), QStringLiteral("c002")}));
    }

    // After dispose a load that completes changes nothing and notifies nobody.
    void disposedControllerIgnoresAnswers() {
        QVERIFY(_fx.start(screenConversations(30)));
        KavelinMatureWorkspaceController &controller = _fx.makeController();
        await(controller.initialize());
        _fx.scriptWindow([](const Json &params) { return windowOf(screenConversations(3, 500), params); }, seconds(1));
        const int before = _fx.requestCount(kWindowPath);
        Task<void> reload = controller.load(true);
        QVERIFY(_fx.waitForRequests(kWindowPath, before + 1));
        // Created after the reload has started, so its opening notifications are not counted, and
        // before dispose(), so a signal sent by dispose() itself would be.
        QSignalSpy changed(&controller, &KavelinMatureWorkspaceController::changed);
        controller.dispose();
        _fx.clock->advance(seconds(1));
        await(std::move(reload));
        QCOMPARE(changed.count(), 0);
        // The 24 old rows stay as they were; dispose() does not empty the list, and the 3 rows of
        // the late answer are not merged in.
        QCOMPARE(controller.items.size(), 24);
    }

    // A reconcile that no longer returns a loaded row clears the workspace's caches and re-reads
    // the counters.
    void reconcileLostRow() {
        QVERIFY(_fx.start(screenConversations(10)));
        KavelinMatureWorkspaceController &controller = _fx.makeController();
        await(controller.initialize());
        QVERIFY(_fx.spinUntil([&]() { return controller.counts.total == 10; }));
        const QString revision = _fx.data->inboxCacheRevision(kScreenWs);
        // Removes one of the 10 loaded conversations on the server without telling the controller,
        // so only the reconcile can find out.
        _fx.server->setTable(QStringLiteral("conversations"), screenConversations(9), kScreenChat);
        const int counts = _fx.requestCount(kCountsPath);
        await(controller.load(true, {.reconcileLoaded = true, .silent = true}));
        QCOMPARE(controller.items.size(), 9);
        QVERIFY(_fx.data->inboxCacheRevision(kScreenWs) != revision);
        // The load does not wait for the counters, so the new total of 9 is waited for here.
        QVERIFY(_fx.spinUntil([&]() { return controller.counts.total == 9; }));
        QVERIFY(_fx.requestCount(kCountsPath) > counts);
    }

    // Two visible loads of the same filters share one counts read; other filters start their own
    // read even while one of the older filters runs.
    void oneCountsReadPerFilterGeneration() {
        QVERIFY(_fx.start(screenConversations(10)));
        KavelinMatureWorkspaceController &controller = _fx.makeController();
        await(controller.initialize());
        QVERIFY(_fx.spinUntil([&]() { return controller.counts.total == 10; }));
        // The 5 s delay keeps the first counts read open while the second load runs; with an
        // instant answer there would be nothing to share.
        scriptCounts(*_fx.server, 77, seconds(5));
        const int reads = controller.coordinator().countsReads();
        const int requests = _fx.requestCount(kCountsPath);
        await(controller.load(true));
        await(controller.load(true));
        // countsReads() counts the reads the coordinator started, and the request count shows what
        // reached the server. Checking both rules out a second read that was started but not yet
        // sent.
        QCOMPARE(controller.coordinator().countsReads(), reads + 1);
        QVERIFY(_fx.waitForRequests(kCountsPath, requests + 1));
        _fx.clock->advance(seconds(5));
        QVERIFY(_fx.spinUntil([&]() { return controller.counts.total == 77; }));
        QCOMPARE(_fx.requestCount(kCountsPath), requests + 1);

        // Other filters: their own read; the answer of the older filters, arriving after, is dropped.
        scriptCounts(*_fx.server, 41, seconds(5));
        await(controller.load(true));
        QVERIFY(_fx.waitForRequests(kCountsPath, requests + 2));
        // The answer with 41 is already under way and keeps its 5 s. The clock is not moved from
        // here on, so that read is still open when the closed filter starts its own, which makes
        // three since `reads` was taken.
        scriptCounts(*_fx.server, 3, seconds(1));
        _fx.filters->setStatus(QStringLiteral("closed"));
        await(controller.load(true));
        QCOMPARE(controller.coordinator().countsReads(), reads + 3);
        QVERIFY(_fx.waitForRequests(kCountsPath, requests + 3));
    }

    // A counts read that never answers gives up after 35 s: the counters on screen stay and the
    // error is kept.
    void countsReadTimesOut() {
        QVERIFY(_fx.start(screenConversations(10)));
        KavelinMatureWorkspaceController &controller = _fx.makeController();
        await(controller.initialize());
        QVERIFY(_fx.spinUntil([&]() { return controller.counts.total == 10; }));
        _fx.server->onRpc(QStringLiteral("kavelin_confidential_support_inbox_counts_v2"),
                          [](const standin::Request &) { return standin::Response::held(); }, kScreenChat);
        const int requests = _fx.requestCount(kCountsPath);
        // The load completes although its counts read is held, so a stuck counter never blocks the
        // rows.
        await(controller.load(true));
        QVERIFY(_fx.waitForRequests(kCountsPath, requests + 1));
        _fx.clock->advance(seconds(35));
        QVERIFY(_fx.spinUntil([&]() { return controller.countsError.has_value(); }));
        QVERIFY(controller.countsError->timeout);
        // The error is reported beside the old total of 10 and does not reset it to zero.
        QCOMPARE(controller.counts.total, 10);
    }

    // A meta refresh while one runs waits for it and reads nothing itself.
    void metaRefreshJoinsTheRunningRead() {
        QVERIFY(_fx.start(screenConversations(3)));
        int reads = 0;
        // Holds the meta read open until the test completes it. Copies share one state, so
        // completing `gate` here also wakes the coroutine that waits on its own copy.
        SharedCompletion<void> gate;
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.meta = [&reads, gate](QString, KavelinMatureWorkspaceMeta previous) -> Task<KavelinMatureWorkspaceMeta> {
            ++reads;
            // Copied into the coroutine before it suspends: a coroutine lambda's captures live in
            // the lambda object, not in the coroutine, while this copy and the parameter
            // `previous` stay with the coroutine.
            SharedCompletion<void> wait = gate;
            co_await wait;
            previous.capabilities.canLabel = true;
            co_return previous;
        };
        KavelinMatureWorkspaceController &controller = _fx.makeController(std::move(inputs));
        bool firstDone = false;
        bool secondDone = false;
        Task<void> first = markDone(controller.refreshMeta(), &firstDone);
        Task<void> second = markDone(controller.refreshMeta(), &secondDone);
        // Checked before anything is awaited: both refreshes have been called, and only the first
        // reached the input.
        QCOMPARE(reads, 1);
        QVERIFY(controller.metaLoading);
        QVERIFY(!firstDone);
        QVERIFY(!secondDone);
        gate.complete();
        await(std::move(first));
        await(std::move(second));
        QVERIFY(secondDone);
        QCOMPARE(reads, 1);
        QVERIFY(controller.capabilities.canLabel);
        QVERIFY(!controller.metaLoading);
        // Once settled, the next refresh reads again.
        await(controller.refreshMeta());
        QCOMPARE(reads, 2);
    }

private:
    InboxScreenStandin _fx;
};

KAVELIN_TEST(CoordinatorTest)
#include "coordinator_test.moc"
