#pragma once

#include <QFont>
#include <QString>

namespace kavelin::message {

// The title of a conversation row fitted to its width: drawn whole when it fits, shrunk down to
// 80 % when it does not, and at 80 % cut after the longest run of whole grapheme clusters that
// fits (no ellipsis).
namespace AdaptiveConversationTitle {

struct Fit {
    QString text;        // what is drawn
    double fontSize = 0; // pixels
    double factor = 1;   // 0.8 .. 1
    double shiftY = 0;   // +1 px at full size to -1 px at 80 %
    bool cut = false;
    bool operator==(const Fit &) const = default;
};

// `baseFont` carries the base size f (its pixel size, else 16).
Fit layoutForWidth(const QString &title, const QFont &baseFont, double availableWidth);
double measureWidth(const QString &text, const QFont &font, double size);

} // namespace AdaptiveConversationTitle

// The fonts rows are measured and drawn in, derived from a look's base font. A new font looks its
// engine up again on its first measure (lowercasing and substituting the family each time), which
// was most of a row's layout; the same request therefore answers the one shared font, whose engine
// stays loaded. Per thread, as fonts are; bounded.
namespace tile_fonts {
// `base` at `pixels` (at least 1), with `weight` when > 0 and `letterSpacing` (absolute) when not 0.
QFont derived(const QFont &base, int pixels, int weight = 0, double letterSpacing = 0);
} // namespace tile_fonts

} // namespace kavelin::message
