/*
 * Builds each look's theme from its window colours and token set, and derives from a theme its
 * fonts, its widget palette and the blend towards another look. baseTheme() starts from the seeded
 * scheme and then lays the tokens over it, so that order matters. Fonts go through
 * effectiveFamilies(), which keeps one process-wide record of whether the look's own face is
 * available, and then take the user's text scale. That record has no lock, so fonts are to be made
 * on the GUI thread.
 */
#include "theme/kavelin_theme.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include "ui/text_scale.h"

#include <cmath>

namespace kavelin::theme {

using namespace kavelin::ui;

namespace {

// Tones of the scheme generated from the seed 0xFF22D3EE for the roles that the
// overrides below leave in place.
KavelinColorScheme seededScheme(bool dark) {
    // Not usable alone: primary, the surfaces and the outlines stay unset until baseTheme() fills
    // them.
    KavelinColorScheme s;
    s.dark = dark;
    if (dark) {
        s.onPrimary = colors::argb(0xFF00363D);
        s.secondary = colors::argb(0xFFB1CBCF);
        s.onSecondary = colors::argb(0xFF1C3437);
        s.secondaryContainer = colors::argb(0xFF324B4E);
        s.onSecondaryContainer = colors::argb(0xFFCCE8EB);
        s.error = colors::argb(0xFFFFB4AB);
        s.onError = colors::argb(0xFF690005);
    } else {
        s.onPrimary = Qt::white;
        s.secondary = colors::argb(0xFF4A6366);
        s.onSecondary = Qt::white;
        s.secondaryContainer = colors::argb(0xFFCCE8EB);
        s.onSecondaryContainer = colors::argb(0xFF051F22);
        s.error = colors::argb(0xFFBA1A1A);
        s.onError = Qt::white;
    }
    s.shadow = Qt::black;
    return s;
}

// The colours of a look that are not tokens, named so that two of them cannot trade places.
struct KavelinLookBase {
    bool dark = true;
    QColor scaffold;
    QColor surface;
};

KavelinTheme baseTheme(const KavelinLookBase &look, const KavelinThemeTokens &tokens) {
    const QColor &surface = look.surface;
    KavelinTheme theme;
    KavelinColorScheme s = seededScheme(look.dark);
    s.surface = surface;
    s.onSurface = tokens.text;
    // Secondary text is the text colour at 0.72 opacity blended with this look's surface, so it
    // has to be worked out again if either changes.
    s.onSurfaceVariant = colors::blend(colors::withOpacity(tokens.text, 0.72), surface);
    s.primary = tokens.accent;
    s.outline = tokens.border;
    s.outlineVariant = tokens.border;
    // The five container steps draw on three tokens: the two middle ones share `panel` and the two
    // highest share `raised`, so those neighbours cannot be told apart by colour.
    s.surfaceContainerLowest = tokens.canvas;
    s.surfaceContainerLow = tokens.panel;
    s.surfaceContainer = tokens.panel;
    s.surfaceContainerHigh = tokens.raised;
    s.surfaceContainerHighest = tokens.raised;
    s.surfaceTint = Qt::transparent;
    theme.scheme = s;
    theme.scaffold = look.scaffold;
    theme.divider = tokens.border;
    theme.tokens = tokens;
    theme.fontFamilies = kavelinFontFamilies();
    return theme;
}

// `px` is the size before the user's text scale; `weight` is on QFont's scale, where 400 is normal
// and 500 medium.
struct TypeScale {
    int px;
    int weight;
};

TypeScale typeScale(KavelinTextRole role) {
    switch (role) {
    case KavelinTextRole::displayLarge: return {57, 400};
    case KavelinTextRole::displayMedium: return {45, 400};
    case KavelinTextRole::displaySmall: return {36, 400};
    case KavelinTextRole::headlineLarge: return {32, 400};
    case KavelinTextRole::headlineMedium: return {28, 400};
    case KavelinTextRole::headlineSmall: return {24, 400};
    case KavelinTextRole::titleLarge: return {22, 400};
    case KavelinTextRole::titleMedium: return {16, 500};
    case KavelinTextRole::titleSmall: return {14, 500};
    case KavelinTextRole::bodyLarge: return {16, 400};
    case KavelinTextRole::bodyMedium: return {14, 400};
    case KavelinTextRole::bodySmall: return {12, 400};
    case KavelinTextRole::labelLarge: return {14, 500};
    case KavelinTextRole::labelMedium: return {12, 500};
    case KavelinTextRole::labelSmall: return {11, 500};
    }
    // Reached only by a value without a case above; the same as bodyMedium.
    return {14, 400};
}

} // namespace

// The order matters: Qt tries the families in turn, and effectiveFamilies() takes the first as the
// look's own face.
const QStringList &kavelinFontFamilies() {
    static const QStringList families{
        // The colour emoji font the run dependencies install comes first of the fallbacks, so
        // emoji are never drawn from a text font that has no colour glyphs (or as boxes).
        QStringLiteral("CenturyGothic"), QStringLiteral("Noto Color Emoji"), QStringLiteral("Apple Color Emoji"),
        QStringLiteral("Segoe UI Emoji"), QStringLiteral("Twemoji Mozilla"), QStringLiteral("Century Gothic"),
        QStringLiteral("Noto Sans"), QStringLiteral("Roboto"), QStringLiteral("Segoe UI"), QStringLiteral("Arial"),
        QStringLiteral("Segoe UI Symbol"), QStringLiteral("Noto Sans Symbols2"), QStringLiteral("Noto Emoji"),
        QStringLiteral("sans-serif")};
    return families;
}

const KavelinThemeTokens &KavelinTheme::tokenSet() const {
    // With tokens of its own, the theme returns a reference into itself, which must not outlive
    // it. Without them the brightness picks a fallback set.
    if (tokens) return *tokens;
    return isDark() ? KavelinThemeTokens::darkFallback() : KavelinThemeTokens::lightFallback();
}

namespace {

// The look's own face comes from the backend. While it is missing (not fetched yet, refused, or
// never served, as in tests), the first installed family of the list would become the primary
// face, and a colour emoji face has digits, '#' and spaces: text would be set in emoji. Then the
// system's text face stands right behind the look's name, and the emoji faces still draw every
// emoji the text face lacks. Known per font-database change, not per call.
struct LookFaceState {
    // False before the first lookup and again after each change of the font database; the two
    // fields below count only while it is true.
    bool known = false;
    bool available = false;
    QString systemFace;
    QStringList given;          // the list last asked for, and
    QStringList withSystemFace; // that list with the system face behind the look's name
};

LookFaceState &lookFaceState() {
    static LookFaceState state;
    return state;
}

QStringList effectiveFamilies(const QStringList &families) {
    if (families.isEmpty() || !qGuiApp) return families;
    LookFaceState &state = lookFaceState();
    if (!state.known) {
        // The static initialiser runs once, so the signal is connected a single time however often
        // the state is looked up again. The handler merely clears the flag and leaves the lookup
        // to the next call, and with the application as context the connection ends with it.
        static const bool watching = [] {
            QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, qGuiApp,
                             [] { lookFaceState().known = false; });
            return true;
        }();
        Q_UNUSED(watching);
        // Only the first family is tested, and the answer serves later lists until the fonts
        // change, so the lists passed in should start with the same face. A registered substitute
        // counts as available.
        state.available = QFontDatabase::hasFamily(families.first()) || !QFont::substitutes(families.first()).isEmpty();
        // QFontInfo gives the family actually matched, which may differ from the one the system
        // font asks for.
        state.systemFace = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
        state.known = true;
    }
    if (state.available || state.systemFace.isEmpty()) return families;
    // The changed list is kept, so repeated calls with the same families do not rebuild it for
    // each font.
    if (state.given != families) {
        state.given = families;
        state.withSystemFace = families;
        // Removing the face first avoids a second entry further back. With L for the look's face,
        // E for an emoji face and S for the system's, {L, E, S} becomes {L, E} and then {L, S, E}.
        state.withSystemFace.removeAll(state.systemFace);
        state.withSystemFace.insert(1, state.systemFace);
    }
    return state.withSystemFace;
}

} // namespace

QFont KavelinTheme::font(KavelinTextRole role, int weight) const {
    const TypeScale scale = typeScale(role);
    QFont font;
    font.setFamilies(effectiveFamilies(fontFamilies));
    // Rounded to whole pixels: 14 at a factor of 1.25 is 17.5 and becomes 18. The floor of 1 is
    // needed because Qt rejects pixel sizes of 0 or less.
    font.setPixelSize(std::max(1, int(std::lround(scale.px * TextScale::instance().factor()))));
    // A weight of 0 or less means the role's own.
    font.setWeight(QFont::Weight(weight > 0 ? weight : scale.weight));
    return font;
}

QFont kavelinScaledFont(QFont font, double factor) {
    // pixelSize() is -1 for a font sized in points, so the font is scaled in the unit it was given
    // and keeps that unit.
    if (font.pixelSize() > 0) font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * factor))));
    else if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

QFont kavelinGrownFont(QFont font, double points) {
    // Points become pixels at 96 to the inch: a 12 pixel font grown by 3 points gets 12 + 3 * 96 /
    // 72 = 16. A negative amount shrinks the font, down to 1 at the least.
    if (font.pixelSize() > 0) font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() + points * 96.0 / 72.0))));
    else if (font.pointSizeF() > 0) font.setPointSizeF(std::max(1.0, font.pointSizeF() + points));
    return font;
}

QColor KavelinTheme::snackBarBackground() const {
    const auto &t = tokenSet();
    return colors::blend(colors::withOpacity(t.noticeSurface, 0.75), t.canvas);
}

// KavelinApplicationStyle paints from these roles: Button is its raised surface, Mid its borders,
// Highlight its primary colour and Base the scroll bar's track. Giving a role another colour here
// therefore changes the controls there.
QPalette KavelinTheme::palette() const {
    const auto &t = tokenSet();
    QPalette p;
    const QColor muted = this->muted();
    // Both groups get the same colours, so widgets look the same when their window loses focus.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, scaffold);
        p.setColor(group, QPalette::WindowText, scheme.onSurface);
        p.setColor(group, QPalette::Base, t.fieldFill);
        p.setColor(group, QPalette::AlternateBase, t.panel);
        p.setColor(group, QPalette::Text, scheme.onSurface);
        p.setColor(group, QPalette::PlaceholderText, muted);
        p.setColor(group, QPalette::Button, t.raised);
        p.setColor(group, QPalette::ButtonText, scheme.onSurface);
        p.setColor(group, QPalette::Highlight, scheme.primary);
        p.setColor(group, QPalette::HighlightedText, scheme.onPrimary);
        // Tooltips are inverted: a light box with dark text in a dark look, and the reverse in a
        // light one.
        p.setColor(group, QPalette::ToolTipBase, isDark() ? colors::argb(0xFFF8FAFC) : colors::argb(0xFF111827));
        p.setColor(group, QPalette::ToolTipText, isDark() ? colors::argb(0xFF0F172A) : QColor(Qt::white));
        p.setColor(group, QPalette::Link, scheme.primary);
        p.setColor(group, QPalette::Mid, t.border);
        p.setColor(group, QPalette::Dark, t.border);
        p.setColor(group, QPalette::Light, t.raised);
        p.setColor(group, QPalette::Shadow, scheme.shadow);
    }
    // Disabled widgets keep the surfaces of the other groups; only their text fades.
    const QColor disabled = colors::withOpacity(scheme.onSurface, 0.38);
    p.setColor(QPalette::Disabled, QPalette::Window, scaffold);
    p.setColor(QPalette::Disabled, QPalette::Base, t.fieldFill);
    p.setColor(QPalette::Disabled, QPalette::Button, t.raised);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    return p;
}

KavelinTheme kavelinTheme(KavelinThemeMode mode) {
    switch (mode) {
    case KavelinThemeMode::dark:
        return baseTheme({.dark = true, .scaffold = colors::argb(0xFF010202), .surface = colors::argb(0xFF080909)}, KavelinThemeTokens::dark());
    case KavelinThemeMode::grey:
        return baseTheme({.dark = true, .scaffold = colors::argb(0xFF151719), .surface = colors::argb(0xFF171A1C)}, KavelinThemeTokens::grey());
    case KavelinThemeMode::light:
        return baseTheme({.dark = false, .scaffold = colors::argb(0xFFF8FAFD), .surface = colors::argb(0xFFEAF1FA)}, KavelinThemeTokens::light());
    }
    // A mode without a case above gets the dark look.
    return baseTheme({.dark = true, .scaffold = colors::argb(0xFF010202), .surface = colors::argb(0xFF080909)}, KavelinThemeTokens::dark());
}

KavelinTheme kavelinThemeLerp(const KavelinTheme &from, const KavelinTheme &to, double t) {
    // At or beyond either end the theme is returned as it is, so a finished transition lands on
    // the exact colours and `t` never extrapolates.
    if (t <= 0) return from;
    if (t >= 1) return to;
    // The copy supplies whatever is not mixed below, such as the dark flag, the error colours and
    // the font families. These switch at once at the halfway point: at 0.49 they are still those
    // of `from`, at 0.5 those of `to`.
    KavelinTheme r = t >= 0.5 ? to : from;
    auto mix = [t](const QColor &a, const QColor &b) { return colors::lerp(a, b, t); };
    const auto &a = from.scheme;
    const auto &b = to.scheme;
    // A reference into the result, so the assignments below write to `r`, while `a` and `b` keep
    // reading the untouched inputs.
    auto &s = r.scheme;
    s.primary = mix(a.primary, b.primary);
    s.onPrimary = mix(a.onPrimary, b.onPrimary);
    s.secondaryContainer = mix(a.secondaryContainer, b.secondaryContainer);
    s.onSecondaryContainer = mix(a.onSecondaryContainer, b.onSecondaryContainer);
    s.surface = mix(a.surface, b.surface);
    s.onSurface = mix(a.onSurface, b.onSurface);
    s.onSurfaceVariant = mix(a.onSurfaceVariant, b.onSurfaceVariant);
    s.outline = mix(a.outline, b.outline);
    s.outlineVariant = mix(a.outlineVariant, b.outlineVariant);
    s.surfaceContainerLowest = mix(a.surfaceContainerLowest, b.surfaceContainerLowest);
    s.surfaceContainerLow = mix(a.surfaceContainerLow, b.surfaceContainerLow);
    s.surfaceContainer = mix(a.surfaceContainer, b.surfaceContainer);
    s.surfaceContainerHigh = mix(a.surfaceContainerHigh, b.surfaceContainerHigh);
    s.surfaceContainerHighest = mix(a.surfaceContainerHighest, b.surfaceContainerHighest);
    r.scaffold = mix(from.scaffold, to.scaffold);
    r.divider = mix(from.divider, to.divider);
    // tokenSet() rather than `tokens`, so a theme without its own set is mixed from its fallback;
    // the result then carries a set of its own.
    r.tokens = from.tokenSet().lerp(to.tokenSet(), t);
    return r;
}

} // namespace kavelin::theme
