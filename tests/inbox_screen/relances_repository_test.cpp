#include "support/test_registry.h"

#include "inbox_screen_fixture.h"

#include "queue_delay/relances_repository.h"
#include "inbox_screen/kavelin_qdl_sales_catalog.h"
#include "inbox_screen/kavelin_workspace_relances_repository.h"
#include "runtime/diagnostics/debug_log.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/rpc/queue_rpcs.h"
#include "standin/seed.h"
#include "standin/seed_workspace.h"
#include "supabase/errors.h"

#include <QTest>

using namespace kavelin::relance;

namespace relancerepo {

// Schema under which the follow-up functions and tables are scripted and read. An override belongs
// to one schema, so a test can break a function here and leave its wrapper in "chat" working, or
// the reverse.
const QString kRelance = QStringLiteral("relance");
// A workspace the signed-in agent does not belong to: calls made in its name are expected to end
// in a 42501 refusal.
const QString kOtherWorkspace = QStringLiteral("6a1d0c2e-52f4-4c8e-9d11-3b0f000000ff");

// Path under which the server records a function call: "queue_delay_get_v1" gives
// "/rest/v1/rpc/queue_delay_get_v1". The schema is not part of it, so calls to "relance" and to
// "chat" land in the same list and are told apart by their header, see profilesOf().
QString rpcPath(const QString &function) { return QStringLiteral("/rest/v1/rpc/") + function; }

// A task started now, whose end the test looks at after driving the clock.
template <typename T>
struct Running {
    // Stays empty when the task threw, so a test that expects a value has to look at error as
    // well.
    std::optional<T> value;
    // Kept as a pointer to the exception so that failureText() can turn it into a comparable
    // string later.
    std::exception_ptr error;
    // Set last, once value or error is in place: whoever sees it true can read the outcome.
    bool done = false;
};
// Puts a task's outcome into shared state instead of throwing it at whoever awaits it. Both
// parameters are taken by value because they then live in the coroutine frame; a reference could
// dangle once the caller's statement has ended and the task is still suspended.
template <typename T>
Task<void> track(Task<T> task, std::shared_ptr<Running<T>> state) {
    try {
        state->value = co_await std::move(task);
    } catch (...) {
        state->error = std::current_exception();
    }
    // Reached after a failure too, since the handler above swallows the exception. Otherwise a
    // failing task would look like one that never ends, and the test would wait for it in vain.
    state->done = true;
}

QString failureText(const std::exception_ptr &error) {
    if (!error) return QStringLiteral("<none>");
    try {
        // Rethrowing is the way to get the type back from an exception_ptr. The PostgREST handler
        // stands first so that the code is kept and not lost to the general handler.
        std::rethrow_exception(error);
    } catch (const supabase::PostgrestException &e) {
        return e.code + QLatin1Char(':') + e.message;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    // Not reached: rethrow_exception() does not return, both handlers return, and an exception of
    // a type outside std::exception leaves the function.
    return {};
}

// Adds the follow-up functions, a factory for each of the two repositories and shortcuts for
// scripting to the inbox fixture. The repositories receive plain pointers to its client and clock,
// so the fixture has to outlive them; tests declare it first for that reason.
struct Standin : InboxScreenStandin {
    // To be called before anything else in a test. The functions are installed only once the
    // fixture has started, and false comes back with nothing installed when it has not, hence the
    // QVERIFY around the calls.
    bool startQueue() {
        if (!start(screenConversations(3))) return false;
        standin::installChatRpcs(*server);
        standin::installQueueRpcs(*server);
        return true;
    }
    // Builds a new repository on each call. In s.base()->f() it lives until the end of the
    // statement, which is enough when the result is awaited there; a task left running needs the
    // pointer kept in a variable.
    std::shared_ptr<RelancesRepository> base() {
        return std::make_shared<RelancesRepository>(RelancesRepository::Dependencies{client.get(), clock.get(), {}, {}});
    }
    // Without an argument the repository speaks for the fixture's own workspace. Another id tests
    // refusals, and a padded one tests trimming.
    std::shared_ptr<kavelin::mature_workspace::KavelinWorkspaceRelancesRepository> workspace(const QString &id = kScreenWs) {
        kavelin::mature_workspace::KavelinWorkspaceRelancesRepository::Dependencies deps;
        deps.client = client.get();
        deps.clock = clock.get();
        return std::make_shared<kavelin::mature_workspace::KavelinWorkspaceRelancesRepository>(id, deps);
    }
    // The schema each call of `path` named, in order.
    QStringList profilesOf(const QString &path) const {
        QStringList profiles;
        // Content-Profile is the header by which PostgREST selects the schema of a POST. Two
        // entries such as "relance", "chat" therefore prove that the call was repeated in the
        // second schema.
        for (const standin::Request &request : server->requestsTo(path)) profiles << QString::fromUtf8(request.header("content-profile"));
        return profiles;
    }
    // Makes one function of one schema answer HTTP 500 with a PostgREST error; with the defaults,
    // failureText() reads "XX000:boom". The lambda keeps the two char pointers and not copies of
    // the text, so pass literals or strings that outlive the server.
    void fail(const QString &function, const QString &schema, const char *code = "XX000", const char *message = "boom") {
        server->onRpc(function, [code, message](const standin::Request &) { return standin::Response::postgrestError(500, code, message); },
                      schema);
    }
    void messages(const Json &rows) { server->setTable(QStringLiteral("messages"), rows, kScreenChat); }
};

// One text row of conversation c001. The time is an argument because the selection of recent texts
// orders rows by it.
Json message(const char *id, const char *direction, const char *text, const char *at) {
    return Json{{"id", id}, {"conversation_id", "c001"}, {"workspace_id", kScreenWorkspace}, {"direction", direction},
                {"body", text}, {"type", "text"}, {"created_at", at}};
}

// Three texts of the customer with one of the agent, m2, among them. A read of the last 3 that
// forgot to filter by direction would return m2, m3 and m4 and lose "Bonjour", so the expected
// list reveals it.
Json conversationMessages() {
    return Json::array({message("m1", "inbound", "Bonjour", "2026-12-15T09:00:00Z"),
                        message("m2", "outbound", "Voici le prix", "2026-12-15T09:01:00Z"),
                        message("m3", "inbound", "C’est cher", "2026-12-15T09:02:00Z"),
                        message("m4", "inbound", "Je prends en 3 fois", "2026-12-15T09:03:00Z")});
}

// The untidy values are there to show what a save does to them: the comment goes out trimmed, the
// agent's comment keeps its spaces, and "cm" goes out as "CM". The manual price is filled in for
// every source, although a save with the Galbern price does not send it.
QueueDelayUpsertValues upsert(QueueDelayPriceSource source) {
    QueueDelayUpsertValues values;
    values.conversationId = QStringLiteral("c001");
    // Midnight in the machine's own zone, the same form in which the saved due date is read back,
    // so the comparison holds whatever the zone is.
    values.dueDate = QDateTime(QDate(2026, 12, 20), QTime(0, 0), Qt::LocalTime);
    values.comment = QStringLiteral("  À rappeler  ");
    values.agentComment = QStringLiteral(" note interne ");
    values.countryIso2 = QStringLiteral("cm");
    values.priceSource = source;
    values.manualPriceFcfa = 890000;
    return values;
}

// Wraps raw catalog JSON. An order line built from it carries the item id, the store and the
// source, but not the name.
QueueDelaySalesProduct salesProduct() {
    return QueueDelaySalesProduct{Json{{"catalog_item_id", "5a1e0000-0000-4000-8000-000000000401"}, {"store_id", "s1"}, {"source", "kavelin"},
                                       {"name", "Pack Beauté Éclat"}}};
}

} // namespace relancerepo

// The follow-up repositories against the stand-in: every read and write, their fallbacks and
// the answers they refuse.
class RelancesRepositoryTest final : public QObject {
    Q_OBJECT
private slots:
    // Each row names the refusal to script, the schemas expected in call order and the final
    // failure. Only a refusal that concerns the schema itself leads to a second call: a function
    // missing from an exposed schema is reported as it is, with a single request.
    void aSchemaNotExposedIsRetriedInChat_data() {
        QTest::addColumn<QString>("refusal"); // "none", "exposure code", "exposure hint", "missing function"
        QTest::addColumn<QStringList>("profiles");
        QTest::addColumn<QString>("failure");
        QTest::newRow("served") << "none" << QStringList{"relance"} << "<none>";
        QTest::newRow("PGRST106") << "exposure code" << QStringList{"relance", "chat"} << "<none>";
        QTest::newRow("hint names the exposed schemas") << "exposure hint" << QStringList{"relance", "chat"} << "<none>";
        QTest::newRow("missing function: not retried") << "missing function" << QStringList{"relance"}
                                                       << "PGRST202:Could not find the function relance.queue_delay_get_v1";
    }
    // The first call goes to "relance" and is repeated in "chat" with the same parameters if that
    // schema is not exposed. The refusal has to be scripted before the call, and the row "served"
    // scripts none.
    void aSchemaNotExposedIsRetriedInChat() {
        QFETCH(QString, refusal);
        QFETCH(QStringList, profiles);
        QFETCH(QString, failure);
        relancerepo::Standin s;
        QVERIFY(s.startQueue());
        if (refusal == "exposure code") standin::queue_rpcs::setRelanceExposed(*s.server, false);
        if (refusal == "exposure hint")
            s.server->onRpc(QStringLiteral("queue_delay_get_v1"), [](const standin::Request &) {
                // The code is not PGRST106 here, so the retry cannot rest on that code; the hint
                // is the part of the answer that speaks of exposed schemas.
                return standin::Response::postgrestError(406, "PGRST000", "refused", {}, "The schema must be one of the exposed schemas");
            }, relancerepo::kRelance);
        if (refusal == "missing function") s.fail(QStringLiteral("queue_delay_get_v1"), relancerepo::kRelance, "PGRST202",
                                                  "Could not find the function relance.queue_delay_get_v1");
        // Created before the call, because it has to be listening while the fallback writes its
        // line.
        LogCapture log;
        const std::exception_ptr error = awaitError(s.base()->fetchQueueDelay(QStringLiteral(" c001 ")));
        QCOMPARE(relancerepo::failureText(error), failure);
        QCOMPARE(s.profilesOf(relancerepo::rpcPath("queue_delay_get_v1")), profiles);
        const Json body = s.lastBody(relancerepo::rpcPath("queue_delay_get_v1"));
        // The body is compared as text, so the order of the keys counts as well. The padded id has
        // been trimmed, and removed entries are asked for explicitly. After a retry this is the
        // body sent to "chat", which shows that the wrapper gets the same parameters.
        QCOMPARE(QString::fromUtf8(json::dump(body)), QStringLiteral(R"({"p_id":null,"p_conversation_id":"c001","p_include_deleted":true})"));
        // The line must be there exactly when there was a retry: two recorded schemas mean logged,
        // one means not logged.
        QCOMPARE(log.contains(QStringLiteral("[RelanceAPI] relance schema unavailable through PostgREST, using chat wrapper fallback (queue_delay_get_v1)")),
                 profiles.size() == 2);
        s.stop();
    }

    // A hung snapshot: after its own bound the chat wrapper, then the direct HTTP call in
    // "relance" (bounded by 120 s), then in "chat"; the agent sees the chat wrapper's error.
    void aHungSnapshotFallsBackAndKeepsTheChatError() {
        relancerepo::Standin s;
        QVERIFY(s.startQueue());
        // Only the function in "chat" gets a scripted error below, so both calls in "relance" hang
        // while both in "chat" fail at once.
        standin::queue_rpcs::setSnapshotHangs(*s.server, true);
        s.fail(QStringLiteral("queue_delay_galbern_snapshot_v1"), QStringLiteral("chat"), "XX000", "chat wrapper down");
        const QString path = relancerepo::rpcPath("queue_delay_galbern_snapshot_v1");
        LogCapture log;
        // The call is tracked and not awaited, because the test itself has to move the clock while
        // the call is pending.
        auto state = std::make_shared<relancerepo::Running<QueueDelayPriceSnapshot>>();
        // Held in a variable so that the repository is still there when the suspended task
        // resumes; a temporary would be gone after the statement that starts it.
        const auto repository = s.base();
        Task<void> running = relancerepo::track(repository->fetchQueueDelaySnapshot(QString(), QStringLiteral("sn"), QString()), state);
        // The clock may move only once the first request has arrived, or the advance could pass
        // before the call is waiting on its timeout. The count of 1 then shows that no fallback
        // starts before the bound is reached.
        QVERIFY(s.waitForRequests(path, 1));
        QCOMPARE(s.requestCount(path), 1);
        s.clock->advance(kRelanceSnapshotTimeoutMicros);
        // The chat wrapper fails at once; the direct call in "relance" hangs like the first.
        QVERIFY(s.waitForRequests(path, 3));
        // The third request hangs too, and its own bound has not passed yet, so the task must
        // still be pending. A finished task here would mean that the direct call had been given up
        // too early.
        QVERIFY(!state->done);
        s.clock->advance(kRelanceHttpTimeoutMicros);
        QVERIFY(s.spinUntil([&]() { return state->done; }));
        QCOMPARE(s.profilesOf(path), (QStringList{"relance", "chat", "relance", "chat"}));
        // Index 2 is the first direct HTTP call: 0 is the call that timed out, 1 the chat wrapper,
        // 3 the direct call in "chat". Such a call has to name its schema and carry the session
        // token and the publishable key itself, which the next lines check.
        const standin::Request direct = s.server->requestsTo(path).at(2);
        QCOMPARE(direct.header("accept-profile"), QByteArray("relance"));
        // The length only tells a real session token from an empty or dummy one; its content is
        // not compared.
        QVERIFY(direct.bearerToken().size() > 20);
        QCOMPARE(QString::fromUtf8(direct.header("apikey")), s.server->publishableKey());
        // "sn" goes out in upper case, and the empty product name has become "Formation QVTR
        // 2026". If the request had no JSON body, value_or gives null and the comparison fails
        // with a readable difference.
        QCOMPARE(QString::fromUtf8(json::dump(direct.json().value_or(Json()))),
                 QStringLiteral(R"({"p_country_iso2":"SN","p_product_name":"Formation QVTR 2026"})"));
        QCOMPARE(relancerepo::failureText(state->error), QStringLiteral("XX000:chat wrapper down"));
        // One line for each step of the fallback, in order. The expected text is passed on to
        // QVERIFY2, so a failure names the line that is absent.
        for (const char *line : {"[RelanceAPI] snapshot RPC timed out, retrying chat wrapper fallback (",
                                 "[RelanceAPI] chat snapshot fallback failed, retrying direct HTTP fallback (",
                                 "[RelanceAPI] direct HTTP relance snapshot fallback failed, retrying chat wrapper (",
                                 "[RelanceAPI] direct HTTP snapshot fallback failed, preserving chat error ("})
            QVERIFY2(log.contains(QString::fromUtf8(line)), line);
        // Served again: the plain Galbern price, read whole.
        standin::queue_rpcs::setSnapshotHangs(*s.server, false);
        // The error scripted in "chat" is still in place, so a successful answer can only come
        // from "relance".
        const QueueDelayPriceSnapshot snapshot = await(repository->fetchQueueDelaySnapshot(QString(), QStringLiteral("fr"), QString()));
        QCOMPARE(snapshot.currency, QStringLiteral("EUR"));
        // The amount is in the snapshot's currency, despite the field's name: for France it is
        // 1290.5 EUR.
        QCOMPARE(snapshot.priceFcfa, std::optional<double>(1290.5));
        QVERIFY(snapshot.threeXEachFcfa && snapshot.fiveXTotalFcfa && !snapshot.isMissing());
        s.stop();
    }

    // Calls the direct HTTP step alone, without the function calls that normally come before it.
    // Without a session it must stop before sending anything, which is why the error and the count
    // of zero requests are checked together.
    void theDirectSnapshotNeedsASession() {
        relancerepo::Standin s;
        QVERIFY(s.startQueue());
        // Ends the session the fixture had opened, which leaves no token for the direct call.
        await(s.client->auth().signOut());
        const std::exception_ptr error = awaitError(s.base()->queueDelaySnapshotHttpFallback(Json{{"p_country_iso2", "CM"}}));
        QCOMPARE(relancerepo::failureText(error), QStringLiteral("QUEUE_DELAY_RPC_HTTP_AUTH_UNAVAILABLE"));
        QCOMPARE(s.requestCount(relancerepo::rpcPath("queue_delay_galbern_snapshot_v1")), 0);
        // An HTTP refusal becomes a backend error named by its status.
        const RelanceHttpPost notFound = [](supabase::HttpRequest) -> Task<supabase::HttpResponse> {
            supabase::HttpResponse response;
            response.status = 404;
            response.body = "no such function";
            co_return response;
        };
        // The transport is passed in as a function, so the handling of a status can be tested
        // without a server. The status goes into the code and the body into the message: 404 with
        // "no such function" reads "HTTP_404:no such function".
        const std::exception_ptr refused = awaitError(relanceCallRpcOverHttp(notFound, "token", "key", Json::object(), "http://x/rest/v1", "relance"));
        QCOMPARE(relancerepo::failureText(refused), QStringLiteral("HTTP_404:no such function"));
        s.stop();
    }

    // Each source is reached by making the ones before it unusable. All three must return the same
    // texts, so only the path written to the log tells which one served.
    void theCustomersRecentTextsFromEachSource_data() {
        QTest::addColumn<QString>("source"); // "rpc", "view", "window"
        QTest::addColumn<QString>("path");
        QTest::newRow("the server's selection") << "rpc" << "path=rpc";
        QTest::newRow("the message view") << "view" << "path=fallback(view)";
        QTest::newRow("the window, a row seen twice") << "window" << "path=fallback conversationId";
    }
    void theCustomersRecentTextsFromEachSource() {
        QFETCH(QString, source);
        QFETCH(QString, path);
        relancerepo::Standin s;
        QVERIFY(s.startQueue());
        s.messages(relancerepo::conversationMessages());
        // Both fallback rows need the server's selection to fail; what separates them is the view,
        // which is scripted further only for "window".
        if (source != "rpc") s.fail(QStringLiteral("queue_delay_recent_incoming_messages_v1"), relancerepo::kRelance);
        // The view does not fail here, it merely returns one text where three were asked for, and
        // that shortfall sends the read on to the message window. Its only row, m4, is in the
        // window as well, so the merge has to recognise it.
        if (source == "window")
            s.server->onTable(QStringLiteral("messages_ui_v1"), [](const standin::Request &) {
                Json row = relancerepo::message("m4", "inbound", "Je prends en 3 fois", "2026-12-15T09:03:00Z");
                row["text"] = row["body"];
                return standin::Response::json(Json::array({row}));
            }, kScreenChat);
        LogCapture log;
        const QStringList texts = await(s.base()->fetchRecentIncomingMessages(QStringLiteral("c001"), 3));
        QVERIFY2(texts == (QStringList{"Bonjour", "C’est cher", "Je prends en 3 fois"}), qPrintable(log.withTag("[RelanceAPI]").join('\n')));
        QVERIFY2(log.contains(QStringLiteral("[RelanceAPI] queue delay recent incoming messages ") + path), qPrintable(log.lines().join('\n')));
        const Json body = s.lastBody(relancerepo::rpcPath("queue_delay_recent_incoming_messages_v1"));
        // Checked for the fallbacks too: the server's selection is asked first in each case, with
        // the same parameters.
        QCOMPARE(QString::fromUtf8(json::dump(body)), QStringLiteral(R"({"p_conversation_id":"c001","p_limit":3,"p_scan_limit":120})"));
        // The window is the last resort: no request may go to it when the selection or the view
        // has given enough texts.
        QCOMPARE(s.requestCount(relancerepo::rpcPath("fetch_messages_window_v2")), source == "window" ? 1 : 0);
        // One row of the view and four of the window make 5 scanned rows. m4 is counted twice
        // there, but is returned once.
        if (source == "window") QVERIFY(log.contains(QStringLiteral("scannedRows=5")));
        // Nothing to read: no call at all.
        QCOMPARE(await(s.base()->fetchRecentIncomingMessages(QStringLiteral("  "), 3)), QStringList());
        s.stop();
    }

    // The choice made on the client, tried on rows that are out of time order. What does not come
    // from the customer, repeated messages and blank texts are dropped, the newest up to the limit
    // are kept, and the result runs from oldest to newest.
    void theSelectionOfRecentTexts() {
        const auto row = [](const char *id, const char *at, const char *text, Json extra = Json::object()) {
            Json r{{"id", id}, {"created_at", at}, {"text", text}, {"direction", "inbound"}};
            // Applied last so that a row can override a default, as c and d do with their
            // direction.
            for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
            return r;
        };
        // Four messages survive. b is dropped for its assistant role although it is inbound, and c
        // because it is outbound. d is outbound too, but is kept because it names an external
        // contact as its sender. The two rows of e share an id and count once, whichever way their
        // time is written. f is blank. g is kept, with its CRLF turned into a plain line feed.
        const QList<Json> rows{row("a", "2026-12-15T09:00:00Z", "un"),
                               row("b", "2026-12-15T09:05:00Z", "robot", Json{{"sender_role", "assistant"}}),
                               row("c", "2026-12-15T09:02:00Z", "sortant", Json{{"direction", "outbound"}}),
                               row("d", "2026-12-15T09:03:00Z", "client", Json{{"direction", "outbound"}, {"sender_external_contact_id", "x"}}),
                               row("e", "2026-12-15T09:04:00+00:00", "deux"),
                               row("e", "2026-12-15T09:04:00Z", "deux"), // the same message from another source
                               row("f", "2026-12-15T09:04:00Z", "   "),
                               row("g", "2026-12-15T08:00:00Z", "vieux\r\nmessage")};
        // In time order the survivors are g at 08:00, a at 09:00, d at 09:03 and e at 09:04. A
        // limit of 3 drops the oldest, g, and leaves a, d, e.
        QCOMPARE(relanceSelectRecentIncomingMessages(rows, 3), (QStringList{"un", "client", "deux"}));
        QCOMPARE(relanceSelectRecentIncomingMessages(rows, 9), (QStringList{"vieux\nmessage", "un", "client", "deux"}));
        // A limit of zero is raised to one and gives the newest text, not an empty list.
        QCOMPARE(relanceSelectRecentIncomingMessages(rows, 0), QStringList{"deux"});
    }

    // Both rows use the same conversation, and the only field expected to differ is the country
    // code: losing the contact lookup must not lose the seed.
    void theSeedOfAConversation_data() {
        QTest::addColumn<bool>("contactFails");
        QTest::newRow("both lookups answer") << false;
        QTest::newRow("the contact lookup fails") << true;
    }
    void theSeedOfAConversation() {
        QFETCH(bool, contactFails);
        relancerepo::Standin s;
        QVERIFY(s.startQueue());
        // Blanks the title and the display number so that neither can stand in for the name and
        // phone of the profile. The external contact id is the key of the profile lookup, and the
        // country name in the metadata is the one expected in both rows.
        s.server->updateRows(QStringLiteral("conversations"), [](const Json &row) { return json::string(row["id"]) == "c001"; },
                             Json{{"external_contact_id", "x1"}, {"metadata", Json{{"country_name", "Sénégal"}}}, {"title", nullptr},
                                  {"sender_display_number", nullptr}, {"assigned_to_member_id", nullptr}},
                             kScreenChat);
        if (contactFails) s.fail(QStringLiteral("support_external_contact_lookup_v1"), kScreenChat);
        else
            s.server->onRpc(QStringLiteral("support_external_contact_lookup_v1"), [](const standin::Request &) {
                return standin::Response::json(Json::array({Json{{"display_name", "Awa N."}, {"metadata_country_iso", "SN"}}}));
            }, kScreenChat);
        // Answers in both rows, so the name and the phone remain available when the contact lookup
        // fails.
        s.server->onRpc(QStringLiteral("support_external_contact_profile_lookup_v1"), [](const standin::Request &) {
            return standin::Response::json(Json::array({Json{{"first_name", "Awa 3j"}, {"phone_norm", "221770000001"}}}));
        }, kScreenChat);
        std::optional<QueueDelayConversationSeed> seed;
        // The exception is caught here so that the test fails with the error's own text.
        try {
            seed = await(s.base()->fetchConversationSeed(QStringLiteral(" c001 ")));
        } catch (...) {
            QFAIL(qPrintable(relanceErrorText(std::current_exception())));
        }
        QVERIFY(seed);
        QCOMPARE(seed->conversationId, QStringLiteral("c001"));
        QCOMPARE(seed->externalContactId, std::optional<QString>("x1"));
        // The profile says "Awa 3j": the addition after the name is dropped.
        QCOMPARE(seed->firstName, QStringLiteral("Awa"));
        QCOMPARE(seed->phoneNorm, QStringLiteral("221770000001"));
        QCOMPARE(seed->channel, QStringLiteral("whatsapp"));
        // The country: the contact's metadata when it answered, else the phone's calling code.
        QCOMPARE(seed->countryIso2, contactFails ? QStringLiteral("CM") : QStringLiteral("SN"));
        QCOMPARE(seed->countryName, QStringLiteral("Sénégal"));
        // The profile is asked for once, by contact id. With an id at hand the list of phones
        // stays empty, although it is still sent.
        QCOMPARE(s.requestCount(relancerepo::rpcPath("support_external_contact_profile_lookup_v1")), 1);
        QCOMPARE(QString::fromUtf8(json::dump(s.lastBody(relancerepo::rpcPath("support_external_contact_profile_lookup_v1")))),
                 QStringLiteral(R"({"p_external_contact_ids":["x1"],"p_phone_norms":[]})"));
        // Unknown everywhere: none.
        QVERIFY(!await(s.base()->fetchConversationSeed(QStringLiteral("c999"))));
        s.stop();
    }

    // The price source decides how many parameters a save sends: 12 for the Galbern price, 21 for
    // the other two. The first row carries an offer as well, which shows that an offer alone does
    // not make the body longer.
    void aSaveSendsTwelveOrTwentyOneParameters_data() {
        // Carried as an int and cast back in the test, so the enum needs no metatype of its own.
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("withOffer");
        QTest::addColumn<int>("count");
        QTest::newRow("Galbern price") << int(QueueDelayPriceSource::galbernAuto) << true << 12;
        QTest::newRow("typed amount, no offer") << int(QueueDelayPriceSource::manualAmount) << false << 21;
        QTest::newRow("an offer of the conversation") << int(QueueDelayPriceSource::conversationMessage) << true << 21;
    }
    // Saves once, checks the body that was sent, then the entry that came back, and finally reads
    // the entry again with a separate call.
    void aSaveSendsTwelveOrTwentyOneParameters() {
        QFETCH(int, source);
        QFETCH(bool, withOffer);
        QFETCH(int, count);
        relancerepo::Standin s;
        QVERIFY(s.startQueue());
        QueueDelayUpsertValues values = relancerepo::upsert(QueueDelayPriceSource(source));
        if (withOffer) {
            QueueDelayConversationOfferCandidate offer;
            offer.messageId = QStringLiteral("m2");
            offer.source = QStringLiteral("whatsapp");
            // 10:01 at one hour ahead of UTC, 3600 seconds, must go out as 09:01 UTC.
            offer.createdAt = QDateTime(QDate(2026, 12, 15), QTime(10, 1), QTimeZone(3600));
            offer.excerpt = QStringLiteral("890 000 FCFA");
            offer.rawText = QStringLiteral("Formation à 890 000 FCFA");
            values.conversationOffer = offer;
        }
        LogCapture log;
        const QueueDelayEntry entry = await(s.base()->upsertQueueDelayFromConversation(values));
        const Json body = s.lastBody(relancerepo::rpcPath("queue_delay_upsert_from_conversation_v1"));
        QStringList keys;
        // The keys come out in the order in which they were sent, not sorted by name, so the list
        // below checks the order too.
        for (auto it = body.begin(); it != body.end(); ++it) keys << QString::fromStdString(it.key());
        QCOMPARE(int(keys.size()), count);
        // The first twelve are common to both forms; the nine others follow them.
        QCOMPARE(keys.mid(0, 12), (QStringList{"p_conversation_id", "p_due_date", "p_due_at", "p_comment", "p_agent_comment",
                                               "p_update_agent_comment", "p_first_name", "p_country_iso2", "p_country_name",
                                               "p_product_name", "p_refresh_galbern", "p_metadata"}));
        QCOMPARE(json::string(body["p_due_date"]), QStringLiteral("2026-12-20"));
        QCOMPARE(json::string(body["p_comment"]), QStringLiteral("À rappeler"));
        QCOMPARE(json::string(body["p_agent_comment"]), QStringLiteral(" note interne "));
        QCOMPARE(json::string(body["p_country_iso2"]), QStringLiteral("CM"));
        // Values that were not given are sent as null, not left out, so the number of parameters
        // does not depend on what was filled in.
        QVERIFY(body["p_first_name"].is_null() && body["p_due_at"].is_null());
        if (count == 21) {
            QCOMPARE(body["p_manual_price_fcfa"].get<double>(), 890000.0);
            QVERIFY(body["p_manual_discount_percent"].is_null());
            // Without an offer its parameters are still present, as null. With one, the text sent
            // is the whole raw text and not the shorter excerpt.
            QCOMPARE(body["p_conversation_offer_message_id"].is_null(), !withOffer);
            QVERIFY(body["p_conversation_offer_text"] == (withOffer ? Json("Formation à 890 000 FCFA") : Json()));
            if (withOffer) QCOMPARE(json::string(body["p_conversation_offer_message_created_at"]), QStringLiteral("2026-12-15T09:01:00.000Z"));
        }
        // The stand-in keeps what it was sent, with the Galbern price of the country.
        QCOMPARE(entry.comment, QStringLiteral("À rappeler"));
        QCOMPARE(entry.priceSnapshot.priceFcfa, std::optional<double>(890000));
        QCOMPARE(entry.priceSource, QueueDelayPriceSource(source));
        // A save has to invalidate the cached follow-ups, and this line is the trace it leaves.
        QVERIFY(log.contains(QStringLiteral("[RelanceCache] invalidate reason=queue_delay_upsert scope=queue_delay")));
        // The entry is read back, removed or not.
        const std::optional<QueueDelayEntry> read = await(s.base()->fetchQueueDelay(QStringLiteral("c001")));
        QVERIFY(read);
        QCOMPARE(read->id, entry.id);
        QCOMPARE(read->dueDate, std::optional<QDateTime>(QDateTime(QDate(2026, 12, 20), QTime(0, 0), Qt::LocalTime)));
        s.stop();
    }

    // Saves the same values three times. The first creates the prospect, the second repeats the
    // request and must find the same one, and the third gets a scripted answer with a blank id and
    // must fail.
    void aProspectTypedInByHand() {
        relancerepo::Standin s;
        QVERIFY(s.startQueue());
        QueueDelayManualValues values;
        values.fullName = QStringLiteral(" Awa Ngono ");
        values.phone = QStringLiteral(" +237670000009 ");
        values.countryIso2 = QStringLiteral("cm");
        values.countryName = QStringLiteral("Cameroun");
        values.productName = QStringLiteral("Formation QVTR 2026");
        // Half an hour before midnight UTC: converted to a zone one hour ahead this would be the
        // 21st. The day sent must still be the 20th.
        values.dueDate = QDateTime(QDate(2026, 12, 20), QTime(23, 30), Qt::UTC);
        values.leadSource = QueueDelayLeadSource::facebook;
        values.metadata = Json{{"origin", "salon"}};
        values.requestId = QStringLiteral("req-1");
        const auto repository = s.base();
        const QueueDelayEntry first = await(repository->createManualQueueDelay(values));
        const Json body = s.lastBody(relancerepo::rpcPath("queue_delay_create_manual_v1"));
        QCOMPARE(json::string(body["p_full_name"]), QStringLiteral("Awa Ngono"));
        QCOMPARE(json::string(body["p_due_date"]), QStringLiteral("2026-12-20")); // its own day, no zone change
        // The caller's own metadata is kept, and the lead source and request id are added after
        // it. The request id stays the same in the second save, which therefore returns the first
        // entry.
        QCOMPARE(QString::fromUtf8(json::dump(body["p_metadata"])),
                 QStringLiteral(R"({"origin":"salon","lead_source":"facebook","client_request_id":"req-1"})"));
        // The same request once more: the same prospect, not a second one.
        const QueueDelayEntry again = await(repository->createManualQueueDelay(values));
        QCOMPARE(again.id, first.id);
        // An answer without an id is no saved prospect.
        s.server->onRpc(QStringLiteral("queue_delay_create_manual_v1"),
                        [](const standin::Request &) { return standin::Response::json(Json{{"id", "  "}}); }, relancerepo::kRelance);
        QCOMPARE(relancerepo::failureText(awaitError(repository->createManualQueueDelay(values))),
                 QStringLiteral("QDL_MANUAL_CREATE_EMPTY_RESPONSE"));
        s.stop();
    }

    void theWorkspaceRoutesItsCallsAndAcceptsOnlyConfirmedSaves_data() {
        QTest::addColumn<QString>("answer"); // the stand-in's save answer
        QTest::addColumn<QString>("failure");
        QTest::newRow("confirmed") << "" << "<none>";
        QTest::newRow("of another workspace") << "other_workspace" << "KAVELIN_QDL_SAVE_UNCONFIRMED";
        QTest::newRow("without its label") << "no_label" << "KAVELIN_QDL_SAVE_UNCONFIRMED";
    }
    // The workspace repository does not call the follow-up functions by their own path. It sends
    // one action function the name of the operation together with the workspace id, and judges the
    // reply afterwards.
    void theWorkspaceRoutesItsCallsAndAcceptsOnlyConfirmedSaves() {
        QFETCH(QString, answer);
        QFETCH(QString, failure);
        relancerepo::Standin s;
        QVERIFY(s.startQueue());
        standin::queue_rpcs::setSaveAnswer(*s.server, answer);
        // The id is padded on purpose of the check below, where it must arrive trimmed.
        const auto repository = s.workspace(QStringLiteral(" %1 ").arg(kScreenWs));
        const std::exception_ptr error =
            awaitError(repository->upsertQueueDelayFromConversation(relancerepo::upsert(QueueDelayPriceSource::galbernAuto)));
        QCOMPARE(relancerepo::failureText(error), failure);
        // Checked in the refused rows as well: the request is the same in all three, only the
        // reply is judged differently.
        const QString action = relancerepo::rpcPath("kavelin_workspace_qdl_action_v1");
        QCOMPARE(json::string(s.lastBody(action)["p_operation"]), QStringLiteral("queue_delay_upsert_from_conversation_v1"));
        QCOMPARE(json::string(s.lastBody(action)["p_workspace_id"]), kScreenWs);
        // The function must not also be called directly, which would bypass the workspace id sent
        // with the action.
        QCOMPARE(s.requestCount(relancerepo::rpcPath("queue_delay_upsert_from_conversation_v1")), 0);
        // The conversation's price goes through the same route; the manual one through its own.
        const QueueDelayPriceSnapshot price = await(repository->fetchQueueDelaySnapshot(QStringLiteral("c001"), QStringLiteral("ci"), QString()));
        QCOMPARE(json::string(s.lastBody(action)["p_operation"]), QStringLiteral("workspace_qdl_price_snapshot_v1"));
        QCOMPARE(price.countryName, QStringLiteral("Côte d'Ivoire"));
        // Without a conversation there is another action function and another operation name.
        await(repository->fetchWorkspaceQueueDelaySnapshot(QStringLiteral("cm"), QStringLiteral(" Formation QVTR 2026 ")));
        QCOMPARE(json::string(s.lastBody(relancerepo::rpcPath("kavelin_workspace_manual_qdl_action_v1"))["p_operation"]),
                 QStringLiteral("workspace_qdl_price_snapshot_for_workspace_v1"));
        // Not an agent of that workspace: refused by the backend.
        const std::exception_ptr refused = awaitError(s.workspace(relancerepo::kOtherWorkspace)->fetchQueueDelay(QStringLiteral("c001")));
        // 42501 is PostgreSQL's code for insufficient privilege. Only the code is compared, so the
        // wording of the message may change.
        QVERIFY(relancerepo::failureText(refused).startsWith(QStringLiteral("42501:")));
        s.stop();
    }

    // P0001 is what PostgreSQL gives an exception raised without a code of its own, so the three
    // causes share it and only the word in the message tells them apart.
    void theBackendsCodeWordsWhereTheirCauseIsThere_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("code");
        QTest::newRow("unknown conversation") << "conversation" << "P0001:CONVERSATION_NOT_FOUND";
        QTest::newRow("no phone") << "phone" << "P0001:PHONE_REQUIRED";
        QTest::newRow("no Galbern price") << "price" << "P0001:GALBERN_PRICE_NOT_FOUND";
    }
    void theBackendsCodeWordsWhereTheirCauseIsThere() {
        QFETCH(QString, cause);
        QFETCH(QString, code);
        relancerepo::Standin s;
        QVERIFY(s.startQueue());
        const auto repository = s.workspace();
        std::exception_ptr error;
        if (cause == "conversation") {
            QueueDelayUpsertValues values = relancerepo::upsert(QueueDelayPriceSource::galbernAuto);
            values.conversationId = QStringLiteral("c404");
            error = awaitError(repository->upsertQueueDelayFromConversation(values));
        }
        if (cause == "phone") {
            // The phone is removed from the stored row before the save, since the values of a save
            // carry no phone themselves.
            s.server->updateRows(QStringLiteral("conversations"), [](const Json &row) { return json::string(row["id"]) == "c002"; },
                                 Json{{"phone", nullptr}}, kScreenChat);
            QueueDelayUpsertValues values = relancerepo::upsert(QueueDelayPriceSource::galbernAuto);
            values.conversationId = QStringLiteral("c002");
            error = awaitError(repository->upsertQueueDelayFromConversation(values));
        }
        // The country is well formed but has no Galbern price, so the refusal concerns the price
        // and not the format.
        if (cause == "price") error = awaitError(repository->fetchQueueDelaySnapshot(QStringLiteral("c001"), QStringLiteral("US"), QString()));
        QCOMPARE(relancerepo::failureText(error), code);
        s.stop();
    }

    // Three sources in turn: the function, its view, then the list built into the program. The
    // built-in list is recognisable by its 16 countries instead of 17 and by "Senegal" without
    // accents.
    void countriesAlwaysAnswer_data() {
        QTest::addColumn<QString>("failing"); // "", "rpc", "both"
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("senegal");
        QTest::newRow("the pricing product's list") << "" << 17 << "Sénégal";
        QTest::newRow("its view") << "rpc" << 17 << "Sénégal";
        QTest::newRow("the built-in list") << "both" << 16 << "Senegal";
    }
    void countriesAlwaysAnswer() {
        QFETCH(QString, failing);
        QFETCH(int, count);
        QFETCH(QString, senegal);
        relancerepo::Standin s;
        QVERIFY(s.startQueue());
        // Covers "rpc" and "both", as the function has to fail in either case before the view is
        // read.
        if (!failing.isEmpty()) s.fail(QStringLiteral("galbern_get_countries"), QStringLiteral("public"));
        if (failing == "both")
            s.server->onTable(QStringLiteral("vw_countries_active"),
                              [](const standin::Request &) { return standin::Response::postgrestError(500, "XX000", "boom"); },
                              QStringLiteral("galbern_api"));
        LogCapture log;
        const QList<RelanceCountryOption> countries = await(s.base()->fetchCountries());
        QCOMPARE(countries.size(), count);
        for (const RelanceCountryOption &country : countries)
            if (country.iso2 == "SN") QCOMPARE(country.name, senegal);
        // Falling back from the function to the view does not write this line; it belongs to the
        // built-in list alone.
        QCOMPARE(log.contains(QStringLiteral("[RelanceAPI] fetchCountries fallback failed, using bundled country list")), failing == "both");
        s.stop();
    }

    // The steps build on one another: the catalog is first filled, then emptied, then made to
    // fail, all on the same server. Moving one of them changes what the later ones see.
    void productsAndTheirUnavailableCatalogue() {
        relancerepo::Standin s;
        QVERIFY(s.startQueue());
        const auto repository = s.base();
        QStringList names;
        for (const QueueDelayProductOption &o : await(repository->fetchProductOptions(QStringLiteral("c001"), false))) names << o.name;
        // The names are expected in alphabetical order.
        QCOMPARE(names, (QStringList{"Coaching Galbern 2026", "Formation QVTR 2026", "Masterclass Vente WhatsApp"}));
        QCOMPARE(json::string(s.lastBody(relancerepo::rpcPath("workspace_qdl_products_v1"))["p_conversation_id"]), QStringLiteral("c001"));
        // An empty catalogue and one that could not be read are told apart.
        s.server->setTable(QStringLiteral("pricing_products"), Json::array(), relancerepo::kRelance);
        QueueDelayProductCatalog empty = await(repository->loadProductCatalog(QString(), true));
        QVERIFY(empty.options.isEmpty() && !empty.unavailable);
        // A read without a conversation goes through this function and not through
        // workspace_qdl_products_v1, so this is the one that has to fail for the next two calls.
        s.fail(QStringLiteral("workspace_qdl_products_for_workspace_v1"), relancerepo::kRelance);
        QueueDelayProductCatalog down = await(repository->loadProductCatalog(QString(), true));
        QVERIFY(down.options.isEmpty() && down.unavailable);
        // The plain repository hides the failure behind an empty list in this method; the reason
        // is visible only through loadProductCatalog() and its unavailable flag.
        QVERIFY(await(repository->fetchProductOptions(QString(), true)).isEmpty());
        // The workspace's own catalogue: its failure is a failure.
        s.fail(QStringLiteral("kavelin_products_search_v1"), kScreenChat);
        QVERIFY(await(s.workspace()->loadProductCatalog(QStringLiteral("c001"), false)).unavailable);
        // The same method in the workspace repository throws instead of returning an empty list,
        // while loadProductCatalog() above turns the same failure into the flag.
        QVERIFY(awaitError(s.workspace()->fetchProductOptions(QStringLiteral("c001"), false)));
        s.stop();
    }

    // Pages hold 40 products, and the last product of one page serves as the cursor for the next.
    void theSearchPagesOnNameAndId() {
        QList<QueueDelayProductOption> options;
        for (int i = 0; i < 45; ++i) {
            // Padded to two digits so that the order of the names is the order of the numbers:
            // "Pack 09" comes before "Pack 10".
            QueueDelayProductOption o = QueueDelayProductOption::nameOnly(QStringLiteral("Pack %1").arg(i, 2, 10, QLatin1Char('0')));
            o.id = QStringLiteral("id-%1").arg(i, 2, 10, QLatin1Char('0'));
            options << o;
        }
        // id-39 and id-40 are now both "Pack 39". A cursor that compared names alone would take
        // id-40 for already seen and skip it.
        options[40].name = options[39].name; // one name across the page boundary
        options << QueueDelayProductOption::nameOnly(QStringLiteral("Coffret"));
        // The search text is trimmed and its case ignored. It matches the 45 packs but not
        // "Coffret", so 40 come back and more are announced.
        const QueueDelayProductSearchPage first = relanceFilterProducts(options, QStringLiteral(" PACK "), std::nullopt);
        QCOMPARE(first.products.size(), 40);
        QVERIFY(first.hasMore);
        QCOMPARE(first.products.last().id, std::optional<QString>("id-39"));
        const QueueDelayProductSearchPage next = relanceFilterProducts(options, QStringLiteral("pack"), first.products.last());
        // 45 matches less the 40 already shown leave id-40 to id-44.
        QCOMPARE(next.products.size(), 5);
        QVERIFY(!next.hasMore);
        QCOMPARE(next.products.first().id, std::optional<QString>("id-40")); // the same name, not lost
        // An empty search matches everything. "Coffret" was added last but comes first, so the
        // result is sorted by name.
        QCOMPARE(relanceFilterProducts(options, QString(), std::nullopt).products.first().name, QStringLiteral("Coffret"));
    }

    // The seeded Douala business: its queue, the offers of two conversations, its sales
    // catalog and the pricing product's countries, as a local run shows them.
    void theSeededDoualaBusiness() {
        // The clock, the server and the client are declared in this order because they are
        // destroyed in reverse: the client goes first, while the two things it depends on still
        // exist.
        FakeClock clock;
        standin::StandinServer server(clock);
        // Port 0 lets the system choose a free one, so parallel runs do not collide.
        QVERIFY(server.listen(0));
        standin::seed::load(server);
        supabase::SupabaseClient client(standinClientOptions(server, clock));
        const standin::SeedOptions options;
        await(client.auth().signInWithPassword(options.agentEmail, options.agentPassword));
        const QString douala = QString::fromLatin1(standin::seed_workspace::kBoutiqueDouala);
        QStringList states;
        QString activeConversation, removedConversation;
        for (const Json &row : server.tableRows(QStringLiteral("queue_delay_entries"), relancerepo::kRelance)) {
            // Removal is a date of its own and not a status: a removed entry can still say
            // "active", which is why the two are joined in the text compared below.
            const bool removed = !row["removed_at"].is_null();
            states << json::string(row["status"]) + (removed ? QStringLiteral("+removed") : QString());
            // Keeps the first active entry that has not been removed; the later ones do not
            // replace it.
            if (!removed && json::string(row["status"]) == "active" && activeConversation.isEmpty()) activeConversation = json::string(row["conversation_id"]);
            if (removed) removedConversation = json::string(row["conversation_id"]);
        }
        QCOMPARE(states, (QStringList{"active", "active", "done", "active+removed"}));
        kavelin::mature_workspace::KavelinWorkspaceRelancesRepository::Dependencies deps;
        deps.client = &client;
        deps.clock = &clock;
        kavelin::mature_workspace::KavelinWorkspaceRelancesRepository repository(douala, deps);
        const std::optional<QueueDelayEntry> entry = await(repository.fetchQueueDelay(activeConversation));
        QVERIFY(entry && entry->dueDate);
        QCOMPARE(entry->priceSnapshot.productName, QStringLiteral("Formation QVTR 2026"));
        QVERIFY(entry->priceSnapshot.threeXEachFcfa && entry->priceSnapshot.fiveXEachFcfa);
        const std::optional<QueueDelayEntry> removed = await(repository.fetchQueueDelay(removedConversation));
        QVERIFY(removed && removed->removedAt); // removed ones included
        QCOMPARE(await(repository.fetchConversationOfferCandidates(activeConversation)).size(), 1);
        kavelin::mature_workspace::KavelinQdlSalesCatalog catalog = repository.salesCatalog();
        const QueueDelaySalesCatalogData data = await(catalog.load(QStringLiteral("CM"), std::nullopt, std::nullopt));
        QCOMPARE(data.stores.size(), 2);
        QCOMPARE(data.products.size(), 3);
        int galbern = 0, priced = 0;
        for (const QueueDelaySalesProduct &product : data.products) {
            // The snapshot is tested before it is read, since a product need not have one.
            // priceFcfa is optional and counts as soon as it is present, whatever the amount; the
            // truth value then adds 1 or 0.
            galbern += product.usesGalbern() && product.galbernSnapshot() && product.galbernSnapshot()->priceFcfa;
            priced += product.hasPrice();
        }
        QCOMPARE(galbern, 1);
        QCOMPARE(priced, 2);
        const QList<RelanceCountryOption> countries = await(repository.fetchCountries());
        QCOMPARE(countries.size(), 17);
        const QueueDelayPriceSnapshot euro = await(repository.fetchQueueDelaySnapshot(QString(), QStringLiteral("FR"), QString()));
        QCOMPARE(euro.currency, QStringLiteral("EUR"));
    }

    void theSalesCatalogOfTheWorkspace_data() {
        QTest::addColumn<QString>("reply"); // JSON the catalog function answers; empty: the stand-in's
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("products");
        QTest::newRow("the whole catalog") << "" << "" << "<none>" << 3;
        QTest::newRow("one store") << "" << "s2" << "<none>" << 1;
        // Arrays around a single object are unwrapped, here two levels deep. Two objects are
        // refused even when they are identical, and so is a bare text: neither says which object
        // is the catalog.
        QTest::newRow("wrapped twice") << R"([[{"workspace_id":"%1","stores":[],"products":[]}]])" << "" << "<none>" << 0;
        QTest::newRow("two objects") << R"([{"workspace_id":"%1"},{"workspace_id":"%1"}])" << "" << "QDL_CATALOG_RESPONSE_INVALID" << 0;
        QTest::newRow("a text") << R"("catalogue")" << "" << "QDL_CATALOG_RESPONSE_INVALID" << 0;
        // From here on the replies are objects but do not match the request: a foreign workspace,
        // a store with an empty source, or a product of s1 when s2 was asked for. They get a
        // different error from the malformed ones.
        QTest::newRow("another workspace") << R"({"workspace_id":"other","stores":[],"products":[]})" << "" << "QDL_CATALOG_SCOPE_UNCONFIRMED" << 0;
        QTest::newRow("a store without source") << R"({"workspace_id":"%1","stores":[{"store_id":"s1","source":""}]})" << ""
                                                << "QDL_CATALOG_SCOPE_UNCONFIRMED" << 0;
        QTest::newRow("a product of another store")
            << R"({"workspace_id":"%1","products":[{"catalog_item_id":"i1","store_id":"s1","source":"kavelin"}]})" << "s2"
            << "QDL_CATALOG_SCOPE_UNCONFIRMED" << 0;
    }
    void theSalesCatalogOfTheWorkspace() {
        QFETCH(QString, reply);
        QFETCH(QString, store);
        QFETCH(QString, failure);
        QFETCH(int, products);
        relancerepo::Standin s;
        QVERIFY(s.startQueue());
        const QString ws = kScreenWs;
        // Two stores share three products, two in s1 and one in s2. That gives the 3 expected for
        // the whole catalog and the 1 expected for s2.
        s.server->setTable(QStringLiteral("sales_stores"),
                           Json::array({Json{{"id", "s1"}, {"workspace_id", ws}, {"name", "Akwa"}, {"source", "kavelin"}},
                                        Json{{"id", "s2"}, {"workspace_id", ws}, {"name", "En ligne"}, {"source", "shopify"}}}),
                           relancerepo::kRelance);
        s.server->setTable(QStringLiteral("sales_products"),
                           Json::array({Json{{"catalog_item_id", "i1"}, {"workspace_id", ws}, {"store_id", "s1"}, {"source", "kavelin"},
                                             {"name", "Pack"}, {"currency_code", "XAF"}, {"sale_price_minor", 15000}, {"minor_scale", 0}},
                                        Json{{"catalog_item_id", "i2"}, {"workspace_id", ws}, {"store_id", "s1"}, {"source", "galbern"},
                                             {"name", "Formation QVTR 2026"}, {"catalog_mode", "galbern"}},
                                        Json{{"catalog_item_id", "i3"}, {"workspace_id", ws}, {"store_id", "s2"}, {"source", "shopify"},
                                             {"name", "Coffret"}, {"currency_code", "EUR"}, {"sale_price_minor", 3650}, {"minor_scale", 2}}}),
                           relancerepo::kRelance);
        if (!reply.isEmpty()) {
            // The id is filled in only where the marker exists, because arg() on a text without
            // one warns about the missing marker. Parsing happens here, so a malformed row fails
            // before any request is made.
            const Json scripted = json::readOrThrow((reply.contains("%1") ? reply.arg(ws) : reply).toUtf8());
            s.server->onRpc(QStringLiteral("queue_delay_sales_catalog_workspace_v1"),
                            [scripted](const standin::Request &) { return standin::Response::json(scripted); }, relancerepo::kRelance);
        }
        // The repository is a temporary and is gone after this statement, so the catalog must not
        // depend on it. The copy below drops the const and is the one used for loading.
        const kavelin::mature_workspace::KavelinQdlSalesCatalog catalog = s.workspace()->salesCatalog();
        auto load = catalog;
        std::optional<QueueDelaySalesCatalogData> data;
        std::exception_ptr error;
        try {
            // No store is passed as an absent value, not as an empty string; the body then carries
            // null.
            data = await(load.load(QStringLiteral("CM"), std::nullopt, store.isEmpty() ? std::nullopt : std::optional<QString>(store)));
        } catch (...) {
            error = std::current_exception();
        }
        QCOMPARE(relancerepo::failureText(error), failure);
        // Only a successful load has products to count. For the rows that fail, the comparison of
        // the failure text is the whole check of the result.
        if (data) {
            QCOMPARE(int(data->products.size()), products);
            for (const QueueDelaySalesProduct &product : data->products)
                if (product.usesGalbern()) QCOMPARE(product.galbernSnapshot()->priceFcfa, std::optional<double>(890000));
        }
        // Holds for refused replies too: what was asked does not depend on what came back.
        const Json body = s.lastBody(relancerepo::rpcPath("queue_delay_sales_catalog_workspace_v1"));
        QCOMPARE(json::string(body["p_workspace_id"]), ws);
        QVERIFY(body["p_store_id"] == (store.isEmpty() ? Json() : Json(store)));
        QCOMPARE(json::string(body["p_country_iso2"]), QStringLiteral("CM"));
        s.stop();
    }

    // A change names the one thing that is altered; "metadata" and "agent" alter the request,
    // while the other three alter the server's reply.
    void aSalesOrderCountsOnlyWhenTheServerConfirmsIt_data() {
        QTest::addColumn<QString>("change"); // of the stand-in's reply
        QTest::addColumn<QString>("failure");
        QTest::newRow("confirmed") << "" << "<none>";
        QTest::newRow("reserved metadata key") << "metadata" << "QDELAY_SALES_METADATA_RESERVED";
        QTest::newRow("reference of another entry") << "reference" << "KAVELIN_QDL_SAVE_UNCONFIRMED";
        QTest::newRow("no order id") << "order" << "KAVELIN_QDL_SAVE_UNCONFIRMED";
        QTest::newRow("another workspace") << "workspace" << "KAVELIN_QDL_SAVE_UNCONFIRMED";
        QTest::newRow("not an agent") << "agent" << "42501:not an agent of the workspace";
    }
    void aSalesOrderCountsOnlyWhenTheServerConfirmsIt() {
        QFETCH(QString, change);
        QFETCH(QString, failure);
        relancerepo::Standin s;
        QVERIFY(s.startQueue());
        const QString path = relancerepo::rpcPath("queue_delay_sales_order_create_workspace_v1");
        if (change == "reference" || change == "order" || change == "workspace")
            s.server->onRpc(QStringLiteral("queue_delay_sales_order_create_workspace_v1"), [change](const standin::Request &) {
                // A valid reply refers to its own entry: id e1 goes with "qdelay:e1". Each variant
                // breaks one field and leaves the rest correct, so the refusal can be traced to
                // that field.
                Json reply{{"id", "e1"}, {"workspace_id", change == "workspace" ? "other" : kScreenWorkspace},
                           {"canonical_order_id", change == "order" ? "" : "o1"},
                           {"invoice_source_reference", change == "reference" ? "qdelay:e2" : "qdelay:e1"}};
                return standin::Response::json(Json::array({reply}));
            }, relancerepo::kRelance);
        kavelin::mature_workspace::KavelinQdlSalesOrder order;
        order.fullName = QStringLiteral("Awa Ngono");
        order.phone = QStringLiteral("+237670000009");
        order.countryIso2 = QStringLiteral("CM");
        order.countryName = QStringLiteral("Cameroun");
        // 09:00 at one hour ahead of UTC goes out as 08:00 UTC.
        order.dueAt = QDateTime(QDate(2026, 12, 20), QTime(9, 0), QTimeZone(3600));
        order.leadSource = QStringLiteral("other");
        order.metadata = Json{{"ui_source", "kavelin_manual_qdl"}};
        // "discount" is one of the reserved keys. The order is turned down before anything is
        // sent, which the count of zero requests confirms.
        if (change == "metadata") order.metadata["discount"] = 10;
        order.product = relancerepo::salesProduct();
        // Identifies the order across attempts: creating it again with the same id at the end of
        // the test must return the same entry.
        order.requestId = QStringLiteral("5a1e0000-0000-4000-8000-00000000f001");
        auto catalog = s.workspace(change == "agent" ? relancerepo::kOtherWorkspace : kScreenWs)->salesCatalog();
        std::optional<QueueDelayEntry> entry;
        std::exception_ptr error;
        try {
            entry = await(catalog.create(order));
        } catch (...) {
            error = std::current_exception();
        }
        QCOMPARE(relancerepo::failureText(error), failure);
        // Every other row sends exactly one request, so a refused reply does not make the client
        // try again by itself.
        QCOMPARE(s.requestCount(path), change == "metadata" ? 0 : 1);
        // The entry exists only in this row; the comparison above has already ruled out an error,
        // so it can be read here.
        if (change.isEmpty()) {
            const Json body = s.lastBody(path);
            QCOMPARE(json::string(body["p_due_at"]), QStringLiteral("2026-12-20T08:00:00.000Z"));
            // The order line has a quantity of 1 that the test never set, and it leaves out the
            // product's name.
            QCOMPARE(QString::fromUtf8(json::dump(body["p_catalog_lines"])),
                     QStringLiteral(R"([{"catalog_item_id":"5a1e0000-0000-4000-8000-000000000401","quantity":1,"source":"kavelin","store_id":"s1"}])"));
            QCOMPARE(entry->workspaceId, std::optional<QString>(kScreenWs));
            // A retried order is the same order.
            QCOMPARE(await(catalog.create(order)).id, entry->id);
        }
        s.stop();
    }
};

// The .moc file has to be included below because a class with Q_OBJECT is defined in this source
// file and not in a header; without it the generated meta-object code would not be linked in.
KAVELIN_TEST(RelancesRepositoryTest)
#include "relances_repository_test.moc"
