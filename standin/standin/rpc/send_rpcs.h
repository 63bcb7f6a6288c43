#pragma once

#include "runtime/clock/clock.h"
#include "runtime/json/json.h"

#include <QString>
#include <functional>

namespace standin {

class StandinServer;

// What the provider does with one send, as a test scripts it.
struct SendScript {
    enum class Kind {
        accept,        // stored and answered at once
        acceptPending, // accepted by the provider, stored `settleAfterMicros` later
        reject,        // refused with `status` and `code`; nothing stored (a 5xx is not remembered)
        okFalse,       // an answer of status 200 whose `ok` is false; nothing stored
        loseAnswer,    // stored, but the answer never comes (the caller's time-out decides)
        failLater,     // stored as sent, then failed by the provider with `code`
        dropRequest,   // never received: nothing stored, nothing remembered, no answer
        acceptPartial, // WhatsApp: only the first `acceptedUnits` units of the batch go out; the
                       // row says the batch is not whole, and no later call completes it
    };
    Kind kind = Kind::accept;
    int acceptedUnits = 1;
    int status = 422;
    QString code = QStringLiteral("WHATSAPP_WINDOW_EXPIRED");
    qint64 settleAfterMicros = seconds(2);
};

struct SendRpcsOptions {
    // When the provider's callbacks move a stored message on (from its storage).
    qint64 deliveredAfterMicros = seconds(2);
    qint64 readAfterMicros = seconds(6);
    // A reply into a conversation that is not the caller's is refused with
    // "REPLY_REQUIRES_ASSIGNMENT" (nothing sent, nothing remembered): always when a colleague
    // owns it, and also when nobody does while this is set.
    bool replyRequiresAssignment = false;
    // The road ("wa-send", "meta-messenger-send" or "kavelin_workspace_message_send_v1") and
    // the request; nothing: accept every send.
    std::function<SendScript(const QString &road, const Json &request)> script;
};

// The three send roads of the workspace inbox, answered from the server's "chat" tables:
// the edge functions `wa-send` and `meta-messenger-send` and the RPC
// `kavelin_workspace_message_send_v1`, with the WhatsApp pre-flight
// `kavelin_workspace_whatsapp_send_preflight_v1`. The caller must be an active agent of the
// conversation's workspace (anything else is refused), and the conversation must not be a
// colleague's; media must name a bucket and a path. In a workspace whose oldest-first rule is
// "strict", a reply is refused with "OLDER_UNASSIGNED_PENDING_FIRST" while an older pending
// conversation nobody holds waits (its id in the error's details, or after the code and a colon).
// A send is keyed by its client message id: a replay answers the first answer and writes no
// second row; a `recovery_only` call answers what is known now. Stored rows then move to
// delivered and read (or failed) on the server's clock, each change raised as a row change.
void installSendRpcs(StandinServer &server);
void installSendRpcs(StandinServer &server, SendRpcsOptions options);

} // namespace standin
