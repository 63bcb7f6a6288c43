#include "support/test_registry.h"

#include "app_services/current_route_service.h"
#include "ui/motion.h"
#include "ui/navigator.h"

#include <QCoreApplication>
#include <QLabel>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace kavelin::services;
using namespace kavelin::ui;

namespace {

// Every page holds one child, so that the service can be asked which page owns a widget.
QWidget *routeObserverPage(const RouteSettings &route) {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("page:") + route.name);
    auto *layout = new QVBoxLayout(page);
    auto *child = new QLabel(route.name);
    child->setObjectName(QStringLiteral("child:") + route.name);
    layout->addWidget(child);
    return page;
}

QWidget *childOf(QWidget *page) {
    return page ? page->findChild<QLabel *>() : nullptr;
}

// A real navigator whose stack a fresh current-route service follows.
struct ObservedNavigator {
    CurrentRouteService routes;
    std::unique_ptr<Navigator> navigator = std::make_unique<Navigator>();
    QSignalSpy revisions{&routes, &CurrentRouteService::revisionChanged};

    ObservedNavigator() {
        motion::setInstant(true);
        navigator->resize(400, 300);
        navigator->setUnknownRoute(routeObserverPage);
        navigator->addObserver(&routes.observer());
    }
    ~ObservedNavigator() {
        if (navigator) navigator->removeObserver(&routes.observer());
    }
    // The service updates its names after the navigator operation, on the event loop.
    void settle() { QCoreApplication::processEvents(); }
    QString top() const {
        const auto route = routes.topPageRoute();
        return route ? route->name : QStringLiteral("-");
    }
};

} // namespace

class RouteObserverTest final : public QObject {
    Q_OBJECT
private slots:
    // push, push, pop, replace and reset, each seen by the service as the navigator shows it.
    void serviceFollowsTheNavigatorStack() {
        ObservedNavigator o;
        auto root = o.navigator->pushNamed(QStringLiteral("/"));
        auto details = o.navigator->pushNamed(QStringLiteral("/details"), {{QStringLiteral("id"), 7}});
        o.settle();
        QCOMPARE(o.top(), QStringLiteral("/details"));
        QCOMPARE(o.routes.topPageRoute()->contentRoot.data(), o.navigator->currentPage());
        QCOMPARE(o.routes.topPageRoute()->arguments.toMap().value(QStringLiteral("id")).toInt(), 7);
        QCOMPARE(o.routes.currentRoute(), std::optional<QString>(QStringLiteral("/details")));
        QCOMPARE(o.routes.pageOwning(childOf(o.navigator->currentPage()))->name, QStringLiteral("/details"));

        QVERIFY(o.navigator->pop());
        o.settle();
        QCOMPARE(o.top(), QStringLiteral("/"));
        QCOMPARE(o.routes.currentRoute(), std::optional<QString>(QStringLiteral("/")));
        QCOMPARE(o.routes.previousRoute(), std::optional<QString>(QStringLiteral("/details")));

        // The replacement takes the old route's place: the stack keeps its depth.
        auto replaced = o.navigator->replaceNamed(QStringLiteral("/inbox"));
        o.settle();
        QCOMPARE(o.top(), QStringLiteral("/inbox"));
        QCOMPARE(o.routes.topPageRoute()->contentRoot.data(), o.navigator->currentPage());
        QVERIFY(o.routes.isTopRouteBelowPopups(*o.routes.topPageRoute()));

        auto second = o.navigator->pushNamed(QStringLiteral("/settings"));
        auto reset = o.navigator->resetTo(QStringLiteral("/login"));
        o.settle();
        QCOMPARE(o.navigator->depth(), 1);
        QCOMPARE(o.top(), QStringLiteral("/login"));
        QCOMPARE(o.routes.currentRoute(), std::optional<QString>(QStringLiteral("/login")));
        // push, push, pop, replace, push, pop (of the reset), replace: one revision per change.
        QCOMPARE(o.routes.revision(), 7);
        QCOMPARE(int(o.revisions.count()), 7);
    }

    // A page pushed after another was popped is a new route, even when the name is the same:
    // an identity taken before must not match it.
    void routeIdentitiesAreNeverReused() {
        ObservedNavigator o;
        auto root = o.navigator->pushNamed(QStringLiteral("/"));
        QSet<quintptr> seen;
        for (int i = 0; i < 3; ++i) {
            auto page = o.navigator->pushNamed(QStringLiteral("/details"));
            o.settle();
            const ObservedRoute top = *o.routes.topPageRoute();
            QVERIFY(!seen.contains(top.id));
            seen.insert(top.id);
            QVERIFY(o.navigator->pop());
            o.settle();
            QVERIFY(!o.routes.isTopRouteBelowPopups(top));
        }
    }

    // The pages go with their navigator; a service that followed two navigators keeps the
    // other one's page.
    void destroyedNavigatorIsForgotten() {
        ObservedNavigator o;
        Navigator other;
        other.setUnknownRoute(routeObserverPage);
        other.addObserver(&o.routes.observer());
        auto otherRoot = other.pushNamed(QStringLiteral("/other"));
        auto root = o.navigator->pushNamed(QStringLiteral("/"));
        auto details = o.navigator->pushNamed(QStringLiteral("/details"));
        o.settle();
        QCOMPARE(o.top(), QStringLiteral("/details"));
        QVERIFY(o.routes.topPageRoute()->id != 0);

        QWidget *otherChild = childOf(other.currentPage());
        o.navigator.reset();
        o.settle();
        QCOMPARE(o.top(), QStringLiteral("/other"));
        QCOMPARE(o.routes.pageOwning(otherChild)->name, QStringLiteral("/other"));
        other.removeObserver(&o.routes.observer());
    }

    // Observers are told after the change: the navigator already shows what they are told about.
    void observersSeeTheStackAfterTheChange() {
        struct Probe final : NavigatorObserver {
            Navigator *navigator = nullptr;
            QStringList seen;
            void note(const QString &what) {
                const auto top = navigator->currentRoute();
                seen << what + QStringLiteral(" top=") + (top ? top->name : QStringLiteral("-"));
            }
            void didPush(const ObservedRoute &route) override { note(QStringLiteral("push ") + route.name); }
            void didPop(const ObservedRoute &route) override { note(QStringLiteral("pop ") + route.name); }
            void didRemove(const ObservedRoute &route) override { seen << QStringLiteral("remove ") + route.name; }
            void didReplace(const std::optional<ObservedRoute> &oldRoute, const ObservedRoute &newRoute) override {
                note(QStringLiteral("replace ") + (oldRoute ? oldRoute->name : QStringLiteral("-")) +
                     QStringLiteral(" by ") + newRoute.name);
            }
        } probe;
        {
            Navigator navigator;
            navigator.setUnknownRoute(routeObserverPage);
            probe.navigator = &navigator;
            navigator.addObserver(&probe);
            auto a = navigator.replaceNamed(QStringLiteral("/a")); // nothing to replace yet
            auto b = navigator.pushNamed(QStringLiteral("/b"));
            QVERIFY(navigator.pop());
            auto c = navigator.pushNamed(QStringLiteral("/c"));
        }
        QCOMPARE(probe.seen, (QStringList{"replace - by /a top=/a", "push /b top=/b", "pop /b top=/a",
                                          "push /c top=/c", "remove /c", "remove /a"}));
    }
};

KAVELIN_TEST(RouteObserverTest)
#include "route_observer_test.moc"
