/*
 * Exercises the chat page's drop target from its sizing rule up to real drag events. The zone size
 * is checked as a plain function and then through the veil, which also keeps margins. Drops are
 * tried first by calling handleDrop with ready-made items, then by sending Qt enter, leave and
 * drop events to a shown window. The state followed throughout is the dragging flag, which the
 * veil's visibility must match while an asynchronous callback is pending, finished or failing. The
 * last test writes the veil to image files.
 */
#include "support/test_registry.h"

#include "chat_kit/chat_drop_target.h"
#include "runtime/async/shared_completion.h"
#include "support/async_test.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>
#include <stdexcept>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// The folder sits beside the executable's own directory and is created on demand. The theme's name
// ends the file name, so renders of one scene in several themes do not overwrite each other.
QString dropRenderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../composer-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

// A page under the target: a button that counts its clicks.
struct DropPage {
    // The button is a child of content, which is built without a parent and handed to the target
    // under test.
    QWidget *content = new QWidget;
    QPushButton *button = new QPushButton(QStringLiteral("Envoyer"), content);
    int clicks = 0;
    DropPage() {
        auto *layout = new QVBoxLayout(content);
        layout->addWidget(button);
        // The lambda captures this, so a DropPage must stay at its address and outlive any click;
        // copying it would leave the connection counting in the old object.
        QObject::connect(button, &QPushButton::clicked, [this]() { ++clicks; });
    }
};

} // namespace

// The chat page's drop target: the veil while files are dragged, the files handed on at the drop.
class ChatDropTargetTest final : public QObject {
    Q_OBJECT
private slots:
    // The visibility checks below follow an event at once, without waiting for an animation.
    void initTestCase() { motion::setInstant(true); }

    void zoneSize_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<QSizeF>("size");
        // The rows fit a width of 0.9 W held between 320 and 1100, and a height of 0.7 H raised to
        // 260 but capped at 0.9 H. For H = 340, 0.7 H is 238, so 260 applies. For H = 200 the cap
        // of 180 is below 260, and the cap wins.
        QTest::newRow("wide window") << 1400.0 << 900.0 << QSizeF(1100, 630);
        QTest::newRow("narrow window asks for 320") << 300.0 << 600.0 << QSizeF(320, 420);
        QTest::newRow("tall: 0.7 H") << 800.0 << 1000.0 << QSizeF(720, 700);
        QTest::newRow("short: at least 260") << 800.0 << 340.0 << QSizeF(720, 260);
        QTest::newRow("crossed bounds: 0.9 H") << 800.0 << 200.0 << QSizeF(720, 180);
        QTest::newRow("tiny") << 40.0 << 20.0 << QSizeF(320, 18);
    }
    void zoneSize() {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(QSizeF, size);
        const QSizeF got = chatDropZoneSize(width, height);
        QCOMPARE(got.width(), size.width());
        // An absolute tolerance, since a product such as 0.7 × 900 need not be exact in binary.
        QVERIFY(qAbs(got.height() - size.height()) < 1e-9);
    }

    void veilZoneFitsTheArea() {
        ChatDropVeil veil;
        veil.resize(300, 200); // the zone asks for 320 × 180: the 12 px margins limit it
        QCOMPARE(veil.zoneRect(), QRectF(12, 12, 276, 176));
        // Two 12 px margins leave 6 px of width and −4 px of height, so the zone must come out
        // empty rather than inverted.
        veil.resize(30, 20);
        QVERIFY(veil.zoneRect().isEmpty());
    }

    void dropsHandFilesOn() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("dossier"));
        QVERIFY(QDir().mkpath(folder));
        const QString a = dir.filePath(QStringLiteral("a.png"));
        const QString b = dir.filePath(QStringLiteral("b.pdf"));

        struct Case {
            const char *name;
            QList<ChatDroppedItem> items;
            // One inner list per expected callback call: {{a, b}} is a single call with two paths,
            // {} is no call.
            QList<QStringList> calls;
        };
        const QList<Case> cases{
            {"two files and a folder", {{a, false}, {folder, true}, {b, false}}, {{a, b}}},
            {"a folder alone", {{folder, true}}, {}},
            {"nothing", {}, {}},
        };
        for (const Case &c : cases) {
            DropPage page;
            QList<QStringList> calls;
            ChatDropTarget target(page.content, [&calls](QStringList paths) -> Task<void> {
                calls.append(paths);
                co_return;
            });
            // Raised by hand first; otherwise the flag would already be down and the check after
            // the drop would show nothing.
            target.setDragging(true);
            await(target.handleDrop(c.items));
            QCOMPARE(calls, c.calls);
            if (!c.items.isEmpty()) QVERIFY2(!target.dragging(), c.name);
        }
    }

    void theVeilGoesAtTheDropAndAFailureGoesOn() {
        DropPage page;
        SharedCompletion<void> gate;
        // The gate is captured by value, so completing the test's own copy must release the
        // callback waiting on this one.
        ChatDropTarget target(page.content, [gate](QStringList) -> Task<void> { co_await gate; });
        target.resize(800, 600);
        target.show();
        QVERIFY(QTest::qWaitForWindowExposed(&target));

        // Dragging over and leaving: the veil comes and goes, the page stays usable under it.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x.png"))});
        // Qt creates drop events ignored, so the acceptance checked below has to come from the
        // target. The event only points to mime, which must outlive it.
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(target.dragging());
        QVERIFY(target.veil()->isVisible());
        QVERIFY(target.veil()->testAttribute(Qt::WA_TransparentForMouseEvents));
        // QTest delivers the click straight to the button without asking which widget lies on top,
        // hence the separate check of the veil's mouse attribute.
        QTest::mouseClick(page.button, Qt::LeftButton);
        QCOMPARE(page.clicks, 1);
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&target, &leave);
        QVERIFY(!target.dragging());
        QVERIFY(!target.veil()->isVisible());

        // A drop hides the veil at once, while the callback is still working.
        QCoreApplication::sendEvent(&target, &enter);
        QVERIFY(target.dragging());
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // sendEvent returns while the callback is still suspended at the gate, so the next checks
        // see the state during the work.
        QCoreApplication::sendEvent(&target, &drop);
        QVERIFY(!target.dragging());
        QVERIFY(!target.veil()->isVisible());
        // A new drag meanwhile shows it again; the callback's end hides it.
        QCoreApplication::sendEvent(&target, &enter);
        QVERIFY(target.dragging());
        gate.complete();
        // Lets the released callback run to its end. No leave event was sent for the second drag.
        QCoreApplication::processEvents();
        QVERIFY(!target.dragging());

        // A failing callback: the veil hidden, its error handed to the caller.
        ChatDropTarget failing(new QWidget, [](QStringList) -> Task<void> {
            throw std::runtime_error("prep failed");
            // Never reached, but it makes the lambda a coroutine: the exception is then kept in
            // the Task instead of leaving the call itself.
            co_return;
        });
        failing.setDragging(true);
        const std::exception_ptr error = awaitError(failing.handleDrop({{QStringLiteral("/tmp/a.png"), false}}));
        QVERIFY(error);
        QVERIFY(!failing.dragging());

        // Drags without files are not taken.
        QMimeData text;
        text.setText(QStringLiteral("bonjour"));
        QDragEnterEvent textEnter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &textEnter);
        QVERIFY(!target.dragging());
    }

    void renders() {
        for (KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            auto *content = new QLabel(QStringLiteral("Conversation"));
            content->setAlignment(Qt::AlignCenter);
            auto *target = new ChatDropTarget(content, [](QStringList) -> Task<void> { co_return; });
            target->setDragging(true);
            QVERIFY(offscreen_render::renderToPng(target, QSize(900, 600), mode, dropRenderPath(QStringLiteral("drop-veil"), mode)));
            auto *tiny = new ChatDropTarget(new QWidget, [](QStringList) -> Task<void> { co_return; });
            // At 320 × 220 the margins limit both sides: the zone asks for 320 × 198 and gets 296
            // × 196.
            tiny->setDragging(true);
            QVERIFY(offscreen_render::renderToPng(tiny, QSize(320, 220), mode, dropRenderPath(QStringLiteral("drop-veil-tiny"), mode)));
        }
    }
};

// The .moc include below is needed because the Q_OBJECT class is declared in a .cpp file; Qt Test
// finds the private slots through that meta-object code.
KAVELIN_TEST(ChatDropTargetTest)
#include "drop_target_test.moc"
