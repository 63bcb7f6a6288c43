#include "support/test_registry.h"
#include "support_inbox_fixture.h"

#include "inbox_sync/inbox_sync_service.h"
#include "outbox/outbox_unread_hold_service.h"
#include "runtime/diagnostics/debug_log.h"
#include "standin/rpc/support_by_id_rpcs.h"

#include <QTest>

using namespace kavelin::message;
using namespace supportinboxtest;

// A conversation held unread (a send refused by a support guard) is marked unread through the
// oldest live engine; when that engine's page closes the next one takes over, and with none
// left the mark goes straight to the backend.
class UnreadHoldEngineTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    const Instant _now = at("2026-03-02T12:00:00Z");

    std::unique_ptr<InboxSyncService> engine() {
        InboxSyncService::Options options;
        options.client = _fx.client.get();
        options.clock = &_fx.clock;
        options.userId = [] { return std::optional<QString>(QStringLiteral("u-agent")); };
        options.actorKey = [] { return QStringLiteral("uid:u-agent|role:agent"); };
        return std::make_unique<InboxSyncService>(options);
    }

    int engineMarks() const { return int(_fx.calls("support_mark_unread_v5").size()); }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    void init() {
        _fx.clock.setNow(_now);
        Json rows = Json::array();
        for (const char *id : {"c-1", "c-2", "c-3", "c-4"})
            rows.push_back(conversation(QString::fromLatin1(id), QStringLiteral("whatsapp"),
                                        _now.plusMicros(-seconds(120)).toIsoUtcMicros(), Json{{"unread_count", 0}}));
        QVERIFY(_fx.start(rows));
        standin::installSupportReadStateRpcs(*_fx.server);
    }
    void cleanup() { _fx.stop(); }

    void heldConversationsFollowTheLiveEngines() {
        QStringList direct;
        OutboxUnreadHoldService holds(OutboxUnreadHoldService::Dependencies{});
        InboxSyncService::bindUnreadHolds(holds, [&direct](QString id) -> Task<void> {
            direct.append(id);
            co_return;
        });
        await(holds.hold(QStringLiteral("c-1"), QStringLiteral("whatsapp")));
        QVERIFY(spinUntil([&] { return direct == QStringList{QStringLiteral("c-1")}; }));
        QCOMPARE(engineMarks(), 0);

        auto first = engine();
        auto second = engine();
        QCOMPARE(InboxSyncService::activeInstances(), (QList<InboxSyncService *>{first.get(), second.get()}));
        await(holds.hold(QStringLiteral("c-2"), QStringLiteral("whatsapp")));
        QVERIFY(spinUntil([&] { return engineMarks() == 1; }));
        // The engine's mark is done once its answer is read (the next automatic read is skipped):
        // nothing of it may still be in flight when the engine and this case's backend go.
        QVERIFY(spinUntil([] { return InboxMarkReadGuard::shared().isSuppressed(QStringLiteral("c-2")); }));

        first.reset(); // its page closed: it leaves the registry, the second engine takes the holds
        QCOMPARE(InboxSyncService::activeInstances(), (QList<InboxSyncService *>{second.get()}));
        await(holds.hold(QStringLiteral("c-3"), QStringLiteral("whatsapp")));
        QVERIFY(spinUntil([&] { return engineMarks() == 2; }));
        QVERIFY(spinUntil([] { return InboxMarkReadGuard::shared().isSuppressed(QStringLiteral("c-3")); }));

        second.reset();
        QVERIFY(InboxSyncService::activeInstances().isEmpty());
        await(holds.hold(QStringLiteral("c-4"), std::nullopt));
        QVERIFY(spinUntil([&] { return direct.size() == 2; }));
        QCOMPARE(direct.last(), QStringLiteral("c-4"));
        QCOMPARE(engineMarks(), 2);
        QCOMPARE(direct.size(), 2);
    }
};

KAVELIN_TEST(UnreadHoldEngineTest)
#include "unread_hold_engine_test.moc"
