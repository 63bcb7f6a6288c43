/*
 * Keeps the navigator's routes in a list that the callbacks update at once, and answers queries by
 * scanning it from the newest end. Each callback also queues a follow-up, which records the top
 * page's name and emits a new revision. Between the two, the list is already current while the
 * name and revision still lag behind.
 */
#include "app_services/current_route_service.h"

#include "runtime/composition/composition_slot.h"

#include <QMetaObject>

namespace kavelin::services {

CurrentRouteService &CurrentRouteService::instance() { return CompositionSlot<CurrentRouteService>::get(); }

CurrentRouteService::CurrentRouteService(QObject *parent) : QObject(parent) {}

std::optional<ObservedRoute> CurrentRouteService::topPageRoute() const {
    for (auto it = _routes.crbegin(); it != _routes.crend(); ++it)
        if (!it->isPopup) return *it;
    return std::nullopt;
}

bool CurrentRouteService::isTopRouteBelowPopups(const ObservedRoute &route) const {
    const auto top = topPageRoute();
    return top && top->id == route.id;
}

// Climbs from the element through its parents for each page, newest first. Popups and pages
// without a content root are skipped, and a null element finds no page.
std::optional<ObservedRoute> CurrentRouteService::pageOwning(const QWidget *element) const {
    for (auto it = _routes.crbegin(); it != _routes.crend(); ++it) {
        if (it->isPopup || !it->contentRoot) continue;
        for (const QWidget *node = element; node; node = node->parentWidget())
            if (node == it->contentRoot) return *it;
    }
    return std::nullopt;
}

void CurrentRouteService::setManual(const QString &name) {
    _previousRoute = _currentRoute;
    _currentRoute = name;
}

void CurrentRouteService::didPush(const ObservedRoute &route) {
    _routes.append(route);
    scheduleFollowUp();
}

void CurrentRouteService::didPop(const ObservedRoute &route) {
    _routes.removeAll(route);
    scheduleFollowUp();
}

void CurrentRouteService::didRemove(const ObservedRoute &route) {
    _routes.removeAll(route);
    scheduleFollowUp();
}

void CurrentRouteService::didReplace(const std::optional<ObservedRoute> &oldRoute, const ObservedRoute &newRoute) {
    // The new route takes the old one's position, which keeps the order that topPageRoute() relies
    // on; when the old one is absent or unknown, the new route goes on top.
    const qsizetype index = oldRoute ? _routes.indexOf(*oldRoute) : -1;
    if (index >= 0) {
        _routes[index] = newRoute;
    } else {
        if (oldRoute) _routes.removeAll(*oldRoute);
        _routes.append(newRoute);
    }
    scheduleFollowUp();
}

void CurrentRouteService::scheduleFollowUp() {
    // After the navigator operation has finished, as its own observers expect.
    QMetaObject::invokeMethod(this, &CurrentRouteService::followUp, Qt::QueuedConnection);
}

// Reads the list as it stands when the event runs, so two changes made in one turn both see the
// final top page and raise the revision twice.
void CurrentRouteService::followUp() {
    const auto top = topPageRoute();
    // An unnamed top page, or none, leaves the last name standing, yet the revision still rises.
    if (top && !top->name.isEmpty()) setManual(top->name);
    ++_revision;
    emit revisionChanged(_revision);
}

} // namespace kavelin::services
