#include "standin_fixture.h"
#include "support/async_test.h"
#include "support/test_registry.h"

#include "runtime/async/timeout.h"
#include "runtime/json/json_async.h"

#include <QTest>
#include <QThread>

using namespace supabase;
using standin::Request;
using standin::Response;

namespace {

// Gives the ids in rising order, so a comparison does not depend on the order of the rows. A row
// without an integer id counts as -1 and spoils the comparison instead of dropping out of it.
QList<qint64> ids(json::View rows) {
    QList<qint64> out;
    for (const json::View row : rows.items())
        out.append(row["id"].integer().value_or(-1));
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// The REST layer through the client, against the stand-in: schemas, errors, filters whose text
// cannot change them, counts, and time-outs that close the connection.
class RestClientTest final : public QObject {
    Q_OBJECT
private slots:
    // Seeds the table afresh before each test, so the writes of one are not seen by the next. Rows
    // 1 and 2 differ in what stands between "a" and "b", rows 4 and 5 in what follows "100", which
    // is what the wildcard tests turn on.
    void init() {
        QVERIFY(_fx.start());
        _fx.server->setTable(QStringLiteral("contacts"),
                             Json::array({Json{{"id", 1}, {"name", "a*b,c"}, {"status", "open"}},
                                          Json{{"id", 2}, {"name", "a-long-b,c"}, {"status", "open"}},
                                          Json{{"id", 3}, {"name", "Dupont (Jean)"}, {"status", "done"}},
                                          Json{{"id", 4}, {"name", "100% sûr"}, {"status", "open"}},
                                          Json{{"id", 5}, {"name", "100 pour cent"}, {"status", "pending"}}}),
                             QStringLiteral("chat"));
    }
    void cleanup() { _fx.stop(); }

    void rpcOnAnotherSchema() {
        // The handler returns its own arguments inside a list, so the answer shows both what was
        // sent and how the rows mode shapes it.
        _fx.server->onRpc(QStringLiteral("settings_v1"),
                          [](const Request &request) { return Response::json(Json::array({*request.json()})); },
                          QStringLiteral("webvisitor"));
        RpcOptions options;
        options.schema = QStringLiteral("webvisitor");
        // Asks for the one row itself: the list [{"p_id":7}] comes back as {"p_id":7}.
        options.rows = RpcOptions::Rows::single;
        // Read in place, shaped by the rows mode.
        const Answer read = await(_fx.client->rpcAnswer(QStringLiteral("settings_v1"), Json{{"p_id", 7}}, options));
        COMPARE_JSON(read.value, (Json{{"p_id", 7}}));
        const Request sent = _fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/settings_v1")).value(0);
        QCOMPARE(sent.method, QByteArray("POST"));
        // A POST names its schema in content-profile. Reads name it in accept-profile, as the
        // ilike test checks.
        QCOMPARE(sent.header("content-profile"), QByteArray("webvisitor"));
        QCOMPARE(sent.header("apikey"), _fx.server->publishableKey().toUtf8());
        // Without a session the key is the bearer.
        QCOMPARE(sent.bearerToken(), _fx.server->publishableKey());
    }

    // An answer of the size a window of rows makes is decoded on a worker thread, then shaped
    // as a small one; a large broken one still fails as an unreadable answer.
    void largeAnswersAreDecodedOffTheUiThread() {
        // The text is 54 bytes, so 6000 rows make more than 324,000 bytes, and the check below
        // holds that against the threshold.
        Json rows = Json::array();
        for (int i = 0; i < 6000; ++i)
            rows.push_back(Json{{"id", i}, {"preview", "Bonjour, ma commande est-elle partie ? Merci d'avance."}});
        QVERIFY(json::dump(rows).size() >= json::kOffThreadFrom);
        _fx.server->onRpc(QStringLiteral("window_v1"), [rows](const Request &) { return Response::json(rows); });
        _fx.server->onRpc(QStringLiteral("broken_v1"), [rows](const Request &) {
            Response response = Response::json(rows);
            // Takes off the closing bracket, so the text is sound up to its very last byte and the
            // fault shows once all of it has been read.
            response.body.chop(1);
            return response;
        });
        int before = json::textsReadOffThread();
        const Json answer = await(_fx.client->rpcAnswer(QStringLiteral("window_v1"))).value.toJson();
        QCOMPARE(json::textsReadOffThread() - before, 1);
        QVERIFY(answer == rows);
        before = json::textsReadOffThread();
        QVERIFY_THROWS_EXCEPTION(TransportException, await(_fx.client->rpcAnswer(QStringLiteral("broken_v1"))));
        // The failed decoding counts as a read on the worker too, so the error had to travel back
        // from there to the caller.
        QCOMPARE(json::textsReadOffThread() - before, 1);
        // A small answer is read at once.
        before = json::textsReadOffThread();
        QCOMPARE(ids(await(_fx.client->from(QStringLiteral("contacts")).schema(QStringLiteral("chat")).select(QStringLiteral("id")).executeAnswer()).rows.value),
                 (QList<qint64>{1, 2, 3, 4, 5}));
        QCOMPARE(json::textsReadOffThread() - before, 0);
    }

    // A client made on a worker thread, with its own clock, keeps its calls there: each resumes
    // on that thread, a large answer read on the reader pool included, and the caller's thread
    // is handed only what they gave.
    void aClientOnAWorkerThreadKeepsItsCallsThere() {
        Json rows = Json::array();
        for (int i = 0; i < 6000; ++i)
            rows.push_back(Json{{"id", i}, {"preview", "Bonjour, ma commande est-elle partie ? Merci d'avance."}});
        QVERIFY(json::dump(rows).size() >= json::kOffThreadFrom);
        _fx.server->onRpc(QStringLiteral("window_v1"), [rows](const Request &) { return Response::json(rows); });
        _fx.server->onRpc(QStringLiteral("small_v1"), [](const Request &) { return Response::json(Json::array({1})); });
        // Sizes start at -1 so that a call which gave no answer cannot pass for one that gave an
        // empty list.
        struct Seen {
            qsizetype large = -1;
            qsizetype small = -1;
            int elsewhere = 0; // resumptions off the worker thread
            QString error;
            bool done = false;
        };
        Seen seen; // touched on this thread only
        QThread worker;
        worker.start();
        // An empty object that lives on the worker, there to give invokeMethod a thread to run its
        // lambdas on. onCaller does the same for the way back.
        QObject onWorker;
        onWorker.moveToThread(&worker);
        QObject onCaller;
        std::unique_ptr<FakeClock> clock;
        std::unique_ptr<SupabaseClient> client;
        Task<void> calls;
        // URL and key are read here, before the hop, so the worker does not touch the fixture. The
        // URL ends in a slash, and the calls must still reach their handlers.
        const QString url = _fx.server->url() + QStringLiteral("/");
        const QString key = _fx.server->publishableKey();
        // The target lives on another thread, so this call is queued: it returns at once and the
        // lambda runs in the worker's event loop. Clock, client and coroutine are all made there.
        QMetaObject::invokeMethod(&onWorker, [&]() {
            clock = std::make_unique<FakeClock>();
            ClientOptions options;
            options.url = url;
            options.publishableKey = key;
            // A bare pointer: the clock has to outlive the client, and the teardown below resets
            // them in that order.
            options.clock = clock.get();
            options.sessionStorage = std::make_shared<MemorySecureStorage>();
            options.sessionStorageKey = QStringLiteral("kavelin.auth.session");
            client = std::make_unique<SupabaseClient>(options);
            // The coroutine captures nothing and takes all it needs as parameters. Parameters live
            // in the coroutine's frame, while captures would belong to a temporary closure that is
            // gone by the time the first co_await resumes.
            calls = [](SupabaseClient &through, QObject *caller, Seen *seen, QThread *thread) -> Task<void> {
                qsizetype large = -1;
                qsizetype small = -1;
                int elsewhere = 0;
                QString error;
                try {
                    large = qsizetype((co_await through.rpcAnswer(QStringLiteral("window_v1"))).value.size());
                    // Checked right after each co_await, as that is the point where a resumption
                    // on a wrong thread would show.
                    if (QThread::currentThread() != thread) ++elsewhere;
                    small = qsizetype((co_await through.rpcAnswer(QStringLiteral("small_v1"))).value.size());
                    if (QThread::currentThread() != thread) ++elsewhere;
                } catch (const std::exception &e) {
                    error = QString::fromUtf8(e.what());
                }
                // The results go back as copies through the caller's event loop. Seen is thus
                // written on one thread and needs no lock, and done is set with the other members
                // already in place.
                QMetaObject::invokeMethod(caller, [seen, large, small, elsewhere, error]() {
                    seen->large = large;
                    seen->small = small;
                    seen->elsewhere = elsewhere;
                    seen->error = error;
                    seen->done = true;
                });
            }(*client, &onCaller, &seen, &worker);
        });
        // The caller has to keep its event loop turning here, or the posted results would not be
        // delivered.
        QVERIFY(spinUntil([&]() { return seen.done; }));
        QCOMPARE(seen.error, QString());
        QCOMPARE(seen.large, qsizetype(6000));
        QCOMPARE(seen.small, qsizetype(1));
        QCOMPARE(seen.elsewhere, 0);
        // The teardown runs on the thread that owns these objects, and blocks until it is over so
        // that quit cannot overtake it. The finished coroutine goes first, since it refers to the
        // client, then the client, then the clock it points to.
        QMetaObject::invokeMethod(&onWorker, [&]() {
            calls = Task<void>();
            client.reset();
            clock.reset();
        }, Qt::BlockingQueuedConnection);
        worker.quit();
        // A QThread must not be destroyed while it still runs, so the test waits for its end.
        QVERIFY(worker.wait(60000));
    }

    // PGRST202 is how PostgREST answers a function it cannot find. The code, the status and the
    // message with the function's name must all reach the caller.
    void missingRpc() {
        const auto error = awaitError(_fx.client->rpcAnswer(QStringLiteral("missing_v1"), Json{{"p_id", 1}}));
        // Rethrowing a null exception_ptr is undefined, so the call is first seen to have failed.
        QVERIFY(error);
        try {
            std::rethrow_exception(error);
        } catch (const PostgrestException &e) {
            QCOMPARE(e.code, QStringLiteral("PGRST202"));
            QCOMPARE(e.status, 404);
            QVERIFY(e.message.contains(QStringLiteral("missing_v1")));
        }
    }

    // The caller's "*" and "," neither widen the pattern nor end the value.
    void ilikeTextCannotChangeTheFilter() {
        const QueryAnswer result = await(_fx.client->from(QStringLiteral("contacts"))
                                             .schema(QStringLiteral("chat"))
                                             .select(QStringLiteral("id,name"))
                                             .ilike(QStringLiteral("name"), LikePattern::contains(QStringLiteral("A*B,c")))
                                             .executeAnswer());
        // Row 2, "a-long-b,c", would match as well if the "*" in the text still stood for any run
        // of characters.
        QCOMPARE(ids(result.rows.value), (QList<qint64>{1}));
        const Request sent = _fx.server->requestsTo(QStringLiteral("/rest/v1/contacts")).value(0);
        QCOMPARE(sent.header("accept-profile"), QByteArray("chat"));
        // The outer stars come from contains. The caller's "*" became "_", which matches exactly
        // one character, so "A*B,c" finds "a*b,c" whatever the case.
        QCOMPARE(sent.queryValue(QStringLiteral("name")), QStringLiteral("ilike.*A_B,c*"));
        QCOMPARE(sent.query.query(QUrl::FullyEncoded), QStringLiteral("select=id%2Cname&name=ilike.%2AA_B%2Cc%2A"));

        // "%" in the text is a percent sign, not a run of anything.
        const QueryAnswer percent = await(_fx.client->from(QStringLiteral("contacts"))
                                              .schema(QStringLiteral("chat"))
                                              .ilike(QStringLiteral("name"), LikePattern::startsWith(QStringLiteral("100%")))
                                              .executeAnswer());
        // Row 5, "100 pour cent", also starts with 100 and would come back if the "%" were still a
        // wildcard.
        QCOMPARE(ids(percent.rows.value), (QList<qint64>{4}));
    }

    // A naive paste of this text into or(...) would add "id.gt.0" and return every row.
    void orPartsCannotBeBrokenOutOf() {
        // The quote is meant to end a quoted value and the bracket to close the group around it.
        const QString text = QStringLiteral("x\"),id.gt.(0");
        // The first two parts match no row when the text is taken as text, so the third alone
        // gives row 3. Its value has brackets of its own, which must survive too.
        const QueryAnswer result = await(_fx.client->from(QStringLiteral("contacts"))
                                             .schema(QStringLiteral("chat"))
                                             .orFilter({Filter::ilike(QStringLiteral("name"), LikePattern::contains(text)),
                                                        Filter::eq(QStringLiteral("status"), text),
                                                        Filter::eq(QStringLiteral("name"), "Dupont (Jean)")})
                                             .executeAnswer());
        QCOMPARE(ids(result.rows.value), (QList<qint64>{3}));
    }

    void filtersOrderRangeAndCount() {
        // Open or pending leaves 1, 2, 4 and 5, and without 2 there are three. Falling order makes
        // that 5, 4, 1, and the range, counted from 0 with both ends included, keeps 4 and 1.
        const auto page = [this]() {
            return _fx.client->from(QStringLiteral("contacts"))
                .schema(QStringLiteral("chat"))
                .select(QStringLiteral("id"))
                .in(QStringLiteral("status"), {Json("open"), Json("pending")})
                .neq(QStringLiteral("id"), 2)
                .order(QStringLiteral("id"), false)
                .range(1, 2)
                .countExact();
        };
        const QueryAnswer result = await(page().executeAnswer());
        COMPARE_JSON(result.rows.value, Json::array({Json{{"id", 4}}, Json{{"id", 1}}}));
        // The count is of the three rows the filters match, not of the two the range lets through.
        QCOMPARE(result.count, std::optional<qint64>(3));
        QCOMPARE(_fx.server->requests().last().header("prefer"), QByteArray("count=exact"));

        // maybeSingle gives null when no row matches. single, below, refuses the five rows of the
        // unfiltered table with PGRST116.
        const QueryAnswer none = await(_fx.client->from(QStringLiteral("contacts"))
                                           .schema(QStringLiteral("chat"))
                                           .eq(QStringLiteral("id"), 99)
                                           .maybeSingle()
                                           .executeAnswer());
        QVERIFY(none.rows.value.isNull());
        const auto error = awaitError(
            _fx.client->from(QStringLiteral("contacts")).schema(QStringLiteral("chat")).single().executeAnswer());
        try {
            std::rethrow_exception(error);
        } catch (const PostgrestException &e) {
            QCOMPARE(e.code, QStringLiteral("PGRST116"));
        }

    }

    // Insert, update and upsert in turn, the update working on the row just inserted. The outcome
    // is read from the server's table itself, so it does not rest on the client's own reading.
    void writes() {
        const QueryAnswer inserted = await(_fx.client->from(QStringLiteral("contacts"))
                                               .schema(QStringLiteral("chat"))
                                               .insert(Json{{"id", 6}, {"name", "Nouveau"}, {"status", "open"}})
                                               .select()
                                               .single()
                                               .executeAnswer());
        QCOMPARE(json::string(inserted.rows.value["name"]), QStringLiteral("Nouveau"));
        QCOMPARE(_fx.server->requests().last().header("content-profile"), QByteArray("chat"));

        await(_fx.client->from(QStringLiteral("contacts"))
                  .schema(QStringLiteral("chat"))
                  .update(Json{{"status", "done"}})
                  .eq(QStringLiteral("id"), 6)
                  .executeAnswer());
        // Row 1 exists already, so with "id" as the conflict column its status changes from open
        // to done.
        await(_fx.client->from(QStringLiteral("contacts"))
                  .schema(QStringLiteral("chat"))
                  .upsert(Json::array({Json{{"id", 1}, {"name", "a*b,c"}, {"status", "done"}}}), QStringLiteral("id"))
                  .executeAnswer());
        const Json rows = _fx.server->tableRows(QStringLiteral("contacts"), QStringLiteral("chat"));
        QStringList statuses;
        for (const auto &row : rows)
            if (row["id"] == 1 || row["id"] == 6) statuses.append(json::string(row["status"]));
        // Two entries also mean one row for each id: an upsert that had added a second row 1 would
        // give three.
        QCOMPARE(statuses, (QStringList{QStringLiteral("done"), QStringLiteral("done")}));
    }

    // A singular write asks the server for one object, so that a write matching another number
    // of rows is refused before it commits instead of being counted afterwards.
    void singularWritesAskForOneObject() {
        // Builds the same update for any set of ids and returns it unsent. The caller then picks
        // single, maybeSingle or neither, and either looks at the request or runs it.
        const auto update = [this](const QList<Json> &idsToMatch) {
            QueryBuilder query = _fx.client->from(QStringLiteral("contacts")).schema(QStringLiteral("chat"));
            query.update(Json{{"status", "archived"}}).in(QStringLiteral("id"), idsToMatch).select();
            return query;
        };
        const QByteArray object("application/vnd.pgrst.object+json");
        // Header names have no case, so the lookup ignores it. A request without the header gives
        // an empty value, which matches neither of the two expected.
        const auto accept = [](const HttpRequest &request) {
            for (const auto &[name, value] : request.headers)
                if (name.compare("accept", Qt::CaseInsensitive) == 0) return value;
            return QByteArray();
        };
        QCOMPARE(accept(update({Json(1)}).single().request()), QByteArray(object));
        QCOMPARE(accept(update({Json(1)}).maybeSingle().request()), QByteArray(object));
        // No select() here: the write asks for one object even when the caller wants no row back.
        QueryBuilder minimal = _fx.client->from(QStringLiteral("contacts"));
        minimal.update(Json{{"status", "x"}}).eq(QStringLiteral("id"), 1).single();
        QCOMPARE(accept(minimal.request()), QByteArray(object));
        // Reads and plain writes keep asking for JSON.
        QCOMPARE(accept(_fx.client->from(QStringLiteral("contacts")).single().request()), QByteArray("application/json"));
        QCOMPARE(accept(update({Json(1)}).request()), QByteArray("application/json"));

        const QueryAnswer one = await(update({Json(3)}).single().executeAnswer());
        QCOMPARE(json::string(one.rows.value["status"]), QStringLiteral("archived"));
        QCOMPARE(_fx.server->requests().last().header("accept"), object);

        // Two rows match, so the server refuses with a 406 and the caller sees PGRST116.
        const auto two = awaitError(update({Json(1), Json(2)}).single().executeAnswer());
        try {
            std::rethrow_exception(two);
        } catch (const PostgrestException &e) {
            QCOMPARE(e.code, QStringLiteral("PGRST116"));
            QCOMPARE(e.status, 406);
        }
        QCOMPARE(_fx.server->requests().last().header("accept"), object);

        // maybeSingle sends the same header as single, yet a write that matches no row is null for
        // the one and an exception for the other.
        const QueryAnswer none = await(update({Json(99)}).maybeSingle().executeAnswer());
        QVERIFY(none.rows.value.isNull());
        QVERIFY_THROWS_EXCEPTION(PostgrestException, await(update({Json(99)}).single().executeAnswer()));
    }

    // The held answer never comes: the time-out fails the caller and closes the connection,
    // which the server side sees.
    void timeoutAbortsTheRequest() {
        // The count from before the call is the baseline, so connections that are already open do
        // not matter. A negative count means the system does not offer the table, and the test is
        // skipped.
        const int before = establishedServerConnections(_fx.server->port());
        if (before < 0) QSKIP("no /proc/net/tcp here");
        _fx.server->onRpc(QStringLiteral("hang"), [](const Request &) { return Response::held(); });
        RpcOptions options;
        options.timeoutMicros = seconds(5);
        auto call = _fx.client->rpcAnswer(QStringLiteral("hang"), Json::object(), options);
        // The clock must not move before the request has arrived and its connection is open, or
        // the time-out would strike a call still on its way out.
        QVERIFY(spinUntil([&]() { return _fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/hang")).size() == 1; }));
        QVERIFY(spinUntil([&]() { return establishedServerConnections(_fx.server->port()) == before + 1; }));
        // Four of the five seconds leave the connection open. The fifth reaches the limit exactly,
        // and that is enough to end the call.
        _fx.clock->advance(seconds(4));
        QCOMPARE(establishedServerConnections(_fx.server->port()), before + 1);
        _fx.clock->advance(seconds(1));
        const auto error = awaitError(std::move(call));
        try {
            std::rethrow_exception(error);
        } catch (const TimeoutError &e) {
            QCOMPARE(e.micros(), seconds(5));
        }
        // The close takes some turns of the event loop to reach the server's side, hence the spin
        // and not a plain comparison.
        QVERIFY(spinUntil([&]() { return establishedServerConnections(_fx.server->port()) == before; }));
        // The client stays usable.
        _fx.server->onRpc(QStringLiteral("ping"), [](const Request &) { return Response::json(Json{{"ok", true}}); });
        COMPARE_JSON(await(_fx.client->rpcAnswer(QStringLiteral("ping"))).value, (Json{{"ok", true}}));
    }

    // A request given up while its answer is on the way closes its connection; the network
    // layer may already have handed the next send to that connection. That send is moved to
    // another one before any of it left: each goes out exactly once and is answered, however
    // many turns of the event loop the first one had (it used to fail as unanswered,
    // ContentReSendError, about one time in three).
    void aSendAfterAnAbortedRequestGoesOutOnce_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("turns");
        // Two ways of giving up by four numbers of turns make eight rows. More turns let the first
        // request get further before it is dropped.
        for (const QString &how : {QStringLiteral("caller"), QStringLiteral("time-out")})
            for (int turns : {1, 3, 6, 10})
                QTest::addRow("%s after %d turns", qPrintable(how), turns) << how << turns;
    }
    void aSendAfterAnAbortedRequestGoesOutOnce() {
        QFETCH(QString, how);
        QFETCH(int, turns);
        _fx.server->onRpc(QStringLiteral("ping"), [](const Request &) { return Response::json(Json{{"ok", true}}); });
        _fx.server->onRpc(QStringLiteral("send"), [](const Request &) { return Response::json(Json{{"sent", true}}); });
        // What a given number of turns reaches varies, so one round proves little. At one failure
        // in three, twenty rounds would all pass by luck about three times in ten thousand.
        constexpr int kRounds = 20;
        for (int round = 0; round < kRounds; ++round) {
            // A new signal for every round, declared ahead of the call because the options hold a
            // bare pointer to it. The first call is awaited before the round ends and the signal
            // goes.
            AbortSignal abort;
            RpcOptions options;
            options.timeoutMicros = seconds(5);
            if (how == QLatin1String("caller")) options.abort = &abort;
            auto first = _fx.client->rpcAnswer(QStringLiteral("ping"), Json::object(), options);
            for (int i = 0; i < turns; ++i) QCoreApplication::processEvents();
            if (how == QLatin1String("caller")) abort.abort();
            else _fx.clock->advance(seconds(5));
            // Started before the first call is awaited, so that it goes out while the abandoned
            // connection is still being closed.
            auto next = _fx.client->rpcAnswer(QStringLiteral("send"), Json{{"round", round}});
            awaitError(std::move(first)); // answered or given up: either is fine here
            COMPARE_JSON(await(std::move(next)).value, (Json{{"sent", true}}));
        }
        // The server's record must be 0 to 19 in order. A send that was lost, repeated or
        // overtaken by the next one breaks the comparison.
        QList<qint64> rounds;
        for (const Request &request : _fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/send")))
            rounds.append(json::member(request.json().value_or(Json()), "round").get<qint64>());
        QList<qint64> expected;
        for (int round = 0; round < kRounds; ++round) expected.append(round);
        QCOMPARE(rounds, expected);
    }

    void callerAbortAndDroppedConnection() {
        _fx.server->onRpc(QStringLiteral("hang"), [](const Request &) { return Response::held(); });
        AbortSignal abort;
        RpcOptions options;
        options.abort = &abort;
        auto call = _fx.client->rpcAnswer(QStringLiteral("hang"), Json::object(), options);
        // Waiting for the request to arrive makes sure that the abort hits a call already in
        // flight.
        QVERIFY(spinUntil([&]() { return _fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/hang")).size() == 1; }));
        abort.abort();
        // Giving up by the caller's own signal is a transport failure, unlike a time-out, which
        // has its own error type.
        QVERIFY_THROWS_EXCEPTION(TransportException, await(std::move(call)));

        // A connection dropped without an answer is reported with the same type as an abort.
        _fx.server->onRpc(QStringLiteral("drop"), [](const Request &) { return Response::dropped(); });
        QVERIFY_THROWS_EXCEPTION(TransportException, await(_fx.client->rpcAnswer(QStringLiteral("drop"))));
    }

private:
    StandinFixture _fx;
};

KAVELIN_TEST(RestClientTest)
#include "rest_client_test.moc"
