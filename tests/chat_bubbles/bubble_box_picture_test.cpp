#include "support/test_registry.h"

#include "bubbles/bubble_box_picture.h"

#include <QImage>
#include <QPainter>
#include <QTest>
#include <cmath>

using namespace kavelin::message;

namespace {

// The shapes the bubbles draw: a dark glow under a gradient (layers only), a tinted fill with a
// hairline border and no glow, a glow under a translucent fill and a border, the system box.
BubbleBoxShape boxShape(int kind, const QRectF &bubble) {
    BubbleBoxShape box;
    box.bubble = bubble;
    box.surface = bubble.adjusted(0.5, 0.5, -0.5, -0.5);
    switch (kind) {
    case 0:
        box.corners = BubbleCorners{18, 18, 8, 18};
        box.shadow = QColor::fromRgba(0x592DD4BF);
        box.shadow->setAlphaF(box.shadow->alphaF() / 6);
        box.reach = QMarginsF(9, 2, 9, 16);
        break;
    case 1:
        box.corners = BubbleCorners{};
        box.fill = QColor::fromRgba(0xBFE8F1FF);
        box.border = QColor::fromRgba(0x59A0AEC0);
        break;
    case 2:
        box.corners = BubbleCorners{18, 18, 18, 6};
        box.shadow = QColor(20, 40, 90, 30);
        box.reach = QMarginsF(10, 1, 7.5, 19);
        box.fill = QColor(30, 60, 140, 200);
        box.border = QColor(255, 255, 255, 46);
        box.borderWidth = 1.5;
        break;
    default:
        box.corners = BubbleCorners{10, 10, 10, 10};
        box.fill = QColor(0x2a, 0x2f, 0x36);
        box.border = QColor(0x50, 0x58, 0x60);
        break;
    }
    return box;
}

QImage canvas(QSize logical, double dpr) {
    QImage image(QSize(int(std::ceil(logical.width() * dpr)), int(std::ceil(logical.height() * dpr))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    return image;
}

// One box painted both ways into fresh pictures; whether the kept picture was used.
bool paintBoth(const BubbleBoxShape &box, const QPointF &origin, double dpr, QImage &paths, QImage &picture) {
    paths = canvas(QSize(640, 220), dpr);
    picture = paths.copy();
    {
        QPainter p(&paths);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(origin);
        paintBubbleBoxPaths(p, box);
    }
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(origin);
    return paintBubbleBoxPicture(p, box);
}

} // namespace

class BubbleBoxPictureTest : public QObject {
    Q_OBJECT
private slots:
    void init() { clearBubbleBoxPictures(); }

    void paintsWhatThePathsPaint_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QRectF>("bubble");
        QTest::addColumn<QPointF>("origin");
        QTest::addColumn<double>("dpr");
        const QList<QPair<const char *, QRectF>> bubbles{
            {"short", QRectF(24, 10, 96, 44)},
            {"wide", QRectF(40, 12, 470, 61)},
            {"tall", QRectF(30, 8, 300, 180)},
            {"fractional", QRectF(23.25, 9.5, 211.75, 73.5)},
            {"one line", QRectF(36.5, 6, 64.25, 41)},
        };
        for (int kind = 0; kind < 4; ++kind)
            for (const auto &[name, bubble] : bubbles)
                for (const double dpr : {1.0, 2.0, 3.0})
                    for (const QPointF origin : {QPointF(0, 0), QPointF(12, 3), QPointF(12.5, 0.25)})
                        QTest::addRow("kind%d-%s@%g+%g,%g", kind, name, dpr, origin.x(), origin.y())
                            << kind << bubble << origin << dpr;
    }
    // Pixel for pixel what the layers, the fill and the border give drawn one after another.
    void paintsWhatThePathsPaint() {
        QFETCH(int, kind);
        QFETCH(QRectF, bubble);
        QFETCH(QPointF, origin);
        QFETCH(double, dpr);
        QImage paths, picture;
        QVERIFY(paintBoth(boxShape(kind, bubble), origin, dpr, paths, picture));
        QCOMPARE(picture, paths);
        // Drawn again from the kept picture: the same.
        QImage again = canvas(QSize(640, 220), dpr);
        {
            QPainter p(&again);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(origin);
            QVERIFY(paintBubbleBoxPicture(p, boxShape(kind, bubble)));
        }
        QCOMPARE(again, paths);
    }

    // Bubbles of other sizes at the same phase share one picture: a conversation keeps a few.
    void boxesOfOtherSizesShareAPicture() {
        for (const double width : {120.0, 300.0, 471.0})
            for (const double height : {41.0, 70.0, 160.0})
                for (const double top : {4.0, 20.0}) {
                    QImage paths, picture;
                    QVERIFY(paintBoth(boxShape(2, QRectF(30, top, width, height)), QPointF(12, 0), 1, paths, picture));
                    QCOMPARE(picture, paths);
                }
        QCOMPARE(bubbleBoxPictureCount(), 1);
        QVERIFY(bubbleBoxPictureBytes() < 64 * 1024);
    }

    // Where copying device pixels would not give the same pixels, nothing is painted: the
    // caller draws the paths.
    void refusesWhatItCannotCopy() {
        const BubbleBoxShape box = boxShape(0, QRectF(24, 10, 200, 60));
        QImage image = canvas(QSize(300, 100), 1.5);
        {
            QPainter p(&image);
            QVERIFY(!paintBubbleBoxPicture(p, box)); // a fractional ratio
        }
        image = canvas(QSize(300, 100), 1);
        {
            QPainter p(&image);
            p.rotate(10);
            QVERIFY(!paintBubbleBoxPicture(p, box));
        }
        {
            QPainter p(&image);
            p.setClipRect(0, 0, 100, 100);
            QVERIFY(!paintBubbleBoxPicture(p, box));
        }
        {
            QPainter p(&image);
            // Too small for a straight middle.
            QVERIFY(!paintBubbleBoxPicture(p, boxShape(1, QRectF(10, 10, 30, 30))));
        }
        QCOMPARE(image, canvas(QSize(300, 100), 1));
        QCOMPARE(bubbleBoxPictureCount(), 0);
    }
};

KAVELIN_TEST(BubbleBoxPictureTest)
#include "bubble_box_picture_test.moc"
