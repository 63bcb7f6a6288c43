#include "message/chat/utils/json_values.h"

#include <limits>

namespace jsonvalues {

QString text(const Json &value) {
    if (value.is_string()) return json::string(value);
    if (value.is_null()) return {};
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromUtf8(json::dump(value));
}

std::optional<qint64> wholeNumber(const Json &value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
        return qint64(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<Json> objectOrObjectText(const Json &value) {
    if (value.is_object()) return value;
    if (!value.is_string()) return std::nullopt;
    auto decoded = json::parse(json::string(value).toUtf8());
    if (!decoded || !decoded->is_object()) return std::nullopt;
    return decoded;
}

} // namespace jsonvalues
