#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "app_services/current_route_service.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::message {

using namespace kavelin::services;

// Popups and overlays that belong to the workspace inbox ask their lease whether the screen
// that opened them is still the one in front, and hide, close or refuse to open when not.

class KavelinConversationPopupLease final {
public:
    std::optional<ObservedRoute> route;     // the route that shows the host
    std::optional<ObservedRoute> pageRoute; // the page that owns the host; set once
    bool open = true;
    QString scope = QStringLiteral("integrated");

    // Open, and some lease of its scope is on the front page.
    bool active() const;
    bool isCurrentSurface() const;
};

using KavelinConversationPopupLeasePtr = std::shared_ptr<KavelinConversationPopupLease>;

// The process-wide registry of leases, newest last. It hears every route change of the route
// mirror and tells its listeners once per run of changes, after the change has finished.
class KavelinConversationPopupRegistry final : public QObject {
    Q_OBJECT
public:
    // The composition root's registry, over its route mirror.
    static KavelinConversationPopupRegistry &instance();
    explicit KavelinConversationPopupRegistry(CurrentRouteService &routes);

    void add(const KavelinConversationPopupLeasePtr &lease);
    void remove(const KavelinConversationPopupLeasePtr &lease);
    // The newest registered lease that is the current surface, or none.
    KavelinConversationPopupLeasePtr activeLease() const;
    bool scopeActive(const QString &scope) const;
    const QList<KavelinConversationPopupLeasePtr> &leases() const { return _leases; }
    void changed();

signals:
    void notified();

private:
    QList<KavelinConversationPopupLeasePtr> _leases;
    bool _pending = false;
};

// Carries one lease down the widget tree (and into the popups that carry their context).
namespace KavelinConversationPopupScope {
KavelinConversationPopupLeasePtr leaseOf(const QWidget *context);
bool allows(const QWidget *context);
} // namespace KavelinConversationPopupScope

// Placed on a page: registers a lease for `scope` while it lives.
class KavelinConversationPopupHost final : public QWidget {
    Q_OBJECT
public:
    KavelinConversationPopupHost(QWidget *child, const QString &scope, QWidget *parent = nullptr);
    ~KavelinConversationPopupHost() override;

    // A host with the enclosing active lease's scope around `child`, or `child` unchanged.
    static QWidget *inherit(const QWidget *context, QWidget *child);

    void setScope(const QString &scope);
    const KavelinConversationPopupLeasePtr &lease() const { return _lease; }
    QWidget *child() const { return _child; }

protected:
    bool event(QEvent *event) override;

private:
    void dependenciesChanged();
    QWidget *_child;
    QString _scope;
    KavelinConversationPopupLeasePtr _lease;
    bool _inserted = false;
};

// Shows its child while the lease exists and is active.
class KavelinConversationPopupVisibility final : public QWidget {
    Q_OBJECT
public:
    KavelinConversationPopupVisibility(KavelinConversationPopupLeasePtr lease, QWidget *child, QWidget *parent = nullptr);
    QWidget *child() const { return _child; }

private:
    void refresh();
    KavelinConversationPopupLeasePtr _lease;
    QWidget *_child;
};

// Shows its child while the origin's route is in front.
class KavelinOriginOverlayVisibility final : public QWidget {
    Q_OBJECT
public:
    KavelinOriginOverlayVisibility(QWidget *origin, QWidget *child, QWidget *parent = nullptr);
    QWidget *child() const { return _child; }

private:
    void refresh();
    QPointer<QWidget> _origin;
    QWidget *_child;
};

// The context is still alive and its route is current or the top page under popups.
bool kavelinOriginRouteVisible(const QWidget *context);

// A dialog that lives only while `lease` is active: never shown with an inactive lease or a
// gone context, and closed (without a result) as soon as the lease ends.
Task<QVariant> showScopedKavelinConversationDialog(QColor barrierColor, std::function<QWidget *()> builder,
                                                   QPointer<QWidget> context, KavelinConversationPopupLeasePtr lease);

} // namespace kavelin::message
