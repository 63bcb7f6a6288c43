#include "notification_standin.h"
#include "support/test_registry.h"

#include "notifications/kavelin_notification_preferences.h"
#include "plugin_api/preferences_store.h"

#include <QTest>

using namespace kavelin::notifications;

namespace {

standin::Response failing() {
    return standin::Response::postgrestError(503, QStringLiteral("PGRST002"), QStringLiteral("indisponible"));
}

} // namespace

class NotificationPreferencesTest final : public QObject {
    Q_OBJECT
private slots:
    void theCodecReadsLooseValues() {
        QCOMPARE(KavelinNotificationPreferences::fromMap(Json::array()), KavelinNotificationPreferences::defaults());
        QCOMPARE(KavelinNotificationPreferences::fromMap(Json()), KavelinNotificationPreferences::defaults());
        QCOMPARE(KavelinNotificationPreferences::fromMap(Json("texte")), KavelinNotificationPreferences::defaults());
        // Values may come as text, number or bool: "F" and 0 read as false, "1" as true, the sound
        // id is trimmed, "yes" leaves the preview off, and the unknown key does no harm.
        const auto read = KavelinNotificationPreferences::fromMap(
            Json{{"enabled", "F"}, {"sound_id", " kavelin_dynamic "}, {"show_message_preview", "yes"}, {"in_app_notifications", 0},
                 {"vibration_enabled", "1"}, {"extra", true}});
        QVERIFY(!read.enabled);
        QCOMPARE(read.soundId, QStringLiteral("kavelin_dynamic"));
        QVERIFY(!read.showMessagePreview);
        QVERIFY(!read.inAppNotifications);
        QVERIFY(read.vibrationEnabled);
        // An unknown sound is not written out: "loud" becomes "system_default" in the map, and
        // copyWith below does the same to "autre".
        KavelinNotificationPreferences loud;
        loud.soundId = QStringLiteral("loud");
        QCOMPARE(json::string(loud.toMap()["sound_id"]), QStringLiteral("system_default"));
        QCOMPARE(KavelinNotificationPreferences::fromMap(read.toMap()), read);
        const QStringList keys{"enabled", "incoming_messages", "system_notifications", "in_app_notifications",
                               "sound_enabled", "sound_id", "vibration_enabled", "show_message_preview"};
        QStringList written;
        const Json map = KavelinNotificationPreferences::defaults().toMap();
        // Lists are compared, so the order of the keys is fixed as well as their names; Json has
        // to keep insertion order for this.
        for (auto it = map.begin(); it != map.end(); ++it) written.append(QString::fromStdString(it.key()));
        QCOMPARE(written, keys);
        QCOMPARE(read.copyWith({.soundId = QStringLiteral("autre")}).soundId, QStringLiteral("system_default"));
    }

    // A save the backend does not take stays pending; the next load sends it first and answers it.
    void aPendingSaveIsSentByTheNextLoad() {
        NotificationStandin s;
        QVERIFY(s.start());
        KavelinNotificationPreferencesRepository repository(s.backend());
        s.server->onRpc(QStringLiteral("kavelin_notification_preferences_set_v1"), [](const standin::Request &) { return failing(); });
        KavelinNotificationPreferences quiet;
        quiet.soundEnabled = false;
        QCOMPARE(await(repository.save(QStringLiteral("ws-a"), quiet)), KavelinNotificationSyncStatus::localOnly);
        const QString pending = KavelinNotificationPreferencesRepository::pendingKey(s.agent, QStringLiteral("ws-a"));
        QVERIFY(s.root->preferences()->getString(pending));
        standin::installNotificationRpcs(*s.server);
        QCOMPARE(await(repository.load(QStringLiteral("ws-a"))), quiet);
        QVERIFY(!s.root->preferences()->getString(pending));
        // The backend has it now: another device's load reads it.
        s.root->preferences()->remove(KavelinNotificationPreferencesRepository::localKey(s.agent, QStringLiteral("ws-a")));
        // With both stored copies gone, soundEnabled false can come from the backend alone.
        QCOMPARE(await(repository.load(QStringLiteral("ws-a"))), quiet);
    }

    void aFailedReadAnswersTheLocalCopyUnchanged() {
        NotificationStandin s;
        QVERIFY(s.start());
        KavelinNotificationPreferencesRepository repository(s.backend());
        KavelinNotificationPreferences local;
        local.showMessagePreview = true;
        QCOMPARE(await(repository.save(QStringLiteral("ws-a"), local)), KavelinNotificationSyncStatus::synced);
        const QString key = KavelinNotificationPreferencesRepository::localKey(s.agent, QStringLiteral("ws-a"));
        const auto stored = s.root->preferences()->getString(key);
        s.server->onRpc(QStringLiteral("kavelin_notification_preferences_get_v1"), [](const standin::Request &) { return failing(); });
        QCOMPARE(await(repository.load(QStringLiteral("ws-a"))), local);
        // Compared as raw text: the failed read must not write the local copy again in another
        // form.
        QCOMPARE(s.root->preferences()->getString(key), stored);
        // Unreadable stored copies: the local one gives the defaults, the pending one is removed.
        s.root->preferences()->setString(key, QStringLiteral("{cassé"));
        const QString pending = KavelinNotificationPreferencesRepository::pendingKey(s.agent, QStringLiteral("ws-a"));
        s.root->preferences()->setString(pending, QStringLiteral("{cassé"));
        // The read still fails here, so with the local copy broken nothing but the defaults is
        // left. The broken pending copy goes away too, so later loads do not meet it again.
        QCOMPARE(await(repository.load(QStringLiteral("ws-a"))), KavelinNotificationPreferences::defaults());
        QVERIFY(!s.root->preferences()->getString(pending));
    }

    // Loads and saves of one user and workspace run in call order, across repositories.
    void aLoadWaitsForTheSaveBeforeIt() {
        NotificationStandin s;
        QVERIFY(s.start());
        KavelinNotificationPreferencesRepository saver(s.backend());
        KavelinNotificationPreferencesRepository loader(s.backend());
        KavelinNotificationPreferences changed;
        changed.vibrationEnabled = false;
        auto save = saver.save(QStringLiteral("ws-a"), changed);
        auto load = loader.load(QStringLiteral("ws-a"));
        // The load is awaited first, so the order comes from the repositories and not from the
        // test. If it overtook the save, it would miss the change.
        QCOMPARE(await(std::move(load)), changed);
        QCOMPARE(await(std::move(save)), KavelinNotificationSyncStatus::synced);
    }

    void withoutAUserNothingIsReadOrWritten() {
        NotificationStandin s;
        QVERIFY(s.start());
        KavelinNotificationBackend backend = s.backend();
        backend.currentUserId = []() { return std::optional<QString>(); };
        KavelinNotificationPreferencesRepository repository(backend);
        // start() has already sent requests, such as the sign-in, so the count is compared with
        // this one and not with 0.
        const int before = int(s.server->requests().size());
        QCOMPARE(await(repository.load(QStringLiteral("ws-a"))), KavelinNotificationPreferences::defaults());
        QCOMPARE(await(repository.save(QStringLiteral("ws-a"), {})), KavelinNotificationSyncStatus::localOnly);
        QCOMPARE(int(s.server->requests().size()), before);
        // localOnly without a user does not mean that a local copy exists: the keys are made from
        // the user id, and the store stays empty.
        QVERIFY(s.root->preferences()->keys().isEmpty());

        // A user change during a save: the answer counts as not sent.
        std::optional<QString> user = s.agent;
        KavelinNotificationBackend changing = s.backend();
        changing.currentUserId = [&user]() { return user; };
        KavelinNotificationPreferencesRepository bound(changing);
        // The user changes while the request is under way. The server says ok, yet the repository
        // finds another user than it started with and answers localOnly.
        s.server->onRpc(QStringLiteral("kavelin_notification_preferences_set_v1"), [&user](const standin::Request &) {
            user = QStringLiteral("someone-else");
            return standin::Response::json(Json{{"ok", true}});
        });
        QCOMPARE(await(bound.save(QStringLiteral("ws-a"), {})), KavelinNotificationSyncStatus::localOnly);
    }

    void workspacesLoadThreeAtATime() {
        FakeClock clock;
        int inFlight = 0;
        int most = 0;
        int calls = 0;
        bool current = true;
        // The captures live in the closure, not in the coroutine's frame, so the closure has to
        // stay alive while its tasks sleep.
        std::function<Task<KavelinNotificationPreferences>(QString)> load = [&](QString) -> Task<KavelinNotificationPreferences> {
            ++calls;
            most = std::max(most, ++inFlight);
            co_await clock.sleep(seconds(1));
            --inFlight;
            co_return KavelinNotificationPreferences{};
        };
        // Names are trimmed, blanks dropped and repeats loaded once: seven entries give a, b, c, d
        // and e, hence five calls.
        auto all = loadKavelinWorkspacePreferences([&]() { return current; }, load,
                                                   {"a", "b", " c ", "d", "e", "a", " "});
        // Five loads, three at a time, take two rounds of one second; the third advance is spare.
        for (int i = 0; i < 3; ++i) clock.advance(seconds(1));
        const auto answer = await(std::move(all));
        QCOMPARE(most, 3);
        QCOMPARE(calls, 5);
        QCOMPARE(answer.size(), 5);
        QVERIFY(answer.contains(QStringLiteral("c")));

        calls = 0;
        auto changed = loadKavelinWorkspacePreferences([&]() { return current; }, load, {"a", "b", "c", "d", "e"});
        // Turned off after the first three have started: d and e are not begun, and the three
        // answers that do arrive are dropped.
        current = false;
        for (int i = 0; i < 2; ++i) clock.advance(seconds(1));
        QVERIFY(await(std::move(changed)).isEmpty());
        QCOMPARE(calls, 3);
    }
};

KAVELIN_TEST(NotificationPreferencesTest)
#include "preferences_test.moc"
