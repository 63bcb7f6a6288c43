#pragma once

#include <QFont>
#include <QString>

namespace kavelin::theme {

// The colour emoji face of the looks' fallback list, asked directly: a text face's fallback
// could draw an emoji as something else (a pair of regional indicators as two boxed letters).
namespace emoji_face {

// The two regional indicators of a two-letter country code ("CM" gives the Cameroonian flag);
// empty for anything but two ASCII letters.
QString flagSequence(const QString &isoCode);
// Whether the installed colour emoji face draws `sequence` as one picture (a flag, a toned or
// joined emoji); known per sequence once looked up.
bool drawsAsOne(const QString &sequence);
// The face itself at the given pixel size (for a run of emoji only).
QFont font(int pixelSize);

} // namespace emoji_face

} // namespace kavelin::theme
