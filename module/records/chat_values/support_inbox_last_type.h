#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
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

// Sticker and emoji labels, compared after folding é/è/ê to e and ç to c and lower-casing.
bool isSupportInboxStickerLabel(const QString &value);
bool isSupportInboxEmojiLabel(const QString &value);

} // namespace kavelin::message
