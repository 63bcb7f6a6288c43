#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <optional>

namespace kavelin::workspace_inbox {

// The business's WhatsApp number that a workspace conversation runs on; never masked.
struct KavelinWorkspaceConnection {
    QString id;
    QString label = QStringLiteral("WhatsApp");
    std::optional<QString> code;
    std::optional<QString> displayName;
    std::optional<QString> displayNumber;
    std::optional<QString> phoneNumberId;
    std::optional<QString> colorHex;

    static KavelinWorkspaceConnection fromMap(json::View row);
    bool operator==(const KavelinWorkspaceConnection &) const = default;
};

} // namespace kavelin::workspace_inbox
