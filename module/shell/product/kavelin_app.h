#pragma once

#include "plugin_api/subscription.h"
#include "sso/kavelin_initial_location_capture.h"
#include "startup/kavelin_bootstrap_result.h"

#include <QWidget>
#include <memory>

namespace kavelin::message {
class KavelinFeedbackRoot;
}

namespace kavelin::theme {
class KavelinThemeController;
}

namespace kavelin::ui {
class Navigator;
}

namespace kavelin::shell {

using namespace kavelin::message;
using namespace kavelin::sso;
using namespace kavelin::startup;
using namespace kavelin::theme;
using namespace kavelin::ui;

// Makes French (France) the program's locale, dates and numbers included, and installs Qt's own
// French texts of its standard controls (context menus, dialogs) when the system has them.
void applyKavelinProgramLocale();

// The application frame once the bootstrap succeeded: the program's one navigator on the route
// table, inside the program-wide layers (feedback root, live product access, the typography of
// narrow windows, theme scope, privacy session gate), and the sign-on callback links that arrive
// while it runs.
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

} // namespace kavelin::shell
