#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"

#include <QString>
#include <optional>

namespace supabase {

// A signed-in session. Its serialised form is the JSON the auth service answers with
// ({access_token, token_type, expires_in, expires_at, refresh_token, user}), so a session saved
// by us or handed over by another client of the same service reads back the same.
struct Session {
    QString accessToken;
    QString refreshToken;
    Instant expiresAt;
    Json user = Json::object();
    QString tokenType = QStringLiteral("bearer");

    QString userId() const;
    bool expiresWithin(Instant now, qint64 micros) const { return expiresAt.microsSince(now) <= micros; }

    Json toJson(Instant now) const;
    QString serialize(Instant now) const;
    // Needs both tokens. The expiry is the access token's `exp`; without it, `expires_at`
    // (seconds), then `expires_in` counted from `now`; nothing when none is there. Each is a
    // whole number of seconds in a sane range (after 1970, before 10000; a lifetime of at
    // most ten years); any other value, an `exp` claim above all, makes no session.
    static std::optional<Session> fromJson(json::View value, Instant now);
    static std::optional<Session> deserialize(const QString &text, Instant now);

    bool operator==(const Session &) const = default;
};

namespace jwt {
// The claims of a JWT (its middle part), unverified: the client cannot check the signature and
// reads only what the server will check again.
std::optional<json::Document> claims(const QString &token);
// The `exp` claim as an instant; nothing when it is absent or out of range.
std::optional<Instant> expiry(const QString &token);
} // namespace jwt

} // namespace supabase
