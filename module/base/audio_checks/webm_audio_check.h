#pragma once

#include <QByteArray>

namespace kavelin::utils {

// Whether a WebM file (or a prefix of it) holds only audio tracks in Opus or Vorbis. Walks the
// EBML structure without reading past any parent, at most 4,096 element headers; malformed,
// truncated or hostile input gives false.
bool hasOnlyWebmAudioTracks(const QByteArray &bytes);

} // namespace kavelin::utils
