#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "calls/whatsapp_calling_records.h"
#include "runtime/clock/clock.h"

#include <QPointer>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// The client of the calling edge function "kavelin-whatsapp-calling": binds each request to the
// conversation's workspace, keeps the signed-in user unchanged across every wait, checks the
// answer's envelope and reads the result into its record. One per screen or watched item; a
// request in flight keeps what it needs, so the repository may go while one runs.
class WhatsAppCallingRepository final {
public:
    static constexpr const char *kFunction = "kavelin-whatsapp-calling";
    static constexpr qint64 kFunctionTimeoutMicros = 35'000'000;
    static constexpr qint64 kBindingTimeoutMicros = 10'000'000;

    // `expectedWorkspaceId` none: any workspace; `clock` none: the shared clock.
    WhatsAppCallingRepository(supabase::SupabaseClient *client, std::optional<QString> expectedWorkspaceId,
                              Clock *clock = nullptr);

    supabase::SupabaseClient *client() const;
    const std::optional<QString> &expectedWorkspaceId() const;

    Task<WhatsAppCallingStatus> capabilities(QString conversationId) const;
    Task<WhatsAppCallPermission> permission(QString conversationId) const;
    Task<WhatsAppPermissionRequestResult> requestPermission(QString conversationId, QString commandId) const;
    Task<std::optional<WhatsAppActiveCall>> active(QString conversationId) const;
    Task<WhatsAppCallState> connect(QString conversationId, QString commandId, QString offer) const;
    Task<WhatsAppCallState> lookup(QString conversationId, QString commandId) const;
    Task<WhatsAppCallState> cancelCommand(QString conversationId, QString commandId) const;
    // An answer whose session description passes 64 KiB fails with "INVALID_AUDIO_SESSION", as
    // applying it would; one far longer is refused while its bytes are read.
    Task<WhatsAppCallAnswer> answer(QString sessionId) const;

    // The present moment as the server counts it: the local clock moved by the offset the last
    // answer's Date header showed (none yet: the local clock).
    Instant serverNow() const;

    struct State;

private:
    std::shared_ptr<State> _state;
};

// A new random version-4 id in lower case, one per call attempt or permission request.
QString newWhatsAppCallCommandId();

// The French text for a failure of any calling operation; `fallback` for a failure with no known code.
QString callingReadFailureMessage(std::exception_ptr error, const QString &fallback);

} // namespace kavelin::message
