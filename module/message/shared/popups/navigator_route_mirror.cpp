/*
 * Translates navigator events into calls on a route observer, keeping its own stack of the routes
 * it reported. Push and replace read the navigator's current page, so the navigator has to show
 * the new page before it notifies; pop and removal report the stored entries, whose identities
 * match the earlier push.
 */
#include "message/shared/popups/navigator_route_mirror.h"

NavigatorRouteMirror::NavigatorRouteMirror(Navigator *navigator, NavigatorObserver *observer, QObject *parent)
    : QObject(parent), _navigator(navigator),
      _observer(observer ? observer : &CurrentRouteService::instance().observer()) {
    navigator->addObserver(this);
}

// Removal goes from the top of the stack down. The observer is called here, so it must outlive the
// mirror.
NavigatorRouteMirror::~NavigatorRouteMirror() {
    // The pages go with the navigator: the mirror forgets them.
    for (auto it = _stack.crbegin(); it != _stack.crend(); ++it) _observer->didRemove(*it);
    if (_navigator) _navigator->removeObserver(this);
}

ObservedRoute NavigatorRouteMirror::observedTop() const {
    ObservedRoute route;
    QWidget *page = _navigator ? _navigator->currentPage() : nullptr;
    const auto settings = _navigator ? _navigator->currentRoute() : std::nullopt;
    route.id = quintptr(page);
    route.name = settings ? settings->name : QString();
    route.arguments = settings ? QVariant(settings->arguments) : QVariant();
    route.isPopup = false;
    route.contentRoot = page;
    return route;
}

void NavigatorRouteMirror::didPush(const RouteSettings &, const std::optional<RouteSettings> &) {
    const ObservedRoute route = observedTop();
    _stack.append(route);
    _observer->didPush(route);
}

void NavigatorRouteMirror::didPop(const RouteSettings &, const std::optional<RouteSettings> &) {
    // A pop with no mirrored page has no route to report, so it is dropped.
    if (_stack.isEmpty()) return;
    _observer->didPop(_stack.takeLast());
}

void NavigatorRouteMirror::didReplace(const std::optional<RouteSettings> &, const std::optional<RouteSettings> &) {
    std::optional<ObservedRoute> old;
    if (!_stack.isEmpty()) old = _stack.takeLast();
    const ObservedRoute route = observedTop();
    _stack.append(route);
    _observer->didReplace(old, route);
}
