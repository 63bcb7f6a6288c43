#pragma once

#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"

#include <QString>
#include <optional>
#include <stdexcept>

namespace kavelin::message {

// A calling failure named by its code: a record whose rules an answer breaks ("INVALID_CALL_STATE"),
// or a check of the repository ("AUTH_CHANGED").
class WhatsAppCallingError final : public std::runtime_error {
public:
    explicit WhatsAppCallingError(QString code) : std::runtime_error(code.toStdString()), _code(std::move(code)) {}
    const QString &code() const { return _code; }

private:
    QString _code;
};

// The longest session description taken, in UTF-8 bytes, the local offer's as WhatsApp's answer's.
constexpr qsizetype kWhatsAppSdpMaxBytes = 65'536;

// Records of the WhatsApp calling function's answers. Every reader checks the whole answer and
// throws WhatsAppCallingError; integer times are milliseconds since the epoch, in UTC.

struct WhatsAppPermissionRequestAvailability {
    QString availability = QStringLiteral("not_ready");
    QString bodyText;
    QString requestMode = QStringLiteral("interactive");
    std::optional<QString> requestId;
    std::optional<QString> state;

    // Offerable: "available" with a text, and no request whose outcome is still open.
    bool available() const;
    static WhatsAppPermissionRequestAvailability fromMap(json::View map);
};

struct WhatsAppCallingStatus {
    QString configurationStatus;
    QString transport;
    QString media;
    Instant observedAt;
    bool integrationReady = false;
    bool canStartCall = false;
    bool canRequestPermission = false;
    WhatsAppPermissionRequestAvailability permissionRequest;

    static WhatsAppCallingStatus fromMap(json::View map);
};

struct WhatsAppCallActivity {
    QString requestState;
    int callCount = 0;
    std::optional<Instant> lastRequestedAt;

    static WhatsAppCallActivity fromMap(json::View map);
};

struct WhatsAppCallPermission {
    QString status;
    bool providerAllowsStart = false;
    bool providerAllowsRequest = false;
    Instant observedAt;
    std::optional<Instant> expiresAt;
    std::optional<WhatsAppCallActivity> activity;

    static WhatsAppCallPermission fromMap(json::View map);
};

struct WhatsAppCallState {
    QString state;
    std::optional<QString> sessionId;
    qint64 version = 0;
    bool terminationPending = false;
    std::optional<Instant> connectedAt;
    std::optional<Instant> endedAt;

    bool terminal() const;
    static WhatsAppCallState fromMap(json::View map);
};

struct WhatsAppActiveCall {
    QString commandId;
    WhatsAppCallState state;

    // None for the "no active call" answer.
    static std::optional<WhatsAppActiveCall> fromMap(json::View map);
};

struct WhatsAppCallAnswer {
    QString status;
    std::optional<QString> answer;

    // `now`: the present moment as the server counts it; a ready answer must expire after it.
    static WhatsAppCallAnswer fromMap(json::View map, Instant now);
};

struct WhatsAppPermissionRequestResult {
    QString requestId;
    QString state;

    static WhatsAppPermissionRequestResult fromMap(json::View map);
};

} // namespace kavelin::message
