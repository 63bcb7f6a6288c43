#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// JSON values keep their keys in the order they came in and tell the integer 1
// from the real 1.0, which several records rely on.
using Json = nlohmann::ordered_json;

namespace nlohmann {
template<>
struct adl_serializer<QString> {
    static void to_json(ordered_json &j, const QString &value) { j = value.toStdString(); }
    static void from_json(const ordered_json &j, QString &value) {
        value = QString::fromStdString(j.get<std::string>());
    }
};
} // namespace nlohmann

namespace json {

// Parses UTF-8 text; nothing when it is not one JSON value.
std::optional<Json> parse(const QByteArray &utf8);
QByteArray dump(const Json &value);

// The text of a string value; `fallback` for every other kind.
QString string(const Json &value, const QString &fallback = {});
// The member `key` of an object, or null when absent or when `value` is no object.
const Json &member(const Json &value, std::string_view key);
bool isInteger(const Json &value);

} // namespace json
