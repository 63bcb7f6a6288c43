/*
 * Feeds a byte array to libavformat through read and seek callbacks, picks the best audio stream,
 * notes its duration and decodes until one frame holds samples. An early return keeps what was
 * found so far, so a duration can be present while playable is still false.
 */
#include "audio_checks/audio_probe.h"

#include "audio_checks/libav_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <memory>

namespace kavelin::utils {

namespace audio_probe {
namespace {

struct MemoryReader {
    const QByteArray *bytes = nullptr;
    qint64 at = 0;
};

int readPacket(void *opaque, uint8_t *buffer, int size) {
    auto *reader = static_cast<MemoryReader *>(opaque);
    const qint64 left = reader->bytes->size() - reader->at;
    if (left <= 0) return AVERROR_EOF;
    // With 40000 bytes and a 16384-byte buffer the reads give 16384, 16384 and 7232; the next one
    // reports the end.
    const int n = int(std::min<qint64>(left, size));
    std::memcpy(buffer, reader->bytes->constData() + reader->at, size_t(n));
    reader->at += n;
    return n;
}

int64_t seekTo(void *opaque, int64_t offset, int whence) {
    auto *reader = static_cast<MemoryReader *>(opaque);
    const qint64 size = reader->bytes->size();
    // A size query, not a move: the position stays where it was.
    if (whence == AVSEEK_SIZE) return size;
    qint64 target = -1;
    // AVSEEK_FORCE is a flag that can be added to the origin, so it is masked out before the
    // comparison.
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = reader->at + offset; break;
    case SEEK_END: target = size + offset; break;
    default: return -1;
    }
    // The end itself is a valid position, where the next read reports end of file; a refused seek
    // leaves the position unchanged.
    if (target < 0 || target > size) return -1;
    reader->at = target;
    return target;
}

// Frees the buffer through the context, since libavformat may have replaced the one first given,
// and avio_context_free does not free it.
struct IoCloser {
    void operator()(AVIOContext *io) const {
        if (!io) return;
        KAVELIN_LIBAV(av_freep)(&io->buffer);
        KAVELIN_LIBAV(avio_context_free)(&io);
    }
};

using namespace libav;

} // namespace
} // namespace audio_probe

AudioProbeResult probeAudioBytes(const QByteArray &bytes) {
    using namespace audio_probe;
    AudioProbeResult result;
    if (bytes.isEmpty()) return result;
    // Declared before the I/O context and the format context, so it outlives both: the callbacks
    // hold its address.
    MemoryReader reader{&bytes, 0};
    constexpr int bufferSize = 16 * 1024;
    auto *buffer = static_cast<unsigned char *>(KAVELIN_LIBAV(av_malloc)(bufferSize));
    if (!buffer) return result;
    std::unique_ptr<AVIOContext, IoCloser> io(
        KAVELIN_LIBAV(avio_alloc_context)(buffer, bufferSize, 0, &reader, &readPacket, nullptr, &seekTo));
    if (!io) {
        // Until the context exists nothing else owns the buffer.
        KAVELIN_LIBAV(av_free)(buffer);
        return result;
    }
    AVFormatContext *raw = KAVELIN_LIBAV(avformat_alloc_context)();
    if (!raw) return result;
    raw->pb = io.get();
    // Tells libavformat that the I/O context is the caller's, so closing the input leaves it to
    // `io`.
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (KAVELIN_LIBAV(avformat_open_input)(&raw, nullptr, nullptr, nullptr) < 0) return result; // frees `raw`
    std::unique_ptr<AVFormatContext, FormatInCloser> format(raw);
    if (KAVELIN_LIBAV(avformat_find_stream_info)(format.get(), nullptr) < 0) return result;
    const AVCodec *codec = nullptr;
    const int stream = KAVELIN_LIBAV(av_find_best_stream)(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return result;
    const AVStream *audio = format->streams[stream];
    // AV_TIME_BASE is a million ticks a second, so 2500000 / 1000 gives 2500 ms. The stream's own
    // duration, in its own time base, is used only when the container has none.
    if (format->duration > 0 && format->duration != AV_NOPTS_VALUE)
        result.durationMs = format->duration / (AV_TIME_BASE / 1000);
    else if (audio->duration > 0 && audio->duration != AV_NOPTS_VALUE)
        result.durationMs = KAVELIN_LIBAV(av_rescale_q)(audio->duration, audio->time_base, AVRational{1, 1000});
    std::unique_ptr<AVCodecContext, CodecCloser> decoder(KAVELIN_LIBAV(avcodec_alloc_context3)(codec));
    if (!decoder || KAVELIN_LIBAV(avcodec_parameters_to_context)(decoder.get(), audio->codecpar) < 0 ||
        KAVELIN_LIBAV(avcodec_open2)(decoder.get(), codec, nullptr) < 0)
        return result;
    std::unique_ptr<AVPacket, PacketCloser> packet(KAVELIN_LIBAV(av_packet_alloc)());
    std::unique_ptr<AVFrame, FrameCloser> frame(KAVELIN_LIBAV(av_frame_alloc)());
    if (!packet || !frame) return result;
    // The first packet of the audio stream that decodes into a frame; a few dozen at most.
    for (int tries = 0; tries < 64 && KAVELIN_LIBAV(av_read_frame)(format.get(), packet.get()) >= 0; ++tries) {
        // Packets of other streams are skipped but count towards the 64 tries.
        const bool ours = packet->stream_index == stream;
        const int sent = ours ? KAVELIN_LIBAV(avcodec_send_packet)(decoder.get(), packet.get()) : -1;
        KAVELIN_LIBAV(av_packet_unref)(packet.get());
        if (!ours || sent < 0) continue;
        // A decoder may take a packet and give no frame yet; the loop then goes on to the next
        // packet.
        if (KAVELIN_LIBAV(avcodec_receive_frame)(decoder.get(), frame.get()) == 0 && frame->nb_samples > 0) {
            result.playable = true;
            break;
        }
    }
    return result;
}

} // namespace kavelin::utils
