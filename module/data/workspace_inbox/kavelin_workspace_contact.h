#pragma once

#include "runtime/json/json.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include <QString>
#include <optional>

namespace kavelin::workspace_inbox {

// The customer contact of a workspace list row.
struct KavelinWorkspaceContact {
    QString id;
    QString provider = QStringLiteral("whatsapp");
    std::optional<QString> phone;
    std::optional<QString> displayName;
    std::optional<QString> avatarUrl;
    std::optional<QString> countryIso; // two capitals, from the row or its metadata

    // The texts a page does not repeat made in `texts`, the page's, when given.
    static KavelinWorkspaceContact fromMap(const KavelinMapView &row, json::TextStore *texts = nullptr);
    bool operator==(const KavelinWorkspaceContact &) const = default;
};

} // namespace kavelin::workspace_inbox
