/*
 * Sends the user to the product's portal page in the browser and shows how that went. The
 * constructor builds one column with a ring, a status line and three buttons, then queues a first
 * open() on the event loop. open() raises _opening, calls the launcher and stores its answer;
 * rebuild() turns _opening and _launched into what is visible, so the flags must change before it
 * runs.
 */
#include "access/product_discovery_redirect.h"

#include "access/kavelin_access_loading_page.h"
#include "access/product_discovery.h"
#include "plugin_api/url_launcher.h"
#include "app_services/host_plugins.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "ui/navigator.h"

#include <QLocale>
#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::access {

using namespace kavelin::services;
using namespace kavelin::ui;

ProductDiscoveryRedirect::ProductDiscoveryRedirect(QString productKey, std::function<void()> onRetry, Launcher launcher,
                                                   QWidget *parent)
    : QWidget(parent), _productKey(std::move(productKey)), _onRetry(std::move(onRetry)), _launcher(std::move(launcher)) {
    setObjectName(QStringLiteral("kavelin-product-discovery"));
    // Without a launcher from the caller, the host's plugin opens the address; a host that has
    // none counts as a failed opening, not as an error.
    if (!_launcher) {
        _launcher = [](const QUrl &url) {
            const auto launcher = host_plugins::get<UrlLauncher>();
            return launcher && launcher->open(url);
        };
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addStretch(1);
    _progress = new KavelinProgressRing(36, 3);
    column->addWidget(_progress, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    _status = new KavelinShellLabel(QString(), KavelinTextRole::bodyLarge);
    _status->setObjectName(QStringLiteral("kavelin-product-discovery-status"));
    _status->setAlignment(Qt::AlignHCenter);
    column->addWidget(_status);
    _actions = new QWidget;
    auto *buttons = new QVBoxLayout(_actions);
    buttons->setContentsMargins(0, 16, 0, 0);
    buttons->setSpacing(8);
    auto *discover = new KavelinShellButton(QStringLiteral("Découvrir le produit"), KavelinShellButton::Kind::filled,
                                            KavelinShellIcon::openInNew);
    connect(discover, &QAbstractButton::clicked, this, &ProductDiscoveryRedirect::open);
    buttons->addWidget(discover, 0, Qt::AlignHCenter);
    auto *refresh = new KavelinShellButton(QStringLiteral("Actualiser mes espaces"), KavelinShellButton::Kind::text);
    connect(refresh, &QAbstractButton::clicked, this, [this]() {
        // The call goes through a copy, because the callback may replace the page and destroy this
        // widget, and _onRetry with it, while it is still running.
        const std::function<void()> onRetry = _onRetry;
        if (onRetry) onRetry();
    });
    buttons->addWidget(refresh, 0, Qt::AlignHCenter);
    auto *back = new KavelinShellButton(QStringLiteral("Retour"), KavelinShellButton::Kind::text);
    connect(back, &QAbstractButton::clicked, this, [this]() {
        if (Navigator *navigator = Navigator::of(this); navigator && navigator->canPop()) navigator->pop();
    });
    _back = back;
    buttons->addWidget(back, 0, Qt::AlignHCenter);
    column->addWidget(_actions);
    column->addStretch(1);
    // Draws the opening state, as _opening starts out true: ring shown, buttons hidden.
    rebuild();

    // Once per view, right after its first frame, and only if it still exists then.
    QPointer self = this;
    // Queued, so the constructor returns and the caller can place the widget before open() runs.
    QMetaObject::invokeMethod(this, [self]() {
        if (!self || self->_openedOnce) return;
        self->_openedOnce = true;
        self->open();
    }, Qt::QueuedConnection);
}

QString ProductDiscoveryRedirect::languageCode() const {
    const QLocale current = locale();
    // A locale without a real language gives "fr"; another one passes on its code, so German gives
    // "de", which uriFor() then turns into "fr".
    if (current.language() == QLocale::AnyLanguage || current.language() == QLocale::C) return QStringLiteral("fr");
    return QLocale::languageToCode(current.language());
}

void ProductDiscoveryRedirect::open() {
    _opening = true;
    rebuild();
    bool launched = false;
    // uriFor() throws for a product without a portal page; that, like a throwing launcher, ends as
    // "not opened", so the view still leaves the opening state.
    try {
        launched = _launcher(ProductDiscovery::uriFor(_productKey, languageCode()));
    } catch (...) {
        launched = false;
    }
    _opening = false;
    _launched = launched;
    rebuild();
}

void ProductDiscoveryRedirect::rebuild() {
    _progress->setVisible(_opening);
    _status->setText(_opening ? QStringLiteral("Ouverture de la page officielle…")
                              : _launched ? QStringLiteral("La page du produit est ouverte dans votre navigateur.")
                                          : QStringLiteral("La page du produit n’a pas pu s’ouvrir."));
    _actions->setVisible(!_opening);
    // Looked up again on each rebuild, since the widget may not sit under a navigator yet while
    // its constructor runs.
    const Navigator *navigator = Navigator::of(this);
    _back->setVisible(navigator && navigator->canPop());
}

QWidget *ProductDiscoveryRedirect::page(QString productKey, std::function<void()> onRetry, Launcher launcher) {
    return new KavelinShellPage(nullptr, new ProductDiscoveryRedirect(std::move(productKey), std::move(onRetry),
                                                                      std::move(launcher)));
}

} // namespace kavelin::access
