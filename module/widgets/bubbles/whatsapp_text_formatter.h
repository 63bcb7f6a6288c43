#pragma once

#include <QList>
#include <QString>

namespace kavelin::message {

// What the WhatsApp conventions add to the surrounding text style of one run. The base style is
// the caller's; a run with no addition draws in it.
struct WhatsAppTextStyle {
    bool bold = false;       // "*", "**", bullet and number prefixes: weight 700
    bool italic = false;     // "_", "__", quote lines
    bool strike = false;     // "~", "~~": line-through 1.6 px in the text colour
    bool quote = false;      // quote lines: the text colour at alpha 0.86
    enum class Code { none, inlineCode, block } code = Code::none; // monospace on a tinted background

    bool operator==(const WhatsAppTextStyle &) const = default;
};

// One inline run: a text in a style, or a flag element (a two-letter country code).
struct WhatsAppTextRun {
    enum class Kind { text, flag };
    Kind kind = Kind::text;
    QString text; // the text, or the country code of a flag
    WhatsAppTextStyle style;

    bool operator==(const WhatsAppTextRun &) const = default;
};

// Turns a message text into styled runs: code blocks between fences of three backticks, inline
// code, bold, italic and strikethrough markers, quote, bullet and numbered lines, and flags
// written as pairs of regional indicators. Linear in the text's length (nesting stops at depth
// 13); an empty text gives one empty run.
QList<WhatsAppTextRun> buildWhatsAppStyledTextSpans(const QString &text,
                                                    const WhatsAppTextStyle &style = WhatsAppTextStyle());

// Appends `text` as plain runs in `style`, cutting out flags.
void appendPlainWithWhatsAppFlags(QList<WhatsAppTextRun> &runs, const QString &text, const WhatsAppTextStyle &style);

} // namespace kavelin::message
