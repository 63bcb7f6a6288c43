#include "notifications/kavelin_provider_push_service.h"

namespace kavelin::notifications {

Task<void> KavelinProviderPushService::reconcileAuthorizedWorkspaces(QStringList) {
    co_return;
}

Task<QString> KavelinProviderPushService::initialize(Deliver, QStringList) {
    co_return QStringLiteral("unsupported");
}

Task<void> KavelinProviderPushService::dispose() {
    co_return;
}

Task<void> KavelinProviderPushService::revoke() {
    invalidateDelivery();
    co_return;
}

Task<KavelinNotificationPermissionState> KavelinProviderPushService::requestPermission() {
    co_return KavelinNotificationPermissionState::unsupported;
}

} // namespace kavelin::notifications
