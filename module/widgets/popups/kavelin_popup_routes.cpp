/*
 * Keeps the open popups of a composition root in a list, in opening order, and reports each
 * opening and closing to CurrentRouteService. The last entry is the popup on top; pages are asked
 * for only when no popup holds the widget or none is open.
 */
#include "popups/kavelin_popup_routes.h"

#include "runtime/composition/composition_scope.h"

#include <QList>
#include <QWidget>

namespace kavelin::message {

namespace {
// The open popups told to the route mirror, kept by the same composition root.
struct OpenPopupRoutes {
    QList<ObservedRoute> routes;
};

QList<ObservedRoute> &openPopupRoutes() { return compositionScoped<OpenPopupRoutes>().routes; }
} // namespace

namespace popup_routes {

ObservedRoute opened(QWidget *frame, const QString &name) {
    ObservedRoute route;
    // The frame's address serves as the id, so it is unique only among frames alive at the same
    // time.
    route.id = quintptr(frame);
    route.name = name;
    route.isPopup = true;
    route.contentRoot = frame;
    openPopupRoutes().append(route);
    CurrentRouteService::instance().didPush(route);
    return route;
}

void closed(const ObservedRoute &route) {
    // Only a route still in the list is popped, so closing one twice tells the service once.
    if (openPopupRoutes().removeAll(route) > 0) CurrentRouteService::instance().didPop(route);
}

std::optional<ObservedRoute> routeOf(const QWidget *widget) {
    if (!widget) return std::nullopt;
    const auto &routes = openPopupRoutes();
    for (auto it = routes.crbegin(); it != routes.crend(); ++it) {
        const QWidget *root = it->contentRoot;
        if (!root) continue;
        for (const QWidget *node = widget; node; node = node->parentWidget())
            if (node == root) return *it;
    }
    return CurrentRouteService::instance().pageOwning(widget);
}

bool isCurrent(const ObservedRoute &route) {
    const auto &routes = openPopupRoutes();
    if (route.isPopup) return !routes.isEmpty() && routes.last() == route;
    return routes.isEmpty() && CurrentRouteService::instance().isTopRouteBelowPopups(route);
}

int openCount() {
    return int(openPopupRoutes().size());
}

} // namespace popup_routes

} // namespace kavelin::message
