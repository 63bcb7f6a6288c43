/*
 * Exercises the transport that decides whether the answer of an RPC read may still be used. A read
 * is begun on a lane of a workspace and gets a token; its answer is refused when a newer read took
 * the lane, the workspace or its data was invalidated, the user changed or the read was abandoned.
 * The tests usually begin a read, invoke a probe RPC, wait until the request has arrived, disturb
 * it, then advance the clock and check the error code. A begun read keeps its lane pending until
 * it is committed, settled, abandoned or swept away.
 */
#include "support/test_registry.h"
#include "inbox_standin_fixture.h"
#include "inbox_test_support.h"

#include "supabase/errors.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"
#include "workspace_inbox/kavelin_workspace_inbox_rpc_transport.h"

using namespace kavelin::workspace_inbox;

using standin::Request;
using standin::Response;

namespace {

// The probe's name and its path below must agree: handlers are registered by name, while arrived
// requests are awaited by path.
const QString kProbe = QStringLiteral("lane_probe_v1");
const QString kProbePath = QStringLiteral("/rest/v1/rpc/lane_probe_v1");

// Turns a captured failure into its code. No error gives an empty string and a foreign exception
// type gives "?", so neither can pass for an expected code.
QString codeOf(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("?");
}

// The probe answers {"tag": p_tag} after p_delay_ms on the server's clock.
Response probeAnswer(const Request &request) {
    // A body that is not JSON counts as an empty object, and missing parameters then mean no delay
    // and an empty tag.
    const Json params = request.json().value_or(Json::object());
    // The delay is scaled by 1000 for the server: 1000 ms becomes 1000000, which an advance of one
    // second lets through.
    const qint64 delay = params.value("p_delay_ms", 0);
    return Response::json(Json{{"tag", params.value("p_tag", "")}}).withDelay(delay * 1000);
}

// The tag comes back in the answer and shows which call it belongs to; the delays let a test
// choose the order of arrival.
Json probeParams(const char *tag, int delayMs) {
    return Json{{"p_workspace_id", kWorkspaceA}, {"p_tag", tag}, {"p_delay_ms", delayMs}};
}

} // namespace

// Uses the transport directly, without a repository, so that tokens, lanes and counters can be
// checked one by one.
class RpcTransportTest final : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QVERIFY(_fx.start());
        _fx.server->onRpc(kProbe, probeAnswer, QStringLiteral("chat"));
        // The user ids are kept because session keys and cache keys begin with them.
        _userA = _fx.addAgent(QStringLiteral("a@kavelin.test"));
        _userB = _fx.addAgent(QStringLiteral("b@kavelin.test"));
        _fx.signIn(QStringLiteral("a@kavelin.test"));
        _transport = std::make_unique<KavelinWorkspaceInboxRpcTransport>(_fx.client.get());
    }
    void cleanup() {
        // The transport holds a plain pointer to the fixture's client, so it goes first.
        _transport.reset();
        _fx.stop();
    }

    void scopesAndKeys() {
        const QString ws = QString::fromLatin1(kWorkspaceA);
        QCOMPARE(_transport->sessionKey(), _userA);
        // Outer spaces and capitals in the workspace id do not create a second scope.
        QCOMPARE(_transport->projectionScope(QStringLiteral("  ") + ws.toUpper() + QStringLiteral(" ")),
                 _userA + QStringLiteral("::") + ws);
        QCOMPARE(_transport->cacheKey(ws, QStringLiteral("window_v2"), QStringLiteral("k")),
                 _userA + QStringLiteral("::") + ws + QStringLiteral("::window_v2::k"));
        // The two numbers behind the scope are counters, and a new transport starts both at zero.
        QCOMPARE(_transport->cacheRevision(ws), _userA + QStringLiteral("::") + ws + QStringLiteral(":0:0"));
        // Clearing the workspace raises both counters, from 0:0 to 1:1; invalidating the data
        // raises only the second, giving 1:2. Both calls accept the id in a different spelling.
        _transport->invalidateWorkspace(ws.toUpper());
        _transport->invalidateDataReads(QStringLiteral(" ") + ws);
        QCOMPARE(_transport->cacheRevision(ws), _userA + QStringLiteral("::") + ws + QStringLiteral(":1:2"));
        await(_fx.client->auth().signOut());
        QCOMPARE(_transport->sessionKey(), QStringLiteral("session"));
        // After the sign-out the scope starts with "session", and the counters raised for the user
        // do not show up under it.
        QCOMPARE(_transport->cacheRevision(ws), QStringLiteral("session::") + ws + QStringLiteral(":0:0"));
        // A transport without a client still gives a usable key instead of failing.
        QCOMPARE(KavelinWorkspaceInboxRpcTransport(nullptr).sessionKey(), QStringLiteral("session"));
    }

    void tokensGrow() {
        const auto first = _transport->beginRead(QString::fromLatin1(kWorkspaceA), QStringLiteral("x"));
        // Another workspace, another lane and another kind of read still draw from the same token
        // sequence, which is why the second token is 2.
        const auto second = _transport->beginProjectionRead(QString::fromLatin1(kWorkspaceB), QStringLiteral("y"));
        QCOMPARE(first.token(), 1);
        QCOMPARE(second.token(), 2);
        QVERIFY(second.isProjectionRead());
    }

    // Two reads of one lane: the older one is refused whichever answer arrives first.
    void superseded_data() {
        // Order of arrival and kind of read are crossed into four rows, since the rule must not
        // depend on either.
        QTest::addColumn<bool>("olderAnswersFirst");
        QTest::addColumn<bool>("projection");
        QTest::newRow("older first, data") << true << false;
        QTest::newRow("newer first, data") << false << false;
        QTest::newRow("older first, projection") << true << true;
        QTest::newRow("newer first, projection") << false << true;
    }
    void superseded() {
        QFETCH(bool, olderAnswersFirst);
        QFETCH(bool, projection);
        const QString ws = QString::fromLatin1(kWorkspaceA);
        const QString lane = QStringLiteral("exact::c1");
        // Both reads are begun on the same workspace and lane, so the second takes the lane over
        // from the first.
        const auto begin = [&] {
            return projection ? _transport->beginProjectionRead(ws, lane) : _transport->beginRead(ws, lane);
        };
        const auto older = begin();
        Task<supabase::Answer> olderTask = older.invoke(kProbe, probeParams("older", olderAnswersFirst ? 1000 : 2000));
        const auto newer = begin();
        Task<supabase::Answer> newerTask = newer.invoke(kProbe, probeParams("newer", olderAnswersFirst ? 2000 : 1000));
        // The delays run on the shared clock, so both requests must be at the server before it
        // moves; a late one would be answered later than planned.
        QVERIFY(_fx.waitForRequests(kProbePath, 2));
        _fx.clock->advance(seconds(1));
        if (olderAnswersFirst) {
            // The older answer arrives while the newer read is still open, and is refused all the
            // same: beginning the newer read was enough.
            QCOMPARE(codeOf(awaitError(std::move(olderTask))), QString::fromLatin1(workspace_codes::readSuperseded));
            _fx.clock->advance(seconds(1));
            QCOMPARE(json::string(await(std::move(newerTask)).value["tag"]), QStringLiteral("newer"));
        } else {
            QCOMPARE(json::string(await(std::move(newerTask)).value["tag"]), QStringLiteral("newer"));
            // Committed before the older answer arrives, so that answer meets a lane that is
            // already finished and is still refused.
            newer.markCommitted();
            _fx.clock->advance(seconds(1));
            QCOMPARE(codeOf(awaitError(std::move(olderTask))), QString::fromLatin1(workspace_codes::readSuperseded));
        }
        // The failed older read left the newer one's pending entry alone until it settles.
        if (olderAnswersFirst) {
            // The newer answer has been delivered, yet the lane counts as pending: delivery alone
            // does not finish a read, the caller has to commit it.
            QCOMPARE(failureCode([&] { _transport->ensureLaneStable(ws, lane); }),
                     QString::fromLatin1(workspace_codes::readPending));
            newer.markCommitted();
        }
        // ensureLaneStable throws while a read is pending, so returning normally is the check.
        _transport->ensureLaneStable(ws, lane);
    }

    // A data invalidation refuses the counters read in flight and spares the list read.
    void dataInvalidation() {
        const QString ws = QString::fromLatin1(kWorkspaceA);
        // The counters use a plain read and the list a projection read; that kind is the
        // difference this test depends on.
        const auto counts = _transport->beginRead(ws, QStringLiteral("counts::k"));
        const auto list = _transport->beginProjectionRead(ws, QStringLiteral("window::k"));
        Task<supabase::Answer> countsTask = counts.invoke(kProbe, probeParams("counts", 1000));
        Task<supabase::Answer> listTask = list.invoke(kProbe, probeParams("list", 1000));
        QVERIFY(_fx.waitForRequests(kProbePath, 2));
        _transport->invalidateDataReads(ws);
        // The data lane was swept, the projection lane is still pending.
        _transport->ensureLaneStable(ws, QStringLiteral("counts::k"));
        // The projection read is still waiting for its answer, so its lane must go on reporting
        // it.
        QCOMPARE(failureCode([&] { _transport->ensureLaneStable(ws, QStringLiteral("window::k")); }),
                 QString::fromLatin1(workspace_codes::readPending));
        _fx.clock->advance(seconds(1));
        QCOMPARE(codeOf(awaitError(std::move(countsTask))), QString::fromLatin1(workspace_codes::dataInvalidated));
        // The list answer is accepted although the invalidation happened between its request and
        // its arrival.
        QCOMPARE(json::string(await(std::move(listTask)).value["tag"]), QStringLiteral("list"));
        list.markCommitted();
        _transport->ensureLaneStable(ws, QStringLiteral("window::k"));
    }

    // A projection read that a newer one superseded loses its protection from data invalidation.
    void supersededProjectionLosesProtection() {
        const QString ws = QString::fromLatin1(kWorkspaceA);
        const auto older = _transport->beginProjectionRead(ws, QStringLiteral("window::k"));
        const auto newer = _transport->beginProjectionRead(ws, QStringLiteral("window::k"));
        _transport->invalidateDataReads(ws);
        // The older read reports that it was superseded, not that the data was invalidated, while
        // the newer one passes the same check without throwing.
        QCOMPARE(failureCode([&] { older.ensureCurrent(); }), QString::fromLatin1(workspace_codes::readSuperseded));
        newer.ensureCurrent();
        newer.markCommitted();
    }

    void fullClear_data() {
        // A full clear spares neither kind of read, unlike a data invalidation, so both kinds run
        // through the same steps.
        QTest::addColumn<bool>("projection");
        QTest::newRow("data read") << false;
        QTest::newRow("projection read") << true;
    }
    void fullClear() {
        QFETCH(bool, projection);
        const QString ws = QString::fromLatin1(kWorkspaceA);
        const auto read = projection ? _transport->beginProjectionRead(ws, QStringLiteral("l"))
                                     : _transport->beginRead(ws, QStringLiteral("l"));
        Task<supabase::Answer> task = read.invoke(kProbe, probeParams("x", 1000));
        QVERIFY(_fx.waitForRequests(kProbePath, 1));
        _transport->invalidateWorkspace(QStringLiteral(" ") + ws.toUpper());
        // The lane is free straight after the clear, although the request has not been answered
        // yet.
        _transport->ensureLaneStable(ws, QStringLiteral("l"));
        _fx.clock->advance(seconds(1));
        QCOMPARE(codeOf(awaitError(std::move(task))), QString::fromLatin1(workspace_codes::cacheInvalidated));
        // Committing is refused as well, so a caller that still holds the read cannot finish it as
        // if nothing had happened.
        QCOMPARE(failureCode([&] { read.markCommitted(); }), QString::fromLatin1(workspace_codes::cacheInvalidated));
    }

    // Another user signing in, or signing out, while a read is in flight.
    void userChangeMidFlight_data() {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("another user") << false;
        QTest::newRow("sign-out") << true;
    }
    void userChangeMidFlight() {
        QFETCH(bool, signOut);
        const QString ws = QString::fromLatin1(kWorkspaceA);
        // A projection read is used, the kind that survives a data invalidation; a change of user
        // must stop it anyway.
        const auto read = _transport->beginProjectionRead(ws, QStringLiteral("identity"));
        Task<supabase::Answer> task = read.invoke(kProbe, probeParams("x", 1000));
        QVERIFY(_fx.waitForRequests(kProbePath, 1));
        if (signOut) await(_fx.client->auth().signOut());
        else _fx.signIn(QStringLiteral("b@kavelin.test"));
        // The key follows the session at once, before the old user's answer arrives.
        QCOMPARE(_transport->sessionKey(), signOut ? QStringLiteral("session") : _userB);
        _fx.clock->advance(seconds(1));
        QCOMPARE(codeOf(awaitError(std::move(task))), QString::fromLatin1(workspace_codes::cacheInvalidated));
    }

    // A read begun for one user and sent after the session changed never answers for either.
    void userChangedBeforeTheCall() {
        const QString ws = QString::fromLatin1(kWorkspaceA);
        const auto read = _transport->beginRead(ws, QStringLiteral("messages::c1"));
        // The session changes between beginning and sending, so the check must compare with the
        // user at the beginning and not the one at the time of the call.
        _fx.signIn(QStringLiteral("b@kavelin.test"));
        QCOMPARE(codeOf(awaitError(read.invoke(kProbe, probeParams("x", 0)))),
                 QString::fromLatin1(workspace_codes::cacheInvalidated));
    }

    void pendingLane_data() {
        // The number selects how the read ends: 0 commits, 1 settles and 2 abandons it.
        QTest::addColumn<int>("ending");
        QTest::newRow("committed") << 0;
        QTest::newRow("settled") << 1;
        QTest::newRow("abandoned") << 2;
    }
    void pendingLane() {
        QFETCH(int, ending);
        const QString ws = QString::fromLatin1(kWorkspaceA);
        const auto read = _transport->beginRead(ws, QStringLiteral("counts::k"));
        // The lane is pending from the moment the read begins; no request has been sent here.
        QCOMPARE(failureCode([&] { _transport->ensureLaneStable(ws.toUpper(), QStringLiteral("counts::k")); }),
                 QString::fromLatin1(workspace_codes::readPending));
        // The same lane name in workspace B is a different lane and must not be blocked.
        _transport->ensureLaneStable(QString::fromLatin1(kWorkspaceB), QStringLiteral("counts::k"));
        if (ending == 0) read.markCommitted();
        if (ending == 1) read.markSettled();
        if (ending == 2) read.markAbandoned();
        _transport->ensureLaneStable(ws, QStringLiteral("counts::k"));
        // All three endings free the lane, but only abandoning makes the read itself stale. After
        // a commit or a settle it still passes as current.
        if (ending == 2)
            QCOMPARE(failureCode([&] { read.ensureCurrent(); }), QString::fromLatin1(workspace_codes::readSuperseded));
        else
            read.ensureCurrent();
    }

    // An abandoned read (its time-out passed) whose answer still arrives is refused.
    void abandonedAnswerRefused() {
        const QString ws = QString::fromLatin1(kWorkspaceA);
        const auto read = _transport->beginRead(ws, QStringLiteral("messages::c1"));
        Task<supabase::Answer> task = read.invoke(kProbe, probeParams("late", 1000));
        QVERIFY(_fx.waitForRequests(kProbePath, 1));
        // Abandoned after the request left, so the server still answers one second later.
        read.markAbandoned();
        _fx.clock->advance(seconds(1));
        // An abandoned read fails with the same code as one that a newer read replaced.
        QCOMPARE(codeOf(awaitError(std::move(task))), QString::fromLatin1(workspace_codes::readSuperseded));
    }

    // Backend errors pass through unchanged, and the read is settled.
    void backendErrorSettles() {
        _fx.server->onRpc(QStringLiteral("broken_v1"),
                          [](const Request &) { return Response::postgrestError(400, QStringLiteral("P0001"), QStringLiteral("boom")); },
                          QStringLiteral("chat"));
        const QString ws = QString::fromLatin1(kWorkspaceA);
        const auto read = _transport->beginRead(ws, QStringLiteral("l"));
        const std::exception_ptr error = awaitError(read.invoke(QStringLiteral("broken_v1"), probeParams("x", 0)));
        try {
            // Rethrown to check the type too: callers need the backend's own exception with its
            // code, not a transport code.
            std::rethrow_exception(error);
        } catch (const supabase::PostgrestException &e) {
            QCOMPARE(e.code, QStringLiteral("P0001"));
        } catch (...) {
            QFAIL("the backend error must pass unchanged");
        }
        // The read was neither committed nor settled by the test, so the failed call itself must
        // have freed the lane.
        _transport->ensureLaneStable(ws, QStringLiteral("l"));
        // The call went to schema "chat" with the caller's parameters only.
        const auto sent = _fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/broken_v1"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().header("content-profile"), QByteArray("chat"));
        // The body must equal the caller's parameters exactly, so lanes and tokens stay out of the
        // request.
        COMPARE_INBOX_JSON(*sent.first().json(), probeParams("x", 0));
    }

    // protect settles a read whose action fails, and passes the failure on.
    void protectSettles() {
        const QString ws = QString::fromLatin1(kWorkspaceA);
        const auto read = _transport->beginRead(ws, QStringLiteral("l"));
        // A separate lane keeps this read from superseding the first.
        const auto newer = _transport->beginRead(ws, QStringLiteral("other"));
        // The closure is kept in a named variable because a coroutine lambda reads its captures
        // from the closure, which therefore has to live until the task is done.
        std::function<Task<int>()> action = [read]() -> Task<int> {
            read.markCommitted(); // fine: still current
            throw std::runtime_error("parse failed");
            // Never reached, but without a co_return the lambda would not be a coroutine, and the
            // throw would not travel through the task.
            co_return 0;
        };
        QCOMPARE(codeOf(awaitError(read.protect<int>(action))), QStringLiteral("parse failed"));
        _transport->ensureLaneStable(ws, QStringLiteral("l"));
        std::function<Task<int>()> ok = []() -> Task<int> { co_return 7; };
        // On success protect hands the value through and leaves the lane pending, so committing
        // remains the caller's duty.
        QCOMPARE(await(newer.protect<int>(ok)), 7);
        QCOMPARE(failureCode([&] { _transport->ensureLaneStable(ws, QStringLiteral("other")); }),
                 QString::fromLatin1(workspace_codes::readPending));
    }

private:
    // The transport is declared last and so destroyed before the fixture whose client it points
    // at.
    InboxStandin _fx;
    QString _userA;
    QString _userB;
    std::unique_ptr<KavelinWorkspaceInboxRpcTransport> _transport;
};

KAVELIN_TEST(RpcTransportTest)
#include "rpc_transport_test.moc"
