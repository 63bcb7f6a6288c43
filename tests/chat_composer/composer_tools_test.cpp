/*
 * Builds real windows around a ChatInputBar and checks its surroundings: which buttons show, where
 * the compact options open, and how the action rail and the narrow-layout tools behave. Clicks go
 * to the widgets, the controller reacts once its fake clock has moved, and processEvents() lets
 * posted layout and overlay work finish before positions are read. Popups live in the window's
 * OverlayHost and are found by object name. Host actions are small lambdas that count or record
 * their runs. The render tests write one picture per look and check only that rendering succeeded.
 */
#include "support/test_registry.h"

#include "composer_fixture.h"
#include "composer/chat_composer_action_rail.h"
#include "composer/chat_composer_mobile_actions.h"
#include "composer/chat_composer_tool_row.h"
#include "composer/chat_input_bar.h"
#include "composer/chat_paste_listener.h"
#include "composer/composer_icon_button.h"
#include "composer/composer_icons.h"
#include "composer/composer_options_menu.h"
#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace kavelin::widgets;

namespace {

// The pictures go into a folder beside the application's own, which mkpath creates if needed. The
// look is part of the name, so the three looks do not overwrite each other.
QString composerToolsRenderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../composer-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

// The popup's own box inside the window (the surface less its shadow room).
std::optional<QRect> compactPopupBox(QWidget &window) {
    // A popup that is absent or hidden gives no box, so a test has to check the optional before it
    // reads positions.
    auto *surface = window.findChild<QzPopupSurface *>(QStringLiteral("chat-composer-compact-options"));
    if (!surface || !surface->isVisible()) return std::nullopt;
    // The surface is larger than the visible box by the room for its shadow. Without taking those
    // margins off, each distance checked below would be wrong by that amount.
    return QRect(surface->mapTo(&window, QPoint(0, 0)), surface->size()).marginsRemoved(QzPopupSurface::shadowMargins());
}

// One icon for all rail items: the tests look at places, names and clicks, not at the drawing.
void paintRailTestIcon(QPainter &p, const QRectF &box, const QColor &color) {
    composer_icons::paint(p, box, ComposerIcon::shortcut, color);
}

} // namespace

// What surrounds the input row: the compact options next to "+", the action rail, the
// narrow-layout tool menu and the tool scope the bar follows.
class ComposerToolsTest final : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the other slots. With instant motion a popup has its final geometry after
    // one event pass, and the tests need not wait for an animation.
    void initTestCase() { motion::setInstant(true); }

    // The compact options open against the "+" button: upwards, 8 above its top, when at least
    // 160 are free above it; else downwards from 12. Never wider than 300.
    // No control that does nothing: the emoji and paste buttons, "+" and each of its entries are
    // there only with the action they run, and each one shown runs it.
    void everyShownControlRunsItsAction_data() {
        // One column per host action; a false one means that the action is left out of the
        // configuration.
        QTest::addColumn<bool>("emoji");
        QTest::addColumn<bool>("paste");
        QTest::addColumn<bool>("gallery");
        QTest::addColumn<bool>("attach");
        QTest::newRow("nothing wired (the inbox today)") << false << false << false << false;
        QTest::newRow("everything wired") << true << true << true << true;
        QTest::newRow("emoji only") << true << false << false << false;
        QTest::newRow("paste and files") << false << true << false << true;
        QTest::newRow("gallery only") << false << false << true << false;
    }
    void everyShownControlRunsItsAction() {
        QFETCH(bool, emoji);
        QFETCH(bool, paste);
        QFETCH(bool, gallery);
        QFETCH(bool, attach);
        ComposerHarness h;
        auto c = h.config();
        QStringList ran;
        if (emoji) c.onEmoji = [&ran]() { ran << QStringLiteral("emoji"); };
        if (paste) c.onPaste = [&ran](bool) { ran << QStringLiteral("paste"); };
        // Set to null explicitly when not wanted, so nothing from config() can stand in for the
        // missing action.
        c.onPickGallery = gallery ? std::function<void()>([&ran]() { ran << QStringLiteral("gallery"); }) : nullptr;
        c.onAttachFile = attach ? std::function<void()>([&ran]() { ran << QStringLiteral("attach"); }) : nullptr;
        // The automation entry would be one more reason to show "+". Without it the button depends
        // on gallery and attach alone, as checked below.
        c.onOpenChatAutomation = nullptr;
        c.optionsPresenter = showCompactComposerOptions;
        QWidget win;
        KavelinThemeController looks;
        KavelinThemeScope::install(&win, &looks);
        auto *layout = new QVBoxLayout(&win);
        // The stretch pushes the bar to the bottom and leaves the room above it for the popup.
        layout->addStretch(1);
        auto *bar = new ChatInputBar(c);
        layout->addWidget(bar);
        win.resize(900, 600);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        auto *pasteButton = bar->findChild<QAbstractButton *>(QStringLiteral("chat_composer_paste_button"));
        // The paste button exists in each case; without its action it is hidden, not missing.
        QVERIFY(pasteButton);
        QCOMPARE(bar->emojiButton()->isVisible(), emoji);
        QCOMPARE(pasteButton->isVisible(), paste);
        // One wired entry is enough for "+" to show; with none it would open an empty menu.
        QCOMPARE(bar->addButton()->isVisible(), gallery || attach);
        // Filled in the order of the clicks, so the comparison at the end finds an action that did
        // not run, ran twice or ran for the wrong control.
        QStringList expected;
        if (emoji) {
            QTest::mouseClick(bar->emojiButton(), Qt::LeftButton);
            expected << QStringLiteral("emoji");
        }
        if (paste) {
            QTest::mouseClick(pasteButton, Qt::LeftButton);
            expected << QStringLiteral("paste");
        }
        // The second value is the end of the entry's object name. The file entry is called
        // "attachment" there, while its action records "attach".
        const std::pair<bool, const char *> entries[] = {{gallery, "gallery"}, {attach, "attachment"}};
        for (const auto &[wired, key] : entries) {
            if (!bar->addButton()->isVisible()) break;
            QTest::mouseClick(bar->addButton(), Qt::LeftButton);
            // A single press takes effect only when the time for a second tap has passed, so the
            // clock has to move by that time before the menu opens.
            h.clock.advance(ComposerController::addButtonDoubleTapMicros);
            QCoreApplication::processEvents();
            auto *entry = win.findChild<QWidget *>(QStringLiteral("chat-composer-options-") + QLatin1String(key));
            // "+" shows as soon as one action is wired, so the other entry must be checked for
            // absence: with "gallery only" the menu opens twice and has no "attachment" either
            // time.
            QCOMPARE(entry != nullptr, wired);
            if (entry) {
                QTest::mouseClick(entry, Qt::LeftButton);
                expected << (QLatin1String(key) == QLatin1String("gallery") ? QStringLiteral("gallery") : QStringLiteral("attach"));
            }
            // An unwired entry is not clicked, which leaves the popup open. It has to go before
            // the next round, or the search by name could find widgets of the old one.
            OverlayHost::of(&win)->closeAll();
            QCoreApplication::processEvents();
        }
        QCOMPARE(ran, expected);
    }

    void compactOptionsSitByTheAddButton_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("barTop"); // < 0: at the bottom
        QTest::addColumn<bool>("upwards");
        // In the three cases the bar has plenty of room above it, has it in a window narrower than
        // the popup's full width, or has less than the 160 needed to open upwards.
        QTest::newRow("tall window, bar at the bottom") << QSize(1200, 700) << -1 << true;
        QTest::newRow("narrow window") << QSize(280, 600) << -1 << true;
        QTest::newRow("bar near the top") << QSize(900, 600) << 40 << false;
    }
    void compactOptionsSitByTheAddButton() {
        QFETCH(QSize, window);
        QFETCH(int, barTop);
        QFETCH(bool, upwards);
        ComposerHarness h;
        auto c = h.config();
        int gallery = 0;
        c.onPickGallery = [&gallery]() { ++gallery; };
        c.optionsPresenter = showCompactComposerOptions;
        QWidget win;
        KavelinThemeController looks;
        KavelinThemeScope::install(&win, &looks);
        auto *layout = new QVBoxLayout(&win);
        layout->setContentsMargins(0, 0, 0, 0);
        // Either a fixed space above the bar keeps it near the top, or a stretch pushes it to the
        // bottom; in the first case the stretch goes below the bar instead.
        if (barTop >= 0) layout->addSpacing(barTop);
        else layout->addStretch(1);
        auto *bar = new ChatInputBar(c);
        layout->addWidget(bar);
        if (barTop >= 0) layout->addStretch(1);
        win.resize(window);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        QTest::mouseClick(bar->addButton(), Qt::LeftButton);
        // Long enough for the press to count as a single one, so the menu is open after it.
        h.clock.advance(millis(230));
        QCoreApplication::processEvents();
        const std::optional<QRect> box = compactPopupBox(win);
        QVERIFY(box);
        // The top left corner of "+" in window coordinates, the same system as the popup box.
        const QPoint anchor = bar->addButton()->mapTo(&win, QPoint(0, 0));
        // 12 stay free on each side: a window 280 wide gives 256, one 1200 wide gives the full
        // 300.
        QCOMPARE(box->width(), qMin(300, window.width() - 24));
        // The popup starts at the button's left edge unless it would leave the window. At 1200 its
        // left edge may go up to 888; at 280 both limits are 12, so it sits at 12 wherever the
        // button is.
        QCOMPARE(box->left(), qBound(12, anchor.x(), qMax(12, window.width() - box->width() - 12)));
        // QRect::bottom() is the last row inside the box, so 1 is added to get the edge that has
        // to lie 8 above the button.
        if (upwards) QCOMPARE(box->bottom() + 1, anchor.y() - 8);
        else QCOMPARE(box->top(), 12);
        // The height is capped as well, whatever the number of entries.
        QVERIFY(box->height() <= 420);
        // An entry closes the popup, then runs.
        auto *entry = win.findChild<QWidget *>(QStringLiteral("chat-composer-options-gallery"));
        QVERIFY(entry);
        QTest::mouseClick(entry, Qt::LeftButton);
        // Both results are read right after the click with no event pass between, so the action
        // and the closing happen within the click itself.
        QCOMPARE(gallery, 1);
        QCOMPARE(OverlayHost::of(&win)->count(), 0);
    }

    // A press outside the compact popup closes it without running anything.
    void compactOptionsCloseOnAPressOutside() {
        ComposerHarness h;
        auto c = h.config();
        int ran = 0;
        c.onPickGallery = [&ran]() { ++ran; };
        c.onAttachFile = [&ran]() { ++ran; };
        QWidget win;
        KavelinThemeController looks;
        KavelinThemeScope::install(&win, &looks);
        auto *layout = new QVBoxLayout(&win);
        layout->addStretch(1);
        auto *bar = new ChatInputBar(c);
        layout->addWidget(bar);
        win.resize(900, 600);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        // Called directly, without a press on "+" or the double-tap wait. The returned task
        // belongs to the open popup and is kept until the end of the test.
        auto shown = showCompactComposerOptions(bar, bar->addButton(), bar->composer()->composerOptionItems());
        QCoreApplication::processEvents();
        QCOMPARE(OverlayHost::of(&win)->count(), 1);
        auto *layer = win.findChild<QWidget *>(QStringLiteral("chat-composer-compact-options-layer"));
        QVERIFY(layer);
        // The point is given in window coordinates, near the top right corner and away from the
        // popup, and then mapped to the layer that takes the press.
        QTest::mouseClick(layer, Qt::LeftButton, {}, layer->mapFrom(&win, QPoint(850, 40)));
        QCoreApplication::processEvents();
        QCOMPARE(OverlayHost::of(&win)->count(), 0);
        QCOMPARE(ran, 0);
        // A dismissal has to finish the task too, not only the choice of an entry; the wait here
        // depends on it.
        await(std::move(shown));
    }

    // Items in order with gaps of 0.7 x spacing, centred; nothing without items; a tap runs the
    // tap action; a hold runs the long-press action with its position and no tap.
    void actionRail() {
        QWidget win;
        KavelinThemeController looks;
        KavelinThemeScope::install(&win, &looks);
        auto *layout = new QVBoxLayout(&win);
        // The argument is the spacing, from which the rail works out its gap.
        auto *rail = new ChatComposerActionRail(10);
        layout->addWidget(rail);
        win.resize(600, 120);
        win.show();
        QCoreApplication::processEvents();
        // isHidden() looks at the rail's own state, so this cannot pass merely because a parent is
        // not shown.
        QVERIFY(rail->isHidden());

        FakeClock clock;
        QStringList taps;
        std::optional<QPointF> heldAt;
        // This item has a tap and a long-press action and measures the hold on the fake clock, so
        // the test needs no real waiting.
        auto *first = new ChatComposerRailAction(QStringLiteral("Réponses rapides"), paintRailTestIcon,
                                                 [&taps]() { taps << QStringLiteral("first"); },
                                                 [&heldAt](QPointF at) { heldAt = at; }, nullptr, &clock);
        rail->setItems({first});
        QCoreApplication::processEvents();
        QVERIFY(rail->isVisible());
        // One item: centred in the row, no gap to show.
        QVERIFY(qAbs(first->mapTo(rail, QPoint(21, 0)).x() - rail->width() / 2) <= 1);

        auto *second = new ChatComposerRailAction(QStringLiteral("Pays"), paintRailTestIcon,
                                                  [&taps]() { taps << QStringLiteral("second"); });
        // The first item is handed over again. The rail has to keep a widget that is in both
        // lists, as it is clicked further down.
        rail->setItems({first, second});
        QCoreApplication::processEvents();
        // 10 x 0.7 = 7.
        QCOMPARE(rail->gap(), 7);
        // QRect::right() is the last column inside the item, hence the extra 1: an item 42 wide at
        // 0 ends at 41, the next starts at 49, and 49 - 41 - 1 = 7.
        QCOMPARE(second->geometry().left() - first->geometry().right() - 1, 7);
        QCOMPARE(second->button()->accessibleName(), QStringLiteral("Pays"));
        QCOMPARE(first->button()->tone(), QzGlassButtonTone::primary);
        // Half of this width is the 21 used above to find the middle of the item.
        QCOMPARE(first->size(), QSize(42, 42));

        QTest::mouseClick(second->button(), Qt::LeftButton);
        QCOMPARE(taps, QStringList{QStringLiteral("second")});
        // The hold fires while the button is still down, once 500 ms have passed. The release that
        // follows must not count as a tap.
        QTest::mousePress(first->button(), Qt::LeftButton, {}, QPoint(10, 12));
        clock.advance(millis(500));
        QTest::mouseRelease(first->button(), Qt::LeftButton, {}, QPoint(10, 12));
        QVERIFY(heldAt);
        // The action gets the press point in global coordinates, which a host can use to place a
        // menu.
        QCOMPARE(heldAt->toPoint(), first->button()->mapToGlobal(QPoint(10, 12)));
        QCOMPARE(taps, QStringList{QStringLiteral("second")});
        // A hold cancels only its own tap; the next click on the same item works again.
        QTest::mouseClick(first->button(), Qt::LeftButton);
        QCOMPARE(taps, (QStringList{QStringLiteral("second"), QStringLiteral("first")}));

        rail->setItems({});
        QVERIFY(rail->isHidden());
    }

    // A mouse drags a rail wider than its space sideways; the dragged item is not tapped.
    void railDragsSideways() {
        QWidget win;
        KavelinThemeController looks;
        KavelinThemeScope::install(&win, &looks);
        auto *layout = new QVBoxLayout(&win);
        layout->setContentsMargins(0, 0, 0, 0);
        int taps = 0;
        QList<QWidget *> items;
        // Twelve items of 42 with eleven gaps of 7 need 581, far more than the window's 200, so
        // there is something to scroll.
        for (int i = 0; i < 12; ++i)
            items << new ChatComposerRailAction(QStringLiteral("Action %1").arg(i), paintRailTestIcon, [&taps]() { ++taps; });
        auto *rail = new ChatComposerActionRail(10, items);
        layout->addWidget(rail);
        layout->addStretch(1);
        win.resize(200, 100);
        win.show();
        QCoreApplication::processEvents();
        QVERIFY(rail->horizontalScrollBar()->maximum() > 0);
        // The third item starts about 98 from the left and so lies within the 200 that are
        // visible.
        auto *button = static_cast<ChatComposerRailAction *>(items[2])->button();
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(30, 20));
        // Built by hand so that it carries the left button as still held; a move has no button of
        // its own, hence NoButton before it.
        QMouseEvent move(QEvent::MouseMove, QPointF(-30, 20), button->mapToGlobal(QPointF(-30, 20)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &move);
        // The pointer goes from 30 to -30, so the content follows it 60 to the left and the scroll
        // value rises from 0 to 60.
        QCOMPARE(rail->horizontalScrollBar()->value(), 60);
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-30, 20));
        QCOMPARE(taps, 0);
    }

    // The narrow layout: a tool scope whose tools are the apps button; it opens the actions
    // in a sheet, each row its label and the host's button. No actions: no tools.
    void narrowLayoutToolMenu() {
        ComposerHarness h;
        auto c = h.config();
        QWidget win;
        KavelinThemeController looks;
        KavelinThemeScope::install(&win, &looks);
        auto *layout = new QVBoxLayout(&win);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *chat = new QWidget;
        auto *chatLayout = new QVBoxLayout(chat);
        chatLayout->addStretch(1);
        int scrolled = 0;
        int offered = 0;
        // Each action brings a function that makes its button, so the widget is created when the
        // sheet needs it and not with the list.
        const QList<ChatComposerMobileActionItem> actions{
            {QStringLiteral("Offre rapide"), [&offered]() -> QWidget * {
                 auto *button = new QPushButton(QStringLiteral("Ouvrir"));
                 QObject::connect(button, &QPushButton::clicked, [&offered]() { ++offered; });
                 return button;
             }},
            {QStringLiteral("Pays"), []() -> QWidget * { return new QPushButton(QStringLiteral("Choisir")); }}};
        // Wraps the chat, so the bar added to the chat afterwards has the tool scope among its
        // ancestors.
        auto *mobile = new ChatComposerMobileActions(chat, actions, [&scrolled]() { ++scrolled; });
        layout->addWidget(mobile);
        auto *bar = new ChatInputBar(c);
        chatLayout->addWidget(bar);
        win.resize(480, 700);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));

        // Looked up from the bar itself: the nearest scope has to be the one the wrapper provides.
        QCOMPARE(ChatComposerToolScope::maybeOf(bar), mobile->scope());
        ChatComposerToolRow *row = bar->toolRow();
        QVERIFY(row->isVisible());
        auto *toggle = row->findChild<ComposerIconButton *>(QStringLiteral("chat_composer_tools_visibility"));
        QVERIFY(toggle && toggle->isVisible()); // 480 wide: folded behind the toggle
        toggle->click();
        QCoreApplication::processEvents(); // the posted layout pass
        auto *apps = row->findChild<ComposerIconButton *>(QStringLiteral("chat_mobile_actions_toggle"));
        QVERIFY(apps && apps->isVisible());
        // The tools take the row's free width: the apps button sits at its end, before the toggle.
        QCOMPARE(apps->mapTo(row, QPoint(apps->width(), 0)).x() + row->layout()->spacing(), toggle->geometry().left());
        QCOMPARE(apps->toolTip(), QStringLiteral("Outils de conversation"));
        QCOMPARE(apps->size(), QSize(44, 44));
        apps->click();
        QCoreApplication::processEvents();
        // Searched from the window, as the sheet is an overlay and not a child of the row.
        auto *palette = win.findChild<QWidget *>(QStringLiteral("chat_mobile_actions_palette"));
        QVERIFY(palette && palette->isVisible());
        const auto rows = palette->findChildren<ChatComposerMobileAction *>();
        QCOMPARE(rows.size(), 2);
        // The rows keep the order of the action list.
        QCOMPARE(rows[0]->label(), QStringLiteral("Offre rapide"));
        auto *open = rows[0]->findChild<QPushButton *>();
        // The host's button sets no size, so the minimum of 48 each way has to come from the row
        // around it.
        QVERIFY(open->width() >= 48 && open->height() >= 48);
        open->click();
        QCOMPARE(offered, 1);
        auto *scroll = row->findChild<ComposerIconButton *>(QStringLiteral("chat_scroll_to_bottom_button"));
        // The sheet is closed first, then the scroll button in the row must run the callback given
        // to the wrapper.
        OverlayHost::of(&win)->closeAll();
        QCoreApplication::processEvents();
        scroll->click();
        QCOMPARE(scrolled, 1);

        // The scope tells the bar: without actions there is no tool, only the scroll button.
        mobile->setActions({}, [&scrolled]() { ++scrolled; });
        QCoreApplication::processEvents();
        // A removed tool may be gone already or only hidden until its deletion, so either state is
        // accepted.
        QVERIFY(!row->findChild<ComposerIconButton *>(QStringLiteral("chat_mobile_actions_toggle"))
                     || !row->findChild<ComposerIconButton *>(QStringLiteral("chat_mobile_actions_toggle"))->isVisible());
        // The toggle folds tools away; with none left it has no use and hides, while the scroll
        // button stays because its callback is still set.
        QVERIFY(toggle->isHidden());
        QVERIFY(scroll->isVisible());
        // Without tools and without the scroll callback the row has nothing to show, so it hides
        // as a whole.
        mobile->setActions({}, nullptr);
        QCoreApplication::processEvents();
        QVERIFY(row->isHidden());
    }

    void pasteListenerOnlyShowsItsChild() {
        auto *child = new QWidget;
        ChatPasteListener listener(child);
        // The listener becomes the child's parent, so under Qt's ownership rule it also deletes
        // it; the test needs no delete of its own.
        QCOMPARE(listener.child(), child);
        QCOMPARE(child->parentWidget(), &listener);
    }

    // A composer with the rail under it, and the narrow layout with its tool menu open, in each look.
    void renderRailAndToolMenu() {
        for (KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            ComposerHarness h;
            auto c = h.config();
            c.hintText = QStringLiteral("Ecrire un message...");
            // An empty action is enough to make the emoji button appear in the picture.
            c.onEmoji = []() {};
            auto *frame = new QWidget;
            auto *layout = new QVBoxLayout(frame);
            layout->setContentsMargins(12, 12, 12, 8);
            layout->addStretch(1);
            layout->addWidget(new ChatInputBar(c));
            QList<QWidget *> items;
            for (const char *label : {"Réponses rapides", "Pays", "Paiement", "Offre"})
                items << new ChatComposerRailAction(QString::fromUtf8(label), paintRailTestIcon, []() {});
            layout->addWidget(new ChatComposerActionRail(10, items));
            QVERIFY(offscreen_render::renderToPng(frame, QSize(720, 200), mode,
                                                 composerToolsRenderPath(QStringLiteral("composer-rail"), mode)));

            // Returns a function that makes a button, as the action list expects. Capturing the
            // bare pointer works because the texts are string literals, which live as long as the
            // program.
            const auto button = [](const char *text) {
                return [text]() -> QWidget * { return new QzGlassButton(QString::fromUtf8(text), QzGlassButtonTone::primary); };
            };
            const QList<ChatComposerMobileActionItem> actions{{QStringLiteral("Offre rapide"), button("Ouvrir")},
                                                              {QStringLiteral("Séquence pays"), button("Choisir")},
                                                              {QStringLiteral("Relance"), button("Planifier")}};
            // Each look is drawn twice, first with the tools unfolded in the row, then with the
            // sheet open over the chat.
            for (bool sheet : {false, true}) {
                ComposerHarness one;
                auto o = one.config();
                o.hintText = QStringLiteral("Écrire une réponse Kavelin");
                o.onEmoji = []() {};
                o.useScrollToLatest = true;
                o.onScrollToLatest = []() {};
                auto *area = new QWidget;
                auto *areaLayout = new QVBoxLayout(area);
                areaLayout->setContentsMargins(8, 8, 8, 0);
                areaLayout->addStretch(1);
                auto *oneBar = new ChatInputBar(o);
                areaLayout->addWidget(oneBar);
                // The bar is already inside the area when the wrapper is made, the reverse of
                // narrowLayoutToolMenu, so the scope becomes its ancestor only now.
                auto *mobile = new ChatComposerMobileActions(area, actions, []() {});
                const QString name = sheet ? QStringLiteral("composer-narrow-tools-open") : QStringLiteral("composer-narrow-tools");
                // The open sheet needs height, hence 640 instead of 200. The width of 480 folds
                // the tools, which is why the callback has to open them in both pictures.
                QVERIFY(offscreen_render::renderToPng(mobile, QSize(480, sheet ? 640 : 200), mode,
                                                     composerToolsRenderPath(name, mode), [oneBar, sheet](QWidget *) {
                                                         auto *toggle = oneBar->toolRow()->findChild<ComposerIconButton *>(
                                                             QStringLiteral("chat_composer_tools_visibility"));
                                                         if (toggle) toggle->click();
                                                         // The menu button is clicked after the toggle,
                                                         // because it sits among the tools that the toggle
                                                         // unfolds.
                                                         auto *menu = oneBar->toolRow()->findChild<ChatComposerMobileToolMenu *>();
                                                         if (sheet && menu) menu->toggle()->click();
                                                     }));
            }
        }
    }

    // The composer with its compact options open, in each look.
    void renderOptionsOpen() {
        for (KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            ComposerHarness h;
            auto c = h.config();
            c.hintText = QStringLiteral("Écrire une réponse Kavelin");
            c.onEmoji = []() {};
            // Wired so that the menu has the automation entry as well.
            c.onOpenChatAutomation = []() {};
            c.optionsPresenter = showCompactComposerOptions;
            auto *frame = new QWidget;
            auto *layout = new QVBoxLayout(frame);
            layout->setContentsMargins(12, 12, 12, 0);
            layout->addStretch(1);
            auto *bar = new ChatInputBar(c);
            layout->addWidget(bar);
            // Taller than the rail picture, to leave room for the popup above the bar.
            QVERIFY(offscreen_render::renderToPng(frame, QSize(720, 420), mode,
                                                 composerToolsRenderPath(QStringLiteral("composer-options"), mode),
                                                 [bar, &h](QWidget *) {
                                                     // Opens the menu through the controller instead of a
                                                     // mouse click; the clock then passes the double-tap
                                                     // wait, so the popup is there for the picture.
                                                     bar->composer()->handleAddButtonPress();
                                                     h.clock.advance(millis(230));
                                                 }));
        }
    }
};

KAVELIN_TEST(ComposerToolsTest)
#include "composer_tools_test.moc"
