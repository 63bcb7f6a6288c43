#include "support/test_registry.h"

#include "notification_standin.h"

#include "notifications/kavelin_realtime_notification_service.h"

#include <QTest>

using namespace kavelin::notifications;

// A flood of notification inserts against the stand-in: every distinct row reaches the agent
// once, read again by at most a few reads at once, and the inserts of one row are merged.
class RealtimeNotificationFloodTest final : public QObject {
    Q_OBJECT
private slots:
    void aFloodOfInsertsIsReadAgainFewAtATime_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("copies"); // inserts raised per row
        QTest::newRow("400 rows, each once") << 400 << 1;
        QTest::newRow("150 rows, each three times") << 150 << 3;
    }
    void aFloodOfInsertsIsReadAgainFewAtATime() {
        QFETCH(int, rows);
        QFETCH(int, copies);
        NotificationStandin s;
        QVERIFY(s.start());
        KavelinRealtimeNotificationService service(s.backend(), *s.clock);
        QSet<QString> delivered;
        int deliveries = 0;
        int peak = 0;
        const auto deliver = [&](KavelinNotificationEvent event) -> Task<void> {
            ++deliveries;
            delivered.insert(event.eventId);
            co_return;
        };
        QCOMPARE(await(service.start(deliver, {QString::fromLatin1(kNotifWorkspace)})), QStringLiteral("subscribed"));
        const Json conversation = s.server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat")).front();
        Json events = Json::array();
        for (int i = 0; i < rows; ++i)
            events.push_back(standin::notification_rows::eventRow(QStringLiteral("ev-%1").arg(i), conversation, s.agent,
                                                                  s.clock->now().toIsoUtcMicros()));
        s.server->setTable(QStringLiteral("events"), events, QStringLiteral("kavelin_notification"));
        // The whole flood is raised before the client reads any of it, as a burst arrives.
        for (int copy = 0; copy < copies; ++copy)
            for (const Json &row : events)
                s.hub->pushPostgresChange(QStringLiteral("kavelin_notification"), QStringLiteral("events"),
                                          QStringLiteral("INSERT"), row);
        const bool settled = spinUntil([&]() {
            peak = std::max(peak, service.reReadsInFlight());
            return delivered.size() == rows && service.reReadsInFlight() == 0;
        }, 600000); // a safety net only: the reads go on as fast as the machine lets them
        QVERIFY2(settled, qPrintable(QStringLiteral("%1 of %2 delivered, %3 re-reads under way, %4 waiting, %5 rows read")
                                         .arg(delivered.size()).arg(rows).arg(service.reReadsInFlight())
                                         .arg(service.reReadsWaiting()).arg(s.requestsTo(QStringLiteral("/rest/v1/events")))));
        QCOMPARE(deliveries, rows);
        QVERIFY2(peak <= KavelinRealtimeNotificationService::maxReReadsInFlight, qPrintable(QString::number(peak)));
        QCOMPARE(s.requestsTo(QStringLiteral("/rest/v1/events")), rows);
        QCOMPARE(s.requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_notification_preview_v3")), rows);
        QCOMPARE(service.reReadsWaiting(), 0);
        await(service.stop());
    }
};

KAVELIN_TEST(RealtimeNotificationFloodTest)
#include "realtime_flood_test.moc"
