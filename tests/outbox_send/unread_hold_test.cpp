/*
 * Checks which conversations the hold service keeps marked unread, first from a list saved in
 * preferences and then from the entries of an outbox. One test writes a held list into a store,
 * changes it through one service and reads it back through a second service on the same stored
 * data. The other changes outbox entries step by step and asks the service to bring its holds into
 * line after each change. Both build the service from a small fixture whose callbacks point back
 * into it, so the fixture has to outlive the services it makes.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "outbox/outbox_repository.h"
#include "outbox/outbox_unread_hold_service.h"
#include "plugin_api/memory/memory_preferences_store.h"
#include "plugins/settings_preferences_store.h"
#include "plugins/sqlite_box_store.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kavelin::message;

namespace {

struct HoldWorld {
    PreferencesStore *preferences = nullptr;
    QStringList unread;
    std::unique_ptr<OutboxUnreadHoldService> make() {
        OutboxUnreadHoldService::Dependencies d;
        // The lambda reads the pointer when it is called, so a store put into the fixture after
        // construction is the one the next service works on. The pointer must not be left on a
        // destroyed store while a service is in use.
        d.preferences = [this] { return preferences; };
        d.markUnreadDirect = [this](QString id) -> Task<void> {
            unread.append(id);
            co_return;
        };
        return std::make_unique<OutboxUnreadHoldService>(std::move(d));
    }
};

// Calling this again with the same localId stands for a change of state: m1 is stored as failed
// and later as queued with no error.
void storeEntry(OutboxRepository &repository, const QString &localId, const QString &conversation, OutboxMessageStatus status,
                std::optional<QString> lastError) {
    OutboxMessage m;
    m.localId = localId;
    m.conversationId = conversation;
    m.chatContext = QStringLiteral("whatsapp");
    m.senderContext = QStringLiteral("member");
    m.status = status;
    m.lastError = std::move(lastError);
    repository.saveMessage(m);
    repository.replaceInCache(m, QList<OutboxAttachment>());
}

} // namespace

// Conversations refused by a guard stay held unread across restarts, and the holds follow the
// outbox.
class UnreadHoldTest final : public QObject {
    Q_OBJECT
private slots:
    void holdsSurviveARestart_data() {
        QTest::addColumn<bool>("ini");
        QTest::newRow("memory preferences") << false;
        QTest::newRow("ini preferences") << true;
    }
    void holdsSurviveARestart() {
        QFETCH(bool, ini);
        QTemporaryDir dir;
        MemoryPreferencesStore memory;
        std::unique_ptr<SettingsPreferencesStore> file;
        HoldWorld world;
        if (ini) {
            file = std::make_unique<SettingsPreferencesStore>(dir.filePath(QStringLiteral("prefs.ini")));
            world.preferences = file.get();
        } else {
            world.preferences = &memory;
        }
        // The saved list has a padded id, an empty one and reverse order. Loading must trim the
        // first, drop the second and give the rest sorted: conv-a, conv-b.
        world.preferences->setString(QString::fromLatin1(OutboxUnreadHoldService::preferenceKey),
                                     QStringLiteral("[\"  conv-b \", \"\", \"conv-a\"]"));
        auto first = world.make();
        await(first->init());
        QCOMPARE(first->heldSorted(), (QStringList{"conv-a", "conv-b"}));
        await(first->hold(QStringLiteral("conv-c"), QStringLiteral("whatsapp")));
        // Just the new hold was marked unread through the callback; the two ids restored by init()
        // were not.
        QCOMPARE(world.unread, QStringList{"conv-c"});
        await(first->release(QStringLiteral("conv-a")));
        first.reset();
        // The comma keeps both assignments under the one condition, so the fixture's pointer moves
        // to the new store as soon as the old one is destroyed.
        if (ini) file = std::make_unique<SettingsPreferencesStore>(dir.filePath(QStringLiteral("prefs.ini"))),
                 world.preferences = file.get();
        auto second = world.make();
        await(second->init());
        QCOMPARE(second->heldSorted(), (QStringList{"conv-b", "conv-c"}));
        // The stored text is compared exactly: conv-a left with its release, conv-c was added, and
        // conv-b was written back without its spaces.
        QCOMPARE(*world.preferences->getString(QString::fromLatin1(OutboxUnreadHoldService::preferenceKey)),
                 QStringLiteral("[\"conv-b\",\"conv-c\"]"));
    }

    // Re-derived from the outbox: a guard failure holds, a retried one keeps the hold, no entry
    // at all releases it; a handler registered before the load re-marks once it has loaded.
    void holdsFollowTheOutbox() {
        QTemporaryDir dir;
        MemoryPreferencesStore preferences;
        HoldWorld world;
        world.preferences = &preferences;
        OutboxRepository repository;
        repository.init(SqliteBoxStore(QStringLiteral(":memory:")).openDurableIn(dir.path()));
        storeEntry(repository, QStringLiteral("m1"), QStringLiteral("guarded"), OutboxMessageStatus::failed,
                   QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST:x"));
        storeEntry(repository, QStringLiteral("m2"), QStringLiteral("plain"), OutboxMessageStatus::failed, QStringLiteral("HTTP_500"));
        preferences.setString(QString::fromLatin1(OutboxUnreadHoldService::preferenceKey), QStringLiteral("[\"gone\"]"));
        auto holds = world.make();
        QStringList handled;
        holds->registerMarkUnreadHandler([&](QString id, std::optional<QString>) -> Task<void> {
            handled.append(id);
            co_return;
        });
        await(holds->init());
        // The id restored from preferences reaches the handler during init(), before the outbox
        // has been looked at.
        QCOMPARE(handled, QStringList{"gone"});
        await(holds->syncFromOutbox(repository));
        // The saved "gone" has no entry and is dropped, and HTTP_500 is no guard failure, so
        // "plain" gets no hold. The guard's code counts even with ":x" after it.
        QCOMPARE(holds->heldSorted(), QStringList{"guarded"});
        // Retried: still held; released once clear after a send.
        storeEntry(repository, QStringLiteral("m1"), QStringLiteral("guarded"), OutboxMessageStatus::queued, std::nullopt);
        await(holds->syncFromOutbox(repository, QStringLiteral("guarded")));
        QVERIFY(holds->isHeldSync(QStringLiteral("guarded")));
        // m1 is still in the outbox here, queued and without an error. Clear therefore means that
        // no guard failure is left, not that the conversation has no entries.
        await(holds->releaseIfClear(repository, QStringLiteral("guarded")));
        QVERIFY(!holds->isHeldSync(QStringLiteral("guarded")));
    }
};

KAVELIN_TEST(UnreadHoldTest)
#include "unread_hold_test.moc"
