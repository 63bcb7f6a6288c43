/*
 * Keeps the real text apart from the text on display: refresh() rebuilds the display from the real
 * text, and changed() carries each user edit back onto the real text with the help of the
 * selection remembered before it.
 */
#include "privacy/kavelin_tutorial_edit_field.h"

#include "privacy/privacy_masking_builder.h"
#include "text_rules/masking_rules.h"

namespace kavelin::privacy {

using namespace kavelin::utils;

KavelinTutorialEditField::KavelinTutorialEditField(QWidget *parent, KavelinPrivacyMaskingController *controller)
    : QLineEdit(parent) {
    // textEdited fires for user edits only, not for the setText() in refresh(), so masked text is
    // never taken for input.
    connect(this, &QLineEdit::textEdited, this, &KavelinTutorialEditField::changed);
    connect(this, &QLineEdit::cursorPositionChanged, this, &KavelinTutorialEditField::rememberSelection);
    connect(this, &QLineEdit::selectionChanged, this, &KavelinTutorialEditField::rememberSelection);
    PrivacyMaskingBuilder::watch(this, [this](bool masked) {
        _masked = masked;
        refresh();
    }, controller);
}

void KavelinTutorialEditField::setRealText(const QString &text) {
    _real = text;
    refresh();
}

void KavelinTutorialEditField::refresh() {
    if (_applying) return;
    _shown = _masked ? tutorialMaskWords(_real) : _real;
    _applying = true;
    setText(_shown);
    setCursorPosition(int(_shown.size()));
    _applying = false;
    rememberSelection();
}

void KavelinTutorialEditField::rememberSelection() {
    // Only the selection of the shown text before an edit matters.
    if (text() != _shown) return;
    // Stored as start and end: three characters selected from position 2 give 2 and 5.
    if (hasSelectedText()) _selection = {selectionStart(), selectionStart() + int(selectedText().size())};
    else _selection = {cursorPosition(), cursorPosition()};
}

void KavelinTutorialEditField::changed(const QString &newShown) {
    const tutorial_edit_mapping::Selection now{cursorPosition(), cursorPosition()};
    // Needs the display and selection from before the edit, so both are updated only after this
    // call.
    _real = tutorial_edit_mapping::apply(_real, _shown, newShown, _selection, now);
    _shown = newShown;
    rememberSelection();
    emit realTextChanged(_real);
}

} // namespace kavelin::privacy
