#pragma once

#include "runtime/async/abort_signal.h"
#include "runtime/async/task.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <stdexcept>

class Clock;

namespace supabase {
class HttpTransport;
}

namespace kavelin::sso {

// A refused sign-on exchange or session, with one of the exchange codes.
class KavelinSsoExchangeException : public std::runtime_error {
public:
    explicit KavelinSsoExchangeException(QString code) : std::runtime_error("sso_exchange_failed"), code(std::move(code)) {}
    QString code;
};

// The workspace or conversation a hand-off leads to; identifiers are lower-case UUIDs.
struct KavelinSsoConversationTarget {
    QString workspaceId;
    std::optional<QString> conversationId;
    QString route() const;
};

struct KavelinSsoSessionPayload {
    QString refreshToken;
    std::optional<QString> accessToken;
    std::optional<KavelinSsoConversationTarget> target;
    bool isValid() const { return !refreshToken.trimmed().isEmpty(); }
};

// Exchanges a callback's one-time code and state with the sign-on hand-off edge function.
class KavelinSsoExchangeClient final {
public:
    KavelinSsoExchangeClient(QUrl endpoint, Clock &clock);
    ~KavelinSsoExchangeClient();

    // `codeVerifier`: the proof key of a flow this client started (none for a hand-off).
    Task<KavelinSsoSessionPayload> exchange(QString code, QString state, std::optional<QString> codeVerifier,
                                            AbortSignal abort, qint64 timeoutMicros);

    QUrl exchangeUrl() const;
    // The typed target of a 2xx answer; raises "target_contract_invalid" or "target_invalid".
    static std::optional<KavelinSsoConversationTarget> parseAcknowledgedTarget(json::View answer);

private:
    QUrl _endpoint;
    std::unique_ptr<supabase::HttpTransport> _transport;
};

// The French sentence of an exchange code.
QString kavelinFriendlyExchangeError(const QString &code);

} // namespace kavelin::sso
