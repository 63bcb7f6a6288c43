#pragma once

#include "runtime/composition/composition_slot.h"

#include <memory>
#include <utility>
#include <vector>

// State that code keeps in one place for everyone (a cache, a memo, a shared transport), owned
// by the composition root in charge instead of by a function-local static: made on first use in
// that root, ended with it, the last made first. A test's own root starts with none of it.
class CompositionScope final {
public:
    CompositionScope() = default;
    ~CompositionScope() {
        while (!_objects.empty()) _objects.pop_back();
    }
    CompositionScope(const CompositionScope &) = delete;
    CompositionScope &operator=(const CompositionScope &) = delete;

    template<typename T>
    T &get() {
        const void *key = &keyOf<T>;
        for (const auto &[objectKey, object] : _objects)
            if (objectKey == key) return static_cast<Holder<T> &>(*object).value;
        auto holder = std::make_unique<Holder<T>>();
        T &value = holder->value;
        _objects.emplace_back(key, std::move(holder));
        return value;
    }

private:
    struct Held {
        virtual ~Held() = default;
    };
    template<typename T>
    struct Holder final : Held {
        T value{};
    };
    template<typename T>
    static inline char keyOf = 0; // its address names T

    std::vector<std::pair<const void *, std::unique_ptr<Held>>> _objects;
};

// The current root's `T`, made on first use.
template<typename T>
T &compositionScoped() {
    return CompositionSlot<CompositionScope>::get().get<T>();
}
