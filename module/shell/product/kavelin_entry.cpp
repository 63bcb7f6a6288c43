/*
 * Turns the launch link into a start address and capture, then creates the start-up view in the
 * host widget. The link is read before the font wait, and the view gets both results along with
 * the bootstrap function to call.
 */
#include "product/kavelin_entry.h"

#include "plugin_api/launch_links.h"
#include "app_services/host_plugins.h"
#include "product/kavelin_startup_app.h"
#include "sso/kavelin_sso_contract.h"
#include "startup/kavelin_bootstrap.h"
#include "app_services/kavelin_remote_font_loader.h"

#include <QLayout>
#include <QPointer>
#include <QWidget>

namespace kavelin::shell {

using namespace kavelin::services;
using namespace kavelin::startup;
using namespace kavelin::widgets;

namespace entry {

InitialLocation initialLocationOf(const std::optional<QString> &link) {
    InitialLocation location;
    location.capture = link ? KavelinInitialLocationCapture::parseNativeUri(*link) : KavelinInitialLocationCapture::nonWeb();
    // The callback test comes first, so such a link never reaches the branch that keeps the whole
    // address, query included.
    if (location.capture->callbackPathDetected)
        location.initialUri = QString::fromLatin1(KavelinSsoContract::callbackPath);
    else if (link && launch_links::isOnWebAppOrigin(*link))
        location.initialUri = link->trimmed();
    else
        location.initialUri = QStringLiteral("/");
    return location;
}

Task<void> run(QWidget *view) {
    QPointer<QWidget> host = view;
    const auto links = host_plugins::get<LaunchLinks>();
    const InitialLocation location = initialLocationOf(links ? links->initialLink() : std::nullopt);
    try {
        co_await KavelinRemoteFontLoader::shared().ensurePrimaryLoaded();
    } catch (...) {
        // Fonts fall back to the theme's families.
    }
    // The host may have been destroyed during the font wait; the QPointer is then null and no view
    // is created.
    if (!host) co_return;
    auto *startup = new KavelinStartupApp([]() { return initializeKavelin(); }, location.initialUri, location.capture, host);
    if (host->layout()) host->layout()->addWidget(startup);
    startup->show();
    // Requested after the view is shown, so these fonts do not hold up the first display.
    KavelinRemoteFontLoader::shared().ensureSecondaryLoaded();
}

} // namespace entry

} // namespace kavelin::shell
