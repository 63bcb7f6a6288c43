/*
 * Steps the app's look through its cycle and stores each new mode before signalling it, so a slot
 * that calls mode() already sees the new look.
 */
#include "theme/kavelin_theme_controller.h"

namespace kavelin::theme {

void KavelinThemeController::next() {
    switch (_mode) {
    case KavelinThemeMode::dark: setMode(KavelinThemeMode::grey); break;
    case KavelinThemeMode::grey: setMode(KavelinThemeMode::light); break;
    case KavelinThemeMode::light: setMode(KavelinThemeMode::dark); break;
    }
}

void KavelinThemeController::setMode(KavelinThemeMode mode) {
    if (mode == _mode) return;
    _mode = mode;
    emit modeChanged(mode);
}

} // namespace kavelin::theme
