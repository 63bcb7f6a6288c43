/*
 * Keeps a label in step with the length of the editor's text. Each text change leads to a recount,
 * and the constructor makes a first one so that the label starts filled. One count is set against
 * both limits, but only WhatsApp's decides the colour.
 */
#include "composer/quick_reply_length_counter.h"

#include "chat_models/message_text_limits.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/accessibility.h"

#include <QPlainTextEdit>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::ui;

QuickReplyLengthCounter::QuickReplyLengthCounter(QPlainTextEdit *editor, QWidget *parent) : QLabel(parent), _editor(editor) {
    setObjectName(QStringLiteral("quick-reply-length-counter"));
    setWordWrap(true);
    if (editor) connect(editor, &QPlainTextEdit::textChanged, this, &QuickReplyLengthCounter::refresh);
    refresh();
}

QString QuickReplyLengthCounter::textFor(int count) {
    return QString::number(count) + QStringLiteral(" / 4096 (texte WhatsApp) · ") + QString::number(count) +
           QStringLiteral(" / 2000 (Messenger)\nLimites du texte final après expansion. Membres / Visiteurs désigne "
                          "l’audience ; la réponse enregistrée n’est pas tronquée.");
}

void QuickReplyLengthCounter::refresh() {
    // In code points an emoji such as 💳 counts 1, where QString's size would give 2. Once the
    // editor is destroyed the count is 0.
    const int count = _editor ? messageCodePointCount(_editor->toPlainText()) : 0;
    _over = count > messageTextLimit(QStringLiteral("whatsapp"));
    const KavelinTheme theme = kavelinThemeOf(this);
    setFont(theme.font(KavelinTextRole::bodySmall));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, _over ? theme.scheme.error : theme.scheme.onSurface);
    setPalette(pal);
    const QString text = textFor(count);
    // Replacing one letter by another keeps the count, so screen readers are not told the same
    // text again.
    if (text == this->text()) return;
    setText(text);
    accessibility::announce(this, text); // a live region: screen readers hear the new count
}

} // namespace kavelin::message
