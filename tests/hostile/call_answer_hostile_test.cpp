#include "support/async_test.h"
#include "support/test_registry.h"

#include "hostile_fixture.h"
#include "calls/whatsapp_calling_records.h"
#include "calls/whatsapp_calling_repository.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/session.h"

#include <QTest>
#include <exception>

using namespace kavelin;

namespace {

const QString kSessionKey = QStringLiteral("kavelin.auth.session");

// A ready call answer whose session description is `sdpBytes` long.
QByteArray readyAnswer(qsizetype sdpBytes) {
    QByteArray body = R"({"ok":true,"mode":"call_answer","contract_version":"whatsapp_calling_control_v1",)"
                      R"("result":{"status":"ready","expires_at":"2099-01-01T00:00:00Z","answer":"v=0\r\n)";
    body.reserve(body.size() + sdpBytes + 8);
    body.append(sdpBytes - 5, 'x');
    body += "\"}}";
    return body;
}

} // namespace

// A call answer far longer than a session description may be: refused while its bytes are read,
// with the error applying it gives, and never held whole.
class HostileCallAnswerTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void anAnswerOfTenMegabytesIsRefusedAsItIsRead() {
        const QByteArray answer = readyAnswer(10 * 1024 * 1024);
        // Written from the case's own bytes, as a server in another process would.
        hostile::FloodServer server([&answer](hostile::FloodPeer &peer) {
            if (peer.readUntil("\r\n\r\n").isEmpty()) return;
            peer.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       QByteArray::number(answer.size()) + "\r\nConnection: close\r\n\r\n");
            peer.write(answer);
        });
        QVERIFY(server.listening());
        FakeClock clock;
        auto storage = std::make_shared<MemorySecureStorage>();
        const QString access = hostile::jwtWithPayload(R"({"sub":"u-1","exp":1893456000})");
        const std::optional<supabase::Session> session =
            supabase::Session::fromJson(json::parse(hostile::sessionAnswer(access)).value(), clock.now());
        QVERIFY(session);
        QVERIFY(await(storage->write(kSessionKey, session->serialize(clock.now()))));
        supabase::ClientOptions options;
        options.url = server.url();
        options.publishableKey = HostileFixture::kKey;
        options.clock = &clock;
        options.sessionStorage = storage;
        options.sessionStorageKey = kSessionKey;
        options.maxResponseBytes = 50 * 1024 * 1024; // the application's cap
        options.autoRefreshToken = false;
        supabase::SupabaseClient client(options);
        await(client.auth().initialized());
        QVERIFY(client.auth().currentSession());
        const message::WhatsAppCallingRepository repository(&client, std::nullopt, &clock);

        PeakMemory peak;
        std::optional<QString> code;
        bool done = false;
        auto reading = [&]() -> Task<void> {
            try {
                (void)co_await repository.answer(QStringLiteral("s-1"));
            } catch (const message::WhatsAppCallingError &error) {
                code = error.code();
            } catch (...) {
            }
            done = true;
        };
        Task<void> running = reading();
        spinUntil([&]() {
            peak.sample();
            return done;
        }, 600000); // a safety net only
        server.finish();
        if (peak.measured())
            qInfo("a %lld MiB call answer: %s, resident peak +%lld MiB", qint64(answer.size()) >> 20,
                  code ? qPrintable(*code) : "taken", peak.addedBytes() >> 20);
        QCOMPARE(code.value_or(QString()), QStringLiteral("INVALID_AUDIO_SESSION"));
        if (!peak.measured()) QSKIP("no resident high-water mark to read here");
        // Never the answer itself: the first request's own costs (its connection, the transport's
        // buffers for what was read before the refusal) and a few MiB.
        const qint64 bound = 8 * 1024 * 1024;
        QVERIFY2(peak.addedBytes() <= bound, qPrintable(QStringLiteral("+%1 MiB at the peak").arg(peak.addedBytes() >> 20)));
    }
};

KAVELIN_TEST(HostileCallAnswerTest)
#include "call_answer_hostile_test.moc"
