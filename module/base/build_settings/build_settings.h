#pragma once

#include <QString>

namespace kavelin::app {

// Settings fixed when the module is built (see cmake/KavelinSettings.cmake).
namespace build_settings {

QString approvedOrigin();
QString backendUrl();
// Empty when the build carries none; the bootstrap then asks the runtime configuration.
QString publishableKey();
// The maker's web services: central sign-on, this product's web app, the follow-up product.
QString ssoOrigin();
QString webAppOrigin();
QString followUpOrigin();
// The web app of the WhatsApp sending product (Mirlak).
QString mirlakOrigin();
// The forms product, whose host every employee invitation link carries.
QString formsOrigin();
// The host name of the invoicing product's web app (Quendo): the only host a hand-off link of
// the person-detection tool may point to.
QString quendoLaunchHost();
// The business's public web host name, which is also the shortcut of its web quick reply (the
// chat page's blank-area double tap and the composer's web action); empty: none.
QString webQuickReplyShortcut();
// Self-update: the release origin and the catalog's public key (hex, empty without one).
QString releaseOrigin();
QString releasePublicKey();
// Base addresses of the map tiles ("/{z}/{x}/{y}.png" is appended; only fetched on the approved
// origin) and of the web map page a shared location opens in the browser.
QString mapTileUrl();
QString webMapUrl();

} // namespace build_settings

} // namespace kavelin::app
