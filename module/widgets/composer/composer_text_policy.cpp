/*
 * Two pure text rules for a draft: a length check that returns a ready-made error text or nothing,
 * and an insertion that splices a block into a value and returns a new one.
 */
#include "composer/composer_text_policy.h"

#include "chat_models/message_text_limits.h"

namespace kavelin::message {

std::optional<QString> whatsappPdfCaptionError(const QString &text) {
    const int count = messageCodePointCount(text);
    if (count <= 6000) return std::nullopt;
    return QStringLiteral("Le message dépasse 6 000 caractères (%1). Votre texte est conservé ; raccourcissez-le avant "
                          "de l’envoyer.")
        .arg(count);
}

ComposerTextValue mergeComposerInsertValue(const ComposerTextValue &value, const QString &insert) {
    const QString block = insert.trimmed();
    if (block.isEmpty()) return value;
    const QString &text = value.text;
    const int length = int(text.size());
    int start = length;
    int end = length;
    // A negative end means no selection, so the block is appended; otherwise both ends are clamped
    // into the text.
    if (value.selectionBase >= 0 && value.selectionExtent >= 0) {
        start = qBound(0, value.selectionStart(), length);
        end = qBound(0, value.selectionEnd(), length);
    }
    const QString before = text.left(start);
    const QString after = text.mid(end);
    const bool lineBefore = !before.isEmpty() && !before.endsWith(QLatin1Char('\n'));
    const bool lineAfter = !after.isEmpty() && !after.startsWith(QLatin1Char('\n'));
    QString merged = before;
    if (lineBefore) merged += QLatin1Char('\n');
    merged += block;
    if (lineAfter) merged += QLatin1Char('\n');
    // Taken before the tail is added: X put at position 1 of "ab" gives a, X and b on three lines,
    // caret at 4.
    const int caret = int(merged.size());
    merged += after;
    return ComposerTextValue::collapsed(merged, caret);
}

} // namespace kavelin::message
