#include "automation_fixture.h"
#include "player_fakes.h"
#include "support/test_registry.h"

#include "voice_playback/voice_playback_player.h"
#include "runtime/async/shared_completion.h"
#include "theme/offscreen_render.h"
#include "automation_widgets/kavelin_workspace_automation_preview_player.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

using namespace automationtest;
using namespace kavelin::workspace_automation;
using namespace kavelin::message;

namespace playertest {

// The fakes never open this address, so its audio suffix does no harm in the video cases.
const QUrl kAddress(QStringLiteral("http://127.0.0.1:1/storage/v1/object/sign/kavelin-workspace-media/a.mp3?token=t"));

QString renderDir() {
    // Kept under the system's temporary directory; mkpath() creates missing parents and also
    // succeeds when the directory already exists.
    const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/workspace-automation"));
    QDir().mkpath(dir);
    return dir;
}

} // namespace playertest

using namespace playertest;

// The preview player behind scripted players: its states, the audio replay after the end, a
// removal while loading; then once on the seeded clip's signed address, and its renders.
class AutomationPreviewPlayerTest final : public QObject {
    Q_OBJECT
private slots:
    // The four toggles give play, pause, play and, after finish(), a seek to 0 followed by play.
    // Without the seek, a completed clip would be told to play from its end.
    void audioReplaysFromTheStartOnceCompleted() {
        Log log;
        FakeAudio *audio = nullptr;
        KavelinAutomationPreviewPlayer panel(kAddress, false, fakes(log, &audio));
        QVERIFY(log.calls.isEmpty()); // nothing before it is shown
        panel.show();
        QCOMPARE(log.calls, QStringList{"load " + kAddress.toString()});
        QVERIFY(!panel.ready() && panel.text().isEmpty());
        settle(log);
        QVERIFY(panel.ready());
        QCOMPARE(panel.text(), QStringLiteral("Lecture de l’aperçu uniquement"));
        QVERIFY(!panel.showsPause());
        panel.toggle();
        QVERIFY(panel.showsPause());
        panel.toggle();
        QVERIFY(!panel.showsPause());
        panel.toggle();
        audio->finish();
        QVERIFY(!panel.showsPause());
        panel.toggle();
        // mid(1) skips the load entry that was checked earlier.
        QCOMPARE(log.calls.mid(1), (QStringList{"play", "pause", "play", "seek 0", "play"}));
        QVERIFY(panel.showsPause());
    }

    void videoPlaysInASquare() {
        Log log;
        KavelinAutomationPreviewPlayer panel(kAddress, true, fakes(log));
        panel.show();
        settle(log);
        QVERIFY(panel.ready());
        QWidget *picture = panel.findChild<QWidget *>(QStringLiteral("automation-preview-video"));
        QVERIFY(picture && !picture->isHidden());
        // The fake reports a 16:9 picture, yet a width of 300 must give a height of 300: the frame
        // stays square whatever the clip's ratio.
        QCOMPARE(picture->heightForWidth(300), 300);
        panel.toggle();
        QVERIFY(panel.showsPause());
        QCOMPARE(panel.findChild<QAbstractButton *>(QStringLiteral("automation-preview-play"))->toolTip(),
                 QStringLiteral("Lire / pause"));
    }

    void aFailedSourceShowsItsTextAndNoButton_data() {
        QTest::addColumn<bool>("video");
        QTest::newRow("video") << true;
        QTest::newRow("audio") << false;
    }
    void aFailedSourceShowsItsTextAndNoButton() {
        QFETCH(bool, video);
        Log log;
        KavelinAutomationPreviewPlayer panel(kAddress, video, fakes(log));
        panel.show();
        settle(log, false);
        QVERIFY(panel.failed() && !panel.ready());
        QCOMPARE(panel.text(), QStringLiteral("Aperçu indisponible pour ce format."));
        // isHidden() reports the button's own hidden flag, so the check does not depend on the
        // state of its parents.
        QVERIFY(panel.findChild<QAbstractButton *>(QStringLiteral("automation-preview-play"))->isHidden());
        panel.toggle();
        // filter() matches substrings, and the audio case has a load entry containing the address.
        // The count of 0 works because that address does not contain "play".
        QCOMPARE(log.calls.filter(QStringLiteral("play")).size(), 0);
    }

    void removalWhileLoadingLeavesNoPlayer_data() {
        QTest::addColumn<bool>("video");
        QTest::newRow("video") << true;
        QTest::newRow("audio") << false;
    }
    void removalWhileLoadingLeavesNoPlayer() {
        QFETCH(bool, video);
        Log log;
        auto *panel = new KavelinAutomationPreviewPlayer(kAddress, video, fakes(log));
        panel->show();
        // The player exists as soon as the panel is shown, before its load has ended. Deleting the
        // panel must bring the count back to 0 at once, without waiting for the load.
        QCOMPARE(log.alive, 1);
        delete panel;
        QCOMPARE(log.alive, 0);
        settle(log); // the load's end reaches a closed panel
        QCOMPARE(log.calls.filter(QStringLiteral("play")).size(), 0);
    }

    // The seeded video step of Douala: its signed address plays on the platform's player. The
    // platform player may open a network source on the calling thread, so the stand-in serves
    // from a thread of its own here.
    void playsTheSeededClipFromItsSignedAddress() {
        // home lives on the second thread and serves as the context for the calls below, so their
        // lambdas run there and the server belongs to that thread. The blocking connection makes
        // this thread wait, which lets the lambdas use its locals by reference.
        QThread thread;
        auto *home = new QObject;
        home->moveToThread(&thread);
        thread.start();
        std::unique_ptr<FakeClock> serverClock;
        std::unique_ptr<standin::StandinServer> server;
        bool listening = false;
        QMetaObject::invokeMethod(home, [&]() {
            serverClock = std::make_unique<FakeClock>();
            server = std::make_unique<standin::StandinServer>(*serverClock);
            listening = server->listen(0);
            server->loadSeed(QString::fromLatin1(kPassword));
            server->updateRows(
                QStringLiteral("agents"),
                [](const Json &row) { return json::string(json::member(row, "id")).endsWith(QLatin1String("4f8d2a000001")); },
                Json{{"role", "admin"}}, QStringLiteral("chat"));
        }, Qt::BlockingQueuedConnection);
        // Set up before the first check that can return early, because destroying a QThread that
        // is still running aborts the program. The server goes before the clock it was built on,
        // and both go on their own thread. The client and panel are declared later, so they are
        // destroyed before this guard runs.
        const auto stop = qScopeGuard([&]() {
            QMetaObject::invokeMethod(home, [&]() {
                server.reset();
                serverClock.reset();
                delete home;
            }, Qt::BlockingQueuedConnection);
            thread.quit();
            thread.wait();
        });
        QVERIFY(listening);
        // A separate clock for the client side, so the two threads do not share one.
        FakeClock clock;
        supabase::SupabaseClient client(standinClientOptions(*server, clock));
        await(client.auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword)));
        const KavelinWorkspaceAutomationRepository repository(
            std::make_shared<kavelin::workspace_actions::KavelinWorkspaceActionTransport>(&client, &clock));
        // Index 2 is the third step: the seeded order begins with text, image and video.
        const KavelinWorkspaceAutomationStep video = await(repository.load(kWs)).sequences[0].steps[2];
        const QUrl address = await(repository.previewMedia(kWs, QString::fromLatin1(kDoualaChannel), video));
        QVERIFY(address.toString().contains(QLatin1String("/object/sign/kavelin-workspace-media/")));
        // No fakes are passed, so the panel uses its default players.
        KavelinAutomationPreviewPlayer panel(address, true);
        panel.resize(320, 380);
        panel.show();
        // Also ends on failure, so that a clip that cannot be opened is reported by the next line
        // without using up the wait.
        QVERIFY(spinUntil([&panel]() { return panel.ready() || panel.failed(); }));
        QVERIFY(panel.ready());
        // Another channel's preview is refused by the record check, a text step before any request.
        QCOMPARE(outcome(repository.previewMedia(kWs, QString::fromLatin1(kDoualaSecondChannel), video)),
                 QStringLiteral("MEDIA_SCOPE_MISMATCH"));
        // A copy of the video step with only its type changed, so the different refusal can come
        // from nothing but the type.
        KavelinWorkspaceAutomationStep text = video;
        text.type = KavelinAutomationStepType::text;
        QCOMPARE(outcome(repository.previewMedia(kWs, QString::fromLatin1(kDoualaChannel), text)),
                 QStringLiteral("MEDIA_PREVIEW_SCOPE_INVALID"));
    }

    void renders() {
        using kavelin::theme::KavelinThemeMode;
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            for (const bool video : {true, false}) {
                // Shared ownership keeps the log alive through the render callback, which holds a
                // copy; the fakes themselves have only a reference.
                auto log = std::make_shared<Log>();
                auto *panel = new KavelinAutomationPreviewPlayer(kAddress, video, fakes(*log));
                const QString path = QDir(renderDir()).filePath(
                    QStringLiteral("preview-player-%1-%2.png").arg(video ? "video" : "audio").arg(int(mode)));
                // The load is settled inside the callback because it starts when the panel is
                // shown; before that there would be nothing for settle() to take.
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(panel, QSize(320, video ? 380 : 120), mode, path,
                                                                      [log](QWidget *) { settle(*log); }));
            }
        }
    }
};

KAVELIN_TEST(AutomationPreviewPlayerTest)
#include "preview_player_test.moc"
