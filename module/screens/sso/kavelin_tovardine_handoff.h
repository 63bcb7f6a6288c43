#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace supabase {
class HttpTransport;
}

namespace kavelin::sso {

// A refused or unconfirmed hand-off to the follow-up product: "session_not_found",
// "workspace_invalid", "queue_delay_entry_invalid", "target_not_confirmed", "redirect_invalid", or
// the server's own code (lower case, spaces as "_"). The codes never reach the screen.
class KavelinTovardineHandoffException : public std::runtime_error {
public:
    explicit KavelinTovardineHandoffException(QString code)
        : std::runtime_error("tovardine_handoff_failed"), code(std::move(code)) {}
    QString code;
};

// Asks the sign-on hand-off function for a one-time sign-on into the follow-up product on one
// workspace (its list, or one Queue Delay entry), and answers its redirect only once the
// function acknowledged exactly that target and the redirect carries the state sent.
class KavelinTovardineHandoffClient {
public:
    // The request has a limit of its own, so that a waiting control never stays busy for ever.
    static constexpr qint64 timeoutMicros = 20LL * 1000 * 1000;

    explicit KavelinTovardineHandoffClient(QUrl endpoint = {}, Clock &clock = Clock::shared());
    virtual ~KavelinTovardineHandoffClient();

    virtual Task<QUrl> create(QString accessToken, std::optional<QString> queueDelayEntryId, QString workspaceId);
    QUrl createUrl() const;

private:
    QUrl _endpoint;
    std::unique_ptr<supabase::HttpTransport> _transport;
};

// Whether `uri` is a direct link to the follow-up product's Queue Delay page of a workspace.
class KavelinTovardineNavigationTarget final {
public:
    KavelinTovardineNavigationTarget() = delete;
    static bool accepts(const QUrl &uri);
};

// Opens a follow-up product address in the system browser, only when it is a direct Queue Delay
// link or a sign-on redirect with its one state; anything else opens nothing and answers false.
Task<bool> launchKavelinTovardine(QUrl uri);

// A place reserved before a hand-off where its redirect is shown later; on the desktop it holds
// nothing and shows the redirect in the system browser.
class KavelinExternalTab final {
public:
    Task<bool> navigate(QUrl uri) const;
};
KavelinExternalTab reserveKavelinTab();

// One opening of the follow-up product. Without a token, the backend client's current session
// gives it, and that session's user must still be the signed-in one before and after the request.
struct KavelinTovardineOpening {
    QString workspaceId;
    std::optional<QString> queueDelayEntryId;
    std::optional<QString> accessToken;
    KavelinTovardineHandoffClient *handoffClient = nullptr; // none: a new client
    std::function<Task<bool>(QUrl)> launcher;               // none: the reserved tab
    std::optional<KavelinExternalTab> reservedTab;
    std::function<bool()> sourceSessionIsCurrent;
};

// Every failure answers false and shows nothing: the callers say their own sentence.
Task<bool> openTovardine(KavelinTovardineOpening opening);
Task<bool> openTovardineWorkspace(QString workspaceId);
Task<bool> openTovardineQueueDelay(KavelinTovardineOpening opening);

} // namespace kavelin::sso
