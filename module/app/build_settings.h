#pragma once

#include <QString>

// Settings fixed when the module is built (see cmake/KavelinSettings.cmake).
namespace buildsettings {

QString approvedOrigin();
QString backendUrl();
// Empty when the build carries none; the bootstrap then asks the runtime configuration.
QString publishableKey();
QString appVersion();
int appBuild();

} // namespace buildsettings
