/*
 * Supplies the colour sets of the three looks and the arithmetic that mixes them. forMode picks a
 * set that is built on its first use and kept until the program ends, so references to it stay
 * valid. The two fallback sets are copies of the dark and light ones. KavelinThemeTokens::lerp
 * sends its colours through colors::lerp to give a look between two sets.
 */
#include "theme/kavelin_theme_tokens.h"

#include <QtMath>
#include <algorithm>
#include <cmath>

namespace kavelin::theme {

// The text is French whatever the locale, and the accented letter needs this source to be read as
// UTF-8.
QString kavelinThemeModeLabel(KavelinThemeMode mode) {
    switch (mode) {
    case KavelinThemeMode::dark: return QStringLiteral("Foncé");
    case KavelinThemeMode::grey: return QStringLiteral("Gris");
    case KavelinThemeMode::light: return QStringLiteral("Clair");
    }
    // Reached only by a value cast from outside the enum, which gives an empty string.
    return {};
}

QString kavelinThemeModeName(KavelinThemeMode mode) {
    switch (mode) {
    case KavelinThemeMode::dark: return QStringLiteral("dark");
    case KavelinThemeMode::grey: return QStringLiteral("grey");
    case KavelinThemeMode::light: return QStringLiteral("light");
    }
    return {};
}

// Grey counts as dark, and so would a mode added later, since only light is tested for.
bool kavelinThemeModeIsDark(KavelinThemeMode mode) {
    return mode != KavelinThemeMode::light;
}

namespace colors {

// Replaces the alpha rather than scaling it: a colour at alpha 0.08 given opacity 0.5 ends at 0.5,
// not 0.04.
QColor withOpacity(const QColor &color, double opacity) {
    QColor result = color;
    result.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return result;
}

// The bottom shows through by what the top leaves free, and dividing by the joint alpha undoes the
// weighting. A top of alpha 0.24 over an opaque bottom gives 0.24 of the top plus 0.76 of the
// bottom, opaque. Two colours of alpha 0.5 give 0.75, so the result is opaque only if one of them
// is.
QColor blend(const QColor &top, const QColor &bottom) {
    const double a = top.alphaF();
    const double b = bottom.alphaF();
    const double out = a + b * (1 - a);
    // Two fully transparent colours would otherwise divide zero by zero.
    if (out <= 0) return QColor(0, 0, 0, 0);
    auto channel = [&](double t, double u) { return (t * a + u * b * (1 - a)) / out; };
    QColor result;
    result.setRgbF(float(channel(top.redF(), bottom.redF())), float(channel(top.greenF(), bottom.greenF())),
                   float(channel(top.blueF(), bottom.blueF())), float(out));
    return result;
}

QColor lerp(const QColor &a, const QColor &b, double t) {
    auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()), mix(a.alpha(), b.alpha()));
}

// Undoes the sRGB curve of each channel before weighting, so the result runs from 0 for black to 1
// for white, and mid grey 128 gives about 0.22, not 0.5. Alpha is ignored.
double relativeLuminance(const QColor &color) {
    auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

} // namespace colors

// A colour added to the struct needs a line here too, or it stays an invalid QColor in every mixed
// set.
KavelinThemeTokens KavelinThemeTokens::lerp(const KavelinThemeTokens &other, double t) const {
    KavelinThemeTokens r;
    r.name = t >= 0.5 ? other.name : name;
    r.chrome = colors::lerp(chrome, other.chrome, t);
    r.panel = colors::lerp(panel, other.panel, t);
    r.raised = colors::lerp(raised, other.raised, t);
    r.canvas = colors::lerp(canvas, other.canvas, t);
    r.chatBackdrop = colors::lerp(chatBackdrop, other.chatBackdrop, t);
    r.chatPattern = colors::lerp(chatPattern, other.chatPattern, t);
    r.border = colors::lerp(border, other.border, t);
    r.accent = colors::lerp(accent, other.accent, t);
    r.supportBubbleIncoming = colors::lerp(supportBubbleIncoming, other.supportBubbleIncoming, t);
    r.supportBubbleOutgoing = colors::lerp(supportBubbleOutgoing, other.supportBubbleOutgoing, t);
    r.fieldFill = colors::lerp(fieldFill, other.fieldFill, t);
    r.text = colors::lerp(text, other.text, t);
    r.noticeSurface = colors::lerp(noticeSurface, other.noticeSurface, t);
    r.noticeText = colors::lerp(noticeText, other.noticeText, t);
    r.noticeMutedText = colors::lerp(noticeMutedText, other.noticeMutedText, t);
    return r;
}

// Canvas, accent, text and border are the given values of each look; the rest are
// near-black tones (dark), charcoal greys (grey) and pale blue-greys (light).
const KavelinThemeTokens &KavelinThemeTokens::dark() {
    // The named initialisers must follow the order in which the struct declares its fields, or
    // this does not compile.
    static const KavelinThemeTokens tokens{
        .name = QStringLiteral("dark"),
        .chrome = colors::argb(0xFF050606),
        .panel = colors::argb(0xFF0B0D0E),
        .raised = colors::argb(0xFF14171A),
        .canvas = colors::argb(0xFF010202),
        .chatBackdrop = colors::argb(0xFF07090A),
        .chatPattern = colors::argb(0x14FFFFFF),
        .border = colors::argb(0xFF2B3034),
        .accent = colors::argb(0xFF1797A7),
        .supportBubbleIncoming = colors::argb(0xFF12181B),
        .supportBubbleOutgoing = colors::argb(0xFF0E3A40),
        .fieldFill = colors::argb(0xFF0F1214),
        .text = Qt::white,
        .noticeSurface = colors::argb(0xFF15191C),
        .noticeText = colors::argb(0xFFF2F5F7),
        .noticeMutedText = colors::argb(0xFFA3ADB5),
    };
    return tokens;
}

const KavelinThemeTokens &KavelinThemeTokens::grey() {
    static const KavelinThemeTokens tokens{
        .name = QStringLiteral("grey"),
        .chrome = colors::argb(0xFF1B1E21),
        .panel = colors::argb(0xFF1F2326),
        .raised = colors::argb(0xFF2A2F33),
        .canvas = colors::argb(0xFF151719),
        .chatBackdrop = colors::argb(0xFF1A1D20),
        .chatPattern = colors::argb(0x12FFFFFF),
        .border = colors::argb(0xFF32383D),
        .accent = colors::argb(0xFF5D8293),
        .supportBubbleIncoming = colors::argb(0xFF23282C),
        .supportBubbleOutgoing = colors::argb(0xFF2C4550),
        .fieldFill = colors::argb(0xFF22272A),
        .text = colors::argb(0xFFF5F7FA),
        .noticeSurface = colors::argb(0xFF2A2F34),
        .noticeText = colors::argb(0xFFF5F7FA),
        .noticeMutedText = colors::argb(0xFFB0B8BF),
    };
    return tokens;
}

const KavelinThemeTokens &KavelinThemeTokens::light() {
    // The chat pattern is the text colour at alpha 20 of 255, so it darkens the pale backdrop,
    // where the dark and grey looks lighten theirs with white.
    static const KavelinThemeTokens tokens{
        .name = QStringLiteral("light"),
        .chrome = colors::argb(0xFFEEF3F9),
        .panel = colors::argb(0xFFF2F6FB),
        .raised = colors::argb(0xFFFFFFFF),
        .canvas = colors::argb(0xFFF8FAFD),
        .chatBackdrop = colors::argb(0xFFE6EDF5),
        .chatPattern = colors::argb(0x140F172A),
        .border = colors::argb(0xFFC6D3DF),
        .accent = colors::argb(0xFF4E8EA8),
        .supportBubbleIncoming = colors::argb(0xFFFFFFFF),
        .supportBubbleOutgoing = colors::argb(0xFFD6EAF2),
        .fieldFill = colors::argb(0xFFFFFFFF),
        .text = colors::argb(0xFF0F172A),
        .noticeSurface = colors::argb(0xFFFFFFFF),
        .noticeText = colors::argb(0xFF0F172A),
        .noticeMutedText = colors::argb(0xFF526072),
    };
    return tokens;
}

// Copies dark() so that an edit there carries over. The name differs on purpose of comparison:
// operator== covers it, so this set is unequal to dark() although the colours match.
const KavelinThemeTokens &KavelinThemeTokens::darkFallback() {
    static const KavelinThemeTokens tokens = [] {
        KavelinThemeTokens t = dark();
        t.name = QStringLiteral("dark-fallback");
        return t;
    }();
    return tokens;
}

const KavelinThemeTokens &KavelinThemeTokens::lightFallback() {
    static const KavelinThemeTokens tokens = [] {
        KavelinThemeTokens t = light();
        t.name = QStringLiteral("light-fallback");
        return t;
    }();
    return tokens;
}

const KavelinThemeTokens &KavelinThemeTokens::forMode(KavelinThemeMode mode) {
    switch (mode) {
    case KavelinThemeMode::dark: return dark();
    case KavelinThemeMode::grey: return grey();
    case KavelinThemeMode::light: return light();
    }
    // A value outside the enum gets the starting look; a reference has to be returned in any case.
    return dark();
}

} // namespace kavelin::theme
