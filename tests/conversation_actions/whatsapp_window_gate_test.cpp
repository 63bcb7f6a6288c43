/*
 * Checks how a gate chooses between composer, expired banner and undecided notice for a WhatsApp
 * conversation, from the messages in the timeline and from a status read on the server. The first
 * tests feed the status reader and the snapshot function plain values; the later ones build a gate
 * on the screen fixture, with its inputs wired to a test server and a clock the test moves.
 * GateScreen holds what those gates share: recorded confirmations and notices, and counts of reads
 * started and ended. Tests start the screen first, build the gate on it, then wait for the read to
 * settle before checking what shows.
 */
#include "../inbox_screen/inbox_screen_fixture.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_expired_finisher.h"
#include "inbox_screen/kavelin_mature_lifecycle_poller.h"
#include "inbox_screen/kavelin_mature_whatsapp_window_gate.h"
#include "standin/rpc/workspace_action_rpcs.h"
#include "chat_page/chat_page_expired_banner.h"
#include "theme/offscreen_render.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QTest>

using namespace kavelin::theme;

namespace windowgatetest {

// Every message time is counted back from this instant, and the clock is set to it, so ages are
// exact. The literal dates in the data rows depend on it too: moving it breaks rows such as the
// one where 60 seconds remaining means 10:01:00.
const Instant kNow = *Instant::parseIso8601(QStringLiteral("2026-12-15T10:00:00Z"));
const QString kStatusRpc = QStringLiteral("kavelin_workspace_whatsapp_window_status_v1");
const QString kStatusPath = QStringLiteral("/rest/v1/rpc/kavelin_workspace_whatsapp_window_status_v1");
const QString kFinishExpiredPath = QStringLiteral("/rest/v1/rpc/kavelin_workspace_finish_expired_v1");

// The index is padded to twelve digits, so gateUuid(2) ends in 000000000002. Seeded rows, gate
// inputs and request checks build their ids here, which is what makes them match.
QString gateUuid(int index) { return QStringLiteral("0d0d0d0d-0000-4000-8000-%1").arg(index, 12, 10, QLatin1Char('0')); }

// Fractions are fine: 0.5 gives 1,800,000,000 microseconds before kNow.
Instant hoursAgo(double hours) { return kNow.plusMicros(-qint64(hours * 3600.0 * 1'000'000.0)); }

// Despite its name it also builds outgoing messages when given another direction; the snapshot
// test uses that to prove such messages do not open the window.
KavelinWorkspaceMessage customerMessage(Instant at, const QString &direction = QStringLiteral("inbound")) {
    KavelinWorkspaceMessage message;
    message.direction = direction;
    message.createdAt = at;
    return message;
}

// A row as the server's messages table holds it. The conversation number goes through gateUuid, so
// it must be the number later given to GateScreen::inputs for the status read to find it.
Json storedMessage(int conversation, int index, Instant at, const char *direction) {
    return Json{{"id", QStringLiteral("m%1-%2").arg(conversation).arg(index).toStdString()},
                {"conversation_id", gateUuid(conversation).toStdString()},
                {"workspace_id", kScreenWorkspace},
                {"direction", direction},
                {"body", "Bonjour"},
                {"created_at", at.toIsoUtc().toStdString()}};
}

// The resolver, counting its answers (and failures).
Task<KavelinWhatsappWindowServerStatus> countedResolve(supabase::SupabaseClient *client, Clock *clock, int *answered,
                                                       QString workspaceId, QString conversationId, AbortSignal stop) {
    try {
        // The temporary resolver lives until the whole awaited expression ends, so it outlasts the
        // suspension while the server is waited on.
        KavelinWhatsappWindowServerStatus status = co_await KavelinMatureWhatsappWindowResolver(client, clock)
                                                       .resolve(std::move(workspaceId), std::move(conversationId), std::move(stop));
        ++*answered;
        co_return status;
    } catch (...) {
        // An aborted or timed-out read lands here and is counted like an answered one; otherwise
        // waiting for answered to equal asked would not end. The exception goes on to the gate,
        // which needs it to show the failed state.
        ++*answered;
        throw;
    }
}

// Creates the folder when it is absent and puts the theme's name in the file name, so the pictures
// of the three looks do not overwrite each other.
QString gateRenderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../conversation-actions-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

// The stand-in with three WhatsApp conversations: the first wrote an hour ago, the second 30
// hours ago, the third never; and one web chat.
struct GateScreen {
    InboxScreenStandin fx;
    QStringList confirmations;
    QStringList notices;
    // Raised when a read is started, while answered rises when it ends in any way. Equal counts
    // therefore mean that no read is still running.
    int asked = 0;
    int answered = 0;
    // Read when the confirmation is asked, not when the inputs are built, so a test can change it
    // between two attempts on the same gate.
    bool confirmAnswer = true;

    bool start() {
        Json rows = Json::array();
        for (int i = 1; i <= 4; ++i) {
            Json row = screenConversation(i, i, i == 4 ? QStringLiteral("webchat") : QStringLiteral("whatsapp"));
            // The fixture's own id is replaced, because the messages and the gate inputs refer to
            // conversations by gateUuid.
            row["id"] = gateUuid(i).toStdString();
            rows.push_back(row);
        }
        if (!fx.start(rows)) return false;
        fx.clock->setNow(kNow);
        // Conversation 2 has an outgoing message 2 hours old after its incoming one of 30 hours,
        // and conversation 3 has only an outgoing one. Both must end as expired, so an outgoing
        // message wrongly counted as the customer's would show up at once.
        fx.server->setTable(QStringLiteral("messages"),
                            Json::array({storedMessage(1, 1, hoursAgo(1), "inbound"), storedMessage(1, 2, hoursAgo(0.5), "outbound"),
                                         storedMessage(2, 1, hoursAgo(30), "inbound"), storedMessage(2, 2, hoursAgo(2), "outbound"),
                                         storedMessage(3, 1, hoursAgo(3), "outbound")}),
                            kScreenChat);
        return true;
    }

    // The inputs hold raw pointers to the fixture's client and clock and to this object, so the
    // screen must outlive the gate. The tests declare the screen first, which destroys it last.
    KavelinMatureWhatsappWindowGateInputs inputs(int conversation, QList<KavelinWorkspaceMessage> messages = {}) {
        KavelinMatureWhatsappWindowGateInputs in;
        in.workspaceId = kScreenWs;
        in.conversationId = gateUuid(conversation);
        in.channel = conversation == 4 ? QStringLiteral("webchat") : QStringLiteral("whatsapp");
        in.messages = std::move(messages);
        in.clock = fx.clock.get();
        supabase::SupabaseClient *client = fx.client.get();
        Clock *clock = fx.clock.get();
        int *count = &answered;
        int *started = &asked;
        // A plain function rather than a coroutine: asked goes up during the call itself, and
        // everything the read needs is passed on as arguments. The read then does not depend on
        // this lambda, which goes away with the gate.
        in.resolve = [client, clock, count, started](QString workspaceId, QString conversationId, AbortSignal stop) {
            ++*started;
            return countedResolve(client, clock, count, std::move(workspaceId), std::move(conversationId), std::move(stop));
        };
        in.confirm = [this](QWidget *, QString title, QString, QString) -> Task<bool> {
            confirmations << title;
            co_return confirmAnswer;
        };
        in.notify = [this](QWidget *, QString message) { notices << message; };
        return in;
    }

    // Settled means that no read is running, not that the read succeeded: a failed read settles as
    // well, so tests check failed() or shown() afterwards.
    bool settled(KavelinMatureWhatsappWindowGate &gate) {
        return fx.spinUntil([&gate]() { return !gate.isRefreshing(); });
    }

    // Every read started has ended, answered or timed out: a read still running when the screen
    // ends would count into it (and use its client and clock) after it is gone.
    bool readsEnded() {
        // Moves the clock past the time-out of reads still waiting, so they end without the test
        // waiting in real time.
        fx.clock->advance(KavelinMatureWhatsappWindowResolver::kTimeoutMicros);
        return fx.spinUntil([this]() { return answered == asked; });
    }
};

} // namespace windowgatetest

using namespace windowgatetest;

// The WhatsApp 24-hour window: what the server answers in its forms, how the timeline and the
// server decide together, which of composer, expired banner and locked notice shows, and
// "Terminer".
class WhatsappWindowGateTest final : public QObject {
    Q_OBJECT
private slots:
    // An empty expected time stands for no value, as -1 does for the open flag. Absent and
    // unreadable fields must come out as no value, not as a default time or as closed.
    void statusAnswers_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expires");
        QTest::addColumn<QString>("lastInbound");
        QTest::addColumn<int>("open"); // -1 none
        QTest::newRow("map") << QByteArray(R"({"last_inbound_at":"2026-12-15T08:00:00Z","expires_at":"2026-12-16T08:00:00Z","is_open":true})")
                             << "2026-12-16T08:00:00Z" << "2026-12-15T08:00:00Z" << 1;
        // A map inside a list is accepted, 08:00 at +01:00 is the same instant as 07:00 UTC, and
        // the text "f" reads as false.
        QTest::newRow("map in a list") << QByteArray(R"([{"expires_at":"2026-12-16T08:00:00+01:00","is_open":"f"}])")
                                       << "2026-12-16T07:00:00Z" << "" << 0;
        // The fraction is dropped, not rounded: 90.9 seconds after 10:00:00 gives 10:01:30, where
        // rounding would give 10:01:31.
        QTest::newRow("seconds remaining only") << QByteArray(R"({"seconds_remaining":90.9})") << "2026-12-15T10:01:30Z" << "" << -1;
        // Text numbers are read with blanks around them, and the capital "T" counts as true.
        QTest::newRow("seconds as text") << QByteArray(R"({"seconds_remaining":" 60 ","is_open":"T"})") << "2026-12-15T10:01:00Z" << "" << 1;
        // With both fields present the given expiry is kept. Five seconds remaining would have
        // given 10:00:05 instead of 11:00:00.
        QTest::newRow("expiry wins over seconds") << QByteArray(R"({"expires_at":"2026-12-15T11:00:00Z","seconds_remaining":5,"is_open":0})")
                                                  << "2026-12-15T11:00:00Z" << "" << 0;
        // Each field fails on its own and becomes no value. The answer is still a map, so the read
        // as a whole does not throw, unlike the answers of the next test.
        QTest::newRow("unreadable values") << QByteArray(R"({"expires_at":"demain","last_inbound_at":12,"is_open":"peut-être"})")
                                           << "" << "" << -1;
    }
    void statusAnswers() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, expires);
        QFETCH(QString, lastInbound);
        QFETCH(int, open);
        // kNow is the base to which seconds_remaining is added.
        const KavelinWhatsappWindowServerStatus status = readKavelinWhatsappWindowStatus(*json::parse(answer), kNow);
        QCOMPARE(status.expiresAt, expires.isEmpty() ? std::nullopt : Instant::parseIso8601(expires));
        QCOMPARE(status.lastInboundAt, lastInbound.isEmpty() ? std::nullopt : Instant::parseIso8601(lastInbound));
        QCOMPARE(status.isOpen, open < 0 ? std::nullopt : std::optional<bool>(open == 1));
    }

    void notAMapIsUnavailable_data() {
        QTest::addColumn<QByteArray>("answer");
        // None of these answers holds a map, so there is nothing to read fields from. A bare true
        // must not pass as the open flag either; each of them throws the same error text.
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("empty list") << QByteArray("[]");
        QTest::newRow("list of text") << QByteArray(R"(["open"])");
        QTest::newRow("boolean") << QByteArray("true");
    }
    void notAMapIsUnavailable() {
        QFETCH(QByteArray, answer);
        try {
            readKavelinWhatsappWindowStatus(*json::parse(answer), kNow);
            // Reached only when the reader returned normally, which is a failure here.
            QFAIL("read");
        } catch (const std::exception &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("WHATSAPP_WINDOW_STATUS_UNAVAILABLE"));
        }
    }

    void timelineAndServerDecideTogether_data() {
        QTest::addColumn<double>("localHours"); // < 0: no customer message in the timeline
        QTest::addColumn<double>("serverHours"); // < 0: the server knows no last inbound
        QTest::addColumn<double>("serverExpiryHours"); // hours from now; < -100: none
        QTest::addColumn<int>("serverOpen"); // -1 none
        QTest::addColumn<int>("open");
        QTest::newRow("local inside") << 2.0 << -1.0 << -1000.0 << -1 << 1;
        // The later of the two customer times becomes the anchor: 3 hours ago from the server
        // beats 30 hours ago from the timeline, and 3 is inside 24.
        QTest::newRow("local outside, server later inside") << 30.0 << 3.0 << -1000.0 << -1 << 1;
        // The same rule the other way round: a server that lags behind the timeline cannot close a
        // window the customer has just reopened.
        QTest::newRow("server older does not close") << 2.0 << 30.0 << -1000.0 << -1 << 1;
        // The anchor alone closes the window: 30 hours ago plus 24 is 6 hours in the past,
        // although the server claims 5 more hours and an open flag.
        QTest::newRow("anchor beats the server's expiry") << 30.0 << -1.0 << 5.0 << 1 << 0;
        // The limit is inclusive: a message exactly 24 hours old expires at kNow itself, and the
        // window still counts as open.
        QTest::newRow("exactly 24 h is still open") << 24.0 << -1.0 << -1000.0 << -1 << 1;
        // Here -1 in the expiry column is a real time, one hour ago, which is why absence is
        // written as -1000. The past expiry outranks the server's open flag.
        QTest::newRow("server expiry without anchor") << -1.0 << -1.0 << -1.0 << 1 << 0;
        QTest::newRow("server flag without any time") << -1.0 << -1.0 << -1000.0 << 0 << 0;
        // With no time and no flag the answer stays undecided instead of falling back to open or
        // closed.
        QTest::newRow("nothing known") << -1.0 << -1.0 << -1000.0 << -1 << -1;
    }
    void timelineAndServerDecideTogether() {
        QFETCH(double, localHours);
        QFETCH(double, serverHours);
        QFETCH(double, serverExpiryHours);
        QFETCH(int, serverOpen);
        QFETCH(int, open);
        // An outgoing message six minutes old is in every row. Were it taken for a customer
        // message, the row with nothing known would come out open.
        QList<KavelinWorkspaceMessage> messages{customerMessage(hoursAgo(0.1), QStringLiteral("outbound"))};
        // Blanks and a capital are put in on purpose: the direction has to be recognised
        // regardless of both.
        if (localHours >= 0) messages << customerMessage(hoursAgo(localHours), QStringLiteral(" Inbound "));
        KavelinWhatsappWindowServerStatus server;
        if (serverHours >= 0) server.lastInboundAt = hoursAgo(serverHours);
        if (serverExpiryHours > -100) server.expiresAt = kNow.plusMicros(qint64(serverExpiryHours * 3600e6));
        if (serverOpen >= 0) server.isOpen = serverOpen == 1;
        const WhatsappWindowSnapshot snapshot = resolveKavelinWhatsappWindowSnapshot(messages, kNow, server);
        QCOMPARE(snapshot.isOpen, open < 0 ? std::nullopt : std::optional<bool>(open == 1));
    }

    void gateAgainstTheStandin_data() {
        QTest::addColumn<int>("conversation");
        QTest::addColumn<int>("shown");
        QTest::newRow("customer wrote an hour ago") << 1 << int(KavelinMatureWhatsappWindowGate::Shown::composer);
        QTest::newRow("customer wrote 30 h ago") << 2 << int(KavelinMatureWhatsappWindowGate::Shown::expired);
        // The server finds no incoming message for this conversation, and the gate shows that as
        // expired, not as undecided.
        QTest::newRow("customer never wrote") << 3 << int(KavelinMatureWhatsappWindowGate::Shown::expired);
        QTest::newRow("web chat") << 4 << int(KavelinMatureWhatsappWindowGate::Shown::composer);
    }
    void gateAgainstTheStandin() {
        QFETCH(int, conversation);
        QFETCH(int, shown);
        GateScreen s;
        QVERIFY(s.start());
        auto *composer = new QWidget;
        KavelinMatureWhatsappWindowGate gate(s.inputs(conversation), composer);
        // Without a customer message in the timeline it is undecided until the server answers.
        if (conversation != 4) QCOMPARE(gate.shown(), KavelinMatureWhatsappWindowGate::Shown::undecided);
        QVERIFY(s.settled(gate));
        QCOMPARE(int(gate.shown()), shown);
        // isVisibleTo tells whether the composer would show if the gate were shown, so the test
        // needs no window on screen.
        QCOMPARE(composer->isVisibleTo(&gate), shown == int(KavelinMatureWhatsappWindowGate::Shown::composer));
        // The web chat must not ask at all, since the window does not apply to it; the others ask
        // once.
        QCOMPARE(s.fx.requestCount(kStatusPath), conversation == 4 ? 0 : 1);
        if (conversation == 2) {
            QCOMPARE(gate.banner()->shownTexts().value(0), kavelin::message::ChatPageExpiredBanner::title);
            // The anchor is the incoming message of 30 hours ago, not the newer outgoing one of 2
            // hours ago.
            QCOMPARE(gate.snapshot()->anchorAt, std::optional(hoursAgo(30)));
        }
    }

    void failedReadLocksUntilRetried() {
        GateScreen s;
        QVERIFY(s.start());
        // Replaces the server's normal answer until installWorkspaceActionRpcs puts it back
        // further down.
        s.fx.server->onRpc(kStatusRpc, [](const standin::Request &) {
            return standin::Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("down"));
        });
        KavelinMatureWhatsappWindowGate gate(s.inputs(1), new QWidget);
        QVERIFY(s.settled(gate));
        QCOMPARE(gate.shown(), KavelinMatureWhatsappWindowGate::Shown::undecided);
        QVERIFY(gate.failed());
        QVERIFY(gate.retryButton());
        QVERIFY(gate.findChild<QLabel *>()->text() == KavelinMatureWhatsappWindowGate::kUnavailable);
        // The timeline alone decides once it holds a customer message, even while the server fails.
        gate.setMessages({customerMessage(hoursAgo(2))});
        QVERIFY(s.settled(gate));
        QCOMPARE(gate.shown(), KavelinMatureWhatsappWindowGate::Shown::composer);
        // Without it the failed notice is back; a retry once the server is back reads it again.
        gate.setMessages({});
        QVERIFY(s.settled(gate));
        QCOMPARE(gate.shown(), KavelinMatureWhatsappWindowGate::Shown::undecided);
        QVERIFY(gate.failed());
        QVERIFY(gate.retryButton());
        standin::installWorkspaceActionRpcs(*s.fx.server);
        gate.retryButton()->click();
        QVERIFY(s.settled(gate));
        // The timeline is still empty here, so the composer comes from the server's answer, which
        // rests on the stored incoming message of an hour ago.
        QCOMPARE(gate.shown(), KavelinMatureWhatsappWindowGate::Shown::composer);
        QVERIFY(!gate.failed());
    }

    void newCustomerMessageReopensBeforeThePoller() {
        GateScreen s;
        QVERIFY(s.start());
        KavelinMatureWhatsappWindowGate gate(s.inputs(2, {customerMessage(hoursAgo(30))}), new QWidget);
        // The timeline decides before the server answered.
        QCOMPARE(gate.shown(), KavelinMatureWhatsappWindowGate::Shown::expired);
        QVERIFY(s.settled(gate));
        // Taken after the first read has settled, so the later comparison counts just the reads
        // caused by new messages.
        const int reads = s.fx.requestCount(kStatusPath);
        // The message at kNow moves the newest customer time, which has two effects: the composer
        // shows at once from the timeline, and one extra read is started to bring the server's
        // status up to date.
        gate.setMessages({customerMessage(hoursAgo(30)), customerMessage(kNow)});
        QCOMPARE(gate.shown(), KavelinMatureWhatsappWindowGate::Shown::composer);
        QVERIFY(s.settled(gate));
        QCOMPARE(s.fx.requestCount(kStatusPath), reads + 1);
        // The same customer message again asks nothing.
        gate.setMessages({customerMessage(kNow), customerMessage(hoursAgo(30))});
        QCOMPARE(s.fx.requestCount(kStatusPath), reads + 1);
    }

    void pollsEverySixSeconds() {
        GateScreen s;
        QVERIFY(s.start());
        KavelinMatureWhatsappWindowGate gate(s.inputs(1), new QWidget);
        QVERIFY(s.settled(gate));
        QCOMPARE(s.fx.requestCount(kStatusPath), 1);
        // Each wait begins once the read before it has ended: the gate may settle a turn of the
        // loop before the poller takes up its next wait.
        for (int read = 2; read <= 3; ++read) {
            // Without this wait the clock could move before the poller has set its timer; the
            // interval would then begin later and the request would not come when expected.
            QVERIFY(s.fx.spinUntil([&gate]() { return gate.poller()->hasPendingTimer(); }));
            // Stops one microsecond short of the interval. In the first pass the count must still
            // be 1; the last microsecond then makes the timer due and the count goes to 2.
            s.fx.clock->advance(KavelinMatureLifecyclePoller::kIntervalMicros - 1);
            QCoreApplication::processEvents();
            QCOMPARE(s.fx.requestCount(kStatusPath), read - 1);
            s.fx.clock->advance(1);
            QVERIFY(s.fx.waitForRequests(kStatusPath, read));
            QVERIFY(s.settled(gate));
        }
        QCOMPARE(s.fx.requestCount(kStatusPath), 3);
    }

    void answersOfAnEarlierConversationAreDropped() {
        GateScreen s;
        QVERIFY(s.start());
        // Conversation 3's answer says open, late; conversation 2's comes at once and says expired.
        const QString late = gateUuid(3);
        s.fx.server->onRpc(kStatusRpc, [late](const standin::Request &request) {
            // The answer depends on the conversation in the request, so the test can tell whose
            // answer reached the gate whatever the order of arrival.
            const bool slow = json::string(request.json().value_or(Json())["p_conversation_id"]) == late;
            standin::Response response = standin::Response::json(
                slow ? Json{{"is_open", true}} : Json{{"last_inbound_at", hoursAgo(30).toIsoUtc().toStdString()}});
            if (slow) response.withDelay(seconds(2));
            return response;
        });
        KavelinMatureWhatsappWindowGate gate(s.inputs(3), new QWidget);
        // The switch must come while the first read is on the server; changing earlier would leave
        // no late answer to drop.
        QVERIFY(s.fx.waitForRequests(kStatusPath, 1));
        gate.setConversation(kScreenWs, gateUuid(2), QStringLiteral("whatsapp"));
        // The state of the conversation left behind is not carried over: with an empty timeline
        // the gate is undecided again until its own read ends.
        QCOMPARE(gate.shown(), KavelinMatureWhatsappWindowGate::Shown::undecided);
        QVERIFY(s.fx.spinUntil([&s]() { return s.answered == 1; }));
        // The count also rises for a read that ends by being aborted, so this second wait is what
        // makes sure the new conversation's read is done.
        QVERIFY(s.settled(gate));
        QCOMPARE(gate.shown(), KavelinMatureWhatsappWindowGate::Shown::expired);
        s.fx.clock->advance(seconds(2));
        QVERIFY(s.fx.spinUntil([&s]() { return s.answered == 2; }));
        // The late answer said open, so applying it would turn the banner into the composer. The
        // anchor checked next would be gone too, as that answer carries no time.
        QCOMPARE(gate.shown(), KavelinMatureWhatsappWindowGate::Shown::expired);
        QCOMPARE(gate.snapshot()->anchorAt, std::optional(hoursAgo(30)));
    }

    void terminerConfirmsThenFinishes() {
        GateScreen s;
        QVERIFY(s.start());
        KavelinMatureWorkspaceController::Inputs controllerInputs;
        controllerInputs.live = false;
        s.fx.filters->setDateFilter(QStringLiteral("all"));
        s.fx.makeController(std::move(controllerInputs));
        await(s.fx.controller->initialize());
        auto service = std::make_shared<KavelinWorkspaceActionsService>(
            std::make_shared<KavelinWorkspaceActionTransport>(s.fx.client.get(), s.fx.clock.get()));
        int panelReloads = 0;
        // A QPointer becomes null when the controller is destroyed, so the finish step held by the
        // gate cannot keep a dangling pointer. The service is shared and kept alive by the same
        // lambda.
        QPointer<KavelinMatureWorkspaceController> controller = s.fx.controller.get();
        KavelinMatureWhatsappWindowGateInputs in = s.inputs(2);
        in.finish = [controller, service, &panelReloads]() {
            return finishKavelinMatureExpiredWhatsappConversation(controller, service, gateUuid(2), [&panelReloads]() -> Task<void> {
                ++panelReloads;
                co_return;
            });
        };
        KavelinMatureWhatsappWindowGate gate(std::move(in), new QWidget);
        QVERIFY(s.settled(gate));
        QCOMPARE(gate.shown(), KavelinMatureWhatsappWindowGate::Shown::expired);
        // Cancelled: nothing is sent.
        s.confirmAnswer = false;
        await(gate.confirmFinishExpired());
        QCOMPARE(s.confirmations, QStringList{KavelinMatureWhatsappWindowGate::kFinishTitle});
        QCOMPARE(s.fx.requestCount(kFinishExpiredPath), 0);
        // Refused: the notice, the conversation stays, the list and panel untouched.
        s.confirmAnswer = true;
        // The call itself succeeds and the refusal is in the body. It has to be treated like a
        // failure: one notice, and no reload of the panel.
        s.fx.server->onRpc(QStringLiteral("kavelin_workspace_finish_expired_v1"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", false}, {"error", "refused"}});
        });
        await(gate.confirmFinishExpired());
        QCOMPARE(s.notices, QStringList{KavelinMatureWhatsappWindowGate::kFinishFailed});
        QCOMPARE(panelReloads, 0);
        // The finishing state must be cleared after a refusal, or the third attempt below would
        // not be possible.
        QVERIFY(!gate.isFinishing());
        // Accepted: the backend finishes it, the panel and the list are read again.
        standin::installWorkspaceActionRpcs(*s.fx.server);
        const int windowReads = s.fx.requestCount(kWindowPath);
        await(gate.confirmFinishExpired());
        // The single notice is the one left from the refusal; success adds none.
        QCOMPARE(s.notices.size(), 1);
        QCOMPARE(panelReloads, 1);
        QVERIFY(s.fx.requestCount(kWindowPath) > windowReads);
        Json finished;
        // Reads the row on the server itself, so the check covers what was stored and not just
        // what the gate shows.
        for (const Json &row : s.fx.server->tableRows(QStringLiteral("conversations"), kScreenChat))
            if (json::string(row["id"]) == gateUuid(2)) finished = row;
        QCOMPARE(json::string(finished["status"]), QStringLiteral("done"));
    }

    // The panel closes while the status read waits on the server: the read ends with the gate, its
    // time-out cancelled, and nothing of it is left to run on the screen's clock or client later.
    void aGateThatGoesEndsItsRead() {
        GateScreen s;
        QVERIFY(s.start());
        // The clock is not moved in this test, so this answer does not come; the read can end only
        // because the gate goes.
        s.fx.server->onRpc(kStatusRpc, [](const standin::Request &) {
            return standin::Response::json(Json{{"is_open", true}}).withDelay(seconds(60));
        });
        // The fixture may have timers of its own, so the test compares with this count instead of
        // with zero.
        const int timersBefore = s.fx.clock->pendingTimers();
        auto *gate = new KavelinMatureWhatsappWindowGate(s.inputs(1), new QWidget);
        QVERIFY(s.fx.waitForRequests(kStatusPath, 1));
        QCOMPARE(s.asked, 1);
        QVERIFY(s.fx.clock->pendingTimers() > timersBefore);
        delete gate;
        QVERIFY(s.fx.spinUntil([&s]() { return s.answered == s.asked; }));
        QCOMPARE(s.fx.clock->pendingTimers(), timersBefore);
    }

    void rendersInEveryLook() {
        GateScreen s;
        QVERIFY(s.start());
        for (KavelinThemeMode look : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            KavelinMatureWhatsappWindowGateInputs expired = s.inputs(2, {customerMessage(hoursAgo(30))});
            // A finish step that does nothing: the picture is of the banner, and nothing clicks
            // it.
            expired.finish = []() -> Task<void> { co_return; };
            auto *banner = new KavelinMatureWhatsappWindowGate(std::move(expired), new QWidget);
            QVERIFY(s.settled(*banner));
            QVERIFY(offscreen_render::renderToPng(banner, QSize(560, 220), look, gateRenderPath(QStringLiteral("window-expired"), look)));
            s.fx.server->onRpc(kStatusRpc, [](const standin::Request &) {
                return standin::Response::json(Json{{"is_open", true}}).withDelay(seconds(60));
            });
            // Rendered without waiting for the read, because the picture is of the state in which
            // the status is still being checked.
            auto *checking = new KavelinMatureWhatsappWindowGate(s.inputs(3), new QWidget);
            QVERIFY(offscreen_render::renderToPng(checking, QSize(560, 80), look, gateRenderPath(QStringLiteral("window-checking"), look)));
            // Plain text is not a map, so the reader throws and the gate goes to its failed state
            // without any HTTP error.
            s.fx.server->onRpc(kStatusRpc, [](const standin::Request &) { return standin::Response::json(Json("closed")); });
            auto *failed = new KavelinMatureWhatsappWindowGate(s.inputs(3), new QWidget);
            QVERIFY(s.settled(*failed));
            QVERIFY(failed->failed());
            QVERIFY(offscreen_render::renderToPng(failed, QSize(560, 80), look, gateRenderPath(QStringLiteral("window-failed"), look)));
            // Puts the normal answers back so the next look begins as the first did, not with the
            // answer that fails.
            standin::installWorkspaceActionRpcs(*s.fx.server);
        }
        // The gates went with their renders, the "checking" reads still waiting on the server.
        QVERIFY(s.readsEnded());
    }
};

// The class with Q_OBJECT is declared in a .cpp, so its meta-object code has to be included below;
// without it the test does not link.
KAVELIN_TEST(WhatsappWindowGateTest)
#include "whatsapp_window_gate_test.moc"
