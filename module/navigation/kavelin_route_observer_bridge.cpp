#include "navigation/kavelin_route_observer_bridge.h"

#include "services/current_route_service.h"

namespace {

ObservedRoute observedOf(quintptr id, const RouteSettings &route, QWidget *page) {
    ObservedRoute observed;
    observed.id = id;
    observed.name = route.name;
    observed.contentRoot = page;
    return observed;
}

} // namespace

KavelinRouteObserverBridge::KavelinRouteObserverBridge(Navigator *navigator, NavigatorObserver &target)
    : _navigator(navigator), _target(target) {
    if (_navigator) _navigator->addObserver(this);
}

KavelinRouteObserverBridge::~KavelinRouteObserverBridge() {
    if (_navigator) _navigator->removeObserver(this);
}

void KavelinRouteObserverBridge::didPush(const RouteSettings &route, const std::optional<RouteSettings> &) {
    const quintptr id = _nextId++;
    _ids.append(id);
    _names.append(route.name);
    _target.didPush(observedOf(id, route, _navigator ? _navigator->currentPage() : nullptr));
}

void KavelinRouteObserverBridge::didPop(const RouteSettings &route, const std::optional<RouteSettings> &) {
    if (_ids.isEmpty()) return;
    const quintptr id = _ids.takeLast();
    _names.removeLast();
    _target.didPop(observedOf(id, route, nullptr));
}

void KavelinRouteObserverBridge::didReplace(const std::optional<RouteSettings> &newRoute,
                                            const std::optional<RouteSettings> &oldRoute) {
    if (!newRoute) return;
    std::optional<ObservedRoute> old;
    if (!_ids.isEmpty() && oldRoute) {
        old = observedOf(_ids.takeLast(), *oldRoute, nullptr);
        _names.removeLast();
    }
    const quintptr id = _nextId++;
    _ids.append(id);
    _names.append(newRoute->name);
    _target.didReplace(old, observedOf(id, *newRoute, _navigator ? _navigator->currentPage() : nullptr));
}
