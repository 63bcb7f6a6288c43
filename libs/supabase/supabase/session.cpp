#include "supabase/session.h"

#include <QByteArray>
#include <cmath>

namespace supabase {

namespace {

std::optional<qint64> integerSeconds(const Json &value) {
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_number_float()) {
        const double seconds = value.get<double>();
        if (std::isfinite(seconds)) return qint64(std::floor(seconds));
    }
    return std::nullopt;
}

} // namespace

namespace jwt {

std::optional<Json> claims(const QString &token) {
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3 || parts[1].isEmpty()) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    auto value = json::parse(*decoded);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

std::optional<Instant> expiry(const QString &token) {
    const auto values = claims(token);
    if (!values) return std::nullopt;
    const auto seconds = integerSeconds(json::member(*values, "exp"));
    if (!seconds) return std::nullopt;
    return Instant::fromMicros(*seconds * 1'000'000);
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

std::optional<Session> Session::fromJson(const Json &value, Instant now) {
    if (!value.is_object()) return std::nullopt;
    Session session;
    session.accessToken = json::string(json::member(value, "access_token"));
    session.refreshToken = json::string(json::member(value, "refresh_token"));
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty()) return std::nullopt;
    session.tokenType = json::string(json::member(value, "token_type"), QStringLiteral("bearer"));
    const Json &user = json::member(value, "user");
    session.user = user.is_object() ? user : Json::object();
    if (auto exp = jwt::expiry(session.accessToken)) {
        session.expiresAt = *exp;
    } else if (auto at = integerSeconds(json::member(value, "expires_at"))) {
        session.expiresAt = Instant::fromMicros(*at * 1'000'000);
    } else if (auto in = integerSeconds(json::member(value, "expires_in"))) {
        session.expiresAt = now.plusMicros(*in * 1'000'000);
    } else {
        return std::nullopt;
    }
    return session;
}

std::optional<Session> Session::deserialize(const QString &text, Instant now) {
    const auto value = json::parse(text.toUtf8());
    if (!value) return std::nullopt;
    return fromJson(*value, now);
}

} // namespace supabase
