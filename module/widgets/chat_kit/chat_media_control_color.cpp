/*
 * Derives the background of media controls from the theme's surface colour at 46 % opacity.
 */
#include "chat_kit/chat_media_control_color.h"

#include "theme/kavelin_theme.h"

namespace kavelin::message {

QColor chatMediaControlBackgroundColor(const KavelinTheme &theme) {
    return colors::withOpacity(theme.scheme.surface, 0.46);
}

} // namespace kavelin::message
