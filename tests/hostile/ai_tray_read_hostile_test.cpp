#include "support/async_test.h"
#include "support/test_registry.h"

#include "hostile_fixture.h"
#include "app_services/bounded_read.h"
#include "chat_page/chat_ui_ai_feedback_controller.h"
#include "runtime/diagnostics/debug_log.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QTest>

using namespace kavelin;
using kavelin::message::ChatUiAiFeedbackController;
using kavelin::message::ChatUiAiFeedbackSuggestionsExtension;

namespace {

constexpr int kFloodSuggestions = 1'000'000;

QByteArray suggestionFlood(const QByteArray &tail) {
    static const QByteArray item = R"("Bonjour, merci pour votre message.")";
    QByteArray body;
    body.reserve(qsizetype(kFloodSuggestions) * (item.size() + 1) + 64 + tail.size());
    body += R"({"norvaneMemberId":"m-1","suggestions":[)";
    for (int i = 0; i < kFloodSuggestions; ++i) {
        if (i) body += ',';
        body += item;
    }
    body += tail;
    return body;
}

// The support-AI function answers `answer`; the robot status asked before it gets an empty
// object on the same kept-alive connection. Written from the case's own bytes, on the server's
// thread, so that this process holds no second copy of the answer while the client reads it.
hostile::FloodServer supportAiAnswering(const QByteArray &answer) {
    return hostile::FloodServer([&answer](hostile::FloodPeer &peer) {
        for (;;) {
            const QByteArray head = peer.readUntil("\r\n\r\n");
            if (head.isEmpty()) return;
            if (!head.contains("/functions/v1/norvane-support-ai")) {
                peer.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
                continue;
            }
            peer.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(answer.size()) +
                       "\r\nConnection: close\r\n\r\n");
            peer.write(answer);
            return;
        }
    });
}

std::unique_ptr<supabase::SupabaseClient> clientOf(const QString &url, FakeClock &clock) {
    supabase::ClientOptions options;
    options.url = url;
    options.publishableKey = HostileFixture::kKey;
    options.clock = &clock;
    options.sessionStorage = std::make_shared<MemorySecureStorage>();
    options.sessionStorageKey = QStringLiteral("kavelin.auth.session");
    options.maxResponseBytes = 50 * 1024 * 1024; // the application's cap
    options.autoRefreshToken = false;
    return std::make_unique<supabase::SupabaseClient>(options);
}

Task<bool> loaded(ChatUiAiFeedbackController &controller) {
    co_await ChatUiAiFeedbackSuggestionsExtension::loadSuggestions(controller, QStringLiteral("c-1"), {},
                                                                    [](const std::function<void()> &change) { change(); });
    co_return true;
}

} // namespace

// The AI tray against a support-AI function that answers a million suggestions: at most the
// tray's own cap is made into suggestions, on a worker thread, the rest never read into values,
// and the process's peak stays within the answer's size and a few MiB. What must fail fails with
// the tray's own text, never the exception's words.
class HostileAiTrayReadTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void aFloodOfSuggestionsIsReadNoFurtherThanTheTrayShows_data() {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<int>("suggestions");
        QTest::addColumn<QString>("error");
        QTest::newRow("a million suggestions") << QByteArray("]}") << ChatUiAiFeedbackController::kMaxSuggestions << QString();
        // The members after the cut list are still read.
        QTest::newRow("a failure after them") << QByteArray(R"(],"error":"quota")") + "}" << 0 << QStringLiteral("Exception: quota");
        QTest::newRow("an answer cut short") << QByteArray("]") << 0 << QStringLiteral("La réponse du serveur est illisible.");
    }
    void aFloodOfSuggestionsIsReadNoFurtherThanTheTrayShows() {
        QFETCH(QByteArray, tail);
        QFETCH(int, suggestions);
        QFETCH(QString, error);
        const QByteArray answer = suggestionFlood(tail);
        hostile::FloodServer server = supportAiAnswering(answer);
        QVERIFY(server.listening());
        FakeClock clock;
        auto client = clientOf(server.url(), clock);
        ChatUiAiFeedbackController controller;
        controller.setBackend(client.get());
        const int offThreadBefore = services::boundedRecordsOffThread();
        PeakMemory peak;
        bool done = false;
        auto watch = [&]() -> Task<void> {
            co_await loaded(controller);
            done = true;
        };
        Task<void> running = watch();
        // A zero-time beat runs once per pass of the loop: the time between two beats is one pass.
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
        QVERIFY(spinUntil([&]() { return done; }, 600000)); // a safety net only
        beat.stop();
        server.finish();
        if (peak.measured())
            qInfo("%s: %lld suggestions, %lld MiB answered, resident peak +%lld MiB, longest pass %lld ms", QTest::currentDataTag(),
                  qint64(controller.suggestions.size()), qint64(answer.size()) >> 20, peak.addedBytes() >> 20, longestPassMs);
        QCOMPARE(controller.suggestions.size(), suggestions);
        QCOMPARE(controller.error.value_or(QString()), error);
        QVERIFY(!controller.loading);
        if (suggestions > 0) {
            QCOMPARE(controller.suggestions.first(), QStringLiteral("Bonjour, merci pour votre message."));
            QCOMPARE(controller.replyMemberId.value_or(QString()), QStringLiteral("m-1"));
            QVERIFY(services::boundedRecordsOffThread() > offThreadBefore);
        }
        if (!peak.measured()) QSKIP("no resident high-water mark to read here");
        // The answer as received, and a few MiB: the reader's own buffers and the suggestions kept.
        const qint64 bound = qint64(answer.size()) + 8 * 1024 * 1024;
        QVERIFY2(peak.addedBytes() <= bound, qPrintable(QStringLiteral("+%1 MiB at the peak").arg(peak.addedBytes() >> 20)));
    }
};

KAVELIN_TEST(HostileAiTrayReadTest)
#include "ai_tray_read_hostile_test.moc"
