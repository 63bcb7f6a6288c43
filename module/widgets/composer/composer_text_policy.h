#pragma once

#include "composer/composer_text_controller.h"

#include <QString>
#include <optional>

namespace kavelin::message {

// The refusal of a draft over 6000 code points (untrimmed), whatever the channel.
std::optional<QString> whatsappPdfCaptionError(const QString &text);

// `insert` (trimmed) put in place of the selection (or at the end), on its own lines, with the
// caret after the block and its trailing line feed. An empty insert changes nothing.
ComposerTextValue mergeComposerInsertValue(const ComposerTextValue &value, const QString &insert);

} // namespace kavelin::message
