/*
 * Drives PendingAttachmentsOverlay from outside: the two functions that size its preview, the
 * selection it keeps while its list changes, its fit over a parent widget, and one picture per
 * theme. overlaySample() supplies a fixed list and a config carries it in through setConfig(),
 * with callbacks that record what the overlay asks of its owner. The selection test runs a table
 * of steps on one overlay, each starting from the state the step before left, so their order
 * matters.
 */
#include "support/test_registry.h"

#include "composer/attachment_preview_thumb.h"
#include "composer/pending_attachments_tray.h"
#include "composer/pending_attachments_overlay.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// The folder is taken from the executable's place, not the working directory, and mkpath also
// succeeds when it already exists.
QString overlayRenderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../composer-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

// Nothing here writes a file at this path, so a picture can come only from the preview bytes
// passed in.
PendingAttachment overlayAttachment(const QString &id, const QString &name, const QString &mime, qint64 size,
                                    std::optional<QByteArray> preview = std::nullopt) {
    PendingAttachmentFile file;
    file.path = QStringLiteral("/tmp/") + name;
    return PendingAttachment(id, file, name, mime, size, std::move(preview), false);
}

QByteArray overlayPng(QColor color) {
    QImage image(QSize(320, 200), QImage::Format_ARGB32);
    // A QImage made from a size starts with undefined pixels, so it must be filled before it is
    // encoded.
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QList<PendingAttachment> overlaySample(int count) {
    QList<PendingAttachment> all{
        overlayAttachment(QStringLiteral("o1"), QStringLiteral("vitrine.png"), QStringLiteral("image/png"), 182'400,
                          overlayPng(QColor(0x1e, 0x88, 0xe5))),
        overlayAttachment(QStringLiteral("o2"), QStringLiteral("facture-avril.pdf"), QStringLiteral("application/pdf"), 1'572'864),
        overlayAttachment(QStringLiteral("o3"), QStringLiteral("essai.mp4"), QStringLiteral("video/mp4"), 9'437'184),
        overlayAttachment(QStringLiteral("o4"), QStringLiteral("message-vocal.ogg"), QStringLiteral("audio/ogg"), 64'000),
        overlayAttachment(QStringLiteral("o5"), QStringLiteral("catalogue.xlsx"), QStringLiteral("application/vnd.ms-excel"), 20'480)};
    // A smaller sample is a prefix of the larger one with the same ids, which lets a step stand
    // for removing the last card. A count above five gives all five.
    return all.mid(0, count);
}

} // namespace

// The chat page's attachments overlay: its own selection, its preview size and its looks.
class PendingAttachmentsOverlayTest final : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the other tests, so checks made right after a click or a new config need
    // not wait for an animation.
    void initTestCase() { motion::setInstant(true); }

    void previewSize_data() {
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("maxHeight");
        QTest::newRow("tall: H − 338") << 900.0 << 562.0;
        QTest::newRow("just over 338: at least 180") << 400.0 << 180.0;
        // At exactly 338 the 0.9 share still applies: H − 338 would be 0 and give the minimum of
        // 180, not 304.2.
        QTest::newRow("338: 0.9 H") << 338.0 << 304.2;
        QTest::newRow("short: the ceiling of 180") << 190.0 << 180.0;
        QTest::newRow("tiny: H itself") << 120.0 << 120.0;
    }
    void previewSize() {
        QFETCH(double, height);
        QFETCH(double, maxHeight);
        // 0.9 and 304.2 have no exact binary form, so the values are compared within a tolerance.
        QVERIFY(qAbs(pendingOverlayPreviewMaxHeight(height) - maxHeight) < 1e-9);
    }

    // The width loses 24, but not below 220: 230 − 24 = 206 is raised to 220. A page narrower than
    // that keeps its own width, as 100 does.
    void previewWidth() {
        QCOMPARE(pendingOverlayPreviewWidth(800), 776.0);
        QCOMPARE(pendingOverlayPreviewWidth(244), 220.0);
        QCOMPARE(pendingOverlayPreviewWidth(230), 220.0);
        QCOMPARE(pendingOverlayPreviewWidth(100), 100.0);
    }

    void selection() {
        struct Step {
            const char *what;
            std::function<void(PendingAttachmentsOverlay &)> act;
            int selected;
        };
        PendingAttachmentsOverlay overlay;
        overlay.resize(900, 700);
        QStringList removed;
        int cleared = 0;
        // The callbacks hold references to this function's locals, so a config from here must not
        // be used after the test returns.
        const auto configFor = [&](QList<PendingAttachment> list, bool sending = false) {
            PendingAttachmentsOverlayConfig c;
            c.attachments = std::move(list);
            c.sending = sending;
            c.onRemove = [&removed](QString id) { removed << id; };
            c.onClear = [&cleared]() { ++cleared; };
            return c;
        };
        overlay.setConfig(configFor(overlaySample(5)));
        QCOMPARE(overlay.header()->text(), QStringLiteral("5 fichiers en attente"));
        const QList<Step> steps{
            {"a new overlay starts on the first", [](auto &) {}, 0},
            {"previous at the start stays", [](auto &o) { o.step(-1); }, 0},
            {"next", [](auto &o) { o.step(1); }, 1},
            {"a card's tap", [](auto &o) { o.select(4); }, 4},
            {"next at the end stays", [](auto &o) { o.step(1); }, 4},
            {"removing the selected last: the new last",
             [&](auto &o) {
                 // Index 4 no longer exists in a list of four, so the selection drops to 3.
                 auto list = overlaySample(5);
                 list.removeAt(4);
                 o.setConfig(configFor(list));
             },
             3},
            {"removing an earlier one keeps the index",
             [&](auto &o) {
                 // The selection holds a position, not an id: index 2 was o3, and once o1 is gone
                 // index 2 is o4.
                 o.select(2);
                 auto list = overlaySample(4);
                 list.removeAt(0);
                 o.setConfig(configFor(list));
             },
             2},
            {"removing the selected shows the one after it",
             [&](auto &o) {
                 // The list is now o2, o3, o4 with o3 selected. Leaving o2 and o4 keeps index 1,
                 // which shows o4.
                 o.select(1);
                 o.setConfig(configFor({overlaySample(5)[1], overlaySample(5)[3]}));
             },
             1},
        };
        for (const Step &s : steps) {
            s.act(overlay);
            QVERIFY2(overlay.selected() == s.selected, s.what);
            // Read after the step has run, since a step may replace the config. The strip and the
            // preview must both agree with the index.
            const auto &list = overlay.config().attachments;
            QVERIFY(overlay.strip()->cards()->isSelected(s.selected));
            QCOMPARE(overlay.preview()->thumb()->attachment().id(), list[s.selected].id());
        }
        QCOMPARE(overlay.header()->text(), QStringLiteral("2 fichiers en attente"));
        // Previous and next only with two or more.
        overlay.setConfig(configFor(overlaySample(1)));
        QCOMPARE(overlay.selected(), 0);
        QCOMPARE(overlay.header()->text(), QStringLiteral("1 fichier en attente"));
        // The overlay has not been shown yet, so isVisible() would be false for any child;
        // isHidden() tells whether the button itself was hidden.
        QVERIFY(overlay.preview()->previousButton()->isHidden());

        // "Vider la selection" clears; while sending, no removal and the ring turns.
        overlay.clearButton()->click();
        QCOMPARE(cleared, 1);
        QCOMPARE(overlay.clearButton()->toolTip(), QStringLiteral("Vider la selection"));
        auto sending = configFor(overlaySample(3), true);
        sending.statusText = QStringLiteral("Envoi en cours...");
        overlay.setConfig(sending);
        QVERIFY(overlay.ringShown());
        QVERIFY(!overlay.strip()->cards()->removeEnabled());
        QCOMPARE(overlay.status()->text(), QStringLiteral("Envoi en cours..."));
        // The clicks below aim at card rectangles, so the window is shown and laid out first.
        overlay.show();
        QVERIFY(QTest::qWaitForWindowExposed(&overlay));
        QTest::mouseClick(overlay.strip()->viewport(), Qt::LeftButton, {},
                          AttachmentCardDelegate::removeRect(overlay.strip()->cardRect(0)).center());
        QVERIFY(removed.isEmpty());
        overlay.setConfig(configFor(overlaySample(3)));
        QTest::mouseClick(overlay.strip()->viewport(), Qt::LeftButton, {},
                          AttachmentCardDelegate::removeRect(overlay.strip()->cardRect(0)).center());
        // The same click now removes o1, which proves that the earlier one did land on the remove
        // area and was ignored because of the sending state.
        QCOMPARE(removed, QStringList{QStringLiteral("o1")});
    }

    void coversItsPage() {
        QWidget page;
        page.resize(800, 600);
        auto *overlay = new PendingAttachmentsOverlay(&page);
        QCOMPARE(overlay->geometry(), page.rect());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.resize(1000, 700);
        // Compared with no wait in between, so the overlay has to follow its parent within the
        // resize call.
        QCOMPARE(overlay->geometry(), QRect(0, 0, 1000, 700));
    }

    void renders() {
        for (KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            auto *overlay = new PendingAttachmentsOverlay;
            PendingAttachmentsOverlayConfig c;
            c.attachments = overlaySample(5);
            overlay->setConfig(c);
            auto *composer = new QLineEdit(QStringLiteral("Voici les documents demandés"));
            composer->setMinimumHeight(48);
            overlay->setBottom(nullptr, composer);
            // Only the result of the rendering is checked; the pixels are not compared with
            // anything.
            QVERIFY(offscreen_render::renderToPng(overlay, QSize(900, 720), mode,
                                                 overlayRenderPath(QStringLiteral("attachments-overlay"), mode)));
        }
    }
};

KAVELIN_TEST(PendingAttachmentsOverlayTest)
#include "attachments_overlay_test.moc"
