/*
 * Turns the JSON answers of the calling function into typed records. Each fromMap first requires
 * an object, then checks the members through the small readers at the top, which throw a
 * WhatsAppCallingError with the code they are given. A wrong type or an unlisted word therefore
 * ends the reading, and no half-filled record reaches a caller. Some records also narrow what the
 * server offers or tie members to one another, such as a call's state and its session id.
 */
#include "calls/whatsapp_calling_records.h"

#include <initializer_list>
#include <limits>

namespace kavelin::message {

namespace calling_records {

[[noreturn]] void fail(const char *code) { throw WhatsAppCallingError(QString::fromLatin1(code)); }

bool absent(json::View value) { return value.isNull(); }

// The match is exact and case-sensitive. As an unlisted word throws, the code after it may compare
// the result with the listed words alone.
QString oneOf(json::View map, const char *key, std::initializer_list<const char *> allowed, const char *code) {
    const json::View value = json::member(map, key);
    if (value.isString()) {
        const QString text = json::string(value);
        for (const char *option : allowed)
            if (text == QLatin1StringView(option)) return text;
    }
    fail(code);
}

// Only absence gives none; a member that is present with a wrong type or word still fails.
std::optional<QString> optionalOneOf(json::View map, const char *key, std::initializer_list<const char *> allowed,
                                     const char *code) {
    if (absent(json::member(map, key))) return std::nullopt;
    return oneOf(map, key, allowed, code);
}

// Strict on purpose of type: a flag that is missing or not a boolean fails instead of counting as
// false.
bool boolean(json::View map, const char *key, const char *code) {
    const json::View value = json::member(map, key);
    if (!value.isBool()) fail(code);
    return value.boolean();
}

Instant millisTime(json::View value, const char *code) {
    const std::optional<std::int64_t> millis = value.integer();
    if (!millis) fail(code);
    // Instants are built from microseconds: 1,500 ms becomes 1,500,000.
    return Instant::fromMicros(*millis * 1000);
}

std::optional<Instant> optionalMillisTime(json::View map, const char *key, const char *code) {
    const json::View value = json::member(map, key);
    if (absent(value)) return std::nullopt;
    return millisTime(value, code);
}

// Fails with its own code, not the record's, both for a value that is not text and for text that
// does not parse.
std::optional<Instant> optionalIsoTime(json::View map, const char *key) {
    const json::View value = json::member(map, key);
    if (absent(value)) return std::nullopt;
    if (!value.isString()) fail("INVALID_CALL_TIME");
    const std::optional<Instant> parsed = Instant::parseIso8601(json::string(value));
    if (!parsed) fail("INVALID_CALL_TIME");
    return parsed;
}

// An empty text is kept as it is, distinct from none.
std::optional<QString> optionalText(json::View map, const char *key, const char *code) {
    const json::View value = json::member(map, key);
    if (absent(value)) return std::nullopt;
    if (!value.isString()) fail(code);
    return json::string(value);
}

void requireObject(json::View map, const char *code) {
    if (!map.isObject()) fail(code);
}

} // namespace calling_records

using namespace calling_records;

// An absent state passes, as do "accepted" and "rejected". The body test matters for records not
// made by fromMap, which already refuses a blank text here.
bool WhatsAppPermissionRequestAvailability::available() const {
    return availability == QLatin1StringView("available") && !bodyText.isEmpty() &&
           state != QStringLiteral("pending") && state != QStringLiteral("unknown");
}

WhatsAppPermissionRequestAvailability WhatsAppPermissionRequestAvailability::fromMap(json::View map) {
    constexpr const char *code = "INVALID_PERMISSION_REQUEST_AVAILABILITY";
    requireObject(map, code);
    WhatsAppPermissionRequestAvailability r;
    r.availability = oneOf(map, "availability",
                           {"available", "window_closed", "quota_exceeded", "declined", "pending", "unknown", "not_ready"}, code);
    // The text must be present as a string whatever the availability, but it may be empty unless a
    // request is offered.
    const json::View body = json::member(map, "bodyText");
    if (!body.isString()) fail(code);
    r.bodyText = json::string(body);
    // Counted in UTF-16 units, as QString does, so a character outside the basic plane takes two
    // of the 2048.
    if (r.bodyText.size() > 2048) fail(code);
    if (r.availability == QLatin1StringView("available") && r.bodyText.trimmed().isEmpty()) fail(code);
    r.requestMode = optionalOneOf(map, "requestMode", {"interactive", "template"}, code).value_or(QStringLiteral("interactive"));
    r.requestId = optionalText(map, "requestId", code);
    r.state = optionalOneOf(map, "state", {"accepted", "pending", "unknown", "rejected"}, code);
    return r;
}

WhatsAppCallingStatus WhatsAppCallingStatus::fromMap(json::View map) {
    constexpr const char *code = "INVALID_CALLING_CAPABILITIES";
    requireObject(map, code);
    const json::View audio = json::member(map, "audio"), video = json::member(map, "video");
    // Audio must be true and video an explicit false; an answer that leaves video out is refused
    // like one that turns it on.
    if (!audio.boolean() || !video.isBool() || video.boolean()) fail(code);
    WhatsAppCallingStatus s;
    s.configurationStatus = oneOf(map, "configurationStatus", {"enabled", "disabled", "not_configured", "unknown"}, code);
    s.transport = oneOf(map, "transport", {"graph_webrtc", "sip", "unknown"}, code);
    s.media = oneOf(map, "media", {"dtls_srtp", "sdes_srtp", "unknown"}, code);
    s.observedAt = millisTime(json::member(map, "observedAt"), code);
    s.integrationReady = oneOf(map, "integrationStatus", {"ready", "not_connected"}, code) == QLatin1StringView("ready");
    // Both offers are read before any rule is applied, so a missing flag fails even where the
    // rules below would give false anyway.
    const bool startOffered = boolean(map, "canStartCall", code);
    const bool requestOffered = boolean(map, "canRequestPermission", code);
    const json::View request = json::member(map, "permissionRequest");
    // Without this member the record keeps its defaults, "not_ready" and no text, so available()
    // is false and no request can be offered.
    if (!absent(request)) {
        if (!request.isObject()) fail(code);
        s.permissionRequest = WhatsAppPermissionRequestAvailability::fromMap(request);
    }
    const bool enabled = s.configurationStatus == QLatin1StringView("enabled");
    // The server's offer can only be narrowed. With canStartCall true but transport "sip", the
    // result is false, since a call needs graph_webrtc together with dtls_srtp.
    s.canStartCall = startOffered && s.integrationReady && enabled && s.transport == QLatin1StringView("graph_webrtc") &&
                     s.media == QLatin1StringView("dtls_srtp");
    // Asking for permission does not depend on transport or media, so it can stay possible where
    // starting a call is not.
    s.canRequestPermission = requestOffered && s.permissionRequest.available() && s.integrationReady && enabled;
    return s;
}

WhatsAppCallActivity WhatsAppCallActivity::fromMap(json::View map) {
    constexpr const char *code = "INVALID_CALL_ACTIVITY";
    requireObject(map, code);
    WhatsAppCallActivity a;
    a.requestState = oneOf(map, "requestState", {"never", "pending", "sent", "unknown", "rejected"}, code);
    const json::View count = json::member(map, "callCount");
    const std::optional<std::int64_t> calls = count.integer();
    // Checked as 64 bits against the range of int, so the narrowing below cannot change the
    // number: 0 passes, -1 and 2,147,483,648 fail.
    if (!calls || *calls < 0 || *calls > std::numeric_limits<int>::max()) fail(code);
    a.callCount = int(*calls);
    a.lastRequestedAt = optionalMillisTime(map, "lastRequestedAt", code);
    return a;
}

WhatsAppCallPermission WhatsAppCallPermission::fromMap(json::View map) {
    constexpr const char *code = "INVALID_CALLING_PERMISSION";
    requireObject(map, code);
    WhatsAppCallPermission p;
    p.status = oneOf(map, "status", {"no_permission", "temporary", "permanent", "unknown"}, code);
    p.providerAllowsStart = boolean(map, "providerAllowsStart", code);
    p.providerAllowsRequest = boolean(map, "providerAllowsRequest", code);
    p.observedAt = millisTime(json::member(map, "observedAt"), code);
    // The expiry is only carried along; it is not compared with the present time here, nor does it
    // alter the status.
    p.expiresAt = optionalMillisTime(map, "expiresAt", code);
    const json::View activity = json::member(map, "activity");
    // An absent activity leaves none, which differs from an activity with a count of 0.
    if (!absent(activity)) {
        if (!activity.isObject()) fail(code);
        p.activity = WhatsAppCallActivity::fromMap(activity);
    }
    return p;
}

// "not_found" and "unknown" are not terminal: neither says that the call is over.
bool WhatsAppCallState::terminal() const {
    return state == QLatin1StringView("ended") || state == QLatin1StringView("rejected") ||
           state == QLatin1StringView("cancelled");
}

WhatsAppCallState WhatsAppCallState::fromMap(json::View map) {
    constexpr const char *code = "INVALID_CALL_STATE";
    requireObject(map, code);
    WhatsAppCallState s;
    s.state = oneOf(map, "state",
                    {"not_found", "reserved", "submitting", "connecting", "ringing", "connected", "unknown", "ending", "ended",
                     "rejected", "cancelled"},
                    code);
    const json::View session = json::member(map, "session_id");
    if (session.isString()) {
        s.sessionId = json::string(session);
    } else if (!session.isNull() || !map.contains("session_id") ||
               (s.state != QLatin1StringView("cancelled") && s.state != QLatin1StringView("not_found"))) {
        fail(code);
    }
    // A session brings further duties: a version from 1 up, a boolean termination_pending and
    // client-managed media. Without a session these are not checked and version stays 0.
    if (s.sessionId) {
        const json::View version = json::member(map, "version");
        const std::optional<std::int64_t> number = version.integer();
        if (!number || *number < 1) fail(code);
        s.version = *number;
        if (!json::member(map, "termination_pending").isBool()) fail(code);
        if (json::string(json::member(map, "media_readiness")) != QLatin1StringView("client_managed")) fail(code);
    }
    s.terminationPending = json::member(map, "termination_pending").boolean();
    s.connectedAt = optionalIsoTime(map, "connected_at");
    s.endedAt = optionalIsoTime(map, "ended_at");
    return s;
}

std::optional<WhatsAppActiveCall> WhatsAppActiveCall::fromMap(json::View map) {
    constexpr const char *code = "INVALID_CALL_STATE";
    requireObject(map, code);
    const json::View found = json::member(map, "found");
    // "No call" must be said in full: found false, state "none" and neither id present. An answer
    // with found false and a command id is a contradiction and fails below, so it is not taken for
    // the absence of a call.
    if (found.isBool() && !found.boolean() && !map.contains("session_id") && !map.contains("command_id") &&
        json::string(json::member(map, "state")) == QLatin1StringView("none"))
        return std::nullopt;
    if (!found.boolean()) fail(code);
    const json::View command = json::member(map, "command_id");
    if (!command.isString()) fail(code);
    // The state is read from the same object, and "none" is not among its words; found true with
    // state "none" therefore fails.
    return WhatsAppActiveCall{json::string(command), WhatsAppCallState::fromMap(map)};
}

WhatsAppCallAnswer WhatsAppCallAnswer::fromMap(json::View map, Instant now) {
    constexpr const char *code = "INVALID_CALL_SIGNAL";
    requireObject(map, code);
    WhatsAppCallAnswer a;
    a.status = oneOf(map, "status", {"waiting", "ready", "expired", "ended"}, code);
    // Only a ready answer carries a text; for the other statuses `answer` stays none and further
    // members are ignored.
    if (a.status == QLatin1StringView("ready")) {
        const json::View answer = json::member(map, "answer");
        if (!answer.isString()) fail(code);
        // Refused before its text is made, with the error applying it would give.
        if (qsizetype(answer.text().size()) > kWhatsAppSdpMaxBytes) fail("INVALID_AUDIO_SESSION");
        const json::View expiry = json::member(map, "expires_at");
        const QString expiryText = expiry.isString() ? json::string(expiry) : QString();
        const std::optional<Instant> expiresAt = Instant::parseIso8601(expiryText);
        // An expiry equal to `now` already counts as past. A missing or unreadable one fails with
        // the same code.
        if (!expiresAt || *expiresAt <= now) fail(code);
        a.answer = json::string(answer);
    }
    return a;
}

WhatsAppPermissionRequestResult WhatsAppPermissionRequestResult::fromMap(json::View map) {
    constexpr const char *code = "INVALID_PERMISSION_REQUEST_RESULT";
    requireObject(map, code);
    WhatsAppPermissionRequestResult r;
    const json::View id = json::member(map, "requestId");
    if (!id.isString() || json::string(id).isEmpty()) fail(code);
    r.requestId = json::string(id);
    r.state = oneOf(map, "state", {"accepted", "unknown", "rejected", "pending"}, code);
    // Must be present as a boolean, though its value is not kept in the record.
    if (!json::member(map, "replayed").isBool()) fail(code);
    return r;
}

} // namespace kavelin::message
