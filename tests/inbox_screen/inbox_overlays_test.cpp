/*
 * Checks that what opens over the inbox leaves the controls around it usable, in three cases: a
 * call-permission snack bar, the queue delay dialog, and a new-message banner shown while a sheet
 * is open. Each test starts the inbox route in a given theme and window size, brings up the
 * overlay, ends its animations and lets the layouts run before it measures. Positions are compared
 * in window coordinates, and childAt() tells which widget a click would reach. The tests also save
 * pictures of the window in a folder beside the program's own.
 */
#include "support/test_registry.h"
#include "inbox_route_fixture.h"

#include "feedback/snack_bar_view.h"
#include "notifications/kavelin_in_app_notification_presenter.h"
#include "notifications/kavelin_notification_event.h"
#include "popups/kavelin_movable_popup.h"
#include "popups/kavelin_popup_drag_handle.h"
#include "popups/kavelin_popups.h"
#include "queue_delay/queue_delay_form_dialog.h"
#include "ui/overlay_host.h"
#include "workspace_picker/kavelin_workspace_selector.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace kavelin::theme;

namespace overlaystest {

using namespace inboxroute;

// The window's controls a click may be meant for: the top bar's (its workspace selector among
// them) and the list's (the list's scroll bar and rows are not widgets of their own).
QList<QWidget *> controlsOf(KavelinMatureWorkspacePage *page) {
    QList<QWidget *> controls;
    // Widgets that are hidden or have no area are left out: the agent cannot see them, and a hit
    // test at their centre could not find them.
    for (QWidget *part : {page->topBar(), static_cast<QWidget *>(page->listPanel())})
        for (QWidget *w : part->findChildren<QWidget *>())
            if ((qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) ||
                 qobject_cast<kavelin::workspace::KavelinWorkspaceSelector *>(w)) &&
                w->isVisible() && !w->size().isEmpty())
                controls.append(w);
    return controls;
}

// Maps to the top-level window, so that widgets with different parents, such as an overlay and a
// button of the top bar, can be compared.
QRect inWindow(const QWidget *w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

} // namespace overlaystest

// What lies over the inbox (a customer's news, a dialog) keeps the top bar and the list's
// controls in sight and within reach.
class InboxOverlaysTest final : public QObject {
    Q_OBJECT
private slots:
    void aCustomerWhoAllowsCallsIsToldBesideTheControls_data() {
        // The theme travels as an int, which Qt Test can store without a metatype declaration, and
        // the test turns it back into the enum. The column names must match those given to QFETCH.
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
        // The clocks count microseconds, so this is 91 s, one second past the moment the customer
        // allows calls. The server's clock moves first, so that whatever the app's timers ask for
        // meets a server that already has the news.
        f.serverClock.advance(91'000'000);
        f.clock.advance(91'000'000);
        KavelinFeedbackBoundary *messenger = KavelinFeedbackRoot::of(&f.window)->target();
        QVERIFY(messenger);
        QVERIFY(spinUntil([&]() { return messenger->currentSnackBar() != nullptr; }));
        QPointer<SnackBarView> bar = messenger->currentSnackBar();
        QVERIFY2(bar->bar().text.contains(QStringLiteral("a autorisé les appels WhatsApp")), qPrintable(bar->bar().text));
        // A bar measured while it moves in would be in a passing place; ending the motions and
        // running the event loop a few times gives its final rectangle.
        kavelin::ui::motion::finishAll();
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();

        KavelinMatureWorkspacePage *page = f.screen(kDouala);
        const QRect shown = inWindow(bar);
        const QList<QWidget *> controls = controlsOf(page);
        // Guards the loop over the controls, which would pass without checking anything if the
        // list were empty.
        QVERIFY(controls.size() > 5);
        QVERIFY(page->topBar()->findChild<kavelin::workspace::KavelinWorkspaceSelector *>());
        for (QWidget *control : controls) {
            const QRect at = inWindow(control);
            // Two checks per control: the rectangles may not overlap even at a corner, and the
            // widget found at the control's centre must be the control or something inside it. The
            // second also catches any other widget that covers the control.
            QVERIFY2(!shown.intersects(at), qPrintable(QStringLiteral("the bar (%1,%2 %3×%4) lies over %5 at %6,%7")
                                                           .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())
                                                           .arg(control->objectName().isEmpty() ? QString::fromLatin1(control->metaObject()->className())
                                                                                                : control->objectName())
                                                           .arg(at.x()).arg(at.y())));
            QWidget *hit = f.window.childAt(at.center());
            QVERIFY2(hit && (hit == control || control->isAncestorOf(hit)), qPrintable(control->objectName()));
        }
        // Size and theme are part of the picture's name, so the rows of this test do not overwrite
        // each other's.
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
        QDir().mkpath(dir);
        QVERIFY(f.window.grab().save(dir + QStringLiteral("/inbox-call-permission-toast-%1x%2-%3.png")
                                               .arg(size.width()).arg(size.height()).arg(kavelinThemeModeName(mode))));

        // It stays until closed.
        f.clock.advance(120'000'000);
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        QCOMPARE(messenger->currentSnackBar(), bar);
    }

    void theQueueDelayDialogKeepsBelowTheTopBar_data() {
        QTest::addColumn<int>("look");
        QTest::addColumn<QSize>("size");
        // Three sizes times three themes give nine rows. 1024×560 is the lowest window, where the
        // form has the least height and depends most on scrolling.
        for (const QSize size : {QSize(1280, 720), QSize(700, 800), QSize(1024, 560)})
            for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light})
                QTest::newRow(qPrintable(QStringLiteral("%1×%2, %3").arg(size.width()).arg(size.height()).arg(kavelinThemeModeName(mode))))
                    << int(mode) << size;
    }
    // "Nouveau Queue Delay" from the top bar: the dialog, its frame and its handle lie below the
    // bar; scrolled to its end, its last buttons show whole, before and after a refused save
    // shows its errors.
    void theQueueDelayDialogKeepsBelowTheTopBar() {
        using namespace overlaystest;
        QFETCH(int, look);
        QFETCH(QSize, size);
        const auto mode = KavelinThemeMode(look);
        kavelin::ui::motion::setInstant(true);
        InboxRouteFixture f;
        f.themes.setMode(mode);
        QVERIFY(f.start(kDouala, size));
        QVERIFY(f.settle(kDouala));
        KavelinMatureWorkspacePage *page = f.screen(kDouala);
        QAbstractButton *open = nullptr;
        for (QAbstractButton *button : page->topBar()->findChildren<QAbstractButton *>())
            if (button->toolTip() == QStringLiteral("Nouveau Queue Delay") || button->accessibleName() == QStringLiteral("Nouveau Queue Delay"))
                open = button;
        QVERIFY(open);
        open->click();
        kavelin::relance::QueueDelayFormDialog *dialog = nullptr;
        // The dialog is looked up anew at each turn, since it need not exist right after the
        // click. Its fields and sales catalog must be loaded too, or content arriving later could
        // change the form being measured. Advancing by zero leaves the fake time where it is.
        QVERIFY(spinUntil([&]() {
            f.clock.advance(0);
            dialog = f.window.findChild<kavelin::relance::QueueDelayFormDialog *>();
            return dialog && dialog->view() == kavelin::relance::QueueDelayFormDialog::View::form &&
                   !dialog->controller().fields().loading && !dialog->controller().fields().salesCatalogLoading;
        }));
        const auto settleFrame = [&]() {
            kavelin::ui::motion::finishAll();
            for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
        };
        settleFrame();
        const QRect bar = inWindow(page->topBar());
        auto *frame = kavelin::message::kavelinPopupOf(dialog);
        QVERIFY(frame);
        const QRect shown = inWindow(dialog);
        // Strictly greater, because QRect::bottom() is the last pixel row inside the rectangle: a
        // bar at 0 with a height of 56 ends at 55, and the dialog may start at 56. Likewise a
        // window 720 high ends at row 719, the lowest value the check on shown.bottom() lets
        // through.
        QVERIFY2(shown.top() > bar.bottom(), qPrintable(QStringLiteral("the dialog's top %1, the bar's bottom %2").arg(shown.top()).arg(bar.bottom())));
        if (frame->isHandleShown()) QVERIFY(inWindow(frame->handle()).top() > bar.bottom());
        QVERIFY(shown.bottom() < size.height());

        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
        QDir().mkpath(dir);
        auto *scroll = dialog->findChild<QScrollArea *>(QStringLiteral("queue_delay_form_scroll"));
        QVERIFY(scroll);
        for (const QString &stage : {QStringLiteral("open"), QStringLiteral("refused")}) {
            if (stage == QStringLiteral("refused")) {
                // A save asked of the empty form (the key's road; the buttons wait for a name).
                await(dialog->controller().saveFromButton(false));
                settleFrame();
                QCOMPARE(dialog->controller().fields().formError.value_or(QString()), QStringLiteral("Le nom complet est requis."));
            }
            // The errors can make the form taller, so the scroll range is read again at each stage
            // and not kept from the first.
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            settleFrame();
            const QRect viewport = inWindow(scroll->viewport());
            for (const char *name : {"queue_delay_cancel_button", "queue_delay_save_button", "queue_delay_save_open_button"}) {
                auto *button = dialog->findChild<QAbstractButton *>(QString::fromLatin1(name));
                QVERIFY(button && button->isVisible());
                const QRect at = inWindow(button);
                // The whole button has to be inside the viewport, not just its top edge. The width
                // check then makes sure that the layout has not squeezed it below the room it asks
                // for.
                QVERIFY2(viewport.contains(at), qPrintable(QStringLiteral("%1 at %2..%3, the view ends at %4")
                                                               .arg(QString::fromLatin1(name)).arg(at.top()).arg(at.bottom()).arg(viewport.bottom())));
                QVERIFY2(button->width() >= button->sizeHint().width(), name);
            }
            QVERIFY(f.window.grab().save(dir + QStringLiteral("/inbox-queue-delay-%1-%2x%3-%4.png")
                                                   .arg(stage).arg(size.width()).arg(size.height()).arg(kavelinThemeModeName(mode))));
        }
        dialog->findChild<QAbstractButton *>(QStringLiteral("queue_delay_cancel_button"))->click();
        QVERIFY(spinUntil([&]() {
            // A widget released with deleteLater() can still be found until its DeferredDelete
            // event is handled, and processing events alone may not do that. Sending these events
            // by hand lets findChild() come back empty.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !f.window.findChild<kavelin::relance::QueueDelayFormDialog *>();
        }));
    }

    void aClickOnTheBannerLeavesAnOpenSheetOpen_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    // A customer writes while an offer sheet is open over the inbox: the new-message banner is in
    // sight above the sheet's barrier, and a click on it (where the window's hit-testing sends it)
    // is the banner's: its close takes the banner away, the sheet stays open.
    void aClickOnTheBannerLeavesAnOpenSheetOpen() {
        using namespace overlaystest;
        using namespace kavelin::notifications;
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        const QSize size(1280, 720);
        InboxRouteFixture f;
        f.themes.setMode(mode);
        QVERIFY(f.start(kDouala, size));
        QVERIFY(f.settle(kDouala));
        KavelinMatureWorkspacePage *page = f.screen(kDouala);
        const auto settleFrame = [&]() {
            kavelin::ui::motion::finishAll();
            for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
        };

        QPointer<QWidget> sheet;
        bool sheetClosed = false;
        KavelinSheetOptions options;
        options.isScrollControlled = true;
        options.showDragHandle = false;
        const KavelinPopupBuilder builder = [&sheet](QWidget *) -> QWidget * {
            sheet = new QWidget;
            sheet->setObjectName(QStringLiteral("offer_sheet_stand_in"));
            // The sheet takes 420 of the window's 720 pixels, which leaves 300 for the top bar,
            // the banner and the bare barrier.
            sheet->setFixedHeight(420);
            auto *column = new QVBoxLayout(sheet);
            column->setContentsMargins(16, 56, 16, 16);
            for (const char *text : {"Prix comptant", "Acompte", "Mensualités", "Envoyer l'offre"})
                column->addWidget(new QPushButton(QString::fromUtf8(text), sheet));
            column->addStretch();
            return sheet;
        };
        // The values come in as parameters and not as captures: a coroutine copies its parameters
        // into its frame, while captures live in the lambda object, which is gone at the end of
        // this statement. The flag turns true only once the sheet's await returns, and the
        // variable behind it has to outlive the coroutine.
        [](QWidget *context, KavelinPopupBuilder builder, KavelinSheetOptions options, bool *closed) -> Task<void> {
            co_await showKavelinModalBottomSheet(context, builder, options);
            *closed = true;
        }(page, builder, options, &sheetClosed);
        settleFrame();
        QVERIFY(sheet && sheet->isVisible());

        Json row{{"family", "kavelin_message"}, {"event_id", "e-sheet"},  {"workspace_id", kDouala},
                 {"conversation_id", "c-sheet"}, {"recipient_user_id", "u"}, {"product", "kavelin_workspace"},
                 {"channel", "whatsapp"},        {"contact_name", "Awa Diop"}, {"preview", "Bonjour, ma commande ?"}};
        const auto event = KavelinNotificationEvent::tryParse(row, Instant::fromMicros(0));
        QVERIFY(event);
        // The inbox page's own slot, under its top bar, shows it as the presenter does.
        auto *slot = page->window()->findChild<KavelinNotificationBannerSlot *>();
        QVERIFY(slot);
        QPointer<KavelinNotificationBanner> banner = new KavelinNotificationBanner(*event, true);
        // The signal only says that closing was asked; the slot does the removal. With the slot as
        // context, the connection ends if the slot is destroyed.
        QObject::connect(banner, &KavelinNotificationBanner::closeRequested, slot, [slot]() { slot->removeBanner(); });
        slot->showBanner(banner);
        settleFrame();
        QVERIFY(banner && banner->isVisible());

        // The banner's text, "Ouvrir" and close each get their own clicks, clear of the sheet.
        const QRect sheetAt = inWindow(sheet);
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
        QDir().mkpath(dir);
        QVERIFY(f.window.grab().save(dir + QStringLiteral("/inbox-banner-over-sheet-%1.png").arg(kavelinThemeModeName(mode))));
        for (QWidget *own : {static_cast<QWidget *>(banner.data()), static_cast<QWidget *>(banner->openButton()),
                             static_cast<QWidget *>(banner->closeButton())}) {
            const QRect at = inWindow(own);
            // The banner is probed over its text, 24 pixels from its left edge at half height,
            // because one of its buttons could take a hit elsewhere. A banner 80 high at (300, 60)
            // is probed at (324, 100); the buttons are probed at their centre.
            const QPoint probe = own == banner ? at.topLeft() + QPoint(24, at.height() / 2) : at.center();
            QVERIFY(!sheetAt.contains(probe));
            QWidget *hit = f.window.childAt(probe);
            QVERIFY2(hit && (hit == own || own->isAncestorOf(hit)),
                     qPrintable(QStringLiteral("%1 gets %2").arg(QString::fromLatin1(own->metaObject()->className()),
                                                                  hit ? QString::fromLatin1(hit->metaObject()->className()) : QStringLiteral("nothing"))));
        }

        // A click on the text is the banner's: the sheet stays open and the banner stays.
        const QRect bannerAt = inWindow(banner);
        // Sent to the native window and not to the banner, so that Qt picks the receiver as it
        // does for a real click. A click given to the banner widget directly would arrive even if
        // the barrier covered it.
        QTest::mouseClick(f.window.windowHandle(), Qt::LeftButton, {}, bannerAt.topLeft() + QPoint(24, bannerAt.height() / 2));
        settleFrame();
        QVERIFY(!sheetClosed);
        QVERIFY(sheet && sheet->isVisible());
        QVERIFY(banner && banner->isVisible());

        // Its close takes the banner away and leaves the sheet open.
        QTest::mouseClick(f.window.windowHandle(), Qt::LeftButton, {}, inWindow(banner->closeButton()).center());
        settleFrame();
        QVERIFY(!slot->banner() && !slot->isVisible());
        QVERIFY(!sheetClosed);
        QVERIFY(sheet && sheet->isVisible());
        // With the banner gone, the barrier is whole again: a click where it was is the sheet's.
        QWidget *hit = f.window.childAt(bannerAt.topLeft() + QPoint(24, bannerAt.height() / 2));
        // The same point belonged to the banner inside the page; the widget found there now must
        // lie outside the page.
        QVERIFY(hit && !page->isAncestorOf(hit));
        // Closing the sheet at the end shows that the flag does follow it, which gives the earlier
        // checks for false their meaning. It also lets the coroutine finish while the local
        // variable it writes to still exists.
        kavelin::ui::OverlayHost::of(&f.window)->closeAll();
        settleFrame();
        QVERIFY(sheetClosed);
    }
};

KAVELIN_TEST(InboxOverlaysTest)

#include "inbox_overlays_test.moc"
