#pragma once

#include "runtime/async/task.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::ombrevo {

class OmbrevoController;

// The composer's authorisation before an offer text enters its draft, and its still-current test.
struct OmbrevoInsertGuard {
    std::function<Task<bool>()> authorize;
    std::function<bool()> isCurrent;
};

// One insertion at a time from an offer sheet or settlement panel: guarded, validated, current
// after every wait.
class OmbrevoInsertAction final {
public:
    struct Steps {
        std::optional<OmbrevoInsertGuard> guard;
        std::function<void(QString text)> insert; // none: nothing can be inserted
        std::function<bool()> isMounted;
        std::function<bool()> isReady;
        std::function<QString()> readText;
        std::function<Task<bool>()> validate;
        std::function<void()> onInserted;
    };

    bool busy() const { return _busy; }
    // False for every refusal (busy, unmounted, not ready, refused, failed validation, empty
    // text); real failures propagate after `busy` is reset.
    Task<bool> run(Steps steps);
    // `run` on `action`, held for the whole run; a real failure is only written to the debug log,
    // after `failureLog`.
    static Task<void> runLogged(std::shared_ptr<OmbrevoInsertAction> action, Steps steps, QString failureLog);

private:
    bool _busy = false;
};

// Routes the composer's notices into the offer sheet while one of its insertions or sends runs.
// It lives on the composer that built the bridge: nothing process-wide.
class OmbrevoFeedbackScope final {
public:
    using Handler = std::function<void(QString notice)>;

    // Runs `action` with a route to `onNotice`, active until the action's task ends.
    Task<bool> run(std::function<Task<bool>()> action, Handler onNotice);
    // The same for an action that ends at once.
    void runNow(const std::function<void()> &action, Handler onNotice);
    // Hands the notice to the newest active route; false when none takes it.
    bool route(const QString &notice) const;

private:
    struct Route {
        Handler onNotice;
        bool active = true;
    };
    using Routes = QList<std::shared_ptr<Route>>;
    std::shared_ptr<Route> open(Handler onNotice);

    // Shared with the running actions, which may outlive the scope.
    std::shared_ptr<Routes> _routes = std::make_shared<Routes>();
};

// The insertion step of an offer sheet or settlement panel: `insert`, the composer's notices it
// raises (through `feedback`, when the composer gave one) kept as the controller's notice while
// the controller is there and not disposed.
std::function<void(QString text)> ombrevoInsertStep(QPointer<OmbrevoController> controller,
                                                    std::function<void(QString text)> insert,
                                                    std::optional<OmbrevoFeedbackScope> feedback);
// The steps every insertion of a sheet or panel starts from: the composer's `guard`, `insert` as
// `ombrevoInsertStep` makes it (none without it), and mounted while `host` lives.
OmbrevoInsertAction::Steps ombrevoInsertSteps(QPointer<QObject> host, QPointer<OmbrevoController> controller,
                                              std::optional<OmbrevoInsertGuard> guard,
                                              std::function<void(QString text)> insert,
                                              std::optional<OmbrevoFeedbackScope> feedback);

} // namespace kavelin::ombrevo
