#pragma once

#include "runtime/json/json.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace standin {

class CallAnswerer;
class StandinServer;

// What the calling function keeps beside the tables: each conversation's call permission and
// number capabilities as the provider reports them, the call commands, and the switches a test
// turns to make the function misbehave.
struct CallingRpcsState {
    struct Command {
        QString conversationId;
        QString state; // reserved … cancelled
        QString sessionId;
        qint64 version = 1;
        bool terminationPending = false;
        QString connectedAt; // ISO-8601 or empty
        QString endedAt;
    };
    QHash<QString, Json> permissionByConversation;   // "permission" result without "observedAt"
    QHash<QString, Json> capabilitiesByConversation; // overrides of the number's capabilities
    QHash<QString, Command> commands;                // command id → command
    QHash<QString, QString> activeByConversation;    // conversation id → open command id
    QHash<QString, QString> requestIdByCommand;      // permission requests, for replay
    struct Watched {
        QString requestId;
        QString userId; // the agent who asked
        QString workspaceId;
        QString conversationId;
    };
    QList<Watched> watched;                          // the requests each agent watches
    QHash<QString, qint64> grantAtMillis;            // conversation → when its customer allows calls
    // WhatsApp's answer to a call session's offer, as "call_answer" returns it ({status, answer,
    // expires_at}); a session without one is still "waiting". Set by the media answerer, or by a test.
    QHash<QString, Json> answerBySession;
    // WhatsApp's media end of each session, where the build has one (`CallAnswerer`): it answers the
    // connect's offer for real and the call turns "connected" when its link is up. Tests that script
    // the answer turn it off.
    bool answerMedia = true;
    QHash<QString, std::shared_ptr<CallAnswerer>> answerers;            // session id → its media end
    std::function<void(const QString &sessionId, double rmsDb)> heard; // what a media end hears

    // Calls between two members, by call id: who may join "call:<id>", and how each ended.
    struct MemberCall {
        QString callerId;
        QString calleeId;
        QString status = QStringLiteral("ringing"); // "ended", "rejected"
    };
    QHash<QString, MemberCall> memberCalls;

    // Switches.
    bool hang = false;                      // never answer
    std::optional<QString> answerMode;      // answer with this "mode" instead of the one asked
    std::optional<QString> answerContract;  // answer with this contract instead of the mode's
    qint64 clockSkewMicros = 0;             // the server's clock (stamps, Date header) runs this far ahead
    std::optional<QString> failWith;        // answer 503 with this server code
};

// The edge function "kavelin-whatsapp-calling": modes "capabilities", "permission",
// "request_permission", "active_call", "connect", "command_read", "cancel_command" and
// "call_answer" (for an agent of the session's workspace; WhatsApp's answer comes from the
// stand-in's own WebRTC end, which answers the connect's offer, where the build has one) in the
// envelope `{ok, mode, contract_version, result}` of their contract, for an active agent of the
// conversation's workspace only. Refusals answer non-2xx with the server's code in "error".
// Also the RPC `kavelin_whatsapp_call_permission_watch_v1`: the caller's own requests, with the
// contact's name; the member calls' `chat.join_call_v1` and `chat.end_call_v1`, for the call's two
// members only, and the private channels "call:<id>", which only they may join. Seeds the WhatsApp conversations of Boutique Douala at each permission stage;
// the customer of the "pending" one allows calls 90 s after the start (on the model's clock).
std::shared_ptr<CallingRpcsState> installCallingRpcs(StandinServer &server);

// The seeded Boutique Douala conversations, by the stage their permission is seeded at.
namespace calling_seed {
inline constexpr const char *kReady = "ready";             // permanent, no call yet
inline constexpr const char *kUnrequested = "unrequested"; // never asked
inline constexpr const char *kPending = "pending";         // asked, no answer yet
inline constexpr const char *kOnce = "once";               // temporary, one call placed
inline constexpr const char *kRepeated = "repeated";       // permanent, three calls placed
inline constexpr const char *kExpired = "expired";         // temporary, expired
inline constexpr const char *kPaused = "paused";           // granted, the provider forbids a start
inline constexpr const char *kOpenCall = "open_call";      // granted, a call still open
inline constexpr const char *kUnknown = "unknown";         // the provider cannot tell
inline constexpr const char *kRefused = "refused";         // WhatsApp refused the request
} // namespace calling_seed
// The conversation seeded at `stage` (empty when the seed has too few WhatsApp conversations).
QString callingSeedConversation(const StandinServer &server, const QString &stage);

} // namespace standin
