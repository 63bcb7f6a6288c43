/*
 * Draws vertical scroll bars offscreen and compares their pixels, to show that the themed bar is
 * in use and stays correct when it is reused. The first test opens a real widget for each area and
 * look, digs out its bar, and checks three points against colours worked out from the theme. The
 * second puts one long-lived bar through changes of look, size and value and compares it with a
 * newly made bar each time. Both run in a themed window whose controller sets the look, and call
 * settle() so that changes arrive before anything is drawn.
 */
#include "support/test_registry.h"

#include "chat_bubbles_support.h"
#include "identity/kavelin_login_surface.h"
#include "feedback/snack_bar.h"
#include "feedback/snack_bar_view.h"
#include "chat_models/quick_reply_suggestion.h"
#include "conversation_list/conversation_context_menu.h"
#include "composer/chat_composer_mobile_actions.h"
#include "composer/chat_input_bar_config.h"
#include "composer/composer_options_menu.h"
#include "composer/quick_reply_suggestion_list.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "app_widgets/chat_list_scroll_bar_style.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"

#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <optional>

using namespace kavelin::identity;
using namespace kavelin::message;
using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// The co_return is what makes the lambda a coroutine returning a Task that does nothing. The tests
// never choose an entry; the actions just have to be set.
ConversationContextMenuInputs::Action scrollLookNoop() {
    return []() -> Task<void> { co_return; };
}

// A menu with every entry: taller than a short window, so it scrolls.
ConversationContextMenuInputs everyEntry() {
    ConversationContextMenuInputs in;
    in.channel = QStringLiteral("whatsapp");
    in.status = QStringLiteral("open");
    in.canMarkUnread = true;
    in.unreadCount = 1;
    // Chained assignment copies the same no-op into each of these fields.
    in.archive = in.assign = in.blacklistNumber = in.blockNumber = in.deleteConversation = scrollLookNoop();
    in.markRead = in.markUnread = in.queueDelay = in.unarchive = in.unassign = scrollLookNoop();
    in.unblacklistNumber = in.unblockNumber = in.onPurgeConversationCache = scrollLookNoop();
    in.setLabels = [](QPoint) -> Task<void> { co_return; };
    return in;
}

// Twelve replies with ids "qr-0" to "qr-11", to overfill the 160 px list that shows them.
QList<QuickReplySuggestion> manyReplies() {
    QList<QuickReplySuggestion> out;
    for (int i = 0; i < 12; ++i)
        out << QuickReplySuggestion::fromMap(Json{{"id", "qr-" + std::to_string(i)},
                                                  {"shortcut", "salut" + std::to_string(i)},
                                                  {"title", "Salutation " + std::to_string(i)},
                                                  {"content", "Bonjour, merci de nous avoir écrit."}});
    return out;
}

// The bar alone, drawn through whatever style its screen gave it, with a thumb at the top.
QImage drawnBar(QScrollBar *bar) {
    // Overwrites the bar's own size and range, so a caller must grab the screen before calling
    // this. With range 100 and page step 10, the usual proportion gives a thumb of 200 * 10 / 110,
    // about 18 px, which at value 0 covers the point y = 16 read by the test.
    bar->resize(12, 200);
    bar->setRange(0, 100);
    bar->setPageStep(10);
    bar->setValue(0);
    QImage image(bar->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before the bar is drawn on it.
    image.fill(Qt::transparent);
    bar->render(&image);
    return image;
}

// A short window with its own theme controller. The mode is set and the scope installed before
// show(), so the first paint already has the requested look.
struct LookWindow {
    QWidget window;
    KavelinThemeController controller;
    explicit LookWindow(KavelinThemeMode mode) {
        motion::setInstant(true);
        controller.setMode(mode);
        KavelinThemeScope::install(&window, &controller);
        window.resize(900, 420);
        window.show();
    }
};

} // namespace

class ScrollBarLookTest : public QObject {
    Q_OBJECT
private slots:
    void scrollAreasUseTheLooksBar_data() {
        // Seven areas in three looks give 21 rows. The look travels as an int and is cast back to
        // the enum in the test.
        QTest::addColumn<QString>("area");
        QTest::addColumn<int>("mode");
        for (const char *area : {"conversation-menu", "notice", "quick-replies", "composer-options", "mobile-tools", "sign-in",
                                 "shell-page"})
            for (const auto mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light})
                QTest::addRow("%s-%s", area, qPrintable(kavelinThemeModeName(mode))) << QString::fromLatin1(area) << int(mode);
    }
    // Qt's own bar (a grey groove with arrows) in a screen of our looks stands out; every scroll
    // area of the inbox and the chat draws the rounded bar of the painted lists.
    void scrollAreasUseTheLooksBar() {
        QFETCH(QString, area);
        QFETCH(int, mode);
        const auto look = KavelinThemeMode(mode);
        LookWindow w(look);
        // Each branch below has to set both: the bar whose pixels are checked, and the widget
        // saved as a picture of the whole area.
        QScrollBar *bar = nullptr;
        QWidget *shown = nullptr;
        // Holds the Task of an opened menu until the end of the test, and stays empty for areas
        // that open nothing.
        std::optional<Task<void>> menu;
        if (area == QLatin1String("conversation-menu")) {
            // Opened near the bottom edge of a window 420 px high, with all the entries filled in.
            menu.emplace(showConversationContextMenu(&w.window, w.window.mapToGlobal(QPoint(100, 400)), everyEntry()));
            chatbubblestest::settle();
            auto *card = OverlayHost::of(&w.window)->topContent()->findChild<ConversationMenuCard *>();
            QVERIFY(card && card->scrollArea());
            bar = card->scrollArea()->verticalScrollBar();
            shown = &w.window;
        } else if (area == QLatin1String("notice")) {
            SnackBar notice;
            notice.text = QStringLiteral("Le message n'a pas pu être envoyé.");
            auto *view = new SnackBarView(notice, 12, &w.window);
            view->setGeometry(40, 40, 420, 120);
            view->show();
            auto *scroll = view->findChild<QScrollArea *>();
            QVERIFY(scroll);
            bar = scroll->verticalScrollBar();
            shown = view;
        } else if (area == QLatin1String("sign-in") || area == QLatin1String("shell-page")) {
            // A page taller than the window: the sign-in card, or a page of the shell's centred scroll.
            auto *tall = new QWidget;
            // 1200 px of content in a page 420 px high forces the vertical bar to have something
            // to scroll.
            tall->setMinimumHeight(1200);
            QWidget *page = area == QLatin1String("sign-in")
                                ? static_cast<QWidget *>(new KavelinLoginSurface(QStringLiteral("Connexion"), QStringLiteral("Un sous-titre"), tall))
                                : kavelin::shell::centeredScroll(tall, 600, 16, false);
            // setParent() leaves a widget hidden, so show() has to come after it.
            page->setParent(&w.window);
            page->setGeometry(0, 0, 900, 420);
            page->show();
            auto *scroll = page->findChild<QScrollArea *>();
            // findChild searches descendants and not the widget itself, so a page that is its own
            // scroll area needs this cast.
            if (!scroll) scroll = qobject_cast<QScrollArea *>(page);
            QVERIFY(scroll);
            bar = scroll->verticalScrollBar();
            shown = &w.window;
        } else if (area == QLatin1String("mobile-tools")) {
            QList<ChatComposerMobileActionItem> actions;
            for (const char *label : {"Réponses rapides", "Galerie", "Pièce jointe", "Automatisation", "Emoji", "Modèles",
                                      "Notes", "Transférer", "Étiquettes", "Rappels"})
                actions << ChatComposerMobileActionItem{QString::fromUtf8(label), {}};
            auto *tools = new ChatComposerMobileToolMenu(actions, &w.window);
            tools->setGeometry(20, 360, 60, 56);
            tools->show();
            // open() returns a Task that is kept in menu; the palette is looked up after settle(),
            // once it has had time to appear.
            menu.emplace(tools->open());
            chatbubblestest::settle();
            auto *palette = w.window.findChild<QWidget *>(QStringLiteral("chat_mobile_actions_palette"));
            QVERIFY(palette);
            // The content of a QScrollArea is a child of its viewport, and the viewport is a child
            // of the area, hence two steps up from the palette.
            auto *scroll = qobject_cast<QScrollArea *>(palette->parentWidget() ? palette->parentWidget()->parentWidget() : nullptr);
            QVERIFY(scroll);
            bar = scroll->verticalScrollBar();
            shown = &w.window;
        } else if (area == QLatin1String("composer-options")) {
            auto *plus = new QPushButton(QStringLiteral("+"), &w.window);
            plus->setGeometry(20, 370, 40, 40);
            plus->show();
            QList<ComposerOptionItem> items;
            // Three icon names repeated to make nine entries; the number of rows matters here, not
            // what they offer.
            for (const char *icon : {"automation", "gallery", "attachment", "automation", "gallery", "attachment", "automation",
                                     "gallery", "attachment"})
                items << ComposerOptionItem{QString::fromLatin1(icon), QStringLiteral("Option ") + QString::fromLatin1(icon),
                                            QStringLiteral("Une ligne de description"), QString::fromLatin1(icon), []() {}};
            menu.emplace(showCompactComposerOptions(plus, plus, items));
            chatbubblestest::settle();
            auto *layer = w.window.findChild<QWidget *>(QStringLiteral("chat-composer-compact-options-layer"));
            QVERIFY(layer);
            auto *scroll = layer->findChild<QScrollArea *>();
            QVERIFY(scroll);
            bar = scroll->verticalScrollBar();
            shown = &w.window;
        } else {
            // This branch takes "quick-replies" and also any area name without a branch of its
            // own, so a new row in the data needs a new branch above.
            auto *list = new QuickReplySuggestionList(&w.window);
            // Twelve rows in 160 px would have just over 13 px each if they all had to fit, so the
            // list scrolls.
            list->setSuggestions(manyReplies(), 0, 160);
            list->setGeometry(40, 40, 420, 160);
            list->show();
            auto *view = list->findChild<QListView *>();
            QVERIFY(view);
            bar = view->verticalScrollBar();
            shown = list;
        }
        chatbubblestest::settle();
        // Must come before drawnBar(), which resizes the live bar and would change this picture.
        QVERIFY(shown->grab().save(chatbubblestest::renderPath(QStringLiteral("scroll-area-%1-%2").arg(area, kavelinThemeModeName(look)))));

        const KavelinTheme theme = kavelinThemeOf(bar);
        const KavelinThemeTokens &tokens = theme.tokenSet();
        // A default-constructed QColor is invalid, so a theme that leaves the raised token unset
        // falls back to its surface colour.
        const QColor track = tokens.raised.isValid() ? tokens.raised : theme.scheme.surface;
        // The expected thumb is the text colour at 58 % laid over the canvas, which gives one
        // solid colour to compare. A text channel of 200 over a canvas channel of 0 comes to 116.
        const QColor thumb = colors::blend(colors::withOpacity(tokens.text, 0.58), tokens.canvas);
        const QImage image = drawnBar(bar);
        // A fourfold enlargement, 48 by 800 px, for looking at; the checks below read the original
        // image.
        QImage big = image.scaled(image.size() * 4);
        QVERIFY(big.save(chatbubblestest::renderPath(QStringLiteral("scroll-bar-%1-%2").arg(area, kavelinThemeModeName(look)))));
        // x = 6 is the middle of the 12 px bar. name() gives the colour as "#rrggbb", so alpha is
        // left out of these comparisons.
        QCOMPARE(QColor(image.pixel(6, 16)).name(), thumb.name()); // the thumb, at the very top: no arrow above it
        QCOMPARE(QColor(image.pixel(6, 150)).name(), track.name());
        QCOMPARE(QColor(image.pixel(6, 196)).name(), track.name()); // no arrow below either

        if (menu) {
            // Closing the overlays is what lets the menu's Task finish, so it has to be ready
            // after settle().
            OverlayHost::of(&w.window)->closeAll();
            chatbubblestest::settle();
            QVERIFY(menu->isReady());
        }
    }
    // The bar's track is kept as a picture between paints: a bar that changed look or size
    // draws exactly what a new bar in that look and size draws, in every look.
    void trackFollowsLookAndSize() {
        const QList<KavelinThemeMode> looks{KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light};
        // The opaque backdrop makes see-through parts of the bar count in the comparison too. With
        // a maximum of 1000, the values 0, 450 and 900 used below put the thumb at the start, near
        // the middle and near the end of its travel.
        const auto drawn = [](QScrollBar &bar, QSize size, int value) {
            bar.resize(size);
            bar.setRange(0, 1000);
            bar.setPageStep(100);
            bar.setValue(value);
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor(0x20, 0x40, 0x60));
            bar.render(&image);
            return image;
        };
        LookWindow w(looks.first());
        // Declared after the window, its parent, so it is destroyed first and detaches itself; the
        // window then does not try to delete a bar that lives on the stack.
        QScrollBar kept(Qt::Vertical, &w.window);
        kavelin::widgets::ChatListScrollBarStyle::install(&kept);
        for (int i = 0; i < looks.size(); ++i) {
            w.controller.setMode(looks[i]);
            chatbubblestest::settle();
            // The second size changes only the height and the third only the width, so each
            // dimension is tested alone. With three looks and three values this makes 27
            // comparisons.
            for (const QSize size : {QSize(12, 240), QSize(12, 400), QSize(10, 400)}) {
                for (const int value : {0, 450, 900}) {
                    const QImage before = drawn(kept, size, value);
                    // Made anew for each comparison, so it has no earlier paint of its own to
                    // reuse, unlike the kept bar.
                    QScrollBar fresh(Qt::Vertical, &w.window);
                    kavelin::widgets::ChatListScrollBarStyle::install(&fresh);
                    const QImage expected = drawn(fresh, size, value);
                    QCOMPARE(before, expected);
                }
            }
        }
    }
};

KAVELIN_TEST(ScrollBarLookTest)
#include "scroll_bar_look_test.moc"
