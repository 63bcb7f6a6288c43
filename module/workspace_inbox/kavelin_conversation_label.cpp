/*
 * Reads the labels attached to a conversation, skipping array elements that are not objects and
 * treating a non-array as no labels.
 */
#include "workspace_inbox/kavelin_conversation_label.h"

#include "workspace_inbox/kavelin_workspace_model_parsers.h"

namespace kavelin::workspace_inbox {

KavelinConversationLabel KavelinConversationLabel::fromMap(const Json &row) {
    KavelinConversationLabel label;
    // `label_id` wins over `id`. Unlike `labelsList`, the list below keeps a label for which
    // neither gives a text.
    label.id = kavelinFirstTextOf(row, {"label_id", "id"});
    label.name = kavelinText(json::member(row, "name"), QStringLiteral("Étiquette"));
    label.color = kavelinFirstTextOf(row, {"color", "color_hex"});
    return label;
}

QList<KavelinConversationLabel> kavelinConversationLabels(const Json &value) {
    QList<KavelinConversationLabel> labels;
    if (!value.is_array()) return labels;
    for (const Json &element : value)
        if (element.is_object()) labels.append(KavelinConversationLabel::fromMap(element));
    return labels;
}

} // namespace kavelin::workspace_inbox
