#include "access/access_values.h"

#include "message/chat/utils/json_values.h"

namespace accessvalues {

QString text(const Json &value, const QString &fallback) {
    if (value.is_null()) return fallback;
    const QString result = jsonvalues::text(value).trimmed();
    return result.isEmpty() ? fallback : result;
}

std::optional<QString> nullableText(const Json &value) {
    const QString result = text(value, QString());
    if (result.isEmpty()) return std::nullopt;
    return result;
}

bool flag(const Json &value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_null()) return false;
    const QString result = jsonvalues::text(value).trimmed().toLower();
    return result == QLatin1String("true") || result == QLatin1String("t") || result == QLatin1String("1");
}

} // namespace accessvalues
