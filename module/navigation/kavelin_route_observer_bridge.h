#pragma once

#include "ui/navigator.h"

#include <QList>
#include <QPointer>

class NavigatorObserver;

// Tells the current-route service about every change of a navigator's stack, in the form the
// service mirrors (each page with its identity and root widget).
class KavelinRouteObserverBridge final : public RouteObserver {
public:
    KavelinRouteObserverBridge(Navigator *navigator, NavigatorObserver &target);
    ~KavelinRouteObserverBridge() override;

    void didPush(const RouteSettings &route, const std::optional<RouteSettings> &previous) override;
    void didPop(const RouteSettings &route, const std::optional<RouteSettings> &previous) override;
    void didReplace(const std::optional<RouteSettings> &newRoute, const std::optional<RouteSettings> &oldRoute) override;

private:
    QPointer<Navigator> _navigator;
    NavigatorObserver &_target;
    QList<quintptr> _ids;
    QList<QString> _names;
    quintptr _nextId = 1;
};
