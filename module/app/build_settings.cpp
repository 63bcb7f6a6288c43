/*
 * Returns settings compiled in as macros; each text macro must expand to a string literal, as
 * QStringLiteral requires, and the build number to an integer.
 */
#include "app/build_settings.h"

namespace buildsettings {

QString approvedOrigin() {
    return QStringLiteral(KAVELIN_APPROVED_ORIGIN);
}

QString backendUrl() {
    return QStringLiteral(KAVELIN_BACKEND_URL);
}

QString publishableKey() {
    return QStringLiteral(KAVELIN_PUBLISHABLE_KEY);
}

QString appVersion() {
    return QStringLiteral(KAVELIN_APP_VERSION);
}

int appBuild() {
    return KAVELIN_APP_BUILD;
}

} // namespace buildsettings
