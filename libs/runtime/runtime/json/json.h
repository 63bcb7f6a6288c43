#pragma once

#include "runtime/json/json_fwd.h"
#include "runtime/json/json_object_map.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace nlohmann {
template<>
struct adl_serializer<QString> {
    template<class BasicJson>
    static void to_json(BasicJson &j, const QString &value) { j = value.toStdString(); }
    template<class BasicJson>
    static void from_json(const BasicJson &j, QString &value) {
        value = QString::fromStdString(j.template get<std::string>());
    }
};
} // namespace nlohmann

// The JSON value's own members are compiled once, in json.cpp, instead of again in every file
// that uses them; an optimised build still inlines them where it pays.
extern template class nlohmann::basic_json<json::ObjectMap>;

namespace json {

// The bounds every text from outside the process is read under. Depth is checked before the
// parser (and anything that later copies, dumps or destroys the value) can recurse; size is the
// caller's cap for that use.
struct ParseLimits {
    static constexpr int kDefaultMaxDepth = 256;
    static constexpr qsizetype kDefaultMaxBytes = 64 * 1024 * 1024;

    qsizetype maxBytes = kDefaultMaxBytes;
    int maxDepth = kDefaultMaxDepth;

    static ParseLimits ofSize(qsizetype maxBytes) { return {maxBytes, kDefaultMaxDepth}; }
};

enum class ParseFailure {
    invalid,  // not one JSON value (syntax, invalid UTF-8, a number out of range, trailing bytes)
    tooDeep,  // nested deeper than the limit
    tooLarge, // more bytes than the limit
};
const char *parseFailureName(ParseFailure failure);

// The typed refusal of a text, for callers that throw.
class ParseError : public std::runtime_error {
public:
    explicit ParseError(ParseFailure failure);
    ParseFailure failure() const { return _failure; }

private:
    ParseFailure _failure;
};

// A text read by the document reader (json_document.h: the same bounds and refusals), then
// made into an ordered value: for readers that edit or write the value back, or keep its members'
// order. Readers that only make records read the document's views instead (check_parses.py).
// Never throws. Linear in the bytes and in the members of every object; a key repeated in one
// object keeps the place of its first appearance and takes its last value. See json_async.h for
// large answers.
struct ParseResult {
    std::optional<Json> value;
    ParseFailure failure = ParseFailure::invalid; // meaningful without a value

    explicit operator bool() const { return value.has_value(); }
};
ParseResult read(const QByteArray &utf8, ParseLimits limits = {});
// The same, thrown as ParseError.
Json readOrThrow(const QByteArray &utf8, ParseLimits limits = {});
// The same, the refusal's reason dropped.
std::optional<Json> parse(const QByteArray &utf8, ParseLimits limits = {});

// How deeply the brackets outside strings nest, stopping as soon as `limit` is passed
// (then limit + 1). Linear, no recursion.
int nestingDepth(const QByteArray &utf8, int limit);

QByteArray dump(const Json &value);

// The text of a string value; `fallback` for every other kind.
QString string(const Json &value, const QString &fallback = {});
// The member `key` of an object, or null when absent or when `value` is no object.
const Json &member(const Json &value, std::string_view key);
bool isInteger(const Json &value);

} // namespace json
