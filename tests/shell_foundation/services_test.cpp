#include "support/async_test.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "composition_root/module_context.h"
#include "chat_media/chat_media_request_gate.h"
#include "chat_services/quick_reply_cache.h"
#include "runtime/composition/composition_scope.h"
#include "app_services/session_user_source.h"
#include "app_services/supabase_ready.h"
#include "startup/kavelin_bootstrap.h"
#include "ui/foreground_state.h"

#include "app_services/actor_service.h"
#include "app_services/app_diag.h"
#include "app_services/current_route_service.h"
#include "app_services/presence_service.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

using namespace kavelin::app;
using namespace kavelin::message;
using namespace kavelin::services;
using namespace kavelin::startup;
using namespace kavelin::ui;

namespace {
// State kept in a root's scope; tells when it ends.
struct ScopedCounter {
    int value = 0;
    bool *ended = nullptr;
    ~ScopedCounter() {
        if (ended) *ended = true;
    }
};

ObservedRoute route(quintptr id, const QString &name, bool popup = false, QWidget *root = nullptr) {
    ObservedRoute r;
    r.id = id;
    r.name = name;
    r.isPopup = popup;
    r.contentRoot = root;
    return r;
}
} // namespace

class ServicesTest final : public QObject {
    Q_OBJECT
private slots:
    void actorIsVisitorByDefault() { QCOMPARE(ActorService::instance().role(), QStringLiteral("visitor")); }

    // The accessors reach the objects of the root in charge; a root made while another lives
    // stands in for it with fresh state and hands every slot back when it ends.
    void rootsStandInAndHandBack() {
        TestServices outer;
        QCOMPARE(&ActorService::instance(), &outer.services().actor());
        QCOMPARE(&Clock::shared(), &outer.clock());
        QCOMPARE(&ModuleContext::plugins(), &outer.plugins());
        QVERIFY(ModuleContext::plugin<PreferencesStore>());
        outer.services().actor().setMemberIdentity(QStringLiteral("m-1"));
        ChatMediaRequestGate::resetShared(2);
        SupabaseReady::setReady(true);
        compositionScoped<ScopedCounter>().value = 3;
        const QString replies = QStringLiteral("user:m-1|ws:w1");
        createQuickRepliesCacheStore()->write(replies, QuickReplyRows{Json{{"id", "r1"}}});
        bool innerStateEnded = false;
        {
            FakeClock clock;
            TestServices inner(clock, TestServices::Plugins::none);
            QCOMPARE(&KavelinServices::current(), &inner.services());
            QCOMPARE(&Clock::shared(), static_cast<Clock *>(&clock));
            QCOMPARE(&KavelinBootstrap::shared(), &inner.services().bootstrap());
            QCOMPARE(&SessionUserSource::shared(), &inner.services().users());
            QCOMPARE(&ForegroundState::shared(), &inner.services().foreground());
            QVERIFY(!ModuleContext::plugin<PreferencesStore>());
            QCOMPARE(ActorService::instance().role(), QStringLiteral("visitor"));
            QCOMPARE(ChatMediaRequestGate::shared().limit(), ChatMediaRequestGate::defaultLimit);
            QVERIFY(!SupabaseReady::isReady());
            QCOMPARE(compositionScoped<ScopedCounter>().value, 0);
            QVERIFY(!createQuickRepliesCacheStore()->read(replies)); // one account's replies stay with its root
            compositionScoped<ScopedCounter>().ended = &innerStateEnded;
        }
        QVERIFY(innerStateEnded);
        QCOMPARE(compositionScoped<ScopedCounter>().value, 3);
        QCOMPARE(&KavelinServices::current(), &outer.services());
        QCOMPARE(&Clock::shared(), &outer.clock());
        QCOMPARE(ActorService::instance().role(), QStringLiteral("member"));
        QCOMPARE(ChatMediaRequestGate::shared().limit(), 2);
        QVERIFY(SupabaseReady::isReady());
        QVERIFY(createQuickRepliesCacheStore()->read(replies));
    }

    void presenceWatchesMembersAndConversations() {
        PresenceService presence;
        QSignalSpy published(&presence, &PresenceService::statesChanged);
        presence.watchMember(QStringLiteral("  "));
        QCOMPARE(published.count(), 0);

        QCOMPARE(await(presence.watchConversation(QStringLiteral("c1"), QStringLiteral(" m1 "))),
                 std::optional<QString>(QStringLiteral("m1")));
        QCOMPARE(await(presence.watchConversation(QStringLiteral("c2"), QStringLiteral("m1"))),
                 std::optional<QString>(QStringLiteral("m1")));
        QVERIFY(presence.states().contains(QStringLiteral("m1")));
        QVERIFY(!presence.states().value(QStringLiteral("m1")).online);

        // A blank member keeps what was recorded earlier, and records nothing for a new conversation.
        QCOMPARE(await(presence.watchConversation(QStringLiteral("c1"), QStringLiteral(" "))),
                 std::optional<QString>(QStringLiteral("m1")));
        QCOMPARE(await(presence.watchConversation(QStringLiteral("c3"), QString())), std::optional<QString>());

        // Unwatching one conversation stops watching the member for both.
        presence.unwatchConversation(QStringLiteral("c1"));
        QVERIFY(!presence.states().contains(QStringLiteral("m1")));
        const int before = int(published.count());
        presence.unwatchConversation(QStringLiteral("c1"));
        QCOMPARE(int(published.count()), before);
    }

    void presenceWatcher() {
        PresenceService presence;
        QList<std::optional<PresenceState>> blankBuilds;
        PresenceWatcher blank(QStringLiteral(" "), [&](const auto &state) { blankBuilds.append(state); }, presence);
        QList<std::optional<PresenceState>> builds;
        PresenceWatcher watcher(QStringLiteral("m2"), [&](const auto &state) { builds.append(state); }, presence);
        presence.watchMember(QStringLiteral("m3"));
        QCOMPARE(blankBuilds.size(), 1);
        QVERIFY(!blankBuilds.first());
        QVERIFY(builds.size() >= 2);
        QVERIFY(builds.last() && !builds.last()->online);
    }

    void routeMirror() {
        CurrentRouteService routes;
        QSignalSpy revisions(&routes, &CurrentRouteService::revisionChanged);
        QWidget pageRoot;
        QWidget child(&pageRoot);
        const ObservedRoute home = route(1, QStringLiteral("/"));
        const ObservedRoute messages = route(2, QStringLiteral("/messages"), false, &pageRoot);
        const ObservedRoute dialog = route(3, QString(), true);

        routes.observer().didPush(home);
        routes.observer().didPush(messages);
        QCOMPARE(routes.revision(), 0); // the follow-up runs after the navigator's operation
        QCoreApplication::processEvents();
        QCOMPARE(routes.revision(), 2);
        QCOMPARE(routes.currentRoute(), std::optional<QString>(QStringLiteral("/messages")));
        QCOMPARE(routes.previousRoute(), std::optional<QString>(QStringLiteral("/messages")));

        routes.observer().didPush(dialog);
        QCoreApplication::processEvents();
        QCOMPARE(routes.topPageRoute()->id, messages.id);
        QVERIFY(routes.isTopRouteBelowPopups(messages));
        QCOMPARE(routes.pageOwning(&child)->id, messages.id);
        QVERIFY(!routes.pageOwning(nullptr));

        routes.observer().didPop(dialog);
        QCoreApplication::processEvents();
        routes.observer().didPop(messages);
        QCoreApplication::processEvents();
        QCOMPARE(routes.currentRoute(), std::optional<QString>(QStringLiteral("/")));
        QCOMPARE(routes.previousRoute(), std::optional<QString>(QStringLiteral("/messages")));

        // Replacing a route never seen appends the new one.
        routes.observer().didReplace(route(9, QStringLiteral("/ghost")), route(4, QStringLiteral("/support")));
        QCoreApplication::processEvents();
        QCOMPARE(routes.topPageRoute()->id, quintptr(4));
        routes.observer().didReplace(route(4, QStringLiteral("/support")), route(5, QString()));
        QCoreApplication::processEvents();
        QCOMPARE(routes.currentRoute(), std::optional<QString>(QStringLiteral("/support"))); // unnamed top keeps names
        QCOMPARE(routes.revision(), 7);
        QCOMPARE(int(revisions.count()), 7);
    }

    void traceAsyncPassesThrough() {
        auto work = []() -> Task<int> { co_return 7; };
        QCOMPARE(await(AppDiag::traceAsync(QStringLiteral("fetchWindow"), work)), 7);
    }
};

KAVELIN_TEST(ServicesTest)
#include "services_test.moc"
