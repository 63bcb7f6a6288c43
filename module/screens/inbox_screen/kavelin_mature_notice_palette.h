#pragma once

#include <QColor>

namespace kavelin::theme {
struct KavelinThemeTokens;
}

namespace kavelin::mature_workspace {

using namespace kavelin::theme;

// The colours of the screen's notices, inline and floating.
struct KavelinMatureNoticePalette {
    QColor surface;     // the notice surface at 75 % opacity
    QColor snackSurface; // that surface laid over the soft background
    QColor foreground;
    QColor border;

    bool operator==(const KavelinMatureNoticePalette &) const = default;
};

KavelinMatureNoticePalette resolveKavelinMatureNoticePalette(const KavelinThemeTokens &tokens);

} // namespace kavelin::mature_workspace
