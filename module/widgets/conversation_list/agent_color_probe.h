#pragma once

#include <QColor>
#include <QString>

namespace kavelin::message {

// Where an agent chip was painted: the chat header's assignment control or a conversation row.
enum class KavelinAgentColorProbeScope { header, row };

// Whether an agent chip was painted in the colour it should have, with enough contrast: a
// machine-readable text support staff and automated checks read in the accessibility tree. It
// changes nothing on screen.
struct KavelinAgentColorProbeSnapshot {
    KavelinAgentColorProbeScope scope = KavelinAgentColorProbeScope::row;
    QString token;
    bool configuredRgbValid = false;
    bool paintedOpaque = false;
    bool foregroundOpaque = false;
    bool paintedRgbMatches = false;
    bool paintedExpectedMatches = false;
    double contrast = 1;
    QString source;
    QString paintedArgb;
    QString foregroundArgb;

    bool applied() const;
    QString semanticsIdentifier() const;
};

// The WCAG 2 contrast ratio of two colours, (L1 + 0.05) / (L2 + 0.05), alpha ignored.
double kavelinContrastRatio(const QColor &a, const QColor &b);

// The configured text names an opaque RGB colour: "#" at most once in front, six hex digits.
bool kavelinConfiguredAgentRgbIsValid(const QString &hex);

KavelinAgentColorProbeSnapshot resolveKavelinAgentColorProbe(const QString &configuredHex, const QColor &expected,
                                                             const QColor &foreground, const QColor &painted,
                                                             KavelinAgentColorProbeScope scope, const QString &token,
                                                             const QString &source = QStringLiteral("declared"));

} // namespace kavelin::message
