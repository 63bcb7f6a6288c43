/*
 * Online state, read on demand or followed by a listener for as long as its Subscription is kept.
 */
#pragma once

#include "plugin_api/subscription.h"

#include <functional>

class Connectivity {
public:
    static constexpr const char *pluginName = "connectivity";
    virtual ~Connectivity() = default;
    virtual bool isOnline() const = 0;
    virtual Subscription onChanged(std::function<void(bool online)> listener) = 0;
};
