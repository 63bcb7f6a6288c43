/*
 * Splices separately gathered ICE candidates into the text of an SDP. spliceCandidates() cuts the
 * text into a session part and one list of lines per media section, appends each candidate to its
 * section, then writes everything back with uniform line ends. sdpHasCandidates() guards it, so a
 * description that already carries candidates passes through unchanged.
 */
#include "plugins/gstreamer/gst_sdp_candidates.h"

#include <QRegularExpression>
#include <QStringList>

namespace gst_sdp_candidates {
namespace {

// Accepts CR LF, LF or a lone CR and drops empty lines. CR LF comes first in the pattern, so the
// pair counts as one line end.
QStringList linesOf(const QString &sdp) {
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    return sdp.split(lineEnd, Qt::SkipEmptyParts);
}

} // namespace
} // namespace gst_sdp_candidates

bool sdpHasCandidates(const QString &sdp) {
    for (const QString &line : gst_sdp_candidates::linesOf(sdp))
        if (line.startsWith(QLatin1StringView("a=candidate:"))) return true;
    return false;
}

QString spliceCandidates(const QString &sdp, const QList<GstIceCandidate> &candidates) {
    if (candidates.isEmpty() || sdpHasCandidates(sdp)) return sdp;
    const QStringList lines = gst_sdp_candidates::linesOf(sdp);
    // The session part, then one list of lines per media section.
    QList<QStringList> sections{QStringList()};
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1StringView("m="))) sections.append(QStringList());
        sections.last().append(line);
    }
    bool spliced = false;
    for (const GstIceCandidate &candidate : candidates) {
        const int section = candidate.mLineIndex + 1;
        if (candidate.mLineIndex < 0 || section >= sections.size() || candidate.candidate.isEmpty()) continue;
        const QString text = candidate.candidate.startsWith(QLatin1StringView("a="))
                                 ? candidate.candidate
                                 : QStringLiteral("a=") + candidate.candidate;
        sections[section].append(text);
        spliced = true;
    }
    // When every candidate was skipped, the input goes back untouched, with its own line ends.
    if (!spliced) return sdp;
    QString out;
    for (int i = 0; i < sections.size(); ++i) {
        QStringList section = sections.at(i);
        if (i > 0) {
            bool has = false;
            for (const QString &line : section) has = has || line.startsWith(QLatin1StringView("a=candidate:"));
            if (has && !section.contains(QStringLiteral("a=end-of-candidates")))
                section.append(QStringLiteral("a=end-of-candidates"));
        }
        for (const QString &line : section) out += line + QStringLiteral("\r\n");
    }
    return out;
}
