#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <initializer_list>
#include <optional>

namespace kavelin::workspace_inbox {

// Which message a workspace message answers. Only safe references are kept: 1 to 512
// characters, no blank, no control character, no "://"; the workspace id only as a UUID.
struct KavelinWorkspaceMessageQuote {
    std::optional<QString> replyToMessageId; // lower-cased UUID
    std::optional<QString> replyToExternalMessageId;

    static KavelinWorkspaceMessageQuote fromRow(json::View row);
    // The same from the row's two reply columns and its metadata map (absent when none).
    static KavelinWorkspaceMessageQuote fromParts(json::View replyToMessageId, json::View replyToExternalMessageId,
                                                  json::View metadata);
    // The same from the candidates already found, each list in the order it is read.
    static KavelinWorkspaceMessageQuote fromFound(std::initializer_list<json::View> replyToMessageId,
                                                  std::initializer_list<json::View> replyToExternalMessageId);
    // {"reply_to_message_id", "reply_to_external_message_id"}, each only when set.
    Json toMetadata() const;
    bool operator==(const KavelinWorkspaceMessageQuote &) const = default;
};

} // namespace kavelin::workspace_inbox
