/*
 * Works out the draft and caret after an emoji is inserted or erased, then applies the result to a
 * composer's controller. The two value functions change nothing in place: each takes a text with
 * its selection and returns a new value whose caret is collapsed, except that a backspace with
 * nothing to erase returns its input.
 */
#include "composer/chat_emoji_text_edit.h"

#include <QTextBoundaryFinder>

namespace kavelin::message {

namespace {

// A bare caret passes too; offsets that are negative or past the end fail, and both callers then
// act at the end of the text.
bool hasSelection(const ComposerTextValue &value, qsizetype size) {
    return value.selectionBase >= 0 && value.selectionExtent >= 0 && value.selectionBase <= size &&
           value.selectionExtent <= size;
}

} // namespace

ComposerTextValue chatEmojiInserted(const ComposerTextValue &value, const QString &text) {
    const qsizetype size = value.text.size();
    const int start = hasSelection(value, size) ? value.selectionStart() : int(size);
    const int end = hasSelection(value, size) ? value.selectionEnd() : int(size);
    QString next = value.text;
    // Offsets are UTF-16 units: a two-unit emoji over 1..3 of "abcd" leaves the caret at 3.
    next.replace(start, end - start, text);
    return ComposerTextValue::collapsed(std::move(next), start + int(text.size()));
}

ComposerTextValue chatEmojiBackspaced(const ComposerTextValue &value) {
    const qsizetype size = value.text.size();
    int start = int(size);
    int end = int(size);
    if (hasSelection(value, size)) {
        start = value.selectionStart();
        end = value.selectionEnd();
    }
    // At position 0 there is nothing to widen, so the value returns unchanged below.
    if (start == end && end > 0) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, value.text);
        finder.setPosition(end);
        const qsizetype previous = finder.toPreviousBoundary();
        start = previous < 0 ? 0 : int(previous);
    }
    if (start == end) return value;
    QString next = value.text;
    next.remove(start, end - start);
    return ComposerTextValue::collapsed(std::move(next), start);
}

void insertChatEmoji(ComposerTextController &controller, const QString &text) {
    controller.setValue(chatEmojiInserted(controller.value(), text));
}

void backspaceChatEmoji(ComposerTextController &controller) {
    controller.setValue(chatEmojiBackspaced(controller.value()));
}

} // namespace kavelin::message
