#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include <vector>

#include "runtime/json/json_lenient.h"

namespace kavelin::workspace_inbox {

std::optional<QString> kavelinNullableText(const Json &value) {
    return json::lenient::nullableText(value);
}

QString kavelinText(const Json &value, const QString &fallback) {
    return json::lenient::trimmedText(value, fallback);
}

std::optional<QString> kavelinFirstText(std::initializer_list<std::optional<QString>> candidates) {
    for (const auto &candidate : candidates) {
        if (!candidate) continue;
        const QString trimmed = candidate->trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return std::nullopt;
}

std::optional<QString> kavelinFirstText(const QList<std::optional<QString>> &candidates) {
    for (const auto &candidate : candidates) {
        if (!candidate) continue;
        const QString trimmed = candidate->trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return std::nullopt;
}

std::optional<QString> kavelinFirstTextOf(const Json &row, std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys)
        if (auto text = kavelinNullableText(json::member(row, key))) return text;
    return std::nullopt;
}

qint64 kavelinInt(const Json &value) {
    return json::lenient::wholeNumberOrIntegerText(value).value_or(0);
}

std::optional<Instant> kavelinDate(const Json &value) {
    const auto text = kavelinNullableText(value);
    if (!text) return std::nullopt;
    return Instant::parseIso8601(*text, Instant::MissingOffset::local);
}

Json kavelinBoundedJson(const Json &value, int maxDepth) {
    if (!value.is_structured()) return value;
    if (maxDepth < 1) return Json();
    struct Frame {
        const Json *source;
        Json *target;
        int depth;
    };
    Json root = value.is_object() ? Json::object() : Json::array();
    std::vector<Frame> pending{{&value, &root, 1}};
    while (!pending.empty()) {
        const Frame frame = pending.back();
        pending.pop_back();
        // Every child of a container is placed before any pointer to one is taken, so the
        // container's storage no longer moves under those pointers.
        const auto shallow = [&frame, maxDepth](const Json &child) -> Json {
            if (!child.is_structured()) return child;
            if (frame.depth + 1 > maxDepth) return Json();
            return child.is_object() ? Json::object() : Json::array();
        };
        if (frame.source->is_object()) {
            for (auto it = frame.source->begin(); it != frame.source->end(); ++it)
                (*frame.target)[it.key()] = shallow(it.value());
            for (auto it = frame.source->begin(); it != frame.source->end(); ++it) {
                Json &slot = (*frame.target)[it.key()];
                if (it.value().is_structured() && slot.is_structured()) pending.push_back({&it.value(), &slot, frame.depth + 1});
            }
        } else {
            for (const Json &child : *frame.source) frame.target->push_back(shallow(child));
            std::size_t index = 0;
            for (const Json &child : *frame.source) {
                Json &slot = (*frame.target)[index++];
                if (child.is_structured() && slot.is_structured()) pending.push_back({&child, &slot, frame.depth + 1});
            }
        }
    }
    return root;
}

Json kavelinAsMap(const Json &value) {
    return value.is_object() ? kavelinBoundedJson(value) : Json::object();
}

bool kavelinFlag(const Json &value) {
    return json::lenient::flagOrFlagText(value);
}

const Json &kavelinCoalesce(const Json &row, std::string_view first, std::string_view second) {
    const Json &value = json::member(row, first);
    return value.is_null() ? json::member(row, second) : value;
}

} // namespace kavelin::workspace_inbox
