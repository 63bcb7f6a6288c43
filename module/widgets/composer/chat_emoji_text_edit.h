#pragma once

#include "composer/composer_text_controller.h"

namespace kavelin::message {

// The picker's edits of a composer's draft, each one change of the controller: an insertion replaces
// the selection (appends without one) and leaves the caret after it; the backspace removes the
// selection, or the one user-perceived character before the caret (an emoji with its tone or
// joined family counts as one).
ComposerTextValue chatEmojiInserted(const ComposerTextValue &value, const QString &text);
ComposerTextValue chatEmojiBackspaced(const ComposerTextValue &value);
void insertChatEmoji(ComposerTextController &controller, const QString &text);
void backspaceChatEmoji(ComposerTextController &controller);

} // namespace kavelin::message
