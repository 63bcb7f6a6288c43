/*
 * Rings a fake call service and checks which call screen ends up on the window's overlay host. A
 * watcher installed on the page turns an invitation into an incoming screen; accepting it joins
 * through the service and puts an in-call screen, tied to the created session, in its place. The
 * counters kept by the fake (joined and ended ids, sleep blockers, hangups) are how the tests see
 * what the screens asked for. Steps that finish through queued events need flush() before the host
 * is counted again.
 */
#include "support/test_registry.h"

#include "chat_pages/call_screens.h"
#include "fake_call_service.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// Runs queued events three times, because handling one may post another or schedule a deletion.
// DeferredDelete is sent explicitly: processEvents() called outside a running event loop does not
// deliver it, so closed screens would otherwise stay alive.
void flush() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A window with one chat page on the fake call service.
struct CallWindow {
    QWidget window;
    QWidget *page;
    FakeCallService service;
    // Read by the watcher through the captured this at the moment of a call, so a test can flip it
    // between two rings without installing the watcher again.
    bool topmost = true;
    // Motion is made instant before the window is shown, so that the tests can look at the host
    // after flush() rather than wait for a transition. The watcher is installed last, once the
    // page and the service it refers to exist.
    CallWindow() {
        motion::setInstant(true);
        window.resize(900, 640);
        page = new QWidget(&window);
        page->resize(window.size());
        window.show();
        watchIncomingCalls(page, []() { return QStringLiteral("conv-1"); }, []() { return QStringLiteral("Awa Diallo"); },
                           [this]() { return topmost; }, service);
    }
    OverlayHost *host() { return OverlayHost::of(&window); }
    // Gives null when the top content is of another type, so a QVERIFY on the result checks both
    // that a screen is there and that it is the right kind.
    template<typename T> T *top() { return qobject_cast<T *>(host()->topContent()); }
};

// A std::nullopt conversation means the call names none, which the watcher treats differently from
// a call naming another conversation.
CallInvitation invitation(const QString &id, std::optional<QString> conversation, CallKind kind = CallKind::audio) {
    CallInvitation call;
    call.callId = id;
    call.kind = kind;
    call.conversationId = std::move(conversation);
    return call;
}

} // namespace

// The member-call screens over a chat page, on the fake call service.
class CallScreensTest final : public QObject {
    Q_OBJECT
private slots:
    // This conversation's calls ring, once per call id; another conversation's do not; a call
    // naming none rings on the topmost page only, as "Contact".
    void theWatcherRingsForThisConversation() {
        CallWindow w;
        w.service.ring(invitation(QStringLiteral("call-other"), QStringLiteral("conv-2")));
        // Counted straight after ring() with no flush in between: the watcher decides and shows
        // the screen while ring() is running.
        QCOMPARE(w.host()->count(), 0);
        w.service.ring(invitation(QStringLiteral("call-1"), QStringLiteral("conv-1")));
        // Same id while its screen is still open: the count has to stay at 1.
        w.service.ring(invitation(QStringLiteral("call-1"), QStringLiteral("conv-1")));
        QCOMPARE(w.host()->count(), 1);
        QVERIFY(openIncomingCallIds().contains(QStringLiteral("call-1")));
        w.top<IncomingCallScreen>()->reject();
        flush();
        QCOMPARE(w.host()->count(), 0);
        w.topmost = false;
        // The same id rings twice here, first ignored and then shown. A ring that was turned away
        // must therefore not be remembered as already open, or the second one would be dropped.
        w.service.ring(invitation(QStringLiteral("call-anon"), std::nullopt));
        QCOMPARE(w.host()->count(), 0);
        w.topmost = true;
        w.service.ring(invitation(QStringLiteral("call-anon"), std::nullopt));
        QCOMPARE(w.host()->count(), 1);
        QVERIFY(w.top<IncomingCallScreen>()->findChild<QLabel *>() != nullptr);
        // The name may sit in any of the screen's labels, so all of them are searched instead of
        // relying on a position or an object name.
        bool named = false;
        for (auto *label : w.top<IncomingCallScreen>()->findChildren<QLabel *>()) named = named || label->text() == QStringLiteral("Contact");
        QVERIFY(named);
        w.top<IncomingCallScreen>()->reject();
        flush();
    }

    // Accepting twice joins once; the in-call screen holds the sleep blocker the incoming one
    // gave back; its controls follow the kind; the other side ending closes it.
    void acceptingJoinsOnceAndRunsTheCall_data() {
        // The kind travels through the table as an int and is cast back to CallKind in the test
        // body.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("controls");
        QTest::newRow("audio") << int(CallKind::audio)
                               << QStringList{QStringLiteral("kavelin.call.microphone"), QStringLiteral("kavelin.call.speaker"),
                                              QStringLiteral("kavelin.call.hangup")};
        // The list is compared in order. Video places the camera after the microphone and the
        // camera switch after the speaker, with hang-up staying last in both kinds.
        QTest::newRow("video") << int(CallKind::video)
                               << QStringList{QStringLiteral("kavelin.call.microphone"), QStringLiteral("kavelin.call.camera"),
                                              QStringLiteral("kavelin.call.speaker"), QStringLiteral("kavelin.call.switch_camera"),
                                              QStringLiteral("kavelin.call.hangup")};
    }
    void acceptingJoinsOnceAndRunsTheCall() {
        QFETCH(int, kind);
        QFETCH(QStringList, controls);
        CallWindow w;
        w.service.ring(invitation(QStringLiteral("call-2"), QStringLiteral("conv-1"), CallKind(kind)));
        IncomingCallScreen *incoming = w.top<IncomingCallScreen>();
        QVERIFY(incoming);
        QCOMPARE(w.service.sleepBlockers(), 1);
        incoming->accept();
        // Called before any event is processed, so it reaches the incoming screen before flush()
        // can delete it. A single id in joined() then shows that the repeat was ignored.
        incoming->accept();
        flush();
        QCOMPARE(w.service.joined(), QStringList{QStringLiteral("call-2")});
        InCallScreen *inCall = w.top<InCallScreen>();
        QVERIFY(inCall);
        QCOMPARE(w.host()->count(), 1);
        // Still one blocker after the change of screen: the in-call screen must take its own and
        // the incoming one must release its own. A missing release would give 2, a missing acquire
        // 0.
        QCOMPARE(w.service.sleepBlockers(), 1);
        QCOMPARE(inCall->controlNames(), controls);
        const auto session = w.service.lastSession();
        // 3,605,000 ms is 3,605 s, or one hour, no minutes and 5 s. The hours are not shown, which
        // leaves "00:05".
        session->setElapsed(3'605'000);
        QCOMPARE(inCall->elapsedText(), QStringLiteral("00:05"));
        session->remoteEnded();
        flush();
        QCOMPARE(w.host()->count(), 0);
        QCOMPARE(w.service.sleepBlockers(), 0);
        QCOMPARE(session->hangups(), 0); // ended by the other side: nothing to hang up
    }

    // Hanging up or leaving the screen ends the call; a refused join keeps the screen ready.
    void leavingHangsUpAndAFailedJoinStays() {
        CallWindow w;
        w.service.ring(invitation(QStringLiteral("call-3"), QStringLiteral("conv-1")));
        w.top<IncomingCallScreen>()->accept();
        flush();
        InCallScreen *inCall = w.top<InCallScreen>();
        QVERIFY(inCall);
        const auto session = w.service.lastSession();
        // Bypasses the hang-up control, so the single hangup counted below has to come from the
        // screen going away.
        w.host()->closeAll(); // the screen goes by another way
        flush();
        QCOMPARE(session->hangups(), 1);
        QCOMPARE(w.service.sleepBlockers(), 0);

        w.service.failNextJoin(QStringLiteral("réseau indisponible"));
        w.service.ring(invitation(QStringLiteral("call-4"), QStringLiteral("conv-1")));
        IncomingCallScreen *incoming = w.top<IncomingCallScreen>();
        incoming->accept();
        flush();
        // The failed join has to clear the joining state and enable the accept button again,
        // otherwise the user could not retry or would face a dead screen.
        QVERIFY(!incoming->joining());
        QVERIFY(incoming->findChild<QPushButton *>(QStringLiteral("kavelin.call.accept"))->isEnabled());
        // Compares the pointers: it is the same screen that stays on top, not a new one opened
        // after the failure.
        QCOMPARE(w.top<IncomingCallScreen>(), incoming);
        incoming->reject();
        flush();
        // Rejecting ends the call by its id on the service. The list holds only call-4, since
        // call-3 was hung up through its session and leaves no entry here.
        QCOMPARE(w.service.ended(), QStringList{QStringLiteral("call-4")});
        QCOMPARE(w.service.sleepBlockers(), 0);
    }

    void formatsTheElapsedTime_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << QStringLiteral("00:00");
        // 65,000 ms is 65 s, which splits into 1 minute and 5 s.
        QTest::newRow("a minute five") << qint64(65'000) << QStringLiteral("01:05");
        QTest::newRow("an hour and five seconds") << qint64(3'605'000) << QStringLiteral("00:05");
    }
    void formatsTheElapsedTime() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(formatCallElapsed(ms), text);
        // The avatar letter is the first character in upper case, with "?" standing in for an
        // empty name. These two checks do not depend on the row and simply run again with each
        // one.
        QCOMPARE(callAvatarLetter(QString()), QStringLiteral("?"));
        QCOMPARE(callAvatarLetter(QStringLiteral("contact")), QStringLiteral("C"));
    }

    void rendersTheScreens() {
        // An unset variable gives an empty string, and the images are then checked but not
        // written.
        const QString out = QString::fromLocal8Bit(qgetenv("KAVELIN_RENDER_DIR"));
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            FakeCallService service;
            auto *incoming = new IncomingCallScreen(QStringLiteral("c"), CallKind::video, QString(), QString(), service, {});
            const QImage ringing = offscreen_render::render(incoming, QSize(900, 600), mode);
            // createSession() is cast down to the fake type because the test needs setElapsed().
            // The time is set before the screen is built, so the first render already has it:
            // 83,000 ms is 1 minute 23 s.
            auto session = std::static_pointer_cast<FakeCallSession>(service.createSession(QStringLiteral("c"), CallKind::audio));
            session->setElapsed(83'000);
            auto *inCall = new InCallScreen(session, CallKind::audio, QStringLiteral("Awa Diallo"), QString(), service);
            const QImage running = offscreen_render::render(inCall, QSize(900, 600), mode);
            QVERIFY(!ringing.isNull() && !running.isNull());
            if (!out.isEmpty()) {
                // QImage::save does not create directories, so the one named by the variable has
                // to exist beforehand.
                ringing.save(out + QStringLiteral("/call_incoming_%1.png").arg(kavelinThemeModeName(mode)));
                running.save(out + QStringLiteral("/call_in_call_%1.png").arg(kavelinThemeModeName(mode)));
            }
        }
    }
};

KAVELIN_TEST(CallScreensTest)
#include "call_screens_test.moc"
