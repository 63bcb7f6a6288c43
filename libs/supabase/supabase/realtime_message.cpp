#include "supabase/realtime_message.h"

namespace supabase {
namespace {

Json refValue(const QString &ref) {
    return ref.isEmpty() ? Json(nullptr) : Json(ref);
}

// Servers send refs as texts; some send numbers. Both mean the same ref.
QString refText(const Json &value) {
    if (value.is_string()) return json::string(value);
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return {};
}

} // namespace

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
    const auto frame = json::parse(text, json::ParseLimits::ofSize(qsizetype(maxBytes)));
    if (!frame || !frame->is_object()) return std::nullopt;
    const Json &topic = json::member(*frame, "topic");
    const Json &event = json::member(*frame, "event");
    if (!topic.is_string() || !event.is_string()) return std::nullopt;
    RealtimeMessage message;
    message.topic = json::string(topic);
    message.event = json::string(event);
    const Json &payload = json::member(*frame, "payload");
    message.payload = payload.is_null() ? Json::object() : payload;
    message.ref = refText(json::member(*frame, "ref"));
    message.joinRef = refText(json::member(*frame, "join_ref"));
    return message;
}

} // namespace supabase
