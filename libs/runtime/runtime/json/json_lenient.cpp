/*
 * Reads one JSON value leniently as text, flag, integer or object. The text readers,
 * flagOrFlagText and the integer readers that accept text all build on text(), which gives each
 * kind of value one spelling; trimming, blank checks and parsing then work on that spelling. Real
 * numbers take a separate path through lenientNumber, where the caller picks truncation or
 * rounding and a range check comes before the cast. Nothing is kept between calls.
 */
#include "runtime/json/json_lenient.h"

#include "runtime/json/json_text_store.h"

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
bool lenientNestedDeeperThan(json::View value, int limit) {
    // Only maps and lists are ever queued, so the branch for non-arrays can take the node for an
    // object. The outermost value is level 1: with a limit of 64, 64 nested lists pass and a 65th
    // makes the answer true.
    std::vector<std::pair<json::View, int>> pending{{value, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > limit) return true;
        if (node.isArray()) {
            for (const json::View child : node.items())
                if (child.isStructured()) pending.emplace_back(child, depth + 1);
        } else {
            for (const auto &member : node.members())
                if (member.value.isStructured()) pending.emplace_back(member.value, depth + 1);
        }
    }
    return false;
}

std::optional<qint64> lenientIntegerText(json::View value) {
    bool ok = false;
    // The parse must use up the whole trimmed text: "12" gives 12, while "", "true", "3.0" and a
    // number too large for 64 bits leave ok false. Null reads as the empty text and so gives
    // nothing.
    const qint64 parsed = json::lenient::text(value).trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

// A whole number as it is; a real through `toInteger`, refused when it has no 64-bit integer.
template<typename ToInteger>
std::optional<qint64> lenientNumber(json::View value, ToInteger toInteger) {
    if (value.isInteger()) return json::lenient::wholeNumber(value);
    if (!value.isReal()) return std::nullopt;
    const double number = toInteger(value.number());
    // Converting a double outside the range of qint64 is undefined behaviour, so NaN, infinities
    // and huge values have to be turned away before the cast below.
    if (!std::isfinite(number) || std::abs(number) >= kLenientIntegerBound) return std::nullopt;
    return qint64(number);
}

} // namespace

namespace json::lenient {

QString text(View value) {
    switch (value.kind()) {
    case View::Kind::string: return value.string();
    case View::Kind::absent:
    case View::Kind::null: return {};
    case View::Kind::boolean: return value.boolean() ? QStringLiteral("true") : QStringLiteral("false");
    case View::Kind::integer:
        if (const auto number = value.integer()) return QString::number(*number);
        // Reached for integers above the signed range, such as 18446744073709551615, which
        // integer() does not give.
        return QString::number(*value.unsignedInteger());
    case View::Kind::real: return QString::fromUtf8(json::dump(value.toJson()));
    case View::Kind::array:
    case View::Kind::object: break;
    }
    // This check has to come before either dump below, since those recurse with the nesting.
    if (lenientNestedDeeperThan(value, kLenientMaxTextNesting))
        return value.isObject() ? QStringLiteral("{…}") : QStringLiteral("[…]");
    // A view over an ordered value is written straight from it; other views first need a Json
    // built by toJson().
    if (const Json *ordered = value.ordered()) return QString::fromUtf8(json::dump(*ordered));
    return QString::fromUtf8(json::dump(value.toJson()));
}

namespace {

// Most texts start and end with a visible ASCII character: nothing to trim, not empty.
bool needsNoTrimming(std::string_view bytes) {
    // Bytes from 0x80 up are refused because they may belong to a non-ASCII space, such as U+00A0,
    // which trimmed() would remove.
    const auto visibleAscii = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80; };
    return !bytes.empty() && visibleAscii(bytes.front()) && visibleAscii(bytes.back());
}

std::optional<QString> trimmedOrNothing(View value) {
    QString result = text(value).trimmed();
    if (result.isEmpty()) return std::nullopt;
    return result;
}

} // namespace

std::optional<QString> nullableText(View value) {
    if (value.isNull()) return std::nullopt;
    if (value.isString() && needsNoTrimming(value.text())) return value.string();
    return trimmedOrNothing(value);
}

std::optional<QString> nullableText(View value, TextStore &texts) {
    if (value.isNull()) return std::nullopt;
    // Only a text that needs no trimming goes through the store; the slower path below returns a
    // string of its own.
    if (value.isString() && needsNoTrimming(value.text())) return texts.text(value.text());
    return trimmedOrNothing(value);
}

QString trimmedText(View value, const QString &fallback) {
    return nullableText(value).value_or(fallback);
}

bool flagOrFlagText(View value) {
    if (value.isBool()) return value.boolean();
    // Null and absent read as the empty text: no flag (most rows lack most flags).
    if (value.isNull()) return false;
    // The integer 1 reads as "1" and counts as true, but the real 1.0 reads as "1.0" and does not.
    const QString result = text(value).trimmed().toLower();
    return result == QLatin1String("true") || result == QLatin1String("t") || result == QLatin1String("1");
}

std::optional<qint64> wholeNumber(View value) {
    return value.integer();
}

std::optional<qint64> truncatedNumber(View value) {
    return lenientNumber(value, [](double number) { return std::trunc(number); });
}

std::optional<qint64> roundedNumber(View value) {
    return lenientNumber(value, [](double number) { return std::round(number); });
}

std::optional<qint64> wholeNumberOrIntegerText(View value) {
    if (value.isNumber()) return wholeNumber(value);
    return lenientIntegerText(value);
}

std::optional<qint64> truncatedNumberOrIntegerText(View value) {
    // A number and its text are treated differently: the real 3.9 gives 3, the text "3.9" gives
    // nothing.
    if (value.isNumber()) return truncatedNumber(value);
    return lenientIntegerText(value);
}

std::optional<Json> objectOrObjectText(View value) {
    if (value.isObject()) return value.toJson();
    if (!value.isString()) return std::nullopt;
    const std::string_view bytes = value.text();
    auto decoded = json::parse(QByteArray(bytes.data(), qsizetype(bytes.size())));
    // Text that is valid JSON but not an object, such as "[1]", is refused just like text that
    // fails to parse.
    if (!decoded || !decoded->is_object()) return std::nullopt;
    return decoded;
}

} // namespace json::lenient
