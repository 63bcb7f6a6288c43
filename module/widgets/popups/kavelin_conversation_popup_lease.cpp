/*
 * Tracks which conversation scope is on the surface in front, and shows, hides or closes popups by
 * it. A `KavelinConversationPopupHost` holds a lease, fills in its routes when it is shown or
 * reparented, and adds it to the shared registry; its destructor closes and removes the lease.
 * Route and lease changes meet in the registry's `changed`, which folds them into one queued
 * `notified` signal. The visibility wrappers and the scoped dialog then ask again, and the answer
 * is computed from the route service at that moment.
 */
#include "popups/kavelin_conversation_popup_lease.h"

#include "popups/kavelin_movable_popup.h"
#include "popups/kavelin_popup_routes.h"
#include "runtime/composition/composition_slot.h"
#include "ui/overlay_host.h"

#include <QEvent>
#include <QMetaObject>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::ui;

namespace {

constexpr const char *leaseHolderProperty = "kavelin.conversationPopupHost";

void fillWith(QWidget *owner, QWidget *child) {
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
}

} // namespace

// The page must be the top route below popups, and the host's own route must be either current or
// that top route. So a host inside an open popup counts, and so does one on the page beneath it.
// Until both routes are known the answer is no.
bool KavelinConversationPopupLease::isCurrentSurface() const {
    if (!open || !pageRoute || !route) return false;
    auto &routes = CurrentRouteService::instance();
    if (!routes.isTopRouteBelowPopups(*pageRoute)) return false;
    return popup_routes::isCurrent(*route) || routes.isTopRouteBelowPopups(*route);
}

// Asks about the scope, not this lease alone: another current lease with the same scope keeps this
// one active. Once closed, it is inactive whatever the others say.
bool KavelinConversationPopupLease::active() const {
    return open && KavelinConversationPopupRegistry::instance().scopeActive(scope);
}

KavelinConversationPopupRegistry &KavelinConversationPopupRegistry::instance() {
    return CompositionSlot<KavelinConversationPopupRegistry>::get();
}

KavelinConversationPopupRegistry::KavelinConversationPopupRegistry(CurrentRouteService &routes) {
    connect(&routes, &CurrentRouteService::revisionChanged, this, [this]() { changed(); });
}

void KavelinConversationPopupRegistry::add(const KavelinConversationPopupLeasePtr &lease) {
    if (lease && !_leases.contains(lease)) _leases.append(lease);
}

void KavelinConversationPopupRegistry::remove(const KavelinConversationPopupLeasePtr &lease) {
    _leases.removeAll(lease);
}

// Searches from the newest, so when several leases are current the last one added wins.
KavelinConversationPopupLeasePtr KavelinConversationPopupRegistry::activeLease() const {
    for (auto it = _leases.crbegin(); it != _leases.crend(); ++it)
        if ((*it)->isCurrentSurface()) return *it;
    return nullptr;
}

bool KavelinConversationPopupRegistry::scopeActive(const QString &scope) const {
    for (const auto &lease : _leases)
        if (lease->scope == scope && lease->isCurrentSurface()) return true;
    return false;
}

// Calls made before the event loop runs again share one notification, and listeners run after the
// caller has finished.
void KavelinConversationPopupRegistry::changed() {
    if (_pending) return;
    _pending = true;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            // Cleared before the signal, so a change made by a listener queues another round
            // instead of being lost.
            _pending = false;
            emit notified();
        },
        Qt::QueuedConnection);
}

namespace KavelinConversationPopupScope {

// The search includes `context` itself, so a host passed in finds its own lease; to find the
// enclosing one, start at its parent.
KavelinConversationPopupLeasePtr leaseOf(const QWidget *context) {
    for (const QWidget *w = context; w; w = KavelinMovablePopup::contextParent(w))
        if (auto *host = qobject_cast<const KavelinConversationPopupHost *>(w)) return host->lease();
    return nullptr;
}

bool allows(const QWidget *context) {
    const auto lease = leaseOf(context);
    return lease && lease->active();
}

} // namespace KavelinConversationPopupScope

KavelinConversationPopupHost::KavelinConversationPopupHost(QWidget *child, const QString &scope, QWidget *parent)
    : QWidget(parent), _child(child), _scope(scope), _lease(std::make_shared<KavelinConversationPopupLease>()) {
    setObjectName(QStringLiteral("kavelin.conversationPopupHost"));
    setProperty(leaseHolderProperty, true);
    fillWith(this, child);
    // A page is shown before the navigator reports it: its route is looked up again after
    // every route change until it is found.
    connect(&CurrentRouteService::instance(), &CurrentRouteService::revisionChanged, this, [this]() {
        // Registration waits for the first show or reparenting; a route change before that must
        // not bring it forward.
        if (_inserted) dependenciesChanged();
    });
}

KavelinConversationPopupHost::~KavelinConversationPopupHost() {
    // Others may still share the lease, so it is marked closed first; they then see it inactive
    // even if another host keeps the scope current.
    _lease->open = false;
    auto &registry = KavelinConversationPopupRegistry::instance();
    registry.remove(_lease);
    registry.changed();
}

// With an active lease around `context`, wraps the child in a new host with a lease of its own for
// the same scope. The host has no parent yet, so the caller must place it. Otherwise the child
// comes back as it was.
QWidget *KavelinConversationPopupHost::inherit(const QWidget *context, QWidget *child) {
    const auto lease = KavelinConversationPopupScope::leaseOf(context);
    if (!lease || !lease->active()) return child;
    return new KavelinConversationPopupHost(child, lease->scope);
}

// Both copies must change: `dependenciesChanged` writes `_scope` back into the lease each time it
// runs.
void KavelinConversationPopupHost::setScope(const QString &scope) {
    _scope = scope;
    _lease->scope = scope;
    KavelinConversationPopupRegistry::instance().changed();
}

bool KavelinConversationPopupHost::event(QEvent *event) {
    const bool result = QWidget::event(event);
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) dependenciesChanged();
    return result;
}

void KavelinConversationPopupHost::dependenciesChanged() {
    auto &registry = KavelinConversationPopupRegistry::instance();
    if (!_inserted) {
        registry.add(_lease);
        _inserted = true;
    }
    // The host's own route is read afresh on each pass, while the page route is kept once found.
    _lease->route = popup_routes::routeOf(this);
    if (!_lease->pageRoute) {
        // The enclosing scope's page when there is one (a chat page inside the inbox, a popup
        // that carries its origin).
        const auto enclosing = KavelinConversationPopupScope::leaseOf(parentWidget());
        if (enclosing && enclosing != _lease && enclosing->pageRoute) _lease->pageRoute = enclosing->pageRoute;
        else _lease->pageRoute = CurrentRouteService::instance().pageOwning(this);
    }
    _lease->scope = _scope;
    registry.changed();
}

KavelinConversationPopupVisibility::KavelinConversationPopupVisibility(KavelinConversationPopupLeasePtr lease,
                                                                       QWidget *child, QWidget *parent)
    : QWidget(parent), _lease(std::move(lease)), _child(child) {
    fillWith(this, child);
    connect(&KavelinConversationPopupRegistry::instance(), &KavelinConversationPopupRegistry::notified, this,
            &KavelinConversationPopupVisibility::refresh);
    refresh();
}

// Hides the child rather than this wrapper. A null lease counts as inactive, and the constructor
// calls this once so that the first state does not wait for a notification.
void KavelinConversationPopupVisibility::refresh() {
    if (_child) _child->setVisible(_lease && _lease->active());
}

KavelinOriginOverlayVisibility::KavelinOriginOverlayVisibility(QWidget *origin, QWidget *child, QWidget *parent)
    : QWidget(parent), _origin(origin), _child(child) {
    fillWith(this, child);
    connect(&KavelinConversationPopupRegistry::instance(), &KavelinConversationPopupRegistry::notified, this,
            &KavelinOriginOverlayVisibility::refresh);
    refresh();
}

void KavelinOriginOverlayVisibility::refresh() {
    if (_child) _child->setVisible(kavelinOriginRouteVisible(_origin));
}

// The test of `isCurrentSurface` for any widget, without a lease or a page route. A null context
// or an unknown route counts as not visible, so an overlay with no origin stays hidden.
bool kavelinOriginRouteVisible(const QWidget *context) {
    if (!context) return false;
    const auto route = popup_routes::routeOf(context);
    if (!route) return false;
    return popup_routes::isCurrent(*route) || CurrentRouteService::instance().isTopRouteBelowPopups(*route);
}

// Gives an empty QVariant when the context is gone, the lease is inactive or there is no overlay
// host. The lease is taken by value, so it lives on while the coroutine is suspended.
Task<QVariant> showScopedKavelinConversationDialog(QColor barrierColor, std::function<QWidget *()> builder,
                                                   QPointer<QWidget> context, KavelinConversationPopupLeasePtr lease) {
    if (!context || !lease || !lease->active()) co_return QVariant();
    auto *host = OverlayHost::of(context);
    if (!host) co_return QVariant();
    KavelinMovablePopupOptions frameOptions;
    frameOptions.barrierDismissible = true;
    // Built after the checks, so a refused call creates no widgets.
    QWidget *content = builder ? builder() : nullptr;
    auto *frame = new KavelinMovablePopup(content, frameOptions);
    OverlayOptions options;
    options.name = QStringLiteral("kavelin.popup.scoped_dialog");
    options.barrierColor = barrierColor;
    options.barrierDismissible = true;
    options.transition = OverlayTransition::fade;
    options.placement = overlay_placement::fill();
    const ObservedRoute route = popup_routes::opened(frame, QStringLiteral("kavelin.scoped_dialog"));
    QPointer<KavelinMovablePopup> guard = frame;
    QPointer<OverlayHost> hostGuard = host;
    // Closes the dialog once its scope is no longer active. The guarded pointers and `contains`
    // skip a frame that is already gone or already closed.
    const auto onNotified = [guard, hostGuard, lease]() {
        if (!lease->active() && guard && hostGuard && hostGuard->contains(guard)) hostGuard->close(guard);
    };
    const auto connection = QObject::connect(&KavelinConversationPopupRegistry::instance(),
                                             &KavelinConversationPopupRegistry::notified, frame, onNotified);
    auto shown = host->show(frame, options);
    frame->setRouteAnimating(false);
    QVariant result;
    try {
        result = co_await std::move(shown);
    } catch (...) {
        // Does the same clean-up as the normal path before rethrowing, so a failed dialog does not
        // leave its route recorded as open.
        QObject::disconnect(connection);
        popup_routes::closed(route);
        throw;
    }
    QObject::disconnect(connection);
    popup_routes::closed(route);
    co_return result;
}

} // namespace kavelin::message
