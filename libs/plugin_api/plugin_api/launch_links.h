#pragma once

#include "plugin_api/subscription.h"

#include <QString>
#include <functional>
#include <optional>

// Launch links: the one the program was started with, then those handed over later.
class LaunchLinks {
public:
    static constexpr const char *pluginName = "app_links";
    virtual ~LaunchLinks() = default;
    virtual std::optional<QString> initialLink() const = 0;
    virtual Subscription onLink(std::function<void(const QString &link)> listener) = 0;
};
