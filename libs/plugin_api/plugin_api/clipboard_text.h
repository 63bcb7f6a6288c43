/*
 * Text-only clipboard access as an interface, registered and found under its `pluginName`.
 */
#pragma once

#include <QString>

class ClipboardText {
public:
    static constexpr const char *pluginName = "clipboard_text";
    virtual ~ClipboardText() = default;
    virtual QString text() const = 0;
    virtual void setText(const QString &text) = 0;
};
