/*
 * Drives the feedback layer through a small window with a navigator and a feedback root: snack
 * bars are shown through the root or a page, and the tests ask which of the two holds the bar,
 * where it lies and when it leaves. Time comes from fake clocks where duration matters, so those
 * bars expire when a test advances the clock. The later tests cover conversation notices, which go
 * to a registered presenter or else to a snack bar, and a dismissible notice tied to an identity
 * and to the signed-in user.
 */
#include "support/test_registry.h"
#include "support/test_services.h"

#include "feedback/conversation_feedback.h"
#include "feedback/kavelin_dismissible_notice.h"
#include "feedback/kavelin_feedback_anchor.h"
#include "feedback/kavelin_feedback_boundary.h"
#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar_view.h"
#include "feedback/chat_inline_notice.h"
#include "app_services/session_user_source.h"
#include "runtime/clock/fake_clock.h"
#include "ui/motion.h"
#include "ui/navigator.h"
#include "ui/overlay_host.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::services;
using namespace kavelin::ui;

namespace {

// A window with the feedback root and a navigator filling it.
struct Shell {
    QWidget window;
    Navigator *navigator;
    KavelinFeedbackRoot *root;
    explicit Shell(QSize size = {800, 600}) {
        window.resize(size);
        navigator = new Navigator(&window);
        navigator->setGeometry(window.rect());
        root = KavelinFeedbackRoot::install(&window);
        window.show();
    }
    // Wraps the body, or a blank widget when none is given, in a boundary and pushes that as the
    // page. The boundary is returned because it is what the tests ask for the page's bar and
    // placement.
    KavelinFeedbackBoundary *pushPage(const QString &name, QWidget *body = nullptr) {
        auto *boundary = new KavelinFeedbackBoundary(body ? body : new QWidget);
        auto task = navigator->push({name, {}}, boundary);
        return boundary;
    }
};

SnackBar textBar(const QString &text) {
    SnackBar bar;
    bar.text = text;
    return bar;
}

} // namespace

class FeedbackTest : public QObject {
    Q_OBJECT
private slots:
    void init() { motion::setInstant(true); }

    // The dialog lives in the overlay host and not inside a page, yet its bar has to end up on a
    // page. The messenger found for it is the root, which passes the bar on to the top page: upper
    // holds it, while lower and the root itself hold none.
    void barFromDialogLandsInVisibleTopPage() {
        Shell shell;
        auto *lower = shell.pushPage("/");
        auto *upper = shell.pushPage("/details");
        auto *dialog = new QLabel(QStringLiteral("dialog"));
        auto shown = OverlayHost::of(&shell.window)->show(dialog, {});

        auto *messenger = feedback::messengerOf(dialog);
        QCOMPARE(messenger, static_cast<FeedbackMessenger *>(shell.root));
        QCOMPARE(KavelinFeedbackBoundary::messengerFor(dialog), static_cast<FeedbackMessenger *>(upper));
        auto bar = messenger->showSnackBar(textBar(QStringLiteral("Enregistré")));
        QVERIFY(bar);
        QCOMPARE(upper->currentSnackBar(), bar);
        QVERIFY(!lower->currentSnackBar());
        QVERIFY(!shell.root->currentSnackBar());
        QVERIFY(bar->bar().showCloseIcon); // rebuilt as a floating bar with a close icon

        // With the page hidden (e.g. behind the privacy cover) the root shows the bar itself.
        upper->hide();
        auto own = shell.root->showSnackBar(textBar(QStringLiteral("Hors page")));
        QCOMPARE(shell.root->currentSnackBar(), own);
    }

    void marginsFollowPageAndAnchor_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("anchorGap"); // anchor top above the page bottom; 0 = no anchor
        QTest::addColumn<int>("bottom");
        // Without an anchor the bar lies at the page's lower edge, in a strip the page leaves free.
        QTest::newRow("300 px, no anchor") << 300 << 0 << 12;
        // The same 12 px at heights of 300 and 1000 shows that the margin does not grow with the
        // page.
        QTest::newRow("1000 px, no anchor") << 1000 << 0 << 12;
        // The anchor's top edge is 20 px above the page bottom and the bar keeps 8 px clear of it,
        // so the margin is 20 + 8 = 28.
        QTest::newRow("anchor 20 px above bottom") << 600 << 20 << 28;
    }

    void marginsFollowPageAndAnchor() {
        QFETCH(int, height);
        QFETCH(int, anchorGap);
        QFETCH(int, bottom);
        Shell shell({800, height});
        auto *body = new QWidget;
        auto *boundary = shell.pushPage("/", body);
        KavelinFeedbackAnchor *anchor = nullptr;
        if (anchorGap > 0) {
            anchor = new KavelinFeedbackAnchor(new QWidget, body);
            // The body has no layout, so the geometry is set by hand: the anchor runs from x 100
            // to 600 in a page 800 px wide and reaches down to the page's lower edge.
            anchor->setGeometry(100, height - anchorGap, 500, anchorGap);
            // A child added to a parent that is already visible stays hidden until it is shown
            // itself.
            anchor->show();
        }
        const auto placement = boundary->placement();
        QCOMPARE(placement.margins.bottom(), bottom);
        QCOMPARE(placement.anchored, anchor != nullptr);
        if (anchor) {
            // The anchor's left edge at 100 plus an inset of 12. With the right end at 588, the
            // bar is 476 px wide.
            QCOMPARE(placement.margins.left(), 112);
            // The bar ends 12 px inside the anchor's right edge.
            QCOMPARE(800 - placement.margins.right(), 100 + 500 - 12);
        }
    }

    void resizingTheWindowRemovesPageBars() {
        Shell shell;
        auto *page = shell.pushPage("/");
        auto bar = page->showSnackBar(textBar(QStringLiteral("Un")));
        QVERIFY(bar);
        shell.window.resize(700, 500);
        QCoreApplication::processEvents();
        QVERIFY(!page->currentSnackBar());
        // The overlay host is checked as well, so that a bar the page has forgotten cannot stay
        // behind on the window.
        QCOMPARE(OverlayHost::of(&shell.window)->count(), 0);
    }

    // Here root is the set of test services carrying the fake clock, and shell.root is the
    // feedback root. The bar names no duration of its own: it must still be there after 3 s and be
    // gone once a further second brings the total to 4.
    void barLeavesAfterItsDuration() {
        FakeClock clock;
        TestServices root(clock, TestServices::Plugins::none);
        Shell shell;
        auto bar = shell.root->showSnackBar(textBar(QStringLiteral("Court")));
        clock.advance(seconds(3));
        QVERIFY(shell.root->currentSnackBar());
        clock.advance(seconds(1));
        QVERIFY(!shell.root->currentSnackBar());
        QVERIFY(!OverlayHost::of(&shell.window)->contains(bar));
    }

    // A bar that names its clock (a screen's) ends on that one, not on the root's.
    void barLeavesOnTheClockItNames() {
        FakeClock rootClock;
        TestServices root(rootClock, TestServices::Plugins::none);
        FakeClock screenClock;
        Shell shell;
        SnackBar given = textBar(QStringLiteral("Court"));
        // The bar gets just the address of the clock, so screenClock is declared before shell and
        // outlives the bars shown in it.
        given.clock = &screenClock;
        shell.root->showSnackBar(given);
        // Ten seconds is well past the 4 s after which such a bar leaves, so one that followed the
        // root's clock would be gone by the next line.
        rootClock.advance(seconds(10));
        QVERIFY(shell.root->currentSnackBar());
        screenClock.advance(seconds(4));
        QVERIFY(!shell.root->currentSnackBar());
    }

    // A text counts as silent when the whole of it matches, whatever its case, outer spaces and
    // closing marks. Further words make it a notice to show, and so does a space left in front of
    // the mark, as the last row has it.
    void silentSuccess_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("silent");
        QTest::newRow("plain") << "conversation terminée" << true;
        QTest::newRow("case and marks") << "  Conversation Terminée!!…" << true;
        QTest::newRow("english") << "Order completed." << true;
        QTest::newRow("labels") << "Étiquettes mises à jour" << true;
        QTest::newRow("more text") << "conversation terminée avec succès" << false;
        QTest::newRow("space before mark") << "conversation terminée !" << false;
    }

    void silentSuccess() {
        QFETCH(QString, text);
        QFETCH(bool, silent);
        QCOMPARE(isSilentConversationSuccess(text), silent);
    }

    // Follows a notice along its three ways: to the presenter of its conversation, to nowhere
    // because it is a silent success, and to the page's snack bar.
    void noticeGoesToPresenterOrSnackBar() {
        Shell shell;
        auto *page = shell.pushPage("/chat");
        QStringList presented;
        // Registered with spaces around the id and looked up without them, so both sides must be
        // trimmed to meet. The message arrives trimmed too, as the comparison below shows.
        ConversationFeedback::instance().registerPresenter(QStringLiteral(" c-1 "), [&](const QString &message, auto, auto, auto) {
            presented << message;
        });
        QVERIFY(ConversationFeedback::instance().showNotice(page, QStringLiteral(" Envoyé "), QStringLiteral("c-1")));
        QCOMPARE(presented, QStringList{"Envoyé"});
        QVERIFY(!page->currentSnackBar());

        // False reports that nothing was shown. The id c-2 has no presenter, so the text alone
        // decides here.
        QVERIFY(!ConversationFeedback::instance().showNotice(page, QStringLiteral("Conversation terminée."), "c-2"));
        // An id made of blanks counts as no conversation, so the notice falls back to the page and
        // appears there as a card inside the bar.
        QVERIFY(ConversationFeedback::instance().showNotice(page, QStringLiteral("Échec de l'envoi"), QStringLiteral("   ")));
        QVERIFY(page->currentSnackBar());
        auto *card = page->currentSnackBar()->findChild<ChatUiInlineNotice *>();
        QVERIFY(card);
        QCOMPARE(card->data().text, QStringLiteral("Échec de l'envoi"));
        // The feedback instance is shared by the whole process and the presenter refers to a local
        // list, so it has to be taken out before that list goes.
        ConversationFeedback::instance().unregisterPresenter(QStringLiteral("c-1"));
    }

    void dismissibleNoticeFollowsIdentityAndUser() {
        auto users = std::make_shared<ManualSessionUserSource>();
        users->setUser(QStringLiteral("user-a"));
        TestServices::Options options;
        options.users = users;
        options.plugins = TestServices::Plugins::none;
        TestServices root(options);
        std::function<void()> dismiss;
        int builds = 0;
        // The builder receives a close function for the identity being built. Keeping the latest
        // one in dismiss lets the test call it later, as a button in the notice would.
        KavelinDismissibleNotice notice(QStringLiteral("n1"), [&](std::function<void()> close) -> QWidget * {
            dismiss = close;
            ++builds;
            return new QLabel(QStringLiteral("notice"));
        });
        // Copied before the identity changes, because the rebuild for n2 overwrites dismiss with a
        // new function.
        auto staleDismiss = dismiss;
        notice.setIdentity(QStringLiteral("n2"));
        staleDismiss(); // handed out for an older identity: no effect
        QVERIFY(!notice.isDismissed());
        dismiss();
        QVERIFY(notice.isDismissed());
        // Setting the identity it already has does not bring a dismissed notice back; a different
        // one, n3, does.
        notice.setIdentity(QStringLiteral("n2"));
        QVERIFY(notice.isDismissed());
        notice.setIdentity(QStringLiteral("n3"));
        QVERIFY(!notice.isDismissed());

        users->setUser(QStringLiteral("user-a")); // a token refresh of the same user
        QVERIFY(!notice.isDismissed());
        // Unlike the repeated user-a above, going from a user to none is a change of user, and it
        // dismisses the notice although nobody closed it.
        users->setUser(std::nullopt); // signed out
        QVERIFY(notice.isDismissed());
    }
};

KAVELIN_TEST(FeedbackTest)
#include "feedback_test.moc"
