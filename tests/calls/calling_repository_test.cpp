#include "calls_fixture.h"

#include "support/test_registry.h"

#include "calls/whatsapp_call_recovery.h"
#include "calls/whatsapp_call_status_cache.h"
#include "calls/whatsapp_calling_repository.h"
#include "calls/whatsapp_permission_watch.h"
#include "runtime/async/timeout.h"
#include "supabase/errors.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// Turns an error into one comparable string by rethrowing it and letting the catch clauses sort it
// by type. A null pointer gives an empty string, so an operation that unexpectedly succeeds can't
// match an expected code.
QString failureCode(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const WhatsAppCallingError &failure) {
        return failure.code();
    } catch (const supabase::FunctionException &failure) {
        // Status and server code are joined, so a function refusal reads like "403 ACCESS_DENIED"
        // and can't be mistaken for a code raised by the client, which has no number in front.
        return QStringLiteral("%1 %2").arg(failure.status).arg(json::string(json::member(failure.body(), "error")));
    } catch (const TimeoutError &) {
        return QStringLiteral("TIMEOUT");
    } catch (...) {
        return QStringLiteral("OTHER");
    }
    return {};
}

// The repository is handed raw pointers to the backend's client and clock, so the backend has to
// outlive it. Callers get this by declaring the backend first, since locals are destroyed in
// reverse order. With no workspace given, the repository isn't tied to an expected one; refusals()
// shows the effect of passing one.
std::shared_ptr<const WhatsAppCallingRepository> repositoryOn(CallsBackend &backend,
                                                               std::optional<QString> workspace = std::nullopt) {
    return std::make_shared<const WhatsAppCallingRepository>(&backend.client(), std::move(workspace), &backend.clock);
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name, which then runs once per row. A failed QVERIFY or QCOMPARE returns from the
// slot at once, so cleanup has to come from destructors rather than from lines further down.
class CallingRepositoryTest : public QObject {
    Q_OBJECT
private slots:
    void permissionPerStage_data() {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("allowsStart");
        // -1 stands for a permission that comes without activity, which differs from an activity
        // with zero calls.
        QTest::addColumn<int>("calls");
        QTest::newRow("ready") << "ready" << "permanent" << true << 0;
        QTest::newRow("unrequested") << "unrequested" << "no_permission" << false << 0;
        QTest::newRow("pending") << "pending" << "no_permission" << false << 0;
        QTest::newRow("once") << "once" << "temporary" << true << 1;
        // Status and the right to start are separate: "ready" and "paused" are both permanent, yet
        // a call may start in just one of them. Code that derived one from the other would fail on
        // this row.
        QTest::newRow("paused") << "paused" << "permanent" << false << 0;
        QTest::newRow("unknown") << "unknown" << "unknown" << false << -1;
    }
    void permissionPerStage() {
        QFETCH(QString, stage);
        QFETCH(QString, status);
        QFETCH(bool, allowsStart);
        QFETCH(int, calls);
        CallsBackend backend;
        const auto repository = repositoryOn(backend, QString::fromLatin1(AccessBackend::firstWorkspace));
        // The byte array made by toLatin1() lives until the end of this whole statement, so the
        // pointer passed to stage() stays valid for the call. Splitting the expression and keeping
        // just the pointer would leave it dangling.
        const WhatsAppCallPermission permission = await(repository->permission(backend.stage(stage.toLatin1().constData())));
        QCOMPARE(permission.status, status);
        QCOMPARE(permission.providerAllowsStart, allowsStart);
        QCOMPARE(permission.activity ? permission.activity->callCount : -1, calls);
        // Compared in milliseconds, the unit in which the answer carries its observation time. The
        // clock stands still unless a test moves it, so equality can be exact.
        QCOMPARE(permission.observedAt.millis(), backend.clock.now().millis());
    }

    // The body the function gets: "mode" first, then the binding, then the operation's fields.
    void requestBodiesAndBinding() {
        CallsBackend backend;
        const auto repository = repositoryOn(backend);
        const QString conversation = backend.stage(standin::calling_seed::kReady);
        const WhatsAppCallingStatus status = await(repository->capabilities(conversation));
        QVERIFY(status.canStartCall);
        await(repository->permission(conversation));
        // Both operations need the workspace of the conversation, but the second one reuses what
        // the first one read: two function requests, one binding read.
        QCOMPARE(backend.bindingReads(), 1); // the binding is read once per conversation and user
        const QList<standin::Request> sent = backend.server.requestsTo(QStringLiteral("/functions/v1/kavelin-whatsapp-calling"));
        QCOMPARE(sent.size(), 2);
        const Json body = *sent.first().json();
        QStringList keys;
        for (auto it = body.begin(); it != body.end(); ++it) keys.append(QString::fromStdString(it.key()));
        // The expected order isn't alphabetical, so this comparison depends on Json keeping keys
        // in the order they were sent. A map that sorts its keys would report conversation_id
        // first.
        QCOMPARE(keys, (QStringList{QStringLiteral("mode"), QStringLiteral("workspace_id"), QStringLiteral("conversation_id")}));
        QCOMPARE(json::string(json::member(body, "workspace_id")), QString::fromLatin1(AccessBackend::firstWorkspace));
    }

    void envelopeChecks_data() {
        // An empty column leaves that part of the server's answer as it is, so a row spoils one
        // part of the envelope and leaves the other correct.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("contract");
        QTest::newRow("wrong mode") << QStringLiteral("permission") << QString();
        QTest::newRow("read contract on a read of the wrong kind") << QString() << QStringLiteral("whatsapp_calling_control_v1");
    }
    void envelopeChecks() {
        QFETCH(QString, mode);
        QFETCH(QString, contract);
        CallsBackend backend;
        // The answer is still a successful response; what is wrong is the mode or contract it
        // declares. The repository must compare these with what it asked for and turn a mismatch
        // into a read failure instead of returning the result.
        if (!mode.isEmpty()) backend.state->answerMode = mode;
        if (!contract.isEmpty()) backend.state->answerContract = contract;
        const auto repository = repositoryOn(backend);
        QCOMPARE(failureCode(awaitError(repository->capabilities(backend.stage(standin::calling_seed::kReady)))),
                 QStringLiteral("CALLING_READ_UNAVAILABLE"));
    }

    void refusals_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("expectedWorkspace");
        QTest::addColumn<QString>("code");
        // The conversation exists but belongs to another workspace than the one the repository was
        // built for, so the client can refuse it by comparing the two after the binding read.
        QTest::newRow("another workspace, expected Douala")
            << QString::fromLatin1(CallsBackend::yaoundeWhatsapp) << QString::fromLatin1(AccessBackend::firstWorkspace)
            << QStringLiteral("CALLING_WORKSPACE_MISMATCH");
        // No expected workspace is set here, so the refusal comes from the binding itself and not
        // from a mismatch.
        QTest::newRow("unknown conversation") << QStringLiteral("c0a80001-0000-4000-8000-0000000009ff") << QString()
                                              << QStringLiteral("ACCESS_OR_BINDING_UNAVAILABLE");
    }
    void refusals() {
        QFETCH(QString, conversation);
        QFETCH(QString, expectedWorkspace);
        QFETCH(QString, code);
        CallsBackend backend;
        // The empty string in the table becomes nullopt, because a present but empty workspace
        // would be an expectation of its own.
        const auto repository =
            repositoryOn(backend, expectedWorkspace.isEmpty() ? std::nullopt : std::optional(expectedWorkspace));
        QCOMPARE(failureCode(awaitError(repository->permission(conversation))), code);
        // A failed binding is not kept: the next request reads the row again.
        QCOMPARE(failureCode(awaitError(repository->permission(conversation))), code);
        // Two attempts give two binding reads, whereas a successful binding is read once and
        // reused, as requestBodiesAndBinding shows. Keeping a failure would go on refusing a
        // conversation after access to it was granted.
        QCOMPARE(backend.bindingReads(), 2);
        // Neither attempt reaches the function: the binding is settled before a request is sent.
        QCOMPARE(backend.functionCalls(), 0);
    }

    // The server refuses what the caller may not reach, whatever the client believes.
    void serverRefusals() {
        CallsBackend backend;
        // Replacing the route gives the client a binding it has no reason to doubt, so the request
        // goes out and the refusal must come from the function. The same answer is correct for the
        // conversation staged further down, which does belong to this workspace.
        backend.server.onRoute("GET", QStringLiteral("/rest/v1/conversations"), [](const standin::Request &) {
            // A binding that claims Douala for Yaoundé's conversation.
            return standin::Response::json(Json::array({Json{{"workspace_id", AccessBackend::firstWorkspace}}}));
        });
        const auto repository = repositoryOn(backend);
        QCOMPARE(failureCode(awaitError(repository->permission(QString::fromLatin1(CallsBackend::yaoundeWhatsapp)))),
                 QStringLiteral("403 ACCESS_DENIED"));
        // The second argument is a fallback text. An access refusal has its own message, so the
        // fallback must not appear in the result.
        QCOMPARE(callingReadFailureMessage(awaitError(repository->permission(QString::fromLatin1(CallsBackend::yaoundeWhatsapp))),
                                           QStringLiteral("Autorisation à vérifier.")),
                 QStringLiteral("Accès ou numéro WhatsApp à vérifier."));
        // The repository passes the malformed id on, and the refusal arrives as a server error
        // with its status.
        QCOMPARE(failureCode(awaitError(repository->lookup(backend.stage(standin::calling_seed::kReady), QStringLiteral("NOT-A-UUID")))),
                 QStringLiteral("400 INVALID_REQUEST"));
        backend.state->failWith = QStringLiteral("PROVIDER_READ_UNAVAILABLE");
        // "x" would show up here if the provider failure were not recognised, which makes it easy
        // to tell a mapped message from the fallback.
        QCOMPARE(callingReadFailureMessage(awaitError(repository->permission(backend.stage(standin::calling_seed::kReady))),
                                           QStringLiteral("x")),
                 QStringLiteral("Vérification temporairement indisponible. Réessayez."));
    }

    void functionBound() {
        CallsBackend backend;
        const auto repository = repositoryOn(backend);
        const QString conversation = backend.stage(standin::calling_seed::kReady);
        await(repository->permission(conversation)); // the binding is known
        // Set after the first read, so the binding is already known and the next request hangs in
        // the function and not in the binding read.
        backend.state->hang = true;
        std::exception_ptr error;
        bool done = false;
        // The coroutine takes the repository and the id by value, so its frame owns them for as
        // long as it is suspended. The two results are references: error and done are declared
        // before the task and so outlive it, even when a failed check leaves the test early.
        auto run = [](std::shared_ptr<const WhatsAppCallingRepository> repo, QString id, std::exception_ptr &e,
                      bool &finished) -> Task<void> {
            try {
                co_await repo->permission(id);
            } catch (...) {
                e = std::current_exception();
            }
            finished = true;
        };
        auto task = run(repository, conversation, error, done);
        // The first call warmed up the binding, so a count of 2 means the hanging request has
        // arrived. Moving the clock before that could spend time that the request's own limit had
        // not begun to count.
        QVERIFY(spinUntil([&]() { return backend.functionCalls() == 2; }));
        // Stops 1000 microseconds short of the limit and finds the request still waiting; the last
        // 1000 then end it. Together the two steps pin the limit from both sides, which a single
        // large jump would not do.
        backend.clock.advance(WhatsAppCallingRepository::kFunctionTimeoutMicros - 1000);
        settleCalls();
        QVERIFY(!done);
        backend.clock.advance(1000);
        QVERIFY(spinUntil([&]() { return done; }));
        QCOMPARE(failureCode(error), QStringLiteral("TIMEOUT"));
    }

    void userChangeMidWait() {
        CallsBackend backend;
        const auto repository = repositoryOn(backend);
        const QString conversation = backend.stage(standin::calling_seed::kReady);
        await(repository->permission(conversation));
        // The answer waits until the agent's session has changed.
        bool release = false;
        // Fetched before it is replaced, so the new handler can wrap the original and change
        // nothing but the delay.
        const standin::Handler real = backend.server.functionHandler(QStringLiteral("kavelin-whatsapp-calling"));
        backend.server.onFunction(QStringLiteral("kavelin-whatsapp-calling"), [real, &release](const standin::Request &r) {
            standin::Response response = real(r);
            // The delay is fixed when the request is handled. The waiting request keeps its delay
            // after release becomes true, while later requests are answered without one.
            if (!release) response.withDelay(1'000'000);
            return response;
        });
        std::exception_ptr error;
        bool done = false;
        auto run = [](std::shared_ptr<const WhatsAppCallingRepository> repo, QString id, std::exception_ptr &e,
                      bool &finished) -> Task<void> {
            try {
                co_await repo->permission(id);
            } catch (...) {
                e = std::current_exception();
            }
            finished = true;
        };
        auto task = run(repository, conversation, error, done);
        QVERIFY(spinUntil([&]() { return backend.functionCalls() == 2; }));
        release = true;
        // The order matters: the request is under way for the first user, the session changes, and
        // then the clock releases the answer. Signing in earlier would send the request for the
        // new user, and nothing would have changed during the wait.
        backend.signIn(QStringLiteral("horaires@kavelin.test"));
        backend.clock.advance(1'000'000);
        QVERIFY(spinUntil([&]() { return done; }));
        // The answer itself is valid, but it was obtained for another user, so the repository must
        // drop it and report the change.
        QCOMPARE(failureCode(error), QStringLiteral("AUTH_CHANGED"));
    }

    void signedOut() {
        CallsBackend backend;
        const auto repository = repositoryOn(backend);
        await(backend.client().auth().signOut());
        // Without a session the request is refused on the client, which is why the function count
        // below stays at zero.
        QCOMPARE(failureCode(awaitError(repository->permission(backend.stage(standin::calling_seed::kReady)))),
                 QStringLiteral("AUTH_REQUIRED"));
        QCOMPARE(backend.functionCalls(), 0);
    }

    // Rising versions, the same command id throughout, a cancel that ends the call.
    void commandLifecycle() {
        CallsBackend backend;
        const auto repository = repositoryOn(backend);
        const QString conversation = backend.stage(standin::calling_seed::kReady);
        const QString command = newWhatsAppCallCommandId();
        // An id that was never used gives an ordinary state and not an error, so a caller can ask
        // about a command without knowing whether it reached the server.
        QCOMPARE(await(repository->lookup(conversation, command)).state, QStringLiteral("not_found"));
        const WhatsAppCallState ringing = await(repository->connect(conversation, command, QStringLiteral("v=0")));
        QCOMPARE(ringing.state, QStringLiteral("ringing"));
        QVERIFY(ringing.sessionId);
        // Sending the same command again returns the call already made. The unchanged version
        // shows that the repeat caused no new transition, which is what makes a retry after a lost
        // answer possible.
        QCOMPARE(await(repository->connect(conversation, command, QStringLiteral("v=0"))).version, ringing.version);
        const std::optional<WhatsAppActiveCall> active = await(repository->active(conversation));
        QVERIFY(active);
        QCOMPARE(active->commandId, command);
        const WhatsAppCallState ended = await(repository->cancelCommand(conversation, command));
        QVERIFY(ended.terminal());
        // A consumer can order states by version, so the ended state must carry a higher one than
        // the ringing state it replaces.
        QVERIFY(ended.version > ringing.version);
        QVERIFY(ended.endedAt);
        QVERIFY(!await(repository->active(conversation)));
        // A second call while one is open is refused by the server.
        const QString first = newWhatsAppCallCommandId();
        // This connect succeeds because the cancelled call no longer counts as open. The next one
        // uses a fresh id, so the server can't treat it as a repeat and answers with a conflict.
        await(repository->connect(conversation, first, QStringLiteral("v=0")));
        QCOMPARE(failureCode(awaitError(repository->connect(conversation, newWhatsAppCallCommandId(), QStringLiteral("v=0")))),
                 QStringLiteral("409 CALL_ALREADY_ACTIVE"));
    }

    void permissionRequestReplay() {
        CallsBackend backend;
        const auto repository = repositoryOn(backend);
        const QString conversation = backend.stage(standin::calling_seed::kUnrequested);
        const QString command = newWhatsAppCallCommandId();
        const WhatsAppPermissionRequestResult first = await(repository->requestPermission(conversation, command));
        // Same command id, so the same request comes back and the customer isn't asked twice.
        const WhatsAppPermissionRequestResult again = await(repository->requestPermission(conversation, command));
        QCOMPARE(again.requestId, first.requestId);
        const WhatsAppCallPermission after = await(repository->permission(conversation));
        QCOMPARE(after.activity->requestState, QStringLiteral("sent"));
        // Once a request is out, the capabilities withdraw the right to send another, which covers
        // a caller that would come back with a new command id.
        QVERIFY(!await(repository->capabilities(conversation)).canRequestPermission);
    }

    // The server's clock, as its Date header shows it, not the local one.
    void serverTime() {
        CallsBackend backend;
        const auto repository = repositoryOn(backend);
        // Before the first answer there is no server time to learn from, so the local clock is
        // used unchanged.
        QCOMPARE(repository->serverNow(), backend.clock.now());
        backend.state->clockSkewMicros = 90'000'000;
        await(repository->permission(backend.stage(standin::calling_seed::kReady)));
        const qint64 skew = repository->serverNow().microsSince(backend.clock.now());
        // A Date header holds whole seconds, so the learned offset can fall short by up to a
        // second but not exceed the real one. With a server time of 100.4 s and a local time of
        // 10.4 s, the header says 100 and the offset is 89.6 s, inside the range from 88 to 90.
        QVERIFY2(skew > 88'000'000 && skew <= 90'000'000, qPrintable(QString::number(skew)));
    }

    void watchItems_data() {
        QTest::addColumn<QString>("requestId");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("name"); // empty: the list fails
        const QString id = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
        const QChar cr(13), lf(10), bell(7), tab(9);
        QTest::newRow("plain") << id << QStringLiteral("Jean Mbarga") << QStringLiteral("Jean Mbarga");
        // Control characters turn into spaces and the ends are then trimmed, but inner spaces are
        // not merged. CR and LF become the two spaces between the names, while the leading space,
        // the bell and the last space disappear.
        QTest::newRow("control characters") << id << QStringLiteral(" Jean") + cr + lf + QStringLiteral("Mbarga") + bell + QLatin1Char(' ')
                                            << QStringLiteral("Jean  Mbarga");
        // Nothing is left after trimming, so the name falls back to a neutral text and the item is
        // kept.
        QTest::newRow("only controls") << id << QString(lf) + tab + cr << QStringLiteral("Ce contact");
        QTest::newRow("80 characters") << id << QString(80, QLatin1Char('a')) << QString(80, QLatin1Char('a'));
        // One character over the limit rejects the item instead of cutting the name to 80.
        QTest::newRow("81 characters") << id << QString(81, QLatin1Char('a')) << QString();
        // The name is acceptable here; the capital letters in the request id are what make the
        // list fail.
        QTest::newRow("capital uuid") << QStringLiteral("AAAAAAAA-aaaa-4aaa-8aaa-aaaaaaaaaaaa") << QStringLiteral("x") << QString();
    }
    void watchItems() {
        QFETCH(QString, requestId);
        QFETCH(QString, sent);
        QFETCH(QString, name);
        CallsBackend backend;
        const Json row{{"request_id", requestId.toStdString()},
                       {"workspace_id", AccessBackend::firstWorkspace},
                       {"conversation_id", CallsBackend::doualaWhatsapp(0).toStdString()},
                       {"name", sent.toStdString()}};
        answerRpc(backend.server, "kavelin_whatsapp_call_permission_watch_v1", Json::array({row}));
        const WhatsAppPermissionWatchRepository watch(&backend.client(), &backend.clock);
        if (name.isEmpty()) {
            // A single bad row fails the whole list, so the caller gets an error and not a list
            // with an entry silently left out.
            QCOMPARE(failureCode(awaitError(watch.requests())), QStringLiteral("INVALID_PERMISSION_WATCH"));
        } else {
            const QList<WhatsAppPermissionWatchItem> items = await(watch.requests());
            QCOMPARE(items.size(), 1);
            QCOMPARE(items.first().name, name);
        }
    }

    void watchRefusals() {
        CallsBackend backend;
        const WhatsAppPermissionWatchRepository watch(&backend.client(), &backend.clock);
        Json many = Json::array();
        // A fresh request id per row keeps the rows distinct and well formed, leaving the length
        // of the list as the reason for the refusal.
        for (int i = 0; i < 51; ++i)
            many.push_back(Json{{"request_id", newWhatsAppCallCommandId().toStdString()}, {"workspace_id", AccessBackend::firstWorkspace},
                                {"conversation_id", CallsBackend::doualaWhatsapp(0).toStdString()}, {"name", "x"}});
        answerRpc(backend.server, "kavelin_whatsapp_call_permission_watch_v1", many);
        QCOMPARE(failureCode(awaitError(watch.requests())), QStringLiteral("INVALID_PERMISSION_WATCH"));
        // An object where an array is expected must be refused too, not read as an empty list.
        answerRpc(backend.server, "kavelin_whatsapp_call_permission_watch_v1", Json::object());
        QCOMPARE(failureCode(awaitError(watch.requests())), QStringLiteral("INVALID_PERMISSION_WATCH"));
        await(backend.client().auth().signOut());
        // The malformed answer is still installed, so the empty list can't come from the response:
        // with no session there is nothing to watch, and that is not an error.
        QVERIFY(await(watch.requests()).isEmpty());
    }

    // Five requests a check, walking the whole list in turn.
    void feedbackRotation() {
        CallsBackend backend;
        Json twelve = Json::array();
        // Request ids are padded to two digits to keep the uuid length, so 7 gives "07".
        // Conversations repeat after ten, which makes items 10 and 11 share theirs with items 0
        // and 1.
        for (int i = 0; i < 12; ++i)
            twelve.push_back(Json{{"request_id", QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaa%1").arg(i, 2, 10, QLatin1Char('0')).toStdString()},
                                  {"workspace_id", AccessBackend::firstWorkspace},
                                  {"conversation_id", CallsBackend::doualaWhatsapp(i % 10).toStdString()},
                                  {"name", QStringLiteral("Client %1").arg(i).toStdString()}});
        answerRpc(backend.server, "kavelin_whatsapp_call_permission_watch_v1", twelve);
        const WhatsAppPermissionWatchRepository watch(&backend.client(), &backend.clock);
        // This object remembers where the last check stopped, so the same one has to be used for
        // all three rounds. A new one per round would start again at item 0.
        WhatsAppPermissionFeedback feedback;
        QList<QStringList> batches;
        for (int round = 0; round < 3; ++round) {
            // Clearing the log first means a batch holds the requests of its own round.
            backend.server.clearRequests();
            await(feedback.check(watch, backend.clock.now(), {}));
            QStringList read;
            for (const standin::Request &r : backend.server.requestsTo(QStringLiteral("/functions/v1/kavelin-whatsapp-calling")))
                read.append(json::string(json::member(*r.json(), "conversation_id")).right(2));
            // Sorted because the order in which a round's requests arrive is not part of what is
            // checked. It also explains the last batch: items 10, 11, 0, 1, 2 read conversations
            // 00, 01, 00, 01, 02.
            read.sort();
            batches.append(read);
        }
        QCOMPARE(batches.at(0), (QStringList{"00", "01", "02", "03", "04"}));
        QCOMPARE(batches.at(1), (QStringList{"05", "06", "07", "08", "09"}));
        QCOMPARE(batches.at(2), (QStringList{"00", "00", "01", "01", "02"})); // items 10, 11, 0, 1, 2
    }

    // The customer of the seeded pending request allows calls during the run: told once, and
    // judged against the server's clock even when the local one is far off.
    void feedbackGrantedOnce_data() {
        QTest::addColumn<qint64>("serverAheadMicros");
        QTest::newRow("same clocks") << qint64(0);
        // With 300 s between the clocks, comparing the answer's time with the local clock would
        // place it five minutes in the future. The result must be the same as in the row above.
        QTest::newRow("server five minutes ahead") << qint64(300'000'000);
    }
    void feedbackGrantedOnce() {
        QFETCH(qint64, serverAheadMicros);
        CallsBackend backend;
        const WhatsAppPermissionWatchRepository watch(&backend.client(), &backend.clock);
        WhatsAppPermissionFeedback feedback;
        // This first check also sets a starting point: the request is known and still without
        // permission, so the later result comes from the change.
        QVERIFY(await(feedback.check(watch, backend.clock.now(), {})).isEmpty()); // not allowed yet
        // The skew is set before the clock moves, so the answer that brings the permission is
        // already stamped with the shifted server time.
        backend.state->clockSkewMicros = serverAheadMicros;
        backend.clock.advance(90'000'000);
        const QList<WhatsAppPermissionWatchItem> granted = await(feedback.check(watch, backend.clock.now(), {}));
        QCOMPARE(granted.size(), 1);
        QCOMPARE(granted.first().conversationId, backend.stage(standin::calling_seed::kPending));
        // The id goes into the seen set by hand, in the caller's place. The next check then leaves
        // the request out although the server still reports the permission.
        feedback.seenRequestIds().insert(granted.first().requestId);
        QVERIFY(await(feedback.check(watch, backend.clock.now(), {})).isEmpty());
    }

    void feedbackDropsStaleAndUnwanted() {
        CallsBackend backend;
        // Moves past the moment when the customer allows calls, so a missing result below is due
        // to the age of the answer or to the callback, not to a missing permission.
        backend.clock.advance(90'000'000);
        // An answer stamped 61 s before the server's Date: too old to be news.
        const standin::Handler real = backend.server.functionHandler(QStringLiteral("kavelin-whatsapp-calling"));
        backend.server.onFunction(QStringLiteral("kavelin-whatsapp-calling"), [real, &backend](const standin::Request &r) {
            standin::Response response = real(r);
            Json body = *json::parse(response.body);
            // The field is in milliseconds, so 61'000 is 61 s. Just the observation time is
            // rewritten; the permission in the answer still allows calls.
            body["result"]["observedAt"] = backend.clock.now().millis() - 61'000;
            response.body = json::dump(body);
            return response;
        });
        const WhatsAppPermissionWatchRepository watch(&backend.client(), &backend.clock);
        WhatsAppPermissionFeedback feedback;
        QVERIFY(await(feedback.check(watch, backend.clock.now(), {})).isEmpty());
        backend.server.onFunction(QStringLiteral("kavelin-whatsapp-calling"), real);
        // The original handler is back and the answer is fresh, so the callback alone turns the
        // item down. Being turned down must not mark it as seen, since the check two lines below
        // still has to find it.
        QVERIFY(await(feedback.check(watch, backend.clock.now(), []() { return false; })).isEmpty());
        QVERIFY(!feedback.busy());
        QCOMPARE(await(feedback.check(watch, backend.clock.now(), []() { return true; })).size(), 1);
    }

    void statusCacheSharesAndKeeps() {
        CallsBackend backend;
        const auto repository = repositoryOn(backend);
        WhatsAppCallStatusCache *cache = WhatsAppCallStatusCache::forClient(&backend.client());
        // The cache belongs to the client, so separate parts of a program using the same client
        // share what has been read.
        QCOMPARE(WhatsAppCallStatusCache::forClient(&backend.client()), cache);
        const QString once = backend.stage(standin::calling_seed::kOnce);
        const std::optional<QString> douala = QString::fromLatin1(AccessBackend::firstWorkspace);
        // Two reads at once send one request.
        auto first = cache->refresh(repository, douala, once);
        // Started before the first one is awaited, so the first read is still open and this one
        // joins it. Awaiting them one after the other would send two requests.
        auto second = cache->refresh(repository, douala, once);
        QCOMPARE(await(std::move(first)).status, QStringLiteral("temporary"));
        QCOMPARE(await(std::move(second)).status, QStringLiteral("temporary"));
        QCOMPARE(backend.callsFor(once), 1);
        QCOMPARE(cache->peek(douala, once)->status, QStringLiteral("temporary"));
        // The expected workspace is part of the key, and no workspace is a key of its own, not a
        // wildcard.
        QVERIFY(!cache->peek(std::nullopt, once)); // another key
        // The provider cannot tell any more: the last known permission stays.
        backend.state->permissionByConversation[once]["status"] = "unknown";
        // The refresh returns the kept permission as well, so the caller and the cache agree
        // instead of one saying "unknown".
        QCOMPARE(await(cache->refresh(repository, douala, once)).status, QStringLiteral("temporary"));
        QCOMPARE(cache->peek(douala, once)->status, QStringLiteral("temporary"));
        // An older observation never replaces a newer one.
        backend.state->permissionByConversation[once]["status"] = "permanent";
        // Puts the server 60 s back, so the answer is stamped earlier than the entry already held.
        // It arrives later but describes an older moment, and so it loses.
        backend.state->clockSkewMicros = -60'000'000;
        QCOMPARE(await(cache->refresh(repository, douala, once)).status, QStringLiteral("temporary"));
        backend.state->clockSkewMicros = 0;
        // 1000 microseconds are one millisecond, the smallest step the observation time can show.
        // It makes the new answer later than the kept one.
        backend.clock.advance(1000);
        QCOMPARE(await(cache->refresh(repository, douala, once)).status, QStringLiteral("permanent"));
        // Signing out empties it; a read in flight across it is handed back, not kept.
        backend.state->hang = true;
        // The coroutine captures nothing and takes copies, so its frame holds the repository and
        // the keys while the read hangs across the sign-out.
        auto pending = [](WhatsAppCallStatusCache *c, std::shared_ptr<const WhatsAppCallingRepository> r,
                          std::optional<QString> w, QString id) -> Task<void> { co_await c->refresh(r, w, id); };
        auto inFlight = pending(cache, repository, douala, backend.stage(standin::calling_seed::kReady));
        QVERIFY(spinUntil([&]() { return backend.callsFor(backend.stage(standin::calling_seed::kReady)) == 1; }));
        await(backend.client().auth().signOut());
        QCOMPARE(cache->size(), 0);
        QVERIFY(!cache->peek(douala, once));
        // Runs the clock to the function limit so that the hanging read finishes. The size is
        // checked once more afterwards, because a late completion is what could put an entry back
        // into the emptied cache.
        backend.clock.advance(WhatsAppCallingRepository::kFunctionTimeoutMicros);
        settleCalls();
        QCOMPARE(cache->size(), 0);
    }

    void recoveryFindsAndEndsTheOpenCall() {
        CallsBackend backend;
        const auto repository = repositoryOn(backend);
        WhatsAppCallRecovery recovery(repository, backend.stage(standin::calling_seed::kOpenCall), &backend.clock);
        await(recovery.refresh());
        QVERIFY(recovery.activeCall());
        QCOMPARE(recovery.activeCall()->state.state, QStringLiteral("connected"));
        const QString command = recovery.activeCall()->commandId;
        // Watched every 2 s while it is known.
        const int before = backend.functionCalls();
        backend.clock.advance(WhatsAppCallRecovery::kPollMicros);
        QVERIFY(spinUntil([&]() { return backend.functionCalls() == before + 1; }));
        // finish() reads the active call again, cancels it if it is still the known one, and reads
        // once more to confirm that nothing is open. The modes below show these three steps in
        // order.
        await(recovery.finish());
        QVERIFY(!recovery.activeCall());
        QVERIFY(!recovery.notice());
        QVERIFY(!recovery.busy());
        // Index before + 1 skips the earlier requests and the one poll, leaving the requests made
        // by finish().
        QCOMPARE(backend.modes().mid(before + 1),
                 (QStringList{QStringLiteral("active_call"), QStringLiteral("cancel_command"), QStringLiteral("active_call")}));
        QCOMPARE(backend.state->commands.value(command).state, QStringLiteral("ended"));
        // Nothing is watched any more.
        const int after = backend.functionCalls();
        // Three intervals would show up to three more requests if the polling had survived the end
        // of the call.
        backend.clock.advance(WhatsAppCallRecovery::kPollMicros * 3);
        settleCalls();
        QCOMPARE(backend.functionCalls(), after);
    }

    void recoveryRefusesToEndAnotherCall() {
        CallsBackend backend;
        const auto repository = repositoryOn(backend);
        const QString conversation = backend.stage(standin::calling_seed::kOpenCall);
        WhatsAppCallRecovery recovery(repository, conversation, &backend.clock);
        await(recovery.refresh());
        // A copy of the id, since finish() replaces the active call it came from.
        const QString seen = recovery.activeCall()->commandId;
        // Meanwhile the open call ended and another one started.
        backend.state->commands[seen].state = QStringLiteral("ended");
        const QString other = newWhatsAppCallCommandId();
        await(repository->connect(conversation, other, QStringLiteral("v=0")));
        await(recovery.finish());
        QCOMPARE(recovery.notice().value_or(QString()), QStringLiteral("Un autre appel est actif. Vérifiez-le avant de le terminer."));
        // The recovery takes over the call it found and leaves the decision to the user.
        // Cancelling whatever is active would end a call the user had not seen.
        QCOMPARE(recovery.activeCall()->commandId, other);
        QCOMPARE(backend.state->commands.value(other).state, QStringLiteral("ringing"));
        QVERIFY(!backend.modes().contains(QStringLiteral("cancel_command")));
    }

    void recoveryFailureAndDisposal() {
        CallsBackend backend;
        const auto repository = repositoryOn(backend);
        // Held by pointer so that the test can destroy it in the middle of a read.
        auto recovery = std::make_unique<WhatsAppCallRecovery>(repository, backend.stage(standin::calling_seed::kOpenCall),
                                                               &backend.clock);
        backend.state->failWith = QStringLiteral("PROVIDER_READ_UNAVAILABLE");
        // A failed read doesn't throw out of refresh(); it ends as a notice, which asks the user
        // to check before calling again.
        await(recovery->refresh());
        QCOMPARE(recovery->notice().value_or(QString()), QStringLiteral("Appel précédent à vérifier avant de rappeler."));
        backend.state->failWith.reset();
        // A read still under way when the recovery goes changes nothing and reads no freed object.
        backend.state->hang = true;
        auto pending = recovery->refresh();
        QVERIFY(spinUntil([&]() { return backend.functionCalls() == 2; }));
        // The task in pending outlives the recovery here. When the limit passes and the coroutine
        // resumes, its owner is gone, so it must notice this before touching a member.
        recovery.reset();
        backend.clock.advance(WhatsAppCallingRepository::kFunctionTimeoutMicros);
        settleCalls();
    }
};

// The moc include has to stay below the class: a class with Q_OBJECT declared in a .cpp needs its
// moc code in the same file, after the full definition.
KAVELIN_TEST(CallingRepositoryTest)
#include "calling_repository_test.moc"
