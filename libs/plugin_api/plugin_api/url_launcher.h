#pragma once

#include <QUrl>

// Opens a link in the system browser and answers whether it did.
class UrlLauncher {
public:
    static constexpr const char *pluginName = "url_launcher";
    virtual ~UrlLauncher() = default;
    virtual bool open(const QUrl &url) = 0;
};
