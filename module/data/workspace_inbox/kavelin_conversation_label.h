#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::workspace_inbox {

// A label shown on a workspace conversation.
struct KavelinConversationLabel {
    std::optional<QString> id;
    QString name = QStringLiteral("Étiquette");
    std::optional<QString> color;

    static KavelinConversationLabel fromMap(json::View row);
    bool operator==(const KavelinConversationLabel &) const = default;
};

// Every map element of a "labels" list, in order; anything that is not a list gives none.
QList<KavelinConversationLabel> kavelinConversationLabels(json::View value);

} // namespace kavelin::workspace_inbox
