/*
 * Declares the widget that owns the start-up sequence and reports its progress. beginStartup
 * launches an attempt, whose outcome selects the next Panel value, and panelChanged announces each
 * switch. The accessors expose the same state for reading only.
 */
#pragma once

#include "runtime/async/task.h"
#include "sso/kavelin_initial_location_capture.h"
#include "startup/kavelin_bootstrap_result.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "product/kavelin_app.h"

namespace kavelin::theme {
class KavelinThemeController;
}

namespace kavelin::shell {

using namespace kavelin::sso;
using namespace kavelin::startup;
using namespace kavelin::theme;

// The first view: a start-up panel while the initializer prepares the backend, an error panel
// (with "Réessayer" when a retry can help), then the root application for good.
class KavelinStartupApp final : public QWidget {
    Q_OBJECT
public:
    using Initializer = std::function<Task<KavelinBootstrapResult>()>;
    enum class Panel { loading, error, app };

    KavelinStartupApp(Initializer initializer, QString initialUri, KavelinCaptureRef capture, QWidget *parent = nullptr);

    // Does nothing while an attempt is pending or once the application is shown.
    void beginStartup();
    Panel panel() const { return _panel; }
    bool starting() const { return _starting; }
    bool retryOffered() const { return _retryOffered; }
    // Null until an attempt has succeeded.
    KavelinApp *app() const { return _app; }
    // Counts attempts actually started, the first included; ignored calls do not add to it.
    int attempts() const { return _attempts; }

    static bool offersRetry(const std::optional<KavelinBootstrapResult> &outcome);

signals:
    void panelChanged(KavelinStartupApp::Panel panel);

private:
    Task<void> attempt();
    void showPanel(Panel panel, const std::optional<KavelinBootstrapResult> &outcome = std::nullopt);

    Initializer _initializer;
    QString _initialUri;
    KavelinCaptureRef _capture;
    KavelinThemeController *_theme;
    QWidget *_frame;
    // Clears itself when the panel is destroyed, so showPanel never hides a dead one.
    QPointer<QWidget> _current;
    QPointer<KavelinApp> _app;
    Panel _panel = Panel::loading;
    bool _starting = false;
    bool _retryOffered = false;
    int _attempts = 0;
};

} // namespace kavelin::shell
