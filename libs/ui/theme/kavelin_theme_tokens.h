#pragma once

#include <QColor>
#include <QString>

namespace kavelin::theme {

// The three looks of the app; cycled in this order, starting dark, never stored.
enum class KavelinThemeMode { dark, grey, light };

QString kavelinThemeModeLabel(KavelinThemeMode mode); // "Foncé", "Gris", "Clair"
QString kavelinThemeModeName(KavelinThemeMode mode);  // "dark", "grey", "light"
bool kavelinThemeModeIsDark(KavelinThemeMode mode);

// The named colours screens read for their own surfaces.
struct KavelinThemeTokens {
    QString name;
    QColor chrome;
    QColor panel;
    QColor raised;
    QColor canvas;
    QColor chatBackdrop;
    QColor chatPattern;
    QColor border;
    QColor accent;
    QColor supportBubbleIncoming;
    QColor supportBubbleOutgoing;
    QColor fieldFill;
    QColor text;
    QColor noticeSurface;
    QColor noticeText;
    QColor noticeMutedText;

    // Every colour interpolated at t; the name switches to other's from t = 0.5 on.
    KavelinThemeTokens lerp(const KavelinThemeTokens &other, double t) const;
    bool operator==(const KavelinThemeTokens &) const = default;

    static const KavelinThemeTokens &dark();
    static const KavelinThemeTokens &grey();
    static const KavelinThemeTokens &light();
    static const KavelinThemeTokens &darkFallback();
    static const KavelinThemeTokens &lightFallback();
    static const KavelinThemeTokens &forMode(KavelinThemeMode mode);
};

// Colour helpers shared by the theme and the design-system controls.
namespace colors {
// A colour written as 0xAARRGGBB.
inline QColor argb(quint32 value) { return QColor::fromRgba(value); }
QColor withOpacity(const QColor &color, double opacity);
// `top` laid over `bottom` into one opaque colour.
QColor blend(const QColor &top, const QColor &bottom);
QColor lerp(const QColor &a, const QColor &b, double t);
double relativeLuminance(const QColor &color);
} // namespace colors

} // namespace kavelin::theme
