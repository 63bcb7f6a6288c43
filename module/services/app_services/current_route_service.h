/*
 * Turns navigator callbacks into a list of routes that can be queried, plus a current and a
 * previous page name. Code that needs the top page or the page around a widget asks the list; code
 * that follows changes listens to revisionChanged, which comes from a queued follow-up and not
 * from the callback itself. setManual() writes the names directly, without touching the list or
 * emitting.
 */
#pragma once

#include "ui/navigator_observer.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>

namespace kavelin::services {

using namespace kavelin::ui;

// A mirror of the navigator's stack: which page is on top, and its name.
class CurrentRouteService final : public QObject, public NavigatorObserver {
    Q_OBJECT
public:
    static CurrentRouteService &instance();
    explicit CurrentRouteService(QObject *parent = nullptr);

    NavigatorObserver &observer() { return *this; }

    std::optional<ObservedRoute> topPageRoute() const;
    bool isTopRouteBelowPopups(const ObservedRoute &route) const;
    std::optional<ObservedRoute> pageOwning(const QWidget *element) const;

    const std::optional<QString> &currentRoute() const { return _currentRoute; }
    const std::optional<QString> &previousRoute() const { return _previousRoute; }
    int revision() const { return _revision; }
    void setManual(const QString &name);

    void didPush(const ObservedRoute &route) override;
    void didPop(const ObservedRoute &route) override;
    void didRemove(const ObservedRoute &route) override;
    void didReplace(const std::optional<ObservedRoute> &oldRoute, const ObservedRoute &newRoute) override;

signals:
    void revisionChanged(int revision);

private:
    void scheduleFollowUp();
    void followUp();

    QList<ObservedRoute> _routes; // oldest first
    std::optional<QString> _currentRoute;
    // Takes over the old current name at each setManual(), so it is still empty after the first
    // one.
    std::optional<QString> _previousRoute;
    int _revision = 0;
};

} // namespace kavelin::services
