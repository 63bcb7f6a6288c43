#include "support/async_test.h"
#include "support/test_registry.h"
#include "support/test_services.h"
#include "support/threaded_http_server.h"

#include "composition_root/module_context.h"
#include "chat_bubbles_support.h"
#include "bubbles/bubble_info_cards.h"
#include "bubbles/bubble_location_tiles.h"
#include "bubbles/bubble_location_viewer.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "standin/standin_server.h"
#include "plugin_api/url_launcher.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "runtime/clock/clock.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"

#include <QBuffer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace kavelin::app;
using namespace kavelin::message;
using namespace kavelin::privacy;
using namespace kavelin::theme;

namespace {

class ViewerLauncher final : public UrlLauncher {
public:
    QList<QUrl> opened;
    bool answer = true;
    bool open(const QUrl &url) override {
        opened.append(url);
        return answer;
    }
};

ChatMessageLocation marketPlace() {
    return *ChatMessageLocation::tryParse(Json{{"location", Json{{"latitude", 4.0511}, {"longitude", 9.7679},
                                                               {"name", "Marché Central"},
                                                               {"address", "Boulevard de la Liberté, Douala"}}}});
}

// A stand-in on loopback serving the map tiles, the tile setting pointed at `tilePath` on it, a
// composition root of its own on a fake clock.
struct TileBackend {
    explicit TileBackend(const QString &tilePath = QStringLiteral("/tiles")) {
        server = std::make_unique<standin::StandinServer>(clock);
        listening = server->listen();
        BubbleLocationTiles::setOriginForTests(server->url());
        ChatMessageLocation::setMapServersForTests(QUrl(server->url() + tilePath), QUrl(server->url() + QStringLiteral("/map")));
    }
    ~TileBackend() {
        ChatMessageLocation::setMapServersForTests({}, {});
        BubbleLocationTiles::setOriginForTests(QString());
    }
    QStringList tilePaths() const {
        QStringList paths;
        for (const auto &request : server->requestsTo(QStringLiteral("/tiles/"))) paths << request.path;
        return paths;
    }
    // Waits until no tile the cache holds is loading any more.
    static bool settled() {
        BubbleLocationTiles &tiles = BubbleLocationTiles::shared();
        QSignalSpy finished(&tiles, &BubbleLocationTiles::tileFinished);
        while (tiles.loadingCount() > 0)
            if (!finished.wait(5000)) return false;
        return true;
    }
    FakeClock clock;
    TestServices root{clock};
    std::unique_ptr<standin::StandinServer> server;
    bool listening = false;
};

QImage paintedMap(const ChatMessageLocation &location, int zoom, QSize size = QSize(360, 184)) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    QFont font;
    font.setPixelSize(14);
    paintBubbleLocationMap(p, QRectF(QPointF(0, 0), QSizeF(size)), location, QColor(0x22, 0x28, 0x2e), font, zoom);
    return image;
}

} // namespace

// A shared position full size: its labels, zoom bounds, the web map and how it closes.
class LocationViewerTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // The card's map asks the backend's tile route for the tiles around the point, paints them
    // over the grid, and a second card of the same place asks nothing more.
    void tilesAreFetchedFromTheBackendAndPainted() {
        TileBackend backend;
        QVERIFY(backend.listening);
        const QImage grid = paintedMap(marketPlace(), 16); // first paint: nothing fetched yet
        QVERIFY(backend.settled());
        const QImage mapped = paintedMap(marketPlace(), 16);
        // 360 × 184 around the point needs 3 columns and 2 rows at most (partly shown ones included).
        const QStringList asked = backend.tilePaths();
        QVERIFY2(asked.size() >= 2 && asked.size() <= 6, qPrintable(asked.join(u' ')));
        const qint64 column = qint64(marketPlace().tileXAtZoom(16));
        QVERIFY(asked.contains(QStringLiteral("/tiles/16/%1/%2.png").arg(column).arg(qint64(marketPlace().tileYAtZoom(16)))));
        // A corner far from the pin, the coordinates and the attribution shows the tile, not the grid.
        QVERIFY(grid.pixel(30, 12) != mapped.pixel(30, 12));
        for (const QString &path : asked)
            QCOMPARE(BubbleLocationTiles::shared().stateOf(QUrl(backend.server->url() + path)), BubbleLocationTiles::State::ready);
        paintedMap(marketPlace(), 16);
        QCOMPARE(backend.tilePaths().size(), asked.size());
    }

    // A tile is asked for and read off the UI thread: a server on a thread of its own hears the
    // request while this thread runs no event, and the tile is ready once the answer is back.
    void aTileIsFetchedWhileTheUiThreadIsHeld() {
        QImage picture(256, 256, QImage::Format_RGB32);
        picture.fill(QColor(0x60, 0xa0, 0x40));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        ThreadedHttpServer server("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                  QByteArray::number(png.size()) + "\r\n\r\n" + png);
        FakeClock clock;
        TestServices root{clock};
        BubbleLocationTiles::setOriginForTests(server.url(QString()));
        const QUrl tile(server.url(QStringLiteral("/tiles/16/1/2.png")));
        QSignalSpy finished(&BubbleLocationTiles::shared(), &BubbleLocationTiles::tileFinished);
        QVERIFY(BubbleLocationTiles::shared().tile(tile).isNull());
        QVERIFY(server.waitForRequest());
        QVERIFY(finished.wait(60'000));
        QCOMPARE(BubbleLocationTiles::shared().stateOf(tile), BubbleLocationTiles::State::ready);
        QCOMPARE(BubbleLocationTiles::shared().tile(tile).size(), QSize(256, 256));
        BubbleLocationTiles::setOriginForTests(QString());
    }

    // A tile route that answers no picture, or none in time, leaves the grid as it was.
    void aFailedTileLeavesTheGrid() {
        TileBackend backend(QStringLiteral("/no-tiles-here"));
        const QImage grid = paintedMap(marketPlace(), 16);
        QVERIFY(backend.settled());
        const qint64 sent = BubbleLocationTiles::shared().requestsSent();
        QVERIFY(sent > 0);
        QCOMPARE(paintedMap(marketPlace(), 16), grid);
        QCOMPARE(BubbleLocationTiles::shared().requestsSent(), sent); // not asked again at once
        // Half a minute later a repaint asks the failed tiles once more.
        backend.clock.advance(BubbleLocationTiles::retryAfterMicros);
        paintedMap(marketPlace(), 16);
        QCOMPARE(BubbleLocationTiles::shared().requestsSent(), 2 * sent);
        QVERIFY(backend.settled());
        QCOMPARE(backend.server->requestsTo(QStringLiteral("/no-tiles-here/")).size(), 2 * sent);

    }

    // A tile with no answer fails at the media layer's time-out, on the clock.
    void aTileWithNoAnswerFailsAtItsTimeOut() {
        TileBackend held;
        const QUrl tile = ChatMessageLocation::mapTileUri(qint64(marketPlace().tileXAtZoom(16)),
                                                          qint64(marketPlace().tileYAtZoom(16)), 16);
        held.server->onRoute("GET", tile.path(), [](const standin::Request &) { return standin::Response::held(); });
        QSignalSpy received(held.server.get(), &standin::StandinServer::requestReceived);
        QVERIFY(BubbleLocationTiles::shared().tile(tile).isNull());
        QVERIFY(received.wait(5000));
        QCOMPARE(BubbleLocationTiles::shared().stateOf(tile), BubbleLocationTiles::State::loading);
        QSignalSpy finished(&BubbleLocationTiles::shared(), &BubbleLocationTiles::tileFinished);
        held.clock.advance(7'900'000);
        QCOMPARE(BubbleLocationTiles::shared().stateOf(tile), BubbleLocationTiles::State::loading);
        held.clock.advance(200'000); // past the media layer's 8 s: settled at once
        QVERIFY(!finished.isEmpty() || finished.wait(5000));
        QCOMPARE(BubbleLocationTiles::shared().stateOf(tile), BubbleLocationTiles::State::failed);
    }

    // Only the approved backend origin is ever asked; another host is refused without a request.
    void onlyTheBackendOriginIsFetched_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("fetchable");
        QTest::newRow("the backend") << QStringLiteral("{origin}/tiles/3/1/1.png") << true;
        QTest::newRow("a public tile server") << QStringLiteral("https://tile.openstreetmap.org/3/1/1.png") << false;
        QTest::newRow("another port") << QStringLiteral("http://127.0.0.1:1/tiles/3/1/1.png") << false;
        QTest::newRow("https on the backend's host") << QStringLiteral("https://127.0.0.1/tiles/3/1/1.png") << false;
        QTest::newRow("user info") << QStringLiteral("http://user@127.0.0.1:{port}/tiles/3/1/1.png") << false;
        QTest::newRow("no host") << QStringLiteral("/tiles/3/1/1.png") << false;
    }
    void onlyTheBackendOriginIsFetched() {
        QFETCH(QString, url);
        QFETCH(bool, fetchable);
        TileBackend backend;
        const QUrl origin(backend.server->url());
        const QUrl address(QString(url).replace(QStringLiteral("{origin}"), backend.server->url())
                               .replace(QStringLiteral("{port}"), QString::number(origin.port())));
        QCOMPARE(BubbleLocationTiles::isFetchable(address), fetchable);
        if (fetchable) return;
        QVERIFY(BubbleLocationTiles::shared().tile(address).isNull());
        QCOMPARE(BubbleLocationTiles::shared().requestsSent(), 0);
        QCOMPARE(BubbleLocationTiles::shared().stateOf(address), BubbleLocationTiles::State::failed);
        // A tile setting on a foreign host paints the grid and asks no one.
        ChatMessageLocation::setMapServersForTests(QUrl(QStringLiteral("https://tile.openstreetmap.org")), {});
        paintedMap(marketPlace(), 16);
        QCOMPARE(BubbleLocationTiles::shared().requestsSent(), 0);
    }

    // Near the date line the far columns wrap; rows beyond the top of the world are not asked.
    void tilesWrapAroundTheWorldAndRowsOffItAreSkipped() {
        TileBackend backend;
        const auto dateLine = ChatMessageLocation::tryParse(Json{{"latitude", 84.9}, {"longitude", 179.9}});
        QVERIFY(dateLine);
        paintedMap(*dateLine, 3, QSize(640, 360));
        QVERIFY(backend.settled());
        const QStringList asked = backend.tilePaths();
        QVERIFY2(asked.contains(QStringLiteral("/tiles/3/0/0.png")), qPrintable(asked.join(u' '))); // column 8 is column 0
        QVERIFY(asked.contains(QStringLiteral("/tiles/3/7/0.png")));
        for (const QString &path : asked) {
            const QStringList parts = path.split(u'/');
            QVERIFY2(parts.size() == 5 && parts[3].toInt() < 8, qPrintable(path));
        }
    }

    // The cache is bounded: the least recently painted tiles go first.
    void theCacheIsBounded() {
        TileBackend backend;
        BubbleLocationTiles &tiles = BubbleLocationTiles::shared();
        for (int i = 0; i < BubbleLocationTiles::capacity + 20; ++i) tiles.tile(ChatMessageLocation::mapTileUri(i, 3, 12));
        QCOMPARE(tiles.size(), BubbleLocationTiles::capacity);
        QVERIFY(!tiles.stateOf(ChatMessageLocation::mapTileUri(0, 3, 12)));
        QVERIFY(tiles.stateOf(ChatMessageLocation::mapTileUri(BubbleLocationTiles::capacity + 19, 3, 12)));
        QVERIFY(backend.settled());
    }

    void statusLabels() {
        QCOMPARE(bubbleLocationViewerStatusLabel(marketPlace()), QStringLiteral("4.051100, 9.767900"));
        const auto live = ChatMessageLocation::tryParse(Json{{"location", Json{{"latitude", 3.848}, {"longitude", 11.5021}, {"kind", "live"}}}});
        QVERIFY(live);
        QCOMPARE(bubbleLocationViewerStatusLabel(*live), QStringLiteral("Suivi en direct fourni par WhatsApp"));
        QCOMPARE(live->title(), QStringLiteral("Position en direct"));
        auto updated = *live;
        updated.updatedAt = Instant::fromDateTime(QDateTime(QDate(2026, 11, 5), QTime(14, 5), QTimeZone::systemTimeZone()));
        QCOMPARE(bubbleLocationViewerStatusLabel(updated), QStringLiteral("Mise à jour 14:05"));
    }

    void zoomsWithinBoundsAndOpensTheWebMapAtTheZoomShown() {
        auto launcher = std::make_shared<ViewerLauncher>();
        ModuleContext::plugins().add<UrlLauncher>(launcher);
        QWidget window;
        window.resize(1000, 760);
        window.show();
        BubbleLocationViewer *viewer = BubbleLocationViewer::open(&window, marketPlace());
        QVERIFY(viewer);
        QCOMPARE(viewer->zoom(), 16);
        QVERIFY(viewer->panelRect().width() <= 820 && viewer->panelRect().height() <= 720);
        QVERIFY(QRect(12, 12, 976, 736).contains(viewer->panelRect()));
        auto *zoomIn = viewer->findChild<QPushButton *>(QStringLiteral("bubble-location-zoom-in"));
        auto *zoomOut = viewer->findChild<QPushButton *>(QStringLiteral("bubble-location-zoom-out"));
        // Stacked at the map's top-right corner.
        QWidget *map = viewer->findChild<QWidget *>(QStringLiteral("bubble-location-map-fallback"));
        QCOMPARE(zoomIn->geometry().right(), map->width() - 11);
        QCOMPARE(zoomIn->y(), 10);
        QVERIFY(zoomOut->y() > zoomIn->geometry().bottom());
        for (int i = 0; i < 5; ++i) zoomIn->click();
        QCOMPARE(viewer->zoom(), 19);
        QVERIFY(!zoomIn->isEnabled() && zoomOut->isEnabled());
        for (int i = 0; i < 20; ++i) viewer->zoomBy(-1);
        QCOMPARE(viewer->zoom(), 3);
        QVERIFY(zoomIn->isEnabled() && !zoomOut->isEnabled());
        zoomIn->click();
        viewer->findChild<QPushButton *>(QStringLiteral("bubble-location-open-external"))->click();
        QCOMPARE(launcher->opened, QList<QUrl>{marketPlace().externalMapUri(4)});
        // A launcher that fails leaves the button usable and the viewer open.
        launcher->answer = false;
        viewer->openExternal();
        QCOMPARE(launcher->opened.size(), 2);
        QVERIFY(viewer->findChild<QPushButton *>(QStringLiteral("bubble-location-open-external"))->isEnabled());
        QCOMPARE(viewer->findChild<QLabel *>(QStringLiteral("bubble-location-viewer-address"))->text(),
                 QStringLiteral("Boulevard de la Liberté, Douala"));
        // A click inside stays; beside the dialog or Escape closes.
        QSignalSpy closed(viewer, &BubbleLocationViewer::closed);
        QTest::mouseClick(viewer, Qt::LeftButton, {}, viewer->panelRect().center());
        QCOMPARE(closed.size(), 0);
        QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(4, 4));
        QCOMPARE(closed.size(), 1);
        BubbleLocationViewer *again = BubbleLocationViewer::open(&window, marketPlace());
        QCOMPARE(again->zoom(), 16); // every viewer opens at 16
        QSignalSpy closedAgain(again, &BubbleLocationViewer::closed);
        QTest::keyClick(again, Qt::Key_Escape);
        QCOMPARE(closedAgain.size(), 1);
    }

    // While the privacy mode masks, nothing opens; an open viewer closes when it comes on.
    void thePrivacyModeClosesIt() {
        TestServices root(Clock::system());
        QWidget window;
        window.resize(900, 700);
        window.show();
        BubbleLocationViewer *viewer = BubbleLocationViewer::open(&window, marketPlace());
        QVERIFY(viewer);
        QSignalSpy closed(viewer, &BubbleLocationViewer::closed);
        await(KavelinPrivacyMaskingController::instance().setEnabled(true));
        QCOMPARE(closed.size(), 1);
        QVERIFY(!BubbleLocationViewer::open(&window, marketPlace()));
        await(KavelinPrivacyMaskingController::instance().setEnabled(false));
    }

    void rendersInEveryLook_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void rendersInEveryLook() {
        QFETCH(int, mode);
        const auto look = KavelinThemeMode(mode);
        TileBackend backend;
        auto *window = new QWidget;
        auto *behind = new QLabel(QStringLiteral("La conversation derrière la carte"), window);
        behind->move(40, 40);
        const QImage shot = offscreen_render::render(window, QSize(1000, 700), look, 1.0, [&](QWidget *) {
            BubbleLocationViewer::open(window, marketPlace());
            chatbubblestest::settle();
            QVERIFY(backend.settled());
            chatbubblestest::settle();
            // The card of the bubble, its tiles fetched, on the look's surface.
            const KavelinTheme theme = kavelinThemeOf(window);
            QImage card(QSize(360, 280), QImage::Format_ARGB32_Premultiplied);
            card.fill(theme.scheme.surface);
            QFont font = window->font();
            font.setPixelSize(15);
            {
                QPainter p(&card);
                const double h = bubbleLocationCardHeight(marketPlace(), 344, font);
                paintBubbleLocationCard(p, QRectF(8, 8, 344, h), marketPlace(), theme.scheme.onSurface, font);
            }
            QVERIFY(backend.settled());
            QVERIFY(card.save(chatbubblestest::renderPath(QStringLiteral("location-card-") + kavelinThemeModeName(look))));
        });
        QVERIFY(shot.save(chatbubblestest::renderPath(QStringLiteral("location-viewer-") + kavelinThemeModeName(look))));
    }
};

KAVELIN_TEST(LocationViewerTest)
#include "location_viewer_test.moc"
