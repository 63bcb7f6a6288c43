/*
 * Turns realtime frames into JSON text and back. Outgoing messages carry a Json tree in payload,
 * while decoded ones keep the parsed document, and body() hides that difference from readers.
 */
#include "supabase/realtime_message.h"

namespace supabase {
namespace {

Json refValue(const QString &ref) {
    return ref.isEmpty() ? Json(nullptr) : Json(ref);
}

// Servers send refs as texts; some send numbers. Both mean the same ref.
QString refText(json::View value) {
    // The number 7 and the text "7" both give "7", which can then be compared with refs made by
    // makeRef(). A null or absent ref gives an empty string.
    if (value.isString()) return value.string();
    if (const auto number = value.integer()) return QString::number(*number);
    if (const auto large = value.unsignedInteger()) return QString::number(qint64(*large));
    return {};
}

const Json &emptyObject() {
    // Static because body() returns a view of it, which must outlive the call.
    static const Json empty = Json::object();
    return empty;
}

} // namespace

json::View RealtimeMessage::body() const {
    if (!document) return payload.is_null() ? json::View(emptyObject()) : json::View(payload);
    const json::View value = document->root().member("payload");
    return value.isNull() ? json::View(emptyObject()) : value;
}

// Writes payload, not document: decode() leaves payload an empty object, so a decoded message
// would be encoded without its content.
QByteArray RealtimeMessage::encode() const {
    Json frame = Json::object();
    frame["topic"] = topic;
    frame["event"] = event;
    frame["payload"] = payload;
    frame["ref"] = refValue(ref);
    frame["join_ref"] = refValue(joinRef);
    return json::dump(frame);
}

std::optional<RealtimeMessage> RealtimeMessage::decode(const QByteArray &text, qint64 maxBytes) {
    json::DocumentResult read = json::readDocument(text, json::ParseLimits::ofSize(qsizetype(maxBytes)));
    if (!read) return std::nullopt;
    const json::View frame = read.document->root();
    if (!frame.isObject()) return std::nullopt;
    const json::View topic = frame.member("topic");
    const json::View event = frame.member("event");
    if (!topic.isString() || !event.isString()) return std::nullopt;
    RealtimeMessage message;
    message.topic = topic.string();
    message.event = event.string();
    message.ref = refText(frame.member("ref"));
    message.joinRef = refText(frame.member("join_ref"));
    // Moved last, since frame, topic and event are views read from this document.
    message.document = std::make_shared<const json::Document>(std::move(*read.document));
    return message;
}

} // namespace supabase
