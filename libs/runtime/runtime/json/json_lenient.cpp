#include "runtime/json/json_lenient.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr int kLenientMaxTextNesting = 64;
// Past this a double has no 64-bit integer (the limit sits just below 2^63).
constexpr double kLenientIntegerBound = 9.2e18;

// Walks with its own stack: the writer of JSON text recurses once per level.
bool lenientNestedDeeperThan(const Json &value, int limit) {
    std::vector<std::pair<const Json *, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > limit) return true;
        for (const Json &child : *node)
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

std::optional<qint64> lenientIntegerText(const Json &value) {
    bool ok = false;
    const qint64 parsed = json::lenient::text(value).trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

// A whole number as it is; a real through `toInteger`, refused when it has no 64-bit integer.
template<typename ToInteger>
std::optional<qint64> lenientNumber(const Json &value, ToInteger toInteger) {
    if (value.is_number_integer()) return json::lenient::wholeNumber(value);
    if (!value.is_number_float()) return std::nullopt;
    const double number = toInteger(value.get<double>());
    if (!std::isfinite(number) || std::abs(number) >= kLenientIntegerBound) return std::nullopt;
    return qint64(number);
}

} // namespace

namespace json::lenient {

QString text(const Json &value) {
    if (value.is_string()) return json::string(value);
    if (value.is_null()) return {};
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_structured() && lenientNestedDeeperThan(value, kLenientMaxTextNesting))
        return value.is_object() ? QStringLiteral("{…}") : QStringLiteral("[…]");
    return QString::fromUtf8(json::dump(value));
}

std::optional<QString> nullableText(const Json &value) {
    if (value.is_null()) return std::nullopt;
    QString result = text(value).trimmed();
    if (result.isEmpty()) return std::nullopt;
    return result;
}

QString trimmedText(const Json &value, const QString &fallback) {
    return nullableText(value).value_or(fallback);
}

bool flagOrFlagText(const Json &value) {
    if (value.is_boolean()) return value.get<bool>();
    const QString result = text(value).trimmed().toLower();
    return result == QLatin1String("true") || result == QLatin1String("t") || result == QLatin1String("1");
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

std::optional<qint64> truncatedNumber(const Json &value) {
    return lenientNumber(value, [](double number) { return std::trunc(number); });
}

std::optional<qint64> roundedNumber(const Json &value) {
    return lenientNumber(value, [](double number) { return std::round(number); });
}

std::optional<qint64> wholeNumberOrIntegerText(const Json &value) {
    if (value.is_number()) return wholeNumber(value);
    return lenientIntegerText(value);
}

std::optional<qint64> truncatedNumberOrIntegerText(const Json &value) {
    if (value.is_number()) return truncatedNumber(value);
    return lenientIntegerText(value);
}

std::optional<Json> objectOrObjectText(const Json &value) {
    if (value.is_object()) return value;
    if (!value.is_string()) return std::nullopt;
    auto decoded = json::parse(json::string(value).toUtf8());
    if (!decoded || !decoded->is_object()) return std::nullopt;
    return decoded;
}

} // namespace json::lenient
