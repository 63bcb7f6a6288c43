#pragma once

#include "runtime/json/json.h"
#include "standin/http_message.h"

#include <QHash>
#include <QString>
#include <functional>
#include <optional>

namespace standin {

class StandinServer;

// What the server does with one outbox send, as a case scripts it.
struct OutboxSendScript {
    enum class Kind {
        answer,            // stored and answered
        dropRequest,       // the connection closes; nothing stored
        commitLoseAnswer,  // stored, the answer never comes
        delay,             // stored, answered `delayMicros` later on the server's clock
        chosen,            // `response` as it is; nothing stored
    };
    Kind kind = Kind::answer;
    qint64 delayMicros = 0;
    Response response;
};

struct ChatOutboxRpcsOptions {
    // Web-visitor session tokens and the owner member each belongs to.
    QHash<QString, QString> visitorSessions;
    // The RPC name and its parameters; nothing: answer every send.
    std::function<OutboxSendScript(const QString &rpc, const Json &params)> script;
    // The visitor media gateway: "upload" (with the form's fields) or "sign" (with the JSON
    // body); an answer to give instead, or nothing to serve it.
    std::function<std::optional<Response>(const QString &action, const Json &fields)> mediaScript;
};

// The chat outbox's native send RPCs over the "chat.messages" table: `chat.send_message_v1`
// (a signed-in member; deduplicated on `p_message_id`), `webvisitor.rpc_chat_send_message_v2`
// (a known visitor session, else "INVALID_SESSION"; deduplicated on `p_client_message_id`) and
// `webvisitor.apply_client_enqueue_meta_v1`. A send met again answers the row it wrote first.
// The edge function `webvisitor-media`: a multipart upload of a known visitor session into
// storage (answering `ok`, `path`, `signed_url`, `mime`, `size`), or the JSON action "sign".
void installChatOutboxRpcs(StandinServer &server, ChatOutboxRpcsOptions options = {});

} // namespace standin
