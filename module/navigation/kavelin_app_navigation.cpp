#include "navigation/kavelin_app_navigation.h"

#include "ui/navigator.h"

KavelinNotificationNavigation &KavelinNotificationNavigation::instance() {
    static KavelinNotificationNavigation navigation;
    return navigation;
}

void KavelinNotificationNavigation::attach(Navigator *navigator, KavelinFeedbackRoot *messenger) {
    _navigator = navigator;
    _messenger = messenger;
}

namespace AppNavigator {
Navigator *key() {
    return KavelinNotificationNavigation::instance().navigator();
}
} // namespace AppNavigator
