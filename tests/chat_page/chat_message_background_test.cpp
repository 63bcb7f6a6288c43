#include "support/test_registry.h"

#include "chat_page/chat_message_background.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace background_test {

constexpr double period = ChatUiMessageBackgroundPainter::tileHeight;

ChatUiMessageBackgroundPainter painterAt(double offset, KavelinThemeMode mode = KavelinThemeMode::light) {
    return ChatUiMessageBackgroundPainter::fromScheme(kavelinTheme(mode).scheme, offset);
}

QImage paintWhole(const ChatUiMessageBackgroundPainter &painter, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    painter.paint(p, QSizeF(size));
    return image;
}

// The scrolling layer alone, on a transparent image.
QImage paintPattern(const ChatUiMessageBackgroundPainter &painter, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    painter.paintPattern(p, QSizeF(size));
    return image;
}

// The largest difference of one channel between two pictures of one size (alpha included).
int worstDifference(const QImage &a, const QImage &b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)),
                              std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

QString backgroundRenderPath(const QString &name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../chat-page-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// A list of many rows in a look, with the background under it, as the chat page stacks them.
struct ScrolledList {
    QWidget holder;
    KavelinThemeController *controller = new KavelinThemeController(&holder);
    QListWidget *list = new QListWidget(&holder);
    ChatUiMessageBackground *background = nullptr;

    explicit ScrolledList(KavelinThemeMode mode, bool attached = true) {
        controller->setMode(mode);
        KavelinThemeScope::install(&holder, controller);
        for (int i = 0; i < 400; ++i) list->addItem(QStringLiteral("ligne %1").arg(i));
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        background = new ChatUiMessageBackground(attached ? list : nullptr, &holder);
        auto *layout = new QVBoxLayout(&holder);
        layout->addWidget(list);
        holder.resize(400, 300);
        background->setGeometry(list->geometry());
    }
};

} // namespace background_test

using namespace background_test;

// The chat page's painted message background: its period, its scroll, its repaint rule.
class ChatMessageBackgroundTest final : public QObject {
    Q_OBJECT
private slots:
    void init() { motion::setInstant(true); }

    void theShiftStaysWithinOnePeriod_data() {
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("shift");
        QTest::newRow("top") << 0.0 << 0.0;
        QTest::newRow("inside") << 460.0 << 460.0;
        QTest::newRow("one period") << period << 0.0;
        QTest::newRow("two periods and a bit") << 2 * period + 5.5 << 5.5;
        QTest::newRow("overscroll above the top") << -100.0 << period - 100;
        QTest::newRow("far above") << -3 * period - 1 << period - 1;
        QTest::newRow("a tiny negative: just under one period") << -1e-13 << period;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0.0;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 0.0;
    }
    void theShiftStaysWithinOnePeriod() {
        QFETCH(double, offset);
        QFETCH(double, shift);
        const double got = ChatUiMessageBackgroundPainter::shiftFor(offset);
        QVERIFY2(got >= 0 && got < period, qPrintable(QString::number(got)));
        QVERIFY2(std::abs(got - shift) < 1e-9, qPrintable(QString::number(got)));
    }

    // Offsets one period apart paint the same picture, a negative one that of its shift.
    void offsetsAPeriodApartPaintTheSame_data() {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::newRow("0 and 920") << 0.0 << period;
        QTest::newRow("-100 and 820") << -100.0 << period - 100;
        QTest::newRow("35 and 1875") << 35.0 << 2 * period + 35;
    }
    void offsetsAPeriodApartPaintTheSame() {
        QFETCH(double, a);
        QFETCH(double, b);
        const QSize size(420, 1300);
        const QImage first = paintWhole(painterAt(a), size);
        QCOMPARE(paintWhole(painterAt(b), size), first);
        QVERIFY(paintWhole(painterAt(a + 40), size) != first);
    }

    // The pattern moves up exactly as far as the list scrolls; the gradient does not move.
    void thePatternMovesUpByTheOffset() {
        const int width = 500;
        const int height = 700;
        const int offset = 460;
        const QImage still = paintPattern(painterAt(0), QSize(width, height + offset));
        const QImage moved = paintPattern(painterAt(offset), QSize(width, height));
        // The same pixels, up to the rounding of curves cut at another edge.
        const int worst = worstDifference(moved, still.copy(0, offset, width, height));
        QVERIFY2(worst <= 2, qPrintable(QString::number(worst)));
        // Something is drawn in the pattern layer at all (it is faint, not empty).
        int painted = 0;
        for (int y = 0; y < height; y += 3)
            for (int x = 0; x < width; x += 3) painted += qAlpha(moved.pixel(x, y)) > 0;
        QVERIFY2(painted > 200, qPrintable(QString::number(painted)));
    }

    // Fibres that start left of the page or end right of it are cut at its edges, not moved in.
    void fibresLeaveThePageAtItsEdges() {
        const QImage narrow = paintPattern(painterAt(0), QSize(300, 960));
        const QImage wide = paintPattern(painterAt(0), QSize(600, 960));
        int leftEdge = 0;
        for (int y = 0; y < 960; ++y) leftEdge += qAlpha(narrow.pixel(0, y)) > 0;
        QVERIFY(leftEdge > 0); // the first fibre starts at -0.06 of the width and crosses x = 0
        QVERIFY(narrow != wide.scaled(300, 960));
    }

    // The view's kept pictures paint what the painter paints (within the rounding of composing
    // the pattern apart), made once per look and size whatever the offset.
    void theKeptPicturesPaintTheSame_data() {
        QTest::addColumn<double>("offset");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("top") << 0.0 << qreal(1);
        QTest::newRow("inside a period") << 37.0 << qreal(1);
        QTest::newRow("across a seam") << 900.0 << qreal(1);
        QTest::newRow("overscroll") << -100.0 << qreal(1);
        QTest::newRow("between pixels, drawn directly") << 10.5 << qreal(1);
        QTest::newRow("twice the pixels") << 460.0 << qreal(2);
    }
    void theKeptPicturesPaintTheSame() {
        QFETCH(double, offset);
        QFETCH(qreal, ratio);
        const QSize size(480, 1100); // taller than a period: the period is copied twice
        const ChatUiMessageBackgroundPainter painter = painterAt(offset, KavelinThemeMode::dark);
        QImage direct(size * ratio, QImage::Format_ARGB32_Premultiplied);
        direct.setDevicePixelRatio(ratio);
        QImage kept = direct;
        {
            QPainter p(&direct);
            painter.paint(p, QSizeF(size));
        }
        ChatUiMessageBackgroundCache cache;
        for (int round = 0; round < 2; ++round) {
            QPainter p(&kept);
            cache.paint(p, painter, size, ratio);
        }
        const int worst = worstDifference(direct, kept);
        QVERIFY2(worst <= 2, qPrintable(QString::number(worst)));
        // Another offset and another look: the same pictures, then new ones.
        QImage again = kept;
        QPainter p(&again);
        const int builds = cache.builds();
        cache.paint(p, painterAt(offset + 2 * period + 3, KavelinThemeMode::dark), size, ratio);
        QCOMPARE(cache.builds(), builds);
        cache.paint(p, painterAt(offset, KavelinThemeMode::light), size, ratio);
        QCOMPARE(cache.builds(), offset == 10.5 ? 0 : builds + 1);
    }

    void repaintsOnlyWhenSomethingChanges_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("repaint");
        for (const char *name : {"nothing", "offset", "offset NaN", "surface", "primary", "secondary", "tertiary",
                                 "outline variant", "dark"})
            QTest::newRow(name) << QString::fromLatin1(name) << (QByteArray(name) != "nothing");
    }
    void repaintsOnlyWhenSomethingChanges() {
        QFETCH(QString, change);
        QFETCH(bool, repaint);
        const ChatUiMessageBackgroundPainter old = painterAt(120, KavelinThemeMode::dark);
        ChatUiMessageBackgroundPainter next = old;
        if (change == QLatin1String("offset")) next.scrollOffset = 121;
        if (change == QLatin1String("offset NaN")) next.scrollOffset = std::numeric_limits<double>::quiet_NaN();
        if (change == QLatin1String("surface")) next.surface = Qt::red;
        if (change == QLatin1String("primary")) next.primary = Qt::red;
        if (change == QLatin1String("secondary")) next.secondary = Qt::red;
        if (change == QLatin1String("tertiary")) next.tertiary = Qt::red;
        if (change == QLatin1String("outline variant")) next.outlineVariant = Qt::red;
        if (change == QLatin1String("dark")) next.dark = !next.dark;
        QCOMPARE(next.shouldRepaint(old), repaint);
        QCOMPARE(old.shouldRepaint(next), repaint);
        // A painter that is not a number never equals itself.
        if (change == QLatin1String("offset NaN")) QVERIFY(next.shouldRepaint(next));
    }

    // The view follows the list's scroll position; a scroll tick that changes nothing asks no paint.
    void followsTheListsScroll() {
        ScrolledList fx(KavelinThemeMode::dark);
        fx.holder.show();
        QScrollBar *bar = fx.list->verticalScrollBar();
        QVERIFY(bar->maximum() > 1000);
        QCOMPARE(fx.background->currentPainter().scrollOffset, 0.0);
        const int before = fx.background->repaintRequests();
        bar->setValue(930);
        QCOMPARE(fx.background->currentPainter().scrollOffset, 930.0);
        QCOMPARE(fx.background->repaintRequests(), before + 1);
        emit bar->valueChanged(930); // the same position told again
        QCOMPARE(fx.background->repaintRequests(), before + 1);
        // It lies under the list and lets every click through.
        QVERIFY(fx.background->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    // Without a list the pattern stays at offset 0.
    void withoutAListThePatternStaysAtTheTop() {
        ScrolledList fx(KavelinThemeMode::light, false);
        fx.holder.show();
        fx.list->verticalScrollBar()->setValue(500);
        QCOMPARE(fx.background->currentPainter().scrollOffset, 0.0);
    }

    // A change of look repaints with the fibre colours of the new look.
    void aChangeOfLookRepaints() {
        ScrolledList fx(KavelinThemeMode::light);
        fx.holder.show();
        QVERIFY(!fx.background->currentPainter().dark);
        const QImage light = fx.background->grab().toImage();
        const int before = fx.background->repaintRequests();
        fx.controller->setMode(KavelinThemeMode::dark);
        QVERIFY(fx.background->currentPainter().dark); // instant motion: the look applies at once
        QVERIFY(fx.background->repaintRequests() > before);
        QCOMPARE(fx.background->currentPainter().primary, kavelinTheme(KavelinThemeMode::dark).scheme.primary);
        QVERIFY(fx.background->grab().toImage() != light);
    }

    void renders_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    // The background alone, at the top and scrolled by a third of its period.
    void renders() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        for (const double offset : {0.0, 300.0}) {
            const ChatUiMessageBackgroundPainter painter = painterAt(offset, mode);
            QImage image(QSize(700, 720), QImage::Format_ARGB32_Premultiplied);
            QPainter p(&image);
            painter.paint(p, QSizeF(image.size()));
            p.end();
            QVERIFY(image.save(backgroundRenderPath(QStringLiteral("chat-message-background-%1-%2")
                                              .arg(kavelinThemeModeName(mode))
                                              .arg(int(offset)))));
        }
    }
};

KAVELIN_TEST(ChatMessageBackgroundTest)
#include "chat_message_background_test.moc"
