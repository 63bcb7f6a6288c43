/*
 * Turns a text into a repeatable colour: the trimmed text is hashed, bits of the hash pick hue,
 * saturation and value, and these are converted to RGB.
 */
#include "app_widgets/avatar_color.h"

#include <algorithm>
#include <cmath>

namespace kavelin::widgets {

namespace {

quint32 avatarHash(const QString &text) {
    quint64 h = 0;
    // The remainder keeps h below 2^31, so the product with 37 cannot overflow 64 bits however
    // long the text.
    for (QChar unit : text) h = (h * 37 + unit.unicode()) % (quint64(1) << 31);
    quint32 v = quint32(h);
    return v ^ (v >> 16) ^ 0x45D9F3Bu;
}

int channel(double value) {
    return std::clamp(int(std::lround(value * 255.0)), 0, 255);
}

} // namespace

QColor avatarColorFor(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return QColor::fromRgb(0x607D8B);
    const quint32 h = avatarHash(trimmed);
    const double hue = double(h % 360);
    // Four bits give 0 to 15, so saturation runs from 0.52 to 0.67; value below likewise runs from
    // 0.78 to 0.91.
    const double saturation = std::clamp(((h >> 3) & 15) / 100.0 + 0.52, 0.45, 0.72);
    const double value = std::clamp(((h >> 7) % 14) / 100.0 + 0.78, 0.72, 0.92);
    // The standard HSV rule, each channel rounded to 8 bits.
    const double c = value * saturation;
    const double x = c * (1 - std::fabs(std::fmod(hue / 60.0, 2.0) - 1));
    const double m = value - c;
    double r = 0, g = 0, b = 0;
    if (hue < 60) { r = c; g = x; }
    else if (hue < 120) { r = x; g = c; }
    else if (hue < 180) { g = c; b = x; }
    else if (hue < 240) { g = x; b = c; }
    else if (hue < 300) { r = x; b = c; }
    else { r = c; b = x; }
    return QColor(channel(r + m), channel(g + m), channel(b + m));
}

} // namespace kavelin::widgets
