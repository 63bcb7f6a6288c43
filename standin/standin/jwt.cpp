/*
 * Signs and checks compact tokens: base64url header, payload and signature joined by dots. Both
 * directions go through signature(), which hashes the encoded text rather than the JSON, so
 * verification never has to serialise the claims again.
 */
#include "standin/jwt.h"

#include <QList>
#include <QMessageAuthenticationCode>

namespace standin::jwt {
namespace {

constexpr auto base64url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// The 32-byte digest becomes 43 characters without padding.
QByteArray signature(const QByteArray &signingInput, const QByteArray &secret) {
    return QMessageAuthenticationCode::hash(signingInput, secret, QCryptographicHash::Sha256).toBase64(base64url);
}

// Compares without stopping at the first difference.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b) {
    // A differing length ends early; contents of equal length are compared in full.
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

QString signHs256(const Json &claims, const QByteArray &secret) {
    const QByteArray header = json::dump(Json{{"alg", "HS256"}, {"typ", "JWT"}}).toBase64(base64url);
    const QByteArray payload = json::dump(claims).toBase64(base64url);
    const QByteArray input = header + '.' + payload;
    return QString::fromLatin1(input + '.' + signature(input, secret));
}

std::optional<Json> verifyHs256(const QString &token, const QByteArray &secret) {
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 3) return std::nullopt;
    const auto header = json::parse(QByteArray::fromBase64(parts[0], base64url));
    // The algorithm must match exactly, so a token naming "none" is refused before its signature
    // is looked at.
    if (!header || json::string(json::member(*header, "alg")) != QStringLiteral("HS256")) return std::nullopt;
    // Compared as encoded text, so a padded signature fails. The claims are parsed only past this
    // point.
    if (!constantTimeEquals(signature(parts[0] + '.' + parts[1], secret), parts[2])) return std::nullopt;
    auto claims = json::parse(QByteArray::fromBase64(parts[1], base64url));
    if (!claims || !claims->is_object()) return std::nullopt;
    return claims;
}

} // namespace standin::jwt
