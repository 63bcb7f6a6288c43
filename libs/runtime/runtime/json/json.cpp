#include "runtime/json/json.h"

#include "runtime/json/json_document.h"
#include "runtime/json/json_reference_reader.h"

#include <random>
#include <string_view>

template class nlohmann::basic_json<json::ObjectMap>;

namespace json {

namespace object_map_detail {

const HashKey &processHashKey() {
    static const HashKey key = [] {
        std::random_device device;
        const auto draw = [&device] { return (std::uint64_t(device()) << 32) ^ std::uint64_t(device()); };
        return HashKey{draw(), draw()};
    }();
    return key;
}

} // namespace object_map_detail

const char *parseFailureName(ParseFailure failure) {
    switch (failure) {
    case ParseFailure::invalid: return "invalid";
    case ParseFailure::tooDeep: return "tooDeep";
    case ParseFailure::tooLarge: return "tooLarge";
    }
    return "invalid";
}

ParseError::ParseError(ParseFailure failure)
    : std::runtime_error(std::string("json refused: ") + parseFailureName(failure)), _failure(failure) {}

int nestingDepth(const QByteArray &utf8, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : utf8) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit) return limit + 1;
            }
            break;
        case ']':
        case '}':
            // Unbalanced closers are the parser's to refuse; they never deepen anything.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return deepest;
}

ParseResult readByReference(const QByteArray &utf8, ParseLimits limits) {
    ParseResult result;
    if (utf8.size() > limits.maxBytes) {
        result.failure = ParseFailure::tooLarge;
        return result;
    }
    if (nestingDepth(utf8, limits.maxDepth) > limits.maxDepth) {
        result.failure = ParseFailure::tooDeep;
        return result;
    }
    // nlohmann's lexer takes a NUL byte for the end of the text and would accept what follows
    // it; no JSON text holds one (inside a string it must be escaped).
    if (utf8.contains('\0')) {
        result.failure = ParseFailure::invalid;
        return result;
    }
    // Without exceptions: invalid UTF-8 and numbers out of range end as a discarded value.
    Json value = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (value.is_discarded()) {
        result.failure = ParseFailure::invalid;
        return result;
    }
    result.value = std::move(value);
    return result;
}

ParseResult read(const QByteArray &utf8, ParseLimits limits) {
    // The document reader decides (bounds, refusals, the spellings only the reference takes);
    // the ordered value is made from its document.
    DocumentResult document = readDocument(utf8, limits);
    ParseResult result;
    if (!document) {
        result.failure = document.failure;
        return result;
    }
    result.value = document.document->root().toJson();
    return result;
}

Json readOrThrow(const QByteArray &utf8, ParseLimits limits) {
    ParseResult result = read(utf8, limits);
    if (!result.value) throw ParseError(result.failure);
    return std::move(*result.value);
}

std::optional<Json> parse(const QByteArray &utf8, ParseLimits limits) {
    return read(utf8, limits).value;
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
    const auto &members = value.get_ref<const Json::object_t &>();
    const auto it = members.find(key);
    return it == members.end() ? null : it->second;
}

bool isInteger(const Json &value) {
    return value.is_number_integer();
}

} // namespace json
