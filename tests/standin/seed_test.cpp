#include "loopback_client.h"
#include "support/test_registry.h"

#include "runtime/clock/fake_clock.h"
#include "standin/memory_tables.h"
#include "standin/rpc/notification_rpcs.h"
#include "standin/row_change.h"
#include "standin/simulator.h"
#include "standin/standin_server.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

using standin::RowChange;
using standin::StandinServer;

namespace {

QByteArray bearerFor(LoopbackClient &client, const char *email) {
    const Reply session = client.sendJson("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                          Json{{"email", email}, {"password", "kavelin-local"}});
    return "Bearer " + json::string(session.json()["access_token"]).toUtf8();
}

// Two seeds' values are equal up to their random ids: a random id of one stands for one id
// of the other, the same wherever it appears, and no two for one.
class IdRenaming {
public:
    bool equal(const Json &left, const Json &right) {
        if (left.is_string() && right.is_string()) {
            const QString a = json::string(left), b = json::string(right);
            if (a == b) return !_renamed.contains(a) || _renamed.value(a) == a;
            if (!isRandomId(a) || !isRandomId(b)) return false;
            if (_renamed.contains(a) || _renamedBack.contains(b)) return _renamed.value(a) == b && _renamedBack.value(b) == a;
            _renamed.insert(a, b);
            _renamedBack.insert(b, a);
            return true;
        }
        if (left.type() != right.type() || left.size() != right.size()) return false;
        if (left.is_array()) {
            for (size_t i = 0; i < left.size(); ++i)
                if (!equal(left[i], right[i])) return false;
            return true;
        }
        if (left.is_object()) {
            for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r)
                if (l.key() != r.key() || !equal(l.value(), r.value())) return false;
            return true;
        }
        return left == right;
    }

private:
    static bool isRandomId(const QString &text) {
        static const QRegularExpression v4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        return v4.match(text).hasMatch();
    }
    QHash<QString, QString> _renamed, _renamedBack;
};

// Starts the stand-in program with `arguments` and waits for its ready line, the only one it
// writes before a request: the address it serves, or empty when it wrote anything else (read
// into `output`) or did not start.
QString startedProgram(QProcess &program, const QStringList &arguments, QByteArray &output) {
    program.start(QStringLiteral(STANDIN_PROGRAM), arguments);
    if (!program.waitForStarted(10000)) return {};
    spinUntil([&]() {
        output += program.readAllStandardOutput();
        return output.contains('\n') || program.state() == QProcess::NotRunning;
    });
    static const QRegularExpression ready(QStringLiteral("^standin listening on (http://127\\.0\\.0\\.1:\\d+)\n$"));
    const auto match = ready.match(QString::fromUtf8(output));
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

// The state of a local run, and the program that serves it.
class SeedTest final : public QObject {
    Q_OBJECT
private slots:
    void seededServerAnswersTheStartupCalls() {
        FakeClock clock;
        StandinServer server(clock);
        QVERIFY(server.listen(0));
        server.loadSeed();
        // Fetched before the client knows the key, so without one.
        LoopbackClient bare(server.url());
        const Reply config = bare.send("GET", QStringLiteral("/functions/v1/norvane-runtime-config"));
        QCOMPARE(config.status, 200);
        QCOMPARE(json::string(config.json()["config"]["SUPABASE_URL"]), server.url());
        QCOMPARE(json::string(config.json()["config"]["SUPABASE_ANON_KEY"]), server.publishableKey());

        LoopbackClient client(server.url(), server.publishableKey());
        const Reply settings = client.sendJson("POST", QStringLiteral("/rest/v1/rpc/chat_runtime_settings_v1"), Json::object(),
                                               {{"Content-Profile", "webvisitor"}, {"Accept", "application/vnd.pgrst.object+json"}});
        QCOMPARE(settings.status, 200);
        QCOMPARE_JSON(settings.json()["visitor_chat_send_timeout_ms"], Json(10000));

        const Reply session = client.sendJson("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                              Json{{"email", "agent@kavelin.test"}, {"password", "kavelin-local"}});
        QCOMPARE(session.status, 200);
        const QByteArray bearer = "Bearer " + json::string(session.json()["access_token"]).toUtf8();
        const Reply channels = client.send("GET", QStringLiteral("/rest/v1/conversations?select=channel&order=channel"), {},
                                           {{"Accept-Profile", "chat"}, {"Authorization", bearer}});
        QStringList seen;
        for (const Json &row : channels.json()) seen.append(json::string(row["channel"]));
        seen.removeDuplicates();
        QCOMPARE(seen, (QStringList{QStringLiteral("messenger"), QStringLiteral("webvisitor"), QStringLiteral("whatsapp")}));
    }

    // A month of work in two workspaces, the same on every run, dated to the server's clock.
    void seedLooksLikeAMonthOfWork() {
        FakeClock clock(Instant::fromMicros(1'797'000'000'000'000)); // 2026-12-10
        StandinServer server(clock);
        QVERIFY(server.listen(0));
        server.loadSeed();
        const Json conversations = server.tableRows(QStringLiteral("conversations"), QStringLiteral("chat"));
        const Json messages = server.tableRows(QStringLiteral("messages"), QStringLiteral("chat"));
        QVERIFY2(conversations.size() >= 300, qPrintable(QString::number(conversations.size())));
        QSet<QString> channels, types, workspaces, names;
        for (const Json &row : conversations) {
            channels.insert(json::string(row["channel"]));
            workspaces.insert(json::string(row["workspace_id"]));
            names.insert(json::string(row["contact_name"]));
            const auto last = Instant::parseIso8601(json::string(row["last_message_at"]));
            QVERIFY(last && *last <= clock.now() && clock.now().microsSince(*last) <= 31LL * 24 * 3600 * 1000000);
            // The inbox tells the customer's last word from the agent's by this flag.
            QCOMPARE_JSON(row["last_message_from_customer"], Json(json::string(row["last_message_direction"]) == "inbound"));
        }
        QCOMPARE(channels, (QSet<QString>{QStringLiteral("whatsapp"), QStringLiteral("messenger"), QStringLiteral("webvisitor")}));
        QCOMPARE(workspaces.size(), 2);
        QVERIFY(names.size() > 150);
        for (const Json &row : messages) types.insert(json::string(row["type"]));
        for (const char *type : {"text", "image", "voice", "document", "location", "contact", "template", "reminder"})
            QVERIFY2(types.contains(QString::fromLatin1(type)), type);
        // The rows that earlier runs had are still there.
        QVERIFY(std::any_of(conversations.begin(), conversations.end(), [](const Json &row) {
            return row["id"] == "c0a80001-0000-4000-8000-000000000001" && row["contact_name"] == "Jean Mbarga";
        }));

        // Media rows point to real files of their kind.
        LoopbackClient client(server.url(), server.publishableKey());
        const QByteArray bearer = bearerFor(client, "agent@kavelin.test");
        const QList<std::pair<QString, QByteArray>> kinds = {{QStringLiteral("image"), QByteArray("\xFF\xD8\xFF")}, // camera-size JPEG photos
                                                             {QStringLiteral("voice"), QByteArray("OggS")},
                                                             {QStringLiteral("document"), QByteArray("%PDF-")}};
        for (const auto &[type, magic] : kinds) {
            const auto row = std::find_if(messages.begin(), messages.end(),
                                          [&type = type](const Json &m) { return json::string(m["type"]) == type; });
            QVERIFY(row != messages.end());
            const Reply file = client.send("GET", QStringLiteral("/storage/v1/object/chat_media/") +
                                                      QString::fromLatin1(QUrl::toPercentEncoding(json::string((*row)["media_path"]), "/")),
                                           {}, {{"Authorization", bearer}});
            QCOMPARE(file.status, 200);
            QVERIFY2(file.body.startsWith(magic), qPrintable(type));
            QCOMPARE(qint64(file.body.size()), (*row)["media_size"].get<qint64>());
            if (type == QLatin1String("image")) {
                QCOMPARE_JSON((*row)["mime_type"], Json("image/jpeg"));
                QCOMPARE_JSON((*row)["metadata"], (Json{{"width", 4032}, {"height", 3024}}));
            }
        }

        // Deterministic: a second server on the same clock seeds the same rows.
        StandinServer again(clock);
        again.loadSeed();
        QCOMPARE_JSON(again.tableRows(QStringLiteral("messages"), QStringLiteral("chat")), messages);
    }

    void accessAccountsSignIn() {
        FakeClock clock;
        StandinServer server(clock);
        QVERIFY(server.listen(0));
        server.loadSeed();
        LoopbackClient client(server.url(), server.publishableKey());
        for (const char *email : {"agent@kavelin.test", "refuse@kavelin.test", "horaires@kavelin.test"})
            QVERIFY2(bearerFor(client, email).size() > 20, email);
        const Json agents = server.tableRows(QStringLiteral("agents"), QStringLiteral("chat"));
        QVERIFY(std::none_of(agents.begin(), agents.end(), [](const Json &row) { return row["email"] == "refuse@kavelin.test"; }));
        QVERIFY(std::any_of(agents.begin(), agents.end(), [](const Json &row) { return row["email"] == "horaires@kavelin.test"; }));
    }

    // Customers write now and then; sent messages become delivered, then read, each a row change.
    void simulationMovesOnTheServersClock() {
        FakeClock clock(Instant::fromMicros(1'797'000'000'000'000));
        StandinServer server(clock);
        server.loadSeed();
        QList<RowChange> changes;
        connect(&server, &StandinServer::rowChanged, this, [&changes](const RowChange &change) { changes.append(change); });
        const QString conversation = QStringLiteral("c0a80001-0000-4000-8000-000000000001");
        QVERIFY(server.insertRow(QStringLiteral("messages"),
                                 Json{{"id", "sent-1"}, {"conversation_id", conversation}, {"direction", "outbound"},
                                      {"body", "Votre colis part aujourd'hui"}, {"created_at", clock.now().toIsoUtcMicros()},
                                      {"status", "sent"}, {"type", "text"}},
                                 QStringLiteral("chat")));
        const auto statusOf = [&]() {
            for (const Json &row : server.tableRows(QStringLiteral("messages"), QStringLiteral("chat")))
                if (row["id"] == "sent-1") return json::string(row["status"]);
            return QString();
        };
        standin::Simulator simulator(server);
        simulator.start(seconds(5), seconds(45));
        clock.advance(seconds(5));
        QCOMPARE(statusOf(), QStringLiteral("delivered"));
        clock.advance(seconds(15));
        QCOMPARE(statusOf(), QStringLiteral("delivered"));
        clock.advance(seconds(10));
        QCOMPARE(statusOf(), QStringLiteral("read"));
        const qsizetype before = server.tableRows(QStringLiteral("messages"), QStringLiteral("chat")).size();
        clock.advance(seconds(600));
        const Json after = server.tableRows(QStringLiteral("messages"), QStringLiteral("chat"));
        QVERIFY(qsizetype(after.size()) > before + 3);
        const Json &written = after.back();
        QCOMPARE_JSON(written["direction"], Json("inbound"));
        for (const Json &row : server.tableRows(QStringLiteral("conversations"), QStringLiteral("chat")))
            if (row["id"] == written["conversation_id"]) QCOMPARE_JSON(row["last_message_from_customer"], Json(true));
        QVERIFY(std::any_of(changes.begin(), changes.end(), [](const RowChange &c) {
            return c.type == QStringLiteral("INSERT") && c.table == QStringLiteral("messages");
        }));
        QVERIFY(std::any_of(changes.begin(), changes.end(), [](const RowChange &c) {
            return c.type == QStringLiteral("UPDATE") && c.table == QStringLiteral("conversations");
        }));
    }

    // The local program shows the e-mail code of a sign-in on its console, and nothing else secret.
    void programShowsTheEmailCode() {
        QProcess program;
        program.start(QStringLiteral(STANDIN_PROGRAM), {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed")});
        QVERIFY(program.waitForStarted(10000));
        QByteArray output;
        QVERIFY(spinUntil([&]() {
            output += program.readAllStandardOutput();
            return output.contains('\n') || program.state() == QProcess::NotRunning;
        }));
        static const QRegularExpression ready(QStringLiteral("^standin listening on (http://127\\.0\\.0\\.1:\\d+)\n"));
        const auto match = ready.match(QString::fromUtf8(output));
        QVERIFY2(match.hasMatch(), output.constData());
        LoopbackClient client(match.captured(1), QStringLiteral("sb_publishable_local_standin"));
        QCOMPARE(client.sendJson("POST", QStringLiteral("/auth/v1/otp"), Json{{"email", "agent@kavelin.test"}}).status, 200);
        static const QRegularExpression codeLine(QStringLiteral("code de connexion pour agent@kavelin.test : (\\d{6})\n"));
        QRegularExpressionMatch code;
        QVERIFY(spinUntil([&]() {
            output += program.readAllStandardOutput();
            code = codeLine.match(QString::fromUtf8(output));
            return code.hasMatch() || program.state() == QProcess::NotRunning;
        }));
        QVERIFY2(code.hasMatch(), output.constData());
        const Reply verified = client.sendJson("POST", QStringLiteral("/auth/v1/verify"),
                                               Json{{"type", "email"}, {"email", "agent@kavelin.test"}, {"token", code.captured(1)}});
        QCOMPARE(verified.status, 200);
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        const QByteArray everything = output + program.readAllStandardOutput() + program.readAllStandardError();
        QVERIFY(!everything.contains("eyJ"));
        QVERIFY(!everything.contains(json::string(verified.json()["refresh_token"]).toUtf8()));
        QCOMPARE(everything.count('\n'), 2);
    }

    void programPrintsOneLineAndNoSecret() {
        QProcess program;
        QByteArray output;
        const QString url = startedProgram(program,
                                           {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"),
                                            QStringLiteral("--agent-password"), QStringLiteral("pw-not-printed-42"),
                                            QStringLiteral("--publishable-key"), QStringLiteral("sb_publishable_test_run")},
                                           output);
        QVERIFY2(!url.isEmpty(), output.constData());

        LoopbackClient client(url, QStringLiteral("sb_publishable_test_run"));
        const Reply session = client.sendJson("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                              Json{{"email", "agent@kavelin.test"}, {"password", "pw-not-printed-42"}});
        QCOMPARE(session.status, 200);
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        const QByteArray everything = output + program.readAllStandardOutput() + program.readAllStandardError();
        QVERIFY(!everything.contains("pw-not-printed-42"));
        QVERIFY(!everything.contains("eyJ"));
        QCOMPARE(everything.count('\n'), 1);
    }

    // A request log holds one line per request as it arrives, its time, method and route, and
    // nothing a query or a body carried: a sign-in's password, a token in a query, the key.
    void programLogsEachRequestsRouteAndNoSecret() {
        QTemporaryDir folder;
        const QString log = folder.filePath(QStringLiteral("requests.log"));
        QProcess program;
        QByteArray output;
        const QString url = startedProgram(program,
                                           {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"),
                                            QStringLiteral("--agent-password"), QStringLiteral("pw-not-logged-42"),
                                            QStringLiteral("--request-log"), log},
                                           output);
        QVERIFY2(!url.isEmpty(), output.constData());
        LoopbackClient client(url, QStringLiteral("sb_publishable_local_standin"));
        const Reply session = client.sendJson("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                              Json{{"email", "agent@kavelin.test"}, {"password", "pw-not-logged-42"}});
        QCOMPARE(session.status, 200);
        const QByteArray token = json::string(session.json()["access_token"]).toUtf8();
        client.sendJson("POST", QStringLiteral("/rest/v1/rpc/kavelin_brissel_recent_v1?access_token=") + QString::fromUtf8(token),
                        Json::object(), {{"Authorization", "Bearer " + token}});
        client.send("GET", QStringLiteral("/rest/v1/workspaces?select=id"), {}, {{"Authorization", "Bearer " + token}});

        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        const QList<QByteArray> lines = written.trimmed().split('\n');
        const QList<QByteArray> routes = {"POST /auth/v1/token", "POST /rest/v1/rpc/kavelin_brissel_recent_v1", "GET /rest/v1/workspaces"};
        QCOMPARE(lines.size(), routes.size());
        static const QRegularExpression utcTime(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const qsizetype space = lines[i].indexOf(' ');
            QVERIFY2(utcTime.match(QString::fromLatin1(lines[i].left(space))).hasMatch(), lines[i].constData());
            QCOMPARE(lines[i].mid(space + 1), routes[i]);
        }
        for (const QByteArray &secret : {QByteArray("pw-not-logged-42"), token, QByteArray("sb_publishable_local_standin"),
                                         QByteArray("grant_type"), QByteArray("select=")})
            QVERIFY2(!written.contains(secret), secret.constData());
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
    }

    // A test process seeds many servers at one fake time: every server after the first copies
    // rows the first one made. What it gets is what a fresh seed gives: the same tables with the
    // same columns, keys, rows and revisions (what readers keep their indexes under), and the
    // same changes reported on the way. Ids drawn at random differ from seed to seed, copied or
    // not: the rows are equal up to a renaming of those, the same throughout.
    void secondSeedAtOneTimeIsAFreshSeed() {
        // A time no other case seeds at, so that the first seed here makes everything anew.
        const Instant at = Instant::fromMicros(1'767'225'600'000'000 + 7 * 86'400'000'000LL + 1234);
        struct Seeded {
            FakeClock clock;
            StandinServer server;
            QList<RowChange> changes;
            explicit Seeded(Instant at) : clock(at), server(clock) {}
        };
        const auto seed = [](Seeded &seeded) {
            QObject::connect(&seeded.server, &StandinServer::rowChanged, &seeded.server,
                             [&seeded](const RowChange &change) { seeded.changes.append(change); });
            seeded.server.loadSeed();
        };
        Seeded fresh(at), copied(at);
        seed(fresh);
        seed(copied);

        IdRenaming renaming;
        standin::MemoryTables &a = fresh.server.tables();
        standin::MemoryTables &b = copied.server.tables();
        QCOMPARE(b.tableNames(), a.tableNames());
        for (const QString &name : a.tableNames()) {
            const QString schema = name.section(QLatin1Char('.'), 0, 0), table = name.section(QLatin1Char('.'), 1);
            QCOMPARE(b.columns(schema, table), a.columns(schema, table));
            QCOMPARE(b.primaryKey(schema, table), a.primaryKey(schema, table));
            QCOMPARE(b.revision(schema, table), a.revision(schema, table));
            const std::vector<Json> &left = a.view(schema, table), &right = b.view(schema, table);
            QCOMPARE(right.size(), left.size());
            for (size_t i = 0; i < left.size(); ++i)
                QVERIFY2(left[i] == right[i] || renaming.equal(left[i], right[i]),
                         qPrintable(name + QStringLiteral(" row %1").arg(i)));
        }
        QCOMPARE(copied.changes.size(), fresh.changes.size());
        for (qsizetype i = 0; i < fresh.changes.size(); ++i) {
            const RowChange &left = fresh.changes[i], &right = copied.changes[i];
            QCOMPARE(right.schema + right.table + right.type, left.schema + left.table + left.type);
            QCOMPARE(right.commitTimestamp, left.commitTimestamp);
            QVERIFY(left.record == right.record || renaming.equal(left.record, right.record));
            QVERIFY(left.oldRecord == right.oldRecord || renaming.equal(left.oldRecord, right.oldRecord));
        }
        // The rows the second holds as the first's stay the first's when the second writes.
        const QString chat = QStringLiteral("chat"), messages = QStringLiteral("messages");
        const std::vector<Json> seeded = a.view(chat, messages);
        QVERIFY(!seeded.empty());
        copied.server.updateRows(messages, [](const Json &) { return true; }, Json{{"body", "écrit"}}, chat);
        QCOMPARE(a.view(chat, messages), seeded);
        QCOMPARE(json::string(b.view(chat, messages).front()["body"]), QStringLiteral("écrit"));
    }

    // Tables holding the same rows (servers seeded alike): each write, through the REST grammar
    // or a scripted handler's call, changes the rows of the table written alone.
    void tablesHoldingTheSameRowsWriteTheirOwn_data() {
        QTest::addColumn<QString>("write");
        for (const char *write : {"rest insert", "rest update", "rest delete", "insert", "update", "updateEach",
                                  "remove", "append", "set", "declare"})
            QTest::newRow(write) << QString::fromLatin1(write);
    }
    void tablesHoldingTheSameRowsWriteTheirOwn() {
        QFETCH(QString, write);
        const QString chat = QStringLiteral("chat"), notes = QStringLiteral("notes");
        FakeClock clock;
        standin::TableSpec spec;
        spec.columns = {standin::ColumnSpec::plain(QStringLiteral("id")), standin::ColumnSpec::plain(QStringLiteral("body"))};
        standin::MemoryTables first(clock), second(clock);
        first.declare(chat, notes, spec);
        second.declare(chat, notes, spec);
        first.set(chat, notes, Json::array({Json{{"id", "a"}, {"body", "un"}}, Json{{"id", "b"}, {"body", "deux"}}}));
        const std::vector<Json> seeded = first.view(chat, notes);
        QVERIFY(second.adoptRows(chat, notes, first.sharedRows(chat, notes)));
        QCOMPARE(second.view(chat, notes), seeded);
        QVERIFY(&second.view(chat, notes) == &first.view(chat, notes)); // held, not copied
        // A table with rows of its own takes none.
        QVERIFY(!second.adoptRows(chat, notes, first.sharedRows(chat, notes)));

        const auto rest = [&](const char *method, const char *query, const Json &body) {
            standin::Request request;
            request.method = method;
            request.path = QStringLiteral("/rest/v1/notes");
            request.query = QUrlQuery(QString::fromLatin1(query));
            if (!body.is_null()) request.body = json::dump(body);
            const standin::Response answer = second.handle(request, chat, notes);
            QVERIFY2(answer.status < 300, answer.body.constData());
        };
        const auto isA = [](const Json &row) { return json::member(row, "id") == "a"; };
        const Json added{{"id", "c"}, {"body", "trois"}};
        if (write == QLatin1String("rest insert")) rest("POST", "", added);
        else if (write == QLatin1String("rest update")) rest("PATCH", "id=eq.a", Json{{"body", "écrit"}});
        else if (write == QLatin1String("rest delete")) rest("DELETE", "id=eq.a", Json());
        else if (write == QLatin1String("insert")) QVERIFY(second.insert(chat, notes, added));
        else if (write == QLatin1String("update")) second.update(chat, notes, isA, Json{{"body", "écrit"}});
        else if (write == QLatin1String("updateEach"))
            second.updateEach(chat, notes, [&](const Json &row) -> std::optional<Json> {
                if (!isA(row)) return std::nullopt;
                return Json{{"body", "écrit"}};
            });
        else if (write == QLatin1String("remove")) second.remove(chat, notes, isA);
        else if (write == QLatin1String("append")) second.append(chat, notes, Json::array({added}));
        else if (write == QLatin1String("set")) second.set(chat, notes, Json::array({added}));
        else {
            spec.columns.append(standin::ColumnSpec::withDefault(QStringLiteral("pinned"), false));
            second.declare(chat, notes, spec);
        }
        QVERIFY(second.view(chat, notes) != seeded);
        QCOMPARE(first.view(chat, notes), seeded);
    }

    // The notification raiser reads inbound messages only; a receiver connected beside it hears
    // the changes of every table, as before it.
    void aReceiverBesideTheNotificationRaiserHearsEveryTable() {
        FakeClock clock;
        StandinServer server(clock);
        standin::installNotificationRpcs(server);
        const QString chat = QStringLiteral("chat"), labels = QStringLiteral("labels");
        server.setTable(labels, Json::array({Json{{"id", "l1"}, {"name", "Urgent"}}}), chat);
        QList<RowChange> heard;
        QObject::connect(&server, &StandinServer::rowChanged, &server,
                         [&heard](const RowChange &change) { heard.append(change); });
        server.updateRows(labels, [](const Json &) { return true; }, Json{{"name", "Relance"}}, chat);
        server.setTable(labels, Json::array({Json{{"id", "l2"}, {"name", "VIP"}}}), chat);
        QStringList seen;
        for (const RowChange &change : heard) seen.append(change.schema + QLatin1Char('.') + change.table + QLatin1Char(' ') + change.type);
        QCOMPARE(seen, (QStringList{QStringLiteral("chat.labels UPDATE"), QStringLiteral("chat.labels INSERT"),
                                    QStringLiteral("chat.labels DELETE")}));
    }
};

KAVELIN_TEST(SeedTest)
#include "seed_test.moc"
