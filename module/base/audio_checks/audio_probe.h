#pragma once

#include <QByteArray>
#include <optional>

namespace kavelin::utils {

// What a file's bytes say about playing them: an audio stream whose first packet decodes, and
// its duration when the container gives one.
struct AudioProbeResult {
    bool playable = false;
    std::optional<qint64> durationMs;
    bool operator==(const AudioProbeResult &) const = default;
};

// Reads the container and decodes one packet with FFmpeg's libraries, in process, from memory
// (no file, no sound device). Synchronous and CPU-bound: callers run it off the UI thread.
// Never throws; anything it cannot read is not playable.
AudioProbeResult probeAudioBytes(const QByteArray &bytes);

} // namespace kavelin::utils
