/*
 * Builds small media files for tests, so that no binary samples have to be stored. The WebM part
 * nests EBML elements as byte arrays from the inside out, and writeFile() puts the result on disk.
 * writeVideo() does its own output: it opens encoder and file, sends one-colour frames, drains
 * packets after each, then flushes and writes the trailer.
 */
#pragma once

// Real media files made in the test: a WebM header with chosen tracks (EBML by hand) and a short
// MPEG-4 video of one colour encoded with FFmpeg's libraries.

#include <QByteArray>
#include <QFile>
#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace mediafiles {

// Leading zero bytes are dropped and later ones kept: 0x4286 becomes the two bytes 42 86. An EBML
// id carries its own length mark, so none is added.
inline QByteArray ebmlId(quint32 id) {
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (const quint8 b = quint8(id >> shift); b || !out.isEmpty()) out.append(char(b));
    return out;
}

inline QByteArray ebml(quint32 id, const QByteArray &payload) {
    QByteArray out = ebmlId(id);
    // The top bit marks a size of one byte: a payload of 4 bytes gives 0x84. The limit holds for
    // outer elements too, whose payload includes everything nested in them.
    out.append(char(0x80 | payload.size())); // payloads here stay below 127 bytes
    return out + payload;
}

inline QByteArray webmTrack(quint8 type, const QByteArray &codec) {
    return ebml(0xAE, ebml(0xD7, "\x01") + ebml(0x83, QByteArray(1, char(type))) + ebml(0x86, codec));
}

// A WebM file holding the given track entries and one small cluster.
inline QByteArray webm(const QByteArray &trackEntries) {
    const QByteArray header = ebml(0x1A45DFA3, ebml(0x4286, "\x01") + ebml(0x4282, "webm"));
    // QByteArray(1, '\0') is needed for a zero byte, as the literal "\0" would give an empty
    // array.
    return header + ebml(0x18538067, ebml(0x1654AE6B, trackEntries) + ebml(0x1F43B675, ebml(0xE7, QByteArray(1, '\0'))));
}
inline QByteArray opusOnlyWebm() { return webm(webmTrack(2, "A_OPUS")); }
inline QByteArray opusAndVp8Webm() { return webm(webmTrack(2, "A_OPUS") + webmTrack(1, "V_VP8")); }

inline bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    // A short write counts as failure. An existing file is replaced.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// `frames` frames of `width` × `height` in one colour (limited-range YUV), MPEG-4 Part 2 in MP4.
inline bool writeVideo(const QString &path, int width, int height, int frames, quint8 y, quint8 u, quint8 v) {
    AVFormatContext *out = nullptr;
    const QByteArray file = path.toUtf8();
    if (avformat_alloc_output_context2(&out, nullptr, "mp4", file.constData()) < 0 || !out) return false;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVStream *stream = codec ? avformat_new_stream(out, nullptr) : nullptr;
    AVCodecContext *encoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    // From here on a failure only clears ok, so control still reaches the frees at the end, which
    // accept null pointers.
    bool ok = stream && encoder && frame && packet;
    if (ok) {
        encoder->width = width;
        encoder->height = height;
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder->time_base = AVRational{1, 25};
        encoder->framerate = AVRational{25, 1};
        encoder->gop_size = 10;
        encoder->bit_rate = 400'000;
        // The flag must be set before avcodec_open2(), as the encoder makes its headers when it
        // opens.
        if (out->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(encoder, codec, nullptr) >= 0 && avcodec_parameters_from_context(stream->codecpar, encoder) >= 0;
    }
    if (ok) {
        stream->time_base = encoder->time_base;
        ok = avio_open(&out->pb, file.constData(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    }
    if (ok) {
        frame->format = encoder->pix_fmt;
        frame->width = width;
        frame->height = height;
        ok = av_frame_get_buffer(frame, 0) >= 0;
    }
    // One frame may yield no packet or several. Timestamps are rescaled because
    // avformat_write_header() may have changed the stream's time base.
    const auto drain = [&]() {
        while (avcodec_receive_packet(encoder, packet) == 0) {
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(out, packet) < 0) ok = false;
        }
    };
    for (int i = 0; ok && i < frames; ++i) {
        // The encoder may still hold the last frame's buffer; this copies it if so.
        ok = av_frame_make_writable(frame) >= 0;
        // Rows are filled one by one because linesize can be larger than the width.
        for (int row = 0; ok && row < height; ++row) memset(frame->data[0] + row * frame->linesize[0], y, size_t(width));
        // The colour planes have half the width and height, so the sizes should be even.
        for (int row = 0; ok && row < height / 2; ++row) {
            memset(frame->data[1] + row * frame->linesize[1], u, size_t(width / 2));
            memset(frame->data[2] + row * frame->linesize[2], v, size_t(width / 2));
        }
        frame->pts = i;
        ok = ok && avcodec_send_frame(encoder, frame) >= 0;
        if (ok) drain();
    }
    // A null frame makes the encoder give out the packets it held back, which must be written
    // before the trailer.
    if (ok && avcodec_send_frame(encoder, nullptr) >= 0) drain();
    if (ok) ok = av_write_trailer(out) >= 0;
    if (out->pb) avio_closep(&out->pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    avformat_free_context(out);
    return ok;
}

} // namespace mediafiles
