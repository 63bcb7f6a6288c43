/*
 * Reads a connection from a JSON row, member by member, with texts that may be missing kept as
 * optionals and the label given a default.
 */
#include "workspace_inbox/kavelin_workspace_connection.h"

#include "workspace_inbox/kavelin_workspace_model_parsers.h"

namespace kavelin::workspace_inbox {

KavelinWorkspaceConnection KavelinWorkspaceConnection::fromMap(json::View row) {
    KavelinWorkspaceConnection connection;
    connection.id = kavelinText(json::member(row, "id"));
    connection.label = kavelinText(json::member(row, "label"), QStringLiteral("WhatsApp"));
    connection.code = kavelinNullableText(json::member(row, "code"));
    connection.displayName = kavelinNullableText(json::member(row, "display_name"));
    connection.displayNumber = kavelinNullableText(json::member(row, "display_number"));
    connection.phoneNumberId = kavelinNullableText(json::member(row, "phone_number_id"));
    // The colour can come under several keys, listed in order of preference with color_hex first.
    connection.colorHex = kavelinFirstTextAt(row, {"color_hex", "ui_color_hex", "accent_color", "color"});
    return connection;
}

} // namespace kavelin::workspace_inbox
