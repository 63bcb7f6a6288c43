/*
 * Supplies the wording, colours, icons, sizes and status chips for the AI tray. The lookup
 * functions map text codes to French labels or visual values and have a fallback for unknown
 * codes. Sizes are computed from the window and body dimensions and held within fixed bounds.
 * Chips are labels that draw a tinted pill behind their own text.
 */
#include "message/chat/widgets/support_ai/ai_tray_presentation.h"

#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_tokens.h"

#include <QPainter>
#include <algorithm>

namespace kavelin::message {

// Case and surrounding spaces are ignored. An empty or unknown state reads as inactive.
QString aiTrayRobotStateLabel(const QString &state) {
    const QString key = state.trimmed().toLower();
    if (key == QLatin1String("pending")) return QStringLiteral("en attente");
    if (key == QLatin1String("processing")) return QStringLiteral("en envoi");
    if (key == QLatin1String("sent")) return QStringLiteral("envoyé");
    if (key == QLatin1String("skipped")) return QStringLiteral("ignoré");
    if (key == QLatin1String("failed")) return QStringLiteral("échec");
    return QStringLiteral("inactif");
}

// Normalises the state as aiTrayRobotStateLabel() does. A skipped state has no colour of its own
// and shares the outline colour with unknown ones.
QColor aiTrayRobotStateColor(const QColor &accent, const QColor &errorColour, const QString &state,
                             const theme::KavelinTheme &theme) {
    const QString key = state.trimmed().toLower();
    // The scheme has no tertiary colour: the secondary stands in.
    if (key == QLatin1String("pending")) return theme.scheme.secondary;
    if (key == QLatin1String("processing")) return accent;
    if (key == QLatin1String("sent")) return QColor(0x2e, 0x9d, 0x4f);
    if (key == QLatin1String("failed")) return errorColour;
    return theme.scheme.outline;
}

QString aiTrayActionKindLabel(const QString &kind) {
    const QString key = kind.trimmed().toLower();
    if (key == QLatin1String("country_sequence")) return QStringLiteral("Séquentiel par pays");
    if (key == QLatin1String("quick_reply_shortcut")) return QStringLiteral("Réponse rapide");
    if (key == QLatin1String("noop")) return QStringLiteral("Aucune action");
    // An unknown kind is shown exactly as received, not in its trimmed lower-case form.
    return kind;
}

AiTrayIcon aiTrayActionKindIcon(const QString &kind) {
    const QString key = kind.trimmed().toLower();
    if (key == QLatin1String("country_sequence")) return AiTrayIcon::routeFork;
    if (key == QLatin1String("quick_reply_shortcut")) return AiTrayIcon::flash;
    if (key == QLatin1String("noop")) return AiTrayIcon::noEntry;
    return AiTrayIcon::tune;
}

// A known code overrides the given label: " NOOP " with label "X" gives "Aucune action". For an
// unknown code the label is used, or the code itself when the label is blank.
QString localizeAiTrayProfileLabel(const QString &code, const QString &label) {
    const QString key = code.trimmed().toLower();
    if (key == QLatin1String("country_sequence")) return QStringLiteral("Séquentiel par pays");
    if (key == QLatin1String("stop_ack_quick_reply")) return QStringLiteral("Réponse rapide : STOP");
    if (key == QLatin1String("web_norvane_quick_reply")) return QStringLiteral("Réponse rapide : Web Kavelin");
    if (key == QLatin1String("noop")) return QStringLiteral("Aucune action");
    return label.trimmed().isEmpty() ? code : label;
}

// Matches the exact spelling only, so a scope in other letter case is returned unchanged.
QString aiTrayScopeLabel(const QString &scope) {
    if (scope == QLatin1String("button_only")) return QStringLiteral("Bouton uniquement");
    if (scope == QLatin1String("button_or_text")) return QStringLiteral("Bouton ou texte");
    return scope;
}

// A QFont holds its size in points or in pixels, and the unused one reads as -1, so the unit in
// use is scaled. Pixel sizes are rounded: 13 times 0.92 is 11.96 and becomes 12. They stay at 1 or
// more, as Qt requires a positive size.
void scaleAiTrayFont(QFont &font, double factor) {
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, int(font.pixelSize() * factor + 0.5)));
}

double computeSupportAiTrayMaxHeightImpl(bool actionRailShown, bool expiredBannerShown, double bodyHeight, double keyboardInset,
                                         double headerExtent, double composerExtent, double spacing) {
    constexpr double kFloor = 260;
    // With a body of 800, header 62, composer 68, spacing 4, no keyboard and no extras, the
    // reserve is 44 and h is 626, below the ceiling of 656. Banner and rail together take 252
    // more, leaving 374.
    const double h = bodyHeight - headerExtent - (expiredBannerShown ? 188 : 0) - (actionRailShown ? 64 : 0) - composerExtent -
                     keyboardInset - std::max(44.0, 4.5 * spacing + 12);
    const double ceiling = 0.82 * bodyHeight;
    // A short body: the bounds cross and the floor wins, so the tray stays usable and scrolls.
    if (ceiling < kFloor) return kFloor;
    return std::clamp(h, kFloor, ceiling);
}

// Sizes follow the window between fixed limits: width 500 gives a margin of 6 and a spacing of 3;
// height 900 gives a header of 70.2, while the composer's 76.5 is cut to 70. The keyboard inset
// passes through unchanged.
ChatUiMainMetrics resolveChatUiMainMetrics(double windowWidth, double windowHeight, double keyboardInset) {
    ChatUiMainMetrics metrics;
    metrics.horizontalMargin = std::clamp(windowWidth * 0.012, 3.0, 9.0);
    metrics.headerExtent = std::clamp(windowHeight * 0.078, 62.0, 82.0);
    metrics.composerExtent = std::clamp(windowHeight * 0.085, 56.0, 70.0);
    metrics.spacing = std::clamp(windowWidth * 0.006, 3.0, 8.0);
    metrics.keyboardInset = keyboardInset;
    return metrics;
}

AiTrayChip::AiTrayChip(const QColor &colour, const QString &label, const QString &value, QWidget *parent)
    : QLabel(parent), _colour(colour) {
    setObjectName(QStringLiteral("ai_tray.chip"));
    // Stops QLabel from detecting rich text, so markup in a label or value shows as literal
    // characters.
    setTextFormat(Qt::PlainText);
    setText(label + QStringLiteral(" : ") + value);
    QFont bold = font();
    bold.setBold(true);
    scaleAiTrayFont(bold, 0.92);
    setFont(bold);
    setContentsMargins(10, 4, 10, 4);
    // this-> is needed because the local variable hides the method of the same name.
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colour);
    setPalette(palette);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void AiTrayChip::paintEvent(QPaintEvent *event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(theme::colors::withOpacity(_colour, 0.35), 1));
        painter.setBrush(theme::colors::withOpacity(_colour, 0.12));
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
    QLabel::paintEvent(event);
}

QLabel *buildAiTrayStatusChip(const QColor &colour, const QString &label, const QString &value) {
    // The chip has no parent yet; the caller must give it one or delete it.
    return new AiTrayChip(colour, label, value);
}

} // namespace kavelin::message
