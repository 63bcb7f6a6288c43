#pragma once

#include "plugin_api/clipboard_text.h"
#include "plugin_api/url_launcher.h"

// The system browser through Qt's desktop services.
class DesktopUrlLauncher final : public UrlLauncher {
public:
    bool open(const QUrl &url) override;
};

// The system clipboard's plain text.
class SystemClipboardText final : public ClipboardText {
public:
    QString text() const override;
    void setText(const QString &text) override;
};
