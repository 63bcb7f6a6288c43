#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <optional>

namespace kavelin::message::inbox_conversation_preview {

// The one-line French preview of a conversation's last message, from its raw type and text:
// media and reactions get fixed labels ("Image reçue", "Note vocale", "Réaction 👍"), a sent
// voice, button, reaction or emoji gets " envoyée", a plain text stays itself. A JSON payload
// text is read for its type hints and is never shown as such.
std::optional<QString> previewFromType(const std::optional<QString> &type, bool fromCustomer,
                                       const std::optional<QString> &seed, std::optional<qint64> durationMs);

// The seed of the preview: the row's last text when it is not blank, else a small JSON object of
// the type hints the row carries ({"type":"image"}), else the last text as it is.
std::optional<QString> previewSeedText(const std::optional<QString> &lastText, json::View row);

// "0:42", "1:05", "1:02:05": seconds rounded half away from zero.
QString formatDuration(qint64 ms);

} // namespace kavelin::message::inbox_conversation_preview
