#include "supabase/session.h"

#include "supabase/http_transport.h"

#include "runtime/json/json_document.h"

#include <QByteArray>
#include <cmath>
#include <cstdint>

namespace supabase {

namespace {

// Instants a session may name: after 1970 and before the year 10000. Anything else is a broken
// or hostile answer, never a time computed by overflow.
constexpr qint64 kLatestSeconds = 253'402'300'799; // 9999-12-31T23:59:59Z
// A lifetime longer than this is no lifetime a session has.
constexpr qint64 kLongestLifetimeSeconds = 10LL * 366 * 24 * 3600;
// Claims are a small object; a larger payload is refused before it is decoded.
constexpr qsizetype kMaxTokenLength = 16 * 1024;

// A whole number of seconds in [low, high]: an integer, or a finite real (rounded down, as a
// NumericDate may carry a fraction); nothing for any other value.
std::optional<qint64> checkedSeconds(json::View value, qint64 low, qint64 high) {
    if (const auto seconds = value.unsignedInteger()) {
        if (*seconds > std::uint64_t(high)) return std::nullopt;
        const auto checked = qint64(*seconds);
        if (checked < low) return std::nullopt;
        return checked;
    }
    if (const auto seconds = value.integer()) {
        if (*seconds < low || *seconds > high) return std::nullopt;
        return qint64(*seconds);
    }
    if (value.isReal()) {
        const double seconds = std::floor(value.number());
        // Compared as reals first, so the conversion below is always defined.
        if (!std::isfinite(seconds) || seconds < double(low) || seconds > double(high)) return std::nullopt;
        return qint64(seconds);
    }
    return std::nullopt;
}

std::optional<Instant> instantFromSeconds(json::View value) {
    const auto seconds = checkedSeconds(value, 1, kLatestSeconds);
    if (!seconds) return std::nullopt;
    return Instant::fromMicros(*seconds * 1'000'000);
}

// What the token's own `exp` says: absent (no JWT, or no claim), an instant, or refused.
enum class ExpiryClaim { absent, valid, refused };
ExpiryClaim readExpiry(const QString &token, Instant &out) {
    const auto values = jwt::claims(token);
    if (!values || !values->root().contains("exp")) return ExpiryClaim::absent;
    const auto expiry = instantFromSeconds(values->root()["exp"]);
    if (!expiry) return ExpiryClaim::refused;
    out = *expiry;
    return ExpiryClaim::valid;
}

} // namespace

namespace jwt {

std::optional<json::Document> claims(const QString &token) {
    if (token.size() > kMaxTokenLength) return std::nullopt;
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3 || parts[1].isEmpty()) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    json::DocumentResult read = json::readDocument(*decoded, json::ParseLimits::ofSize(kMaxTokenLength));
    if (!read.root().isObject()) return std::nullopt;
    return std::move(read.document);
}

std::optional<Instant> expiry(const QString &token) {
    Instant expiry;
    if (readExpiry(token, expiry) != ExpiryClaim::valid) return std::nullopt;
    return expiry;
}

} // namespace jwt

QString Session::userId() const {
    return json::string(json::member(user, "id"));
}

Json Session::toJson(Instant now) const {
    Json value = Json::object();
    value["access_token"] = accessToken;
    value["token_type"] = tokenType;
    value["expires_in"] = std::max<qint64>(0, expiresAt.microsSince(now) / 1'000'000);
    value["expires_at"] = expiresAt.micros() / 1'000'000;
    value["refresh_token"] = refreshToken;
    value["user"] = user;
    return value;
}

QString Session::serialize(Instant now) const {
    return QString::fromUtf8(json::dump(toJson(now)));
}

std::optional<Session> Session::fromJson(json::View value, Instant now) {
    if (!value.isObject()) return std::nullopt;
    Session session;
    session.accessToken = json::string(json::member(value, "access_token"));
    session.refreshToken = json::string(json::member(value, "refresh_token"));
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty()) return std::nullopt;
    // Both go into request headers: a token with a blank or a control character in it (a CR LF
    // would start a header of its own) is no token.
    if (!isCredentialText(session.accessToken) || !isCredentialText(session.refreshToken)) return std::nullopt;
    session.tokenType = json::string(json::member(value, "token_type"), QStringLiteral("bearer"));
    // The user is kept as it came and written back with the session.
    const json::View user = value["user"];
    session.user = user.isObject() ? user.toJson() : Json::object();
    Instant exp;
    const ExpiryClaim claim = readExpiry(session.accessToken, exp);
    // A token that names its expiry badly is no session, whatever the answer says beside it.
    if (claim == ExpiryClaim::refused) return std::nullopt;
    if (claim == ExpiryClaim::valid) {
        session.expiresAt = exp;
    } else if (value.contains("expires_at")) {
        const auto at = instantFromSeconds(json::member(value, "expires_at"));
        if (!at) return std::nullopt;
        session.expiresAt = *at;
    } else if (auto in = checkedSeconds(json::member(value, "expires_in"), 0, kLongestLifetimeSeconds)) {
        if (now.micros() < 0 || now.micros() / 1'000'000 > kLatestSeconds - *in) return std::nullopt;
        session.expiresAt = now.plusMicros(*in * 1'000'000);
    } else {
        return std::nullopt;
    }
    return session;
}

std::optional<Session> Session::deserialize(const QString &text, Instant now) {
    // The stored form holds the user record too; it is ours, but read with the same bounds.
    const json::DocumentResult read = json::readDocument(text.toUtf8(), json::ParseLimits::ofSize(4 * 1024 * 1024));
    if (!read) return std::nullopt;
    return fromJson(read.root(), now);
}

} // namespace supabase
