/*
 * Drives the real header widgets through Qt Test and checks what a user would meet: which controls
 * exist, their French tooltips, their enabled and selected states, and the callbacks that clicks
 * set off. Widgets are found by object name, so the ids written here are part of what is tested.
 * Menus open in the overlay host of the surrounding window rather than under their button, so
 * tests click the button, read the rows from the host, then choose or close. Several tests keep
 * local counters or lists that the callbacks fill and compare them after the clicks. The look
 * tests also save PNG files to a folder under the system temp directory.
 */
#include "support/test_registry.h"

#include "chat_header/kavelin_chat_header_controls.h"
#include "chat_header/kavelin_compact_header_controls.h"
#include "chat_header/kavelin_header_primitives.h"
#include "chat_header/kavelin_list_header_controls.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"
#include "widgets/qz_popup_surface.h"

#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::theme;
using kavelin::ui::OverlayHost;
using kavelin::widgets::QzPopupSurface;

namespace headercontrolstest {

// Start of the object name of the controls looked up here. Tests write the part after the bar, so
// "list.search" is looked up as "kavelin.control.v2|list.search".
const QString kPrefix = QStringLiteral("kavelin.control.v2|");

// The folder is made on demand and mkpath's result is dropped. If it cannot be created, the
// failure shows up later, when an image is saved.
QString renderDir() {
    const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/labels"));
    QDir().mkpath(dir);
    return dir;
}

// Searches all descendants of root, not root itself. The result is null when no widget has that
// name, and also when one has it but is not a T, so a wrong type looks just like a missing
// control.
template <typename T = QWidget>
T *control(QWidget *root, const QString &id) {
    return root->findChild<T *>(kPrefix + id);
}

// A window whose overlay host shows the menus.
struct Window {
    QWidget window;
    Window() {
        window.resize(900, 700);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
    }
    // Looked up from the window on each call, so no pointer to the host is kept here.
    OverlayHost *host() { return OverlayHost::of(&window); }
    // Collects the rows afresh on each call from whatever is on top of the host. With nothing open
    // the list is empty, so a test that indexes it must first know that a menu is open. The
    // pointers belong to the open menu and should not be used once it has closed.
    QList<KavelinHeaderMenuRow *> rows() {
        QWidget *top = host()->topContent();
        return top ? top->findChildren<KavelinHeaderMenuRow *>() : QList<KavelinHeaderMenuRow *>{};
    }
};

// A window whose look lives on the page inside it, as in the program: overlays open over the
// window, outside the page's look.
struct LookedWindow {
    QWidget window;
    // Owned by the window through its parent. No layout ties the two together: the constructor
    // gives the page the window's size once, and a later resize of the window would leave the page
    // as it was.
    QWidget *page = new QWidget(&window);
    KavelinThemeController looks;
    LookedWindow(KavelinThemeMode mode, QSize size) {
        window.resize(size);
        page->setGeometry(window.rect());
        // A plain child widget does not paint its own background. Without this the page's look
        // would be missing behind the controls in the grabbed images.
        page->setAutoFillBackground(true);
        looks.setMode(mode);
        KavelinThemeScope::install(page, &looks);
    }
};

// The starting point for the list header tests: every callback below is set to do nothing, because
// a missing one changes what is shown. Without onRecenter, for example, the recentre tool is
// disabled. Tests take this and alter one or two fields.
KavelinListHeaderControls::Options allTools() {
    KavelinListHeaderControls::Options o;
    o.onToggleSearch = [] {};
    o.onLocalFilter = [](const QString &) {};
    o.onScrollToTop = [] {};
    o.onScrollToBottom = [] {};
    o.onCycleTintMode = [] {};
    o.onPurgeCache = [] {};
    o.onRecenter = [] {};
    o.onDateFilter = [](const SupportInboxDateFilter &) {};
    o.onRefresh = [] {};
    o.onToggleDebug = [] {};
    o.showDebugToggle = true;
    // Well above the 600 px at which the recentre tool appears, so the tool is present unless a
    // case narrows the window.
    o.windowWidth = 1200;
    return o;
}

} // namespace headercontrolstest

using namespace headercontrolstest;

// The list header's tools, the filter controls and their primitives: ids, tooltips, enabled and
// active rules, the menus' open / choose / dismiss, the centred row; renders in the three looks.
class HeaderControlsTest final : public QObject {
    Q_OBJECT
private slots:
    // One case per state of the tools: which control shows, its tooltip, whether it takes a press.
    void listToolsFollowTheirInputs_data() {
        // A word that the test function turns into a change of the options. Empty means allTools()
        // as it stands. A misspelt word matches nothing and would quietly test that unchanged
        // state.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<bool>("enabled");
        // The tooltip names what a press will do, not the present state: closed search offers
        // "Rechercher", open search offers to hide it. The debug rows follow the same pattern.
        QTest::newRow("search closed") << "" << "list.search" << true << "Rechercher" << true;
        QTest::newRow("search open") << "searchOpen" << "list.search" << true << "Masquer la recherche" << true;
        QTest::newRow("quick filter") << "" << "list.local-filter" << true << "Filtrer les conversations" << true;
        // Turning the filters off disables the quick filter and the date filter but leaves search
        // and refresh usable. The next four rows, this one included, check both sides of that
        // rule.
        QTest::newRow("quick filter, search running") << "filtersOff" << "list.local-filter" << true
                                                      << "Filtrer les conversations" << false;
        QTest::newRow("date, search running") << "filtersOff" << "list.date-filter" << true << "Filtrer par date et heure" << false;
        QTest::newRow("search still works") << "filtersOff" << "list.search" << true << "Rechercher" << true;
        QTest::newRow("refresh still works") << "filtersOff" << "list.refresh" << true << "Rafraîchir" << true;
        // Both scroll callbacks are removed here. With just one of them left the button stays
        // enabled, as scrollMenuEnablesWhatIsGiven checks.
        QTest::newRow("scroll, none") << "noScroll" << "list.scroll" << true << "Contrôles de défilement" << false;
        QTest::newRow("purge") << "" << "list.cache-purge" << true << "Purger le cache local" << true;
        QTest::newRow("purging") << "purging" << "list.cache-purge" << true << "Purge du cache local en cours..." << false;
        QTest::newRow("refreshing") << "refreshing" << "list.refresh" << true << "Actualisation en cours..." << false;
        QTest::newRow("recentre") << "" << "list.recenter" << true << "Recentrer la conversation en cours" << true;
        // Nothing to recentre keeps the tool in place, disabled and with its own tooltip, whereas
        // a narrow window removes it altogether.
        QTest::newRow("recentre, nothing open") << "noRecenter" << "list.recenter" << true << "Aucune conversation à recentrer"
                                                << false;
        // Together with the next row this fixes the limit: 599 is too narrow and 600 is enough.
        // For an absent control the tooltip and enabled columns are fillers, since the test
        // returns before reading them.
        QTest::newRow("recentre, 599 px") << "narrow" << "list.recenter" << false << "" << false;
        QTest::newRow("recentre, 600 px") << "600" << "list.recenter" << true << "Recentrer la conversation en cours" << true;
        QTest::newRow("debug") << "" << "list.debug" << true << "Afficher le debug Kavelin" << true;
        QTest::newRow("debug shown") << "debugVisible" << "list.debug" << true << "Masquer le debug Kavelin" << true;
        QTest::newRow("debug not offered") << "noDebug" << "list.debug" << false << "" << false;
        // The tooltip has two lines, the next action and then the current mode. The QString(...)
        // around the sum makes the value match the column's declared type even where + yields a
        // string builder instead of a QString.
        QTest::newRow("tint off") << "tintOff" << "list.assignment-tint" << true
                                  << QString(teamInboxAssignmentTintModeNextActionLabel(TeamInboxAssignmentTintMode::off) +
                                             QStringLiteral("\nActuellement : Aucune couleur d’agent"))
                                  << true;
    }
    void listToolsFollowTheirInputs() {
        QFETCH(QString, change);
        QFETCH(QString, id);
        QFETCH(bool, present);
        QFETCH(QString, tooltip);
        QFETCH(bool, enabled);
        KavelinListHeaderControls::Options o = allTools();
        // At most one of these tests matches, so a row differs from allTools() by a single change.
        // The scroll case is the one that clears two fields.
        if (change == QLatin1String("searchOpen")) o.searchOpen = true;
        if (change == QLatin1String("filtersOff")) o.filtersEnabled = false;
        if (change == QLatin1String("noScroll")) o.onScrollToTop = o.onScrollToBottom = nullptr;
        if (change == QLatin1String("purging")) o.purging = true;
        if (change == QLatin1String("refreshing")) o.refreshing = true;
        if (change == QLatin1String("noRecenter")) o.onRecenter = nullptr;
        if (change == QLatin1String("narrow")) o.windowWidth = 599;
        if (change == QLatin1String("600")) o.windowWidth = 600;
        if (change == QLatin1String("debugVisible")) o.debugVisible = true;
        if (change == QLatin1String("noDebug")) o.showDebugToggle = false;
        if (change == QLatin1String("tintOff")) o.tintMode = TeamInboxAssignmentTintMode::off;
        KavelinListHeaderControls tools(o);
        QWidget *shown = control(&tools, id);
        QCOMPARE(shown != nullptr, present);
        // A tool that is not offered is missing from the widget tree rather than hidden. The
        // return also keeps the checks below from using a null pointer.
        if (!present) return;
        QCOMPARE(shown->toolTip(), tooltip);
        QCOMPARE(shown->isEnabled(), enabled);
    }

    void listToolsOrderStatesAndAccessibility() {
        KavelinListHeaderControls::Options o = allTools();
        // A filter other than "all" is set so that the quick filter button has something to show
        // as active and to describe.
        o.localFilter = QStringLiteral("unassigned");
        o.purging = true;
        KavelinListHeaderControls tools(o);
        // Direct children come back in the order of the parent's child list, so this fixes that
        // order and not the positions on screen. The prefix is cut off by length. An unnamed extra
        // child would give an empty string and fail the comparison.
        QStringList order;
        for (QWidget *child : tools.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            order << child->objectName().mid(kPrefix.size());
        QCOMPARE(order, (QStringList{"list.search", "list.local-filter", "list.scroll", "list.assignment-tint", "list.cache-purge",
                                     "list.recenter", "list.debug", "list.refresh", "list.date-filter"}));
        auto *quick = control<KavelinCompactHeaderPopupButton>(&tools, QStringLiteral("list.local-filter"));
        QVERIFY(quick->options().active);
        QCOMPARE(quick->accessibleDescription(), QStringLiteral("Non assignés"));
        QCOMPARE(KavelinListHeaderControls::localFilterValue(QStringLiteral("unread")), QStringLiteral("Non lus"));
        // An unknown filter key falls back to the label for no filter instead of giving an empty
        // text.
        QCOMPARE(KavelinListHeaderControls::localFilterValue(QStringLiteral("other")), QStringLiteral("Tous"));
        auto *purge = control<KavelinCompactHeaderActionButton>(&tools, QStringLiteral("list.cache-purge"));
        // While a purge runs the button swaps its icon for the hourglass, on top of being disabled
        // as the "purging" row checks.
        QCOMPARE(purge->shownHeaderIcon(), KavelinHeaderIcon::hourglass);
        auto *tint = control<AssignmentTintModeButton>(&tools, QStringLiteral("list.assignment-tint"));
        // allTools() sets no tint mode, so this text and the accent below it describe the default
        // mode. That is why the "tint off" case has to set off explicitly.
        QCOMPARE(tint->accessibleDescription(), QStringLiteral("Couleurs sur toutes les conversations"));
        QCOMPARE(tint->accent(), kavelinThemeOf(tint).scheme.secondary);
        auto *date = control<TimeFilterDropdown>(&tools, QStringLiteral("list.date-filter"));
        // No date filter was given either, so "2 h" is the description of the default period.
        QCOMPARE(date->accessibleDescription(), QStringLiteral("2 h"));
    }

    // Open, choose once, dismiss, and the menus that cannot open.
    void popupButtonMenus() {
        Window w;
        int reported = 0;
        // Both variables are filled by reference from the callback below, so they show what was
        // reported and how many times across the whole test.
        QVariant last;
        KavelinCompactHeaderPopupButton::Options o;
        o.controlId = QStringLiteral("list.local-filter");
        o.onSelected = [&](const QVariant &value) {
            ++reported;
            last = value;
        };
        // In each item the first flag is selected and the second is enabled. "Tous" is selected
        // and so drawn bold, "Non lus" is disabled, and "Non assignés" can be chosen.
        o.items = {{QStringLiteral("all"), ConversationTileIcon::none, QStringLiteral("Tous"), true, true, KavelinHeaderIcon::allInbox},
                   {QStringLiteral("unread"), ConversationTileIcon::none, QStringLiteral("Non lus"), false, false,
                    KavelinHeaderIcon::unreadMail},
                   {QStringLiteral("unassigned"), ConversationTileIcon::none, QStringLiteral("Non assignés"), false, true,
                    KavelinHeaderIcon::personOff}};
        auto *button = new KavelinCompactHeaderPopupButton(o, &w.window);
        button->show();
        button->click();
        QVERIFY(button->isExpanded());
        QCOMPARE(w.rows().size(), 3);
        QCOMPARE(w.rows()[0]->rowFont().weight(), QFont::Bold);
        QVERIFY(!w.rows()[1]->isEnabled()); // a disabled item cannot be chosen
        // A click on a disabled button does nothing, so the menu must still be open: the host
        // still counts one overlay.
        w.rows()[1]->click();
        QCOMPARE(w.host()->count(), 1);
        w.rows()[2]->click();
        // Waits for the menu to close before counting, because the button may still be expanded
        // just after the click. The count then has to be exactly 1: a missing report or a double
        // one fails.
        QTRY_VERIFY(!button->isExpanded());
        QCOMPARE(reported, 1);
        QCOMPARE(last.toString(), QStringLiteral("unassigned"));
        // Dismissed: nothing reported, no longer expanded.
        button->click();
        QVERIFY(button->isExpanded());
        // Closes the menu without a choice. The count stays at the 1 from the earlier choice,
        // which shows that dismissing reports nothing.
        w.host()->closeTop();
        QTRY_VERIFY(!button->isExpanded());
        QCOMPARE(reported, 1);

        // All items disabled, or no callback: dimmed and never open.
        KavelinCompactHeaderPopupButton::Options dead = o;
        // dead is a copy, so disabling its items leaves o usable for the silent button made from
        // it below.
        for (auto &item : dead.items) item.enabled = false;
        auto *allDisabled = new KavelinCompactHeaderPopupButton(dead, &w.window);
        KavelinCompactHeaderPopupButton::Options silent = o;
        silent.onSelected = nullptr;
        auto *noCallback = new KavelinCompactHeaderPopupButton(silent, &w.window);
        for (KavelinCompactHeaderPopupButton *closed : {allDisabled, noCallback}) {
            QVERIFY(!closed->isEnabled());
            // Called directly because a click on a disabled button would be swallowed before
            // reaching it. This checks that openMenu itself refuses.
            closed->openMenu();
            QVERIFY(!closed->isExpanded());
            // Disabled means 38 % opacity. The alpha is compared as a rounded percentage because
            // QColor stores it in limited precision and 0.38 does not come back exactly.
            QCOMPARE(qRound(closed->foregroundColor().alphaF() * 100), 38);
        }
        QCOMPARE(w.host()->count(), 0);
    }

    void scrollMenuEnablesWhatIsGiven() {
        Window w;
        int bottom = 0;
        KavelinListHeaderControls::Options o = allTools();
        // One of the two directions is enough to keep the button enabled. The direction without a
        // callback still has its row, but that row is disabled.
        o.onScrollToTop = nullptr;
        o.onScrollToBottom = [&bottom] { ++bottom; };
        auto *tools = new KavelinListHeaderControls(o, &w.window);
        tools->show();
        auto *scroll = control<KavelinCompactHeaderPopupButton>(tools, QStringLiteral("list.scroll"));
        QVERIFY(scroll->isEnabled());
        scroll->click();
        const QList<KavelinHeaderMenuRow *> rows = w.rows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0]->item().label, QStringLiteral("Aller en haut"));
        QVERIFY(!rows[0]->isEnabled());
        // The rows are commands, not a choice between states, so neither is marked as current. For
        // the same reason the button is still not active after one was used, as the last check
        // shows.
        QVERIFY(!rows[0]->item().selected && !rows[1]->item().selected);
        rows[1]->click();
        QTRY_COMPARE(bottom, 1);
        QVERIFY(!scroll->options().active);
    }

    void dateDropdownSelectsByKey() {
        Window w;
        QStringList chosen;
        TimeFilterDropdown::Options o;
        // The key is a real preset's but both labels are made up. The row is still found as
        // selected, so the match goes by key and ignores the labels.
        o.value = SupportInboxDateFilter{QStringLiteral("yesterday"), QStringLiteral("autre objet"), QStringLiteral("x")};
        o.onSelected = [&](const SupportInboxDateFilter &preset) { chosen << preset.key; };
        o.semanticId = QStringLiteral("list.date-filter");
        auto *date = new TimeFilterDropdown(o, &w.window);
        date->show();
        date->click();
        QVERIFY(date->isExpanded());
        const QList<KavelinHeaderMenuRow *> rows = w.rows();
        // The count, the first and last keys and the index 10 used below are written out. Adding
        // or moving a preset means updating them here.
        QCOMPARE(rows.size(), 25);
        QStringList keys, selected;
        for (KavelinHeaderMenuRow *row : rows) {
            keys << row->item().value.toString();
            if (row->item().selected) selected << row->item().value.toString();
            QCOMPARE(row->height(), TimeFilterDropdown::kRowHeight);
        }
        QCOMPARE(keys.first(), QStringLiteral("last_60m"));
        QCOMPARE(keys.last(), QStringLiteral("all"));
        QCOMPARE(selected, QStringList{QStringLiteral("yesterday")});
        QCOMPARE(rows[10]->textColor(), kavelinThemeOf(rows[10]).scheme.primary);
        // The menu's width: its rows and margins, with the scroll bar it shows in a window
        // shorter than its 25 rows.
        auto *menuSurface = qobject_cast<QzPopupSurface *>(w.host()->topContent());
        QVERIFY(menuSurface);
        const QMargins shadow = QzPopupSurface::shadowMargins();
        // The surface is wider than the visible menu by the shadow on its left and right, so both
        // margins come off before the width is held against the limits.
        const int menuWidth = menuSurface->width() - shadow.left() - shadow.right();
        QVERIFY2(menuWidth >= TimeFilterDropdown::kMenuMinWidth && menuWidth <= TimeFilterDropdown::kMenuMaxWidth,
                 qPrintable(QString::number(menuWidth)));
        rows[0]->click();
        QTRY_VERIFY(!date->isExpanded());
        QCOMPARE(chosen, QStringList{QStringLiteral("last_60m")});

        // Disabled: the short label still shows, at 45 %, and no menu.
        o.enabled = false;
        // The same options are used again with another preset. byKey supplies that preset's own
        // labels, hence the "Auj." expected below.
        o.value = SupportInboxDateFilter::byKey(QStringLiteral("today"));
        auto *off = new TimeFilterDropdown(o, &w.window);
        QCOMPARE(off->triggerOpacity(), 0.45);
        QCOMPARE(off->options().value.shortLabel, QStringLiteral("Auj."));
        // Called directly again, since a click would not get past the disabled state.
        off->openMenu();
        QVERIFY(!off->isExpanded());
        QCOMPARE(w.host()->count(), 0);
    }

    void centredRowCentresOrScrolls() {
        Window w;
        QList<QWidget *> children;
        for (int i = 0; i < 3; ++i) {
            auto *child = new QWidget;
            child->setFixedSize(30, 30);
            children << child;
        }
        auto *row = new KavelinCenteredHeaderScrollRow(children, &w.window);
        // A guarded pointer becomes null if the inner row is deleted. Should the widget rebuild
        // its row on resizing, the last check would fail instead of comparing with a dangling
        // address.
        QPointer<QWidget> inner = row->row();
        row->setGeometry(0, 0, 600, 30);
        row->show();
        // The inner row gets its width from layout work that runs in the event loop. Reading it
        // straight after show() could give 0.
        QTRY_VERIFY(row->row()->width() > 0);
        QCoreApplication::processEvents();
        const int rowWidth = row->row()->width();
        // Wide form: the space left over is split evenly. If the three 30 px children came to a
        // row of 90 px, it would start at (600 - 90) / 2 = 255.
        QCOMPARE(row->row()->mapTo(row, QPoint()).x(), (600 - rowWidth) / 2);
        // Narrow form: 50 px cannot hold three children of 30 px. Centring would put the start at
        // (50 - 90) / 2 = -20 or further left, out of reach, so the row has to start at 0 and
        // scroll.
        row->setGeometry(0, 0, 50, 30);
        QCoreApplication::processEvents();
        QVERIFY(row->horizontalScrollBar()->maximum() > 0);
        QCOMPARE(row->horizontalScrollBar()->value(), 0);
        QCOMPARE(row->row()->mapTo(row, QPoint()).x(), 0);
        QCOMPARE(row->row(), inner.data()); // the same row in both forms
    }

    void nameTooltipTrims() {
        // A name of nothing but spaces counts as no name and gives no tooltip. In the second case
        // the outer spaces go and the one between the words stays.
        KavelinNameTooltip spaces(QStringLiteral("   "), new QWidget);
        QVERIFY(spaces.toolTip().isEmpty());
        KavelinNameTooltip named(QStringLiteral("  Awa Ndiaye "), new QWidget);
        QCOMPARE(named.toolTip(), QStringLiteral("Awa Ndiaye"));
    }

    // The three forms of the label filter.
    void labelFilterForms_data() {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("clear");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("form");
        QTest::addColumn<QString>("tooltip");
        // A chip needs all three: an active filter, a way to clear it and a name. The name is
        // trimmed, so " VIP " shows as "VIP".
        QTest::newRow("chip") << true << true << " VIP " << int(HeaderLabelFilterButton::Form::chip) << "VIP";
        // A blank name trims to nothing, so there is no text for a chip. The filter can still be
        // cleared, which gives the badge.
        QTest::newRow("spaces: badge") << true << true << "   " << int(HeaderLabelFilterButton::Form::badge)
                                       << "Filtrer par étiquette (actif)";
        // Without a clear callback the plain button is used even though the filter is active and
        // named. The tooltip still says it is active.
        QTest::newRow("no clear: button") << true << false << "VIP" << int(HeaderLabelFilterButton::Form::button)
                                          << "Filtrer par étiquette (actif)";
        // Inactive outranks the rest: the name and the clear callback make no difference.
        QTest::newRow("inactive") << false << true << "VIP" << int(HeaderLabelFilterButton::Form::button)
                                  << "Filtrer par étiquette";
    }
    void labelFilterForms() {
        QFETCH(bool, active);
        QFETCH(bool, clear);
        QFETCH(QString, name);
        QFETCH(int, form);
        QFETCH(QString, tooltip);
        int pressed = 0, cleared = 0;
        // Left empty when the row has no clear operation. An empty function is how the button
        // learns that the filter cannot be cleared.
        std::function<void()> onClear;
        if (clear) onClear = [&cleared] { ++cleared; };
        HeaderLabelFilterButton button(active, [&pressed] { ++pressed; }, onClear, name);
        QCOMPARE(int(button.form()), form);
        QCOMPARE(button.objectName(), kPrefix + QStringLiteral("list.label-filter"));
        QCOMPARE(button.accessibleName(), QStringLiteral("Filtrer par étiquette"));
        // The chip has its own object name, while the badge and the button share one. These names
        // lack the usual prefix, so control() would not find them.
        auto *main = button.findChild<QAbstractButton *>(form == int(HeaderLabelFilterButton::Form::chip)
                                                             ? QStringLiteral("kavelin.label-filter.chip")
                                                             : QStringLiteral("kavelin.label-filter.button"));
        QVERIFY(main);
        QCOMPARE(main->toolTip(), tooltip);
        main->click();
        QCOMPARE(pressed, 1);
        auto *mark = button.findChild<QAbstractButton *>(QStringLiteral("kavelin.label-filter.clear"));
        QCOMPARE(mark != nullptr, form != int(HeaderLabelFilterButton::Form::button));
        if (mark) {
            QCOMPARE(mark->toolTip(), QStringLiteral("Effacer le filtre d'étiquette"));
            // The clear mark sits with the main part but must act alone: cleared goes to 1 while
            // pressed stays at 1 from the click above.
            mark->click();
            QCOMPARE(cleared, 1);
            QCOMPARE(pressed, 1);
        }
        // The chip carries a label name of any length, so its width is capped. The badge has no
        // text and keeps a fixed size.
        if (form == int(HeaderLabelFilterButton::Form::chip)) QVERIFY(button.width() <= HeaderLabelFilterButton::kChipMaxWidth);
        if (form == int(HeaderLabelFilterButton::Form::badge)) QCOMPARE(button.size(), QSize(34, 34));
    }

    // Assignment fallback, the status no-op, sort, and the row without a label control.
    void filterControlsReportChanges() {
        QStringList calls;
        KavelinChatHeaderControls::Options o;
        // A value outside the known ones is shown as "all". The fallback counts as the current
        // choice too, so clicking "all" below reports nothing although this string differs from
        // it.
        o.assignment = QStringLiteral("someone_else");
        o.status = QStringLiteral("open");
        o.onAssignment = [&](const QString &v) { calls << QStringLiteral("assignment:") + v; };
        o.onStatus = [&](const QString &v) { calls << QStringLiteral("status:") + v; };
        o.onSort = [&](bool oldest) { calls << (oldest ? QStringLiteral("sort:oldest") : QStringLiteral("sort:newest")); };
        o.onReset = [&] { calls << QStringLiteral("reset"); };
        KavelinChatHeaderControls row(o);
        // No label callback was given, so the row has no label control at all rather than a
        // disabled one.
        QVERIFY(!control(&row, QStringLiteral("list.label-filter")));
        // Gives null for an unknown id. The loop below checks each segment it names before
        // anything relies on it.
        auto segment = [&](const char *id) { return control<KavelinHeaderSegment>(&row, QString::fromLatin1(id)); };
        QStringList selected;
        for (const char *id : {"list.assignment.mine", "list.assignment.not-mine", "list.assignment.assigned",
                               "list.assignment.unassigned", "list.assignment.all", "list.status.open", "list.status.archived",
                               "list.status.blacklisted", "list.sort.newest", "list.sort.oldest"}) {
            QVERIFY2(segment(id), id);
            if (segment(id)->isSelected()) selected << QString::fromLatin1(id);
        }
        // One segment from each of the three groups. The sort order was not set, so newest first
        // is the default.
        QCOMPARE(selected, (QStringList{"list.assignment.all", "list.status.open", "list.sort.newest"}));
        QCOMPARE(segment("list.assignment.all")->toolTip(), QStringLiteral("Afficher toutes les conversations"));
        segment("list.assignment.all")->click(); // shown as the current one: nothing
        segment("list.assignment.mine")->click();
        segment("list.status.open")->click(); // already the status: nothing
        segment("list.status.archived")->click();
        segment("list.sort.newest")->click(); // reported even when already selected
        segment("list.sort.oldest")->click();
        control<QAbstractButton>(&row, QStringLiteral("list.reset"))->click();
        // Seven clicks give five reports, because the two on the current assignment and status are
        // dropped. The reported values are not the ids: "mine" gives assigned_to_me and "archived"
        // gives closed.
        QCOMPARE(calls, (QStringList{"assignment:assigned_to_me", "status:closed", "sort:newest", "sort:oldest", "reset"}));
        QCOMPARE(control(&row, QStringLiteral("list.reset"))->toolTip(), QStringLiteral("Réinitialiser les filtres"));

        // A status outside the three selects none; a label operation puts the label control first.
        o.status = QStringLiteral("pending");
        o.onLabelFilter = [] {};
        KavelinChatHeaderControls other(o);
        for (const char *id : {"list.status.open", "list.status.archived", "list.status.blacklisted"})
            QVERIFY(!control<KavelinHeaderSegment>(&other, QString::fromLatin1(id))->isSelected());
        // The label control has to be the first direct child, ahead of the assignment segments.
        QCOMPARE(other.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).first()->objectName(),
                 kPrefix + QStringLiteral("list.label-filter"));
    }

    // The look lives on a page inside the window, as in the program, while menus open over the
    // whole window: an opened menu takes the look of the button it opens from, in every look.
    void anOpenMenuTakesTheLookOfItsButton_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void anOpenMenuTakesTheLookOfItsButton() {
        QFETCH(int, look);
        // The look travels through the data table as an int and is turned back into the enum here.
        const auto mode = KavelinThemeMode(look);
        LookedWindow lw(mode, QSize(420, 320));
        QWidget &window = lw.window;
        QWidget *page = lw.page;
        KavelinCompactHeaderPopupButton::Options o;
        o.icon = ConversationTileIcon::moreVertical;
        o.onSelected = [](const QVariant &) {};
        o.items = {{1, ConversationTileIcon::none, QStringLiteral("Étiqueter / créer une étiquette"), false, true},
                   {2, ConversationTileIcon::none, QStringLiteral("Marquer comme lue"), false, true},
                   {3, ConversationTileIcon::none, QStringLiteral("Archiver"), false, true}};
        // Placed on the page, which carries the look, while the menu opens over the window, which
        // does not. A menu that took its colours from its own parent would miss the page's look.
        auto *button = new KavelinCompactHeaderPopupButton(o, page);
        button->move(370, 12);
        // Shown after the button was added, so the button appears with its parents and needs no
        // show() of its own.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        button->click();
        QVERIFY(button->isExpanded());
        // Ends running animations at once, so the colours and the saved image are those of the
        // fully opened menu and not of a half-faded one.
        kavelin::ui::motion::finishAll();
        QCoreApplication::processEvents();
        QWidget *menu = OverlayHost::of(&window)->topContent();
        QVERIFY(menu);
        const bool lightLook = !kavelinTheme(mode).isDark();
        const QColor surface = QzPopupSurface::resolveSurfaceColor(menu);
        QCOMPARE(QzPopupSurface::isLightSurface(surface), lightLook);
        const QList<KavelinHeaderMenuRow *> rows = menu->findChildren<KavelinHeaderMenuRow *>();
        QCOMPARE(rows.size(), 3);
        // The text has to be of the opposite brightness to its surface: light text on the dark
        // looks, dark text on the light one. Checking the surface alone would let unreadable rows
        // through.
        QCOMPARE(QzPopupSurface::isLightSurface(rows.first()->textColor()), !lightLook);
        QVERIFY(window.grab().save(renderDir() + QStringLiteral("/header-menu-open-%1.png").arg(kavelinThemeModeName(mode))));
        OverlayHost::of(&window)->closeTop();
        QTRY_VERIFY(!button->isExpanded());
    }

    // The period menu holds 25 choices, taller than a 720 px window: it stays within the window
    // and scrolls, so that its last choice ("Toutes", the one that clears the period) is reached.
    void aMenuTallerThanTheWindowScrollsWithinIt_data() { anOpenMenuTakesTheLookOfItsButton_data(); }
    void aMenuTallerThanTheWindowScrollsWithinIt() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        LookedWindow lw(mode, QSize(700, 720));
        QWidget &window = lw.window;
        QWidget *page = lw.page;
        TimeFilterDropdown::Options d;
        d.value = SupportInboxDateFilter::byKey(QStringLiteral("all"));
        d.onSelected = [](const SupportInboxDateFilter &) {};
        auto *dropdown = new TimeFilterDropdown(d, page);
        dropdown->move(280, 78);
        // The page has no layout, so the dropdown must be given its size by hand before it is
        // clicked.
        dropdown->resize(dropdown->sizeHint());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        dropdown->click();
        kavelin::ui::motion::finishAll();
        QCoreApplication::processEvents();
        QWidget *menu = OverlayHost::of(&window)->topContent();
        QVERIFY(menu);
        // The menu's rectangle in window coordinates. It can be compared with the window's own
        // rectangle only after the opening animation has been finished above.
        const QRect shown(menu->mapTo(&window, QPoint()), menu->size());
        QVERIFY2(window.rect().contains(shown), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
        const QList<KavelinHeaderMenuRow *> rows = menu->findChildren<KavelinHeaderMenuRow *>();
        // Compared with the list of presets itself, so this test follows when presets are added or
        // removed.
        QCOMPARE(rows.size(), SupportInboxDateFilter::all().size());
        KavelinHeaderMenuRow *last = rows.last();
        QCOMPARE(last->text(), QStringLiteral("Toutes"));
        auto *scroll = menu->findChild<QScrollArea *>();
        QVERIFY(scroll);
        // Scrolls to the very end. The last row must then lie fully inside the viewport: a range
        // too short by a few pixels would cut it off and fail the check.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        const QRect lastShown(last->mapTo(scroll->viewport(), QPoint()), last->size());
        QVERIFY(scroll->viewport()->rect().contains(lastShown));
        // Being inside the viewport is not enough if the viewport itself hangs over the window's
        // edge, so the row is checked against the window as well.
        QVERIFY(window.rect().contains(QRect(last->mapTo(&window, QPoint()), last->size())));
        QVERIFY(window.grab().save(renderDir() + QStringLiteral("/period-menu-720-%1.png").arg(kavelinThemeModeName(mode))));
        OverlayHost::of(&window)->closeTop();
        QTRY_VERIFY(!dropdown->isExpanded());
    }

    void rendersInEveryLook() {
        const QString dir = renderDir();
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            const QString look = kavelinThemeModeName(mode);
            auto *page = new QWidget;
            auto *column = new QVBoxLayout(page);
            column->setContentsMargins(12, 12, 12, 12);
            KavelinListHeaderControls::Options o = allTools();
            o.localFilter = QStringLiteral("unread");
            column->addWidget(new KavelinListHeaderControls(o));
            // The options are changed step by step, so later rows inherit earlier changes: the
            // third row still has the purge and refresh running and the filters off from the
            // second.
            o.localFilter = QStringLiteral("all");
            o.purging = true;
            o.refreshing = true;
            o.filtersEnabled = false;
            o.debugVisible = true;
            o.tintMode = TeamInboxAssignmentTintMode::solo;
            column->addWidget(new KavelinListHeaderControls(o));
            o.tintMode = TeamInboxAssignmentTintMode::off;
            o.onRecenter = nullptr;
            column->addWidget(new KavelinListHeaderControls(o));
            KavelinChatHeaderControls::Options f;
            f.onLabelFilter = [] {};
            f.onClearLabelFilter = [] {};
            f.labelFilterActive = true;
            // Active, clearable and named, so this row shows the chip. The two rows after it lose
            // the name and then the active state, which gives the badge and the plain button.
            f.activeLabelName = QStringLiteral("Relance paiement");
            f.assignment = QStringLiteral("assigned_to_me");
            f.status = QStringLiteral("closed");
            column->addWidget(new KavelinChatHeaderControls(f));
            f.activeLabelName.reset();
            f.sortOldestFirst = true;
            column->addWidget(new KavelinChatHeaderControls(f));
            f.labelFilterActive = false;
            f.onClearLabelFilter = nullptr;
            f.status = QStringLiteral("blacklist");
            column->addWidget(new KavelinChatHeaderControls(f));
            TimeFilterDropdown::Options d;
            d.value = SupportInboxDateFilter::byKey(QStringLiteral("today"));
            d.onSelected = [](const SupportInboxDateFilter &) {};
            auto *menuRow = new QHBoxLayout;
            // The dropdown is a temporary that is gone at the end of this statement. The menu it
            // builds goes straight into the layout, without an overlay, and must not depend on the
            // dropdown afterwards.
            menuRow->addWidget(TimeFilterDropdown(d).buildMenu(), 0, Qt::AlignTop);
            // One item for each state a row can be drawn in here: plain, selected and disabled.
            QList<KavelinHeaderPopupItem> quick = {
                {QStringLiteral("all"), ConversationTileIcon::none, QStringLiteral("Tous"), false, true, KavelinHeaderIcon::allInbox},
                {QStringLiteral("unread"), ConversationTileIcon::none, QStringLiteral("Non lus"), true, true,
                 KavelinHeaderIcon::unreadMail},
                {QStringLiteral("unassigned"), ConversationTileIcon::none, QStringLiteral("Non assignés"), false, false,
                 KavelinHeaderIcon::personOff}};
            menuRow->addWidget(kavelinHeaderMenuContent(quick, 40, 16, false, 180, 280), 0, Qt::AlignTop);
            menuRow->addStretch(1);
            column->addLayout(menuRow);
            // Takes up the height left over, so the rows stay together at the top of the image
            // instead of being spread out.
            column->addStretch(1);
            QVERIFY(offscreen_render::renderToPng(page, QSize(560, 1260), mode, dir + QStringLiteral("/header-controls-%1.png").arg(look)));
        }
    }
};

// The moc include that follows is needed because a class with Q_OBJECT is defined in this source
// file and not in a header. Without it the class's meta-object code would be missing at link time.
KAVELIN_TEST(HeaderControlsTest)
#include "header_controls_test.moc"
