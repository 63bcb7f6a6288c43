/*
 * Opens the conversation row menu in a 1280 by 800 window at awkward anchors and measures the
 * card, its shadow and its labels, then writes one image of the menu per theme. The inputs offer
 * every action, so the menu is at its fullest. Both tests go through
 * `showConversationContextMenu`; the measuring one keeps the returned task, finds the card through
 * the window's `OverlayHost`, and closes the overlay at the end to see the task finish. Motion is
 * made instant once, before either test runs.
 */
#include "support/test_registry.h"

#include "conversation_list/conversation_context_menu.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"
#include "widgets/qz_popup_surface.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QTest>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace kavelin::widgets;

namespace conversationmenufittest {

// Several turns, because work run in one pass of the event loop can post more events for the next.
void settleMenu() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

// A row of a WhatsApp conversation with every action offered.
ConversationContextMenuInputs everyAction() {
    // Captures nothing, so the coroutine has no closure state that could vanish before it runs.
    const auto noop = []() -> Task<void> { co_return; };
    ConversationContextMenuInputs in;
    in.channel = QStringLiteral("whatsapp");
    in.status = QStringLiteral("open");
    in.canMarkUnread = true;
    in.archive = in.assign = in.blockNumber = in.blacklistNumber = in.deleteConversation = noop;
    in.markUnread = in.unassign = in.onPurgeConversationCache = noop;
    in.setLabels = [](QPoint) -> Task<void> { co_return; };
    return in;
}

// How many lines `text` takes in an entry `entryWidth` wide: its icon tile (6 + 26), the 9 px gap
// and the 15 px right margin leave the rest to the label.
int linesOf(const QAbstractButton *entry, const QString &text) {
    // Measures the text apart from the widget, so the font size, weight and margins here must
    // match what the entry really paints. An entry 236 px wide leaves 236 - 56 = 180 px for its
    // label.
    QFont font = entry->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(font);
    const int textWidth = entry->width() - 6 - 26 - 9 - 15;
    const QRect needed = metrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, text);
    // Wrapped text has one leading fewer than it has lines, so one is added before dividing. With
    // a height of 15 and a leading of 2, two lines measure 32, and (32 + 2) / 17 gives 2.
    return (needed.height() + metrics.leading()) / metrics.lineSpacing();
}

// The look is part of the name, so the three renders don't overwrite each other.
QString menuRenderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../conversation-actions-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

} // namespace conversationmenufittest

using namespace conversationmenufittest;

// The row menu's card is as wide as its placement (the shadow lies around it, not inside), so
// every entry reads whole on at most two lines; it stays on the page, shadow included.
class ConversationMenuFitTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { motion::setInstant(true); }

    void entriesReadWhole_data() {
        QTest::addColumn<QPoint>("anchor");
        QTest::newRow("middle") << QPoint(400, 120);
        // Only 10 px remain to the right and below, so a 248 px card can't open from this point
        // without being moved back.
        QTest::newRow("bottom right corner") << QPoint(1270, 790);
        QTest::newRow("left edge") << QPoint(2, 300);
    }
    void entriesReadWhole() {
        QFETCH(QPoint, anchor);
        QWidget window;
        KavelinThemeController theme;
        KavelinThemeScope::install(&window, &theme);
        window.resize(1280, 800);
        window.show();
        // The task is held until the end of the test, where its completion is checked.
        Task<void> menu = showConversationContextMenu(&window, window.mapToGlobal(anchor), everyAction());
        settleMenu();
        QWidget *top = OverlayHost::of(&window)->topContent();
        QVERIFY(top);
        auto *card = top->findChild<ConversationMenuCard *>();
        QVERIFY(card);
        auto *surface = card->findChild<QzPopupSurface *>();
        QVERIFY(surface);
        // The surface's own rectangle includes the shadow, which has to come off before comparing
        // with the placement width.
        const QRect visible = surface->rect().marginsRemoved(QzPopupSurface::shadowMargins());
        QCOMPARE(visible.width(), 248);
        // The card and its shadow stay inside the page's 10 px margin.
        const QRect whole(card->mapTo(&window, QPoint()), card->size());
        QVERIFY2(QRect(10, 10, 1260, 780).contains(whole), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(whole.x()).arg(whole.y()).arg(whole.width()).arg(whole.height())));
        const QList<QAbstractButton *> entries =
            top->findChildren<QAbstractButton *>(QStringLiteral("kavelin.conversation_menu.item"));
        // Without a minimum count, an empty list would let the loop below pass having checked
        // nothing.
        QVERIFY(entries.size() >= 8);
        bool sawPurge = false;
        for (const QAbstractButton *entry : entries) {
            sawPurge = sawPurge || entry->text() == QLatin1String("Purger le cache de cette conversation");
            QVERIFY2(linesOf(entry, entry->text()) <= 2, qPrintable(entry->text()));
        }
        QVERIFY(sawPurge);
        // Closing the overlay is what ends the menu without a choice; the task must then be ready
        // once the events have run.
        OverlayHost::of(&window)->closeAll();
        settleMenu();
        QVERIFY(menu.isReady());
    }

    void rendersInEveryLook() {
        for (KavelinThemeMode look : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            const QString path = menuRenderPath(QStringLiteral("row-menu"), look);
            // The page is a bare widget; the callback opens the menu over it, so the image shows
            // the card alone on the theme's background.
            QVERIFY(offscreen_render::renderToPng(new QWidget, QSize(700, 720), look, path, [](QWidget *window) {
                Task<void> menu = showConversationContextMenu(window, window->mapToGlobal(QPoint(200, 40)), everyAction());
                Q_UNUSED(menu);
            }));
        }
    }
};

KAVELIN_TEST(ConversationMenuFitTest)
#include "conversation_menu_fit_test.moc"
