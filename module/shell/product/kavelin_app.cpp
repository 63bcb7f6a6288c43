#include "product/kavelin_app.h"

#include "feedback/kavelin_feedback_root.h"
#include "inbox_kit/kavelin_mobile_typography.h"
#include "navigation/kavelin_app_navigation.h"
#include "plugin_api/launch_links.h"
#include "updates/kavelin_native_update_footer.h"
#include "privacy/kavelin_tutorial_session_gate.h"
#include "app_services/current_route_service.h"
#include "app_services/host_plugins.h"
#include "shell_gate/kavelin_access_bridge.h"
#include "product/kavelin_initial_route.h"
#include "product/kavelin_route_map.h"
#include "sso/kavelin_sso_contract.h"
#include "sso/kavelin_sso_url_text.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/closing_input_guard.h"
#include "ui/wheel_focus_guard.h"
#include "ui/navigator.h"
#include "runtime/diagnostics/debug_log.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <QVBoxLayout>

namespace kavelin::shell {

using namespace kavelin::navigation;
using namespace kavelin::privacy;
using namespace kavelin::services;

void applyKavelinProgramLocale() {
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    static bool translated = false;
    if (translated || !QCoreApplication::instance()) return;
    translated = true;
    auto *qtTexts = new QTranslator(QCoreApplication::instance());
    if (qtTexts->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTexts);
    else {
        // Standard buttons and input menus then speak English: the catalog's package is missing.
        debuglog::write(QStringLiteral("[APP]"), QStringLiteral("Qt French texts unavailable"));
        delete qtTexts;
    }
}

KavelinApp::KavelinApp(KavelinBootstrapResult bootstrap, QString initialUri, KavelinCaptureRef capture, QWidget *parent)
    : QWidget(parent), _bootstrap(std::move(bootstrap)),
      _capture(capture ? std::move(capture) : KavelinInitialLocationCapture::nonWeb()),
      _theme(new KavelinThemeController(this)) {
    setObjectName(QStringLiteral("kavelin_app"));
    applyKavelinProgramLocale();
    // Native menus and combo lists close outside any overlay: the guard watches them too.
    ui::ClosingInputGuard::install();
    ui::WheelFocusGuard::install();
    setWindowTitle(QStringLiteral("Kavelin"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // Outermost first: feedback root (this frame), live product access, the typography of narrow
    // windows, theme scope, the update footer, the privacy session gate, then the navigator.
    _navigator = new Navigator;
    const KavelinBootstrapResult bootstrapResult = _bootstrap;
    const KavelinCaptureRef launchCapture = _capture;
    _navigator->setUnknownRoute([bootstrapResult, launchCapture](const RouteSettings &route) {
        return KavelinRouteMap::routeFor(route, bootstrapResult, launchCapture);
    });
    auto *privacyGate = new KavelinTutorialSessionGate(_navigator);
    auto *themed = new QWidget;
    auto *themedLayout = new QVBoxLayout(themed);
    themedLayout->setContentsMargins(0, 0, 0, 0);
    // The update bar under every screen, inside the theme and outside the privacy gate.
    themedLayout->addWidget(new native_updates::KavelinNativeUpdateFooter(
        privacyGate, native_updates::KavelinNativeUpdateService::configured()));
    KavelinThemeScope::install(themed, _theme);
    KavelinMobileTypography::install(themed);
    QWidget *live = access_bridge::liveProductAccessBoundary(QStringLiteral("kavelin"), themed);
    layout->addWidget(live);
    _feedback = KavelinFeedbackRoot::install(this);
    KavelinNotificationNavigation::instance().attach(_navigator, _feedback);
    _navigator->addObserver(&CurrentRouteService::instance().observer());

    // Exactly one initial page, however nested its path.
    _navigator->pushNamed(KavelinInitialRoute::resolve(initialUri));

    if (const auto links = host_plugins::get<LaunchLinks>()) {
        QPointer<KavelinApp> self = this;
        _links = links->onLink([self](const QString &link) {
            if (self) self->handleNativeLink(link);
        });
    }
}

KavelinApp::~KavelinApp() {
    _links.reset();
}

namespace {
constexpr const char *kTovardineExportPath = "/auth/tovardine/export";
} // namespace

bool KavelinApp::handleNativeLink(const QString &link) {
    if (!launch_links::isOnWebAppOrigin(link)) return false;
    const auto address = sso_url::splitAbsolute(link.trimmed());
    if (!address) return false;
    // The follow-up export link goes where it goes at a first start.
    if (address->path == QLatin1String(kTovardineExportPath)) {
        Navigator *navigator = KavelinNotificationNavigation::instance().navigator();
        if (!navigator) return false;
        navigator->pushNamed(KavelinInitialRoute::resolve(link));
        return true;
    }
    if (address->path != QString::fromLatin1(KavelinSsoContract::callbackPath)) return false;
    const KavelinCaptureRef capture = KavelinInitialLocationCapture::parseNativeUri(link);
    if (!capture->callbackPathDetected) return false;
    Navigator *navigator = KavelinNotificationNavigation::instance().navigator();
    if (!navigator) return false;
    // Under its bare path: the code and the state live only in the capture.
    navigator->pushNamed(QString::fromLatin1(KavelinSsoContract::callbackPath),
                         {{QString::fromLatin1(KavelinRouteMap::captureArgument), QVariant::fromValue(capture)}});
    return true;
}

} // namespace kavelin::shell
