#include "support/async_test.h"
#include "support/test_registry.h"

#include "hostile_fixture.h"
#include "support_inbox/support_inbox_remote.h"
#include "runtime/diagnostics/debug_log.h"

#include <QPointer>
#include <QTest>
#include <algorithm>

using namespace kavelin::message;
using hostile::Connection;
using hostile::Request;

namespace {

constexpr int kFloodRows = 1'000'000;

// A million rows of the smallest shape a row has: an object.
QByteArray floodOfRows() {
    QByteArray body;
    body.reserve(kFloodRows * 8 + 2);
    body += '[';
    for (int i = 0; i < kFloodRows; ++i) body += i ? ",{\"a\":1}" : "{\"a\":1}";
    body += ']';
    return body;
}

} // namespace

// The support inbox's reads against a server that answers far more rows than asked: no more
// records than were asked for are made, the answer's rows past them are never read into values,
// and the process's peak stays near the answer's own size.
class HostileSupportReadTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void anAnswerLongerThanAskedIsReadNoFurther_data() {
        QTest::addColumn<QString>("read");
        QTest::newRow("a page of the window") << "page";
        QTest::newRow("one conversation by id") << "by id";
        QTest::newRow("light rows by ids") << "by ids";
    }
    void anAnswerLongerThanAskedIsReadNoFurther() {
        QFETCH(QString, read);
        HostileFixture fx;
        QVERIFY(fx.start());
        const QByteArray flood = floodOfRows();
        fx.server.on("/rest/v1/rpc/", [&flood](Connection &c, const Request &request) {
            const QByteArray name = request.path().mid(int(qstrlen("/rest/v1/rpc/")));
            // The identity and assignment look-ups answer nothing; the reads of rows, a flood.
            const bool rows = name.startsWith("support_inbox_") || name.startsWith("support_conversation_header");
            c.respond(200, rows && !name.startsWith("support_inbox_settings") ? flood : QByteArray("[]"));
        });
        auto client = fx.client(32 * 1024 * 1024);
        SupportInboxRemote remote(client.get(), &fx.clock);
        PeakMemory peak;
        qint64 records = 0;
        qint64 asked = 0;
        if (read == QLatin1String("page")) {
            SupportInboxFetchRequest request;
            request.from = Instant::parseIso8601(QStringLiteral("2026-03-01T00:00:00Z")).value();
            request.to = Instant::parseIso8601(QStringLiteral("2026-03-02T00:00:00Z")).value();
            request.allowWindowChunking = false;
            const auto result = await(remote.fetch(request));
            QVERIFY(result.isSuccess());
            records = result.data()->size();
            asked = request.limit;
        } else if (read == QLatin1String("by id")) {
            const SupportInboxFetchByIdResult result = await(remote.fetchByIdDetailed(QStringLiteral("c-0001"), seconds(5)));
            // One row at most: the first read's answer is taken, or a refusal of its length.
            records = result.row ? 1 : 0;
            asked = 1;
        } else {
            const QStringList ids{QStringLiteral("c-0001"), QStringLiteral("c-0002"), QStringLiteral("c-0003")};
            const auto result = await(remote.fetchLightRowsByIds(ids, seconds(5)));
            QVERIFY(result.isSuccess());
            records = result.data()->size();
            asked = ids.size();
        }
        if (peak.measured())
            qInfo("support read (%s): %lld records, resident peak +%lld MiB", qPrintable(read), records, peak.addedBytes() >> 20);
        QVERIFY2(records <= asked, qPrintable(QStringLiteral("%1 records of %2 asked").arg(records).arg(asked)));
        if (!peak.measured()) QSKIP("no resident high-water mark to read here");
        // The answer itself (8 MB) is read whole once; its rows never become values.
        constexpr qint64 kBound = 96 * 1024 * 1024;
        QVERIFY2(peak.addedBytes() <= kBound, qPrintable(QStringLiteral("+%1 MiB at the peak").arg(peak.addedBytes() >> 20)));
    }

    // The session's client goes while a read by id waits for its first answer (its screen or
    // session ended): when that answer then fails, the chain asks nothing more of the client.
    void aReadAsksNothingOfAClientThatIsGone() {
        HostileFixture fx;
        QVERIFY(fx.start());
        QList<QPointer<Connection>> held;
        fx.server.on("/rest/v1/rpc/", [&held](Connection &c, const Request &) { held << &c; }); // never answered
        auto client = fx.client();
        SupportInboxRemote remote(client.get(), &fx.clock);
        // An id no other case reads: the process keeps what it read by id for a while.
        const auto read = started(remote.fetchByIdDetailed(QStringLiteral("c-gone-0001"), seconds(5)));
        QVERIFY(spinUntil([&] { return held.size() == 1; }));
        client.reset();
        for (const QPointer<Connection> &connection : held)
            if (connection) connection->abort();
        QVERIFY(spinUntil([&] { return read->has_value(); }));
        QVERIFY(!(*read)->row);
        QCOMPARE(held.size(), 1);
    }
};

KAVELIN_TEST(HostileSupportReadTest)
#include "support_read_hostile_test.moc"
