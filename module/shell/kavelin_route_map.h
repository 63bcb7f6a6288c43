#pragma once

#include "sso/kavelin_initial_location_capture.h"
#include "startup/kavelin_bootstrap_result.h"
#include "ui/navigator.h"

class QWidget;

namespace kavelin::shell {

using namespace kavelin::sso;
using namespace kavelin::startup;
using namespace kavelin::ui;

// Builds the page of any route name: the path's page inside its session gate (the callback page
// checks the session itself), wrapped in a page feedback boundary.
class KavelinRouteMap final {
public:
    KavelinRouteMap() = delete;
    static constexpr const char *captureArgument = "capture";

    static QWidget *routeFor(const RouteSettings &settings, const KavelinBootstrapResult &bootstrap,
                             const KavelinCaptureRef &capture);
    // The page inside the boundary (for tests and the initial route).
    static QWidget *childFor(const QString &routeName, const KavelinBootstrapResult &bootstrap,
                             const KavelinCaptureRef &capture);
};

} // namespace kavelin::shell
