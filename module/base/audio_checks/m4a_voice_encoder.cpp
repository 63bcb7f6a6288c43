/*
 * Turns interleaved 16-bit samples into mono AAC in an M4A file. create() makes the file, opens
 * the codec and writes the header; write() sends samples through the resampler, a FIFO and the
 * encoder to the muxer; finish() empties these stages in the same order and writes the trailer. A
 * failure after creation is kept, so later calls report it too.
 */
#include "audio_checks/m4a_voice_encoder.h"

#include "audio_checks/libav_handles.h"

#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace kavelin::utils {

using namespace libav;

struct M4aVoiceEncoder::Impl {
    std::unique_ptr<AVFormatContext, FormatOutCloser> out;
    std::unique_ptr<AVCodecContext, CodecCloser> encoder;
    std::unique_ptr<SwrContext, SwrCloser> swr;
    std::unique_ptr<AVAudioFifo, FifoCloser> fifo;
    std::unique_ptr<AVPacket, PacketCloser> packet;
    AVStream *stream = nullptr;
    int inputChannels = 1;
    int frameSize = 1024;
    // Start of the next frame in samples, which is also the encoder's time base: with full frames
    // of 1024 it goes 0, 1024, 2048.
    qint64 pts = 0;
    // Counts samples after resampling, mono at kSampleRate, not the frames passed in.
    qint64 queued = 0;
    bool failed = false;
    bool finished = false;

    bool drainPackets() {
        for (;;) {
            const int status = KAVELIN_LIBAV(avcodec_receive_packet)(encoder.get(), packet.get());
            // EAGAIN means the encoder wants more input, EOF that it has been flushed; both end
            // the draining successfully.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
            if (status < 0) return false;
            // The muxer may have chosen another time base for the stream when the header was
            // written, so timestamps are converted for each packet.
            KAVELIN_LIBAV(av_packet_rescale_ts)(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (KAVELIN_LIBAV(av_interleaved_write_frame)(out.get(), packet.get()) < 0) return false;
        }
    }

    // Sends only whole frames unless flushing, as the encoder accepts a short frame only at the
    // end. With a frame size of 1024 and 2500 samples waiting, two frames go out and 452 stay; a
    // flush sends those 452 as the last frame.
    bool encodeFrames(bool flush) {
        while (KAVELIN_LIBAV(av_audio_fifo_size)(fifo.get()) >= frameSize || (flush && KAVELIN_LIBAV(av_audio_fifo_size)(fifo.get()) > 0)) {
            std::unique_ptr<AVFrame, FrameCloser> frame(KAVELIN_LIBAV(av_frame_alloc)());
            if (!frame) return false;
            frame->nb_samples = std::min(frameSize, KAVELIN_LIBAV(av_audio_fifo_size)(fifo.get()));
            frame->format = encoder->sample_fmt;
            frame->sample_rate = encoder->sample_rate;
            if (KAVELIN_LIBAV(av_channel_layout_copy)(&frame->ch_layout, &encoder->ch_layout) < 0) return false;
            if (KAVELIN_LIBAV(av_frame_get_buffer)(frame.get(), 0) < 0) return false;
            if (KAVELIN_LIBAV(av_audio_fifo_read)(fifo.get(), reinterpret_cast<void **>(frame->data), frame->nb_samples) < frame->nb_samples)
                return false;
            frame->pts = pts;
            pts += frame->nb_samples;
            // Packets are drained after each frame, so the encoder has room for the next one.
            if (KAVELIN_LIBAV(avcodec_send_frame)(encoder.get(), frame.get()) < 0 || !drainPackets()) return false;
        }
        return true;
    }

    // Converts and queues; nullptr input drains the resampler.
    bool push(const qint16 *interleaved, int frames) {
        // An upper bound that includes samples the resampler still holds from earlier calls; zero
        // means there is nothing to convert, which is a success.
        const int capacity = KAVELIN_LIBAV(swr_get_out_samples)(swr.get(), frames);
        if (capacity <= 0) return true;
        uint8_t *buffer = nullptr;
        if (KAVELIN_LIBAV(av_samples_alloc)(&buffer, nullptr, 1, capacity, encoder->sample_fmt, 0) < 0) return false;
        const uint8_t *in[1] = {reinterpret_cast<const uint8_t *>(interleaved)};
        const int converted = KAVELIN_LIBAV(swr_convert)(swr.get(), &buffer, capacity, interleaved ? in : nullptr, frames);
        bool ok = converted >= 0;
        if (ok && converted > 0) {
            // The FIFO grows when needed, so a short write means failure.
            ok = KAVELIN_LIBAV(av_audio_fifo_write)(fifo.get(), reinterpret_cast<void **>(&buffer), converted) >= converted;
            queued += converted;
        }
        KAVELIN_LIBAV(av_freep)(&buffer);
        return ok;
    }
};

M4aVoiceEncoder::M4aVoiceEncoder(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

M4aVoiceEncoder::~M4aVoiceEncoder() = default;

std::unique_ptr<M4aVoiceEncoder> M4aVoiceEncoder::create(const QString &path, int inputRate, int inputChannels,
                                                         QString *error) {
    // The log level is global to FFmpeg, so it is set once, on the first call.
    static const bool quiet = [] {
        KAVELIN_LIBAV(av_log_set_level)(AV_LOG_ERROR);
        return true;
    }();
    (void)quiet;
    const auto fail = [error](const char *reason) -> std::unique_ptr<M4aVoiceEncoder> {
        if (error) *error = QString::fromUtf8(reason);
        return nullptr;
    };
    if (inputRate <= 0 || inputChannels <= 0 || inputChannels > 8) return fail("format du micro non pris en charge");
    {
        // Owner-only from the first byte; an existing file is never overwritten.
        QFile file(path);
        // A failure here must not remove the path, since the file there may be someone else's.
        // Later failures do remove it, because by then this call has created it.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return fail("fichier temporaire impossible à créer");
    }
    auto impl = std::make_unique<Impl>();
    impl->inputChannels = inputChannels;
    const AVCodec *codec = KAVELIN_LIBAV(avcodec_find_encoder)(AV_CODEC_ID_AAC);
    if (!codec) {
        QFile::remove(path);
        return fail("encodeur AAC absent");
    }
    impl->encoder.reset(KAVELIN_LIBAV(avcodec_alloc_context3)(codec));
    AVCodecContext *encoder = impl->encoder.get();
    if (!encoder) {
        QFile::remove(path);
        return fail("mémoire insuffisante");
    }
    encoder->sample_rate = kSampleRate;
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->bit_rate = kBitRate;
    encoder->profile = FF_PROFILE_AAC_LOW;
    encoder->time_base = AVRational{1, kSampleRate};
    KAVELIN_LIBAV(av_channel_layout_default)(&encoder->ch_layout, 1);

    AVFormatContext *rawOut = nullptr;
    // "ipod" is FFmpeg's name for its M4A muxer.
    if (KAVELIN_LIBAV(avformat_alloc_output_context2)(&rawOut, nullptr, "ipod", nullptr) < 0 || !rawOut) {
        QFile::remove(path);
        return fail("format M4A absent");
    }
    impl->out.reset(rawOut);
    // Such a container keeps the codec's setup data in its header instead of the packets; the flag
    // has to be set before the encoder is opened.
    if (rawOut->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Releases everything first, which closes the output, then deletes the file.
    const auto cleanup = [&path, &impl]() {
        impl.reset();
        QFile::remove(path);
    };
    if (KAVELIN_LIBAV(avcodec_open2)(encoder, codec, nullptr) < 0) {
        cleanup();
        return fail("encodeur AAC indisponible");
    }
    // An encoder that reports 0 accepts any frame size, so 1024 is used.
    impl->frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    impl->stream = KAVELIN_LIBAV(avformat_new_stream)(rawOut, nullptr);
    // Copied after the encoder is opened, because opening it produces the setup data the header
    // needs.
    if (!impl->stream || KAVELIN_LIBAV(avcodec_parameters_from_context)(impl->stream->codecpar, encoder) < 0) {
        cleanup();
        return fail("flux audio impossible à créer");
    }
    impl->stream->time_base = encoder->time_base;
    // "file:" keeps a name that looks like another protocol a file name.
    const QByteArray url = "file:" + QFile::encodeName(QFileInfo(path).absoluteFilePath());
    AVDictionary *io = nullptr;
    KAVELIN_LIBAV(av_dict_set)(&io, "protocol_whitelist", "file", 0);
    const int opened = KAVELIN_LIBAV(avio_open2)(&rawOut->pb, url.constData(), AVIO_FLAG_WRITE, nullptr, &io);
    // avio_open2 leaves the options it did not use in the dictionary, which still has to be freed.
    KAVELIN_LIBAV(av_dict_free)(&io);
    if (opened < 0 || KAVELIN_LIBAV(avformat_write_header)(rawOut, nullptr) < 0) {
        cleanup();
        return fail("fichier temporaire impossible à écrire");
    }
    AVChannelLayout inLayout;
    KAVELIN_LIBAV(av_channel_layout_default)(&inLayout, inputChannels);
    SwrContext *rawSwr = nullptr;
    const int swrMade = KAVELIN_LIBAV(swr_alloc_set_opts2)(&rawSwr, &encoder->ch_layout, encoder->sample_fmt, kSampleRate, &inLayout,
                                            AV_SAMPLE_FMT_S16, inputRate, 0, nullptr);
    // The resampler has its own copy of the layout by now.
    KAVELIN_LIBAV(av_channel_layout_uninit)(&inLayout);
    // Owned before the check below, so a failed setup is released with the rest.
    impl->swr.reset(rawSwr);
    // Starts with room for one second of mono sound.
    impl->fifo.reset(KAVELIN_LIBAV(av_audio_fifo_alloc)(encoder->sample_fmt, 1, kSampleRate));
    impl->packet.reset(KAVELIN_LIBAV(av_packet_alloc)());
    if (swrMade < 0 || !rawSwr || KAVELIN_LIBAV(swr_init)(rawSwr) < 0 || !impl->fifo || !impl->packet) {
        cleanup();
        return fail("conversion audio impossible");
    }
    return std::unique_ptr<M4aVoiceEncoder>(new M4aVoiceEncoder(std::move(impl)));
}

bool M4aVoiceEncoder::write(const qint16 *interleaved, int frames) {
    Impl &d = *_impl;
    // Once the encoder has failed or finished, further samples are refused.
    if (d.failed || d.finished) return false;
    if (frames <= 0) return true;
    if (!d.push(interleaved, frames) || !d.encodeFrames(false)) d.failed = true;
    return !d.failed;
}

bool M4aVoiceEncoder::finish() {
    Impl &d = *_impl;
    // A repeated call gives the first call's result without writing again.
    if (d.finished) return !d.failed;
    d.finished = true;
    // Empties the resampler into the FIFO, then the FIFO into the encoder, including the last
    // short frame.
    if (!d.failed && (!d.push(nullptr, 0) || !d.encodeFrames(true))) d.failed = true;
    // A null frame tells the encoder that no more input comes, so it gives up the packets it was
    // holding back.
    if (!d.failed && (KAVELIN_LIBAV(avcodec_send_frame)(d.encoder.get(), nullptr) < 0 || !d.drainPackets())) d.failed = true;
    // The trailer holds the index that players need to read the file.
    if (!d.failed && KAVELIN_LIBAV(av_write_trailer)(d.out.get()) < 0) d.failed = true;
    // Runs even after a failure, so the file is closed either way. Closing writes out buffered
    // data, so an error here counts as a failure; it also clears `pb`, which keeps FormatOutCloser
    // from closing it twice.
    if (d.out && d.out->pb && KAVELIN_LIBAV(avio_closep)(&d.out->pb) < 0) d.failed = true;
    return !d.failed;
}

// Grows once more in finish() if the resampler still held samples; divided by kSampleRate it gives
// the length in seconds.
qint64 M4aVoiceEncoder::encodedSamples() const { return _impl->queued; }

} // namespace kavelin::utils
