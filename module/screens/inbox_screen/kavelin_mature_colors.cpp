/*
 * Derives colours and countries for the chat screens, paints the backdrop behind a conversation
 * and measures how readable a theme's colours are. A country comes from the metadata, or from the
 * phone once normalised and matched against the dialling codes. The backdrop painter takes its
 * positions from the geometry function and adds only colours and strokes. Contrast runs as a
 * chain: a theme gives a set of colours, these give a snapshot of ratios, and the probe widget
 * publishes the snapshot as text, again whenever its palette or parent changes.
 */
#include "inbox_screen/kavelin_mature_colors.h"

#include "conversation_list/agent_color_probe.h"
#include "chat_header/kavelin_compact_header_controls.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"
#include "app_widgets/kavelin_theme_switcher.h"
#include "widgets/qz_popup_surface.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <array>
#include <utility>

namespace kavelin::mature_workspace {

namespace mature_colors {

// Opaque 0xAARRGGBB values, picked by hash modulo the array's length. Reordering, adding or
// removing an entry changes the colour of names that have no configured one.
constexpr std::array<quint32, 7> kSenderPalette = {0xFFF97316, 0xFF0EA5E9, 0xFF22C55E, 0xFFF59E0B,
                                                   0xFFA855F7, 0xFFEF4444, 0xFF14B8A6};

// International dialling codes and their countries ("1" is always the United States).
const QList<std::pair<QString, QString>> &diallingCodes() {
    // Built and sorted once, on the first call; later calls return a reference to the same list.
    static const QList<std::pair<QString, QString>> codes = [] {
        static const char *const table[][2] = {
            {"212", "MA"}, {"213", "DZ"}, {"216", "TN"}, {"220", "GM"}, {"221", "SN"}, {"223", "ML"}, {"224", "GN"},
            {"225", "CI"}, {"226", "BF"}, {"227", "NE"}, {"228", "TG"}, {"229", "BJ"}, {"231", "LR"}, {"232", "SL"},
            {"233", "GH"}, {"234", "NG"}, {"235", "TD"}, {"236", "CF"}, {"237", "CM"}, {"238", "CV"}, {"240", "GQ"},
            {"241", "GA"}, {"242", "CG"}, {"243", "CD"}, {"245", "GW"}, {"249", "SD"}, {"250", "RW"}, {"251", "ET"},
            {"252", "SO"}, {"253", "DJ"}, {"254", "KE"}, {"255", "TZ"}, {"256", "UG"}, {"257", "BI"}, {"258", "MZ"},
            {"260", "ZM"}, {"261", "MG"}, {"262", "RE"}, {"263", "ZW"}, {"264", "NA"}, {"265", "MW"}, {"266", "LS"},
            {"267", "BW"}, {"268", "SZ"}, {"269", "KM"}, {"27", "ZA"},  {"31", "NL"},  {"32", "BE"},  {"33", "FR"},
            {"34", "ES"},  {"39", "IT"},  {"41", "CH"},  {"44", "GB"},  {"45", "DK"},  {"46", "SE"},  {"47", "NO"},
            {"49", "DE"},  {"51", "PE"},  {"52", "MX"},  {"54", "AR"},  {"55", "BR"},  {"56", "CL"},  {"57", "CO"},
            {"62", "ID"},  {"63", "PH"},  {"65", "SG"},  {"66", "TH"},  {"81", "JP"},  {"82", "KR"},  {"84", "VN"},
            {"86", "CN"},  {"90", "TR"},  {"91", "IN"},  {"971", "AE"}, {"20", "EG"},  {"1", "US"}};
        QList<std::pair<QString, QString>> list;
        for (const auto &row : table) list.append({QString::fromLatin1(row[0]), QString::fromLatin1(row[1])});
        // Longest first: the first code that begins the number wins.
        std::stable_sort(list.begin(), list.end(),
                         [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
        // No code in the table begins another one, so the order decides nothing yet. It starts to
        // matter with a pair such as "1" and "1242", where "1" would otherwise take both.
        return list;
    }();
    return codes;
}

// An empty text passes, so the caller checks the length first. Accented and other non-ASCII
// letters fail.
bool isAsciiLetters(const QString &text) {
    for (const QChar c : text)
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
            return false;
    return true;
}

// Draws one bubble outline, `size` wide and 1.35 times as high, with two small circles off its
// lower left corner. A size of 100 gives a 100 by 135 box with corners of radius 26, and circles
// of radius 14 and 9.
void strokeMark(QPainter &painter, const KavelinChatBackgroundGeometry::Mark &mark, const QColor &color) {
    const double s = mark.size;
    const double x = mark.centre.x();
    const double y = mark.centre.y();
    painter.save();
    // Moving the origin to the centre and back makes the rotation turn the mark in place; without
    // it the mark would swing around the canvas origin. The geometry holds radians, while QPainter
    // takes degrees.
    painter.translate(x, y);
    painter.rotate(qRadiansToDegrees(mark.rotation));
    painter.translate(-x, -y);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, 1));
    painter.drawRoundedRect(QRectF(x - s / 2, y - 1.35 * s / 2, s, 1.35 * s), 0.26 * s, 0.26 * s);
    QColor small = color;
    // The circles get 1.35 times the outline's alpha, capped at 0.16: 0.10 becomes 0.135, and 0.14
    // would be 0.189 but stays at 0.16. An outline above 0.16 therefore gets fainter circles, not
    // stronger ones.
    small.setAlphaF(std::min(color.alphaF() * 1.35, 0.16));
    painter.setPen(QPen(small, 1));
    painter.drawEllipse(QPointF(x - 0.42 * s, y + 0.44 * s), 0.14 * s, 0.14 * s);
    painter.drawEllipse(QPointF(x - 0.58 * s, y + 0.62 * s), 0.09 * s, 0.09 * s);
    painter.restore();
}

} // namespace mature_colors

std::optional<QColor> kavelinMatureConfiguredRgb(const QString &hex) {
    QString text = hex.trimmed();
    if (text.startsWith(QLatin1Char('#'))) text.remove(0, 1);
    // Refuses the three-digit short form and the eight-digit form with alpha before any parsing.
    if (text.size() != 6) return std::nullopt;
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    return QColor::fromRgb(QRgb(0xFF000000u | value));
}

// An invalid configured text is not an error; it falls through to the hash of the name.
QColor kavelinRichSenderColor(const QString &name, const QString &configuredHex) {
    if (const std::optional<QColor> configured = kavelinMatureConfiguredRgb(configuredHex)) return *configured;
    qint64 h = 0;
    // The mask keeps the hash within 31 bits, so it is never negative and the 64-bit product
    // cannot overflow. " ok " becomes "OK": 79 * 31 + 75 = 2524, and 2524 % 7 = 4 picks
    // 0xFFA855F7. An empty name hashes to 0 and takes the first colour.
    for (const QChar unit : name.trimmed().toUpper()) h = (h * 31 + unit.unicode()) & 0x7FFFFFFF;
    return QColor::fromRgba(mature_colors::kSenderPalette[size_t(h % qint64(mature_colors::kSenderPalette.size()))]);
}

QString kavelinMatureRgbHex(const QColor &color) {
    // The zero padding keeps six digits when red is small: red 0, green 165, blue 9 gives
    // "#00A509".
    return QStringLiteral("#%1").arg(color.rgb() & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

QString kavelinNormalizePhone(const QString &phone) {
    const QString trimmed = phone.trimmed();
    if (trimmed.isEmpty()) return QString();
    // Spaces and punctuation after the "+" are kept here, so the result is not always digits only.
    // The country lookup copes, since it reads just the beginning.
    if (trimmed.startsWith(QLatin1Char('+'))) return trimmed;
    QString digits;
    for (const QChar c : trimmed)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
    // "33 6-12" becomes "+33612". No country code is added: a national "06 12" becomes "+0612",
    // which matches no dialling code because none of them starts with 0.
    return digits.isEmpty() ? QString() : QLatin1Char('+') + digits;
}

std::optional<QString> kavelinCountryIsoFromPhone(const QString &phone, const QString &metadataIso) {
    const QString iso = metadataIso.trimmed();
    // The two letters are not looked up in the table, so "fr" gives "FR" and an unlisted country
    // passes too. A three-letter "FRA" is ignored and the phone decides.
    if (iso.size() == 2 && mature_colors::isAsciiLetters(iso)) return iso.toUpper();
    QString number = kavelinNormalizePhone(phone);
    if (number.isEmpty()) return std::nullopt;
    // A non-empty normalised number starts with "+", so this strips the first character. The codes
    // in the table carry no "+" and would never match with it in place: "+237 6" has to become
    // "237 6" to give "CM".
    number.remove(number.indexOf(QLatin1Char('+')), 1);
    for (const auto &[code, country] : mature_colors::diallingCodes())
        if (number.startsWith(code)) return country;
    return std::nullopt;
}

std::optional<QString> kavelinMatureCountryIso(const kavelin::workspace_inbox::KavelinWorkspaceInboxItem &item) {
    // A missing contact or country gives an empty hint, which fails the two-letter test and leaves
    // the decision to the phone.
    const QString hint = item.contact ? item.contact->countryIso.value_or(QString()) : QString();
    return kavelinCountryIsoFromPhone(item.resolvedIdentity().phone, hint);
}

KavelinChatBackgroundPalette KavelinChatBackgroundPalette::fromTokens(const kavelin::theme::KavelinThemeTokens &tokens) {
    KavelinChatBackgroundPalette palette;
    palette.gradientStart = tokens.canvas;
    palette.gradientMiddle = tokens.chatBackdrop;
    palette.gradientEnd = tokens.canvas;
    palette.mark = tokens.chatPattern;
    palette.arc = tokens.accent;
    // Replaces whatever alpha the accent has, so the arcs stay at 7 % even when the accent itself
    // is translucent.
    palette.arc.setAlphaF(0.07);
    return palette;
}

KavelinChatBackgroundGeometry kavelinChatBackgroundGeometry(const QSizeF &size) {
    struct Seed {
        double x, y, size, rotation;
    };
    // Positions are fractions of the width and height, sizes are fractions of the shorter side,
    // and rotations are radians.
    static constexpr std::array<Seed, 4> seeds = {
        Seed{0.19, 0.17, 0.13, -0.04}, Seed{0.36, 0.82, 0.14, 0.02}, Seed{0.66, 0.39, 0.12, -0.08}, Seed{0.87, 0.68, 0.16, 0.06}};
    const double w = size.width();
    const double h = size.height();
    const double m = std::min(std::abs(w), std::abs(h));
    KavelinChatBackgroundGeometry geometry;
    // On a 1000 by 600 canvas the first mark sits at (190, 102) with size 600 * 0.13 = 78. With a
    // shorter side of 300 it would be 39, so the floor of 42 applies.
    for (const Seed &seed : seeds)
        geometry.marks.append({QPointF(seed.x * w, seed.y * h), std::max(42.0, m * seed.size), seed.rotation});
    // Each group holds four arcs whose centres step 18 right and 10 down while the radius grows.
    // At 1000 by 600 the first group starts at (120, 150) with radii 228, 276, 324 and 372. The
    // steps are fixed lengths and do not scale with the canvas.
    for (const QPointF group : {QPointF(0.12 * w, 0.25 * h), QPointF(0.72 * w, 0.74 * h)})
        for (int i = 0; i < 4; ++i)
            geometry.arcs.append({QPointF(group.x() + 18 * i, group.y() + 10 * i), m * (0.38 + 0.08 * i)});
    return geometry;
}

// Restores the painter's state on return. No clip is set and the arcs can reach beyond `size`, so
// the caller's clip decides where they end.
void paintKavelinChatBackground(QPainter &painter, const QSizeF &size, const KavelinChatBackgroundPalette &palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF whole(QPointF(0, 0), size);
    QLinearGradient gradient(whole.topLeft(), whole.bottomRight());
    gradient.setColorAt(0, palette.gradientStart);
    gradient.setColorAt(0.52, palette.gradientMiddle);
    gradient.setColorAt(1, palette.gradientEnd);
    painter.fillRect(whole, gradient);
    const KavelinChatBackgroundGeometry geometry = kavelinChatBackgroundGeometry(size);
    for (const KavelinChatBackgroundGeometry::Mark &mark : geometry.marks) mature_colors::strokeMark(painter, mark, palette.mark);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette.arc, 1.2));
    // From -0.18 pi over 0.72 pi, clockwise (Qt counts degrees anticlockwise, in sixteenths).
    constexpr double startDegrees = -0.18 * 180;
    constexpr double sweepDegrees = 0.72 * 180;
    for (const KavelinChatBackgroundGeometry::Arc &arc : geometry.arcs) {
        const QRectF box(arc.centre.x() - arc.radius, arc.centre.y() - arc.radius, 2 * arc.radius, 2 * arc.radius);
        // QPainter takes whole sixteenths: the start of -32.4 degrees becomes 518 and the sweep of
        // 129.6 becomes -2073, the negative span running clockwise.
        painter.drawArc(box, int(-startDegrees * 16), int(-sweepDegrees * 16));
    }
    painter.restore();
}


// ---- Runtime contrast ----

namespace mature_contrast {

// 8-bit ARGB; a missing colour fully transparent.
QColor portable(const QColor &color) { return color.isValid() ? QColor::fromRgba(color.rgba()) : QColor(0, 0, 0, 0); }

double ratio(const QColor &a, const QColor &b) {
    // A real contrast ratio is at least 1, so 0 marks a missing colour and fails each threshold in
    // pass().
    if (!a.isValid() || !b.isValid()) return 0;
    return kavelin::message::kavelinContrastRatio(a, b);
}

// The smallest ratio of `foreground` against each background; 0 when any is missing.
double minimum(const QColor &foreground, std::initializer_list<QColor> backgrounds) {
    if (!foreground.isValid()) return 0;
    // -1 means no background measured yet. An empty list leaves it there, and the final max turns
    // it into 0.
    double least = -1;
    for (const QColor &background : backgrounds) {
        if (!background.isValid()) return 0;
        const double r = ratio(foreground, background);
        least = least < 0 ? r : std::min(least, r);
    }
    return std::max(0.0, least);
}

bool opaque(const QColor &color) { return color.isValid() && color.alpha() == 255; }

// Eight lower-case digits, alpha first. The snapshot stores its colours through portable(), so a
// missing one reads "00000000".
QString argb(const QColor &color) { return QStringLiteral("%1").arg(color.rgba(), 8, 16, QLatin1Char('0')); }

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace mature_contrast

KavelinRuntimeContrastColors kavelinRuntimeContrastColors(const kavelin::theme::KavelinTheme &theme) {
    namespace colors = kavelin::theme::colors;
    using kavelin::widgets::QzPopupSurface;
    KavelinRuntimeContrastColors c;
    c.mode = theme.tokens ? theme.tokens->name : QStringLiteral("unknown");
    const QPalette palette = theme.palette();
    c.tooltipBackground = palette.color(QPalette::Active, QPalette::ToolTipBase);
    c.tooltipForeground = palette.color(QPalette::Active, QPalette::ToolTipText);
    c.tooltipBorder = c.tooltipForeground;
    // The header popup: its entries take the text colour the popup gives its own surface; a
    // hovered and a focused entry lay the 8 % and 12 % overlays of that text over it.
    c.popupSurface = kavelin::message::kavelinHeaderPopupSurfaceColor();
    c.popupForeground = QzPopupSurface::themeOf(nullptr, c.popupSurface).scheme.onSurface;
    c.popupHoverSurface = colors::blend(colors::withOpacity(c.popupForeground, 0.08), c.popupSurface);
    c.popupFocusSurface = colors::blend(colors::withOpacity(c.popupForeground, 0.12), c.popupSurface);
    // Hover and focus keep the alpha of the popup's own surface, whatever alpha the blend returns,
    // so the opacity check treats the three states alike.
    c.popupHoverSurface.setAlpha(c.popupSurface.alpha());
    c.popupFocusSurface.setAlpha(c.popupSurface.alpha());
    const kavelin::widgets::KavelinThemeSwitcherStyle icon = kavelin::widgets::kavelinThemeSwitcherStyle(theme.scheme, true);
    c.themeIconForeground = icon.foreground;
    c.themeIconBackground = icon.background;
    // Without a background the hover and focus colours stay invalid too, which makes the icon's
    // minimum 0 in the snapshot.
    if (icon.background.isValid()) {
        c.themeIconHoverBackground = colors::blend(icon.overlayHovered, icon.background);
        c.themeIconFocusBackground = colors::blend(icon.overlayPressed, icon.background);
        c.themeIconHoverBackground.setAlpha(icon.background.alpha());
        c.themeIconFocusBackground.setAlpha(icon.background.alpha());
    }
    return c;
}

KavelinRuntimeContrastSnapshot resolveKavelinRuntimeContrast(const KavelinRuntimeContrastColors &c) {
    namespace m = mature_contrast;
    KavelinRuntimeContrastSnapshot s;
    s.mode = c.mode.isEmpty() ? QStringLiteral("unknown") : c.mode;
    s.tooltipMinimum = m::ratio(c.tooltipForeground, c.tooltipBackground);
    if (c.tooltipBorder.isValid() && c.tooltipBackground.isValid()) {
        // A translucent border is first laid over the tooltip background, so the ratio is that of
        // the colour seen. When either colour is missing, the minimum keeps its default of 0.
        QColor border = kavelin::theme::colors::blend(c.tooltipBorder, c.tooltipBackground);
        s.tooltipBorderMinimum = m::ratio(border, c.tooltipBackground);
    }
    s.headerPopupMinimum = m::minimum(c.popupForeground, {c.popupSurface, c.popupHoverSurface, c.popupFocusSurface});
    s.themeIconMinimum =
        m::minimum(c.themeIconForeground, {c.themeIconBackground, c.themeIconHoverBackground, c.themeIconFocusBackground});
    // Ratios and opacity are taken from the colours in `c`, not from these copies: portable()
    // turns a missing colour into a valid transparent one, which would hide that it was missing.
    s.tooltipForeground = m::portable(c.tooltipForeground);
    s.tooltipBackground = m::portable(c.tooltipBackground);
    s.tooltipBorder = m::portable(c.tooltipBorder);
    s.popupForeground = m::portable(c.popupForeground);
    s.popupSurface = m::portable(c.popupSurface);
    s.popupHoverSurface = m::portable(c.popupHoverSurface);
    s.popupFocusSurface = m::portable(c.popupFocusSurface);
    s.themeIconForeground = m::portable(c.themeIconForeground);
    s.themeIconBackground = m::portable(c.themeIconBackground);
    s.themeIconHoverBackground = m::portable(c.themeIconHoverBackground);
    s.themeIconFocusBackground = m::portable(c.themeIconFocusBackground);
    s.foregroundsOpaque = m::opaque(c.tooltipForeground) && m::opaque(c.popupForeground) && m::opaque(c.themeIconForeground);
    s.surfacesOpaque = m::opaque(c.tooltipBackground) && m::opaque(c.popupSurface) && m::opaque(c.popupHoverSurface) &&
                       m::opaque(c.popupFocusSurface) && m::opaque(c.themeIconBackground) &&
                       m::opaque(c.themeIconHoverBackground) && m::opaque(c.themeIconFocusBackground);
    // Any alpha above 0 counts as visible here; a border too faint to see is caught by its ratio
    // instead.
    s.borderVisible = c.tooltipBorder.isValid() && c.tooltipBorder.alpha() > 0;
    return s;
}

KavelinRuntimeContrastSnapshot resolveKavelinRuntimeContrast(const kavelin::theme::KavelinTheme &theme) {
    return resolveKavelinRuntimeContrast(kavelinRuntimeContrastColors(theme));
}

bool KavelinRuntimeContrastSnapshot::pass() const {
    // WCAG AA asks 4.5 for normal text and 3 for graphical parts such as borders and icons. Every
    // condition must hold: one surface with alpha 254 fails the whole look, however high its
    // ratios are.
    return foregroundsOpaque && surfacesOpaque && borderVisible && tooltipMinimum >= 4.5 && headerPopupMinimum >= 4.5 &&
           tooltipBorderMinimum >= 3 && themeIconMinimum >= 3;
}

QString KavelinRuntimeContrastSnapshot::semanticsIdentifier() const {
    const auto argb = mature_contrast::argb;
    const auto boolText = mature_contrast::boolText;
    // QString::number ignores the locale, so the separator is a dot. The rounding is for the text
    // alone: 4.49996 prints as "4.5000" while pass() still compares the exact value and fails.
    const auto number = [](double value) { return QString::number(value, 'f', 4); };
    // Machines read this text, so the keys, their order and the "v1" prefix form a contract;
    // renaming or moving a field breaks its readers.
    return QStringLiteral("kavelin.contrast.v1|mode=") + mode + QStringLiteral("|tooltip_min=") + number(tooltipMinimum) +
           QStringLiteral("|header_popup_min=") + number(headerPopupMinimum) + QStringLiteral("|tooltip_border_min=") +
           number(tooltipBorderMinimum) + QStringLiteral("|theme_icon_min=") + number(themeIconMinimum) +
           QStringLiteral("|foregrounds_opaque=") + boolText(foregroundsOpaque) + QStringLiteral("|surfaces_opaque=") +
           boolText(surfacesOpaque) + QStringLiteral("|border_visible=") + boolText(borderVisible) +
           QStringLiteral("|tooltip_fg=") + argb(tooltipForeground) + QStringLiteral("|tooltip_bg=") +
           argb(tooltipBackground) + QStringLiteral("|tooltip_border=") + argb(tooltipBorder) +
           QStringLiteral("|popup_fg=") + argb(popupForeground) + QStringLiteral("|popup_surface=") + argb(popupSurface) +
           QStringLiteral("|popup_hover_surface=") + argb(popupHoverSurface) + QStringLiteral("|popup_focus_surface=") +
           argb(popupFocusSurface) + QStringLiteral("|theme_icon_fg=") + argb(themeIconForeground) +
           QStringLiteral("|theme_icon_bg=") + argb(themeIconBackground) + QStringLiteral("|theme_icon_hover_bg=") +
           argb(themeIconHoverBackground) + QStringLiteral("|theme_icon_focus_bg=") + argb(themeIconFocusBackground) +
           QStringLiteral("|pass=") + boolText(pass());
}

KavelinRuntimeContrastProbe::KavelinRuntimeContrastProbe(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin-runtime-contrast-probe"));
    setFixedSize(1, 1);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Mesure de contraste Kavelin"));
    // Gives the probe its text from the start; later updates depend on event().
    refresh();
}

bool KavelinRuntimeContrastProbe::event(QEvent *event) {
    // The look arrives with the palette (a theme scope or a local theme sets it).
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) refresh();
    return QWidget::event(event);
}

void KavelinRuntimeContrastProbe::refresh() {
    const QString identifier = resolveKavelinRuntimeContrast(kavelin::theme::kavelinThemeOf(this)).semanticsIdentifier();
    // Setting the description notifies accessibility clients, so an unchanged text is not set
    // again.
    if (accessibleDescription() != identifier) setAccessibleDescription(identifier);
}

} // namespace kavelin::mature_workspace
