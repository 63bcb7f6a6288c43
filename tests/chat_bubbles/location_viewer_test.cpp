#include "support/async_test.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "app/module_context.h"
#include "chat_bubbles_support.h"
#include "message/chat/widgets/bubbles/bubble_location_viewer.h"
#include "plugin_api/url_launcher.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "runtime/clock/clock.h"
#include "theme/kavelin_theme.h"
#include "theme/offscreen_render.h"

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

} // namespace

// A shared position full size: its labels, zoom bounds, the web map and how it closes.
class LocationViewerTest final : public QObject {
    Q_OBJECT
private slots:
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
        auto *window = new QWidget;
        auto *behind = new QLabel(QStringLiteral("La conversation derrière la carte"), window);
        behind->move(40, 40);
        const QImage shot = offscreen_render::render(window, QSize(1000, 700), look, 1.0, [&](QWidget *) {
            BubbleLocationViewer::open(window, marketPlace());
            chatbubblestest::settle();
        });
        QVERIFY(shot.save(chatbubblestest::renderPath(QStringLiteral("location-viewer-") + kavelinThemeModeName(look))));
    }
};

KAVELIN_TEST(LocationViewerTest)
#include "location_viewer_test.moc"
