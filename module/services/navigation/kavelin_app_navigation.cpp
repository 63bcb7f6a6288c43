/*
 * Looks up the attached navigator through the shared instance on each key() call, so a later
 * attach() takes effect at once; before the first one, key() returns null.
 */
#include "navigation/kavelin_app_navigation.h"

#include "runtime/composition/composition_slot.h"
#include "ui/navigator.h"

namespace kavelin::navigation {

KavelinNotificationNavigation &KavelinNotificationNavigation::instance() {
    return CompositionSlot<KavelinNotificationNavigation>::get();
}

void KavelinNotificationNavigation::attach(Navigator *navigator, KavelinFeedbackRoot *messenger) {
    _navigator = navigator;
    // A destroyed navigator reads as null through its QPointer, but this is a plain pointer: the
    // messenger must outlive its use here.
    _messenger = messenger;
}

namespace AppNavigator {
Navigator *key() {
    return KavelinNotificationNavigation::instance().navigator();
}
} // namespace AppNavigator

} // namespace kavelin::navigation
