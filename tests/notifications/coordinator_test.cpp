/*
 * Drives the notification coordinator against a NotificationStandin, whose hub, notifier, clock
 * and request counts let a test play the server's side and measure what reached the agent. The
 * delivery tests start the standin, make a coordinator and await synchronizeWorkspaces before
 * sending anything, then look at the notifier and at the banner slot of an InboxWindow. A message
 * sent with customerWrites comes in through the event loop and is waited for with spinUntil, while
 * handleEvent feeds the coordinator directly and is awaited. The layout tests near the end use no
 * coordinator: they put banners on hand-built pages, compare rectangles and save renders.
 * Navigation, the current-route service and the runtime hosts' counters are reached through
 * statics, so tests detach what they attach and compare counts with a starting value.
 */
#include "notification_standin.h"
#include "support/prompting_keychain.h"
#include "support/test_registry.h"

#include "app_services/session_keychain.h"

#include "access_records/kavelin_access_context.h"
#include "feedback/kavelin_feedback_boundary.h"
#include "feedback/snack_bar.h"
#include "feedback/snack_bar_view.h"
#include "popups/kavelin_conversation_popup_lease.h"
#include "notifications/kavelin_in_app_notification_presenter.h"
#include "notifications/kavelin_realtime_notification_service.h"
#include "app_services/current_route_service.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/navigator.h"

#include <QDir>
#include <QScopeGuard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QHBoxLayout>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::notifications;
using namespace kavelin::message;
using namespace kavelin::navigation;
using namespace kavelin::services;
using namespace kavelin::ui;

namespace {

// One pass may post events that only a later pass delivers, such as a layout request after a show,
// hence several passes. The count is fixed and nothing is waited for, so a result that depends on
// a reply or a timer needs spinUntil instead.
void settleEvents() {
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
}

// A window whose navigator shows the inbox page of "ws-a" (its popup lease and the banner's
// slot) and records every conversation route pushed on it.
struct InboxWindow {
    // Declared first, so it is destroyed last, after the pointers and the list that the route
    // builders write to.
    QWidget window;
    // A child of window, yet deleted by hand in the destructor: left to window, the pages would be
    // torn down when the other members are already gone.
    Navigator *navigator;
    // Set by the "/inbox" builder, not by the constructor itself. As QPointers, this and content
    // turn null with their page, so a test can check them before use.
    QPointer<KavelinNotificationBannerSlot> slot;
    QPointer<QWidget> content;
    // Holds full route names, query string included, in the order they were opened. "/inbox" has
    // its own builder and so is not recorded here.
    QStringList opened;

    // The order matters: the observer and both builders are in place before the first push, so the
    // route service hears of the inbox page and the push finds its builder. Once the events have
    // settled, slot and content are set and have their geometry.
    InboxWindow() {
        motion::setInstant(true);
        window.resize(900, 600);
        navigator = new Navigator(&window);
        navigator->setGeometry(window.rect());
        navigator->addObserver(&CurrentRouteService::instance().observer());
        navigator->addRoute(QStringLiteral("/inbox"), [this](const RouteSettings &) {
            auto *page = new QWidget;
            auto *layout = new QVBoxLayout(page);
            content = new KavelinConversationPopupHost(new QLabel(QStringLiteral("boîte")), QStringLiteral("ws-a"));
            layout->addWidget(content, 1);
            slot = new KavelinNotificationBannerSlot(page); // over the content, as the inbox page lays it
            return page;
        });
        // Any name without a builder of its own lands here, which is how a conversation route is
        // recorded without a real conversation page. The label only gives the navigator a page to
        // show.
        navigator->setUnknownRoute([this](const RouteSettings &route) {
            opened.append(route.name);
            return new QLabel(route.name);
        });
        KavelinNotificationNavigation::instance().attach(navigator, nullptr);
        window.show();
        auto root = navigator->pushNamed(QStringLiteral("/inbox"));
        settleEvents();
    }
    // Navigation is detached first, because its shared instance would otherwise keep a pointer to
    // the deleted navigator and the next test would inherit it. The last settle lets queued work
    // run while the members still exist.
    ~InboxWindow() {
        KavelinNotificationNavigation::instance().attach(nullptr, nullptr);
        delete navigator;
        settleEvents();
    }
};

// Goes through tryParse, as a server row does, rather than filling the fields by hand. The result
// is dereferenced unchecked, so the row must stay one that the parser accepts. No sender is given;
// a test that needs one sets senderUserId afterwards.
KavelinNotificationEvent eventFor(const QString &user, const QString &id, const char *workspace = kNotifWorkspace) {
    Json row{{"family", "kavelin_message"},
             {"event_id", id},
             {"workspace_id", workspace},
             {"conversation_id", kNotifConversation},
             {"recipient_user_id", user},
             {"product", "kavelin_workspace"},
             {"channel", "whatsapp"},
             {"preview", "Bonjour"}};
    return *KavelinNotificationEvent::tryParse(row, Instant::fromMicros(0));
}

} // namespace

// Each test keeps its fixtures as locals, and their order counts: destruction runs in reverse, so
// the coordinator declared last ends before the window it shows banners in and before the standin
// whose clock and client it uses.
class NotificationCoordinatorTest final : public QObject {
    Q_OBJECT
private slots:
    // A customer's message becomes one row per agent, which reaches the signed-in agent as one
    // banner and one desktop notification, read again and projected by the server.
    void anInsertedRowShowsOneBannerAndOneNotification() {
        NotificationStandin s;
        QVERIFY(s.start());
        InboxWindow w;
        // Taken before any banner exists, to show later that the banner covers the content instead
        // of pushing it down.
        const QRect contentBefore = w.content->geometry();
        auto coordinator = s.coordinator();
        // The second id differs by its spaces alone. Ids are trimmed and then merged, so two
        // entries give one active workspace.
        await(coordinator->synchronizeWorkspaces({QStringLiteral("ws-a"), QStringLiteral(" ws-a ")}));
        QVERIFY(coordinator->isReady());
        QCOMPARE(coordinator->activeWorkspaces(), QSet<QString>{QStringLiteral("ws-a")});
        // The line break is deliberate: the notification's body below must carry a space in its
        // place.
        s.customerWrites(QStringLiteral("m-1"), QStringLiteral("Ma commande\nest-elle partie ?"));
        QCOMPARE(s.eventRows(), 2); // the agent and the colleague
        // The row still has to travel through the hub, be read back and be projected, so the count
        // is polled; checking it at once would find 0.
        QVERIFY(spinUntil([&]() { return s.notifier->shown().size() == 1; }));
        const DesktopNotification shown = s.notifier->shown().first();
        // Previews are off by default in the client's copy until the backend's copy is read; the
        // stand-in's preferences allow them.
        QCOMPARE(shown.title, QStringLiteral("+221770000001 · Awa Diop"));
        QCOMPARE(shown.body, QStringLiteral("Ma commande est-elle partie ?"));
        QVERIFY(!shown.silent);
        QVERIFY(w.slot && w.slot->banner());
        settleEvents();
        // The banner lies over the top of the content, across it; nothing under it moved.
        QCOMPARE(w.content->geometry(), contentBefore);
        QVERIFY(w.slot->isVisible());
        // Position and width are compared in the parent's coordinates: the slot starts at the
        // page's corner, inside no margin, and spans the full width. The last check keeps the
        // banner from being cut off by its slot.
        QCOMPARE(w.slot->geometry().topLeft(), QPoint(0, 0));
        QCOMPARE(w.slot->width(), w.slot->parentWidget()->width());
        QVERIFY(w.slot->height() > 0);
        QVERIFY(w.slot->rect().contains(w.slot->banner()->geometry()));
        QCOMPARE(w.slot->banner()->titleText(), QStringLiteral("+221770000001 · Awa Diop"));
        QVERIFY(w.slot->banner()->hasChannelMark());
        QCOMPARE(coordinator->shownCount(), 1);
        // The row was read back and the preview asked, once each.
        QCOMPARE(s.requestsTo(QStringLiteral("/rest/v1/events")), 1);
        QCOMPARE(s.requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_notification_preview_v3")), 1);

        // "Ouvrir" opens the conversation and takes the banner away.
        w.slot->banner()->openButton()->click();
        settleEvents();
        QCOMPARE(w.opened, QStringList{QStringLiteral("/messages?workspace_id=ws-a&conversation_id=conv-1&channel=whatsapp")});
        // The slot itself stays in the page for the next message; just its banner is gone.
        QVERIFY(!w.slot->banner());
    }

    // A click on the desktop notification reads the row again for the signed-in user before it
    // opens anything; the payload's own route is never used.
    void aClickReReadsTheRowThenOpensTheConversation() {
        NotificationStandin s;
        QVERIFY(s.start());
        InboxWindow w;
        auto coordinator = s.coordinator();
        await(coordinator->synchronizeWorkspaces({QStringLiteral("ws-a")}));
        s.customerWrites(QStringLiteral("m-2"));
        QVERIFY(spinUntil([&]() { return s.notifier->shown().size() == 1; }));
        // Delivery has already read the row once, so the count is taken here and the click must
        // add exactly one.
        const int reads = s.requestsTo(QStringLiteral("/rest/v1/events"));
        Json forged = *json::parse(s.notifier->shown().first().payload.toUtf8());
        // Workspace and conversation both differ from the row's. If the payload's route were
        // followed, opened would hold "ws-b" and "conv-9" instead of the expected "ws-a" and
        // "conv-1".
        forged["route"] = "/messages?workspace_id=ws-b&conversation_id=conv-9";
        s.notifier->click(QString::fromUtf8(json::dump(forged)));
        QVERIFY(spinUntil([&]() { return !w.opened.isEmpty(); }));
        QCOMPARE(w.opened, QStringList{QStringLiteral("/messages?workspace_id=ws-a&conversation_id=conv-1&channel=whatsapp")});
        QCOMPARE(s.requestsTo(QStringLiteral("/rest/v1/events")), reads + 1);

        // A payload naming a row that is not the user's opens nothing.
        Json foreign = forged;
        foreign["event_id"] = "unknown-row";
        // The list still holds the route opened by the click; without this the check below could
        // not tell a refusal from an old entry.
        w.opened.clear();
        await(KavelinNotificationPlatform::openPayload(QString::fromUtf8(json::dump(foreign))));
        // The other kind of bad payload: text that does not parse. Both calls are awaited, so each
        // has run to its end before the window is checked.
        await(KavelinNotificationPlatform::openPayload(QStringLiteral("{pas du json")));
        settleEvents();
        QVERIFY(w.opened.isEmpty());
    }

    // The filters of an event, in their order: preferences, duplicates, the agent's own
    // message, the open conversation; banner and desktop notification each by its flag.
    void eventsAreFilteredInOrder() {
        NotificationStandin s;
        QVERIFY(s.start());
        InboxWindow w;
        QString active;
        // The callback reads active through a reference, so assigning the variable later changes
        // which conversation counts as open without making a new coordinator. While it is empty,
        // no conversation used here matches.
        auto coordinator = s.coordinator([&active](const QString &id) { return id == active; });
        await(coordinator->synchronizeWorkspaces({QStringLiteral("ws-a")}));
        const QString user = s.agent;

        await(coordinator->handleEvent(eventFor(user, QStringLiteral("e1"))));
        await(coordinator->handleEvent(eventFor(user, QStringLiteral("e1"))));
        QCOMPARE(s.notifier->shown().size(), 1); // once per event id

        KavelinNotificationEvent own = eventFor(user, QStringLiteral("e2"));
        // The event now looks like one the agent sent. It shows nothing, but its id is remembered
        // all the same: the duplicate filter comes before the own-message filter, so the second
        // copy, without a sender, is dropped too. Swapping the two filters would let that copy
        // through and raise the count to 2.
        own.senderUserId = user;
        await(coordinator->handleEvent(own));
        own.senderUserId.reset();
        await(coordinator->handleEvent(own)); // the copy was used up by the first
        QCOMPARE(s.notifier->shown().size(), 1);

        // The event's conversation now counts as open, so a fresh id addressed to the right user
        // still shows nothing.
        active = QString::fromLatin1(kNotifConversation);
        await(coordinator->handleEvent(eventFor(user, QStringLiteral("e3"))));
        QCOMPARE(s.notifier->shown().size(), 1);
        active.clear();

        // The first event names a workspace outside the synchronised set, the second another
        // recipient. Both ids are new, so the duplicate filter cannot be what stops them.
        await(coordinator->handleEvent(eventFor(user, QStringLiteral("e4"), kNotifOtherWorkspace)));
        await(coordinator->handleEvent(eventFor(s.colleague, QStringLiteral("e5"))));
        QCOMPARE(s.notifier->shown().size(), 1);

        // Copied from the preferences in force, so that one flag differs and a change in the
        // result can be put down to it. The dereference relies on "ws-a" having been synchronised
        // above.
        KavelinNotificationPreferences bannerOnly = *coordinator->preferencesOf(QStringLiteral("ws-a"));
        bannerOnly.systemNotifications = false;
        QCOMPARE(await(coordinator->updatePreferences(bannerOnly, QStringLiteral("ws-a"))), KavelinNotificationSyncStatus::synced);
        // The banner of "e1" may still be up; it has to go, or the check after "e6" would pass
        // without a new banner.
        KavelinInAppNotificationPresenter::clear();
        await(coordinator->handleEvent(eventFor(user, QStringLiteral("e6"))));
        QCOMPARE(s.notifier->shown().size(), 1);
        QVERIFY(w.slot->banner());

        // Starts from bannerOnly, so the desktop flag is already off and the banner is the one
        // output left to watch.
        KavelinNotificationPreferences off = bannerOnly;
        off.incomingMessages = false;
        await(coordinator->updatePreferences(off, QStringLiteral("ws-a")));
        // Removes the banner of "e6", so that an empty slot afterwards speaks for "e7".
        KavelinInAppNotificationPresenter::clear();
        await(coordinator->handleEvent(eventFor(user, QStringLiteral("e7"))));
        QVERIFY(!w.slot->banner());

        // A resynchronisation empties the remembered ids: the first event may show again.
        await(coordinator->synchronizeWorkspaces({QStringLiteral("ws-a"), QStringLiteral("ws-c")}));
        off.incomingMessages = true;
        off.systemNotifications = true;
        await(coordinator->updatePreferences(off, QStringLiteral("ws-a")));
        await(coordinator->handleEvent(eventFor(user, QStringLiteral("e1"))));
        // "e1" from the start of the test and "e1" again now: the events between them added
        // nothing to the notifier.
        QCOMPARE(s.notifier->shown().size(), 2);
    }

    // A message is delivered first, so that there is a banner, an open notification and a channel
    // to take away. Afterwards even a well-formed event for the right user is ignored.
    void revokeTearsEverythingDown() {
        NotificationStandin s;
        QVERIFY(s.start());
        InboxWindow w;
        auto coordinator = s.coordinator();
        await(coordinator->synchronizeWorkspaces({QStringLiteral("ws-a")}));
        s.customerWrites(QStringLiteral("m-3"));
        QVERIFY(spinUntil([&]() { return s.notifier->shown().size() == 1; }));
        QVERIFY(w.slot->banner());
        await(coordinator->revoke());
        QVERIFY(!w.slot->banner());
        // open() lists what is still on the desktop, while shown() keeps the history: the first is
        // empty here and the second still counts 1 below.
        QVERIFY(s.notifier->open().isEmpty());
        QVERIFY(!coordinator->isReady() && coordinator->activeWorkspaces().isEmpty());
        QVERIFY(!coordinator->realtime().hasChannel());
        await(coordinator->handleEvent(eventFor(s.agent, QStringLiteral("late"))));
        QCOMPARE(s.notifier->shown().size(), 1);
    }

    // A channel that does not confirm in 5 s is tried again 3 s later, then after growing waits;
    // a start that fails once it took the set is tried again too.
    void deferredStartsAreRetried() {
        NotificationStandin s;
        QVERIFY(s.start());
        auto coordinator = s.coordinator();
        // With joins held the connection is made but the channel is not confirmed, which is the
        // case the first-status wait is there for.
        s.hub->setJoinsHeld(true);
        auto sync = coordinator->synchronizeWorkspaces({QStringLiteral("ws-a")});
        // The clock moves by hand, so it is advanced only after the connection exists. Advancing
        // it earlier could pass before the wait had begun, and the await below would then not end.
        QVERIFY(spinUntil([&]() { return s.hub->connectionCount() == 1; }));
        s.clock->advance(KavelinRealtimeNotificationService::firstStatusWaitMicros);
        await(std::move(sync));
        QVERIFY(!coordinator->isReady());
        QVERIFY(coordinator->retryPending());
        // The retry now pending uses the first delay; this value is the one for the retry after
        // it. With a first delay of 3 s, it already reads 6 s.
        QCOMPARE(coordinator->nextRetryDelayMicros(), 2 * KavelinNotificationCoordinator::firstRetryMicros);
        s.hub->setJoinsHeld(false);
        s.clock->advance(KavelinNotificationCoordinator::firstRetryMicros);
        QVERIFY(spinUntil([&]() { return coordinator->isReady(); }));
        // Success puts the delay back to its first value, so a later failure does not begin with a
        // long wait.
        QCOMPARE(coordinator->nextRetryDelayMicros(), KavelinNotificationCoordinator::firstRetryMicros);

        // A preferences store that fails makes the step fail after it took the set.
        bool storeFails = true;
        // Filled in by hand rather than taken from s.coordinator(), since the test has to swap the
        // preferences store. The clock is the shared one, so the same advance() drives this
        // coordinator's retry.
        kavelin::notifications::KavelinNotificationCoordinator::Dependencies dependencies;
        dependencies.backend = s.backend();
        // A callable, asked again on a retry: the first start gets null and fails, and once
        // storeFails is cleared the next start gets the real store.
        dependencies.backend.store = [&]() -> std::shared_ptr<PreferencesStore> {
            return storeFails ? nullptr : s.root->preferences();
        };
        dependencies.clock = s.clock.get();
        KavelinNotificationCoordinator failing(dependencies);
        // Unlike the held join above, whose future ended normally, this one ends in an error. The
        // retry is planned in both cases.
        QVERIFY(awaitError(failing.synchronizeWorkspaces({QStringLiteral("ws-a")})));
        QVERIFY(!failing.isReady() && failing.retryPending());
        storeFails = false;
        s.clock->advance(KavelinNotificationCoordinator::firstRetryMicros);
        QVERIFY(spinUntil([&]() { return failing.isReady(); }));
    }

    void synchronizingTheSameSetWhileReadyDoesNothing() {
        NotificationStandin s;
        QVERIFY(s.start());
        auto coordinator = s.coordinator();
        await(coordinator->synchronizeWorkspaces({QStringLiteral("ws-a")}));
        // A start that really ran would show in the scope's generation or in the number of joins,
        // so both are noted before the second call.
        const quint64 generation = coordinator->scope().generation();
        const int joins = s.hub->joinCount(QStringLiteral("kavelin:notifications:") + s.agent);
        await(coordinator->synchronizeWorkspaces({QStringLiteral(" ws-a")}));
        QCOMPARE(coordinator->scope().generation(), generation);
        // An empty set is a stop and not a failure: the channel goes and no retry is left pending.
        await(coordinator->synchronizeWorkspaces({}));
        QVERIFY(!coordinator->isReady() && !coordinator->retryPending());
        QVERIFY(!coordinator->realtime().hasChannel());
        // Neither the repeated set nor the empty one joined the channel again.
        QCOMPARE(s.hub->joinCount(QStringLiteral("kavelin:notifications:") + s.agent), joins);
    }

    // The keychain's prompt (no default collection yet) holds nothing: delivery starts while it
    // is up, a cancel leaves it running, and the cancelled keychain is not asked again in the
    // run, by the next start nor by the sign-in's own storage.
    void aKeychainPromptNeitherHoldsNorStopsDelivery() {
        NotificationStandin s;
        QVERIFY(s.start());
        auto keychain = std::make_shared<PromptingKeychain>();
        // Registered before the coordinator is made, so that its first start already meets the
        // prompting keychain.
        s.root->plugins().add<SecureStorage>(keychain);
        InboxWindow w;
        auto coordinator = s.coordinator();
        const auto answerAll = qScopeGuard([&]() { keychain->cancelAll(); }); // before the coordinator ends
        auto sync = coordinator->synchronizeWorkspaces({QStringLiteral("ws-a")});
        QVERIFY(spinUntil([&]() { return coordinator->isReady(); }, 10000));
        // Ready and still prompting at the same moment: the start did not wait for the answer.
        QVERIFY(keychain->promptOpen());
        QCOMPARE(keychain->prompts(), 1);
        keychain->answer(false);
        s.customerWrites(QStringLiteral("m-k1"));
        QVERIFY(spinUntil([&]() { return s.notifier->shown().size() == 1; }));

        // Emptying the set first forces a real second start, as asking for "ws-a" again while
        // ready would do nothing and prove nothing about the prompt.
        await(coordinator->synchronizeWorkspaces({}));
        await(coordinator->synchronizeWorkspaces({QStringLiteral("ws-a")}));
        QVERIFY(coordinator->isReady());
        // The session's own storage goes over the same keychain object. Its write reports false
        // instead of opening a prompt, so the count stays at 1.
        QVERIFY(!await(SessionKeychain::over(keychain)->write(QStringLiteral("kavelin.auth.session"), QStringLiteral("{}"))));
        QCOMPARE(keychain->prompts(), 1);
        QVERIFY(!keychain->promptOpen());
    }

    // The server's preview in each of its shapes; one naming another workspace shows nothing.
    void projectionsAreReadInEveryShape() {
        NotificationStandin s;
        QVERIFY(s.start());
        // The raw preview is "brut" on purpose: it differs from the projection's text, so the
        // result tells which of the two was used.
        Json row{{"id", "evt-1"},        {"workspace_id", kNotifWorkspace}, {"conversation_id", kNotifConversation},
                 {"recipient_user_id", s.agent}, {"product", "kavelin_workspace"},
                 {"payload_safe", Json{{"family", "kavelin_message"}, {"channel", "whatsapp"}, {"preview", "brut"}}}};
        using Shape = standin::NotificationPreviewShape;
        // The row and the expected event are the same for each shape; only the wrapping of the
        // server's answer changes.
        for (const Shape shape : {Shape::row, Shape::data, Shape::bare, Shape::list}) {
            s.state->previewShape = shape;
            const auto event = await(loadKavelinProjectedNotification(s.client.get(), row, s.clock->now()));
            QVERIFY(event);
            QCOMPARE(event->preview, QStringLiteral("Bonjour")); // the projection's, not the row's "brut"
            QCOMPARE(event->contactName, QStringLiteral("Awa Diop"));
        }
        s.state->previewShape = Shape::otherWorkspace;
        QVERIFY(!await(loadKavelinProjectedNotification(s.client.get(), row, s.clock->now())));
    }

    // An id is kept when both capabilities are granted and it is not blank once trimmed. Here " b
    // " gives "b", "c" may not enter, "d" may not view the inbox, " " is empty after trimming and
    // the last "b" repeats the first. That leaves b, a, in the order they first appear, not
    // sorted.
    void kavelinWorkspaceIdsKeepGrantedWorkspacesOnce() {
        kavelin::access::KavelinAccessContext context;
        const auto workspace = [](const char *id, bool enter, bool view) {
            kavelin::access::KavelinWorkspaceContext w;
            w.workspaceId = QString::fromLatin1(id);
            w.capabilities.canEnterKavelin = enter;
            w.capabilities.canViewInbox = view;
            return w;
        };
        context.workspaces = {workspace(" b ", true, true), workspace("a", true, true), workspace("c", false, true),
                              workspace("d", true, false), workspace(" ", true, true), workspace("b", true, true)};
        QCOMPARE(kavelinNotificationWorkspaceIds(context), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    }

    // Hosts count their workspaces; all the changes of one pass lead to one synchronisation.
    void runtimeHostsCoalesceTheirChanges() {
        TestServices root;
        // The counter is static and outlives a single test, so the checks compare with this value
        // and not with zero.
        const int before = KavelinNotificationRuntimeHost::synchronizationCount();
        auto *first = new KavelinNotificationRuntimeHost({QStringLiteral("a")}, new QWidget);
        // " a" is the same workspace as the first host's "a". Both hosts are made before the event
        // loop runs, which is why they cost one synchronisation together.
        auto *second = new KavelinNotificationRuntimeHost({QStringLiteral(" a"), QStringLiteral("b")}, new QWidget);
        settleEvents();
        QCOMPARE(KavelinNotificationRuntimeHost::synchronizationCount(), before + 1);
        QCOMPARE(KavelinNotificationRuntimeHost::attachedIds(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        // Removal and addition fall in the same pass and count once. "b" leaves with its only
        // host, while "a" stays because the first host still names it.
        delete second;
        auto *third = new KavelinNotificationRuntimeHost({QStringLiteral("c")}, new QWidget);
        settleEvents();
        QCOMPARE(KavelinNotificationRuntimeHost::synchronizationCount(), before + 2);
        QCOMPARE(KavelinNotificationRuntimeHost::attachedIds(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
        // Trimmed and merged, this is still just "c", so the set of attached ids does not change.
        third->setWorkspaceIds({QStringLiteral(" c "), QStringLiteral("c")});
        settleEvents();
        QCOMPARE(KavelinNotificationRuntimeHost::synchronizationCount(), before + 2); // the same ids
        // Leaves the static list of hosts empty for the tests that follow.
        delete first;
        delete third;
        settleEvents();
        QVERIFY(KavelinNotificationRuntimeHost::attachedIds().isEmpty());
    }

    void permissionAnswersWhatTheNotifierKnows() {
        NotificationStandin s;
        QVERIFY(s.start());
        auto coordinator = s.coordinator();
        QCOMPARE(await(coordinator->requestPermission()), KavelinNotificationPermissionState::granted);
        // The same coordinator is asked each time: the answer follows the notifier's present state
        // and is not kept from the first request.
        s.notifier->setAvailability(NotifierAvailability::disabled);
        QCOMPARE(await(coordinator->requestPermission()), KavelinNotificationPermissionState::denied);
        s.notifier->setAvailability(NotifierAvailability::unavailable);
        QCOMPARE(await(coordinator->requestPermission()), KavelinNotificationPermissionState::unsupported);
        s.notifier->setAvailability(NotifierAvailability::available);
        KavelinNotificationPreferences silent;
        // The preview is still shown when sound is off; it is then marked silent. It carries no
        // payload, since it belongs to no conversation.
        silent.soundEnabled = false;
        QCOMPARE(await(KavelinNotificationPlatform::previewSound(silent)), QStringLiteral("shown"));
        QCOMPARE(s.notifier->shown().last().id, kSoundPreviewNotificationId);
        QVERIFY(s.notifier->shown().last().silent);
        QVERIFY(s.notifier->shown().last().payload.isEmpty());
    }

    // A feedback bar of the inbox page ("Conversation supprimée.") lies below the new-message
    // banner, whether the banner came first or after it, and goes back to its place once the
    // banner is closed; rendered in every look.
    void aFeedbackBarLiesBelowTheBanner_data() {
        QTest::addColumn<bool>("bannerFirst");
        QTest::newRow("the banner shown before the bar") << true;
        QTest::newRow("the banner arriving over the bar") << false;
    }
    // Runs once per data row, and each run goes through the three looks with a new window. What
    // `usual` means depends on the row: with the banner arriving later it is the bar's undisturbed
    // place, with the banner first it is measured while the banner is already up. That is why the
    // exact return to `usual` is checked in the first case alone.
    void aFeedbackBarLiesBelowTheBanner() {
        QFETCH(bool, bannerFirst);
        TestServices root;
        motion::setInstant(true);
        Json row{{"family", "kavelin_message"}, {"event_id", "e"},          {"workspace_id", "ws-a"},
                 {"conversation_id", "c"},      {"recipient_user_id", "u"}, {"product", "kavelin_workspace"},
                 {"channel", "whatsapp"},       {"contact_name", "Awa Diop"}, {"preview", "Bonjour, ma commande ?"}};
        const auto event = KavelinNotificationEvent::tryParse(row, Instant::fromMicros(0));
        // Placed next to the application's directory, not in the working directory, so the renders
        // land in the same place wherever the test is started from.
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../notification-renders");
        QDir().mkpath(dir);
        using kavelin::theme::KavelinThemeMode;
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            QWidget window;
            kavelin::theme::KavelinThemeController controller;
            controller.setMode(mode);
            kavelin::theme::KavelinThemeScope::install(&window, &controller);
            auto *page = new QWidget;
            auto *column = new QVBoxLayout(page);
            auto *listControls = new QPushButton(QStringLiteral("Rechercher"));
            column->addWidget(listControls);
            column->addWidget(new QLabel(QStringLiteral("Liste des conversations")), 1);
            auto *slot = new KavelinNotificationBannerSlot(page); // over the page, as the inbox lays it
            auto *boundary = new KavelinFeedbackBoundary(page);
            auto *layout = new QVBoxLayout(&window);
            // This margin makes page and window coordinates differ, so the rectangles below are
            // mapped to the window before they are compared.
            layout->setContentsMargins(0, 60, 0, 0); // the top bar above the page
            layout->addWidget(boundary);
            window.resize(900, 600);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            settleEvents();
            const auto showBanner = [&]() {
                slot->showBanner(new KavelinNotificationBanner(*event, true));
                settleEvents();
            };
            if (bannerFirst) showBanner();
            SnackBar bar;
            bar.text = QStringLiteral("Conversation supprimée.");
            // The bar has to outlast several rounds of events and two measurements, so it must not
            // leave by itself.
            bar.persist = true;
            // A QPointer, because the view may be deleted when it is dismissed; the guard below
            // tests it first.
            QPointer<SnackBarView> view = boundary->showSnackBar(bar);
            // The bar leaves before its window, also when a check below fails.
            const auto leave = qScopeGuard([&]() {
                if (view) view->dismiss();
                settleEvents();
            });
            settleEvents();
            QVERIFY(view);
            const QRect usual(view->mapTo(&window, QPoint(0, 0)), view->size());
            if (!bannerFirst) showBanner();
            const QRect banner(slot->banner()->mapTo(&window, QPoint(0, 0)), slot->banner()->size());
            const QRect shown(view->mapTo(&window, QPoint(0, 0)), view->size());
            QVERIFY2(!shown.intersects(banner), qPrintable(QStringLiteral("%1 over %2").arg(shown.top()).arg(banner.bottom())));
            // Stricter than not overlapping, which a bar above the banner would also meet. QRect's
            // bottom() is the last row inside: a banner with top 70 and height 60 ends at 129, so
            // a bar from 130 on passes.
            QVERIFY(shown.top() > banner.bottom());
            const QString tag = bannerFirst ? QStringLiteral("banner-first") : QStringLiteral("banner-after");
            QVERIFY(window.grab().save(dir + QStringLiteral("/feedback-below-banner-%1-%2.png")
                                                 .arg(kavelin::theme::kavelinThemeModeName(mode), tag)));
            slot->removeBanner();
            settleEvents();
            if (!bannerFirst) QCOMPARE(QRect(view->mapTo(&window, QPoint(0, 0)), view->size()), usual);
            // A bar at the page's lower edge already lay clear of the banner: it stays where it was.
            else QVERIFY(QRect(view->mapTo(&window, QPoint(0, 0)), view->size()).top() <= shown.top());
        }
    }

    // A page with its top bar: the banner lies just below the bar, whose buttons keep their
    // clicks while it shows, in every look.
    void theBannerLeavesTheTopBar() {
        TestServices root;
        Json row{{"family", "kavelin_message"}, {"event_id", "e"},          {"workspace_id", "ws-a"},
                 {"conversation_id", "c"},      {"recipient_user_id", "u"}, {"product", "kavelin_workspace"},
                 {"channel", "whatsapp"},       {"contact_name", "Awa Diop"}, {"preview", "Bonjour, ma commande ?"}};
        const auto event = KavelinNotificationEvent::tryParse(row, Instant::fromMicros(0));
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../notification-renders");
        QDir().mkpath(dir);
        using kavelin::theme::KavelinThemeMode;
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            QWidget window;
            kavelin::theme::KavelinThemeController controller;
            controller.setMode(mode);
            kavelin::theme::KavelinThemeScope::install(&window, &controller);
            auto *column = new QVBoxLayout(&window);
            // Without margins or spacing the bar takes rows 0 to 55 of the window, which makes the
            // edge checked below exact.
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            auto *bar = new QWidget;
            bar->setFixedHeight(56);
            auto *barRow = new QHBoxLayout(bar);
            auto *workspace = new QPushButton(QStringLiteral("Boutique Douala ▾"));
            auto *logout = new QPushButton(QStringLiteral("Déconnexion"));
            barRow->addWidget(workspace);
            barRow->addStretch(1);
            barRow->addWidget(logout);
            column->addWidget(bar);
            auto *listControls = new QPushButton(QStringLiteral("Rechercher"));
            column->addWidget(listControls);
            column->addWidget(new QLabel(QStringLiteral("Liste des conversations")), 1);
            // Made for the whole window, with the bar passed along as the widget the banner has to
            // stay under.
            auto *slot = new KavelinNotificationBannerSlot(&window, bar);
            window.resize(900, 600);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            slot->showBanner(new KavelinNotificationBanner(*event, true));
            settleEvents();
            const QRect banner(slot->banner()->mapTo(&window, QPoint(0, 0)), slot->banner()->size());
            // The bar is a direct child of the window, so its geometry needs no mapping. Its
            // height of 56 from row 0 gives a bottom() of 55, and the banner's top must be 55 or
            // more.
            QVERIFY2(banner.top() >= bar->geometry().bottom(), qPrintable(QString::number(banner.top())));
            // The page's first control below the bar moved down: the banner hides it no more.
            const QRect search(listControls->mapTo(&window, QPoint(0, 0)), listControls->size());
            QVERIFY2(!banner.intersects(search), qPrintable(QStringLiteral("%1 over %2").arg(banner.bottom()).arg(search.top())));
            for (QPushButton *button : {workspace, logout, listControls}) {
                // The click goes to whatever widget childAt finds at the button's centre, not to
                // the button itself. QTest would deliver a click to a covered button just as well;
                // this way a banner lying over it takes the click and the spy stays at 0.
                QSignalSpy clicks(button, &QAbstractButton::clicked);
                const QPoint at = button->mapTo(&window, button->rect().center());
                QWidget *target = window.childAt(at);
                QVERIFY(target);
                QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&window, at));
                QCOMPARE(clicks.size(), 1);
            }
            // Grabbed before removeBanner, so that the picture shows banner and bar together.
            QVERIFY(window.grab().save(dir + QStringLiteral("/banner-below-top-bar-%1.png").arg(kavelin::theme::kavelinThemeModeName(mode))));
            slot->removeBanner();
        }
    }

    // Three looks, each with and without the message preview, give six pictures. Nothing is
    // compared with a reference: the test asks only that each render succeeds.
    void bannerRendersInEveryLook() {
        TestServices root;
        Json row{{"family", "kavelin_message"}, {"event_id", "e"},          {"workspace_id", "ws-a"},
                 {"conversation_id", "c"},      {"recipient_user_id", "u"}, {"product", "kavelin_workspace"},
                 {"channel", "whatsapp"},       {"contact_name", "Awa Diop"}, {"contact_phone", "+221770000001"},
                 {"preview", "Bonjour, ma commande est-elle partie ? Je l'attends depuis mardi."}};
        const auto event = KavelinNotificationEvent::tryParse(row, Instant::fromMicros(0));
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../notification-renders");
        QDir().mkpath(dir);
        using kavelin::theme::KavelinThemeMode;
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            for (const bool preview : {true, false}) {
                auto *page = new QWidget;
                auto *column = new QVBoxLayout(page);
                column->addWidget(new KavelinNotificationBanner(*event, preview));
                // Takes up the height left over of the 120 rows, so the banner keeps its own
                // height at the top and is not stretched.
                column->addStretch(1);
                const QString path = dir + QStringLiteral("/banner-%1-%2.png")
                                               .arg(kavelin::theme::kavelinThemeModeName(mode),
                                                    preview ? QStringLiteral("preview") : QStringLiteral("plain"));
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(page, QSize(720, 120), mode, path));
            }
        }
    }
};

// The moc include below has to stay in this file: a Q_OBJECT class defined in a .cpp needs its
// generated code compiled where the class is visible.
KAVELIN_TEST(NotificationCoordinatorTest)
#include "coordinator_test.moc"
