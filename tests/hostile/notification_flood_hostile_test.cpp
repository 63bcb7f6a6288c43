#include "support/async_test.h"
#include "support/test_registry.h"

#include "hostile_fixture.h"
#include "notifications/kavelin_realtime_notification_service.h"
#include "runtime/diagnostics/debug_log.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using namespace kavelin::notifications;
using hostile::Connection;
using hostile::Request;
using hostile::WsFrame;

namespace {

constexpr int kFloodInserts = 10'000;
constexpr const char *kFloodUser = "u-flood";
constexpr int kFloodBinding = 7; // the id the server gives the feed's binding

// One insert of the user's notification feed as the realtime server sends it: the whole new row,
// whose safe payload carries a preview and a contact of a few KiB. The frame is written once;
// each insert takes its own id, all of one length.
QByteArray insertFrame(int index) {
    static const QByteArray frame = []() {
        const Json row = {{"id", "ev-#######"},
                          {"workspace_id", "w-1"},
                          {"conversation_id", "c-1"},
                          {"recipient_user_id", kFloodUser},
                          {"created_at", "2026-12-28T10:00:00Z"},
                          {"payload_safe",
                           {{"family", "kavelin_message"},
                            {"channel", "whatsapp"},
                            {"contact_name", std::string(256, 'n')},
                            {"preview", std::string(2 * 1024, 'p')}}}};
        const Json message = {{"topic", std::string("realtime:kavelin:notifications:") + kFloodUser},
                              {"event", "postgres_changes"},
                              {"ref", nullptr},
                              {"payload",
                               {{"ids", Json::array({kFloodBinding})},
                                {"data",
                                 {{"type", "INSERT"},
                                  {"schema", "kavelin_notification"},
                                  {"table", "events"},
                                  {"commit_timestamp", "2026-12-28T10:00:00Z"},
                                  {"record", row}}}}}};
        return hostile::textFrame(json::dump(message));
    }();
    QByteArray bytes = frame;
    const qsizetype at = bytes.indexOf("#######");
    bytes.replace(at, 7, QByteArray::number(index).rightJustified(7, '0'));
    return bytes;
}

} // namespace

// A flood of 10,000 distinct notification inserts, pushed as fast as the client takes them, while
// the server holds every re-read: none of them is lost (each waits for its re-read, in order),
// and the peak stays bounded by what the waiting rows need, not by what the inserts carried,
// however far behind the client's thread runs. The longest pass of the event loop is shown, not a
// pass rule.
class HostileNotificationFloodTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void aFloodOfInsertsWaitsWithoutItsPayloads() {
        HostileFixture fx;
        QVERIFY(fx.start());
        int pushed = 0;
        int reReads = 0;
        QList<QPointer<Connection>> held;
        fx.server.on("/realtime/v1/websocket", [&pushed](Connection &c, const Request &request) {
            c.acceptUpgrade(request);
            c.onFrame = [&c, &pushed](const WsFrame &frame) {
                const auto message = json::parse(frame.payload);
                if (!message) return;
                const QString event = json::string(json::member(*message, "event"));
                if (event == QLatin1String("phx_leave")) {
                    c.writeText(json::dump(Json{{"topic", json::member(*message, "topic")},
                                                {"event", "phx_reply"},
                                                {"payload", {{"status", "ok"}, {"response", Json::object()}}},
                                                {"ref", json::member(*message, "ref")}}));
                    return;
                }
                if (event != QLatin1String("phx_join")) return;
                const Json binding = {{"id", kFloodBinding},
                                      {"event", "INSERT"},
                                      {"schema", "kavelin_notification"},
                                      {"table", "events"},
                                      {"filter", std::string("recipient_user_id=eq.") + kFloodUser}};
                c.writeText(json::dump(Json{{"topic", json::member(*message, "topic")},
                                            {"event", "phx_reply"},
                                            {"payload", {{"status", "ok"}, {"response", {{"postgres_changes", Json::array({binding})}}}}},
                                            {"ref", json::member(*message, "ref")},
                                            {"join_ref", json::member(*message, "join_ref")}}));
                // The inserts, a block at a time as the client drains them.
                c.stream([&pushed]() {
                    QByteArray block;
                    while (pushed < kFloodInserts && block.size() < 64 * 1024) block += insertFrame(pushed++);
                    return block;
                });
            };
        });
        fx.server.on("/rest/v1/events", [&reReads, &held](Connection &c, const Request &) {
            ++reReads;
            held.append(&c); // never answered
        });
        auto client = fx.client();
        KavelinNotificationBackend backend;
        supabase::SupabaseClient *raw = client.get();
        backend.client = [raw]() { return raw; };
        backend.currentUserId = []() { return std::optional<QString>(QString::fromLatin1(kFloodUser)); };
        KavelinRealtimeNotificationService service(backend, fx.clock);
        int delivered = 0;
        const auto deliver = [&delivered](KavelinNotificationEvent) -> Task<void> {
            ++delivered;
            co_return;
        };
        QCOMPARE(await(service.start(deliver, {QStringLiteral("w-1")})), QStringLiteral("subscribed"));
        // The resident peak in Debug, the live heap under a sanitizer (whose quarantine keeps every
        // frame's blocks resident a while, however few of them stay live), sampled every pass.
        PeakMemory peak;
        qint64 longestPassMs = 0;
        QElapsedTimer sinceBeat;
        sinceBeat.start();
        QTimer beat;
        beat.setInterval(0);
        QObject::connect(&beat, &QTimer::timeout, [&]() {
            longestPassMs = std::max(longestPassMs, sinceBeat.restart());
            peak.sample();
        });
        beat.start();
        const bool taken = spinUntil([&]() { return service.reReadsInFlight() + service.reReadsWaiting() == kFloodInserts; },
                                     600000); // a safety net only
        beat.stop();
        if (peak.measured())
            qInfo("%d inserts: peak +%lld MiB, longest pass %lld ms", pushed, peak.addedBytes() >> 20, longestPassMs);
        QVERIFY2(taken, qPrintable(QStringLiteral("%1 pushed, %2 under way, %3 waiting")
                                       .arg(pushed).arg(service.reReadsInFlight()).arg(service.reReadsWaiting())));
        // Every distinct row waits for its re-read, the few allowed at once under way; nothing
        // was shown from the raw rows.
        QCOMPARE(service.reReadsInFlight(), KavelinRealtimeNotificationService::maxReReadsInFlight);
        QVERIFY(spinUntil([&]() { return reReads == KavelinRealtimeNotificationService::maxReReadsInFlight; }));
        QCOMPARE(delivered, 0);
        await(service.stop());
        if (!peak.measured()) QSKIP("no resident high-water mark to read here");
        // The socket's read buffer (one largest frame and its read-ahead), a few frames being
        // handled, and each waiting row's ids: never the inserts' texts (some 45 MiB here).
        const qint64 bound = supabase::ClientOptions().maxRealtimeFrameBytes + 8 * 1024 * 1024 + qint64(kFloodInserts) * 1024;
        QVERIFY2(peak.addedBytes() <= bound, qPrintable(QStringLiteral("+%1 MiB at the peak").arg(peak.addedBytes() >> 20)));
    }
};

KAVELIN_TEST(HostileNotificationFloodTest)
#include "notification_flood_hostile_test.moc"
