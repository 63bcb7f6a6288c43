#pragma once

#include "services/current_route_service.h"
#include "ui/navigator.h"

#include <QList>
#include <QObject>
#include <QPointer>

class Navigator;

// Reports a navigator's pages to a route mirror (the current-route service by default), each
// page as a route whose identity is its page widget. Its owner deletes it before the navigator.
class NavigatorRouteMirror final : public QObject, public RouteObserver {
    Q_OBJECT
public:
    explicit NavigatorRouteMirror(Navigator *navigator, NavigatorObserver *observer = nullptr, QObject *parent = nullptr);
    ~NavigatorRouteMirror() override;

    void didPush(const RouteSettings &route, const std::optional<RouteSettings> &previous) override;
    void didPop(const RouteSettings &route, const std::optional<RouteSettings> &previous) override;
    void didReplace(const std::optional<RouteSettings> &newRoute, const std::optional<RouteSettings> &oldRoute) override;

private:
    ObservedRoute observedTop() const;
    QPointer<Navigator> _navigator;
    NavigatorObserver *_observer;
    QList<ObservedRoute> _stack;
};
