/*
 * Turns the JSON rows that describe WhatsApp numbers into plain structs. The helpers try one key,
 * then an optional second one, and treat blank text as absent; the two fromMap() functions apply
 * them field by field. Neither function reports malformed input: a value that is no object yields
 * the struct's defaults, so callers that care must check beforehand.
 */
#include "whatsapp_numbers/kavelin_whatsapp_connection.h"

#include "access_records/access_values.h"

namespace kavelin::whatsapp_numbers {

namespace {

using namespace kavelin::access;

// The first of two keys whose text is not blank, else `fallback`.
QString connectionText(json::View map, const char *key, const char *otherKey, const QString &fallback) {
    // The order of the keys is their priority, and a blank first value does not block the second:
    // {"label": " ", "display_label": "Boutique"} gives "Boutique", and with both blank the
    // fallback is returned.
    if (const auto value = access_values::nullableText(json::member(map, key))) return *value;
    if (otherKey)
        if (const auto value = access_values::nullableText(json::member(map, otherKey))) return *value;
    return fallback;
}

// Unlike connectionText(), keeps absence visible as nullopt, so that callers can choose their own
// substitute.
std::optional<QString> connectionNullable(json::View map, const char *key, const char *otherKey = nullptr) {
    if (const auto value = access_values::nullableText(json::member(map, key))) return value;
    if (otherKey) return access_values::nullableText(json::member(map, otherKey));
    return std::nullopt;
}

bool connectionFlag(json::View map, const char *key) { return access_values::flag(json::member(map, key)); }

} // namespace

KavelinWhatsappCapabilities KavelinWhatsappCapabilities::fromMap(json::View value) {
    KavelinWhatsappCapabilities capabilities;
    if (!value.isObject()) return capabilities;
    capabilities.canReceive = connectionFlag(value, "can_receive");
    capabilities.canSendFromKavelin = connectionFlag(value, "can_send_from_kavelin");
    capabilities.canConfigure = connectionFlag(value, "can_configure");
    capabilities.canRequestActivation = connectionFlag(value, "can_request_activation");
    capabilities.canSetDefault = connectionFlag(value, "can_set_default");
    capabilities.canDisable = connectionFlag(value, "can_disable");
    return capabilities;
}

KavelinWhatsappConnection KavelinWhatsappConnection::fromMap(json::View map) {
    KavelinWhatsappConnection c;
    // Such a result has an empty connectionId, the label "WhatsApp" and the status "pending", and
    // it is not active.
    if (!map.isObject()) return c;
    c.connectionId = connectionText(map, "connection_id", "id", QString());
    c.code = connectionText(map, "code", "desired_code", QString());
    c.label = connectionText(map, "label", "display_label", QStringLiteral("WhatsApp"));
    c.phoneNumberId = connectionText(map, "phone_number_id", nullptr, QString());
    c.wabaId = connectionText(map, "waba_id", nullptr, QString());
    c.connectionConfigured = connectionFlag(map, "connection_configured");
    c.isDefault = connectionFlag(map, "is_default");
    c.isActive = connectionFlag(map, "is_active");
    // "connection_status" wins when both keys carry text.
    c.status = connectionText(map, "connection_status", "status", QStringLiteral("pending"));
    // Has to stay optional: isPendingRequest() takes the mere presence of an id as a sign that a
    // request exists.
    c.requestId = connectionNullable(map, "request_id");
    c.maskedPhone = connectionNullable(map, "masked_phone");
    c.statusReasonSafe = connectionNullable(map, "status_reason_safe");
    c.businessDisplayName = connectionNullable(map, "business_display_name");
    c.capabilities = KavelinWhatsappCapabilities::fromMap(json::member(map, "capabilities"));
    c.displayName = connectionNullable(map, "display_name");
    // When both keys are blank this stays empty, and the sender profiles then show maskedPhone
    // instead.
    c.displayNumber = connectionNullable(map, "display_number", "display_phone_number");
    c.colorHex = connectionNullable(map, "color_hex", "ui_color_hex");
    return c;
}

} // namespace kavelin::whatsapp_numbers
