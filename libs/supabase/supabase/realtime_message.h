#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace supabase {

// One frame of the realtime channel protocol with the JSON serializer of vsn 1.0.0:
// {"topic": …, "event": …, "payload": …, "ref": …, "join_ref": …}.
struct RealtimeMessage {
    QString topic;
    QString event;
    Json payload = Json::object(); // what encode() sends
    QString ref;     // empty: null on the wire
    QString joinRef; // empty: null on the wire
    // A decoded frame's text, read in place: its payload is never built as a tree, so that a
    // row change reaches its listeners as views of the bytes. Shared by the copies handed to
    // several channels of one topic.
    std::shared_ptr<const json::Document> document;

    // The payload: the decoded frame's when there is one, else `payload`. A null or absent
    // payload reads as an empty object. Valid while this message (or a copy) lives.
    json::View body() const;

    QByteArray encode() const;
    // Nothing when the text is not such a frame (no object, no topic or event text, larger
    // than `maxBytes`, nested too deeply).
    static std::optional<RealtimeMessage> decode(const QByteArray &text, qint64 maxBytes = 4 * 1024 * 1024);
};

namespace realtime_event {
inline constexpr const char *join = "phx_join";
inline constexpr const char *leave = "phx_leave";
inline constexpr const char *reply = "phx_reply";
inline constexpr const char *error = "phx_error";
inline constexpr const char *close = "phx_close";
inline constexpr const char *heartbeat = "heartbeat";
inline constexpr const char *accessToken = "access_token";
inline constexpr const char *broadcast = "broadcast";
inline constexpr const char *presence = "presence";
inline constexpr const char *presenceState = "presence_state";
inline constexpr const char *presenceDiff = "presence_diff";
inline constexpr const char *postgresChanges = "postgres_changes";
inline constexpr const char *system = "system";
} // namespace realtime_event

// The topic of the socket itself (heartbeats).
inline constexpr const char *kRealtimePhoenixTopic = "phoenix";

} // namespace supabase
