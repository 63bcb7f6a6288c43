#pragma once

#include "runtime/json/json_document.h"

#include <QString>
#include <optional>

namespace kavelin::whatsapp_numbers {

// What a business number lets the workspace do, as the sending product reports it.
struct KavelinWhatsappCapabilities {
    bool canReceive = false;
    bool canSendFromKavelin = false;
    bool canConfigure = false;
    bool canRequestActivation = false;
    bool canSetDefault = false;
    bool canDisable = false;

    // A value that is no map gives every flag false.
    static KavelinWhatsappCapabilities fromMap(json::View value);
    bool operator==(const KavelinWhatsappCapabilities &) const = default;
};

// One WhatsApp business number the workspace inherits from the sending product. Read only:
// the client never changes a connection.
struct KavelinWhatsappConnection {
    QString connectionId;
    QString code;
    QString label = QStringLiteral("WhatsApp");
    QString phoneNumberId;
    QString wabaId;
    bool connectionConfigured = false;
    bool isDefault = false;
    bool isActive = false;
    QString status = QStringLiteral("pending");
    std::optional<QString> requestId;
    std::optional<QString> maskedPhone;
    std::optional<QString> statusReasonSafe;
    std::optional<QString> businessDisplayName;
    KavelinWhatsappCapabilities capabilities;
    std::optional<QString> displayName;
    std::optional<QString> displayNumber;
    std::optional<QString> colorHex;

    // Tolerant: texts trimmed (blank is absent), flags true for true, "true", "t" or "1".
    static KavelinWhatsappConnection fromMap(json::View map);
    // A request made from Kavelin that the sending product has not configured yet.
    bool isPendingRequest() const { return requestId.has_value() && !connectionConfigured; }

    bool operator==(const KavelinWhatsappConnection &) const = default;
};

} // namespace kavelin::whatsapp_numbers
