#pragma once

#include "plugin_api/subscription.h"
#include "sso/kavelin_initial_location_capture.h"
#include "startup/kavelin_bootstrap_result.h"

#include <QWidget>
#include <memory>

class Navigator;
class KavelinThemeController;
class KavelinFeedbackRoot;

// The application frame once the bootstrap succeeded: the program's one navigator on the route
// table, inside the program-wide layers (feedback root, live product access, theme scope,
// privacy session gate), and the sign-on callback links that arrive while it runs.
class KavelinApp final : public QWidget {
    Q_OBJECT
public:
    KavelinApp(KavelinBootstrapResult bootstrap, QString initialUri, KavelinCaptureRef capture, QWidget *parent = nullptr);
    ~KavelinApp() override;

    Navigator *navigator() const { return _navigator; }
    KavelinThemeController *themeController() const { return _theme; }
    // A link handed over while the program runs; false when it was ignored.
    bool handleNativeLink(const QString &link);

private:
    KavelinBootstrapResult _bootstrap;
    KavelinCaptureRef _capture;
    KavelinThemeController *_theme;
    Navigator *_navigator;
    KavelinFeedbackRoot *_feedback = nullptr;
    Subscription _links;
};
