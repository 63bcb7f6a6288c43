/*
 * Gets the first frame of a video, either as a small JPEG from a local file or as an image from a
 * network address. Both ways share one routine that opens the container under protocol and format
 * whitelists and decodes until a frame comes out; they differ in the scaling and in what they
 * produce. The blocking functions report failure as an empty result plus a reason text. The two
 * coroutines run them on worker threads, post the outcome to the application's event queue and log
 * the reason, so their callers see only a result or its absence.
 */
#include "chat_media/chat_media_video_thumbnail.h"

#include "audio_checks/libav_library.h"

#include "errors/error_sanitizer.h"
#include "runtime/async/network_read_pool.h"
#include "runtime/async/shared_completion.h"
#include "runtime/clock/clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/async/work_pool.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace kavelin::message {

using namespace kavelin::core;

namespace chat_media_thumbnail {
namespace {

// Demuxers a picked video may need; anything else (playlists, image sequences, devices) is
// refused before it can open a second file.
constexpr const char *kFormatWhitelist = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpeg,mpegts,flv,ogg,asf,h264,hevc";
// A file whose first video frame does not come within this many packets has none worth waiting for.
constexpr int kMaxPackets = 4096;
// A network read (connect, request, each packet) that gets nothing for this long ends with an error.
constexpr const char *kNetworkIoTimeoutMicros = "10000000";

// avformat_close_input wants the address of a pointer so that it can null it. Here it nulls only
// the by-value parameter, which is enough because the unique_ptr is giving the pointer up anyway.
// The codec, frame and packet closers work the same way.
struct FormatCloser {
    void operator()(AVFormatContext *context) const { KAVELIN_LIBAV(avformat_close_input)(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext *context) const { KAVELIN_LIBAV(avcodec_free_context)(&context); }
};
struct FrameCloser {
    void operator()(AVFrame *frame) const { KAVELIN_LIBAV(av_frame_free)(&frame); }
};
struct PacketCloser {
    void operator()(AVPacket *packet) const { KAVELIN_LIBAV(av_packet_free)(&packet); }
};
struct ScaleCloser {
    void operator()(SwsContext *context) const { KAVELIN_LIBAV(sws_freeContext)(context); }
};

QString ffmpegError(const char *step, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    KAVELIN_LIBAV(av_strerror)(code, text, sizeof text);
    return QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromUtf8(text));
}

// The return type suits the functions that yield bytes. Those with another result type call it for
// its side effect and return their own value after the comma. `error` may be null.
std::optional<QByteArray> fail(QString *error, const QString &reason) {
    if (error) *error = reason;
    return std::nullopt;
}

// Reads packets until the decoder hands out its first frame (draining it at the end of the file).
bool decodeFirstFrame(AVFormatContext *format, AVCodecContext *decoder, int stream, AVFrame *frame, QString *error) {
    std::unique_ptr<AVPacket, PacketCloser> packet(KAVELIN_LIBAV(av_packet_alloc)());
    if (!packet) return fail(error, QStringLiteral("packet allocation")), false;
    // Packets of other streams that still arrive count towards the limit as well. Reaching it is
    // not yet a failure, since the decoder is drained afterwards in any case.
    for (int read = 0; read < kMaxPackets; ++read) {
        const int status = KAVELIN_LIBAV(av_read_frame)(format, packet.get());
        if (status < 0) break; // end of file or a read error: drain what the decoder holds
        if (packet->stream_index == stream) {
            // EAGAIN means the decoder takes no input until a frame is fetched, so the code goes
            // on to receive one. The unref follows every send, as the decoder keeps its own
            // reference and the packet is reused for the next read.
            const int sent = KAVELIN_LIBAV(avcodec_send_packet)(decoder, packet.get());
            KAVELIN_LIBAV(av_packet_unref)(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) continue; // a damaged packet; try the next
            // A nonzero result usually means that the decoder needs more input, which is normal
            // for codecs that reorder frames; the loop simply reads on.
            if (KAVELIN_LIBAV(avcodec_receive_frame)(decoder, frame) == 0) return true;
        } else {
            KAVELIN_LIBAV(av_packet_unref)(packet.get());
        }
    }
    // A null packet switches the decoder to draining. A very short video may have its only frame
    // still held back at this point, and without the drain it would count as having none.
    KAVELIN_LIBAV(avcodec_send_packet)(decoder, nullptr);
    if (KAVELIN_LIBAV(avcodec_receive_frame)(decoder, frame) == 0) return true;
    if (error) *error = QStringLiteral("no video frame");
    return false;
}

} // namespace

// Keeps the aspect ratio and makes the height even, at least 2, to suit the half-height chroma
// planes of 4:2:0. With a kWidth of 360, 1920x1080 gives (777600 + 3840) / 7680 = 101 and so 202;
// 1080x1920 gives 320 and so 640. The 64-bit product keeps large dimensions from overflowing.
int scaledHeight(int width, int height) {
    if (width <= 0 || height <= 0) return 2;
    const qint64 doubled = (qint64(kWidth) * height * 2 + width * 2) / (qint64(width) * 4); // round(360h / 2w)
    return int(std::max<qint64>(1, doubled) * 2);
}

namespace {

// The first video frame of `url`, opened only through `protocols` and the common containers;
// `interrupt`, when given, ends a read that waits too long.
struct FirstFrame {
    // This struct owns the decoded picture, so it must outlive raw pointers taken from it. Members
    // are destroyed in reverse order: frame, then decoder, then container.
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecCloser> decoder;
    std::unique_ptr<AVFrame, FrameCloser> frame;
};

std::optional<FirstFrame> decodeFirstFrameOf(const QByteArray &url, const char *protocols, const AVIOInterruptCB *interrupt, QString *error,
                                             bool network = false) {
    // The log level is global to libav in this process. The static initialiser sets it once, on
    // the first decode, even if several threads arrive together.
    static const bool quiet = [] {
        KAVELIN_LIBAV(av_log_set_level)(AV_LOG_ERROR);
        return true;
    }();
    (void)quiet;
    AVDictionary *options = nullptr;
    KAVELIN_LIBAV(av_dict_set)(&options, "protocol_whitelist", protocols, 0);
    KAVELIN_LIBAV(av_dict_set)(&options, "format_whitelist", kFormatWhitelist, 0);
    // The value is in microseconds, so ten seconds for a single stalled operation. A server that
    // keeps trickling data never hits it; the `expired` flag of firstFrameBlocking covers that
    // case.
    if (network) KAVELIN_LIBAV(av_dict_set)(&options, "rw_timeout", kNetworkIoTimeoutMicros, 0);
    AVFormatContext *rawFormat = KAVELIN_LIBAV(avformat_alloc_context)();
    if (!rawFormat) return fail(error, QStringLiteral("format allocation")), std::nullopt;
    // Has to be set before the open call, which already does blocking reads.
    if (interrupt) rawFormat->interrupt_callback = *interrupt;
    // On failure libav frees the context itself, so ownership passes to `result` only after the
    // status check. The dictionary comes back holding the options nobody consumed and needs
    // freeing on both outcomes.
    int status = KAVELIN_LIBAV(avformat_open_input)(&rawFormat, url.constData(), nullptr, &options);
    KAVELIN_LIBAV(av_dict_free)(&options);
    if (status < 0) return fail(error, ffmpegError("open", status)), std::nullopt;
    FirstFrame result;
    result.format.reset(rawFormat);
    AVFormatContext *format = result.format.get();
    // Some containers do not describe their streams in a header, so libav reads ahead to find out.
    // The packets it buffers are still delivered by av_read_frame, so the first frame is not lost.
    if ((status = KAVELIN_LIBAV(avformat_find_stream_info)(format, nullptr)) < 0)
        return fail(error, ffmpegError("stream info", status)), std::nullopt;

    const AVCodec *decoderCodec = nullptr;
    const int stream = KAVELIN_LIBAV(av_find_best_stream)(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoderCodec, 0);
    if (stream < 0 || !decoderCodec)
        return fail(error, ffmpegError("video stream", stream < 0 ? stream : AVERROR_DECODER_NOT_FOUND)), std::nullopt;
    // Lets the demuxer skip audio and other streams, which saves reading and leaves more of the
    // packet limit to the video.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (int(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;

    result.decoder.reset(KAVELIN_LIBAV(avcodec_alloc_context3)(decoderCodec));
    if (!result.decoder) return fail(error, QStringLiteral("decoder allocation")), std::nullopt;
    // Must come before the decoder is opened: it carries over the dimensions and the codec's setup
    // data, which for H.264 in MP4 is stored in the container rather than in the packets.
    if ((status = KAVELIN_LIBAV(avcodec_parameters_to_context)(result.decoder.get(), format->streams[stream]->codecpar)) < 0)
        return fail(error, ffmpegError("decoder parameters", status)), std::nullopt;
    if ((status = KAVELIN_LIBAV(avcodec_open2)(result.decoder.get(), decoderCodec, nullptr)) < 0)
        return fail(error, ffmpegError("decoder", status)), std::nullopt;

    result.frame.reset(KAVELIN_LIBAV(av_frame_alloc)());
    if (!result.frame) return fail(error, QStringLiteral("frame allocation")), std::nullopt;
    if (!decodeFirstFrame(format, result.decoder.get(), stream, result.frame.get(), error)) return std::nullopt;
    if (result.frame->width <= 0 || result.frame->height <= 0) return fail(error, QStringLiteral("empty frame")), std::nullopt;
    return result;
}

} // namespace

std::optional<QByteArray> makeBlocking(const QString &path, QString *error) {
    const QFileInfo info(path);
    // makeChatMediaVideoThumbnail compares against this exact text to keep a missing file out of
    // the log, so the two strings must change together. A directory gets the same answer.
    if (path.isEmpty() || !info.exists() || !info.isFile()) return fail(error, QStringLiteral("no file"));
    // "file:" keeps a name that looks like another protocol ("concat:…", "http:…") a file name.
    std::optional<FirstFrame> first = decodeFirstFrameOf("file:" + QFile::encodeName(info.absoluteFilePath()), "file", nullptr, error);
    if (!first) return std::nullopt;
    AVFrame *frame = first->frame.get();
    int status = 0;

    const int outHeight = scaledHeight(frame->width, frame->height);
    // One context does both the resizing and the conversion to YUVJ420P, the full-range 4:2:0
    // layout handed to the JPEG encoder below.
    std::unique_ptr<SwsContext, ScaleCloser> scaler(KAVELIN_LIBAV(sws_getContext)(frame->width, frame->height, AVPixelFormat(frame->format),
                                                                    kWidth, outHeight, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC,
                                                                    nullptr, nullptr, nullptr));
    if (!scaler) return fail(error, QStringLiteral("scaler"));
    std::unique_ptr<AVFrame, FrameCloser> scaled(KAVELIN_LIBAV(av_frame_alloc)());
    if (!scaled) return fail(error, QStringLiteral("frame allocation"));
    scaled->format = AV_PIX_FMT_YUVJ420P;
    scaled->width = kWidth;
    scaled->height = outHeight;
    // The buffer's size is worked out from the format, width and height, so those must be set
    // first. The 0 lets libav choose the alignment.
    if ((status = KAVELIN_LIBAV(av_frame_get_buffer)(scaled.get(), 0)) < 0) return fail(error, ffmpegError("frame buffer", status));
    KAVELIN_LIBAV(sws_scale)(scaler.get(), frame->data, frame->linesize, 0, frame->height, scaled->data, scaled->linesize);

    const AVCodec *encoderCodec = KAVELIN_LIBAV(avcodec_find_encoder)(AV_CODEC_ID_MJPEG);
    if (!encoderCodec) return fail(error, QStringLiteral("no JPEG encoder"));
    std::unique_ptr<AVCodecContext, CodecCloser> encoder(KAVELIN_LIBAV(avcodec_alloc_context3)(encoderCodec));
    if (!encoder) return fail(error, QStringLiteral("encoder allocation"));
    encoder->width = kWidth;
    encoder->height = outHeight;
    encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
    encoder->time_base = AVRational{1, 25};
    // The flag selects a fixed quantiser instead of a target bit rate. The scale is in lambda
    // units, hence the factor; a lower number than 4 means a better picture and more bytes, which
    // counts against kMaxBytes. Both settings must be in place before the encoder is opened.
    encoder->flags |= AV_CODEC_FLAG_QSCALE;
    encoder->global_quality = FF_QP2LAMBDA * 4;
    if ((status = KAVELIN_LIBAV(avcodec_open2)(encoder.get(), encoderCodec, nullptr)) < 0) return fail(error, ffmpegError("encoder", status));
    scaled->quality = encoder->global_quality;
    scaled->pts = 0;
    if ((status = KAVELIN_LIBAV(avcodec_send_frame)(encoder.get(), scaled.get())) < 0) return fail(error, ffmpegError("encode", status));
    std::unique_ptr<AVPacket, PacketCloser> jpeg(KAVELIN_LIBAV(av_packet_alloc)());
    if (!jpeg) return fail(error, QStringLiteral("packet allocation"));
    // One frame in gives one packet out, because each MJPEG picture stands alone; no draining is
    // needed here.
    if ((status = KAVELIN_LIBAV(avcodec_receive_packet)(encoder.get(), jpeg.get())) < 0) return fail(error, ffmpegError("encode", status));
    // Copies the data, so the result stays valid once the packet is freed on return.
    QByteArray bytes(reinterpret_cast<const char *>(jpeg->data), jpeg->size);
    if (bytes.isEmpty() || bytes.size() > kMaxBytes) return fail(error, QStringLiteral("thumbnail size %1").arg(bytes.size()));
    return bytes;
}

std::optional<QImage> firstFrameBlocking(const QUrl &address, QSize bound, const std::atomic_bool *stop, QString *error,
                                         const std::atomic_bool *expired) {
    const QString scheme = address.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return fail(error, QStringLiteral("not a network address")), std::nullopt;
    // libav holds a pointer to this struct for as long as the container is open. It is declared
    // before `first`, so it is destroyed after the container has been closed.
    struct Ends {
        const std::atomic_bool *stop;
        const std::atomic_bool *expired;
    } ends{stop, expired};
    AVIOInterruptCB interrupt{};
    // libav calls this while it waits on I/O, and a nonzero answer makes the pending operation
    // fail. It is a plain C callback, so the lambda captures nothing and the flags arrive through
    // `opaque`. A null flag counts as not set.
    interrupt.callback = [](void *opaque) {
        const auto *watched = static_cast<const Ends *>(opaque);
        return (watched->stop && watched->stop->load()) || (watched->expired && watched->expired->load()) ? 1 : 0;
    };
    interrupt.opaque = &ends;
    // The whitelist also applies to the protocols opened underneath, so "tls" and "tcp" must be
    // listed for "https" to work. "file" is left out, so the remote media cannot lead to a local
    // file being opened.
    std::optional<FirstFrame> first = decodeFirstFrameOf(address.toEncoded(), "https,http,tls,tcp", &interrupt, error, true);
    if (!first) return std::nullopt;
    const AVFrame *frame = first->frame.get();
    QSize size(frame->width, frame->height);
    // Only shrinks, and an invalid bound keeps the full size: 1920x1080 within 640x640 becomes
    // 640x360. The lower limit matters for extreme shapes, as 4000x10 within 100x100 would
    // otherwise round down to a height of 0.
    if (bound.isValid() && (size.width() > bound.width() || size.height() > bound.height()))
        size = size.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    std::unique_ptr<SwsContext, ScaleCloser> scaler(KAVELIN_LIBAV(sws_getContext)(frame->width, frame->height, AVPixelFormat(frame->format),
                                                                    size.width(), size.height(), AV_PIX_FMT_RGB24, SWS_BICUBIC,
                                                                    nullptr, nullptr, nullptr));
    if (!scaler) return fail(error, QStringLiteral("scaler")), std::nullopt;
    QImage image(size, QImage::Format_RGB888);
    if (image.isNull()) return fail(error, QStringLiteral("image allocation")), std::nullopt;
    // RGB24 is packed into a single plane, so the other entries stay empty. The stride must come
    // from the image, since QImage pads each line to four bytes: a width of 5 needs 15 bytes but
    // takes 16.
    uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    KAVELIN_LIBAV(sws_scale)(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    return image;
}

} // namespace chat_media_thumbnail

Task<std::optional<QByteArray>> makeChatMediaVideoThumbnail(QString path) {
    using Result = std::pair<std::optional<QByteArray>, QString>;
    SharedCompletion<Result> done;
    QPointer<QCoreApplication> app = QCoreApplication::instance();
    // Without an application object there is no event queue to bring a result back, so the
    // coroutine ends before starting any work.
    if (!app) co_return std::nullopt;
    // Decoding a large video's first frame can take a while: it runs off the UI thread and the
    // result comes back through the application's event queue.
    workPool().start([path, done, app]() mutable {
        QString error;
        std::optional<QByteArray> bytes = chat_media_thumbnail::makeBlocking(path, &error);
        // The guarded pointer turns null when the application object is destroyed during decoding;
        // the result is then dropped rather than posted.
        if (!app) return;
        QMetaObject::invokeMethod(
            app.data(), [done, result = Result{std::move(bytes), error}]() mutable { done.complete(std::move(result)); },
            Qt::QueuedConnection);
    });
    Result result = co_await done;
    if (!result.first && result.second != QLatin1String("no file"))
        debuglog::writeLine(QStringLiteral("[ChatVM] video thumbnail failed: ") + ErrorSanitizer::sanitize(result.second));
    co_return result.first;
}

Task<QImage> readChatMediaVideoFirstFrame(QUrl address, QSize bound, std::shared_ptr<std::atomic_bool> stop, Clock *clock) {
    SharedCompletion<QImage> done;
    QPointer<QCoreApplication> app = QCoreApplication::instance();
    if (!app) co_return QImage();
    // A flag is always present from here on, so the worker can read it without a null check. Both
    // flags are shared pointers copied into the worker, which keeps them alive as long as it runs.
    if (!stop) stop = std::make_shared<std::atomic_bool>(false);
    // A server that stalls gives no frame (the caller shows its fallback) instead of a read held for ever.
    auto expired = std::make_shared<std::atomic_bool>(false);
    // The timer only raises the flag; the worker notices when libav next asks the interrupt
    // callback. Unlike the timeout per operation, this limits the read as a whole.
    Timer deadline = (clock ? *clock : Clock::shared())
                         .singleShot(chat_media_thumbnail::kNetworkReadTimeoutMicros, [expired]() { expired->store(true); });
    // The network read and the decoding run off the UI thread, which stays free to paint and to
    // answer, and off the global pool, whose threads painting waits for; the result comes back
    // through the application's event queue.
    networkReadPool().start([address, bound, stop, expired, done, app]() mutable {
        QString error;
        std::optional<QImage> image;
        // An exception is turned into an error text, so the completion below is still posted and
        // the waiting coroutine gets a null image.
        try {
            image = chat_media_thumbnail::firstFrameBlocking(address, bound, stop.get(), &error, expired.get());
        } catch (const std::exception &failure) {
            error = QString::fromUtf8(failure.what());
        }
        // A stop asked for by the caller is not logged as a failure, whereas a passed deadline is.
        if (!image && !stop->load())
            debuglog::writeLine(QStringLiteral("[ChatVM] video first frame failed: ") + ErrorSanitizer::sanitize(error));
        if (!app) return;
        QMetaObject::invokeMethod(
            app.data(), [done, result = image.value_or(QImage())]() mutable { done.complete(std::move(result)); }, Qt::QueuedConnection);
    });
    co_return co_await done;
}

} // namespace kavelin::message
