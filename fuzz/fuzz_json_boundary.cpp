#include "runtime/json/json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The depth of a value, walked with an explicit stack.
int depthOf(const Json &root) {
    int deepest = 0;
    std::vector<std::pair<const Json *, int>> stack{{&root, 0}};
    while (!stack.empty()) {
        auto [value, depth] = stack.back();
        stack.pop_back();
        if (!value->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const Json &child : *value) stack.push_back({&child, depth + 1});
    }
    return deepest;
}

} // namespace

// First byte: the depth limit (1..64) and whether a small size cap applies; the rest: the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    json::ParseLimits limits;
    limits.maxDepth = 1 + data[0] % 64;
    if (data[0] & 0x80) limits.maxBytes = 64;
    const QByteArray text(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const json::ParseResult result = json::read(text, limits);
    if (!result.value) {
        if (result.failure == json::ParseFailure::tooLarge && text.size() <= limits.maxBytes) std::abort();
        if (result.failure == json::ParseFailure::tooDeep && json::nestingDepth(text, limits.maxDepth) <= limits.maxDepth)
            std::abort();
        return 0;
    }
    // What passed is within the limits, and reads back to the same value from its dump.
    if (text.size() > limits.maxBytes || depthOf(*result.value) > limits.maxDepth) std::abort();
    const QByteArray dumped = json::dump(*result.value);
    const json::ParseResult again = json::read(dumped, json::ParseLimits{});
    if (!again.value) std::abort();
    // Reals may print differently but must stay reals; integers and texts are exact.
    if (json::dump(*again.value) != dumped) std::abort();
    return 0;
}
