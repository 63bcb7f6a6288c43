#pragma once

#include "runtime/async/task.h"
#include "sso/kavelin_initial_location_capture.h"

#include <QString>
#include <optional>

class QWidget;

namespace kavelin::shell {

using namespace kavelin::sso;

// The module's entry routine: reads the launch link, loads the primary fonts, then shows the
// start-up view inside `view`.
namespace entry {

struct InitialLocation {
    KavelinCaptureRef capture;
    QString initialUri;
};
// The sign-on callback starts on its bare path; another link only when it is on the web-app
// origin; everything else on "/".
InitialLocation initialLocationOf(const std::optional<QString> &link);

Task<void> run(QWidget *view);

} // namespace entry

} // namespace kavelin::shell
