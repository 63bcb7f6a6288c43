#pragma once

#include "runtime/async/task.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kavelin::sso {

// The in-app route an agent wanted before a sign-on began, remembered in the composition root's
// sign-on state (never on disk), and only when it is one of the known pages with workspace and
// conversation ids.
class KavelinSsoReturnRoute final {
public:
    KavelinSsoReturnRoute() = delete;
    static std::optional<QString> sanitize(const std::optional<QString> &route);
    static const QStringList &allowedPaths();
};

void rememberSsoReturnRoute(const QString &route);
std::optional<QString> consumeSsoReturnRoute();

// The system browser. The launch fails when the launcher is missing or answers that it could
// not open the address, so a browser that did not open is never taken for a success.
class KavelinBrowserOpenError : public std::runtime_error {
public:
    KavelinBrowserOpenError() : std::runtime_error("browser_not_opened") {}
};

namespace browser {
using Opener = std::function<Task<bool>(QUrl url)>;
Task<void> redirectBrowserTo(QUrl uri);
// The same, answering whether the browser opened instead of throwing.
Task<bool> tryRedirectBrowserTo(QUrl uri);
// Tests replace the launcher (an empty opener restores the plug-in's).
void setOpener(Opener opener);
} // namespace browser

} // namespace kavelin::sso
