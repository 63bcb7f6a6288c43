#include "ui/navigator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>

namespace kavelin::ui {

Navigator::Navigator(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin.navigator"));
    // The back keys and button reach whatever widget has the focus or the pointer: they are
    // read on their way there.
    if (qApp) qApp->installEventFilter(this);
}

namespace {
// Route identities are never reused, even across navigators, so an observer that follows
// several navigators (or outlives one) cannot mistake a new page for an old one.
quintptr nextNavigatorRouteId() {
    static quintptr next = 0;
    return ++next;
}
} // namespace

Navigator::~Navigator() {
    // The pages go with the navigator: its observers forget them, newest first.
    const QList<Entry> entries = _entries;
    const QList<NavigatorObserver *> observers = _observers;
    for (auto it = entries.crbegin(); it != entries.crend(); ++it)
        for (auto *observer : observers) observer->didRemove(observed(*it));
    for (auto &entry : _entries)
        entry.result.complete(QVariant());
}

ObservedRoute Navigator::observed(const Entry &entry) {
    ObservedRoute route;
    route.id = entry.id;
    route.name = entry.route.name;
    route.arguments = QVariant(entry.route.arguments);
    route.isPopup = false;
    route.contentRoot = entry.page;
    return route;
}

Navigator *Navigator::of(const QWidget *widget) {
    for (auto *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto *navigator = qobject_cast<Navigator *>(w)) return navigator;
    return nullptr;
}

void Navigator::setRoutes(QHash<QString, RouteFactory> routes) {
    _routes = std::move(routes);
}

void Navigator::addRoute(const QString &name, RouteFactory factory) {
    _routes.insert(name, std::move(factory));
}

void Navigator::setUnknownRoute(RouteFactory factory) {
    _unknown = std::move(factory);
}

void Navigator::addObserver(NavigatorObserver *observer) {
    if (observer && !_observers.contains(observer)) _observers.append(observer);
}

void Navigator::removeObserver(NavigatorObserver *observer) {
    _observers.removeAll(observer);
}

QWidget *Navigator::build(const RouteSettings &route) {
    const auto found = _routes.constFind(route.name);
    QWidget *page = nullptr;
    if (found != _routes.constEnd() && *found) page = (*found)(route);
    else if (_unknown) page = _unknown(route);
    // A route that builds nothing still gets a page, so the stack and the waiters stay consistent.
    if (!page) page = new QWidget;
    return page;
}

Navigator::Entry &Navigator::insertTop(const RouteSettings &route, QWidget *page) {
    page->setParent(this);
    page->setGeometry(rect());
    _entries.append(Entry{route, nextNavigatorRouteId(), page, SharedCompletion<QVariant>()});
    return _entries.last();
}

void Navigator::showTop() {
    for (int i = 0; i < _entries.size(); ++i) {
        QWidget *page = _entries[i].page;
        if (!page) continue;
        if (i == _entries.size() - 1) {
            page->setGeometry(rect());
            page->show();
            page->raise();
        } else {
            page->hide();
        }
    }
    emit stackChanged();
}

Task<QVariant> Navigator::awaitResult(SharedCompletion<QVariant> result) {
    co_return co_await result;
}

void Navigator::finish(Entry &entry, const QVariant &result) {
    entry.result.complete(result);
    if (entry.page) entry.page->deleteLater();
    if (entry.page) entry.page->hide();
}

Task<QVariant> Navigator::push(const RouteSettings &route, QWidget *page) {
    const Entry &entry = insertTop(route, page);
    auto result = entry.result;
    const ObservedRoute pushed = observed(entry);
    showTop();
    for (auto *observer : QList(_observers))
        observer->didPush(pushed);
    return awaitResult(result);
}

Task<QVariant> Navigator::pushNamed(const QString &name, const QVariantMap &arguments) {
    const RouteSettings route{name, arguments};
    return push(route, build(route));
}

bool Navigator::pop(const QVariant &result, bool force) {
    if (_entries.isEmpty() || (_entries.size() == 1 && !force)) return false;
    Entry entry = _entries.takeLast();
    const ObservedRoute popped = observed(entry);
    showTop();
    finish(entry, result);
    for (auto *observer : QList(_observers))
        observer->didPop(popped);
    return true;
}

Task<QVariant> Navigator::replaceNamed(const QString &name, const QVariantMap &arguments, const QVariant &result) {
    const RouteSettings route{name, arguments};
    std::optional<ObservedRoute> old;
    if (!_entries.isEmpty()) {
        Entry entry = _entries.takeLast();
        old = observed(entry);
        finish(entry, result);
    }
    const Entry &entry = insertTop(route, build(route));
    auto waiter = entry.result;
    const ObservedRoute replacement = observed(entry);
    showTop();
    for (auto *observer : QList(_observers))
        observer->didReplace(old, replacement);
    return awaitResult(waiter);
}

Task<QVariant> Navigator::resetTo(const QString &name, const QVariantMap &arguments) {
    while (_entries.size() > 1) pop({}, true);
    return replaceNamed(name, arguments);
}

void Navigator::popUntil(const QString &name) {
    while (_entries.size() > 1 && _entries.last().route.name != name) pop();
}

QWidget *Navigator::currentPage() const {
    return _entries.isEmpty() ? nullptr : _entries.last().page.data();
}

std::optional<RouteSettings> Navigator::currentRoute() const {
    if (_entries.isEmpty()) return std::nullopt;
    return _entries.last().route;
}

QList<RouteSettings> Navigator::routes() const {
    QList<RouteSettings> list;
    for (const auto &entry : _entries) list.append(entry.route);
    return list;
}

bool Navigator::goBack() {
    QWidget *page = currentPage();
    if (!page) return false;
    for (QAbstractButton *control : page->findChildren<QAbstractButton *>()) {
        if (!control->property(backControlProperty).toBool()) continue;
        if (!control->isEnabled() || !control->isVisibleTo(page)) continue;
        control->click();
        return true;
    }
    return false;
}

bool Navigator::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress) return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // Only what happens on this navigator's pages, not in a dialog, a menu or an overlay above them.
    if (!widget || !isVisible() || (widget != window() && widget != this && !isAncestorOf(widget))) return false;
    if (type == QEvent::KeyPress) {
        if (!static_cast<QKeyEvent *>(event)->matches(QKeySequence::Back)) return false;
    } else if (static_cast<QMouseEvent *>(event)->button() != Qt::BackButton) {
        return false;
    }
    return goBack();
}

void Navigator::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (auto *page = currentPage()) page->setGeometry(rect());
}

} // namespace kavelin::ui
