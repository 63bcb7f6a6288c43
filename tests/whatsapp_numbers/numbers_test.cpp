#include "numbers_fixture.h"

#include "support/test_registry.h"

#include "sender_colors/team_inbox_sender_profile_colors.h"
#include "runtime/async/timeout.h"
#include "whatsapp_numbers/kavelin_welcome_config.h"
#include "whatsapp_numbers/kavelin_whatsapp_sender_profile_adapter.h"
#include "whatsapp_numbers/kavelin_whatsapp_service.h"

#include <QTest>

using namespace kavelin::whatsapp_numbers;
using kavelin::message::TeamInboxSenderProfileRecord;

namespace {

// The colour cache's three operations, recorded.
struct RecordingColourTarget {
    QStringList activated;
    // Each entry is one whole snapshot with the workspace id it was given for, in order of
    // arrival.
    QList<std::pair<QString, QList<TeamInboxSenderProfileRecord>>> replaced;

    // The returned operations capture this object by address, so it must stay in place and outlive
    // the adapter that holds them.
    KavelinSenderProfileColorTarget target() {
        return {[this](const QString &id) { activated.append(id); }, [](const QString &) { return false; },
                [this](const QList<TeamInboxSenderProfileRecord> &records, const QString &id) {
                    replaced.append({id, records});
                }};
    }
};

// Turns a failure into comparable text: the code of a welcome error, "other" for any other
// exception, and "none" for a null pointer, meaning that nothing was thrown.
QString welcomeCode(const std::exception_ptr &error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const KavelinWelcomeError &e) {
        return e.code();
    } catch (...) {
        return QStringLiteral("other");
    }
    return QStringLiteral("none");
}

} // namespace

// Covers the connection list: decoding a row, accepting an answer, scoping by workspace, and
// feeding the colour cache with joined, forced and timed-out refreshes.
class WhatsappConnectionsTest final : public QObject {
    Q_OBJECT
private slots:
    // Each row holds just the keys under test, so every other field shows its default. Blank text
    // counts as missing: with connection_id "  " and id " c-1 ", the first key is passed over and
    // the second is trimmed to "c-1".
    void decodingFollowsFallbacksAndTheBooleanRule() {
        // The predicate checks only the fields its row is about, and the name is printed when it
        // fails.
        struct Case {
            const char *name;
            Json row;
            std::function<bool(const KavelinWhatsappConnection &)> holds;
        };
        // The boolean rule accepts a real true, or the texts "true", "t" and "1" after trimming
        // and ignoring case, so " TRUE " is true. Other texts such as "yes" are false rather than
        // an error.
        const QList<Case> cases{
            {"id when connection_id is blank", Json{{"connection_id", "  "}, {"id", " c-1 "}},
             [](const auto &c) { return c.connectionId == QLatin1String("c-1"); }},
            {"desired_code", Json{{"desired_code", "WA9"}}, [](const auto &c) { return c.code == QLatin1String("WA9"); }},
            {"label fallback", Json{{"display_label", ""}}, [](const auto &c) { return c.label == QLatin1String("WhatsApp"); }},
            {"display_label", Json{{"display_label", "Ventes"}}, [](const auto &c) { return c.label == QLatin1String("Ventes"); }},
            {"no status key is pending", Json::object(), [](const auto &c) { return c.status == QLatin1String("pending"); }},
            {"status after connection_status", Json{{"status", "active"}},
             [](const auto &c) { return c.status == QLatin1String("active"); }},
            {"display_phone_number behind a blank display_number",
             Json{{"display_number", " "}, {"display_phone_number", "+237 6"}},
             [](const auto &c) { return c.displayNumber == QStringLiteral("+237 6"); }},
            {"ui_color_hex", Json{{"ui_color_hex", "#112233"}}, [](const auto &c) { return c.colorHex == QStringLiteral("#112233"); }},
            {"flags from texts", Json{{"is_active", " TRUE "}, {"connection_configured", "t"}, {"is_default", "1"}},
             [](const auto &c) { return c.isActive && c.connectionConfigured && c.isDefault; }},
            {"other texts are false", Json{{"is_active", "yes"}, {"connection_configured", "false"}, {"is_default", "0"}},
             [](const auto &c) { return !c.isActive && !c.connectionConfigured && !c.isDefault; }},
            {"capabilities not a map", Json{{"capabilities", "all"}},
             [](const auto &c) { return c.capabilities == KavelinWhatsappCapabilities(); }},
            {"capabilities", Json{{"capabilities", Json{{"can_receive", true}, {"can_disable", "true"}}}},
             [](const auto &c) { return c.capabilities.canReceive && c.capabilities.canDisable && !c.capabilities.canConfigure; }},
            {"pending request", Json{{"request_id", "r-1"}}, [](const auto &c) { return c.isPendingRequest(); }},
        };
        for (const Case &c : cases)
            QVERIFY2(c.holds(KavelinWhatsappConnection::fromMap(c.row)), c.name);
    }

    // Acceptance depends on ok being the JSON value true; the text "true" is refused. A missing
    // connections key is an empty list, not a failure.
    void onlyAnOkTrueAnswerIsAccepted() {
        QVERIFY(KavelinWhatsappService::connectionsOf(Json{{"ok", true}}).isEmpty());
        // An entry that is not an object is skipped and the rest keep their order, so three
        // entries give two connections and "b" moves up to index 1.
        const QList<KavelinWhatsappConnection> two = KavelinWhatsappService::connectionsOf(
            Json{{"ok", true}, {"connections", Json::array({Json{{"id", "a"}}, "skipped", Json{{"id", "b"}}})}});
        QCOMPARE(two.size(), 2);
        QCOMPARE(two.at(1).connectionId, QStringLiteral("b"));
        struct Refusal {
            Json answer;
            QString message;
        };
        // An object that is refused passes its own error text on, empty if it has none. An answer
        // that is no object at all gets the general French message.
        const QList<Refusal> refusals{{Json{{"ok", "true"}}, QString()},
                                      {Json{{"ok", false}, {"error", "workspace_forbidden"}}, QStringLiteral("workspace_forbidden")},
                                      {Json::array(), QStringLiteral("Erreur WhatsApp")},
                                      {Json("ok"), QStringLiteral("Erreur WhatsApp")}};
        for (const Refusal &r : refusals) {
            try {
                KavelinWhatsappService::connectionsOf(r.answer);
                QFAIL("accepted");
            } catch (const KavelinWhatsappStateError &error) {
                QCOMPARE(error.message(), r.message);
            }
        }
    }

    // Lists two workspaces the agent belongs to and one it can't use. Inactive numbers and pending
    // requests are part of the list here; leaving them out is the adapter's work, not the
    // service's.
    void theListIsTheCallersWorkspaceOnly() {
        NumbersBackend backend;
        const QList<KavelinWhatsappConnection> yaounde = await(KavelinWhatsappService().list(NumbersBackend::yaounde));
        QCOMPARE(yaounde.size(), 3);
        QCOMPARE(yaounde.at(0).code, QStringLiteral("WA1"));
        QVERIFY(yaounde.at(0).isActive && yaounde.at(0).connectionConfigured);
        QCOMPARE(yaounde.at(0).colorHex, std::optional<QString>(QStringLiteral("#E67E22")));
        QVERIFY(!yaounde.at(2).isActive);
        const QList<KavelinWhatsappConnection> douala = await(KavelinWhatsappService().list(NumbersBackend::douala));
        QCOMPARE(douala.size(), 3);
        QVERIFY(douala.at(2).isPendingRequest());
        QCOMPARE(douala.at(2).label, QStringLiteral("Nouvelle boutique"));
        // The body names the mode first.
        const QList<standin::Request> sent = backend.server.requestsTo(QStringLiteral("/functions/v1/kavelin-whatsapp-connections"));
        // Compares the raw body, because parsing it would lose the order of the keys.
        QVERIFY(sent.last().body.startsWith("{\"mode\":\"list\""));
        // The refusal arrives as a state error carrying the backend's code, the same type that
        // connectionsOf throws.
        const std::exception_ptr refused = awaitError(KavelinWhatsappService().list(QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0099")));
        try {
            std::rethrow_exception(refused);
        } catch (const KavelinWhatsappStateError &error) {
            QCOMPARE(error.message(), QStringLiteral("workspace_forbidden"));
        } catch (...) {
            QFAIL("another failure");
        }
    }

    // Runs one adapter through four refreshes in turn: a normal one, a blank id, a refused
    // workspace and a list with nothing to hand on. The counts build up from step to step, so the
    // order of the blocks matters.
    void theAdapterHandsTheActiveConfiguredNumbersToTheCache() {
        NumbersBackend backend;
        RecordingColourTarget colours;
        KavelinWhatsappSenderProfileAdapter adapter(KavelinWhatsappService(), colours.target());
        // The padding shows that the id is trimmed before use: the activation recorded below is
        // the bare id.
        QVERIFY(await(adapter.refresh(QStringLiteral("  ") + NumbersBackend::yaounde + QStringLiteral(" "))));
        QCOMPARE(colours.activated, QStringList{QString::fromLatin1(NumbersBackend::yaounde)});
        QCOMPARE(colours.replaced.size(), 1);
        const QList<TeamInboxSenderProfileRecord> &records = colours.replaced.at(0).second;
        QCOMPARE(records.size(), 2); // the inactive third number is left out
        QCOMPARE(records.at(0).connectionId, QString::fromLatin1(NumbersBackend::yaoundeReady));
        QCOMPARE(records.at(0).code, QStringLiteral("WA1"));
        QCOMPARE(records.at(0).displayName, std::optional<QString>(QStringLiteral("Service client")));
        QCOMPARE(records.at(0).displayNumber, std::optional<QString>(QStringLiteral("+237 690 11 22 33")));
        QCOMPARE(records.at(0).uiColorHex(), QStringLiteral("#E67E22"));
        QVERIFY(records.at(0).isDefault && !records.at(1).isDefault);
        QVERIFY(!records.at(0).phoneNumberId.isEmpty() && !records.at(0).wabaId.isEmpty());
        // The finished refresh must no longer be counted as running, or a later unforced one could
        // join a task that has ended.
        QCOMPARE(adapter.running(), 0);

        // Blank id: false, no call, nothing activated.
        const int calls = backend.functionCalls();
        // Compared with the count taken just before, since the first refresh already made a call.
        QVERIFY(!await(adapter.refresh(QStringLiteral("   "))));
        QCOMPARE(backend.functionCalls(), calls);
        QCOMPARE(colours.activated.size(), 1);

        // A refused list answers false and leaves the cache as it was.
        QVERIFY(!await(adapter.refresh(QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0099"))));
        // Still the one snapshot of the first refresh: a failure must not replace good colours
        // with an empty list.
        QCOMPARE(colours.replaced.size(), 1);

        // Numbers all inactive or unconfigured: an empty snapshot, still a success.
        backend.server.setTable(QStringLiteral("connections"),
                                Json::array({Json{{"id", "x"}, {"workspace_id", NumbersBackend::douala}, {"is_active", true}}}),
                                QStringLiteral("chat"));
        // The row is active but has no connection_configured, which decodes as false, so it is
        // filtered out. The cache still gets the empty list, which clears colours that no longer
        // apply.
        QVERIFY(await(adapter.refresh(NumbersBackend::douala)));
        QVERIFY(colours.replaced.last().second.isEmpty());
    }

    // Three refreshes of one workspace overlap. The two unforced ones share a single call, while
    // the forced one makes its own even though a call is under way.
    void unforcedRefreshesJoinAndAForcedOneRunsBeside() {
        NumbersBackend backend;
        RecordingColourTarget colours;
        // The service runs on the backend's fake clock, so its time limit and the server's delay
        // move together, and only when the test advances them.
        KavelinWhatsappSenderProfileAdapter adapter(KavelinWhatsappService(nullptr, &backend.clock), colours.target());
        // Every list answers a second late (server clock), so refreshes overlap.
        int answered = 0;
        // Replaces the seeded function. The counter gives each answer its own code, N1 then N2.
        backend.server.onFunction(QStringLiteral("kavelin-whatsapp-connections"), [&answered](const standin::Request &) {
            ++answered;
            Json row{{"id", "n1"}, {"code", "N" + std::to_string(answered)}, {"is_active", true}, {"connection_configured", true}};
            return standin::Response::json(Json{{"ok", true}, {"connections", Json::array({row})}}).withDelay(seconds(1));
        });
        // Both tasks are started before either is awaited; awaiting the first here would leave the
        // second nothing to join.
        Task<bool> first = adapter.refresh(NumbersBackend::douala);
        Task<bool> second = adapter.refresh(NumbersBackend::douala);
        // Waits until the request has reached the server, so that the refresh is truly in flight
        // when its state is checked.
        QVERIFY(spinUntil([&]() { return backend.functionCalls() == 1; }));
        QCOMPARE(adapter.running(), 1);
        // The second argument forces the refresh, so a second request is expected while the first
        // is still unanswered.
        Task<bool> forced = adapter.refresh(NumbersBackend::douala, true);
        QVERIFY(spinUntil([&]() { return backend.functionCalls() == 2; }));
        QCOMPARE(colours.activated.size(), 3); // on every call
        // Both requests are already at the server, so one step of a second makes both delayed
        // answers due.
        backend.clock.advance(seconds(1));
        // All three answer true, including the joined one, which made no call of its own.
        QVERIFY(await(std::move(first)));
        QVERIFY(await(std::move(second)));
        QVERIFY(await(std::move(forced)));
        QCOMPARE(backend.functionCalls(), 2);
        // Three refreshes but two snapshots: the joined pair hands its result to the cache once.
        QCOMPARE(colours.replaced.size(), 2);
        QCOMPARE(adapter.running(), 0);
    }

    // The held response never arrives, so only the service's own time limit can end the refresh.
    // The adapter turns that failure into false and leaves the cache alone.
    void aHungListEndsInFalseAfterItsTimeOut() {
        NumbersBackend backend;
        RecordingColourTarget colours;
        KavelinWhatsappSenderProfileAdapter adapter(KavelinWhatsappService(nullptr, &backend.clock), colours.target());
        backend.server.onFunction(QStringLiteral("kavelin-whatsapp-connections"),
                                  [](const standin::Request &) { return standin::Response::held(); });
        Task<bool> refresh = adapter.refresh(NumbersBackend::douala);
        // The clock may be moved only after the call is under way. Advanced earlier, the time
        // limit could start from the later time and not run out.
        QVERIFY(spinUntil([&]() { return backend.functionCalls() == 1; }));
        backend.clock.advance(KavelinWhatsappService::kTimeoutMicros);
        QVERIFY(!await(std::move(refresh)));
        QVERIFY(colours.replaced.isEmpty());
    }
};

// Covers the welcome message of a number: the exact shape an answer must have, the arguments
// refused before any call, and the revision that must rise by one with each save.
class WelcomeContractTest final : public QObject {
    Q_OBJECT
private slots:
    // Unlike the connection rows, nothing is converted or filled in here: a wrong type, a missing
    // key or an id other than the one asked for makes the whole answer invalid.
    void theAnswerIsReadStrictly() {
        const QString ws = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001");
        const QString cn = QStringLiteral("3c1f7a20-5b6e-4d7a-9e21-0a0000000001");
        // Valid in every field, including an empty message, so a later failure can come only from
        // the one key that is changed.
        const Json good{{"workspace_id", ws.toStdString()}, {"connection_id", cn.toStdString()}, {"message", ""},
                        {"trigger_kind", "first_customer_message"}, {"enabled", true}, {"revision", 3},
                        {"runtime_ready", false}};
        const KavelinWelcomeConfig config = KavelinWelcomeConfig::fromMap(good, ws, cn);
        QCOMPARE(config.revision, 3);
        QVERIFY(config.enabled && !config.runtimeReady);
        QCOMPARE(config.triggerKind, QStringLiteral("first_customer_message"));
        struct Broken {
            const char *name;
            const char *key;
            Json value;
        };
        // Each row breaks a single key of the good answer. The ids are compared exactly, so the
        // same workspace in capitals is refused, and the revision must be a whole number of zero
        // or more.
        const QList<Broken> broken{
            {"workspace in another case", "workspace_id", Json(ws.toUpper().toStdString())},
            {"another connection", "connection_id", Json("3c1f7a20-5b6e-4d7a-9e21-0a0000000002")},
            {"message as a number", "message", Json(12)},
            {"unknown trigger", "trigger_kind", Json("always")},
            {"enabled as text", "enabled", Json("true")},
            {"revision as text", "revision", Json("3")},
            {"fractional revision", "revision", Json(3.5)},
            {"negative revision", "revision", Json(-1)},
            {"runtime_ready missing", "runtime_ready", Json()},
        };
        // Works on a fresh copy each time, so breaks don't add up. A null value stands for "remove
        // the key", so this table can't express a key that is present with null.
        for (const Broken &b : broken) {
            Json answer = good;
            if (b.value.is_null()) answer.erase(b.key);
            else answer[b.key] = b.value;
            // Called on the spot to turn a throw into a value; a null result makes welcomeCode
            // answer "none", and the check then fails with the row's name.
            const std::exception_ptr error = [&]() -> std::exception_ptr {
                try {
                    KavelinWelcomeConfig::fromMap(answer, ws, cn);
                } catch (...) {
                    return std::current_exception();
                }
                return nullptr;
            }();
            QVERIFY2(welcomeCode(error) == QLatin1String("WELCOME_CONTRACT_INVALID"), b.name);
        }
    }

    void idsAndPayloadAreCheckedBeforeAnyCall() {
        NumbersBackend backend;
        const KavelinWelcomeRepository repository;
        // Taken before the refused calls so that the comparison at the end shows that none of them
        // reached the backend.
        const int before = backend.state->welcomeCalls;
        // Each pair has one bad id: a text that is no UUID, one whose version digit is 0 (0d7a
        // instead of 4d7a), and one whose variant digit is 1 (1e21 instead of 9e21). The last two
        // have the right length and dashes, so a check of the outline alone would let them pass.
        for (const auto &[workspace, connection] :
             QList<std::pair<QString, QString>>{{QStringLiteral("ws-a"), QString::fromLatin1(NumbersBackend::yaoundeReady)},
                                                {QString::fromLatin1(NumbersBackend::yaounde), QStringLiteral("3c1f7a20-5b6e-0d7a-9e21-0a0000000003")},
                                                {QString::fromLatin1(NumbersBackend::yaounde), QStringLiteral("3c1f7a20-5b6e-4d7a-1e21-0a0000000003")}})
            QCOMPARE(welcomeCode(awaitError(repository.load(workspace, connection))), QStringLiteral("WELCOME_SCOPE_REQUIRED"));
        // The ids are valid here, so the refusals below can come only from the message or the
        // trigger.
        KavelinWelcomeConfig config;
        config.workspaceId = NumbersBackend::yaounde;
        config.connectionId = NumbersBackend::yaoundeReady;
        // 4096 characters of two code points each fit a field that counted UTF-16 units by half; the save refuses them.
        QString tooLong;
        // Each emoji is one code point but two UTF-16 units, so 4097 of them make a QString of
        // size 8194. That is one code point over the limit of 4096.
        for (int i = 0; i < 4097; ++i) tooLong += QString::fromUtf8("😀");
        // One fault per row: a blank message, one that is too long, and an unknown trigger. The
        // blank message is refused even though the welcome is being saved as disabled.
        for (const auto &[message, trigger] : QList<std::pair<QString, QString>>{{QStringLiteral("   "), QStringLiteral("not_configured")},
                                                                                  {tooLong, QStringLiteral("not_configured")},
                                                                                  {QStringLiteral("Bonjour"), QStringLiteral("never")}})
            QCOMPARE(welcomeCode(awaitError(repository.save(config, false, message, trigger))), QStringLiteral("WELCOME_PAYLOAD_INVALID"));
        QCOMPARE(backend.state->welcomeCalls, before);
    }

    // Follows one number through load, save and reload, then tries three calls the backend must
    // refuse. For those, a non-null exception pointer is enough; the kind of failure is not
    // checked.
    void loadAndSaveGuardTheRevision() {
        NumbersBackend backend;
        const KavelinWelcomeRepository repository;
        const KavelinWelcomeConfig ready = await(repository.load(NumbersBackend::yaounde, NumbersBackend::yaoundeReady));
        // Revision 0 is the state before the first save, and the base on which that save is made.
        QCOMPARE(ready.revision, 0);
        QVERIFY(ready.runtimeReady && !ready.enabled);
        QVERIFY(!await(repository.load(NumbersBackend::yaounde, NumbersBackend::yaoundeNotReady)).runtimeReady);
        // 4096 code points of astral characters are accepted whole.
        QString longest;
        // Exactly at the limit: 4096 code points, which are 8192 UTF-16 units. A limit counted
        // with QString's size would wrongly refuse this message.
        for (int i = 0; i < 4096; ++i) longest += QString::fromUtf8("😀");
        // The loaded config supplies the ids and the expected revision, so the save moves from 0
        // to 1. ready itself stays at 0, which makes it the outdated copy used further down.
        const KavelinWelcomeConfig saved = await(repository.save(ready, true, longest, QStringLiteral("first_customer_message")));
        QCOMPARE(saved.revision, 1);
        QCOMPARE(saved.message, longest);
        QVERIFY(saved.enabled);
        // Compares the whole config, so the save's answer must equal what a new load returns.
        QCOMPARE(await(repository.load(NumbersBackend::yaounde, NumbersBackend::yaoundeReady)), saved);
        // Another editor saved in between: the old revision is refused.
        QVERIFY(awaitError(repository.save(ready, true, QStringLiteral("Bonjour"), QStringLiteral("not_configured"))));
        // Not a manager of Boutique Douala: refused by the backend.
        QVERIFY(awaitError(repository.load(NumbersBackend::douala, NumbersBackend::doualaFirst)));
        // Another workspace's number is not this workspace's.
        QVERIFY(awaitError(repository.load(NumbersBackend::yaounde, NumbersBackend::doualaFirst)));
    }

    // The client checks the answer's revision itself. Starting from 0, only 1 is right: 0 would
    // mean that nothing was stored, and 2 that another change came in between.
    void aSaveMustComeBackOneRevisionHigher() {
        NumbersBackend backend;
        const KavelinWelcomeRepository repository;
        const KavelinWelcomeConfig ready = await(repository.load(NumbersBackend::yaounde, NumbersBackend::yaoundeReady));
        for (const qint64 revision : {qint64(0), qint64(2)}) {
            // The handler echoes the request's own values, so each other field is valid and only
            // the revision can cause the refusal. Installing it again in the next round replaces
            // the previous one.
            backend.server.onRpc(QString::fromLatin1(KavelinWelcomeRepository::kSaveRpc),
                                 [revision](const standin::Request &request) {
                                     Json answer = request.json().value_or(Json::object());
                                     return standin::Response::json(
                                         Json{{"workspace_id", answer["p_workspace_id"]}, {"connection_id", answer["p_connection_id"]},
                                              {"message", answer["p_message"]}, {"trigger_kind", answer["p_trigger_kind"]},
                                              {"enabled", answer["p_enabled"]}, {"revision", revision}, {"runtime_ready", true}});
                                 },
                                 QStringLiteral("chat"));
            QCOMPARE(welcomeCode(awaitError(repository.save(ready, false, QStringLiteral("Bonjour"), QStringLiteral("not_configured")))),
                     QStringLiteral("WELCOME_REVISION_INVALID"));
        }
        // An empty array holds no config at all, and that has a code of its own, apart from the
        // one for a wrong revision.
        backend.server.onRpc(QString::fromLatin1(KavelinWelcomeRepository::kSaveRpc),
                             [](const standin::Request &) { return standin::Response::json(Json::array()); }, QStringLiteral("chat"));
        QCOMPARE(welcomeCode(awaitError(repository.save(ready, false, QStringLiteral("Bonjour"), QStringLiteral("not_configured")))),
                 QStringLiteral("WELCOME_RESPONSE_INVALID"));
    }
};

// Both classes have to be registered for their tests to run. The moc include comes last because
// classes with Q_OBJECT in a .cpp file need their generated code compiled after their definitions.
KAVELIN_TEST(WhatsappConnectionsTest)
KAVELIN_TEST(WelcomeContractTest)
#include "numbers_test.moc"
