// The reader behind json::read (simdjson, then our value built from its document) against the
// reader it replaced: nlohmann's own parser of ordered values under the same bounds. For every
// input both give the same value (same text when written, so the same key order, the same
// repeated-key outcome, integers and reals apart) or the same refusal.
#include "runtime/json/json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

namespace {

struct Reference {
    std::optional<nlohmann::ordered_json> value;
    json::ParseFailure failure = json::ParseFailure::invalid;
};

// The reader as it was: size, then depth, then nlohmann's parse without exceptions; a NUL byte
// refused (nlohmann's lexer took it for the end of the text).
Reference referenceRead(const QByteArray &text, json::ParseLimits limits) {
    Reference result;
    if (text.size() > limits.maxBytes) {
        result.failure = json::ParseFailure::tooLarge;
        return result;
    }
    if (json::nestingDepth(text, limits.maxDepth) > limits.maxDepth) {
        result.failure = json::ParseFailure::tooDeep;
        return result;
    }
    if (text.contains('\0')) return result;
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (!value.is_discarded()) result.value = std::move(value);
    return result;
}

std::string dumped(const nlohmann::ordered_json &value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

} // namespace

// First byte: the depth limit (1..64) and whether a small size cap applies; the rest: the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    json::ParseLimits limits;
    limits.maxDepth = 1 + data[0] % 64;
    if (data[0] & 0x80) limits.maxBytes = 64;
    const QByteArray text(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const json::ParseResult ours = json::read(text, limits);
    const Reference reference = referenceRead(text, limits);
    if (ours.value.has_value() != reference.value.has_value()) std::abort();
    if (!ours.value) {
        if (ours.failure != reference.failure) std::abort();
        return 0;
    }
    const QByteArray ourText = json::dump(*ours.value);
    const std::string referenceText = dumped(*reference.value);
    if (ourText != QByteArray::fromStdString(referenceText)) std::abort();
    // Kinds the text does not show: a real that prints like an integer stays a real.
    if (ours.value->is_number_float() != reference.value->is_number_float()) std::abort();
    return 0;
}
