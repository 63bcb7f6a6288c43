/*
 * Reads conversation labels out of JSON: kavelinConversationLabels skips list elements that are
 * not maps and passes the others, in order, to fromMap.
 */
#include "workspace_inbox/kavelin_conversation_label.h"

#include "workspace_inbox/kavelin_workspace_model_parsers.h"

namespace kavelin::workspace_inbox {

KavelinConversationLabel KavelinConversationLabel::fromMap(json::View row) {
    KavelinConversationLabel label;
    label.id = kavelinFirstTextAt(row, {"label_id", "id"});
    // The fallback repeats the default of the struct's name field, so the two texts have to change
    // together.
    label.name = kavelinText(json::member(row, "name"), QStringLiteral("Étiquette"));
    label.color = kavelinFirstTextAt(row, {"color", "color_hex"});
    return label;
}

QList<KavelinConversationLabel> kavelinConversationLabels(json::View value) {
    QList<KavelinConversationLabel> labels;
    if (!value.isArray()) return labels;
    for (const json::View element : value.items())
        if (element.isObject()) labels.append(KavelinConversationLabel::fromMap(element));
    return labels;
}

} // namespace kavelin::workspace_inbox
