/*
 * Keeps a stack of pages as child widgets, shows the last one over the whole area, and gives the
 * opener of a page a task that ends with that page's result. A push inserts the page, shows it and
 * then tells the observers; a pop removes the entry first, so the page below is current by the
 * time they are told. An entry shares its completion with its waiter, so code that removes an
 * entry must also complete it, or the waiter never resumes.
 */
#include "ui/navigator.h"

#include <QLabel>
#include <QResizeEvent>

Navigator::Navigator(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin.navigator"));
}

Navigator::~Navigator() {
    // Pages still open end with an empty result, so their waiters are not left suspended.
    for (auto &entry : _entries)
        entry.result.complete(QVariant());
}

Navigator *Navigator::of(const QWidget *widget) {
    // The search starts at the parent, so a navigator passed in finds the one around it, not
    // itself.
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

void Navigator::addObserver(RouteObserver *observer) {
    if (observer && !_observers.contains(observer)) _observers.append(observer);
}

void Navigator::removeObserver(RouteObserver *observer) {
    _observers.removeAll(observer);
}

QWidget *Navigator::build(const RouteSettings &route) {
    const auto found = _routes.constFind(route.name);
    QWidget *page = nullptr;
    // An empty factory under a known name falls back to the unknown route, but a factory that
    // returns null does not: it gets the blank page below.
    if (found != _routes.constEnd() && *found) page = (*found)(route);
    else if (_unknown) page = _unknown(route);
    // A route that builds nothing still gets a page, so the stack and the waiters stay consistent.
    if (!page) page = new QWidget;
    return page;
}

// The reference points into _entries and holds until the list next changes; callers copy the
// completion out at once.
Navigator::Entry &Navigator::insertTop(const RouteSettings &route, QWidget *page) {
    page->setParent(this);
    page->setGeometry(rect());
    _entries.append(Entry{route, page, SharedCompletion<QVariant>()});
    return _entries.last();
}

void Navigator::showTop() {
    for (int i = 0; i < _entries.size(); ++i) {
        QWidget *page = _entries[i].page;
        // A page can be destroyed elsewhere while its entry stays on the stack.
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

// Taken by value, so the coroutine owns a share of the completion after the entry has left the
// stack.
Task<QVariant> Navigator::awaitResult(SharedCompletion<QVariant> result) {
    co_return co_await result;
}

void Navigator::finish(Entry &entry, const QVariant &result) {
    entry.result.complete(result);
    // Deletion is deferred so that a page can pop itself from one of its own handlers; hiding
    // takes effect at once.
    if (entry.page) entry.page->deleteLater();
    if (entry.page) entry.page->hide();
}

Task<QVariant> Navigator::push(const RouteSettings &route, QWidget *page) {
    const auto previous = currentRoute();
    auto result = insertTop(route, page).result;
    showTop();
    // Iterates over a copy, so an observer may register or unregister during the call.
    for (auto *observer : QList(_observers))
        observer->didPush(route, previous);
    return awaitResult(result);
}

Task<QVariant> Navigator::pushNamed(const QString &name, const QVariantMap &arguments) {
    const RouteSettings route{name, arguments};
    return push(route, build(route));
}

bool Navigator::pop(const QVariant &result, bool force) {
    // The last page stays unless forced; false means that nothing changed.
    if (_entries.isEmpty() || (_entries.size() == 1 && !force)) return false;
    Entry entry = _entries.takeLast();
    showTop();
    finish(entry, result);
    const auto now = currentRoute();
    for (auto *observer : QList(_observers))
        observer->didPop(entry.route, now);
    return true;
}

Task<QVariant> Navigator::replaceNamed(const QString &name, const QVariantMap &arguments, const QVariant &result) {
    const RouteSettings route{name, arguments};
    std::optional<RouteSettings> old;
    if (!_entries.isEmpty()) {
        Entry entry = _entries.takeLast();
        old = entry.route;
        // The old waiter completes before the new page is built, and showTop runs once afterwards,
        // so the page beneath does not flash up in between.
        finish(entry, result);
    }
    auto waiter = insertTop(route, build(route)).result;
    showTop();
    for (auto *observer : QList(_observers))
        observer->didReplace(route, old);
    return awaitResult(waiter);
}

// With A, B, C open, C and B are popped with empty results and A is then replaced, so one page
// remains.
Task<QVariant> Navigator::resetTo(const QString &name, const QVariantMap &arguments) {
    while (_entries.size() > 1) pop({}, true);
    return replaceNamed(name, arguments);
}

// An unknown name stops at the first page: it never empties the stack.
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

void Navigator::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Hidden pages keep their old size until showTop brings them up.
    if (auto *page = currentPage()) page->setGeometry(rect());
}
