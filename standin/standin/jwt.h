#pragma once

#include "runtime/json/json.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Compact HS256 JSON Web Tokens.
namespace standin::jwt {

QString signHs256(const Json &claims, const QByteArray &secret);
// The claims when the header says HS256 and the signature holds; expiry is not checked here.
std::optional<Json> verifyHs256(const QString &token, const QByteArray &secret);

} // namespace standin::jwt
