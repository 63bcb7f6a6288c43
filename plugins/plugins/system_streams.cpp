/*
 * Adapts the program's arguments and Qt's network and application signals to listener interfaces.
 * Each class answers a direct question about the present and passes later changes to the listeners
 * registered with it; the two system classes translate Qt's values first.
 */
#include "plugins/system_streams.h"

#include <QGuiApplication>
#include <QNetworkInformation>
#include <QRegularExpression>

ArgumentLaunchLinks::ArgumentLaunchLinks(const QStringList &arguments) : _initial(findLink(arguments)) {}

Subscription ArgumentLaunchLinks::onLink(std::function<void(const QString &)> listener) {
    return _links.listen(std::move(listener));
}

std::optional<QString> ArgumentLaunchLinks::findLink(const QStringList &arguments) {
    static const QRegularExpression link(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    for (const auto &argument : arguments)
        if (link.match(argument).hasMatch()) return argument;
    return std::nullopt;
}

SystemConnectivity::SystemConnectivity() {
    if (QNetworkInformation::loadDefaultBackend()) {
        auto *info = QNetworkInformation::instance();
        // With _context as receiver, Qt drops the connection when this object is destroyed, so the
        // lambda does not run on a dead `this`.
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, &_context,
                         [this](QNetworkInformation::Reachability) { _changes.notify(isOnline()); });
    }
}

SystemConnectivity::~SystemConnectivity() = default;

bool SystemConnectivity::isOnline() const {
    auto *info = QNetworkInformation::instance();
    if (!info) return true;
    const auto reachability = info->reachability();
    // Only a definite Disconnected counts as offline; Unknown, Local and Site count as online.
    return reachability != QNetworkInformation::Reachability::Disconnected;
}

Subscription SystemConnectivity::onChanged(std::function<void(bool)> listener) {
    return _changes.listen(std::move(listener));
}

namespace {
AppLifecycleState fromQt(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::paused;
    }
    // Reached only for a value outside the listed states; the switch has no default.
    return AppLifecycleState::inactive;
}
} // namespace

SystemAppLifecycle::SystemAppLifecycle() {
    // Under a plain QCoreApplication the cast gives null, and no change is reported.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QObject::connect(app, &QGuiApplication::applicationStateChanged, &_context,
                         [this](Qt::ApplicationState state) { _changes.notify(fromQt(state)); });
    }
}

SystemAppLifecycle::~SystemAppLifecycle() = default;

AppLifecycleState SystemAppLifecycle::state() const {
    return fromQt(QGuiApplication::applicationState());
}

Subscription SystemAppLifecycle::onChanged(std::function<void(AppLifecycleState)> listener) {
    return _changes.listen(std::move(listener));
}
