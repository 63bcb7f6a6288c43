#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <optional>

class QPainter;

namespace kavelin::workspace_inbox {
struct KavelinWorkspaceInboxItem;
}

namespace kavelin::theme {
struct KavelinThemeTokens;
struct KavelinTheme;
}

namespace kavelin::mature_workspace {

// The configured agent or sender colour: the text trimmed, one leading "#" dropped, then exactly
// six hexadecimal digits; the opaque colour of those bytes, else none (alpha texts included).
std::optional<QColor> kavelinMatureConfiguredRgb(const QString &hex);

// The colour of an agent or sender: the configured one when valid, else one of seven picked by
// a hash of the name (trimmed, upper-cased), so an agent keeps its colour on every screen.
QColor kavelinRichSenderColor(const QString &name, const QString &configuredHex);
// "#RRGGBB", upper case, alpha dropped.
QString kavelinMatureRgbHex(const QColor &color);

// A phone as "+digits": a text already starting with "+" (after trimming) stays as it is, else
// every non-digit goes and "+" leads; empty when no digit is left.
QString kavelinNormalizePhone(const QString &phone);
// The customer's country (ISO alpha-2): a two-letter metadata value wins, else the longest
// international dialling code the normalised phone starts with; none when no code matches.
std::optional<QString> kavelinCountryIsoFromPhone(const QString &phone, const QString &metadataIso = QString());

// The row's customer country: its resolved phone, with the contact's stored country as a hint.
std::optional<QString> kavelinMatureCountryIso(const kavelin::workspace_inbox::KavelinWorkspaceInboxItem &item);

// The colours of the painted background behind an open conversation.
struct KavelinChatBackgroundPalette {
    QColor gradientStart, gradientMiddle, gradientEnd, mark, arc;
    static KavelinChatBackgroundPalette fromTokens(const kavelin::theme::KavelinThemeTokens &tokens);
    bool operator==(const KavelinChatBackgroundPalette &) const = default;
};

// Where the background's outlined speech bubbles and arcs go on a canvas of `size`.
struct KavelinChatBackgroundGeometry {
    struct Mark {
        QPointF centre;
        double size = 0;
        double rotation = 0; // radians
    };
    struct Arc {
        QPointF centre;
        double radius = 0;
    };
    QList<Mark> marks;
    QList<Arc> arcs;
};
KavelinChatBackgroundGeometry kavelinChatBackgroundGeometry(const QSizeF &size);
// Fills `size` from the origin with the gradient, the four marks and the two arc groups.
void paintKavelinChatBackground(QPainter &painter, const QSizeF &size, const KavelinChatBackgroundPalette &palette);


// The colours a look paints its tooltips, header popups and theme switcher with; an invalid
// colour stands for one the look does not give.
struct KavelinRuntimeContrastColors {
    QString mode; // the token set's name, "unknown" without one
    QColor tooltipForeground, tooltipBackground, tooltipBorder;
    QColor popupForeground, popupSurface, popupHoverSurface, popupFocusSurface;
    QColor themeIconForeground, themeIconBackground, themeIconHoverBackground, themeIconFocusBackground;
};
// What the look paints: the tooltip from its palette (framed in its text colour, as the style
// draws it), the header popup's translucent surface with its entries' text and the 8 % / 12 %
// overlays of a hovered and a focused entry, the theme switcher's tonal button in its three states.
KavelinRuntimeContrastColors kavelinRuntimeContrastColors(const kavelin::theme::KavelinTheme &theme);

// How readable those colours are (WCAG 2 ratios): a machine-readable text support staff and
// automated checks read in the accessibility tree. It changes nothing on screen.
struct KavelinRuntimeContrastSnapshot {
    QString mode;
    double tooltipMinimum = 0, headerPopupMinimum = 0, tooltipBorderMinimum = 0, themeIconMinimum = 0;
    bool foregroundsOpaque = false, surfacesOpaque = false, borderVisible = false;
    // The colours as painted, 8-bit ARGB, a missing one fully transparent.
    QColor tooltipForeground, tooltipBackground, tooltipBorder;
    QColor popupForeground, popupSurface, popupHoverSurface, popupFocusSurface;
    QColor themeIconForeground, themeIconBackground, themeIconHoverBackground, themeIconFocusBackground;

    bool pass() const;
    QString semanticsIdentifier() const;
};
KavelinRuntimeContrastSnapshot resolveKavelinRuntimeContrast(const KavelinRuntimeContrastColors &colors);
KavelinRuntimeContrastSnapshot resolveKavelinRuntimeContrast(const kavelin::theme::KavelinTheme &theme);

// An invisible 1 × 1 box whose accessible description is the contrast text of the look it is
// shown in ("kavelin-runtime-contrast-probe", "Mesure de contraste Kavelin"); the diagnostics
// strip of the list carries it.
class KavelinRuntimeContrastProbe final : public QWidget {
public:
    explicit KavelinRuntimeContrastProbe(QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;

private:
    void refresh();
};

} // namespace kavelin::mature_workspace
