/*
 * Reduces the JSON answer of the product-access check to two flags, throwing
 * LiveProductAccessError when it holds no usable boolean; an empty list is not unwrapped and fails
 * the object test.
 */
#include "access/live_product_access_decision.h"

namespace kavelin::access {

LiveProductAccessDecision LiveProductAccessDecision::fromRpc(json::View answer) {
    const json::View row = answer.isArray() && !answer.empty() ? *answer.items().begin() : answer;
    if (!row.isObject()) throw LiveProductAccessError(QStringLiteral("access_response_invalid"));
    json::View access;
    // The first key with a value decides, even if it is no boolean: allowed "yes" beside
    // can_access true throws.
    for (const char *key : {"allowed", "access_active", "can_access"}) {
        const json::View value = row[key];
        if (!value.isNull()) {
            access = value;
            break;
        }
    }
    if (!access.isBool()) throw LiveProductAccessError(QStringLiteral("access_decision_missing"));
    const QString reason = row["reason"].string();
    LiveProductAccessDecision decision;
    decision.managed = reason == QLatin1String("sales_workspace_inheritance") ||
                       reason == QLatin1String("zephyrel_tracking_only") ||
                       reason == QLatin1String("product_not_allowed_by_access_profile");
    decision.allowed = access.boolean();
    return decision;
}

} // namespace kavelin::access
