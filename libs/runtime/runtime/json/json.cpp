#include "runtime/json/json.h"

#include "runtime/json/json_reference_reader.h"

#include <random>
#include <simdjson.h>
#include <string_view>
#include <vector>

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

namespace {

// The parser of each thread keeps its buffers between texts up to this size (a fresh parser's
// first touch of its buffers costs more than the parse); a larger text gets a parser of its own,
// freed with it. Worker threads of the pool, where large answers are read, end when idle.
constexpr qsizetype kKeptParserBytes = 16 * 1024 * 1024;

simdjson::dom::parser &threadParser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

Json scalarOf(const simdjson::dom::element &element) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
    case Type::STRING: return Json(element.get_string().value_unsafe());
    case Type::INT64: {
        // Non-negative integers are unsigned, as nlohmann's own parser makes them.
        const std::int64_t number = element.get_int64().value_unsafe();
        return number < 0 ? Json(number) : Json(std::uint64_t(number));
    }
    case Type::UINT64: return Json(element.get_uint64().value_unsafe());
    case Type::DOUBLE: return Json(element.get_double().value_unsafe());
    case Type::BOOL: return Json(element.get_bool().value_unsafe());
    case Type::NULL_VALUE:
    case Type::ARRAY:
    case Type::OBJECT: break;
    }
    return Json();
}

// One open array or object while the value is built, with an explicit stack: no recursion.
struct OpenContainer {
    Json value;
    Json::object_t *object = nullptr; // the value's own, which moves with it
    Json::array_t *array = nullptr;
    std::optional<simdjson::dom::object::iterator> member;
    std::optional<simdjson::dom::object::iterator> membersEnd;
    std::optional<simdjson::dom::array::iterator> item;
    std::optional<simdjson::dom::array::iterator> itemsEnd;
    std::string_view key; // where the value goes in its parent object
};

OpenContainer openContainer(const simdjson::dom::element &element, std::string_view key) {
    OpenContainer open;
    open.key = key;
    if (element.type() == simdjson::dom::element_type::OBJECT) {
        const simdjson::dom::object members = element.get_object().value_unsafe();
        open.value = Json(Json::value_t::object);
        open.object = &open.value.get_ref<Json::object_t &>();
        open.object->reserve(members.size());
        open.member = members.begin();
        open.membersEnd = members.end();
    } else {
        const simdjson::dom::array items = element.get_array().value_unsafe();
        open.value = Json(Json::value_t::array);
        open.array = &open.value.get_ref<Json::array_t &>();
        open.array->reserve(items.size());
        open.item = items.begin();
        open.itemsEnd = items.end();
    }
    return open;
}

void place(OpenContainer &parent, std::string_view key, Json &&value) {
    if (parent.object) parent.object->insert_or_assign(key, std::move(value));
    else parent.array->push_back(std::move(value));
}

bool isContainer(const simdjson::dom::element &element) {
    const auto type = element.type();
    return type == simdjson::dom::element_type::OBJECT || type == simdjson::dom::element_type::ARRAY;
}

// Our value from simdjson's document: the same value nlohmann's parser makes of the same text
// (integers and reals apart, non-negative integers unsigned, repeated keys as in ObjectMap).
ParseResult valueOf(const simdjson::dom::element &root, int maxDepth) {
    ParseResult result;
    if (!isContainer(root)) {
        result.value = scalarOf(root);
        return result;
    }
    if (maxDepth < 1) {
        result.failure = ParseFailure::tooDeep;
        return result;
    }
    std::vector<OpenContainer> open;
    open.reserve(16);
    open.push_back(openContainer(root, {}));
    while (true) {
        OpenContainer &top = open.back();
        std::optional<simdjson::dom::element> child;
        std::string_view key;
        if (top.object) {
            if (*top.member != *top.membersEnd) {
                key = top.member->key();
                child = top.member->value();
                ++*top.member;
            }
        } else if (*top.item != *top.itemsEnd) {
            child = **top.item;
            ++*top.item;
        }
        if (child) {
            if (!isContainer(*child)) {
                place(top, key, scalarOf(*child));
                continue;
            }
            if (int(open.size()) >= maxDepth) {
                result.failure = ParseFailure::tooDeep;
                return result;
            }
            open.push_back(openContainer(*child, key));
            continue;
        }
        OpenContainer done = std::move(open.back());
        open.pop_back();
        if (open.empty()) {
            result.value = std::move(done.value);
            return result;
        }
        place(open.back(), done.key, std::move(done.value));
    }
}

} // namespace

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
    if (utf8.size() > limits.maxBytes) {
        ParseResult result;
        result.failure = ParseFailure::tooLarge;
        return result;
    }
    std::optional<simdjson::dom::parser> ownParser;
    simdjson::dom::parser &parser = utf8.size() > kKeptParserBytes ? ownParser.emplace() : threadParser();
    // simdjson reads up to SIMDJSON_PADDING bytes past the end: the text's own spare room when it
    // has that much, else the parser's copy.
    const bool padded = const_cast<QByteArray &>(utf8).data_ptr().freeSpaceAtEnd() >= qsizetype(simdjson::SIMDJSON_PADDING);
    simdjson::dom::element root;
    if (parser.parse(utf8.constData(), std::size_t(utf8.size()), !padded).get(root) != simdjson::SUCCESS)
        return readByReference(utf8, limits);
    return valueOf(root, limits.maxDepth);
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
