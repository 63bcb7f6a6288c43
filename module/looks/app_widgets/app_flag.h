#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>

class QPainter;
class QColor;

namespace kavelin::widgets {

// The country flags, bundled with the program (100 px wide PNGs, one per
// lower-case ISO 3166-1 code), each decoded at most once per process.

// How many flags are bundled.
int appFlagCount();
// The flag of a code (trimmed, any case), or none when none is bundled or it cannot be decoded.
std::optional<QImage> appFlagImage(const QString &code);
// Decodes the flags of the codes not decoded yet, so that a list drawn next shows them at once.
void precacheAppFlags(const QStringList &codes);

// The flag view: a 22 × 15 box with corners rounded by 2 at `box`'s top left, the image covering
// it, or the upper-case code in 7-point text when there is no image.
inline constexpr QSize kAppFlagSize{22, 15};
void drawAppFlag(QPainter &painter, const QPoint &topLeft, const QString &code, const QColor &textColor);

} // namespace kavelin::widgets
