/*
 * Checks that a conversation popup lease is active while a page of its scope is in front, and that
 * popups tied to it follow. The tests share one fixture, which opens "/inbox" in a navigator
 * observed by the process-wide route service. A push or pop changes the front page, settle() lets
 * the change reach the registry, and the test then reads the lease, the bound widgets and the
 * overlay host. Because the service and the registry are singletons, the fixture has to take its
 * pages down before the next test starts.
 */
#include "support/test_registry.h"

#include "chat_bubbles_support.h"
#include "popups/kavelin_conversation_popup_lease.h"
#include "popups/kavelin_popups.h"
#include "app_services/current_route_service.h"
#include "ui/motion.h"
#include "ui/navigator.h"
#include "ui/overlay_host.h"
#include "widgets/qz_popup_surface.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::services;
using namespace kavelin::ui;
using namespace kavelin::widgets;

using chatbubblestest::collect;
using chatbubblestest::settle;

namespace {

// A window with a navigator whose pages the current-route service sees; "/inbox" holds a lease host
// for workspace "ws-1", "/other" is a plain page.
struct LeaseWindow {
    QWidget window;
    Navigator *navigator;
    // Both pointers are filled by the "/inbox" builder and point into a page the navigator owns,
    // so they turn null when that page is deleted.
    QPointer<KavelinConversationPopupHost> host;
    QPointer<QLabel> inside;

    LeaseWindow() {
        // Set before the first push, so that the checks made right after settle() do not race a
        // page transition.
        motion::setInstant(true);
        window.resize(800, 600);
        navigator = new Navigator(&window);
        navigator->setGeometry(window.rect());
        // The observer has to be attached before "/inbox" is pushed below, or the service would
        // miss that first route.
        navigator->addObserver(&CurrentRouteService::instance().observer());
        navigator->addRoute(QStringLiteral("/inbox"), [this](const RouteSettings &) {
            auto *page = new QWidget;
            auto *layout = new QVBoxLayout(page);
            auto *label = new QLabel(QStringLiteral("boîte"));
            inside = label;
            host = new KavelinConversationPopupHost(label, QStringLiteral("ws-1"));
            layout->addWidget(host);
            return page;
        });
        navigator->addRoute(QStringLiteral("/other"), [](const RouteSettings &) { return new QLabel(QStringLiteral("autre")); });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto root = navigator->pushNamed(QStringLiteral("/inbox"));
        settle();
    }
    ~LeaseWindow() {
        // The navigator is a child of the window and would go with it anyway, but deleting it here
        // leaves settle() a chance to deliver the resulting changes while the window still exists.
        delete navigator; // the pages go; the route service forgets them
        settle();
    }
};

// Builds a new surface on each call, since a dialog takes a body of its own. The label inside it
// is what a test later finds with findChild to stand for a widget within the dialog.
QWidget *leaseDialogBody() {
    auto *surface = new QzPopupSurface(new QLabel(QStringLiteral("Répondez d'abord à la conversation la plus ancienne")));
    surface->setFixedSize(360, 160);
    return surface;
}

} // namespace

class PopupLeaseTest : public QObject {
    Q_OBJECT
private slots:
    // Holds one lease object through a push and a pop: the object stays the same and its active
    // state changes, so a holder need not fetch it again.
    void leaseFollowsTheFrontPage() {
        LeaseWindow w;
        const auto lease = w.host->lease();
        QVERIFY(lease->active());
        QCOMPARE(KavelinConversationPopupRegistry::instance().activeLease(), lease);
        QVERIFY(KavelinConversationPopupScope::allows(w.inside));

        auto *shown = new QLabel(QStringLiteral("panneau"));
        // Ties the label's visibility to the lease: shown at once because the lease is active,
        // hidden when "/other" covers the page, shown again after the pop.
        KavelinConversationPopupVisibility visibility(lease, shown);
        QVERIFY(!shown->isHidden());

        // Created after the fixture has pushed "/inbox", so the count below covers the "/other"
        // push alone.
        QSignalSpy notified(&KavelinConversationPopupRegistry::instance(), &KavelinConversationPopupRegistry::notified);
        auto other = w.navigator->pushNamed(QStringLiteral("/other"));
        settle();
        QCOMPARE(notified.count(), 1); // one notification per run of changes
        QVERIFY(!lease->active());
        QVERIFY(!KavelinConversationPopupRegistry::instance().activeLease());
        QVERIFY(shown->isHidden());

        w.navigator->pop();
        settle();
        QVERIFY(lease->active());
        QVERIFY(!shown->isHidden());
    }

    // A dialog lives in the overlay host, not in the navigator, so opening one over the inbox does
    // not count as covering the page.
    void popupsAboveTheInboxKeepTheLease() {
        LeaseWindow w;
        std::optional<QVariant> result;
        auto dialog = collect(showKavelinDialog(w.inside, [](QWidget *) { return leaseDialogBody(); }), result);
        settle();
        QVERIFY(w.host->lease()->active());
        // The dialog carries its context: the lease is found from inside it.
        auto *top = OverlayHost::of(&w.window)->topContent();
        QVERIFY(top);
        QCOMPARE(KavelinConversationPopupScope::leaseOf(top->findChild<QLabel *>()), w.host->lease());
        QVERIFY(kavelinOriginRouteVisible(top->findChild<QLabel *>()));
        QVERIFY(kavelinOriginRouteVisible(w.inside)); // the top page under popups
        closeKavelinPopup(top);
        settle();
        QVERIFY(result);
        QVERIFY(kavelinOriginRouteVisible(w.inside));
    }

    // Losing the lease closes the dialog without any user action. The two layers of the result
    // tell the cases apart: an empty optional means still open, an invalid QVariant means closed
    // without an answer.
    void scopedDialogClosesWhenThePageIsCovered() {
        LeaseWindow w;
        const auto lease = w.host->lease();
        std::optional<QVariant> result;
        auto dialog = collect(showScopedKavelinConversationDialog(QColor(0, 0, 0, 191), leaseDialogBody, w.inside.data(), lease), result);
        settle();
        QCOMPARE(OverlayHost::of(&w.window)->count(), 1);
        QVERIFY(!result);
        auto other = w.navigator->pushNamed(QStringLiteral("/other"));
        settle();
        QVERIFY(result);
        QVERIFY(!result->isValid());
        QCOMPARE(OverlayHost::of(&w.window)->count(), 0);
        w.navigator->pop();
        settle();
        QCOMPARE(OverlayHost::of(&w.window)->count(), 0); // it does not come back

        // Requested with an inactive lease or a gone context: never shown, nothing at once.
        auto again = w.navigator->pushNamed(QStringLiteral("/other"));
        settle();
        std::optional<QVariant> refused;
        // The context widget is still alive here, so the covered page is the reason for the
        // refusal. There is no settle() before the check because the result must be there when the
        // call returns.
        auto r = collect(showScopedKavelinConversationDialog(QColor(0, 0, 0, 191), leaseDialogBody, w.inside.data(), lease), refused);
        QVERIFY(refused && !refused->isValid());
        std::optional<QVariant> gone;
        auto g = collect(showScopedKavelinConversationDialog(QColor(), leaseDialogBody, QPointer<QWidget>(), lease), gone);
        QVERIFY(gone && !gone->isValid());
        QCOMPARE(OverlayHost::of(&w.window)->count(), 0);
    }

    void scopesAndInheritance() {
        LeaseWindow w;
        const auto inboxLease = w.host->lease();
        // A chat page opened inside the active scope shares it.
        QPointer<QWidget> chatHost;
        w.navigator->addRoute(QStringLiteral("/chat"), [&](const RouteSettings &) {
            auto *page = new QWidget;
            auto *layout = new QVBoxLayout(page);
            // Its host is built from the inbox's context, as the chat page does when opened.
            QWidget *content = KavelinConversationPopupHost::inherit(w.inside, new QLabel(QStringLiteral("chat")));
            chatHost = content;
            layout->addWidget(content);
            return page;
        });
        auto *label = new QLabel;
        // inherit() either wraps the content in a new host or hands the same widget back, and the
        // cast tells which. This trial host is deleted before "/chat" is pushed, so it plays no
        // part in the later checks.
        QWidget *inherited = KavelinConversationPopupHost::inherit(w.inside, label);
        QVERIFY(qobject_cast<KavelinConversationPopupHost *>(inherited));
        delete inherited;
        auto chat = w.navigator->pushNamed(QStringLiteral("/chat"));
        settle();
        auto *chatLeaseHost = qobject_cast<KavelinConversationPopupHost *>(chatHost.data());
        QVERIFY(chatLeaseHost);
        QCOMPARE(chatLeaseHost->lease()->scope, QStringLiteral("ws-1"));
        // The inbox page is covered, but a lease of its scope is in front: both stay active.
        QVERIFY(chatLeaseHost->lease()->active());
        QVERIFY(inboxLease->active());

        // Another scope's page in front: only that scope is active.
        w.navigator->addRoute(QStringLiteral("/ws2"), [](const RouteSettings &) {
            auto *page = new QWidget;
            auto *layout = new QVBoxLayout(page);
            layout->addWidget(new KavelinConversationPopupHost(new QLabel, QStringLiteral("ws-2")));
            return page;
        });
        auto ws2 = w.navigator->pushNamed(QStringLiteral("/ws2"));
        settle();
        QVERIFY(!inboxLease->active());
        QCOMPARE(KavelinConversationPopupRegistry::instance().activeLease()->scope, QStringLiteral("ws-2"));

        // Without a scope, or with an inactive lease, inherit adds nothing.
        auto *plain = new QLabel;
        // The first call has a context outside any host; the second has one inside the inbox host,
        // whose lease is inactive while "/ws2" is in front. Both return the label itself, so the
        // test still owns it and deletes it.
        QCOMPARE(KavelinConversationPopupHost::inherit(plain, plain), plain);
        QCOMPARE(KavelinConversationPopupHost::inherit(w.inside, plain), plain);
        delete plain;

        // A discarded host's lease is never active again, even when its scope is.
        w.navigator->pop();
        // The stack was "/inbox", "/chat", "/ws2", so it takes two pops to bring the inbox back to
        // the front.
        w.navigator->pop();
        settle();
        QVERIFY(inboxLease->active());
        std::shared_ptr<KavelinConversationPopupLease> orphan;
        {
            // Placed on the inbox page so that its scope is the one in front. A child added to a
            // parent that is already visible stays hidden until show() is called.
            auto *extra = new KavelinConversationPopupHost(new QLabel, QStringLiteral("ws-1"), w.inside->parentWidget());
            extra->show();
            settle();
            orphan = extra->lease();
            QVERIFY(orphan->active());
            delete extra;
        }
        settle();
        // The shared pointer keeps the lease readable after its host is gone. Scope "ws-1" is
        // still active, as the inbox lease shows, so it is the cleared open flag that sets this
        // lease apart.
        QVERIFY(!orphan->open);
        QVERIFY(!orphan->active());
        QVERIFY(inboxLease->active());
    }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included after the class, as done
// below.
KAVELIN_TEST(PopupLeaseTest)
#include "popup_lease_test.moc"
