/*
 * Pairs FFmpeg's object types with the library call that releases them, so a unique_ptr frees them
 * on every return path. Calls that take a pointer's address clear only the deleter's own copy.
 */
#pragma once

#include "audio_checks/libav_library.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

// Deleters that hand FFmpeg's objects back to the library, for std::unique_ptr.
namespace kavelin::utils::libav {

struct FormatInCloser {
    void operator()(AVFormatContext *c) const { KAVELIN_LIBAV(avformat_close_input)(&c); }
};
// Closes the output file first, because avformat_free_context leaves `pb` open. A null `pb` means
// it was never opened or is already closed.
struct FormatOutCloser {
    void operator()(AVFormatContext *c) const {
        if (!c) return;
        if (c->pb) KAVELIN_LIBAV(avio_closep)(&c->pb);
        KAVELIN_LIBAV(avformat_free_context)(c);
    }
};
struct CodecCloser {
    void operator()(AVCodecContext *c) const { KAVELIN_LIBAV(avcodec_free_context)(&c); }
};
struct FrameCloser {
    void operator()(AVFrame *f) const { KAVELIN_LIBAV(av_frame_free)(&f); }
};
struct PacketCloser {
    void operator()(AVPacket *p) const { KAVELIN_LIBAV(av_packet_free)(&p); }
};
struct SwrCloser {
    void operator()(SwrContext *s) const { KAVELIN_LIBAV(swr_free)(&s); }
};
struct FifoCloser {
    void operator()(AVAudioFifo *f) const { KAVELIN_LIBAV(av_audio_fifo_free)(f); }
};

} // namespace kavelin::utils::libav
