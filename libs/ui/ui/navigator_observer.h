#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>

namespace kavelin::ui {

// One route of a navigator as its observers see it. `id` is the route's identity: unique for
// the life of the process, never reused by a later route.
struct ObservedRoute {
    quintptr id = 0;
    QString name;
    QVariant arguments;
    bool isPopup = false;             // dialogs, menus, sheets drawn over a page
    QPointer<QWidget> contentRoot;    // the page's root widget
    bool operator==(const ObservedRoute &other) const { return id == other.id; }
};

// Told about every change of a navigator's stack, after the change. The current-route service
// implements it; anything else that follows the pages does the same.
class NavigatorObserver {
public:
    virtual ~NavigatorObserver() = default;
    virtual void didPush(const ObservedRoute &route) = 0;
    virtual void didPop(const ObservedRoute &route) = 0;
    // A route that left the stack without being popped (its navigator went away).
    virtual void didRemove(const ObservedRoute &route) = 0;
    // `oldRoute` is absent when the navigator had nothing to replace.
    virtual void didReplace(const std::optional<ObservedRoute> &oldRoute, const ObservedRoute &newRoute) = 0;
};

} // namespace kavelin::ui
