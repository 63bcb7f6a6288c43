/*
 * Tests only the head of a buffer for the two Ogg Opus markers, so the cost does not grow with the
 * recording.
 */
#include "audio_checks/ogg_opus_check.h"

namespace kavelin::utils {

namespace {

bool containsSequence(QByteArrayView input, QByteArrayView pattern) {
    if (pattern.isEmpty() || input.isEmpty() || input.size() < pattern.size()) return false;
    return input.indexOf(pattern) >= 0;
}

} // namespace

bool isRealOggOpusBytes(const QByteArray &bytes) {
    if (bytes.size() < 4 || !bytes.startsWith("OggS")) return false;
    // first() must not be asked for more bytes than the view holds.
    const QByteArrayView prefix = QByteArrayView(bytes).first(std::min(bytes.size(), oggOpusExaminedPrefix));
    return containsSequence(prefix, "OpusHead");
}

} // namespace kavelin::utils
