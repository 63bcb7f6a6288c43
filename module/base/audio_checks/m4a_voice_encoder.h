#pragma once

#include <QString>
#include <memory>

namespace kavelin::utils {

// A voice note written as it is captured: 16-bit PCM in (any rate, any channel count), AAC-LC
// out (44,100 Hz, mono, 128 kbit/s) in an M4A file, encoded in process with FFmpeg's libraries.
// The file is created owner-only and must not exist yet. Not thread-safe; cheap enough for the
// UI thread (a 90 ms block encodes in well under a millisecond).
class M4aVoiceEncoder final {
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kBitRate = 128000;

    // Nothing, with `error` set to a French reason, when the file or the encoder cannot be made.
    static std::unique_ptr<M4aVoiceEncoder> create(const QString &path, int inputRate, int inputChannels,
                                                   QString *error = nullptr);
    ~M4aVoiceEncoder();
    M4aVoiceEncoder(const M4aVoiceEncoder &) = delete;
    M4aVoiceEncoder &operator=(const M4aVoiceEncoder &) = delete;

    // Interleaved samples, `frames` per channel. False once the encoder failed.
    bool write(const qint16 *interleaved, int frames);
    // Flushes the encoder and writes the file's index; false when the file is not complete.
    // Nothing can be written afterwards.
    bool finish();
    // Samples (at 44,100 Hz) handed to the encoder so far.
    qint64 encodedSamples() const;

private:
    struct Impl;
    explicit M4aVoiceEncoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> _impl;
};

} // namespace kavelin::utils
