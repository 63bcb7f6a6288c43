// The document reader (json::readDocument, views read in place) and the ordered reader made from
// it (json::read) against the reader they replaced, nlohmann's own parser of ordered values under
// the same bounds: for every input the same value (same text when written, integers and reals
// apart) or the same refusal; and every member of every object the reference holds is found by a
// view's look-up with the reference's value, in the document and in the ordered value alike.
// The bounds are the only deliberate differences from nlohmann's parser: the size cap first
// (tooLarge), then the nesting of brackets outside strings (tooDeep, before any parser recurses),
// and a NUL byte refused (nlohmann's lexer takes it for the end of the text).
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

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

// Every object of the reference, walked with its own stack, looked up member by member in the
// view at the same place; arrays item by item.
void checkLookUps(const nlohmann::ordered_json &reference, json::View view) {
    std::vector<std::pair<const nlohmann::ordered_json *, json::View>> pending{{&reference, view}};
    while (!pending.empty()) {
        const auto [value, at] = pending.back();
        pending.pop_back();
        if (value->is_object()) {
            if (!at.isObject()) std::abort();
            for (auto it = value->begin(); it != value->end(); ++it) {
                const json::View member = at.member(it.key());
                if (!member.exists()) std::abort();
                pending.emplace_back(&it.value(), member);
            }
        } else if (value->is_array()) {
            if (!at.isArray() || at.size() != value->size()) std::abort();
            std::size_t index = 0;
            for (const json::View item : at.items()) pending.emplace_back(&(*value)[index++], item);
        } else if (QByteArray::fromStdString(dumped(*value)) != json::dump(at.toJson())) {
            std::abort();
        } else if (value->is_string()) {
            // The text as a reader takes it (short ones shared from an earlier reading).
            const std::string &bytes = value->get_ref<const std::string &>();
            if (at.string() != QString::fromUtf8(bytes.data(), qsizetype(bytes.size()))) std::abort();
        }
    }
}

} // namespace

// First byte: the depth limit (1..64) and whether a small size cap applies; the rest: the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    json::ParseLimits limits;
    limits.maxDepth = 1 + data[0] % 64;
    if (data[0] & 0x80) limits.maxBytes = 64;
    const QByteArray text(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const json::DocumentResult ours = json::readDocument(text, limits);
    const Reference reference = referenceRead(text, limits);
    if (ours.document.has_value() != reference.value.has_value()) std::abort();
    if (!ours.document) {
        if (ours.failure != reference.failure) std::abort();
        const json::ParseResult ordered = json::read(text, limits);
        if (ordered || ordered.failure != reference.failure) std::abort();
        return 0;
    }
    const Json value = ours.document->root().toJson();
    if (json::dump(value) != QByteArray::fromStdString(dumped(*reference.value))) std::abort();
    const json::ParseResult ordered = json::read(text, limits);
    if (!ordered || !(*ordered.value == value)) std::abort();
    if (value.is_number_float() != reference.value->is_number_float()) std::abort();
    checkLookUps(*reference.value, ours.document->root());
    // A view of the ordered value reads as a view of the document.
    checkLookUps(*reference.value, json::View(value));
    return 0;
}
