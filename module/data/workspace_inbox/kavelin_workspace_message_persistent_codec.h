#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "workspace_inbox/kavelin_workspace_message_page.h"

#include <QString>
#include <optional>

namespace kavelin::workspace_inbox {

// What of a message page reaches the disk, and how it is read back. Only a display-safe subset
// is written: no URL, storage bucket or path, sender id or metadata other than the reply quote.
// A page read back carries the envelope's conversation and workspace and a plain projection of
// that workspace, so it is never confidential.
class KavelinWorkspaceMessagePersistentCodec final {
public:
    static constexpr int kMaxMediaText = 180;

    // {"messages", "has_more", "next_at", "next_id"}.
    static Json encodePage(const KavelinWorkspaceMessagePage &page);
    // The nineteen members, always all of them, null for an absent value.
    static Json encodeMessage(const KavelinWorkspaceMessage &message);
    // Only the safe members; an empty object when nothing is safe.
    static Json encodeMediaMetadata(const KavelinWorkspaceMediaDescriptor &media);

    // The envelope as an object, or nothing when the text is not JSON or not an object.
    static std::optional<json::Document> decodeEnvelope(const QString &text);
    // Nothing when "messages" is no array or any message has no id or is no object.
    static std::optional<KavelinWorkspaceMessagePage> decodePage(json::View value, const QString &conversationId,
                                                                 const QString &workspaceId);

    // The media texts that may be stored: trimmed, 1 to 180 characters, nothing URL-like;
    // a name also without path separators.
    static std::optional<QString> mediaText(const std::optional<QString> &value);
    static std::optional<QString> mediaName(const std::optional<QString> &value);
};

} // namespace kavelin::workspace_inbox
