#include "access/live_product_access_decision.h"

namespace kavelin::access {

LiveProductAccessDecision LiveProductAccessDecision::fromRpc(const Json &answer) {
    const Json *row = &answer;
    if (answer.is_array() && !answer.empty()) row = &answer.front();
    if (!row->is_object()) throw LiveProductAccessError(QStringLiteral("access_response_invalid"));
    const Json *access = nullptr;
    for (const char *key : {"allowed", "access_active", "can_access"}) {
        const Json &value = json::member(*row, key);
        if (!value.is_null()) {
            access = &value;
            break;
        }
    }
    if (!access || !access->is_boolean()) throw LiveProductAccessError(QStringLiteral("access_decision_missing"));
    const QString reason = json::string(json::member(*row, "reason"));
    LiveProductAccessDecision decision;
    decision.managed = reason == QLatin1String("sales_workspace_inheritance") ||
                       reason == QLatin1String("zephyrel_tracking_only") ||
                       reason == QLatin1String("product_not_allowed_by_access_profile");
    decision.allowed = access->get<bool>();
    return decision;
}

} // namespace kavelin::access
