#include "runtime/json/json.h"

namespace json {

std::optional<Json> parse(const QByteArray &utf8) {
    Json value = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

QByteArray dump(const Json &value) {
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QString string(const Json &value, const QString &fallback) {
    if (!value.is_string()) return fallback;
    const auto &text = value.get_ref<const std::string &>();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

const Json &member(const Json &value, std::string_view key) {
    static const Json null;
    if (!value.is_object()) return null;
    auto it = value.find(std::string(key));
    return it == value.end() ? null : *it;
}

bool isInteger(const Json &value) {
    return value.is_number_integer();
}

} // namespace json
