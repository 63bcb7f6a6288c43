/*
 * Carries an offer text from a sheet into the composer and brings the composer's notices back
 * while that happens. An insertion passes the guard, then validation, then reads the text, and
 * every condition that could change during a wait is asked again after it. Notices travel through
 * a list of routes shared by all copies of a feedback scope; a route is opened before its action
 * starts and closed by a destructor. The free functions at the end join both halves into the steps
 * a sheet starts from.
 */
#include "offers/ombrevo_insert_action.h"

#include "offers/ombrevo_controller.h"
#include "runtime/diagnostics/debug_log.h"

#include <exception>

namespace kavelin::ombrevo {

// Taking the shared_ptr by value keeps the action, and the busy flag that run resets by reference,
// alive until the coroutine ends.
Task<void> OmbrevoInsertAction::runLogged(std::shared_ptr<OmbrevoInsertAction> action, Steps steps, QString failureLog) {
    try {
        Task<bool> running = action->run(std::move(steps));
        co_await std::move(running);
    } catch (const std::exception &e) {
        // The 200-character limit applies to the exception text alone, not to the prefix.
        debuglog::writeLine(failureLog + QString::fromUtf8(e.what()).left(200));
    }
}

Task<bool> OmbrevoInsertAction::run(Steps steps) {
    if (_busy || !steps.isMounted || !steps.isMounted() || !steps.isReady || !steps.isReady() || !steps.insert) co_return false;
    _busy = true;
    // Cleared however the run ends.
    struct Release {
        bool &flag;
        ~Release() { flag = false; }
    } release{_busy};
    // No guard counts as current, but a guard without an isCurrent test counts as not current.
    const auto current = [&steps] { return !steps.guard || (steps.guard->isCurrent && steps.guard->isCurrent()); };
    if (steps.guard) {
        if (!current() || !steps.guard->authorize) co_return false;
        const bool authorised = co_await steps.guard->authorize();
        if (!authorised || !current()) co_return false;
    }
    if (!steps.isMounted() || !steps.validate) co_return false;
    const bool valid = co_await steps.validate();
    // During validation the sheet may close, the composer may move on or the inputs may change, so
    // all three are tested again.
    if (!valid || !steps.isMounted() || !current() || !steps.isReady()) co_return false;
    // Read only after validation, so the text inserted is the one that stands once validation has
    // finished.
    const QString text = steps.readText ? steps.readText().trimmed() : QString();
    if (text.isEmpty()) co_return false;
    steps.insert(text);
    if (steps.onInserted) steps.onInserted();
    co_return true;
}

namespace ombrevo_insert_action_detail {

// Closes a route however its action ends.
template<typename Routes, typename Route>
struct CloseRoute {
    std::shared_ptr<Routes> routes;
    std::shared_ptr<Route> route;
    ~CloseRoute() {
        route->active = false;
        // Removal goes by pointer, so overlapping actions may end in any order and each takes out
        // just its own route.
        routes->removeAll(route);
    }
};

} // namespace ombrevo_insert_action_detail

std::shared_ptr<OmbrevoFeedbackScope::Route> OmbrevoFeedbackScope::open(Handler onNotice) {
    auto route = std::make_shared<Route>();
    route->onNotice = std::move(onNotice);
    _routes->append(route);
    return route;
}

Task<bool> OmbrevoFeedbackScope::run(std::function<Task<bool>()> action, Handler onNotice) {
    // Declared before the action starts, so the route also closes when the action throws.
    const ombrevo_insert_action_detail::CloseRoute<Routes, Route> closing{_routes, open(std::move(onNotice))};
    co_return co_await action();
}

void OmbrevoFeedbackScope::runNow(const std::function<void()> &action, Handler onNotice) {
    const ombrevo_insert_action_detail::CloseRoute<Routes, Route> closing{_routes, open(std::move(onNotice))};
    action();
}

bool OmbrevoFeedbackScope::route(const QString &notice) const {
    // Searched from the newest backwards, so an inner action receives the notice before the outer
    // one that is still running.
    for (auto it = _routes->crbegin(); it != _routes->crend(); ++it)
        if ((*it)->active && (*it)->onNotice) {
            // The copy stays valid even if the handler closes its own route, and the iterator is
            // not used after the call.
            const Handler handler = (*it)->onNotice;
            handler(notice);
            return true;
        }
    return false;
}

std::function<void(QString text)> ombrevoInsertStep(QPointer<OmbrevoController> controller,
                                                    std::function<void(QString text)> insert,
                                                    std::optional<OmbrevoFeedbackScope> feedback) {
    // The captured scope is a copy that shares its route list with the composer's, so a route
    // opened here is seen there.
    return [controller, insert = std::move(insert), feedback = std::move(feedback)](QString text) mutable {
        const auto keep = [controller](QString notice) {
            if (controller && !controller->disposed) controller->notice = notice;
        };
        if (feedback) feedback->runNow([&insert, &text]() { insert(text); }, keep);
        else insert(text);
    };
}

// isReady, validate, readText and onInserted stay unset for the caller to fill; run refuses
// without the first two, and without readText the text counts as empty.
OmbrevoInsertAction::Steps ombrevoInsertSteps(QPointer<QObject> host, QPointer<OmbrevoController> controller,
                                              std::optional<OmbrevoInsertGuard> guard,
                                              std::function<void(QString text)> insert,
                                              std::optional<OmbrevoFeedbackScope> feedback) {
    OmbrevoInsertAction::Steps steps;
    steps.guard = std::move(guard);
    if (insert) steps.insert = ombrevoInsertStep(std::move(controller), std::move(insert), std::move(feedback));
    steps.isMounted = [host]() { return bool(host); };
    return steps;
}

} // namespace kavelin::ombrevo
