#pragma once

#include "plugin_api/subscription.h"

#include <functional>

// Only `resumed` counts as foreground: pollers stop in every other state.
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

class AppLifecycle {
public:
    static constexpr const char *pluginName = "lifecycle";
    virtual ~AppLifecycle() = default;
    virtual AppLifecycleState state() const = 0;
    virtual Subscription onChanged(std::function<void(AppLifecycleState state)> listener) = 0;
};

inline bool isForeground(AppLifecycleState state) {
    return state == AppLifecycleState::resumed;
}
