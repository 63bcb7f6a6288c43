/*
 * Runs the inbox screen against a local test server and checks what an agent sees: list states,
 * panes, row menus, paging, filters, counts and rendered pictures. A typical case starts the
 * fixture with conversation rows, adjusts the server's answers, builds the page through
 * makePage(), waits until the controller has stopped loading, then acts and compares the page, the
 * controller and the request counts. Answers that the first load must meet are set before the page
 * is made, because the page starts loading on its own. After a case the page is destroyed before
 * the fixture it reads from.
 */
#include "support/test_registry.h"
#include "inbox_screen/kavelin_mature_loaded_label_notice.h"
#include "app_services/backend_reachability_watch.h"
#include "inbox_page_fixture.h"

#include "inbox_screen/kavelin_mature_chat_panel.h"
#include "inbox_screen/kavelin_mature_chat_panel_factory.h"
#include "inbox_screen/kavelin_mature_empty_chat_panel.h"
#include "inbox_screen/kavelin_mature_message_area.h"
#include "inbox_screen/kavelin_mature_list_panel.h"
#include "inbox_screen/kavelin_mature_mobile_back_gesture.h"
#include "inbox_screen/kavelin_mature_queue_actions.h"
#include "runtime/clock/fake_clock.h"
#include "conversation_list/conversation_tile_list_view.h"
#include "conversation_list/conversation_tile_model.h"
#include "popups/kavelin_conversation_popup_lease.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "ui/motion.h"
#include "ui/navigator.h"
#include "ui/overlay_host.h"
#include "theme/offscreen_render.h"
#include "widgets/qz_popup_surface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QMouseEvent>
#include <QScrollBar>
#include <QLayout>
#include <QTest>
#include <cmath>

using namespace kavelin::mature_workspace;
using namespace kavelin::message;
using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// Every text shown (labels and buttons) under `root`, visible ones only.
QStringList shownTexts(const QWidget *root) {
    // isVisibleTo() asks whether a widget would show once the window does, so this also works on a
    // page that was not shown yet. Labels come first and buttons after them, so the order is not
    // that of the screen.
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisibleTo(root->window()) && !label->text().isEmpty()) texts << label->text();
    for (const QAbstractButton *button : root->findChildren<QAbstractButton *>())
        if (button->isVisibleTo(root->window()) && !button->text().isEmpty()) texts << button->text();
    return texts;
}

// Pictures go to a folder beside the one that holds the test program, one file per name and look,
// so a later run overwrites them. mkpath() also succeeds when the folder exists.
QString renderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

// A short exchange of the customer and the team in conversation `id`, oldest first.
Json renderHistory(const QString &id) {
    const QStringList texts = {
        QStringLiteral("Bonjour, je voudrais savoir si la formation de mars est encore ouverte."),
        QStringLiteral("Bonjour ! Oui, il reste trois places pour la session du 12 mars."),
        QStringLiteral("Super. Quel est le prix et peut-on payer en deux fois ?"),
        QStringLiteral("Le tarif est de 150 000 FCFA, payable en deux versements."),
        QStringLiteral("Parfait, je m'inscris. Merci beaucoup !"),
        QStringLiteral("Avec plaisir ! Je vous envoie le formulaire d'inscription."),
    };
    Json rows = Json::array();
    // Even rows come from the customer and odd ones from the team. The times run in steps of three
    // minutes from 09:40 to 09:55 for the six texts. A seventh text would get 09:58, but an eighth
    // would get minute 61, which is no valid time. The renders case waits for exactly six
    // messages, so a change in the number of texts must be made there too.
    for (int i = 0; i < texts.size(); ++i) {
        const bool team = i % 2;
        Json row{{"id", QStringLiteral("h%1").arg(i + 1)},
                 {"conversation_id", id},
                 {"workspace_id", kScreenWorkspace},
                 {"direction", team ? "outbound" : "inbound"},
                 {"type", "text"},
                 {"text", texts[i]},
                 {"status", team ? "read" : "delivered"},
                 {"created_at", QStringLiteral("2026-12-15T09:%1:00Z").arg(40 + i * 3, 2, 10, QLatin1Char('0'))}};
        // Team rows also name their sender; the customer's rows carry no sender fields.
        if (team) {
            row["sender_kind"] = "agent";
            row["sender_display_name"] = "Agent Local";
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace

// Qt Test runs each private slot as a case, calls init() before and cleanup() after it, and
// repeats a case for each row of the slot with the same name and the suffix _data. The helper that
// builds the page therefore sits in the plain private section, where it is not taken for a case.
class InboxScreenTest final : public QObject {
    Q_OBJECT
private slots:
    // Set before each case so that checks made right after an action do not have to wait for an
    // animation.
    void init() { motion::setInstant(true); }
    void cleanup() {
        // The page goes before the fixture stops because it holds a plain pointer to the fixture's
        // clock and reads from its server. For a case that released the page to another owner, the
        // reset does nothing.
        _page.reset();
        _fx.stop();
    }

    // The five states of the screen with their French texts.
    void screenStates_data() {
        // The first column picks the branch of the case, the second the sentence that must be on
        // screen. Loading and content have no sentence here and are checked by other means.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("loading") << QStringLiteral("loading") << QString();
        QTest::newRow("content") << QStringLiteral("content") << QString();
        QTest::newRow("empty") << QStringLiteral("empty") << QStringLiteral("Aucune conversation pour ces filtres.");
        QTest::newRow("error") << QStringLiteral("error") << QStringLiteral("Recharger Kavelin");
        QTest::newRow("closed") << QStringLiteral("closed") << QStringLiteral("Recharger le contexte Kavelin");
        QTest::newRow("no local match") << QStringLiteral("nomatch")
                                        << QStringLiteral("Aucune correspondance parmi les conversations chargées.");
    }
    void screenStates() {
        QFETCH(QString, state);
        QFETCH(QString, text);
        // Thirty rows are more than one page holds, so the content state can show that the first
        // load stops at 24. For the state without a local match, each row is set to read, and the
        // unread filter then keeps none of them.
        Json rows = state == QLatin1String("empty") ? Json::array() : screenConversations(30);
        if (state == QLatin1String("nomatch"))
            for (Json &row : rows) row["unread_count"] = 0;
        QVERIFY(_fx.start(rows));
        // A held answer leaves the request open, so the page stays in its loading state for as
        // long as the case looks at it. Like the error answer below, it must be in place before
        // the page is made.
        if (state == QLatin1String("loading"))
            _fx.server->onRpc(kWindowRpc, [](const standin::Request &) { return standin::Response::held(); }, kScreenChat);
        if (state == QLatin1String("error"))
            _fx.server->onRpc(kWindowRpc,
                              [](const standin::Request &) {
                                  return standin::Response::postgrestError(403, QStringLiteral("42501"),
                                                                           QStringLiteral("permission denied"));
                              },
                              kScreenChat);
        // The closed state comes from a context whose selected workspace is not the one the screen
        // knows.
        const QString selected = state == QLatin1String("closed") ? QStringLiteral("ailleurs") : kScreenWs;
        int retries = 0;
        KavelinMatureWorkspacePage &page = makePage(screenAccessContext(selected), &retries);
        page.resize(1280, 720);
        page.show();
        // A closed page has no controller, so this branch must return before the controller is
        // dereferenced below. The reload button does not load anything here: it calls the retry
        // callback given to makePage(), which counts one.
        if (state == QLatin1String("closed")) {
            QVERIFY(page.isClosed());
            QVERIFY(!page.controller());
            QVERIFY(shownTexts(&page).contains(text));
            page.findChild<QAbstractButton *>(QStringLiteral("kavelin-mature-reload-context"))->click();
            QCOMPARE(retries, 1);
            return;
        }
        KavelinMatureWorkspaceController &controller = *page.controller();
        // Returns here because the answer is held: waiting for the end of the load, as the other
        // states do, would never succeed.
        if (state == QLatin1String("loading")) {
            QVERIFY(_fx.waitForRequests(kWindowPath, 1));
            QCOMPARE(page.listPanel()->area(), KavelinMatureListPanel::Area::loading);
            QVERIFY(page.findChild<QWidget *>(QStringLiteral("kavelin-mature-list-progress"))->isVisibleTo(&page));
            return;
        }
        if (state == QLatin1String("nomatch")) _fx.filters.reset(); // the page owns its own filters
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading; }));
        // Set after the load, so the rows are already there and the filter alone empties the list.
        // This is what separates an empty answer from a list without a local match.
        if (state == QLatin1String("nomatch")) page.filters()->setUnreadOnly(true);
        const KavelinMatureListPanel::Area expected = state == QLatin1String("content") ? KavelinMatureListPanel::Area::list
                                                      : state == QLatin1String("empty") ? KavelinMatureListPanel::Area::empty
                                                      : state == QLatin1String("error") ? KavelinMatureListPanel::Area::error
                                                                                         : KavelinMatureListPanel::Area::noLocalMatch;
        QCOMPARE(page.listPanel()->area(), expected);
        if (!text.isEmpty()) QVERIFY2(shownTexts(&page).contains(text), qPrintable(shownTexts(&page).join(QLatin1Char('|'))));
        if (state == QLatin1String("content")) {
            // The page size of the first load is 24, although the server holds 30 conversations.
            QCOMPARE(page.listPanel()->listModel()->rowCount(), 24);
            QVERIFY(shownTexts(&page).contains(QStringLiteral("Sélectionnez une conversation Kavelin.")));
        }
        if (state == QLatin1String("empty")) {
            QVERIFY(shownTexts(&page).contains(QStringLiteral("Réinitialiser les filtres")));
            QVERIFY(page.findChild<QAbstractButton *>(QStringLiteral("kavelin-reset-empty-filters")));
            // However narrow the list, the sentence is shown whole: it breaks onto lines inside the list.
            QLabel *sentence = nullptr;
            for (QLabel *label : page.findChildren<QLabel *>())
                if (label->text() == text) sentence = label;
            QVERIFY(sentence);
            // The widths go down to 160 px, where the button's text no longer fits on one line.
            // Both setFixedWidth() and resize() are used: the first pins the width against the
            // page's layout, the second also gives a known height of 600.
            for (const int width : {420, 260, 200, 160}) {
                page.listPanel()->setFixedWidth(width);
                page.listPanel()->resize(width, 600);
                QCoreApplication::processEvents();
                QList<QWidget *> chain; // from the panel down to the sentence, each laid out in turn
                // Walks up from the sentence and puts each parent in front, so the panel comes
                // first and the sentence last. Activating the layouts in that order gives each
                // child the size its parent has just worked out.
                for (QWidget *w = sentence; w; w = w == page.listPanel() ? nullptr : w->parentWidget()) chain.prepend(w);
                // The second round picks up what the first one changed, since a new width can
                // alter the height that wrapped text asks for.
                for (int round = 0; round < 2; ++round) {
                    for (QWidget *w : chain)
                        if (w->layout()) w->layout()->activate();
                    QCoreApplication::processEvents();
                }
                page.listPanel()->grab().save(renderPath(QStringLiteral("empty-filters-%1px").arg(width), KavelinThemeMode::dark));
                // The label's position is its own, relative to its parent, so it is mapped into
                // the panel before the two rectangles are compared.
                const QRect inPanel(sentence->mapTo(page.listPanel(), QPoint(0, 0)), sentence->size());
                QVERIFY2(page.listPanel()->rect().contains(inPanel),
                         qPrintable(QStringLiteral("%1 px: label at %2,%3 %4x%5").arg(width).arg(inPanel.x())
                                        .arg(inPanel.y()).arg(inPanel.width()).arg(inPanel.height())));
                // Measures the wrapped text in the room the label really has. A label can lie
                // inside the panel and still cut its text, so the check on the rectangle above is
                // not enough: the text must need no more width or height than the contents
                // rectangle offers.
                const QRect needed = sentence->fontMetrics().boundingRect(
                    sentence->contentsRect(), Qt::AlignCenter | Qt::TextWordWrap, sentence->text());
                QVERIFY2(needed.width() <= sentence->contentsRect().width() &&
                             needed.height() <= sentence->contentsRect().height(),
                         qPrintable(QStringLiteral("%1 px: hfw %6 needs %2x%3 in %4x%5").arg(width).arg(needed.width())
                                        .arg(needed.height()).arg(sentence->contentsRect().width())
                                        .arg(sentence->contentsRect().height()).arg(sentence->heightForWidth(sentence->width()))));
                // The reset button stays inside the list too, and its text is read whole: on one
                // line when it fits, else on two, the button growing in height.
                auto *reset = page.findChild<QAbstractButton *>(QStringLiteral("kavelin-reset-empty-filters"));
                const QRect resetInPanel(reset->mapTo(page.listPanel(), QPoint(0, 0)), reset->size());
                QVERIFY2(page.listPanel()->rect().contains(resetInPanel),
                         qPrintable(QStringLiteral("%1 px: button at %2 %3 wide").arg(width).arg(resetInPanel.x())
                                        .arg(resetInPanel.width())));
                // The size hint is taken as the width of the text on one line. A narrower button
                // has to wrap, and its height must then be the one it reports for its width.
                const bool oneLine = reset->width() >= reset->sizeHint().width();
                QCOMPARE(reset->toolTip(), QString());
                QCOMPARE(reset->height(), reset->heightForWidth(reset->width()));
                // At the narrowest width the wrap is required, so the two-line form is really
                // tested and not skipped because the text happened to fit.
                if (width == 160) {
                    QVERIFY(!oneLine);
                    QVERIFY(reset->height() > 40);
                }
            }
        }
        if (state == QLatin1String("error")) {
            // The retry clears the error and loads again.
            standin::installInboxRpcs(*_fx.server);
            // The normal answers are back before the click, so the same button that showed the
            // failure now leads to a full first page.
            page.findChild<QAbstractButton *>(QStringLiteral("kavelin-mature-list-reload"))->click();
            QVERIFY(_fx.spinUntil([&]() { return page.listPanel()->area() == KavelinMatureListPanel::Area::list; }));
            QCOMPARE(page.listPanel()->listModel()->rowCount(), 24);
        }
    }

    // Rows on screen stay while a refresh runs or fails.
    void refreshKeepsRows() {
        QVERIFY(_fx.start(screenConversations(30)));
        KavelinMatureWorkspacePage &page = makePage(screenAccessContext());
        page.resize(1280, 720);
        KavelinMatureWorkspaceController &controller = *page.controller();
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading; }));
        // Installed after the first load, so the list has 24 rows when the next window request
        // fails with a 503.
        _fx.server->onRpc(kWindowRpc,
                          [](const standin::Request &) { return standin::Response::postgrestError(503, {}, QStringLiteral("busy")); },
                          kScreenChat);
        // The count is taken before the reload, so the wait below is for this request and not for
        // the one that filled the list.
        const int before = _fx.requestCount(kWindowPath);
        // The load runs up to its first wait when it is called, so refreshing is set before
        // anything is awaited. The list must show its rows at this point and not go back to the
        // loading area.
        Task<void> reload = controller.load(true);
        QVERIFY(controller.refreshing);
        QCOMPARE(page.listPanel()->area(), KavelinMatureListPanel::Area::list);
        QVERIFY(_fx.waitForRequests(kWindowPath, before + 1));
        await(std::move(reload));
        // The failed load does not throw out of the await: it leaves its error in inboxError. The
        // rows are still there, and the area is still the list, not the error one.
        QVERIFY(controller.inboxError);
        QCOMPARE(page.listPanel()->area(), KavelinMatureListPanel::Area::list);
        QCOMPARE(page.listPanel()->listModel()->rowCount(), 24);
    }

    // From 820 px two panes; below, the list or the open conversation in its place, and back.
    void paneLayoutByWidth() {
        QVERIFY(_fx.start(screenConversations(30)));
        KavelinMatureWorkspacePage &page = makePage(screenAccessContext());
        // 820 is the narrowest width with two panes, and 819 below is the widest with one, so the
        // two sizes pin the limit from both sides.
        page.resize(820, 700);
        page.show();
        KavelinMatureWorkspaceController &controller = *page.controller();
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading; }));
        QVERIFY(page.isTwoPane());
        QVERIFY(page.listPanel()->isVisible());
        QVERIFY(page.emptyChatPanel()->isVisible());
        controller.select(controller.items.at(3));
        QVERIFY(page.chatPanel());
        QVERIFY(page.chatPanel()->isVisible());
        QVERIFY(page.listPanel()->isVisible());

        page.resize(819, 700);
        QVERIFY(!page.isTwoPane());
        QVERIFY(!page.listPanel()->isVisible());
        QVERIFY(page.chatPanel()->isVisible());
        // A QPointer turns null when its widget is deleted. With a plain pointer, a new pane
        // allocated at the old address would look like the old one and fail the comparison at the
        // end.
        QPointer<QWidget> chat = page.chatPanel();
        // With one pane, clearing the selection is what brings the list back; the empty chat panel
        // belongs to the two-pane form and stays hidden.
        controller.clearSelection();
        QVERIFY(page.listPanel()->isVisible());
        QVERIFY(!page.emptyChatPanel()->isVisible());
        // The same list, with its rows, comes back.
        QCOMPARE(page.listPanel()->listModel()->rowCount(), 24);
        // Another conversation gets a fresh pane.
        controller.select(controller.items.at(4));
        QVERIFY(page.chatPanel() != chat.data() || chat.isNull());
    }

    // The back swipe's decision: only rightward movement counts, up to 160 px; 72 px or a fast
    // release goes back.
    void backSwipeThresholds_data() {
        QTest::addColumn<QList<double>>("moves");
        QTest::addColumn<double>("velocity"); // negative: none
        QTest::addColumn<bool>("back");
        // The last two rows show that both limits apply at each move and not on the sum. 100 left
        // stays at 0, so 80 right gives 80 and goes back, where a plain sum would be -20. 300
        // stops at 160, so 90 back to the left gives 70, short of 72, where a plain sum would be
        // 210.
        QTest::newRow("72 px") << QList<double>{40, 32} << -1.0 << true;
        QTest::newRow("71 px") << QList<double>{71} << -1.0 << false;
        QTest::newRow("71 px, released at 650 px/s") << QList<double>{71} << 650.0 << true;
        QTest::newRow("71 px, released at 649 px/s") << QList<double>{71} << 649.0 << false;
        QTest::newRow("100 left then 80 right") << QList<double>{-100, 80} << -1.0 << true;
        QTest::newRow("saturates at 160, then 90 back left") << QList<double>{300, -90} << -1.0 << false;
    }
    void backSwipeThresholds() {
        QFETCH(QList<double>, moves);
        QFETCH(double, velocity);
        QFETCH(bool, back);
        QWidget target;
        FakeClock clock;
        int backs = 0;
        KavelinMatureMobileBackGesture gesture(&target, [&backs]() { ++backs; }, {}, clock);
        gesture.start();
        for (const double dx : moves) gesture.update(dx);
        // The distance is kept within 0 and 160 after the moves, whatever their size or direction.
        QVERIFY(gesture.distance() >= 0 && gesture.distance() <= 160);
        // A negative velocity in the table becomes an empty optional, meaning that the release had
        // no measured speed. end() returns the decision, and the callback runs once when that
        // decision is to go back.
        QCOMPARE(gesture.end(velocity < 0 ? std::nullopt : std::optional<double>(velocity)), back);
        QCOMPARE(backs, back ? 1 : 0);
        // The distance goes back to zero whether or not the swipe went back, so the next one does
        // not start with what is left of this one.
        QCOMPARE(gesture.distance(), 0.0);
    }

    // Below 820 px a rightward drag across the open conversation returns to the list; with two
    // panes, or a vertical drag, nothing happens.
    void aRightSwipeGoesBackInOnePane() {
        QVERIFY(_fx.start(screenConversations(30)));
        KavelinMatureWorkspacePage &page = makePage(screenAccessContext());
        page.resize(900, 700);
        page.show();
        KavelinMatureWorkspaceController &controller = *page.controller();
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading; }));
        // Plays a whole drag on the open conversation: press at its centre, four moves in equal
        // parts, release. A swipe of 120 px moves by 30, 60, 90 and 120. The QVERIFY inside
        // returns from the lambda only; the case goes on after it, though the failure is recorded.
        const auto swipe = [&page](QPoint by) {
            QWidget *chat = page.chatPanel();
            QVERIFY(chat);
            const QPoint from = chat->rect().center();
            const auto send = [chat](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
                // Events are built by hand so that each move states the left button as held, and
                // they go straight to the conversation's widget with both local and global
                // positions.
                QMouseEvent event(type, QPointF(at), chat->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
                QApplication::sendEvent(chat, &event);
            };
            send(QEvent::MouseButtonPress, from, Qt::LeftButton);
            for (int step = 1; step <= 4; ++step) send(QEvent::MouseMove, from + by * step / 4, Qt::LeftButton);
            send(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        };
        controller.select(controller.items.at(2));
        // 120 px is well over the 72 px limit, so the conversation stays open because of the two
        // panes and not because the drag was too short.
        swipe(QPoint(120, 0));
        QVERIFY(controller.selectedConversationId.has_value()); // two panes: no back gesture
        page.resize(640, 700);
        QVERIFY(!page.isTwoPane());
        // Three drags in one pane: 140 px straight down does nothing, 60 px to the right is under
        // the 72 px limit and does nothing, and 90 px passes it and clears the selection.
        swipe(QPoint(0, 140));
        QVERIFY(controller.selectedConversationId.has_value());
        swipe(QPoint(60, 0));
        QVERIFY(controller.selectedConversationId.has_value());
        swipe(QPoint(90, 0));
        QVERIFY(!controller.selectedConversationId.has_value());
        QVERIFY(page.listPanel()->isVisible());
    }

    // Below 820 px each row ends with an options button; it opens the row's own menu at the
    // button, without selecting the row; wide, the rows have none.
    void narrowRowsOpenTheirMenuFromTheOptionsButton() {
        QVERIFY(_fx.start(screenConversations(30)));
        KavelinMatureWorkspacePage &page = makePage(screenAccessContext());
        page.resize(1280, 720);
        page.show();
        KavelinMatureWorkspaceController &controller = *page.controller();
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading; }));
        ConversationTileListView *list = page.listPanel()->listView();
        // The view places its rows in a later pass, so the case waits until the row has a valid
        // rectangle. Without that wait, an empty options rectangle could just mean that nothing
        // was laid out yet.
        QVERIFY(_fx.spinUntil([&]() { return list->visualRect(list->model()->index(2, 0)).isValid(); }));
        QVERIFY(list->rowOptionsRect(2).isEmpty());

        page.resize(700, 720);
        QVERIFY(!page.isTwoPane());
        QVERIFY(_fx.spinUntil([&]() { return !list->rowOptionsRect(2).isEmpty(); }));
        // Reads the entries' accessible names from the topmost overlay. It gives an empty list
        // when there is no host or nothing is open, so the same helper serves to wait for the menu
        // to open and to close.
        const auto menuEntries = [&page]() {
            QStringList names;
            auto *host = OverlayHost::of(page.window());
            if (!host || !host->count()) return names;
            for (auto *b : host->topContent()->findChildren<QAbstractButton *>(QStringLiteral("kavelin.conversation_menu.item")))
                names << b->accessibleName();
            return names;
        };
        QStringList opened;
        connect(list, &ConversationTileListView::contextMenuOpened, this, [&opened](const QString &id) { opened << id; });
        // Clicks the centre of the rectangle the view reports for the button. Row 2 is the third
        // conversation, so the signal must carry c003 once, while the selection stays empty.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowOptionsRect(2).center());
        QVERIFY(_fx.spinUntil([&]() { return !menuEntries().isEmpty(); }));
        QCOMPARE(opened, QStringList{QStringLiteral("c003")});
        QVERIFY(!controller.selectedConversationId.has_value());
        const QStringList fromButton = menuEntries();
        QVERIFY(fromButton.contains(QStringLiteral("Purger le cache de cette conversation")));
        // The key goes to the widget with the focus, or to the window when nothing has it, as
        // sending a key to a null widget is not possible.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : page.window(), Qt::Key_Escape);
        QVERIFY(_fx.spinUntil([&]() { return menuEntries().isEmpty(); }));

        // The same entries as the row's secondary click.
        const QPoint centre = list->visualRect(list->model()->index(2, 0)).center();
        QContextMenuEvent secondary(QContextMenuEvent::Mouse, centre, list->viewport()->mapToGlobal(centre));
        QApplication::sendEvent(list->viewport(), &secondary);
        // The first menu was seen to close before this one is opened, so these entries cannot be
        // left over from the options button.
        QVERIFY(_fx.spinUntil([&]() { return !menuEntries().isEmpty(); }));
        QCOMPARE(menuEntries(), fromButton);
    }

    // The row a right click opened the menu of stays marked while the menu is open: the menu
    // starts at the pointer when there is room below it, and ends at it (upwards) near the
    // bottom, where it lies over the rows above.
    void theRowOfAnOpenMenuStaysMarked_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("upwards");
        // In a window 720 px high, row 1 has room for the menu below the pointer, and row 5 does
        // not.
        QTest::newRow("high in the list") << 1 << false;
        QTest::newRow("low in the list") << 5 << true;
    }
    void theRowOfAnOpenMenuStaysMarked() {
        QFETCH(int, row);
        QFETCH(bool, upwards);
        QVERIFY(_fx.start(screenConversations(30)));
        KavelinMatureWorkspacePage &page = makePage(screenAccessContext());
        page.resize(1280, 720);
        page.show();
        KavelinMatureWorkspaceController &controller = *page.controller();
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading; }));
        ConversationTileListView *list = page.listPanel()->listView();
        QVERIFY(_fx.spinUntil([&]() { return list->visualRect(list->model()->index(row, 0)).bottom() < list->viewport()->height(); }));
        const QString id = list->conversationIds().at(row);
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        // A picture of the row before the menu opens. It must differ while the menu is open and
        // match pixel for pixel after it closes, which checks what is drawn and not just the value
        // of menuRow().
        const QImage before = list->viewport()->grab(rect).toImage();
        QCOMPARE(list->menuRow(), QString());

        const QPoint at = rect.center();
        QContextMenuEvent secondary(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &secondary);
        OverlayHost *host = OverlayHost::of(page.window());
        QWidget *card = nullptr;
        QVERIFY(_fx.spinUntil([&]() {
            // The card is looked up again on each try, because the overlay may have no content yet
            // or a card that is not visible.
            card = host->count() ? host->topContent()->findChild<QWidget *>(QStringLiteral("kavelin.conversation_menu.card")) : nullptr;
            return card && card->isVisible();
        }));
        QCOMPARE(list->menuRow(), id);
        QVERIFY(list->viewport()->grab(rect).toImage() != before); // drawn marked

        // The card as seen (its shadow aside), in the window's coordinates, against the pointer.
        const QRect seen = QRect(card->mapTo(page.window(), QPoint()), card->size()).marginsRemoved(kavelin::widgets::QzPopupSurface::shadowMargins());
        const int pointer = list->viewport()->mapTo(page.window(), at).y();
        // QRect::bottom() is top + height - 1, so one is added to get the real edge: a card from
        // 300 with a height of 200 has bottom() 499 and ends at 500. Upwards, a difference of one
        // pixel is allowed; downwards, the top must match exactly.
        if (upwards) QVERIFY(qAbs(seen.bottom() + 1 - pointer) <= 1);
        else QCOMPARE(seen.top(), pointer);
        page.window()->grab().save(renderPath(QStringLiteral("row-menu-") + (upwards ? QStringLiteral("upwards") : QStringLiteral("downwards")), KavelinThemeMode::dark));

        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : page.window(), Qt::Key_Escape);
        QVERIFY(_fx.spinUntil([&]() { return host->count() == 0; }));
        // The mark is waited for apart from the overlay, as the list may clear it after the menu
        // has left the host. The picture is compared once both are done.
        QVERIFY(_fx.spinUntil([&]() { return list->menuRow().isEmpty(); }));
        QCOMPARE(list->viewport()->grab(rect).toImage(), before);
    }

    // From the Queue Delay form (a fake of the follow-up subsystem): a saved entry labels the row
    // at once; the answer follows the save and the follow-up product.
    void theQueueDelayFlowLabelsTheRow_data() {
        QTest::addColumn<QString>("form");     // "closed", "saved", "saved+open", "saved+open fails", "removed"
        QTest::addColumn<QString>("answer");   // "none", "yes", "no"
        QTest::addColumn<bool>("labelled");
        // The answer has three forms: none when the form was closed, yes when it was saved, and no
        // when the follow-up product was to open and failed. The label depends on the entry alone:
        // a failed product keeps it, while an entry already removed never gets it.
        QTest::newRow("closed") << "closed" << "none" << false;
        QTest::newRow("saved") << "saved" << "yes" << true;
        QTest::newRow("saved, product opened") << "saved+open" << "yes" << true;
        QTest::newRow("saved, product failed") << "saved+open fails" << "no" << true;
        QTest::newRow("saved but removed") << "removed" << "yes" << false;
    }
    void theQueueDelayFlowLabelsTheRow() {
        QFETCH(QString, form);
        QFETCH(QString, answer);
        QFETCH(bool, labelled);
        QVERIFY(_fx.start(screenConversations(30)));
        KavelinMatureWorkspacePage &page = makePage(screenAccessContext());
        KavelinMatureWorkspaceController &controller = *page.controller();
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading; }));
        const KavelinWorkspaceInboxItem row = controller.items.at(2);
        const QString id = row.conversation->id;
        QStringList opened;
        // Both fakes are coroutine lambdas that capture by reference. Such captures live in the
        // closure and not in the coroutine's frame, so the closures and the locals they name have
        // to last until the flow has been awaited.
        const KavelinQueueDelayForm fakeForm = [&](QString conversationId, std::function<void(const KavelinQueueDelayEntry &)> onSaved)
            -> Task<std::optional<KavelinQueueDelayFormResult>> {
            opened << conversationId;
            if (form == "closed") co_return std::nullopt;
            KavelinQueueDelayFormResult result;
            result.entry.id = QStringLiteral("qdl-1");
            result.entry.workspaceId = controller.workspaceId();
            result.entry.conversationId = conversationId;
            result.entry.status = QStringLiteral("active");
            if (form == "removed") result.entry.removedAt = QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC);
            result.entry.queueDelayLabelId = QStringLiteral("lab-qdl");
            result.entry.queueDelayLabelPayload = Json{{"name", "Queue Delay"}, {"color", "#F59E0B"}};
            // True for both "saved+open" and "saved+open fails". For the second, the follow-up
            // fake below returns false because it wants the exact text "saved+open", and the flow
            // then answers no. With plain "saved" the follow-up is not asked for, and the answer
            // is yes.
            result.openFollowUp = form.startsWith("saved+open");
            // The callback runs before the form returns its result. That is the moment at which
            // the row must receive its label.
            onSaved(result.entry);
            co_return result;
        };
        const KavelinQueueDelayFollowUp fakeFollowUp = [&](QString, QString entryId, std::any) -> Task<bool> {
            co_return form == "saved+open" && entryId == QStringLiteral("qdl-1");
        };
        // The flow is started but not awaited yet. Since the fake form has nothing to wait for,
        // the save has already been handled when this call returns, and the loop below sees the
        // row as it is at that point.
        Task<std::optional<bool>> flow = runKavelinMatureQueueDelay(&controller, row, fakeForm, fakeFollowUp);
        // The label is on the row as soon as the form saved, before the list's refresh.
        bool hasLabel = false;
        // Looks for the conversation by id and not at index 2, so the check does not depend on the
        // row keeping its place.
        for (const KavelinWorkspaceInboxItem &item : controller.items)
            if (item.conversation->id == id)
                for (const auto &label : item.conversation->labels) hasLabel = hasLabel || label.name == QStringLiteral("Queue Delay");
        QCOMPARE(hasLabel, labelled);
        const std::optional<bool> result = await(std::move(flow));
        QCOMPARE(opened, QStringList{id});
        // The optional answer is turned into one of three words so that it compares with the table
        // and a failure prints something readable.
        QCOMPARE(result.has_value() ? (*result ? QStringLiteral("yes") : QStringLiteral("no")) : QStringLiteral("none"), answer);
    }

    // A conversation chosen in the Queue Form comes first in the list, once, and is selected; one
    // the backend no longer returns fails; a stale choice does nothing.
    void aQueueFormConversationComesFirst() {
        QVERIFY(_fx.start(screenConversations(30)));
        KavelinMatureWorkspacePage &page = makePage(screenAccessContext());
        KavelinMatureWorkspaceController &controller = *page.controller();
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading; }));
        const QString id = controller.items.at(5).conversation->id;
        const int count = int(controller.items.size());
        // The callback tells whether the choice still holds. With false, the call ends without
        // moving the row, although the conversation exists.
        await(selectWorkspaceQueueFormConversation(&controller, id, [] { return false; }));
        QCOMPARE(controller.items.at(0).conversation->id == id, false);
        await(selectWorkspaceQueueFormConversation(&controller, id, [] { return true; }));
        QCOMPARE(controller.items.at(0).conversation->id, id);
        // The conversation was already at index 5. An unchanged count shows that it was moved to
        // the front and not added a second time.
        QCOMPARE(int(controller.items.size()), count);
        QCOMPARE(controller.selectedConversationId, std::optional<QString>(id));
        // Stays false when nothing is thrown and also when another error is, so the case asks for
        // this very message and not just for some failure.
        bool failed = false;
        try {
            await(selectWorkspaceQueueFormConversation(&controller, QStringLiteral("00000000-0000-4000-8000-00000000dead"),
                                                       [] { return true; }));
        } catch (const std::exception &error) {
            failed = QString::fromUtf8(error.what()) == QStringLiteral("Conversation unavailable");
        }
        QVERIFY(failed);
    }

    // The composer's "Chat Automatisation" entry and quick action open the automation page for
    // those who may manage it; for the others the screen leaves them nothing to open.
    void theAutomationEntryFollowsTheRight_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("owner");
        QTest::addColumn<bool>("offered");
        // The right comes from the role or from the owner flag: an admin has it without the flag,
        // a plain member has it with the flag, and an agent with neither does not.
        QTest::newRow("agent") << "agent" << false << false;
        QTest::newRow("admin") << "admin" << false << true;
        QTest::newRow("owner flag") << "member" << true << true;
    }
    void theAutomationEntryFollowsTheRight() {
        QFETCH(QString, role);
        QFETCH(bool, owner);
        QFETCH(bool, offered);
        QVERIFY(_fx.start(screenConversations(3)));
        // A copy of the shared context, so the role and the flag can be changed before the page
        // reads them.
        auto context = std::make_shared<KavelinAccessContext>(*screenAccessContext());
        context->workspaces[0].role = role;
        context->workspaces[0].isOwner = owner;
        std::function<void()> openAutomation;
        KavelinMatureWorkspaceServices services;
        // This hook sees the chat screen as the page sets it up and keeps a copy of its
        // openAutomation function. An empty function is how the page says that the entry is not
        // offered.
        services.chatScreen = [&openAutomation](KavelinMatureWorkspaceController &, KavelinMatureChatScreen &screen) {
            openAutomation = screen.openAutomation;
        };
        Navigator navigator;
        QStringList pushed;
        // Without registered routes each push by name ends up here, so the handler records where
        // the screen wanted to go and gives back a blank widget.
        navigator.setUnknownRoute([&pushed](const RouteSettings &route) {
            pushed.append(route.name);
            return new QWidget;
        });
        KavelinMatureWorkspacePage &page = makePage(context, nullptr, std::move(services));
        // The navigator takes over the page, which is needed for the entry to have a route to push
        // on. The page member is empty from here on, and cleanup() has nothing left to delete.
        Task<QVariant> shown = navigator.push(RouteSettings{QStringLiteral("/"), {}}, _page.release());
        Q_UNUSED(shown);
        QCOMPARE(bool(openAutomation), offered);
        if (!offered) return;
        openAutomation();
        QCoreApplication::processEvents();
        QCOMPARE(pushed, QStringList{QStringLiteral("/workspace/automations")});
        Q_UNUSED(page);
    }

    // Tapping a row selects it; the selected row is marked in the model.
    void tapSelects() {
        QVERIFY(_fx.start(screenConversations(30)));
        KavelinMatureWorkspacePage &page = makePage(screenAccessContext());
        page.resize(1280, 720);
        KavelinMatureWorkspaceController &controller = *page.controller();
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading; }));
        const ConversationTileRow *row = page.listPanel()->listModel()->rowAt(2);
        // The tap is called through the row's own callback and awaited, so the selection is
        // complete before the checks.
        QVERIFY(row && row->callbacks.tap);
        await(row->callbacks.tap());
        QCOMPARE(controller.selectedConversationId, std::optional<QString>(QStringLiteral("c003")));
        // The rows are fetched from the model again instead of using the pointer taken before the
        // tap, as the selection changes the model's rows.
        QVERIFY(page.listPanel()->listModel()->rowAt(2)->tile.selected);
        QVERIFY(!page.listPanel()->listModel()->rowAt(1)->tile.selected);
    }

    // The next page is asked for only below 420 px from the end, and only after a user scroll.
    void loadMoreNearTheEnd() {
        QVERIFY(_fx.start(screenConversations(100)));
        KavelinMatureWorkspacePage &page = makePage(screenAccessContext());
        page.resize(1280, 720);
        page.show();
        KavelinMatureWorkspaceController &controller = *page.controller();
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading; }));
        KavelinMatureListPanel &panel = *page.listPanel();
        QScrollBar *bar = panel.listView()->verticalScrollBar();
        // The rows are laid out by the view's own queued layout pass.
        QVERIFY2(_fx.spinUntil([&]() { return bar->maximum() > 2 * 420; }),
                 qPrintable(QStringLiteral("rows %1 area %2 error %3 height %4")
                                .arg(controller.items.size())
                                .arg(int(panel.area()))
                                .arg(controller.inboxError ? controller.inboxError->text : QString())
                                .arg(panel.listView()->height())));
        const int before = _fx.requestCount(kWindowPath);
        bar->setValue(bar->maximum() - 419); // no user gesture yet
        QCOMPARE(controller.loadingMore, false);
        // Stands for a scroll made by the user. From here on, a position close enough to the end
        // may ask for the next page.
        panel.noteUserPagination();
        // At exactly 420 px from the end nothing is asked for. This move is also needed for the
        // next one: a scroll bar sends no change signal when it is set to the value it already
        // has, and it was at 419 before.
        bar->setValue(bar->maximum() - 420);
        QCOMPARE(controller.loadingMore, false);
        bar->setValue(bar->maximum() - 419);
        QVERIFY(controller.loadingMore);
        QVERIFY(_fx.spinUntil([&]() { return !controller.loadingMore; }));
        // The first page brought 24 rows, so this one request added 48. The request count shows
        // that being near the end did not ask twice.
        QCOMPARE(controller.items.size(), 72);
        QCOMPARE(_fx.requestCount(kWindowPath), before + 1);
        // A new list identity starts the gesture over.
        panel.noteUserPagination();
        page.filters()->setSearch(QStringLiteral("Client 1"));
        QVERIFY(!panel.userPaginating());
    }

    // The pills count this workspace's conversations only: the agent's other workspace, which
    // the engine's counts (no workspace in their call) would add, stays out, and those counts are
    // never read by the screen.
    void thePillsKeepTheWorkspacesOwnCounts() {
        // Three conversations belong to the screen's workspace and five to another. The agent's
        // row is copied into that other workspace too, so the agent is a member of both, and a
        // count that ignored the workspace would give eight.
        Json rows = screenConversations(3);
        for (Json other : screenConversations(5, 10)) {
            other["workspace_id"] = "9b1d0c2e-52f4-4c8e-9d11-3b0f00000009";
            rows.push_back(other);
        }
        QVERIFY(_fx.start(rows));
        Json agents = _fx.server->tableRows(QStringLiteral("agents"), kScreenChat);
        Json second = agents[0];
        second["id"] = "ag-other";
        second["workspace_id"] = "9b1d0c2e-52f4-4c8e-9d11-3b0f00000009";
        agents.push_back(second);
        _fx.server->setTable(QStringLiteral("agents"), agents, kScreenChat);
        KavelinMatureWorkspacePage &page = makePage(screenAccessContext());
        page.resize(1280, 720);
        page.show();
        KavelinMatureWorkspaceController &controller = *page.controller();
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading && controller.items.size() == 3; }));
        QWidget *all = nullptr;
        QVERIFY(_fx.spinUntil([&]() {
            // Takes the first visible pill and skips the container, whose name shares the prefix.
            // Once found, the pill is kept over the next tries while its tooltip catches up with
            // the counts.
            for (QWidget *pill : page.findChildren<QWidget *>())
                if (pill->objectName().startsWith(QStringLiteral("kavelin-channel-pill-")) &&
                    pill->objectName() != QLatin1String("kavelin-channel-pill-row") && pill->isVisible())
                    all = all ? all : pill;
            return all && all->toolTip().contains(QStringLiteral("3/3"));
        }));
        QCOMPARE(controller.counts.total, 3);
        // Both count calls must stay at zero requests; a right total alone would not show that the
        // screen does without them.
        QCOMPARE(_fx.requestCount(QStringLiteral("/rest/v1/rpc/support_inbox_counts_v1")), 0);
        QCOMPARE(_fx.requestCount(QStringLiteral("/rest/v1/rpc/support_inbox_history_counts_v1")), 0);
    }

    // The selected conversation kept on top though the first window no longer holds it is no row
    // of the list's query: the pills count the window's rows, never more than their total.
    void aPinnedSelectionIsNotCountedInThePills_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void aPinnedSelectionIsNotCountedInThePills() {
        QFETCH(int, look);
        // Web chats: a WhatsApp conversation's window read would outlive the rendered page.
        Json rows = Json::array();
        for (int i = 0; i < 30; ++i) rows.push_back(screenConversation(i + 1, i, QStringLiteral("webvisitor")));
        QVERIFY(_fx.start(rows));
        KavelinMatureWorkspacePage &page = makePage(screenAccessContext());
        page.resize(1280, 720);
        page.show();
        KavelinMatureWorkspaceController &controller = *page.controller();
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading && controller.items.size() == 24; }));
        // Returns the tooltip of the first visible pill, or an empty text while there is none,
        // which lets the wait loops call it at once.
        const auto allPill = [&page]() -> QString {
            for (QWidget *pill : page.findChildren<QWidget *>())
                if (pill->objectName().startsWith(QStringLiteral("kavelin-channel-pill-")) &&
                    pill->objectName() != QLatin1String("kavelin-channel-pill-row") && pill->isVisible())
                    return pill->toolTip();
            return QString();
        };
        // Of the 30 conversations the first window holds 24, and the pill shows both numbers.
        QVERIFY2(_fx.spinUntil([&]() { return allPill().contains(QStringLiteral("24/30")); }), qPrintable(allPill()));
        const QString selected = controller.items.at(5).conversation->id;
        controller.select(controller.items.at(5));
        // Gives the selected conversation an old last message, so the next first window is filled
        // by 24 others. Only the server's row changes; the page learns of it with the refresh
        // below.
        _fx.server->updateRows(
            QStringLiteral("conversations"),
            [selected](const Json &row) { return json::string(json::member(row, "id")) == selected; },
            Json{{"last_message_at", "2026-12-01T08:00:00Z"}}, kScreenChat);
        await(controller.load(true));
        QCOMPARE(controller.coordinator().pinnedConversationId(), std::optional<QString>(selected));
        // The 24 rows of the window plus the pinned conversation. The pill must still read 24/30:
        // counting the pinned row would give 25.
        QCOMPARE(controller.items.size(), 25);
        QVERIFY2(_fx.spinUntil([&]() { return allPill().contains(QStringLiteral("24/30")); }), qPrintable(allPill()));
        const auto mode = KavelinThemeMode(look);
        // The page is handed over for the picture, so its reference is not used after this.
        QVERIFY(offscreen_render::renderToPng(_page.release(), QSize(1280, 720), mode, renderPath(QStringLiteral("inbox-pills-pinned"), mode),
                                             [](QWidget *) { QCoreApplication::processEvents(); }));
    }

    // The stand-in stops: the top bar says the server cannot be reached while the probes fail,
    // and no more from the first one that gets an answer.
    void theTopBarSaysWhenTheServerCannotBeReached_data() { aPinnedSelectionIsNotCountedInThePills_data(); }
    void theTopBarSaysWhenTheServerCannotBeReached() {
        QFETCH(int, look);
        QVERIFY(_fx.start(screenConversations(3)));
        KavelinMatureWorkspacePage &page = makePage(screenAccessContext());
        page.resize(1280, 720);
        page.show();
        KavelinMatureWorkspaceController &controller = *page.controller();
        // Waits for the first health request as well as for the list, so the watch has started
        // with a server that answers.
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading && _fx.requestCount(QStringLiteral("/auth/v1/health")) >= 1; }));
        const auto notice = [&page]() { return page.findChild<QLabel *>(QStringLiteral("kavelin-backend-unreachable")); };
        const auto shown = [&]() { return notice() && notice()->isVisible(); };
        QCoreApplication::processEvents();
        // The notice exists from the start and is hidden, so a missing label cannot pass for a
        // hidden one.
        QVERIFY(notice());
        QVERIFY(!shown());
        // The port is kept because the page goes on calling the address it was given; the server
        // must listen there again to be found.
        const quint16 port = _fx.server->port();
        _fx.server->stop();
        // The clock is moved by one check interval, so the watch sends its next probe without real
        // time going by.
        _fx.clock->advance(kavelin::services::BackendReachabilityWatch::kCheckEveryMicros);
        QVERIFY(_fx.spinUntil(shown));
        QCOMPARE(notice()->text(), QStringLiteral("Serveur injoignable : nouvel essai en cours."));
        QVERIFY(_fx.server->listen(port));
        const int answered = _fx.requestCount(QStringLiteral("/auth/v1/health"));
        // The tries go on every few seconds: the first that gets an answer drops the notice.
        QVERIFY(_fx.spinUntil([&]() {
            // The clock moves on only while no new probe has reached the server. Once one has,
            // more steps could send a second, and the exact count checked below would no longer
            // hold.
            if (_fx.requestCount(QStringLiteral("/auth/v1/health")) == answered)
                _fx.clock->advance(kavelin::services::BackendReachabilityWatch::kRetryEveryMicros);
            return !shown();
        }));
        QCOMPARE(_fx.requestCount(QStringLiteral("/auth/v1/health")), answered + 1);
        // Down again, as the agent sees it.
        _fx.server->stop();
        _fx.clock->advance(kavelin::services::BackendReachabilityWatch::kCheckEveryMicros);
        QVERIFY(_fx.spinUntil(shown));
        const auto mode = KavelinThemeMode(look);
        // The page was built outside any look: in its window the notice takes that window's red.
        QColor ink;
        QColor red;
        QVERIFY(offscreen_render::renderToPng(_page.release(), QSize(1280, 720), mode, renderPath(QStringLiteral("inbox-server-unreachable"), mode),
                                             [&](QWidget *) {
                                                 // The colours are read inside the callback, while
                                                 // the page sits in the window drawn for the picture.
                                                 // The notice is expected to use the error colour of
                                                 // that window's theme.
                                                 QCoreApplication::processEvents();
                                                 ink = notice()->palette().color(QPalette::WindowText);
                                                 red = kavelinTheme(mode).scheme.error;
                                             }));
        QCOMPARE(ink, red);
        QVERIFY(_fx.server->listen(port));
    }

    // While a local filter narrows the loaded rows, the line above the list counts the matches,
    // says when they are only those loaded, loads the next page and clears the local filters.
    void theLocalFilterNoticeCountsAndLoadsMore_data() {
        // Ten rows fit in the first page, so the loaded rows are the whole answer. With a hundred,
        // the first page leaves more to load, and the notice has to say that its number covers the
        // loaded rows.
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("complete");
        QTest::newRow("all loaded") << 10 << true;
        QTest::newRow("more on the backend") << 100 << false;
    }
    void theLocalFilterNoticeCountsAndLoadsMore() {
        QFETCH(int, rows);
        QFETCH(bool, complete);
        QVERIFY(_fx.start(screenConversations(rows)));
        KavelinMatureWorkspacePage &page = makePage(screenAccessContext());
        page.resize(1280, 720);
        page.show();
        KavelinMatureWorkspaceController &controller = *page.controller();
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading && !controller.items.isEmpty(); }));
        KavelinMatureListPanel &panel = *page.listPanel();
        // There is no notice at all while no local filter is set, and none again once it is
        // cleared.
        QVERIFY(!panel.localFilterNotice());
        page.filters()->setLocalFilter(QStringLiteral("unread"));
        QVERIFY(_fx.spinUntil([&]() { return panel.localFilterNotice() && !controller.loading && !controller.refreshing; }));
        KavelinMatureLoadedLabelNotice *notice = panel.localFilterNotice();
        // Every third conversation is read: the others are what "unread" keeps of the loaded rows.
        const auto unreadLoaded = [&]() {
            int unread = 0;
            for (const KavelinWorkspaceInboxItem &item : controller.items) unread += item.conversation->unreadCount > 0 ? 1 : 0;
            return unread;
        };
        const auto expected = [&]() {
            return QString::number(unreadLoaded()) +
                   (complete ? QStringLiteral(" correspondance(s)") : QStringLiteral(" correspondance(s) chargée(s)"));
        };
        QVERIFY2(_fx.spinUntil([&]() { return notice->text() == expected(); }), qPrintable(notice->text()));
        // Checks the number without the helper above: of ten conversations three are read, so
        // seven remain.
        if (complete) QCOMPARE(notice->text(), QStringLiteral("7 correspondance(s)"));
        QCOMPARE(notice->findChild<QWidget *>(QStringLiteral("kavelin-local-label-count")) != nullptr, true);
        QCOMPARE(notice->clearButton()->objectName(), QStringLiteral("kavelin-local-label-clear"));
        QCOMPARE(notice->moreButton()->objectName(), QStringLiteral("kavelin-local-label-more"));
        QCOMPARE(notice->moreButton()->isVisibleTo(notice), !complete);
        if (!complete) {
            QCOMPARE(notice->moreButton()->text(), QStringLiteral("Charger la suite"));
            QVERIFY(notice->moreButton()->isEnabled());
            // The wait asks for more rows and for a text that matches them, since the notice may
            // be updated after the rows have arrived.
            const int before = int(controller.items.size());
            QTest::mouseClick(notice->moreButton(), Qt::LeftButton);
            QVERIFY(_fx.spinUntil([&]() {
                return !controller.loadingMore && controller.items.size() > before && notice->text() == expected();
            }));
        }
        // The clear button sets the filter back to "all" on the page's filters, and the notice
        // goes away as a result.
        QTest::mouseClick(notice->clearButton(), Qt::LeftButton);
        QCOMPARE(page.filters()->localFilter(), QStringLiteral("all"));
        QVERIFY(_fx.spinUntil([&]() { return !panel.localFilterNotice(); }));
    }

    // Top, bottom and recentre are offered only while they can move the list, and land where
    // they say: bottom after every page is loaded, recentre at the selected row's rank.
    void scrollActions() {
        QVERIFY(_fx.start(screenConversations(100)));
        KavelinMatureWorkspacePage &page = makePage(screenAccessContext());
        page.resize(1280, 720);
        page.show();
        KavelinMatureWorkspaceController &controller = *page.controller();
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading; }));
        KavelinMatureListPanel &panel = *page.listPanel();
        QScrollBar *bar = panel.listView()->verticalScrollBar();
        // The actions depend on whether the list can move, which is known once its rows have been
        // laid out.
        QVERIFY(_fx.spinUntil([&]() { return panel.canScroll(); }));
        auto actions = panel.scrollActions();
        QVERIFY(actions.top && actions.bottom);
        QVERIFY(!actions.recenter); // nothing selected
        controller.select(controller.items.at(10));
        QVERIFY(panel.scrollActions().recenter);
        await(panel.recenterSelected());
        const int rows = panel.listModel()->rowCount();
        // The selected row has index 10, so the bar goes to its share of the range. With 24 rows
        // and a maximum of 2300, that is 2300 × 10 / 23 = 1000.
        QCOMPARE(bar->value(), int(std::lround(double(bar->maximum()) * 10 / (rows - 1))));
        // A scroll made by an action counts as the user's, so reaching the end after it may load
        // more.
        QVERIFY(panel.userPaginating());
        await(panel.scrollToTop());
        QCOMPARE(bar->value(), 0);
        // Going to the bottom first loads the pages that are left. From 24 rows it must reach all
        // 100, and the bar is then at the end of the longer list and not where the end was before.
        await(panel.scrollToBottom());
        QCOMPARE(controller.items.size(), 100);
        QVERIFY(!controller.hasMoreItems());
        QVERIFY(bar->value() > 0);
        QCOMPARE(bar->value(), bar->maximum());
    }

    void scrollActionsAbsentOnAShortList() {
        QVERIFY(_fx.start(screenConversations(3)));
        KavelinMatureWorkspacePage &page = makePage(screenAccessContext());
        page.resize(1280, 720);
        page.show();
        KavelinMatureWorkspaceController &controller = *page.controller();
        // Waits for the three rows as well as for the load, so the missing actions come from a
        // short list and not from an empty one.
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading && page.listPanel()->listModel()->rowCount() == 3; }));
        // A selected row alone does not bring the recentre action: the list must also be able to
        // scroll.
        controller.select(controller.items.at(1));
        const auto actions = page.listPanel()->scrollActions();
        QVERIFY(!page.listPanel()->canScroll());
        QVERIFY(!actions.top && !actions.bottom && !actions.recenter);
    }

    // The inbox with its list and an open conversation, in every look.
    void renders_data() {
        QTest::addColumn<int>("look");
        // The look travels through the table as an int and is turned back into its enum in the
        // case.
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void renders() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        Json rows = screenConversations(30);
        // Gives some rows a feature of their own, so that one picture shows an assigned agent, a
        // label, a blacklisted conversation and another channel.
        rows[1]["assigned_display_name"] = "Awa Ndiaye";
        rows[1]["assigned_agent_id"] = "ag-awa";
        rows[2]["labels"] = Json::array({Json{{"label_id", "l1"}, {"name", "VIP"}, {"color", "#22C55E"}}});
        rows[3]["is_blacklisted"] = true;
        rows[4]["channel"] = "messenger";
        QVERIFY(_fx.start(rows));
        // The history belongs to c002, the second conversation, which is the one selected below.
        // Any other would open without these messages.
        _fx.server->setTable(QStringLiteral("messages"), renderHistory(QStringLiteral("c002")), kScreenChat);
        struct Shot {
            const char *name;
            bool open;
            int width; // below 820 px: the open conversation alone, in the list's place
        };
        // Each shot builds a page of its own, because the one before was handed over to be drawn.
        // With three looks this makes fifteen pictures.
        for (const Shot shot : {Shot{"inbox", false, 1280}, Shot{"inbox-open", true, 1280}, Shot{"inbox-open-narrow", true, 700},
                                Shot{"inbox-narrow", false, 640}, Shot{"inbox-unread-only", false, 1280}}) {
            const bool open = shot.open;
            // The real open conversation: its history from the stand-in and its composer.
            KavelinMatureWorkspaceServices services;
            services.chatPanel = makeKavelinMatureChatPanelFactory();
            // Grants the right to reply and leaves the other rights at their defaults, so the
            // composer of the open conversation can be drawn.
            services.conversationCapabilities = [](QString, QString) -> Task<KavelinActionCapabilities> {
                KavelinActionCapabilities granted;
                granted.canReply = true;
                co_return granted;
            };
            KavelinMatureWorkspacePage &page = makePage(screenAccessContext(), nullptr, std::move(services));
            KavelinMatureWorkspaceController &controller = *page.controller();
            QVERIFY(_fx.spinUntil([&]() { return !controller.loading; }));
            // The unread-only list under the line that counts what it keeps of the loaded rows.
            if (QLatin1String(shot.name) == QLatin1String("inbox-unread-only")) {
                page.filters()->setLocalFilter(QStringLiteral("unread"));
                QVERIFY(_fx.spinUntil([&]() { return page.listPanel()->localFilterNotice() && !controller.loading; }));
            }
            if (open) {
                controller.select(controller.items.at(1));
                QWidget *pane = page.chatPanel();
                QVERIFY(pane);
                auto *panel = pane->findChild<KavelinMatureChatPanel *>();
                QVERIFY(panel);
                // The six messages of the history must be in the panel before the picture is
                // taken; otherwise it could show a conversation that is still loading.
                QVERIFY(_fx.spinUntil([&]() { return panel->state().visibleMessages().size() == 6; }));
                // Opened a second time, the history may show before its read has ended.
                if (shot.width < 820)
                    QVERIFY(_fx.spinUntil([&]() { return panel->messageArea()->state() == KavelinMatureMessageArea::State::loaded; }));
                QCOMPARE(panel->messageArea()->state(), KavelinMatureMessageArea::State::loaded);
            }
            // Drawn at the width of the shot, so the page takes its one-pane or two-pane form from
            // the size given here.
            QVERIFY(offscreen_render::renderToPng(_page.release(), QSize(shot.width, 720), mode,
                                                 renderPath(QString::fromLatin1(shot.name), mode),
                                                 [](QWidget *) { QCoreApplication::processEvents(); }));
        }
    }

    void theScreenHoldsOnePopupLeaseOfItsWorkspace() {
        // The screen's popups ask this lease whether their screen is still the one in front.
        QVERIFY(_fx.start(screenConversations(3)));
        KavelinMatureWorkspacePage &page = makePage(screenAccessContext());
        page.show();
        // One host for the whole page: the list must find the same lease through its parents as
        // the one the host holds.
        const QList<KavelinConversationPopupHost *> hosts = page.findChildren<KavelinConversationPopupHost *>();
        QCOMPARE(hosts.size(), 1);
        const KavelinConversationPopupLeasePtr lease = hosts.first()->lease();
        QCOMPARE(KavelinConversationPopupScope::leaseOf(page.listPanel()), lease);
        QCOMPARE(lease->scope, kScreenWs);
        QVERIFY(lease->open);
        QVERIFY(KavelinConversationPopupRegistry::instance().leases().contains(lease));
        // The screen gone, its lease leaves the registry and never counts again.
        _page.reset();
        QVERIFY(!KavelinConversationPopupRegistry::instance().leases().contains(lease));
        QVERIFY(!lease->open);
        QVERIFY(!lease->active());
    }

private:
    // Builds the page of a case on the fixture's data and clock and replaces the one before. The
    // reference holds until the next call, or until the page is released and its new owner deletes
    // it. The counter behind retries must outlive the page, because the callback keeps the
    // pointer.
    KavelinMatureWorkspacePage &makePage(std::shared_ptr<const KavelinAccessContext> context, int *retries = nullptr,
                                         KavelinMatureWorkspaceServices services = {}) {
        std::shared_ptr<KavelinMatureInboxData> data = _fx.data;
        // The data is captured as a shared pointer, so it lives as long as the page's services do.
        // The clock is a plain pointer and stays with the fixture. Both replace whatever the
        // caller had set.
        services.makeRepository = [data]() { return data; };
        services.clock = _fx.clock.get();
        _page = makeScreenPage(std::move(context), std::move(services), [retries]() {
            if (retries) ++*retries;
        });
        return *_page;
    }

    // Declared before the page, so that it is destroyed after it: members go in reverse order, and
    // the page still uses the fixture.
    InboxScreenStandin _fx;
    std::unique_ptr<KavelinMatureWorkspacePage> _page;
};

// The class with Q_OBJECT is defined in a .cpp, so its generated meta-object code has to be
// included at the end; without it the program does not link.
KAVELIN_TEST(InboxScreenTest)
#include "screen_test.moc"
