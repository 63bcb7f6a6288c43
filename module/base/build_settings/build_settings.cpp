/*
 * Hands the program its origins, URLs and keys, each fixed at build time by a KAVELIN_ macro.
 * QStringLiteral needs a string literal, so an undefined or unquoted macro stops the build instead
 * of giving an empty setting, and a changed value takes effect only after recompiling.
 */
#include "build_settings/build_settings.h"

namespace kavelin::app {

namespace build_settings {

QString approvedOrigin() {
    return QStringLiteral(KAVELIN_APPROVED_ORIGIN);
}

QString backendUrl() {
    return QStringLiteral(KAVELIN_BACKEND_URL);
}

QString publishableKey() {
    return QStringLiteral(KAVELIN_PUBLISHABLE_KEY);
}

QString ssoOrigin() {
    return QStringLiteral(KAVELIN_SSO_ORIGIN);
}

QString webAppOrigin() {
    return QStringLiteral(KAVELIN_WEB_APP_ORIGIN);
}

QString followUpOrigin() {
    return QStringLiteral(KAVELIN_FOLLOWUP_ORIGIN);
}

QString mirlakOrigin() {
    return QStringLiteral(KAVELIN_MIRLAK_ORIGIN);
}

QString formsOrigin() {
    return QStringLiteral(KAVELIN_FORMS_ORIGIN);
}

QString quendoLaunchHost() {
    return QStringLiteral(KAVELIN_QUENDO_LAUNCH_HOST);
}

QString webQuickReplyShortcut() {
    // Trimmed here, so a shortcut defined as blanks reaches callers as an empty string.
    return QStringLiteral(KAVELIN_WEB_QUICK_REPLY_SHORTCUT).trimmed();
}

QString releaseOrigin() {
    return QStringLiteral(KAVELIN_RELEASE_ORIGIN);
}

QString releasePublicKey() {
    return QStringLiteral(KAVELIN_RELEASE_PUBLIC_KEY);
}

QString mapTileUrl() {
    return QStringLiteral(KAVELIN_MAP_TILE_URL);
}

QString webMapUrl() {
    return QStringLiteral(KAVELIN_WEB_MAP_URL);
}

} // namespace build_settings

} // namespace kavelin::app
