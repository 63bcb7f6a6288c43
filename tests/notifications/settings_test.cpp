/*
 * Drives the notification settings controller and its pages through scripted callbacks in place of
 * real loading, saving and permission requests. The controller calls into SettingsRig, which
 * records the call and, for a load or a save, suspends it until the test calls answer or release;
 * the test thus decides when and in which order replies arrive. The usual path is to build a
 * controller, initialize it, answer load 0, and only then use the setters and look at the
 * controls, the recorded writes or the counters. Two tests also render the page to PNG files, and
 * a last class checks that the inbox link opens the settings route.
 */
#include "support/async_test.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "notifications/kavelin_notification_settings.h"
#include "notifications/kavelin_notification_settings_page.h"
#include "runtime/async/shared_completion.h"
#include "theme/offscreen_render.h"
#include "inbox_screen/kavelin_mature_workspace_page.h"
#include "ui/navigator.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QTest>

using namespace kavelin::notifications;

namespace {

// Lets resumed coroutines and queued signals finish, including work that one pass queues for the
// next. The number of passes is fixed, so this cannot hang, but a longer chain of events would not
// be waited for.
void settleSettingsEvents() {
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
}

// A controller over scripted operations: loads answer when the test says, writes wait for the
// test to release them, the actor is the test's.
struct SettingsRig {
    // Read again at each call of currentActor, so a test can change the user under a controller
    // that is already loaded.
    std::optional<QString> actor = QStringLiteral("user-1");
    // One entry per load in call order: the id asked for and the completion its coroutine waits
    // on.
    QList<std::pair<QString, SharedCompletion<KavelinNotificationPreferences>>> loads;
    QList<KavelinNotificationPreferences> writes;
    // Gate i holds back write i, since save appends to both lists together.
    QList<SharedCompletion<void>> writeGates;
    int permissions = 0;
    int previews = 0;

    // The callbacks hold a pointer to this rig, so it must stay in place and alive for as long as
    // a controller may call them.
    KavelinPersistentNotificationSettingsController::Dependencies dependencies() {
        KavelinPersistentNotificationSettingsController::Dependencies d;
        d.load = [this](QString id) -> Task<KavelinNotificationPreferences> {
            // Copies of a SharedCompletion share one state. The copy put in loads is therefore the
            // handle through which answer wakes this coroutine, and it has to be stored before the
            // wait begins.
            SharedCompletion<KavelinNotificationPreferences> done;
            loads.append({id, done});
            co_return co_await done;
        };
        d.save = [this](KavelinNotificationPreferences preferences, QString) -> Task<void> {
            // Recorded before the wait, so writes counts the saves that have started, not those
            // that have finished.
            writes.append(preferences);
            SharedCompletion<void> gate;
            writeGates.append(gate);
            co_await gate;
        };
        d.requestPermission = [this]() { ++permissions; };
        d.previewSound = [this](KavelinNotificationPreferences) { ++previews; };
        d.currentActor = [this]() { return actor; };
        return d;
    }

    // The load with this index must already have been requested. Without a second argument the
    // reply is a default set of preferences.
    void answer(int index, KavelinNotificationPreferences preferences = {}) {
        loads[index].second.complete(preferences);
        settleSettingsEvents();
    }
    // Opens all the gates gathered so far, including those opened by an earlier call. A write that
    // starts as a result gets a new gate and stays in flight until the next release.
    void release() {
        for (auto &gate : writeGates) gate.complete();
        settleSettingsEvents();
    }
};

} // namespace

// Qt Test runs each private slot as a test of its own, and a slot ending in _data supplies the
// rows for the slot of the same name.
class NotificationSettingsTest final : public QObject {
    Q_OBJECT
private slots:
    void whatIsEnabledFollowsTheSwitches() {
        // Declared first and so destroyed last, after the page and the controller that are built
        // below it.
        TestServices root;
        SettingsRig rig;
        KavelinPersistentNotificationSettingsController controller(QStringLiteral("ws-a"), rig.dependencies());
        controller.initialize();
        rig.answer(0);
        KavelinNotificationSettingsPage page(&controller);
        page.resize(900, 800);
        struct Case {
            const char *name;
            std::function<void()> set;
            QStringList enabled; // every other control is disabled
        };
        const QStringList all{"kavelin-notification-master", "kavelin-notification-incoming", "kavelin-notification-system",
                              "kavelin-notification-in-app", "kavelin-notification-preview", "kavelin-notification-vibration",
                              "kavelin-notification-device-permission", "kavelin-notification-sound-enabled",
                              "kavelin-notification-sound-default", "kavelin-notification-preview-sound"};
        // The cases run in order on one controller, and each starts by undoing the switch the case
        // before it turned off. Moving or removing one changes the starting state of the next.
        const QList<Case> cases{
            {"everything on", [&]() {}, all},
            {"master off", [&]() { controller.setMasterEnabled(false); }, {"kavelin-notification-master"}},
            {"incoming off",
             [&]() {
                 controller.setMasterEnabled(true);
                 controller.setIncomingMessagesEnabled(false);
             },
             {"kavelin-notification-master", "kavelin-notification-incoming"}},
            {"system off",
             [&]() {
                 // Turning system notifications off disables four controls: vibration, the device
                 // permission, the default sound and the sound preview. The sound switch itself
                 // stays usable.
                 controller.setIncomingMessagesEnabled(true);
                 controller.setSystemNotificationsEnabled(false);
             },
             {"kavelin-notification-master", "kavelin-notification-incoming", "kavelin-notification-system",
              "kavelin-notification-in-app", "kavelin-notification-preview", "kavelin-notification-sound-enabled"}},
            {"sound off",
             [&]() {
                 // With only the sound off, the default sound and its preview are the two controls
                 // that go grey.
                 controller.setSystemNotificationsEnabled(true);
                 controller.setSoundEnabled(false);
             },
             {"kavelin-notification-master", "kavelin-notification-incoming", "kavelin-notification-system",
              "kavelin-notification-in-app", "kavelin-notification-preview", "kavelin-notification-vibration",
              "kavelin-notification-device-permission", "kavelin-notification-sound-enabled"}},
        };
        for (const Case &c : cases) {
            // No write is released in this test, so the controls have to follow the new value at
            // once and not wait for the save.
            c.set();
            for (const QString &key : all)
                QVERIFY2(page.control(key)->isEnabled() == c.enabled.contains(key),
                         qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(c.name), key)));
        }
        // Values stay visible while disabled; the sounds of other platforms cannot be chosen.
        controller.setMasterEnabled(false);
        QVERIFY(!qobject_cast<QCheckBox *>(page.control(QStringLiteral("kavelin-notification-master")))->isChecked());
        QVERIFY(qobject_cast<QCheckBox *>(page.control(QStringLiteral("kavelin-notification-incoming")))->isChecked());
        QCOMPARE(qobject_cast<QAbstractButton *>(page.control(QStringLiteral("kavelin-notification-sound-discret")))->text(),
                 QStringLiteral("Discret (indisponible)"));
        QVERIFY(!page.control(QStringLiteral("kavelin-notification-sound-discret"))->isEnabled());
        // Switching the master back on asks for the permission.
        const int asked = rig.permissions;
        // The count is compared with an earlier reading because the case "incoming off" has
        // already switched the master on once.
        controller.setMasterEnabled(true);
        QCOMPARE(rig.permissions, asked + 1);
    }

    void writesCollapseToTheNewestValue() {
        TestServices root;
        SettingsRig rig;
        KavelinPersistentNotificationSettingsController controller(QStringLiteral("ws-a"), rig.dependencies());
        int notified = 0;
        connect(&controller, &KavelinPersistentNotificationSettingsController::changed, [&]() { ++notified; });
        controller.setPreviewEnabled(true); // before the load: ignored
        QVERIFY(rig.writes.isEmpty());
        controller.initialize();
        rig.answer(0);
        // Loading may have signalled too; from here on only the setters count.
        notified = 0;
        // This first call counts as a change, which means that the default preferences have the
        // preview off. If that default were true, the expected number of signals would be one
        // lower.
        controller.setPreviewEnabled(true);
        controller.setPreviewEnabled(false);
        controller.setPreviewEnabled(true);
        QCOMPARE(notified, 3);
        QCOMPARE(rig.writes.size(), 1); // the first is in flight
        // The first write carried true. The false and the second true arrived while it was in
        // flight, and only the newest is kept, so one more write follows, not two. It goes out
        // even though its value equals the one just saved.
        rig.release();
        QCOMPARE(rig.writes.size(), 2);
        QVERIFY(rig.writes.last().showMessagePreview);
        rig.release();
        // The same value again changes nothing and writes nothing.
        controller.setPreviewEnabled(true);
        QCOMPARE(notified, 3);
        QCOMPARE(rig.writes.size(), 2);
        // The release above left no write in flight, so this one starts immediately and is the
        // last entry. The stored text is kavelin_dynamic, not the name of the enum value.
        controller.setSoundId(KavelinNotificationSoundId::dynamique);
        QCOMPARE(rig.writes.last().soundId, QStringLiteral("kavelin_dynamic"));
    }

    void aStaleLoadOrAnotherUserChangesNothing() {
        TestServices root;
        SettingsRig rig;
        KavelinNotificationSettingsRoutePage route(QStringLiteral("ws-a"), rig.dependencies());
        QVERIFY(!route.settingsPage());
        // The load for ws-a is still open when the workspace changes, so two loads are now
        // pending: index 0 for ws-a and index 1 for ws-b.
        route.setWorkspaceId(QStringLiteral("ws-b"));
        KavelinNotificationPreferences old;
        // A marker: the default is true, so a false seen at the end would show that the old reply
        // had leaked into the new workspace.
        old.vibrationEnabled = false;
        rig.answer(0, old); // the first workspace's load, dropped
        settleSettingsEvents();
        QVERIFY(!route.controller()->isLoaded());
        QCOMPARE(rig.loads[1].first, QStringLiteral("ws-b"));
        rig.answer(1);
        QVERIFY(route.settingsPage());
        QVERIFY(route.controller()->viewModel().vibrationEnabled);

        // The controller was loaded for user-1. Once the actor differs, it is no longer current,
        // and saving, sound preview and permission request all do nothing.
        rig.actor = QStringLiteral("user-2");
        QVERIFY(!route.controller()->isCurrent());
        route.controller()->setVibrationEnabled(false);
        route.controller()->previewSelectedSound();
        route.controller()->requestDevicePermission();
        QVERIFY(rig.writes.isEmpty());
        // Both counters only ever grow from zero, so a sum of zero means that neither was touched.
        QCOMPARE(rig.previews + rig.permissions, 0);
    }

    void viewModelsMapTheStoredSound() {
        KavelinNotificationPreferences stored;
        // Stored ids and enum names differ, and an unknown stored id such as "autre" gives the
        // system default instead of an error. fromId also accepts the plain name "dynamique".
        stored.soundId = QStringLiteral("kavelin_discreet");
        QCOMPARE(KavelinNotificationSettingsViewModel::fromPreferences(stored).soundId, KavelinNotificationSoundId::discret);
        stored.soundId = QStringLiteral("autre");
        QCOMPARE(KavelinNotificationSettingsViewModel::fromPreferences(stored).soundId,
                 KavelinNotificationSoundId::systemDefault);
        QCOMPARE(KavelinNotificationSounds::fromId(QStringLiteral("dynamique")), KavelinNotificationSoundId::dynamique);
        QCOMPARE(KavelinNotificationSounds::fromId(QStringLiteral("?")), KavelinNotificationSoundId::systemDefault);
    }

    void layoutFollowsTheWidth() {
        TestServices root;
        SettingsRig rig;
        KavelinPersistentNotificationSettingsController controller(QStringLiteral("ws-a"), rig.dependencies());
        controller.initialize();
        rig.answer(0);
        KavelinNotificationSettingsPage page(&controller);
        // A hidden widget gets its resize event only when it is shown, so the page must be visible
        // for each resize below to lay it out at once.
        page.show();
        // Widths on both sides of the two limits: two columns begin at 840, and the side margin
        // goes from 16 to 24 at 600. The limits are independent, so 600 has the wide margin but
        // one column.
        for (const auto &[width, two, side] : {std::tuple{839, false, 24}, {840, true, 24}, {599, false, 16}, {600, false, 24}}) {
            page.resize(width, 700);
            QCOMPARE(page.isTwoColumns(), two);
            QCOMPARE(page.sideMargin(), side);
        }
    }

    // "Autoriser sur cet appareil" says, under the button, what the system answered.
    void theDevicePermissionSaysWhatTheSystemAnswered_data() {
        // The state travels as an int and is turned back into the enum inside the scripted answer.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("granted") << int(KavelinNotificationPermissionState::granted)
                                 << "Le système a autorisé les notifications de Kavelin sur cet appareil.";
        QTest::newRow("denied") << int(KavelinNotificationPermissionState::denied)
                                << "Le système a refusé les notifications de Kavelin : autorisez-les dans ses réglages.";
        QTest::newRow("unsupported") << int(KavelinNotificationPermissionState::unsupported)
                                     << "Ce système ne propose pas de notifications pour Kavelin sur cet appareil.";
    }
    void theDevicePermissionSaysWhatTheSystemAnswered() {
        QFETCH(int, state);
        QFETCH(QString, sentence);
        TestServices root;
        SettingsRig rig;
        auto d = rig.dependencies();
        // The rig's own callback is emptied, so the click has to go through askPermission, the one
        // that returns an answer to display.
        d.requestPermission = {};
        int asked = 0;
        d.askPermission = [&asked, state]() -> Task<KavelinNotificationPermissionState> {
            ++asked;
            co_return KavelinNotificationPermissionState(state);
        };
        auto *controller = new KavelinPersistentNotificationSettingsController(QStringLiteral("ws-a"), d);
        controller->initialize();
        rig.answer(0);
        auto *page = new KavelinNotificationSettingsPage(controller);
        // The page needs the controller when it is built, so the parent is set afterwards. From
        // then on, deleting the page deletes the controller too.
        controller->setParent(page);
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../notification-renders");
        QDir().mkpath(dir);
        // A failing QVERIFY inside the callback returns from the callback only. The flag is set on
        // its last line, so the check after rendering also catches a callback that stopped early
        // or did not run.
        bool checked = false;
        QVERIFY(kavelin::theme::offscreen_render::renderToPng(
            page, QSize(1100, 720), kavelin::theme::KavelinThemeMode::dark,
            dir + QStringLiteral("/permission-answer-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())),
            [&](QWidget *) {
                auto *line = page->findChild<QLabel *>(QStringLiteral("kavelin-notification-device-permission-answer"));
                QVERIFY(line);
                // isVisible is true only when the parents are shown as well, which is why it is
                // tested in the callback, while the page is on display.
                QVERIFY(!line->isVisible()); // nothing asked yet
                auto *button = page->findChild<QAbstractButton *>(QStringLiteral("kavelin-notification-device-permission"));
                QVERIFY(button && button->isEnabled());
                button->click();
                // The answer comes from a coroutine, so events must run before the label is read.
                settleSettingsEvents();
                QCOMPARE(asked, 1);
                QCOMPARE(line->text(), sentence);
                QVERIFY(line->isVisible());
                checked = true;
            }));
        QVERIFY(checked);
    }

    void pageRendersInEveryLook() {
        TestServices root;
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../notification-renders");
        QDir().mkpath(dir);
        using kavelin::theme::KavelinThemeMode;
        // Three looks times two widths give six images. The widths fall on either side of the 840
        // limit, so both the one-column and the two-column layout are drawn.
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            for (const int width : {720, 1100}) {
                SettingsRig rig;
                auto *controller = new KavelinPersistentNotificationSettingsController(QStringLiteral("ws-a"), rig.dependencies());
                controller->initialize();
                rig.answer(0);
                auto *page = new KavelinNotificationSettingsPage(controller);
                controller->setParent(page);
                const QString path = dir + QStringLiteral("/settings-%1-%2.png")
                                               .arg(kavelin::theme::kavelinThemeModeName(mode), QString::number(width));
                // The narrow page is made taller, 720 by 1100, and the wide one is 1100 by 720.
                // The mode and the width are part of the file name, so no image replaces another.
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(page, QSize(width, width > 900 ? 720 : 1100), mode, path));
            }
        }
    }
};

KAVELIN_TEST(NotificationSettingsTest)

class NotificationSettingsEntryTest final : public QObject {
    Q_OBJECT
private slots:
    // The inbox's top bar opens the settings of its workspace.
    void theInboxTopBarOpensTheSettings() {
        TestServices root;
        Navigator navigator;
        // The inbox page is the real one, since its link is under test. The settings route gets a
        // bare widget because only the navigation matters here.
        navigator.addRoute(QStringLiteral("/support"), [](const RouteSettings &) {
            return new kavelin::mature_workspace::KavelinMatureWorkspacePage({}, {});
        });
        navigator.addRoute(QStringLiteral("/settings/notifications"), [](const RouteSettings &) { return new QWidget; });
        navigator.pushNamed(QStringLiteral("/support"));
        auto *link = navigator.currentPage()->findChild<QAbstractButton *>(QStringLiteral("kavelin_inbox_notification_settings"));
        QVERIFY(link);
        QCOMPARE(link->text(), QStringLiteral("Notifications"));
        link->click();
        QCOMPARE(navigator.currentRoute()->name, QStringLiteral("/settings/notifications"));
        // A depth of two shows that the settings were pushed on top of the inbox and did not
        // replace it.
        QCOMPARE(navigator.depth(), 2);
    }
};

// The moc include that follows holds the meta-object code for both test classes; a Q_OBJECT class
// defined in a .cpp file needs it to link.
KAVELIN_TEST(NotificationSettingsEntryTest)
#include "settings_test.moc"
