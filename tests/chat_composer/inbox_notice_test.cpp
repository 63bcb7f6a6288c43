/*
 * Drives the inbox notice with a hand-advanced clock, from the controller that holds the current
 * notice to the card and the floating bar that show it. The controller tests read two outputs side
 * by side, the value of current() and the number of changed signals, because some paths must clear
 * the first without sending the second. The widget tests hand notice data straight to the card, or
 * send a message through showKavelinMatureNotice and look where it landed. Each test builds its
 * own clock and controller where it needs them, so ids and timers do not carry over from one test
 * to the next.
 */
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_notice_controller.h"
#include "inbox_screen/kavelin_mature_notice_host.h"
#include "inbox_screen/kavelin_mature_notice_inline.h"
#include "inbox_screen/kavelin_mature_notice_scope.h"
#include "inbox_screen/kavelin_mature_notice_show.h"
#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar_view.h"
#include "runtime/clock/fake_clock.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::mature_workspace;
using namespace kavelin::message;
using namespace kavelin::ui;

// The screen's one notice: shown, replaced, gone after its time, bound to a conversation, and
// where it appears (above the composer or as a floating bar).
class InboxNoticeTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { motion::setInstant(true); }

    void aBlankMessageShowsNothing() {
        FakeClock clock;
        KavelinMatureNoticeController notices(&clock);
        QSignalSpy changed(&notices, &KavelinMatureNoticeController::changed);
        // Three spaces count as blank: the message is refused before a sequence number is taken,
        // so sequence() stays at 0 and no signal goes out.
        notices.show(QStringLiteral("   "));
        QVERIFY(!notices.current());
        QCOMPARE(notices.sequence(), 0);
        QCOMPARE(changed.count(), 0);
    }

    void aNewerNoticeReplacesAndRestartsTheTimer() {
        FakeClock clock;
        KavelinMatureNoticeController notices(&clock);
        QSignalSpy changed(&notices, &KavelinMatureNoticeController::changed);
        // The outer spaces are trimmed before the message is stored, and the first accepted notice
        // gets id 1.
        notices.show(QStringLiteral("  Numéro copié.  "));
        QCOMPARE(notices.current()->message, QStringLiteral("Numéro copié."));
        QCOMPARE(notices.current()->id, 1);
        clock.advance(seconds(1));
        notices.show(QStringLiteral("Message envoyé."));
        QCOMPARE(notices.current()->id, 2);
        QCOMPARE(notices.current()->message, QStringLiteral("Message envoyé."));
        // The second notice was shown at 1 s, so its default 4 s end at 5 s. This step stops at
        // 4.999 s: had the first notice's timer survived the replacement, it would have cleared
        // the second one at 4 s.
        clock.advance(seconds(3) + millis(999));
        QVERIFY(notices.current()); // 4 s after the first, not after the second
        clock.advance(millis(1));
        QVERIFY(!notices.current());
        // One signal each for the first show, the replacement and the expiry. A replacement counts
        // once, with no separate signal for clearing the old notice.
        QCOMPARE(changed.count(), 3);
    }

    void aNoticeWithItsOwnDuration() {
        FakeClock clock;
        KavelinMatureNoticeController notices(&clock);
        // The braces fill the options in order: no action label, an empty callback, then the
        // duration that takes the place of the default. The check at 9 s would fail if the default
        // 4 s still applied.
        notices.show(QStringLiteral("Patientez."), {std::nullopt, {}, seconds(10)});
        clock.advance(seconds(9));
        QVERIFY(notices.current());
        clock.advance(seconds(1));
        QVERIFY(!notices.current());
    }

    void dismissWithoutANoticeNotifiesNothing() {
        FakeClock clock;
        KavelinMatureNoticeController notices(&clock);
        QSignalSpy changed(&notices, &KavelinMatureNoticeController::changed);
        notices.dismiss();
        QCOMPARE(changed.count(), 0);
        notices.show(QStringLiteral("Action appliquée."));
        notices.dismiss();
        // One signal for the show and one for the dismissal; the dismissal made while nothing was
        // shown added none.
        QCOMPARE(changed.count(), 2);
        clock.advance(seconds(5)); // the cancelled timer stays silent
        QCOMPARE(changed.count(), 2);
    }

    void anotherScopeDropsTheNoticeSilently() {
        FakeClock clock;
        KavelinMatureNoticeController notices(&clock);
        notices.bindScope(QStringList{QStringLiteral("u1"), QStringLiteral("ws"), QStringLiteral("c1")});
        notices.show(QStringLiteral("Message envoyé."));
        // The spy is created after the show, so the count of 0 expected below covers the two
        // rebinds and the time that passes, not the show itself.
        QSignalSpy changed(&notices, &KavelinMatureNoticeController::changed);
        // Scopes are compared by value: a new list with equal entries keeps the notice, while a
        // change in the last entry alone drops it.
        notices.bindScope(QStringList{QStringLiteral("u1"), QStringLiteral("ws"), QStringLiteral("c1")});
        QVERIFY(notices.current());
        notices.bindScope(QStringList{QStringLiteral("u1"), QStringLiteral("ws"), QStringLiteral("c2")});
        QVERIFY(!notices.current());
        QCOMPARE(changed.count(), 0);
        // The dropped notice would have expired at 4 s. Passing 5 s without a signal shows that
        // its timer went with it.
        clock.advance(seconds(5));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(notices.sequence(), 1); // never reset
    }

    void theCardsActionDismissesThenRuns() {
        FakeClock clock;
        KavelinMatureNoticeController notices(&clock);
        // Both callbacks write into this list, so their order can be checked. Dismissal has to
        // come first: an action that showed a notice of its own would otherwise see it removed by
        // the dismissal that followed.
        QStringList order;
        notices.show(QStringLiteral("Conversation archivée."),
                     {QStringLiteral("Annuler"), [&order]() { order << QStringLiteral("action"); }, std::nullopt});
        QVERIFY(notices.current()->hasAction());
        KavelinMatureInlineNotice card(*notices.current(), [&]() {
            order << QStringLiteral("dismiss");
            notices.dismiss();
        });
        QVERIFY(card.actionButton());
        card.actionButton()->click();
        QCOMPARE(order, (QStringList{QStringLiteral("dismiss"), QStringLiteral("action")}));
        QVERIFY(!notices.current());

        // A label without a callback gives no action button, as a press would have nothing to run.
        // The dismiss button is built all the same, even with the empty dismiss callback passed
        // here.
        KavelinMatureNoticeData labelOnly;
        labelOnly.id = 3;
        labelOnly.message = QStringLiteral("Sans action");
        labelOnly.actionLabel = QStringLiteral("Voir");
        KavelinMatureInlineNotice plain(labelOnly, {});
        QVERIFY(!plain.actionButton());
        QVERIFY(plain.dismissButton());
    }

    // The rows bracket two separate limits. At scale 1.0 the switch lies between 500 and 600 wide;
    // at 600 wide it lies between a text scale of 1.2, which keeps the wide form, and 1.25, which
    // goes compact.
    void theCardGoesCompactWhenNarrowOrScaled_data() {
        QTest::addColumn<int>("inner");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("compact");
        QTest::newRow("500 wide") << 500 << 1.0 << true;
        QTest::newRow("600 wide") << 600 << 1.0 << false;
        QTest::newRow("600 wide, text 1.25") << 600 << 1.25 << true;
        QTest::newRow("600 wide, text 1.2") << 600 << 1.2 << false;
    }
    void theCardGoesCompactWhenNarrowOrScaled() {
        QFETCH(int, inner);
        QFETCH(double, scale);
        QFETCH(bool, compact);
        QCOMPARE(KavelinMatureInlineNotice::compactFor(inner, scale), compact);
    }

    // A notice of several lines (files refused together) shows whole above the composer: the card
    // gets the height its text needs at the width it is given.
    void aLongNoticeShowsWhole_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("a wide pane") << 760;
        QTest::newRow("a narrow pane") << 420;
    }
    void aLongNoticeShowsWhole() {
        QFETCH(int, width);
        KavelinMatureNoticeData notice;
        notice.id = 1;
        notice.message = QStringLiteral("« vide.txt » est vide : il n’a pas été joint.\n"
                                        "« gros.bin » dépasse 25 Mo : il n’a pas été joint.");
        QWidget pane;
        auto *column = new QVBoxLayout(&pane);
        column->setContentsMargins(0, 0, 0, 0);
        // The stretch takes the spare height of the 400 px pane, so the card gets what its own
        // size hints ask for and not whatever is left over.
        column->addStretch(1);
        auto *card = new KavelinMatureInlineNotice(notice, {});
        column->addWidget(card);
        pane.resize(width, 400);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        // The height of wrapped text depends on a width the layout assigns first, so a few passes
        // of the event loop let the follow-up layout requests settle before anything is measured.
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        auto *message = card->findChild<QLabel *>(QStringLiteral("kavelin-mature-notice-message"));
        QVERIFY(message);
        QVERIFY2(message->height() >= message->heightForWidth(message->width()),
                 qPrintable(QStringLiteral("%1 px for %2").arg(message->height()).arg(message->heightForWidth(message->width()))));
        // The label is mapped into the card's coordinates, because a label tall enough for its
        // text could still hang over the card's edge and be cut there.
        QVERIFY(card->rect().contains(QRect(message->mapTo(card, QPoint(0, 0)), message->size())));
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-notice-renders");
        using kavelin::theme::KavelinThemeMode;
        // A new card is made for each theme. The width is part of the file name, so the two data
        // rows do not overwrite each other's pictures.
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light})
            QVERIFY(kavelin::theme::offscreen_render::renderToPng(
                new KavelinMatureInlineNotice(notice, {}), QSize(width, 120), mode,
                dir + QStringLiteral("/long-notice-%1-%2.png").arg(kavelin::theme::kavelinThemeModeName(mode)).arg(width)));
    }

    // A 500 px screen gives 468, which is 32 less; at 2000 the width stops at 720 instead of 1968.
    // At 20 the same subtraction would fall below zero, and the answer is an empty optional.
    void theFloatingBarsWidth_data() {
        QTest::addColumn<int>("screen");
        QTest::addColumn<int>("width"); // -1: the full width
        QTest::newRow("2000") << 2000 << 720;
        QTest::newRow("500") << 500 << 468;
        QTest::newRow("20") << 20 << -1;
    }
    void theFloatingBarsWidth() {
        QFETCH(int, screen);
        QFETCH(int, width);
        QCOMPARE(kavelinMatureSnackBarWidth(screen).value_or(-1), width);
    }

    // With a conversation open the notice lands in the scope's controller, without one it is a
    // floating bar; routine successes never show.
    void whereANoticeAppears() {
        FakeClock clock;
        QWidget window;
        window.resize(900, 600);
        KavelinFeedbackRoot *root = KavelinFeedbackRoot::install(&window);
        auto *pane = new QWidget(&window);
        KavelinMatureNoticeController screen(&clock);
        // The scope starts disabled, so the first notice passes it by and goes to the window's
        // floating bar, although the pane already has a controller.
        KavelinMatureNoticeScope *scope = KavelinMatureNoticeScope::install(pane, &screen, false);
        window.show();

        showKavelinMatureNotice(pane, QStringLiteral("Numéro copié."));
        QVERIFY(!screen.current());
        QVERIFY(root->currentSnackBar());

        scope->setEnabled(true);
        // Built under the pane once the scope is enabled, the host takes the screen's controller
        // and does not make its own.
        auto *host = new KavelinMatureNoticeHost(
            [](QWidget *, KavelinMatureNoticeController &) -> QWidget * { return new QLabel(QStringLiteral("chat")); },
            QStringList{QStringLiteral("u1"), QStringLiteral("ws"), QStringLiteral("c1")}, pane);
        QVERIFY(!host->usesOwnController());
        showKavelinMatureNotice(host->child(), QStringLiteral("Message envoyé."));
        QCOMPARE(screen.current()->message, QStringLiteral("Message envoyé."));

        // The samples differ in letter case, accented capitals and closing punctuation (a full
        // stop, two exclamation marks, none), so the match has to ignore all three.
        for (const QString &silent : {QStringLiteral("Conversation terminée."), QStringLiteral("ÉTIQUETTES MISES À JOUR!!"),
                                      QStringLiteral("conversation terminée")}) {
            // Clears the previous notice first; otherwise an ignored message would leave the old
            // one current and the check below would fail for the wrong reason.
            screen.dismiss();
            showKavelinMatureNotice(host->child(), silent);
            QVERIFY2(!screen.current(), qPrintable(silent));
        }
        scope->setEnabled(false);
        // The bar from the first step is still up. It is dismissed so that the null check below
        // speaks of the new message alone.
        root->currentSnackBar()->dismiss();
        showKavelinMatureNotice(pane, QStringLiteral("Étiquettes mises à jour."));
        QVERIFY(!root->currentSnackBar());
        // A null widget gives no place to look for a scope or a window; the call just has to
        // return.
        showKavelinMatureNotice(nullptr, QStringLiteral("Rien"));
    }

    void aHostWithoutAScopeAboveUsesItsOwn() {
        FakeClock clock;
        QWidget pane;
        KavelinMatureNoticeHost host([](QWidget *, KavelinMatureNoticeController &) { return new QWidget; }, QVariant(),
                                     &pane, &clock);
        QVERIFY(host.usesOwnController());
        // A lookup from the hosted child has to reach the host's own controller, so that notices
        // sent from inside land where this host shows them.
        QCOMPARE(KavelinMatureNoticeScope::maybeOf(host.child()), &host.controller());
        // Its own controller's notices end on the clock it was handed.
        host.controller().show(QStringLiteral("Message envoyé."));
        // One microsecond short of the default the notice still stands, and the next microsecond
        // ends it.
        clock.advance(KavelinMatureNoticeController::kDefaultDurationMicros - 1);
        QVERIFY(host.controller().current());
        clock.advance(1);
        QVERIFY(!host.controller().current());
    }
};

// The Q_OBJECT class is defined in this source file, so its moc output is included below, after
// the class.
KAVELIN_TEST(InboxNoticeTest)
#include "inbox_notice_test.moc"
