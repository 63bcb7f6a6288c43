#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <utility>

namespace json {
// The members of a JSON object: kept in the order they came in, found through a hash index
// once there are more than a few (see json_object_map.h).
template<class Key, class T, class IgnoredLess = std::less<Key>,
         class Allocator = std::allocator<std::pair<const Key, T>>>
class ObjectMap;
} // namespace json

// JSON values keep their keys in the order they came in and tell the integer 1
// from the real 1.0, which several records rely on.
using Json = nlohmann::basic_json<json::ObjectMap>;
