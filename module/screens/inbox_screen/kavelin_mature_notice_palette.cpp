/*
 * Derives the notice colours from the theme tokens; the fade comes before the blend, so the canvas
 * shows through in the snack bar's colour.
 */
#include "inbox_screen/kavelin_mature_notice_palette.h"

#include "theme/kavelin_theme_tokens.h"

namespace kavelin::mature_workspace {

KavelinMatureNoticePalette resolveKavelinMatureNoticePalette(const KavelinThemeTokens &tokens) {
    KavelinMatureNoticePalette palette;
    palette.surface = colors::withOpacity(tokens.noticeSurface, 0.75);
    palette.snackSurface = colors::blend(palette.surface, tokens.canvas);
    palette.foreground = tokens.noticeText;
    palette.border = tokens.border;
    return palette;
}

} // namespace kavelin::mature_workspace
