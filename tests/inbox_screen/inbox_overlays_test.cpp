#include "support/test_registry.h"
#include "inbox_route_fixture.h"

#include "feedback/snack_bar_view.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

using namespace kavelin::theme;

namespace overlaystest {

using namespace inboxroute;

// The window's controls a click may be meant for: the top bar's and the list's (the list's scroll
// bar and rows are not widgets of their own).
QList<QWidget *> controlsOf(KavelinMatureWorkspacePage *page) {
    QList<QWidget *> controls;
    for (QWidget *part : {page->topBar(), static_cast<QWidget *>(page->listPanel())})
        for (QWidget *w : part->findChildren<QWidget *>())
            if ((qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)) && w->isVisible() && !w->size().isEmpty())
                controls.append(w);
    return controls;
}

QRect inWindow(const QWidget *w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

} // namespace overlaystest

// What lies over the inbox (a customer's news, a dialog) keeps the top bar and the list's
// controls in sight and within reach.
class InboxOverlaysTest final : public QObject {
    Q_OBJECT
private slots:
    void aCustomerWhoAllowsCallsIsToldBesideTheControls_data() {
        QTest::addColumn<int>("look");
        QTest::addColumn<QSize>("size");
        QTest::newRow("two panes, dark") << int(KavelinThemeMode::dark) << QSize(1280, 720);
        QTest::newRow("two panes, grey") << int(KavelinThemeMode::grey) << QSize(1280, 720);
        QTest::newRow("two panes, light") << int(KavelinThemeMode::light) << QSize(1280, 720);
        QTest::newRow("one pane, dark") << int(KavelinThemeMode::dark) << QSize(700, 800);
    }
    // The seeded customer of Douala allows calls 90 s after the start: the agent is told once, in
    // a bar that stays until closed, lying over none of the top bar's and the list's controls,
    // which keep their clicks.
    void aCustomerWhoAllowsCallsIsToldBesideTheControls() {
        using namespace overlaystest;
        QFETCH(int, look);
        QFETCH(QSize, size);
        const auto mode = KavelinThemeMode(look);
        InboxRouteFixture f;
        f.themes.setMode(mode);
        QVERIFY(f.start(kDouala, size));
        QVERIFY(f.settle(kDouala));
        f.serverClock.advance(91'000'000);
        f.clock.advance(91'000'000);
        KavelinFeedbackBoundary *messenger = KavelinFeedbackRoot::of(&f.window)->target();
        QVERIFY(messenger);
        QVERIFY(spinUntil([&]() { return messenger->currentSnackBar() != nullptr; }));
        QPointer<SnackBarView> bar = messenger->currentSnackBar();
        QVERIFY2(bar->bar().text.contains(QStringLiteral("a autorisé les appels WhatsApp")), qPrintable(bar->bar().text));
        kavelin::ui::motion::finishAll();
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();

        KavelinMatureWorkspacePage *page = f.screen(kDouala);
        const QRect shown = inWindow(bar);
        const QList<QWidget *> controls = controlsOf(page);
        QVERIFY(controls.size() > 5);
        for (QWidget *control : controls) {
            const QRect at = inWindow(control);
            QVERIFY2(!shown.intersects(at), qPrintable(QStringLiteral("the bar (%1,%2 %3×%4) lies over %5 at %6,%7")
                                                           .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())
                                                           .arg(control->objectName().isEmpty() ? QString::fromLatin1(control->metaObject()->className())
                                                                                                : control->objectName())
                                                           .arg(at.x()).arg(at.y())));
            QWidget *hit = f.window.childAt(at.center());
            QVERIFY2(hit && (hit == control || control->isAncestorOf(hit)), qPrintable(control->objectName()));
        }
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
        QDir().mkpath(dir);
        QVERIFY(f.window.grab().save(dir + QStringLiteral("/inbox-call-permission-toast-%1x%2-%3.png")
                                               .arg(size.width()).arg(size.height()).arg(kavelinThemeModeName(mode))));

        // It stays until closed.
        f.clock.advance(120'000'000);
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        QCOMPARE(messenger->currentSnackBar(), bar);
    }
};

KAVELIN_TEST(InboxOverlaysTest)

#include "inbox_overlays_test.moc"
