#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"
#endif
#include "ui/navigator_observer.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

namespace kavelin::ui {

// A page's route: its name and the arguments it was opened with.
struct RouteSettings {
    QString name;
    QVariantMap arguments;
};

using RouteFactory = std::function<QWidget *(const RouteSettings &route)>;

// The pages inside the main window: named routes, push, pop and replace, with a result
// the pusher can await. Only the top page is visible; lower pages stay alive, hidden.
class Navigator final : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    // The navigator that holds `widget`, or none.
    static Navigator *of(const QWidget *widget);

    void setRoutes(QHash<QString, RouteFactory> routes);
    void addRoute(const QString &name, RouteFactory factory);
    // The page of any name the table does not know.
    void setUnknownRoute(RouteFactory factory);

    // Observers are told after each change; the routes still on the stack when the navigator
    // is destroyed are reported as removed. An observer must outlive the navigator or leave it.
    void addObserver(NavigatorObserver *observer);
    void removeObserver(NavigatorObserver *observer);

    // Opens the named page on top; the task yields the value the page is popped with
    // (invalid when popped without one or removed).
    Task<QVariant> pushNamed(const QString &name, const QVariantMap &arguments = {});
    Task<QVariant> push(const RouteSettings &route, QWidget *page);
    // Closes the top page with `result`; false when only one page is left and `force` is false.
    bool pop(const QVariant &result = {}, bool force = false);
    bool canPop() const { return _entries.size() > 1; }
    // Replaces the top page; the old one's waiter gets `result`.
    Task<QVariant> replaceNamed(const QString &name, const QVariantMap &arguments = {}, const QVariant &result = {});
    // Clears the stack and opens the named page alone.
    Task<QVariant> resetTo(const QString &name, const QVariantMap &arguments = {});
    // Pops pages until `name` is on top (or one page is left).
    void popUntil(const QString &name);

    // The dynamic property that marks a page's own way back (its "Retour" control). Alt+Left
    // and the mouse's back button press the top page's marked control; a page without one
    // (a call in progress) is not left that way.
    static constexpr const char *backControlProperty = "kavelinBackControl";
    static void markAsBackControl(QWidget *control) { control->setProperty(backControlProperty, true); }
    // Presses the top page's way back; false when it has none.
    bool goBack();

    int depth() const { return int(_entries.size()); }
    QWidget *currentPage() const;
    std::optional<RouteSettings> currentRoute() const;
    QList<RouteSettings> routes() const;

signals:
    void stackChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry {
        RouteSettings route;
        quintptr id = 0;
        QPointer<QWidget> page;
        SharedCompletion<QVariant> result;
    };

    QWidget *build(const RouteSettings &route);
    Entry &insertTop(const RouteSettings &route, QWidget *page);
    void showTop();
    static Task<QVariant> awaitResult(SharedCompletion<QVariant> result);
    void finish(Entry &entry, const QVariant &result);
    static ObservedRoute observed(const Entry &entry);

    QHash<QString, RouteFactory> _routes;
    RouteFactory _unknown;
    QList<NavigatorObserver *> _observers;
    QList<Entry> _entries;
};

} // namespace kavelin::ui
