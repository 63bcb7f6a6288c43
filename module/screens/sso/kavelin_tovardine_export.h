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

// Why a session could not be handed to the follow-up product: "source_session_missing",
// "source_session_changed", "source_handoff_failed", "source_handoff_contract_invalid",
// "source_handoff_redirect_invalid". Never shown: every failure ends at the product's sign-in.
class KavelinSourceExportError : public std::runtime_error {
public:
    explicit KavelinSourceExportError(QString code) : std::runtime_error("source_export_failed"), code(std::move(code)) {}
    QString code;
};

struct KavelinSourceSession {
    QString userId;
    QString accessToken;
};

// A verified redirect and whether the session that asked for it is still the signed-in one.
struct KavelinSourceHandoff {
    QUrl uri;
    std::function<bool()> isCurrent;
};

// The untargeted hand-off: a one-time sign-on into the follow-up product for the caller's
// session, within 20 s; the redirect must carry the state sent and a well-formed code.
class KavelinTovardineSourceClient {
public:
    static constexpr qint64 timeoutMicros = 20LL * 1000 * 1000;
    explicit KavelinTovardineSourceClient(QUrl endpoint = {}, Clock &clock = Clock::shared());
    virtual ~KavelinTovardineSourceClient();

    virtual Task<QUrl> create(QString accessToken);
    void close();

private:
    QUrl _endpoint;
    Clock &_clock;
    std::unique_ptr<supabase::HttpTransport> _transport;
};

// The export of the current session, over four functions so that each step can be scripted.
class KavelinTovardineSourceExport {
public:
    std::function<Task<std::optional<KavelinSourceSession>>()> readSession;
    std::function<std::optional<QString>()> currentUserId;
    std::function<bool()> isSignedOut;
    std::function<Task<QUrl>(QString accessToken)> createHandoff;

    // The user is checked before and after the request, and again by `isCurrent`.
    Task<KavelinSourceHandoff> prepare() const;

    // Over the process's backend client: its session (refreshed first when it expires within
    // 30 s, a refresh that brings another user counts as none) and a source client closed after.
    static Task<KavelinSourceHandoff> fromCurrentSession(QUrl endpoint = {}, Clock &clock = Clock::shared());
    // The follow-up product's own sign-in, where every failure ends.
    static QUrl manualLoginUri();
};

// The backend client's current session as the export reads it, or nothing.
Task<std::optional<KavelinSourceSession>> readKavelinSourceSession(Clock &clock = Clock::shared());

} // namespace kavelin::sso
