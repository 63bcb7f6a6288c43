/*
 * Reads loosely typed JSON values as text, whole numbers or objects. Failure shows as an empty
 * optional, except in text(), which returns an empty or shortened string instead.
 */
#include "message/chat/utils/json_values.h"

#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxTextNesting = 64;

// Walks with its own stack: the writer of JSON text recurses once per level.
bool nestedDeeperThan(const Json &value, int limit) {
    // The root counts as level 1, so with a limit of 64 a value of 64 levels passes and one of 65
    // does not.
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

} // namespace

namespace jsonvalues {

QString text(const Json &value) {
    if (value.is_string()) return json::string(value);
    if (value.is_null()) return {};
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_structured() && nestedDeeperThan(value, kMaxTextNesting))
        return value.is_object() ? QStringLiteral("{…}") : QStringLiteral("[…]");
    return QString::fromUtf8(json::dump(value));
}

std::optional<qint64> wholeNumber(const Json &value) {
    // Tested first because is_number_integer also holds for unsigned values, and reading
    // 9223372036854775808 as signed would overflow; here it gives nothing.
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
    // Text that fails to parse and text holding a list or scalar both give nothing.
    auto decoded = json::parse(json::string(value).toUtf8());
    if (!decoded || !decoded->is_object()) return std::nullopt;
    return decoded;
}

} // namespace jsonvalues
