/*
 * Checks the conversation context menu at three levels. Pure tests turn a set of inputs into
 * sections, estimate their height and place a rectangle for a pointer position, with no window.
 * Window tests then open the menu in an overlay, drive it by clicks and watch the returned task,
 * which becomes ready once the menu has closed and any chosen action has run. Opening, clicking
 * and closing take effect through the event loop, so these tests call settle() before looking at
 * the result.
 */
#include "support/test_registry.h"

#include "conversation_list/conversation_context_menu.h"
#include "app_widgets/kavelin_context_menu_position.h"
#include "popups/kavelin_movable_popup.h"
#include "popups/kavelin_popup_drag_handle.h"
#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"
#include "widgets/qz_popup_surface.h"

#include "chat_tiles_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTest>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace kavelin::widgets;

namespace {

// The lambda captures nothing, so its coroutine never reaches back into a closure that may already
// be gone. Its presence alone is what makes an entry eligible for the menu.
ConversationContextMenuInputs::Action noop() {
    return []() -> Task<void> { co_return; };
}

// Every callback present.
ConversationContextMenuInputs fullInputs() {
    // Opposite actions, such as archive and unarchive, are both supplied, so whichever entry is
    // missing from the result was left out because of the state. Tests then change the state
    // fields one case at a time.
    ConversationContextMenuInputs in;
    in.channel = QStringLiteral("whatsapp");
    in.status = QStringLiteral("open");
    in.canMarkUnread = true;
    in.archive = in.assign = in.blacklistNumber = in.blockNumber = in.deleteConversation = noop();
    in.markRead = in.markUnread = in.queueDelay = in.unarchive = in.unassign = noop();
    in.unblacklistNumber = in.unblockNumber = in.onPurgeConversationCache = noop();
    // Set apart from the chain above because this callback takes the menu's anchor point, while
    // the others take no argument.
    in.setLabels = [](QPoint) -> Task<void> { co_return; };
    return in;
}

// Flattens the sections into one list, in display order, so a single comparison covers grouping,
// order and wording. The "#" keeps a section title from being mistaken for an entry when a test
// searches the list for a label.
QStringList labels(const QList<ConversationMenuSection> &sections) {
    QStringList out;
    for (const auto &s : sections) {
        out << QStringLiteral("#") + s.title;
        for (const auto &i : s.items) out << i.label;
    }
    return out;
}

// A themed window of 900 × 700 that hosts the overlay for the click and scroll tests. Instant
// motion is switched on first, and the theme is installed before the window is shown, so a menu
// opened later finds both in place. The instant setting isn't restored afterwards.
struct MenuWindow {
    QWidget window;
    KavelinThemeController controller;
    MenuWindow() {
        motion::setInstant(true);
        KavelinThemeScope::install(&window, &controller);
        window.resize(900, 700);
        window.show();
    }
    // Finds the entries of the topmost overlay by object name, which leaves out other buttons such
    // as those of the popup frame. With no overlay open the list is empty, and the count is tested
    // first so that topContent() isn't used in that case.
    QList<QAbstractButton *> items() const {
        auto *host = OverlayHost::of(const_cast<QWidget *>(&window));
        if (!host->count()) return {};
        QList<QAbstractButton *> out;
        for (auto *b : host->topContent()->findChildren<QAbstractButton *>(QStringLiteral("kavelin.conversation_menu.item")))
            out << b;
        return out;
    }
};

} // namespace

class ConversationMenuTest : public QObject {
    Q_OBJECT
private slots:
    void sectionsFollowCallbacksAndState() {
        ConversationContextMenuInputs in = fullInputs();
        // Three unread messages select "Marquer comme lu"; "Marquer comme non lu" stays out
        // although its callback and capability are both present. Likewise the open status selects
        // archiving over unarchiving.
        in.unreadCount = 3;
        QCOMPARE(labels(buildConversationMenuSections(in)),
                 (QStringList{"#Organisation", "Étiqueter", "Queue Delay", "Assigner", "Retirer l’assignation", "#Suivi",
                              "Marquer comme lu", "Archiver la conversation", "#Protection", "Bloquer ce numéro WhatsApp",
                              "Ajouter à la liste noire", "#Maintenance", "Purger le cache de cette conversation",
                              "#Danger", "Supprimer la conversation"}));
        const auto sections = buildConversationMenuSections(in);
        // Danger is marked on the section and on its entry separately, so both flags are checked.
        // The full list has just been compared, so last() and first() can't meet an empty list
        // here.
        QVERIFY(sections.last().danger && sections.last().items.first().danger);
        QCOMPARE(sections.first().items.first().color, QColor(0x2D, 0xD4, 0xBF));
    }

    // Each row names labels that must appear and labels that must not. Entries in neither list go
    // unchecked, so an empty list asserts nothing for that side.
    void readStateArchiveAndProtection_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("status");
        // The column type must match the values exactly, which is why the rows write 0LL: a plain
        // 0 would be an int and Qt Test would reject it.
        QTest::addColumn<qlonglong>("unread");
        QTest::addColumn<bool>("canMarkUnread");
        QTest::addColumn<bool>("blacklisted");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // The callback for marking unread is supplied in this row too, so only the missing
        // capability keeps the entry away.
        QTest::newRow("read, no capability") << "whatsapp" << "open" << 0LL << false << false << false << QStringList{}
                                             << QStringList{"Marquer comme lu", "Marquer comme non lu"};
        QTest::newRow("read, capability") << "whatsapp" << "open" << 0LL << true << false << false
                                          << QStringList{"Marquer comme non lu"} << QStringList{"Marquer comme lu"};
        // The capital C shows that the status is compared without regard to case.
        QTest::newRow("Closed in any case") << "whatsapp" << "Closed" << 0LL << false << false << false
                                            << QStringList{"Désarchiver la conversation"}
                                            << QStringList{"Archiver la conversation"};
        QTest::newRow("other status") << "whatsapp" << "pending" << 0LL << false << false << false << QStringList{}
                                      << QStringList{"Archiver la conversation", "Désarchiver la conversation"};
        // Blacklisting takes precedence: both blocking entries disappear, even though the number
        // is also blocked, and removal from the blacklist is what remains.
        QTest::newRow("blacklisted and blocked") << "whatsapp" << "open" << 0LL << false << true << true
                                                 << QStringList{"Retirer de la liste noire"}
                                                 << QStringList{"Bloquer ce numéro WhatsApp", "Débloquer ce numéro WhatsApp",
                                                                "Ajouter à la liste noire"};
        QTest::newRow("blocked") << "whatsapp" << "open" << 0LL << false << false << true
                                 << QStringList{"Débloquer ce numéro WhatsApp", "Ajouter à la liste noire"}
                                 << QStringList{"Bloquer ce numéro WhatsApp"};
        // Blocking depends on the channel: here no wording of it is offered, though its callback
        // is present, while the blacklist entry stays.
        QTest::newRow("messenger") << "messenger" << "open" << 0LL << false << false << false
                                   << QStringList{"Ajouter à la liste noire"}
                                   << QStringList{"Bloquer ce numéro WhatsApp", "Bloquer ce visiteur", "Bloquer ce membre"};
        // Surrounding spaces, the capital and the plural are all tolerated when the channel is
        // matched.
        QTest::newRow("visitor") << " Visitors " << "open" << 0LL << false << false << false
                                 << QStringList{"Bloquer ce visiteur"} << QStringList{};
        QTest::newRow("member blocked") << "member" << "open" << 0LL << false << false << true
                                        << QStringList{"Débloquer ce membre"} << QStringList{};
    }

    void readStateArchiveAndProtection() {
        QFETCH(QString, channel);
        QFETCH(QString, status);
        QFETCH(qlonglong, unread);
        QFETCH(bool, canMarkUnread);
        QFETCH(bool, blacklisted);
        QFETCH(bool, blocked);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        ConversationContextMenuInputs in = fullInputs();
        in.channel = channel;
        in.status = status;
        in.unreadCount = unread;
        in.canMarkUnread = canMarkUnread;
        in.blacklisted = blacklisted;
        in.blocked = blocked;
        const QStringList shown = labels(buildConversationMenuSections(in));
        for (const QString &label : present) QVERIFY2(shown.contains(label), qPrintable(label));
        for (const QString &label : absent) QVERIFY2(!shown.contains(label), qPrintable(label));
    }

    // Checks the two calculations that decide the menu's rectangle: the height its sections ask
    // for, then where a card of a given height goes.
    void heightEstimateAndPlacement() {
        ConversationContextMenuInputs in = fullInputs();
        in.unreadCount = 2;
        const auto sections = buildConversationMenuSections(in);
        // 25 + (23 + 42 × 4) + (23 + 42 × 2) + (23 + 42 × 2) + (23 + 42) + (23 + 42) + 10 × 4
        QCOMPARE(estimateConversationMenuHeight(sections), 25.0 + 191 + 107 + 107 + 65 + 65 + 40);
        // With no section there is no gap to count either. A formula that blindly used sections −
        // 1 gaps would give 25 − 10 = 15 here.
        QCOMPARE(estimateConversationMenuHeight({}), 25.0);

        const QMarginsF insets(10, 10, 10, 10);
        const QSizeF screen(800, 600);
        // Room below: opens downward at the anchor.
        QCOMPARE(positionKavelinContextMenu({100, 50}, insets, screen, 300), QRectF(100, 50, 248, 300));
        // Near the bottom: opens upwards, ending at the anchor.
        QCOMPARE(positionKavelinContextMenu({100, 560}, insets, screen, 300), QRectF(100, 260, 248, 300));
        // Near the right edge: clamped inside the insets.
        QCOMPARE(positionKavelinContextMenu({790, 50}, insets, screen, 100).left(), 800 - 10 - 248.0);
        // Taller than the screen: limited to what is available and clamped to the top inset.
        const QRectF tall = positionKavelinContextMenu({100, 300}, insets, screen, 2000);
        // Insets of 10 at top and bottom leave 600 − 20 = 580 of the 2000 asked for, which fills
        // the whole range from 10 to 590.
        QCOMPARE(tall.top(), 10.0);
        QCOMPARE(tall.height(), 580.0);
        // Too tall for the room below, but with less room above: downwards, moved up to fit.
        QCOMPARE(positionKavelinContextMenu({100, 250}, insets, screen, 400), QRectF(100, 190, 248, 400));
    }

    // The placement's own cases: a 1000 × 800 screen with insets of 10.
    void placementOnALargeScreen_data() {
        // The rules: open downwards if the height fits below the anchor, otherwise towards the
        // side with more room, then clamp inside the insets.
        QTest::addColumn<QPointF>("anchor");
        QTest::addColumn<double>("desired");
        QTest::addColumn<QRectF>("expected");
        QTest::addColumn<QSizeF>("screen");
        const QSizeF large(1000, 800);
        // Below the anchor 790 − 700 = 90 is left, less than 300, so the menu ends at 700 and
        // starts at 400. Its left edge is held to 990 − 248 = 742.
        QTest::newRow("low right: upwards") << QPointF(900, 700) << 300.0 << QRectF(742, 400, 248, 300) << large;
        QTest::newRow("on the last row: upwards") << QPointF(400, 785) << 300.0 << QRectF(400, 485, 248, 300) << large;
        QTest::newRow("high left: downwards") << QPointF(100, 100) << 300.0 << QRectF(100, 100, 248, 300) << large;
        QTest::newRow("taller than the screen") << QPointF(100, 100) << 2000.0 << QRectF(100, 10, 248, 780) << large;
        // The usual width of 248 doesn't fit, so it shrinks to 200 − 20 = 180 and the left edge
        // moves to the inset.
        QTest::newRow("narrow screen") << QPointF(100, 100) << 300.0 << QRectF(10, 100, 180, 300) << QSizeF(200, 800);
        // There is 140 below and 240 above. Upwards wins, but 250 − 300 = −50 lies off the screen,
        // so the top is clamped to 10.
        QTest::newRow("short screen, low: upwards, clamped")
            << QPointF(100, 250) << 300.0 << QRectF(100, 10, 248, 300) << QSizeF(1000, 400);
        // There is 240 below and 140 above. Downwards wins, and the top moves up to 390 − 300 = 90
        // so that the bottom meets the inset.
        QTest::newRow("short screen, high: downwards, moved up")
            << QPointF(100, 150) << 300.0 << QRectF(100, 90, 248, 300) << QSizeF(1000, 400);
    }
    void placementOnALargeScreen() {
        QFETCH(QPointF, anchor);
        QFETCH(double, desired);
        QFETCH(QRectF, expected);
        QFETCH(QSizeF, screen);
        const QRectF placed = positionKavelinContextMenu(anchor, QMarginsF(10, 10, 10, 10), screen, desired);
        QCOMPARE(placed, expected);
        // With room below, the menu starts at the pointer; it never lies wholly away from it.
        if (desired <= screen.height() - 10 - anchor.y()) QCOMPARE(placed.top(), anchor.y());
        // Both bounds are inclusive because a menu opened upwards ends exactly at the anchor.
        // QRectF::bottom() is top plus height, without the minus one of QRect.
        QVERIFY(placed.top() <= anchor.y() && placed.bottom() >= anchor.y());
    }

    // With no callbacks there is nothing to list, so the task must be finished on return, before
    // any event is processed, and no overlay may be left behind.
    void noActionShowsNoMenu() {
        MenuWindow w;
        ConversationContextMenuInputs in;
        in.channel = QStringLiteral("whatsapp");
        auto task = showConversationContextMenu(&w.window, w.window.mapToGlobal(QPoint(50, 50)), in);
        QVERIFY(task.isReady());
        QCOMPARE(OverlayHost::of(&w.window)->count(), 0);
    }

    // Follows one menu through to an action and a second one to dismissal. The caller's task has
    // to finish both ways, or code awaiting the menu would hang after a tap outside.
    void choosingRunsTheActionAndOutsideTapRunsNothing() {
        MenuWindow w;
        // The actions hold references to this list, so it is declared before the inputs and tasks
        // and outlives them.
        QStringList ran;
        ConversationContextMenuInputs in;
        in.channel = QStringLiteral("whatsapp");
        in.status = QStringLiteral("open");
        in.archive = [&ran]() -> Task<void> {
            ran << QStringLiteral("archive");
            co_return;
        };
        // Records the point it receives, to show that the action gets the anchor the menu was
        // opened with, still in global coordinates.
        in.setLabels = [&ran](QPoint anchor) -> Task<void> {
            ran << QStringLiteral("labels@%1,%2").arg(anchor.x()).arg(anchor.y());
            co_return;
        };
        const QPoint anchor = w.window.mapToGlobal(QPoint(120, 80));
        auto first = showConversationContextMenu(&w.window, anchor, in);
        chattilestest::settle();
        // Two callbacks give two entries, and labelling comes first because its section precedes
        // the one with archiving, whatever order they were assigned in.
        QCOMPARE(w.items().size(), 2);
        QCOMPARE(w.items().first()->accessibleName(), QStringLiteral("Étiqueter"));
        w.items().first()->click();
        chattilestest::settle();
        QVERIFY(first.isReady());
        QCOMPARE(ran, QStringList{QStringLiteral("labels@%1,%2").arg(anchor.x()).arg(anchor.y())});

        // A tap beside the card closes it without running anything.
        ran.clear();
        auto second = showConversationContextMenu(&w.window, anchor, in);
        chattilestest::settle();
        QWidget *page = OverlayHost::of(&w.window)->topContent();
        QVERIFY(page);
        // findChild() looks at descendants and not at the object itself, so the next step covers
        // the case where the top content is the named page.
        QWidget *menuPage = page->findChild<QWidget *>(QStringLiteral("kavelin.conversation_menu"));
        if (!menuPage && page->objectName() == QLatin1String("kavelin.conversation_menu")) menuPage = page;
        QVERIFY(menuPage);
        // mouseClick() takes coordinates of the widget it is given, so the window point goes
        // through global coordinates. By the height formula two sections of one entry need 25 + 65
        // + 65 + 10 = 165, so a card opened at (120, 80) stays well clear of (800, 650).
        const QPoint outside = menuPage->mapFromGlobal(w.window.mapToGlobal(QPoint(800, 650)));
        QTest::mouseClick(menuPage, Qt::LeftButton, {}, outside);
        chattilestest::settle();
        QVERIFY(second.isReady());
        QVERIFY(ran.isEmpty());
    }

    // Opened from a page under the window's look (the overlay lies outside it, as in the
    // program's window), the menu and its "Déplacer" handle are drawn in that look.
    void theMenuTakesThePagesLook_data() {
        QTest::addColumn<KavelinThemeMode>("look");
        QTest::newRow("light") << KavelinThemeMode::light;
        QTest::newRow("grey") << KavelinThemeMode::grey;
        QTest::newRow("dark") << KavelinThemeMode::dark;
    }
    void theMenuTakesThePagesLook() {
        QFETCH(KavelinThemeMode, look);
        motion::setInstant(true);
        QWidget window;
        KavelinThemeController looks;
        looks.setMode(look);
        auto *page = new QWidget(&window);
        // The theme is installed on the page and not on the window. The overlay therefore can't
        // inherit it from its parents, and the look must be carried over from the widget passed to
        // the menu.
        KavelinThemeScope::install(page, &looks);
        window.resize(900, 700);
        // The page has no layout to size it, so it takes the window's size once that has been set.
        page->resize(window.size());
        window.show();
        ConversationContextMenuInputs in = fullInputs();
        auto task = showConversationContextMenu(page, page->mapToGlobal(QPoint(100, 100)), in);
        chattilestest::settle();
        QWidget *top = OverlayHost::of(&window)->topContent();
        QVERIFY(top);
        auto *frame = qobject_cast<KavelinMovablePopup *>(top);
        QVERIFY(frame);
        QVERIFY(frame->isHandleShown());
        auto *title = top->findChild<QLabel *>(QStringLiteral("kavelin.conversation_menu.section"));
        QVERIFY(title);
        const KavelinTheme wanted = kavelinTheme(look);
        // The handle belongs to the popup frame and the title to the card inside it, so the look
        // is checked on each of them.
        QCOMPARE(kavelinThemeOf(frame->handle()).scheme.surface, wanted.scheme.surface);
        QCOMPARE(kavelinThemeOf(title).scheme.dark, wanted.scheme.dark); // the card's own surface look
        // The section titles are drawn in the look's text colour, not the dark look's white.
        QVERIFY(title->styleSheet().contains(colors::withOpacity(wanted.scheme.onSurface, 0.56).name(QColor::HexArgb)));
        const QString renders = QCoreApplication::applicationDirPath() + QStringLiteral("/../chat-tiles-renders");
        // Saving doesn't create missing folders, so the folder has to exist first. Each look
        // writes its own image, named after the mode.
        QDir().mkpath(renders);
        QVERIFY(window.grab().save(renders + QStringLiteral("/row-menu-") + kavelinThemeModeName(look) + QStringLiteral(".png")));
        // Closed and settled while the window and its theme controller still exist, so the popup
        // isn't left to outlive them.
        closeKavelinPopup(top);
        chattilestest::settle();
    }

    void longMenuNearTheBottomScrolls() {
        MenuWindow w;
        // The full menu asks for 600, while a window of 420 leaves 400 between insets of 10, so
        // the entries can't all be shown at once.
        w.window.resize(900, 420);
        ConversationContextMenuInputs in = fullInputs();
        in.unreadCount = 1;
        auto task = showConversationContextMenu(&w.window, w.window.mapToGlobal(QPoint(100, 400)), in);
        chattilestest::settle();
        QWidget *top = OverlayHost::of(&w.window)->topContent();
        QVERIFY(top);
        auto *card = top->findChild<ConversationMenuCard *>();
        QVERIFY(card);
        QVERIFY(card->scrolls());
        QVERIFY(card->scrollArea());
        // The bar is permanently visible, which tells the user that more entries follow.
        QCOMPARE(card->scrollArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // QRect::bottom() is y + height − 1, so a card ending at the inset, 410, reports 409; the
        // limit of 411 leaves a little slack.
        QVERIFY(card->geometry().bottom() <= 420 - 10 + 1);
        // The scrolling entries and their bar stay inside the visible card, not under its shadow.
        auto *surface = card->findChild<QzPopupSurface *>();
        QVERIFY(surface);
        // The surface widget is larger than the card it paints, since its rectangle includes the
        // shadow. Taking the shadow margins off gives the part that looks like the card.
        const QRect visibleCard = surface->rect().marginsRemoved(QzPopupSurface::shadowMargins());
        // mapTo() needs an ancestor of the scroll area, which the surface is. It puts both
        // rectangles in the same coordinates, so that contains() compares like with like.
        const QRect area(card->scrollArea()->mapTo(surface, QPoint()), card->scrollArea()->size());
        QVERIFY2(visibleCard.contains(area), qPrintable(QStringLiteral("%1 not inside %2").arg(area.width()).arg(visibleCard.width())));
        // Closing from the host, with no entry chosen and no tap, must also complete the waiting
        // task.
        OverlayHost::of(&w.window)->closeAll();
        chattilestest::settle();
        QVERIFY(task.isReady());
    }
};

// The class uses Q_OBJECT inside a source file, so its generated moc code is included below, after
// the full class definition; without it the link would fail.
KAVELIN_TEST(ConversationMenuTest)
#include "conversation_menu_test.moc"
