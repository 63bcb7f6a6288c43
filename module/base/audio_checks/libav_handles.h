#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

// Deleters that hand FFmpeg's objects back to the library, for std::unique_ptr.
namespace kavelin::utils::libav {

struct FormatInCloser {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct FormatOutCloser {
    void operator()(AVFormatContext *c) const {
        if (!c) return;
        if (c->pb) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct CodecCloser {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct SwrCloser {
    void operator()(SwrContext *s) const { swr_free(&s); }
};
struct FifoCloser {
    void operator()(AVAudioFifo *f) const { av_audio_fifo_free(f); }
};

} // namespace kavelin::utils::libav
