/*
 * Records how an agent chip was painted and writes it out as one line of text with fields split by
 * "|". resolveKavelinAgentColorProbe parses the configured colour and fills a snapshot with
 * comparisons, contrast and hex values; applied() and semanticsIdentifier() then work from those
 * stored fields alone.
 */
#include "conversation_list/agent_color_probe.h"

#include "theme/kavelin_theme_tokens.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace kavelin::message {

namespace agent_color_probe {

// Yields an opaque colour or nothing: "#1A2B3C" becomes FF1A2B3C in ARGB, while three-digit and
// eight-digit forms are refused by the length check.
std::optional<QColor> configuredRgb(const QString &hex) {
    QString text = hex.trimmed();
    if (const qsizetype hash = text.indexOf(QLatin1Char('#')); hash >= 0) text.remove(hash, 1);
    if (text.size() != 6) return std::nullopt;
    // Checked digit by digit because toUInt in base 16 also accepts a prefix: "0x12AB" has six
    // characters and would pass as a number.
    for (const QChar c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7F) return std::nullopt;
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    return QColor::fromRgb(QRgb(0xFF000000u | value));
}

// Alpha comes first, so opaque red reads FFFF0000; zero padding keeps eight digits when alpha is
// small.
QString argbHex(const QColor &color) {
    return QStringLiteral("%1").arg(color.rgba(), 8, 16, QLatin1Char('0')).toUpper();
}

// The lighter colour is put on top, so the order of arguments does not matter. Luminances 1 and 0
// give 1.05 / 0.05 = 21, and the added 0.05 keeps the divisor above zero.
double contrast(const QColor &a, const QColor &b) {
    const double la = theme::colors::relativeLuminance(a);
    const double lb = theme::colors::relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace agent_color_probe

double kavelinContrastRatio(const QColor &a, const QColor &b) { return agent_color_probe::contrast(a, b); }

bool kavelinConfiguredAgentRgbIsValid(const QString &hex) { return agent_color_probe::configuredRgb(hex).has_value(); }

// The configured colour has no say here: a chip painted in its expected colour can pass even when
// the configured text is invalid.
bool KavelinAgentColorProbeSnapshot::applied() const {
    return paintedOpaque && foregroundOpaque && paintedExpectedMatches && contrast >= 4.5;
}

QString KavelinAgentColorProbeSnapshot::semanticsIdentifier() const {
    using agent_color_probe::boolText;
    // The contrast is printed rounded but judged unrounded, so 4.49996 shows as 4.5000 beside
    // contrast_pass=false.
    return QStringLiteral("kavelin.agent_color.v2|scope=") +
           (scope == KavelinAgentColorProbeScope::header ? QStringLiteral("header") : QStringLiteral("row")) +
           QStringLiteral("|token=") + token + QStringLiteral("|source=") + source +
           QStringLiteral("|configured_rgb_valid=") + boolText(configuredRgbValid) +
           QStringLiteral("|painted_opaque=") + boolText(paintedOpaque) +
           QStringLiteral("|foreground_opaque=") + boolText(foregroundOpaque) +
           QStringLiteral("|painted_rgb_matches=") + boolText(paintedRgbMatches) +
           QStringLiteral("|painted_expected_matches=") + boolText(paintedExpectedMatches) +
           QStringLiteral("|painted_argb=") + paintedArgb + QStringLiteral("|foreground_argb=") + foregroundArgb +
           QStringLiteral("|contrast=") + QString::number(contrast, 'f', 4) +
           QStringLiteral("|contrast_pass=") + boolText(contrast >= 4.5) + QStringLiteral("|applied=") + boolText(applied());
}

KavelinAgentColorProbeSnapshot resolveKavelinAgentColorProbe(const QString &configuredHex, const QColor &expected,
                                                             const QColor &foreground, const QColor &painted,
                                                             KavelinAgentColorProbeScope scope, const QString &token,
                                                             const QString &source) {
    const std::optional<QColor> configured = agent_color_probe::configuredRgb(configuredHex);
    KavelinAgentColorProbeSnapshot s;
    s.scope = scope;
    s.token = token;
    s.source = source;
    s.configuredRgbValid = configured.has_value();
    s.paintedOpaque = painted.alpha() == 255;
    s.foregroundOpaque = foreground.alpha() == 255;
    // The mask drops alpha, so a translucent chip can match here; without a valid configured
    // colour this is false.
    s.paintedRgbMatches = configured && (painted.rgba() & 0xFFFFFFu) == (configured->rgba() & 0xFFFFFFu);
    // Alpha counts in this comparison, unlike the one above.
    s.paintedExpectedMatches = painted.rgba() == expected.rgba();
    s.contrast = agent_color_probe::contrast(foreground, painted);
    s.paintedArgb = agent_color_probe::argbHex(painted);
    s.foregroundArgb = agent_color_probe::argbHex(foreground);
    return s;
}

} // namespace kavelin::message
