#include "loopback_client.h"
#include "support/test_registry.h"

#include "runtime/clock/fake_clock.h"
#include "standin/standin_server.h"

#include <QImage>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>

using standin::StandinServer;

// The tile route: a PNG drawn from the address alone, the same bytes every time, none outside
// the world; and the web map page a location opens.
class MapTilesTest final : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(startStandin(_clock, _server, _client)); }
    void cleanup() {
        _client.reset();
        _server.reset();
        _clock.reset();
    }

    void tilesAreSmallDeterministicPngs() {
        const Reply first = _client->send("GET", QStringLiteral("/tiles/16/34541/32694.png"));
        QCOMPARE(first.status, 200);
        QCOMPARE(first.headers.value("content-type"), QByteArray("image/png"));
        const QImage image = QImage::fromData(first.body, "PNG");
        QCOMPARE(image.size(), QSize(256, 256));
        QVERIFY(first.body.size() < 16 * 1024);
        QCOMPARE(_client->send("GET", QStringLiteral("/tiles/16/34541/32694.png")).body, first.body);
        QVERIFY(_client->send("GET", QStringLiteral("/tiles/16/34542/32694.png")).body != first.body);
        // No key is asked: a tile server is public.
        LoopbackClient bare(_server->url());
        QCOMPARE(bare.send("GET", QStringLiteral("/tiles/0/0/0.png")).status, 200);
        const Reply head =
            LoopbackClient::finish(_client->manager().head(QNetworkRequest(QUrl(_server->url() + QStringLiteral("/tiles/16/34541/32694.png")))));
        QCOMPARE(head.status, 200);
        QVERIFY(head.body.isEmpty());
        QCOMPARE(head.headers.value("content-length"), QByteArray::number(first.body.size()));
    }

    void addressesOutsideTheWorldAreNoTiles_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("column past the world") << QStringLiteral("/tiles/3/8/1.png") << 404;
        QTest::newRow("row past the world") << QStringLiteral("/tiles/3/1/8.png") << 404;
        QTest::newRow("zoom 20") << QStringLiteral("/tiles/20/1/1.png") << 404;
        QTest::newRow("negative") << QStringLiteral("/tiles/3/-1/1.png") << 404;
        QTest::newRow("not a png") << QStringLiteral("/tiles/3/1/1.jpg") << 404;
        QTest::newRow("more after the name") << QStringLiteral("/tiles/3/1/1.png.bak") << 404;
        QTest::newRow("last tile of zoom 19") << QStringLiteral("/tiles/19/524287/524287.png") << 200;
    }
    void addressesOutsideTheWorldAreNoTiles() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QCOMPARE(_client->send("GET", path).status, status);
    }

    void writesAreRefused() {
        QCOMPARE(_client->send("POST", QStringLiteral("/tiles/3/1/1.png"), "x").status, 405);
    }

    void theWebMapShowsThePointsCoordinatesOnly() {
        const Reply page = _client->send("GET", QStringLiteral("/map/?mlat=4.0511000&mlon=9.7679000"));
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("4.051100, 9.767900"));
        QVERIFY(page.body.contains("/tiles/16/"));
        const Reply odd = _client->send("GET", QStringLiteral("/map/?mlat=%3Cscript%3E&mlon=1"));
        QVERIFY(odd.body.contains("Position inconnue"));
        QVERIFY(!odd.body.contains("<script>"));
    }

private:
    std::unique_ptr<FakeClock> _clock;
    std::unique_ptr<StandinServer> _server;
    std::unique_ptr<LoopbackClient> _client;
};

KAVELIN_TEST(MapTilesTest)
#include "map_tiles_test.moc"
