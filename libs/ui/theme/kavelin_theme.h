#pragma once

#include "theme/kavelin_theme_tokens.h"

#include <QFont>
#include <QPalette>
#include <QStringList>
#include <optional>

namespace kavelin::theme {

// The colour roles screens and controls read (the part of a generated scheme this app uses).
struct KavelinColorScheme {
    bool dark = true;
    QColor primary, onPrimary;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor surface, onSurface, onSurfaceVariant;
    QColor outline, outlineVariant;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor surfaceTint;
    QColor shadow;
    QColor error, onError;
};

enum class KavelinTextRole {
    displayLarge, displayMedium, displaySmall,
    headlineLarge, headlineMedium, headlineSmall,
    titleLarge, titleMedium, titleSmall,
    bodyLarge, bodyMedium, bodySmall,
    labelLarge, labelMedium, labelSmall,
};

// Durations of the app's animations, in milliseconds; tests make them instant (ui/motion.h).
struct KavelinMotion {
    int themeChange = 200;
    int popupSurface = 200;
    int dialogEnter = 200;
    int dialogExit = 150;
    int menuFade = 120;
    int sheetSlide = 250;
    int snackBarEnter = 250;
    int snackBarExit = 200;
    int viewerFade = 180;
};

// One look of the app: what the declarative theme carried, read by widgets at paint time.
struct KavelinTheme {
    KavelinColorScheme scheme;
    QColor scaffold;
    QColor divider;
    std::optional<KavelinThemeTokens> tokens; // local themes built by popups carry none
    QStringList fontFamilies;                 // "CenturyGothic" first, then the fallbacks
    KavelinMotion motion;

    // Component settings that are decisions of the theme, not of screens.
    int fieldRadius = 14;
    int cardRadius = 18;
    int snackBarRadius = 22;
    int tooltipRadius = 8;
    int scrollbarRadius = 12;
    double fieldFocusBorderWidth = 1.4;

    bool isDark() const { return scheme.dark; }
    QColor muted() const { return scheme.onSurfaceVariant.isValid() ? scheme.onSurfaceVariant : scheme.onSurface; }
    // The token set, or the fallback set of this brightness.
    const KavelinThemeTokens &tokenSet() const;
    // A font of a text role, sized in pixels and scaled by the text-scale service.
    QFont font(KavelinTextRole role, int weight = -1) const;
    QPalette palette() const;
    QColor snackBarBackground() const;
};

// The font `factor` times as large, in the unit it is sized in: the theme's fonts are sized in
// pixels and have no point size to scale (it reads -1).
QFont kavelinScaledFont(QFont font, double factor);
// The font `points` larger (a pixel-sized font by as many pixels as points make at 96 dpi).
QFont kavelinGrownFont(QFont font, double points);

const QStringList &kavelinFontFamilies();
KavelinTheme kavelinTheme(KavelinThemeMode mode);
// The theme between two looks (the 200 ms change of mode).
KavelinTheme kavelinThemeLerp(const KavelinTheme &from, const KavelinTheme &to, double t);

} // namespace kavelin::theme
