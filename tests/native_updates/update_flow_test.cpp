#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/test_registry.h"

#include "engine/method_messenger.h"
#include "updates/kavelin_installer_download.h"
#include "updates/kavelin_native_update_controller.h"
#include "updates/kavelin_native_update_footer.h"
#include "updates/kavelin_native_updates_page.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/fake_clock.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "standin/rpc/update_rpcs.h"
#include "standin/standin_server.h"
#include "theme/offscreen_render.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kavelin::native_updates;
using kavelin::theme::KavelinThemeMode;

namespace {

QString updateRenderDir() {
    const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/native-updates"));
    QDir().mkpath(dir);
    return dir;
}

template<typename Make>
void renderUpdateLooks(const QString &name, QSize size, Make make) {
    // make runs once for each theme, so a theme gets a widget built afresh. QVERIFY leaves this
    // helper alone when it fails: the remaining themes are skipped, but the calling test goes on
    // to its next line, already marked as failed.
    for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
        const QString path = QDir(updateRenderDir()).filePath(QStringLiteral("%1-%2.png").arg(name).arg(int(mode)));
        QVERIFY(kavelin::theme::offscreen_render::renderToPng(make(), size, mode, path));
    }
}

// Turns the outcome of an awaited operation into a text to compare: empty for success, the error's
// own code for an update error, "timeout" for the clock running out. Whatever else is thrown
// becomes "other" and matches no code expected here.
QString updateFailure(const std::exception_ptr &error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const KavelinNativeUpdateError &failure) {
        return failure.code();
    } catch (const TimeoutError &) {
        return QStringLiteral("timeout");
    } catch (...) {
        return QStringLiteral("other");
    }
}

// The stand-in's release paths with a key made here, the host's update channel answering
// "info" with `installed` (none: no build), and a service over both.
struct UpdateShelf {
    FakeClock clock;
    standin::StandinServer server{clock};
    std::shared_ptr<standin::UpdateRpcsState> state;
    standin::ReleaseKeyPair key = standin::makeReleaseKeyPair();
    LocalMethodMessenger messenger;
    // Read afresh at each "info" call, so a test changes what the host reports by assigning here.
    // An empty value leaves the build key out of the reply altogether; the version stays 0.24.0
    // whatever the build.
    std::optional<qint64> installed = 14;
    QStringList hostCalls;
    QTemporaryDir folder;
    QString chosen;
    QList<std::pair<QString, QStringList>> started;

    UpdateShelf() {
        server.listen(0);
        state = standin::installUpdateRpcs(server);
        // The handler holds this, as do the callbacks made in service, so a shelf has to stay in
        // place and outlive the services built on it.
        messenger.setHandler(QString::fromLatin1(KavelinNativeUpdateService::channel),
                             [this](const QString &method, const QVariant &, MethodMessenger::Reply reply) {
                                 hostCalls.append(method);
                                 if (method == QLatin1String("info")) {
                                     QVariantMap info{{QStringLiteral("version"), QStringLiteral("0.24.0")}};
                                     if (installed) info.insert(QStringLiteral("build"), *installed);
                                     reply(MethodReply::success(info));
                                 } else {
                                     reply(MethodReply::success());
                                 }
                             });
    }
    // Publishes the bytes and reads the returned entry back through KavelinNativeRelease::parse,
    // so the release carries the size and digest of what was published. Build 16 becomes version
    // 0.16.0.
    KavelinNativeRelease release(qint64 build, const QByteArray &bytes) {
        const Json entry = state->publish(QStringLiteral("0.%1.0").arg(build), build, bytes);
        return KavelinNativeRelease::parse(entry, *origin());
    }
    std::optional<KavelinReleaseOrigin> origin() const { return KavelinReleaseOrigin::fromText(server.url()); }
    // Replaces the whole catalog and signs it. The installer size of 1,572,864 bytes is 1.5 ×
    // 1,048,576, the value that the page is expected to show as 1.5 Mo.
    void publishBuilds(const QList<qint64> &builds) {
        Json releases = Json::array();
        for (const qint64 build : builds)
            releases.push_back(state->publish(QStringLiteral("0.%1.0").arg(build), build, QByteArray(1'572'864, 'b')));
        state->setCatalog(releases, key.privateKey);
    }
    // With installs false startDetached stays unset, and that absence is what makes the page offer
    // no install button. When set, it runs nothing: it notes the program and arguments and reports
    // success.
    std::shared_ptr<KavelinNativeUpdateService> service(bool installs = true) {
        KavelinNativeUpdateService::Dependencies dependencies;
        dependencies.messenger = &messenger;
        dependencies.clock = &clock;
        dependencies.origin = origin();
        dependencies.publicKey = key.publicKey;
        dependencies.chooseSaveFile = [this](const QString &) { return chosen; };
        if (installs)
            dependencies.startDetached = [this](const QString &program, const QStringList &arguments) {
                started.append({program, arguments});
                return true;
            };
        dependencies.temporaryRoot = folder.path();
        return std::make_shared<KavelinNativeUpdateService>(std::move(dependencies));
    }
    // Lists files at the top of the folder, not subfolders, so the directories an installation
    // makes under kavelin-updates do not show up here.
    QStringList leftovers() const { return QDir(folder.path()).entryList(QDir::Files | QDir::NoDotAndDotDot); }
};

// Gives for each build, in the order asked, the status text of its card, with " +install" added
// when the card has that button. One missing card gives an empty list, so the comparison fails
// instead of lining up the wrong cards.
QStringList cardStatuses(QWidget *page, const QList<qint64> &builds) {
    QStringList statuses;
    for (const qint64 build : builds) {
        QWidget *card = page->findChild<QWidget *>(QStringLiteral("kavelin-native-release-") + QString::number(build));
        if (!card) return {};
        QString status;
        for (QLabel *label : card->findChildren<QLabel *>())
            if (label->text().contains(QStringLiteral("Installée")) || label->text().contains(QStringLiteral("Version précédente")) ||
                label->text().contains(QStringLiteral("Mise à jour disponible")))
                status = label->text();
        statuses.append(status + (card->findChild<QWidget *>(QStringLiteral("kavelin-native-install")) ? QStringLiteral(" +install")
                                                                                                        : QString()));
    }
    return statuses;
}

} // namespace

class InstallerDownloadTest : public QObject {
    Q_OBJECT
private slots:
    void aVerifiedFileReplacesTheChosenOneOnlyAtTheEnd() {
        UpdateShelf shelf;
        const QByteArray bytes(300'000, 'v');
        const KavelinNativeRelease release = shelf.release(16, bytes);
        shelf.chosen = QDir(shelf.folder.path()).filePath(QStringLiteral("Kavelin.exe"));
        QFile old(shelf.chosen);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old file");
        old.close();
        await(saveVerifiedKavelinInstaller(release, *shelf.origin(), shelf.chosen, &shelf.clock));
        QFile saved(shelf.chosen);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), bytes);
        // The list holds the chosen name and nothing else, so a temporary file made beside it
        // during the transfer is gone too.
        QCOMPARE(shelf.leftovers(), QStringList{QStringLiteral("Kavelin.exe")});
    }

    // Every failed download leaves no file of its own and the chosen one untouched.
    void aFailedDownloadLeavesNothing() {
        UpdateShelf shelf;
        const QByteArray bytes(200'000, 'w');
        const KavelinNativeRelease release = shelf.release(16, bytes);
        const QString path = release.url.path();
        // Each script sets a new handler for the same path and counts on it taking over from the
        // one before, so the cases run one after another on a single server.
        const QList<std::tuple<const char *, std::function<void()>, QString>> cases{
            {"redirect",
             [&]() {
                 shelf.server.onRoute("GET", path, [](const standin::Request &) {
                     standin::Response moved = standin::Response::empty(302);
                     moved.headers.insert("location", "/elsewhere.exe");
                     return moved;
                 });
             },
             QStringLiteral("download_failed")},
            {"status",
             [&]() { shelf.server.onRoute("GET", path, [](const standin::Request &) { return standin::Response::empty(404); }); },
             QStringLiteral("download_failed")},
            {"one byte long",
             [&]() {
                 // bytes is copied into the handler because the server belongs to shelf, which was
                 // declared earlier and therefore outlives this local.
                 shelf.server.onRoute("GET", path, [bytes](const standin::Request &) {
                     standin::Response answer;
                     answer.body = bytes + "x";
                     return answer;
                 });
             },
             QStringLiteral("download_size_mismatch")},
            {"one byte short",
             [&]() {
                 shelf.server.onRoute("GET", path, [bytes](const standin::Request &) {
                     standin::Response answer;
                     answer.body = bytes.left(bytes.size() - 1);
                     return answer;
                 });
             },
             QStringLiteral("download_size_mismatch")},
            {"wrong digest",
             [&]() {
                 shelf.server.onRoute("GET", path, [bytes](const standin::Request &) {
                     standin::Response answer;
                     answer.body = bytes;
                     // The length is unchanged at 200,000 bytes, so the size check passes and the
                     // digest alone gives the change away.
                     answer.body[5] = 'X';
                     return answer;
                 });
             },
             QStringLiteral("download_hash_mismatch")},
        };
        shelf.chosen = QDir(shelf.folder.path()).filePath(QStringLiteral("chosen.exe"));
        QFile old(shelf.chosen);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("kept");
        old.close();
        for (const auto &[label, script, code] : cases) {
            script();
            const QString failure =
                updateFailure(awaitError(saveVerifiedKavelinInstaller(release, *shelf.origin(), shelf.chosen, &shelf.clock)));
            QVERIFY2(failure == code, label);
            QVERIFY2(shelf.leftovers() == QStringList{QStringLiteral("chosen.exe")}, label);
            QFile kept(shelf.chosen);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("kept"));
        }
        // A release that no longer passes its checks never reaches the network.
        shelf.server.clearRequests();
        // The same digest in capitals: the release is validated again at the start of a save,
        // before a request is sent, and the cleared request list proves it.
        KavelinNativeRelease tampered = release;
        tampered.sha256 = tampered.sha256.toUpper();
        QCOMPARE(updateFailure(awaitError(saveVerifiedKavelinInstaller(tampered, *shelf.origin(), shelf.chosen, &shelf.clock))),
                 QStringLiteral("invalid_release"));
        QCOMPARE(shelf.server.requests().size(), 0);
    }

    // A transfer that stops ends on the clock and leaves no file: with no head at all after 50 s;
    // with the head and part of the body, after 30 s without a chunk (well before the 50 s).
    void stalledDownloadsEndOnTheClock_data() {
        QTest::addColumn<int>("sentBytes"); // -1: not even the head
        QTest::addColumn<qint64>("limitMicros");
        QTest::newRow("no head") << -1 << seconds(50);
        QTest::newRow("part of the body") << 400 << seconds(30);
    }
    void stalledDownloadsEndOnTheClock() {
        QFETCH(int, sentBytes);
        QFETCH(qint64, limitMicros);
        UpdateShelf shelf;
        const QByteArray bytes(1000, 'y');
        const KavelinNativeRelease release = shelf.release(16, bytes);
        shelf.server.onRoute("GET", release.url.path(), [bytes, sentBytes](const standin::Request &) {
            return sentBytes < 0 ? standin::Response::held() : standin::Response::stalledAfter(bytes, sentBytes);
        });
        const QString target = QDir(shelf.folder.path()).filePath(QStringLiteral("stalled.exe"));
        // Unset means that the download is still running, while an empty text would mean that it
        // ended without failure; the two checks below depend on that difference.
        std::optional<QString> failure;
        auto watch = [&]() -> Task<void> {
            Task<void> download = downloadVerifiedKavelinInstaller(release, *shelf.origin(), target, &shelf.clock);
            std::exception_ptr error;
            try {
                co_await std::move(download);
            } catch (...) {
                error = std::current_exception();
            }
            failure = updateFailure(error);
        };
        Task<void> running = watch();
        // The bytes are on disk as they arrive, so their arrival is the event to wait for.
        QVERIFY(spinUntil([&]() {
            return sentBytes < 0 ? shelf.server.requests().size() == 1 : QFileInfo(target).size() == sentBytes;
        }));
        // The fake clock has stood still since the start, so the 400 bytes arrived at time zero
        // and both limits count from there. One tick short nothing may end; the next tick ends it.
        shelf.clock.advance(limitMicros - 1);
        QCoreApplication::processEvents();
        QVERIFY(!failure);
        shelf.clock.advance(1);
        await(std::move(running));
        QCOMPARE(*failure, QStringLiteral("timeout"));
        // downloadVerifiedKavelinInstaller writes straight to target, as the wait on its size
        // shows, so the partial file has to be deleted on failure.
        QVERIFY(!QFileInfo::exists(target));
    }

    void onlyANewerVerifiedBuildIsStarted() {
        UpdateShelf shelf;
        // Build 14 equals the installed one: newer means strictly greater. With no known installed
        // build, 16 is refused as well, since nothing shows that it is newer. Neither attempt
        // fetches an installer.
        const KavelinNativeRelease same = shelf.release(14, QByteArray(500, 's'));
        const std::shared_ptr<KavelinNativeUpdateService> service = shelf.service();
        QCOMPARE(updateFailure(awaitError(service->install(same))), QStringLiteral("invalid_release"));
        shelf.installed.reset();
        const KavelinNativeRelease newer = shelf.release(16, QByteArray(500, 'n'));
        QCOMPARE(updateFailure(awaitError(service->install(newer))), QStringLiteral("invalid_release"));
        QVERIFY(shelf.started.isEmpty());
        QCOMPARE(shelf.server.requestsTo(QStringLiteral("/kavelin-releases/Kavelin-")).size(), 0);

        shelf.installed = 14;
        shelf.hostCalls.clear();
        QCOMPARE(await(service->install(newer)), QStringLiteral("installer_opened"));
        QCOMPARE(shelf.started.size(), 1);
        const auto &[program, arguments] = shelf.started.first();
        QCOMPARE(arguments, (QStringList{QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"),
                                         QStringLiteral("/NORESTART"), QStringLiteral("/SP-"),
                                         QStringLiteral("/CLOSEAPPLICATIONS"), QStringLiteral("/RESTARTAPPLICATIONS"),
                                         QStringLiteral("/KAVELINUPDATE=1")}));
        QCOMPARE(shelf.hostCalls, (QStringList{QStringLiteral("info"), QStringLiteral("closeForUpdate")}));
        // A fresh folder of the user's own under kavelin-updates, the verified file inside.
        const QFileInfo installer(program);
        QCOMPARE(installer.fileName(), QStringLiteral("Kavelin-16-Setup.exe"));
        // section with -2 as its end drops the last path part, here the folder made for this
        // installation, and leaves its parent.
        QCOMPARE(installer.dir().absolutePath().section(u'/', 0, -2), QDir(shelf.folder.path()).filePath(QStringLiteral("kavelin-updates")));
        QCOMPARE(QFileInfo(installer.dir().absolutePath()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        QCOMPARE(installer.size(), 500);
        // A second installation gets a folder of its own.
        QCOMPARE(await(service->install(newer)), QStringLiteral("installer_opened"));
        QVERIFY(shelf.started.last().first != program);
    }
};

class UpdateControllerTest : public QObject {
    Q_OBJECT
private slots:
    void footerAndCardsAgainstTheInstalledBuild() {
        UpdateShelf shelf;
        // Published out of order around the installed build 14, so 16 and 15 are updates, 14 is
        // the current one and 13 is older.
        shelf.publishBuilds({13, 16, 14, 15});
        KavelinNativeUpdateController controller(shelf.service());
        // Both calls come before the first await, so the second finds the first still under way
        // and joins it.
        Task<void> first = controller.refresh();
        Task<void> second = controller.refresh();
        await(std::move(first));
        await(std::move(second));
        // Two callers, one refresh: one catalog and one signature read.
        QCOMPARE(shelf.server.requestsTo(QStringLiteral("/kavelin-releases/windows.json")).size(), 2);
        QCOMPARE(controller.available()->build, 16);
        QCOMPARE(controller.installedVersion(), QStringLiteral("0.24.0"));
        KavelinNativeUpdatesPage page(&controller);
        QCoreApplication::processEvents();
        QCOMPARE(cardStatuses(&page, {16, 15, 14, 13}),
                 (QStringList{QStringLiteral("Mise à jour disponible +install"), QStringLiteral("Mise à jour disponible +install"),
                              QStringLiteral("Installée sur cet appareil"), QStringLiteral("Version précédente")}));
        QCOMPARE(KavelinNativeUpdatesPage::sizeText(1'572'864), QStringLiteral("1.5 Mo"));

        // Where no installer can be started, no card offers one.
        KavelinNativeUpdateController saving(shelf.service(false));
        await(saving.refresh());
        KavelinNativeUpdatesPage savingPage(&saving);
        QCoreApplication::processEvents();
        QCOMPARE(cardStatuses(&savingPage, {16, 15}),
                 (QStringList{QStringLiteral("Mise à jour disponible"), QStringLiteral("Mise à jour disponible")}));

        // The pages' own refreshes at their start end first: a refresh asked while one runs
        // joins it, and that one began with the build still installed.
        QVERIFY(spinUntil([&]() { return !controller.loading() && !saving.loading(); }));
        // Without an installed build nothing can count as newer: available is empty and even build
        // 16 is labelled as an earlier version with no button.
        shelf.installed.reset();
        await(controller.refresh());
        QVERIFY(!controller.available());
        KavelinNativeUpdatesPage unknown(&controller);
        QCoreApplication::processEvents();
        QCOMPARE(cardStatuses(&unknown, {16, 15, 14, 13}),
                 (QStringList{QStringLiteral("Version précédente"), QStringLiteral("Version précédente"),
                              QStringLiteral("Version précédente"), QStringLiteral("Version précédente")}));
    }

    void aFailedRefreshKeepsTheOldList() {
        UpdateShelf shelf;
        shelf.publishBuilds({15, 16});
        KavelinNativeUpdateController controller(shelf.service());
        await(controller.refresh());
        QCOMPARE(controller.releases().size(), 2);
        // Two changes at once: a new host answer and a signature of the right length that does not
        // verify. The refresh takes over installed build 12 and flags the failure, yet keeps the
        // two releases it had, so the halves are updated separately.
        shelf.installed = 12;
        shelf.state->signature = QByteArray(64, 'q');
        await(controller.refresh());
        QVERIFY(controller.failed());
        QVERIFY(!controller.loading());
        QCOMPARE(controller.installedBuild(), std::optional<qint64>(12));
        QCOMPARE(controller.releases().size(), 2);
        KavelinNativeUpdatesPage page(&controller);
        // The page's own refresh at its start fails the same way.
        QVERIFY(spinUntil([&]() { return !controller.loading(); }));
        QVERIFY(page.findChild<QWidget *>(QStringLiteral("kavelin-native-failed")));
        // setCatalog brings a matching signature again. A successful refresh clears the failure
        // and replaces the list, with build 17 now first.
        shelf.state->setCatalog(Json::array({shelf.state->publish(QStringLiteral("0.17.0"), 17, QByteArray(10, 'c'))}),
                                shelf.key.privateKey);
        await(controller.refresh());
        QVERIFY(!controller.failed());
        QCOMPARE(controller.releases().first().build, 17);
    }

    void theFooterRefreshesOnlyInTheForeground() {
        UpdateShelf shelf;
        shelf.publishBuilds({16});
        KavelinNativeUpdateFooter footer(new QWidget, shelf.service(), &shelf.clock);
        // The signature is requested after the catalog, so counting its requests counts the loads
        // that got through to their second step.
        const auto catalogReads = [&]() {
            return shelf.server.requestsTo(QStringLiteral("/kavelin-releases/windows.json.sig")).size();
        };
        // Both conditions are needed: the count rises while the answer is still being handled, and
        // loading can be false before a refresh has begun.
        QVERIFY(spinUntil([&]() { return !footer.controller()->loading() && catalogReads() == 1; }));
        QCOMPARE(footer.label(), QStringLiteral("Kavelin 0.16.0 disponible · Mettre à jour"));
        const auto footerIcon = [&]() { return footer.findChild<kavelin::shell::KavelinShellButton *>()->shellIcon(); };
        QCOMPARE(footerIcon(), std::optional(kavelin::shell::KavelinShellIcon::updateFilled));
        QVERIFY(footer.timerRunning());
        shelf.clock.advance(seconds(30));
        QVERIFY(spinUntil([&]() { return !footer.controller()->loading() && catalogReads() == 2; }));
        footer.setForeground(false);
        QVERIFY(!footer.timerRunning());
        // Ninety seconds would be three more periods of 30 s in the foreground; the count staying
        // at 2 shows that no hidden tick is left.
        shelf.clock.advance(seconds(90));
        QCoreApplication::processEvents();
        QCOMPARE(catalogReads(), 2);
        // Coming back refreshes at once: the third read arrives without the clock being moved.
        footer.setForeground(true);
        QVERIFY(footer.timerRunning());
        QVERIFY(spinUntil([&]() { return !footer.controller()->loading() && catalogReads() == 3; }));

        shelf.installed = 16;
        await(footer.controller()->refresh());
        QCOMPARE(footer.label(), QStringLiteral("Mises à jour Kavelin"));
        QCOMPARE(footerIcon(), std::optional(kavelin::shell::KavelinShellIcon::update));
    }

    void rendersInEveryLook() {
        UpdateShelf shelf;
        shelf.publishBuilds({13, 14, 15, 16});
        auto service = shelf.service();
        KavelinNativeUpdateController controller(service);
        await(controller.refresh());
        // Each footer has a controller of its own over the shared service, so it is spun until its
        // release list is in; rendered earlier it might not show the update yet. The pages below
        // share the controller that is already refreshed.
        renderUpdateLooks(QStringLiteral("footer"), QSize(900, 160), [&]() {
            auto *footer = new KavelinNativeUpdateFooter(new QWidget, service, &shelf.clock);
            spinUntil([&]() { return footer->controller()->available().has_value() && !footer->controller()->loading(); });
            return footer;
        });
        renderUpdateLooks(QStringLiteral("page"), QSize(900, 860), [&]() { return new KavelinNativeUpdatesPage(&controller); });
        renderUpdateLooks(QStringLiteral("install-dialog"), QSize(480, 200), []() { return makeKavelinInstallConfirmation(); });
    }
};

KAVELIN_TEST(InstallerDownloadTest)
KAVELIN_TEST(UpdateControllerTest)
#include "update_flow_test.moc"
