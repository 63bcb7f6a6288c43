#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <array>
#include <iterator>
#include <functional>
#include <optional>
#include <string_view>

namespace kavelin::message {

// The type of a support conversation's last message, settled once from the row's loose fields
// (declared types of several providers, MIME types, sticker emoji, the text itself): "sticker",
// "emoji", "reaction", "voice", "audio", "video", "image", "pdf", "file", or the row's own
// declared type (lower-cased). Text and numbers are read; maps, lists and flags under these keys
// count as absent.
std::optional<QString> resolveSupportInboxLastType(const Json &row);
// The same, the row's members found through `member` (null when absent): a reader that keeps its
// own index of the row asks some thirty keys without a keyed hash each.
std::optional<QString> resolveSupportInboxLastType(const std::function<json::View(std::string_view)> &member);

// The row's values the rule reads, in the order of kKeys (absent when missing): a reader that
// sorted the row's members into slots already hands them over without looking a key up.
struct SupportLastTypeInputs {
    static constexpr std::string_view kKeys[] = {
        "last_type",      "message_type",    "lastMessageType", "sticker_emoji",   "last_sticker_emoji", "last_text",
        "text",           "body",            "normalized_text", "wa_message_type", "last_wa_message_type", "mime_type",
        "last_mime_type", "last_mime",       "mime",            "media_mime",      "last_media_mime",    "media_type",
        "last_media_type", "kind",           "last_kind"};
    std::array<json::View, std::size(kKeys)> values;
};
std::optional<QString> resolveSupportInboxLastType(const SupportLastTypeInputs &inputs);

// Sticker and emoji labels, compared after folding é/è/ê to e and ç to c and lower-casing.
bool isSupportInboxStickerLabel(const QString &value);
bool isSupportInboxEmojiLabel(const QString &value);

} // namespace kavelin::message
