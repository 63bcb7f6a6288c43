#pragma once

#include <QList>
#include <QString>

// One local ICE candidate as webrtcbin reports it: the media line it belongs to and its
// "candidate:…" text.
struct GstIceCandidate {
    int mLineIndex = 0;
    QString candidate;
};

// Whether some media section of `sdp` carries an "a=candidate:" line.
bool sdpHasCandidates(const QString &sdp);

// `sdp` with each candidate spliced into its media section (after that section's last line) and an
// "a=end-of-candidates" line closing every section that got one; lines end in CR LF. An SDP that
// already carries candidates, or a candidate of a section that does not exist, is left as it is.
QString spliceCandidates(const QString &sdp, const QList<GstIceCandidate> &candidates);
