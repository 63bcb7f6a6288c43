/*
 * Tests the cache purge dialog on two levels: the content widget alone for its tiles, toggles and
 * column count, and the whole popup inside a real window for the ways it closes, its width and its
 * scrolling. In the popup tests a coroutine waits for the answer while the test opens, clicks and
 * closes, with settle() running the event loop in between. Animations are switched off, so a few
 * rounds of events are enough for the dialog to open or close. The last test writes pictures of
 * the dialog in three themes.
 */
#include "support/test_registry.h"

#include "popups/kavelin_movable_popup.h"
#include "popups/kavelin_popups.h"
#include "inbox_list_actions/kavelin_cache_purge_dialog.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QDir>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace kavelin::widgets;

namespace purgedialogtest {

// Ages are counted in microseconds, the unit of ageMicros in the request, so these constants can
// be compared with it directly.
constexpr qint64 kMinute = 60 * seconds(1);
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

// Puts the answer where the test can look at it: out stays empty as long as the task has not
// finished. It is held by reference, so the caller's variable must outlive the returned task.
template <typename T>
Task<void> collect(Task<T> task, std::optional<T> &out) {
    out = co_await std::move(task);
}

// Handling one batch of events can queue more, such as layout or deferred work, so a single pass
// may not be enough.
void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

struct DialogWindow {
    QWidget window;
    KavelinThemeController themes;
    // The theme is installed before the window is shown, and waiting for exposure makes sure that
    // later clicks and geometry checks meet a visible window.
    explicit DialogWindow(QSize size = {900, 700}) {
        motion::setInstant(true);
        KavelinThemeScope::install(&window, &themes);
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // Gives null when no overlay is open, so the topmost content is only asked for when there is
    // one.
    KavelinMovablePopup *frame() {
        auto *host = OverlayHost::of(&window);
        return host->count() ? kavelinPopupOf(host->topContent()) : nullptr;
    }
    // Null as long as no popup is open, which is why tests check the result after settle() and
    // before using it.
    CachePurgeDialogContent *content() {
        KavelinMovablePopup *open = frame();
        return open ? open->findChild<CachePurgeDialogContent *>() : nullptr;
    }
};

// The folder lies beside the one that holds the test program. mkpath creates missing parents and
// also succeeds if the folder exists. The theme's name ends the file name, so the pictures of
// different themes do not overwrite each other.
QString renderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../workspace-inbox-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

} // namespace purgedialogtest

using purgedialogtest::kDay;
using purgedialogtest::kHour;
using purgedialogtest::kMinute;

// The purge dialog as the agent meets it: its defaults, its tiles, how it closes, its age labels.
class CachePurgeDialogTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before each test function and each data row, so tests that use the
    // content widget without a DialogWindow run without animation too.
    void init() { motion::setInstant(true); }

    // Values are cut down, not rounded, up to the weeks: 90 minutes give "1 h", and 30 days give
    // 30 / 7 = 4 weeks. The rows sit on both sides of the changes of unit, where a wrong
    // comparison would show first.
    void formatRetentionLabelsEveryRange_data() {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<QString>("label");
        QTest::newRow("30 min") << 30 * kMinute << "30 min";
        // One microsecond short of an hour still belongs to the minutes and is cut to 59.
        QTest::newRow("59 min 59 s truncated") << 60 * kMinute - 1 << "59 min";
        QTest::newRow("1 h") << kHour << "1 h";
        QTest::newRow("90 min") << 90 * kMinute << "1 h";
        QTest::newRow("2 h") << 2 * kHour << "2 h";
        QTest::newRow("6 h") << 6 * kHour << "6 h";
        QTest::newRow("12 h") << 12 * kHour << "12 h";
        // A full day is still given in hours; at 25 hours the label has changed to days, 25 / 24 =
        // 1.
        QTest::newRow("24 h") << 24 * kHour << "24 h";
        QTest::newRow("25 h") << 25 * kHour << "1 j";
        QTest::newRow("3 days") << 3 * kDay << "3 j";
        QTest::newRow("13 days") << 13 * kDay << "13 j";
        QTest::newRow("14 days") << 14 * kDay << "2 sem";
        QTest::newRow("30 days") << 30 * kDay << "4 sem";
        QTest::newRow("59 days") << 59 * kDay << "8 sem";
        QTest::newRow("60 days") << 60 * kDay << "2 mois";
        // Months are rounded, unlike the smaller units: 75 / 30 = 2.5 becomes 3, where cutting
        // would give 2.
        QTest::newRow("75 days: half up") << 75 * kDay << "3 mois";
    }
    void formatRetentionLabelsEveryRange() {
        QFETCH(qint64, age);
        QFETCH(QString, label);
        QCOMPARE(formatRetention(age), label);
    }

    void tilesOfferTheSixAgesAndOneIsAlwaysChosen() {
        CachePurgeDialogContent content;
        QStringList labels;
        for (const CachePurgeRetentionTile *tile : content.ageTiles()) labels << tile->text();
        // The order matters as well as the texts, because the clicks below pick the 6 h tile by
        // its index, 3.
        QCOMPARE(labels, (QStringList{"30 min", "1 h", "2 h", "6 h", "12 h", "24 h"}));
        QVERIFY(content.ageTiles()[0]->isChecked());
        QTest::mouseClick(content.ageTiles()[3], Qt::LeftButton);
        QCOMPARE(content.request().ageMicros, 6 * kHour);
        // A second tap on the chosen tile keeps it chosen.
        QTest::mouseClick(content.ageTiles()[3], Qt::LeftButton);
        // All tiles are counted, since checking the clicked one alone would miss an older choice
        // that stayed checked.
        int checked = 0;
        for (const CachePurgeRetentionTile *tile : content.ageTiles()) checked += tile->isChecked() ? 1 : 0;
        QCOMPARE(checked, 1);
        QVERIFY(content.ageTiles()[3]->isChecked());
        QCOMPARE(content.request().ageMicros, 6 * kHour);
    }

    void videIsDisabledWhileNoCacheIsOn() {
        CachePurgeDialogContent content;
        QVERIFY(content.confirmButton()->isEnabled());
        // The dialog starts with conversations and messages on and the third cache off. Turning
        // one off leaves the other, so the button stays enabled; turning both off disables it.
        QTest::mouseClick(content.conversationsToggle(), Qt::LeftButton);
        QVERIFY(content.confirmButton()->isEnabled());
        QTest::mouseClick(content.messagesToggle(), Qt::LeftButton);
        QVERIFY(!content.confirmButton()->isEnabled());
        QList<CachePurgeRequest> confirmed;
        connect(&content, &CachePurgeDialogContent::confirmed, this, [&confirmed](const CachePurgeRequest &r) { confirmed << r; });
        // click() does nothing on a disabled button, so no request may reach the list.
        content.confirmButton()->click();
        QVERIFY(confirmed.isEmpty());
        // One cache is enough, and it need not be one of the two that were on at the start.
        QTest::mouseClick(content.metaToggle(), Qt::LeftButton);
        QVERIFY(content.confirmButton()->isEnabled());
    }

    // The inner width is the widget's width less 16: 406 gives 390 and three columns, 405 gives
    // 389 and two.
    void gridsHoldThreeColumnsFromAnInnerWidthOf390_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("460") << 460 << 3;
        QTest::newRow("inner 390") << 390 + 16 << 3;
        QTest::newRow("inner 389") << 389 + 16 << 2;
        QTest::newRow("320") << 320 << 2;
    }
    void gridsHoldThreeColumnsFromAnInnerWidthOf390() {
        QFETCH(int, width);
        QFETCH(int, columns);
        CachePurgeDialogContent content;
        content.resize(width, content.sizeHint().height());
        content.show();
        QCOMPARE(content.columns(), columns);
        // The fourth age sits on the second row with three columns, in the first column's place with two.
        const QList<CachePurgeRetentionTile *> ages = content.ageTiles();
        QCoreApplication::processEvents();
        // Forces the layout to place the tiles now; without it their geometry could still be from
        // before the resize.
        content.layout()->activate();
        // ages[columns] is the first tile of the second row in both cases, index 3 with three
        // columns and index 2 with two. It therefore shares its left edge with the first tile and
        // lies below it.
        QCOMPARE(ages[columns]->geometry().left(), ages[0]->geometry().left());
        QVERIFY(ages[columns]->geometry().top() > ages[0]->geometry().top());
    }

    void theDialogAnswersItsChoiceOrNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("answered");
        QTest::newRow("Vider at once") << "confirm" << true;
        QTest::newRow("Annuler") << "cancel" << false;
        QTest::newRow("a tap outside") << "outside" << false;
        QTest::newRow("Escape") << "escape" << false;
    }
    void theDialogAnswersItsChoiceOrNothing() {
        QFETCH(QString, how);
        QFETCH(bool, answered);
        purgedialogtest::DialogWindow w;
        // There are two levels of optional: the outer one is empty until the dialog has closed,
        // and the inner one is empty if it closed without a choice. It is declared before the
        // waiting task and so is destroyed after it.
        std::optional<std::optional<CachePurgeRequest>> result;
        auto waiter = purgedialogtest::collect(showKavelinCachePurgeDialog(&w.window), result);
        purgedialogtest::settle();
        CachePurgeDialogContent *content = w.content();
        QVERIFY(content);
        QVERIFY(content->width() <= CachePurgeDialogContent::maxWidth);
        // The outside tap lands at (5, 690), near the bottom left corner of the 900 × 700 window
        // and away from the panel. Escape goes to the widget with the focus, or to the content if
        // none has it.
        if (how == QStringLiteral("confirm")) QTest::mouseClick(content->confirmButton(), Qt::LeftButton);
        else if (how == QStringLiteral("cancel")) QTest::mouseClick(content->cancelButton(), Qt::LeftButton);
        else if (how == QStringLiteral("outside")) QTest::mouseClick(w.frame(), Qt::LeftButton, {}, QPoint(5, 690));
        else QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : content, Qt::Key_Escape);
        purgedialogtest::settle();
        QVERIFY(result);
        QCOMPARE(result->has_value(), answered);
        // Confirming at once returns the defaults: 30 minutes, with two caches on and the third
        // off.
        if (answered) QCOMPARE(**result, (CachePurgeRequest{30 * kMinute, true, true, false}));
        // However it was closed, the dialog must leave no overlay behind.
        QCOMPARE(OverlayHost::of(&w.window)->count(), 0);
    }

    // The panel takes its full width where the window leaves room (three columns, no label cut
    // short), and the window's width where it does not.
    void thePanelTakesItsFullWidthWhereTheWindowAllows_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("columns");
        QTest::newRow("wide") << QSize(900, 700) << 3;
        QTest::newRow("narrow") << QSize(380, 700) << 2;
    }
    void thePanelTakesItsFullWidthWhereTheWindowAllows() {
        QFETCH(QSize, window);
        QFETCH(int, columns);
        purgedialogtest::DialogWindow w(window);
        std::optional<std::optional<CachePurgeRequest>> result;
        auto waiter = purgedialogtest::collect(showKavelinCachePurgeDialog(&w.window), result);
        purgedialogtest::settle();
        CachePurgeDialogContent *content = w.content();
        QVERIFY(content);
        // The content sits somewhere inside the popup surface, not necessarily as its direct
        // child, so the parents are climbed until the surface is found.
        QWidget *surface = content->parentWidget();
        while (surface && !qobject_cast<QzPopupSurface *>(surface)) surface = surface->parentWidget();
        QVERIFY(surface);
        // The surface is wider than the visible panel because it includes room for the shadow; the
        // margins on both sides are taken off before comparing with the limits.
        const QMargins shadow = QzPopupSurface::shadowMargins();
        const int panel = surface->width() - shadow.left() - shadow.right();
        QVERIFY(panel <= CachePurgeDialogContent::maxWidth);
        QVERIFY(panel <= window.width());
        QCOMPARE(content->columns(), columns);
        if (columns == 3) QVERIFY(content->width() >= CachePurgeDialogContent::wideInnerWidth);
        // Closing from the code counts as no choice. It also lets the waiting task finish before
        // the window goes out of scope.
        closeKavelinPopup(content);
        purgedialogtest::settle();
        QVERIFY(result && !result->has_value());
    }

    void aShortWindowScrollsTheDialog() {
        purgedialogtest::DialogWindow w(QSize(420, 300));
        std::optional<std::optional<CachePurgeRequest>> result;
        auto waiter = purgedialogtest::collect(showKavelinCachePurgeDialog(&w.window), result);
        purgedialogtest::settle();
        // The scroll area is looked up by object name, so renaming it in the dialog breaks this
        // test.
        auto *scroll = w.frame()->findChild<QScrollArea *>(QStringLiteral("kavelin.cachePurge.scroll"));
        QVERIFY(scroll);
        QVERIFY(scroll->height() < 300);
        // A maximum above zero means that the content is taller than the visible part. Without the
        // scrolling, part of the dialog could not be reached in a window 300 high.
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        QCOMPARE(w.content()->columns(), 2);
        closeKavelinPopup(w.content());
        purgedialogtest::settle();
        QVERIFY(result && !result->has_value());
    }

    void rendersWideAndNarrowInEveryLook_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("light") << int(KavelinThemeMode::light);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
    }
    void rendersWideAndNarrowInEveryLook() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        // 900 is above 460 and gives the "wide" picture, 380 the "narrow" one, so the two sizes go
        // to separate files.
        for (const QSize size : {QSize(900, 700), QSize(380, 560)}) {
            auto *page = new QWidget;
            const QString name = size.width() > 460 ? QStringLiteral("cache-purge-dialog-wide") : QStringLiteral("cache-purge-dialog-narrow");
            // The callback opens the dialog and runs the events, so that it is laid out when the
            // callback returns. The test checks only that rendering reports success; how the
            // pictures look is not compared with anything.
            QVERIFY(offscreen_render::renderToPng(page, size, mode, purgedialogtest::renderPath(name, mode), [](QWidget *window) {
                auto dialog = showKavelinCachePurgeDialog(window);
                for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
            }));
        }
    }
};

KAVELIN_TEST(CachePurgeDialogTest)
#include "cache_purge_dialog_test.moc"
