/*
 * Converts a recorded voice note to mono Opus in an Ogg file, small enough for the caller's limit.
 * WAVoiceTranscoder checks the input, returns an Ogg that already fits and otherwise tries one bit
 * rate after another. Each try is an argument list handed to a VoiceConverterRunner; the one here
 * parses the list back and runs the conversion in process on the work pool. The completion is then
 * posted to the application's event loop, where the waiting coroutine goes on. A failed try leaves
 * no output file behind.
 */
#include "voice_playback/whatsapp_voice_transcoder.h"

#include "runtime/async/shared_completion.h"
#include "runtime/diagnostics/debug_log.h"
#include "audio_checks/libav_handles.h"
#include "runtime/async/work_pool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace kavelin::message {

namespace voice_libav {

// Audio containers a recorded voice note comes in; anything else is not opened.
constexpr const char *kVoiceFormatWhitelist = "ogg,webm,matroska,mov,mp4,m4a,3gp,3g2,mj2,wav,mp3,aac,flac,amr,caf";

using namespace kavelin::utils::libav;

// The one argument list this runner accepts, read back into its parts.
struct VoiceRunArgs {
    QString input;
    QString output;
    // Kilobits per second, from 6 to 512 once parseArgs has filled it.
    int kbps = 0;
};

// Accepts exactly the list argumentsFor builds and refuses the rest, so the two must change
// together. The input sits at 2, the fixed options at 3 to 10, the rate at 11 and the output at
// 14.
std::optional<VoiceRunArgs> parseArgs(const QStringList &a) {
    if (a.size() != 15) return std::nullopt;
    const QStringList fixedBefore{QStringLiteral("-y"), QStringLiteral("-i")};
    if (a.at(0) != fixedBefore.at(0) || a.at(1) != fixedBefore.at(1)) return std::nullopt;
    const QStringList middle{QStringLiteral("-vn"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                             QStringLiteral("48000"), QStringLiteral("-c:a"), QStringLiteral("libopus"),
                             QStringLiteral("-b:a")};
    for (int i = 0; i < middle.size(); ++i)
        if (a.at(3 + i) != middle.at(i)) return std::nullopt;
    // "32k" gives 32; "32" without its unit, "5k" and "513k" are refused.
    QString rate = a.at(11);
    if (!rate.endsWith(QLatin1Char('k'))) return std::nullopt;
    rate.chop(1);
    bool ok = false;
    const int kbps = rate.toInt(&ok);
    if (!ok || kbps < 6 || kbps > 512) return std::nullopt;
    if (a.at(12) != QLatin1String("-map_metadata") || a.at(13) != QLatin1String("-1")) return std::nullopt;
    VoiceRunArgs args;
    args.input = a.at(2);
    args.kbps = kbps;
    args.output = a.at(14);
    return args;
}

// Sends one frame and writes the packets the encoder has ready, which may be none. A null frame
// tells the encoder that the input is over and brings out what it still holds.
bool encodeAndWrite(AVCodecContext *encoder, AVFrame *frame, AVFormatContext *out, AVStream *stream, AVPacket *packet) {
    if (KAVELIN_LIBAV(avcodec_send_frame)(encoder, frame) < 0) return false;
    for (;;) {
        const int status = KAVELIN_LIBAV(avcodec_receive_packet)(encoder, packet);
        // EAGAIN means the encoder wants another frame first, EOF that it is empty after the
        // flush; both end this call well.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
        if (status < 0) return false;
        // The encoder counts in 1/48000 s, while the muxer may have chosen another time base for
        // the stream when the header was written.
        KAVELIN_LIBAV(av_packet_rescale_ts)(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // The call takes over the packet's data and leaves the packet blank, so the caller can use
        // it again for the next one.
        if (KAVELIN_LIBAV(av_interleaved_write_frame)(out, packet) < 0) return false;
    }
}

// One conversion: the input's best audio stream, decoded, mixed down to one channel at
// 48 kHz, encoded with Opus at the bit rate, written as Ogg without metadata.
bool convert(const VoiceRunArgs &args) {
    // A static initializer runs once even when several conversions start together; the log level
    // it sets holds for the whole process.
    static const bool quiet = [] {
        KAVELIN_LIBAV(av_log_set_level)(AV_LOG_ERROR);
        return true;
    }();
    (void)quiet;
    const QFileInfo input(args.input);
    if (!input.exists() || !input.isFile()) return false;

    AVDictionary *options = nullptr;
    // Limits the demuxer to local files, also for whatever the container itself might refer to.
    KAVELIN_LIBAV(av_dict_set)(&options, "protocol_whitelist", "file", 0);
    KAVELIN_LIBAV(av_dict_set)(&options, "format_whitelist", kVoiceFormatWhitelist, 0);
    AVFormatContext *rawIn = nullptr;
    // "file:" keeps a name that looks like another protocol a file name.
    const QByteArray inUrl = "file:" + QFile::encodeName(input.absoluteFilePath());
    int status = KAVELIN_LIBAV(avformat_open_input)(&rawIn, inUrl.constData(), nullptr, &options);
    // Opening leaves the options it did not use in the dictionary, so it is freed on success and
    // on failure.
    KAVELIN_LIBAV(av_dict_free)(&options);
    if (status < 0) return false;
    // Wrapped only now, because a failed open has already freed the context.
    std::unique_ptr<AVFormatContext, FormatInCloser> in(rawIn);
    if (KAVELIN_LIBAV(avformat_find_stream_info)(in.get(), nullptr) < 0) return false;
    const AVCodec *decoderCodec = nullptr;
    // Picks the audio stream and its decoder together; a file without audio gives a negative
    // index.
    const int streamIndex = KAVELIN_LIBAV(av_find_best_stream)(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoderCodec, 0);
    if (streamIndex < 0 || !decoderCodec) return false;
    std::unique_ptr<AVCodecContext, CodecCloser> decoder(KAVELIN_LIBAV(avcodec_alloc_context3)(decoderCodec));
    if (!decoder || KAVELIN_LIBAV(avcodec_parameters_to_context)(decoder.get(), in->streams[streamIndex]->codecpar) < 0) return false;
    if (KAVELIN_LIBAV(avcodec_open2)(decoder.get(), decoderCodec, nullptr) < 0) return false;

    const AVCodec *encoderCodec = KAVELIN_LIBAV(avcodec_find_encoder_by_name)("libopus");
    if (!encoderCodec) return false;
    std::unique_ptr<AVCodecContext, CodecCloser> encoder(KAVELIN_LIBAV(avcodec_alloc_context3)(encoderCodec));
    if (!encoder) return false;
    encoder->sample_rate = 48000;
    encoder->sample_fmt = AV_SAMPLE_FMT_S16;
    KAVELIN_LIBAV(av_channel_layout_default)(&encoder->ch_layout, 1);
    encoder->bit_rate = qint64(args.kbps) * 1000;
    // One tick is one sample, which lets pts below simply count samples.
    encoder->time_base = AVRational{1, 48000};

    AVFormatContext *rawOut = nullptr;
    const QByteArray outName = QFile::encodeName(QFileInfo(args.output).absoluteFilePath());
    if (KAVELIN_LIBAV(avformat_alloc_output_context2)(&rawOut, nullptr, "ogg", nullptr) < 0 || !rawOut) return false;
    std::unique_ptr<AVFormatContext, FormatOutCloser> out(rawOut);
    // Must be set before the encoder is opened, as it decides where the codec's header data goes.
    if (out->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (KAVELIN_LIBAV(avcodec_open2)(encoder.get(), encoderCodec, nullptr) < 0) return false;
    AVStream *stream = KAVELIN_LIBAV(avformat_new_stream)(out.get(), nullptr);
    // Copied after the encoder is opened, since opening fills in the header data the muxer needs.
    if (!stream || KAVELIN_LIBAV(avcodec_parameters_from_context)(stream->codecpar, encoder.get()) < 0) return false;
    stream->time_base = encoder->time_base;
    const QByteArray outUrl = "file:" + outName;
    AVDictionary *ioOptions = nullptr;
    KAVELIN_LIBAV(av_dict_set)(&ioOptions, "protocol_whitelist", "file", 0);
    // From here on the output file exists, and a failure further down leaves it partly written;
    // the runner removes it.
    status = KAVELIN_LIBAV(avio_open2)(&out->pb, outUrl.constData(), AVIO_FLAG_WRITE, nullptr, &ioOptions);
    KAVELIN_LIBAV(av_dict_free)(&ioOptions);
    if (status < 0) return false;
    if (KAVELIN_LIBAV(avformat_write_header)(out.get(), nullptr) < 0) return false;

    SwrContext *rawSwr = nullptr;
    // One converter does the sample format, the mixdown to one channel and the change of rate,
    // from whatever the decoder delivers.
    if (KAVELIN_LIBAV(swr_alloc_set_opts2)(&rawSwr, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate, &decoder->ch_layout,
                            decoder->sample_fmt, decoder->sample_rate, 0, nullptr) < 0)
        return false;
    std::unique_ptr<SwrContext, SwrCloser> swr(rawSwr);
    if (KAVELIN_LIBAV(swr_init)(swr.get()) < 0) return false;
    // The 48000 samples are only the initial room: the fifo grows when more is written.
    std::unique_ptr<AVAudioFifo, FifoCloser> fifo(KAVELIN_LIBAV(av_audio_fifo_alloc)(encoder->sample_fmt, 1, 48000));
    std::unique_ptr<AVPacket, PacketCloser> packet(KAVELIN_LIBAV(av_packet_alloc)());
    std::unique_ptr<AVPacket, PacketCloser> outPacket(KAVELIN_LIBAV(av_packet_alloc)());
    std::unique_ptr<AVFrame, FrameCloser> frame(KAVELIN_LIBAV(av_frame_alloc)());
    if (!fifo || !packet || !outPacket || !frame) return false;
    // The encoder takes frames of a fixed size, hence the fifo between it and the resampler. The
    // fallback of 960 samples is 20 ms at 48 kHz.
    const int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 960;
    qint64 pts = 0;

    // Resamples one decoded frame into the fifo; a null frame brings out the samples the resampler
    // still holds back.
    const auto pushConverted = [&](const AVFrame *decoded) -> bool {
        // An upper bound that includes samples held from earlier calls, so the buffer is large
        // enough for what comes out.
        const int capacity = int(KAVELIN_LIBAV(swr_get_out_samples)(swr.get(), decoded ? decoded->nb_samples : 0));
        if (capacity <= 0) return true;
        uint8_t *buffer = nullptr;
        if (KAVELIN_LIBAV(av_samples_alloc)(&buffer, nullptr, 1, capacity, encoder->sample_fmt, 0) < 0) return false;
        const int converted = KAVELIN_LIBAV(swr_convert)(swr.get(), &buffer, capacity,
                                          decoded ? const_cast<const uint8_t **>(decoded->extended_data) : nullptr,
                                          decoded ? decoded->nb_samples : 0);
        bool ok = converted >= 0;
        // The samples are mono, so the address of the single buffer serves as the array of planes.
        if (ok && converted > 0) ok = KAVELIN_LIBAV(av_audio_fifo_write)(fifo.get(), reinterpret_cast<void **>(&buffer), converted) >= converted;
        KAVELIN_LIBAV(av_freep)(&buffer);
        return ok;
    };
    // Cuts the fifo into encoder frames. With frames of 960 and 2500 samples waiting, two frames
    // go out and 580 samples stay for the next round; only a flush sends them as a short last
    // frame.
    const auto drainFifo = [&](bool flush) -> bool {
        while (KAVELIN_LIBAV(av_audio_fifo_size)(fifo.get()) >= frameSize || (flush && KAVELIN_LIBAV(av_audio_fifo_size)(fifo.get()) > 0)) {
            std::unique_ptr<AVFrame, FrameCloser> chunk(KAVELIN_LIBAV(av_frame_alloc)());
            if (!chunk) return false;
            chunk->nb_samples = std::min(frameSize, KAVELIN_LIBAV(av_audio_fifo_size)(fifo.get()));
            chunk->format = encoder->sample_fmt;
            chunk->sample_rate = encoder->sample_rate;
            if (KAVELIN_LIBAV(av_channel_layout_copy)(&chunk->ch_layout, &encoder->ch_layout) < 0) return false;
            if (KAVELIN_LIBAV(av_frame_get_buffer)(chunk.get(), 0) < 0) return false;
            if (KAVELIN_LIBAV(av_audio_fifo_read)(fifo.get(), reinterpret_cast<void **>(chunk->data), chunk->nb_samples) < chunk->nb_samples)
                return false;
            chunk->pts = pts;
            // Frames of 960 start at 0, 960, 1920 and so on, with no gap between them.
            pts += chunk->nb_samples;
            if (!encodeAndWrite(encoder.get(), chunk.get(), out.get(), stream, outPacket.get())) return false;
        }
        return true;
    };
    // Takes out the frames the decoder has ready and passes each through the resampler and the
    // fifo to the encoder. The decoder must be emptied like this after each packet, or it may
    // refuse the next one.
    const auto receiveDecoded = [&]() -> bool {
        for (;;) {
            const int got = KAVELIN_LIBAV(avcodec_receive_frame)(decoder.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) return false;
            const bool ok = pushConverted(frame.get()) && drainFifo(false);
            KAVELIN_LIBAV(av_frame_unref)(frame.get());
            if (!ok) return false;
        }
    };

    while (KAVELIN_LIBAV(av_read_frame)(in.get(), packet.get()) >= 0) {
        bool ok = true;
        // Packets of other streams, such as a cover picture, are passed over.
        if (packet->stream_index == streamIndex) ok = KAVELIN_LIBAV(avcodec_send_packet)(decoder.get(), packet.get()) >= 0 && receiveDecoded();
        KAVELIN_LIBAV(av_packet_unref)(packet.get());
        if (!ok) return false;
    }
    // The stages are emptied in the order the sound passes through them: decoder, resampler, fifo,
    // encoder, then the trailer. Each flush can still feed the next stage, so another order would
    // lose the end of the note.
    if (KAVELIN_LIBAV(avcodec_send_packet)(decoder.get(), nullptr) < 0 || !receiveDecoded()) return false;
    if (!pushConverted(nullptr) || !drainFifo(true)) return false;
    if (!encodeAndWrite(encoder.get(), nullptr, out.get(), stream, outPacket.get())) return false;
    if (KAVELIN_LIBAV(av_write_trailer)(out.get()) < 0) return false;
    // An input that decoded to no samples counts as a failure, although a well-formed empty file
    // was written.
    return pts > 0;
}

bool hasOpusEncoder() { return KAVELIN_LIBAV(avcodec_find_encoder_by_name)("libopus") != nullptr; }

class LibavVoiceConverterRunner final : public VoiceConverterRunner {
public:
    Task<bool> run(QStringList arguments) override {
        const std::optional<VoiceRunArgs> args = parseArgs(arguments);
        if (!args) co_return false;
        // The job may outlast the application object, so it holds a guarded pointer and looks at
        // it again before posting.
        QPointer<QCoreApplication> app = QCoreApplication::instance();
        if (!app) co_return false;
        // The job and this coroutine hold copies of one completion: the job's answer wakes the
        // await below.
        SharedCompletion<bool> done;
        // A conversion takes a while: it runs off the event loop; the answer comes back on it.
        workPool().start([parsed = *args, done, app]() mutable {
            bool ok = false;
            try {
                ok = convert(parsed);
            } catch (...) {
                ok = false;
            }
            // A partial output must not be left in the folder; the caller moves on to its next bit
            // rate without removing it.
            if (!ok) QFile::remove(parsed.output);
            if (!app) return;
            // Queued, so the completion happens on the application's thread and not on the pool's.
            QMetaObject::invokeMethod(app.data(), [done, ok]() mutable { done.complete(ok); }, Qt::QueuedConnection);
        });
        const bool ok = co_await done;
        co_return ok;
    }
};

} // namespace voice_libav

// A null answer means this libav build has no libopus encoder; toWhatsAppVoice then passes Ogg
// through and refuses other formats.
std::unique_ptr<VoiceConverterRunner> makeLibavVoiceConverterRunner() {
    if (!voice_libav::hasOpusEncoder()) return nullptr;
    return std::make_unique<voice_libav::LibavVoiceConverterRunner>();
}

WAVoiceTranscoder::WAVoiceTranscoder(RunnerFactory runner, QString tempFolder, Clock &clock)
    : _runner(std::move(runner)), _tempFolder(tempFolder.isEmpty() ? QDir::tempPath() : std::move(tempFolder)),
      _clock(&clock) {}

// Builds a command line in ffmpeg's style, with -vn to leave out pictures and -map_metadata -1 to
// drop the tags.
QStringList WAVoiceTranscoder::argumentsFor(const QString &input, int kbps, const QString &output) {
    return {QStringLiteral("-y"),   QStringLiteral("-i"),     input,
            QStringLiteral("-vn"),  QStringLiteral("-ac"),    QStringLiteral("1"),
            QStringLiteral("-ar"),  QStringLiteral("48000"),  QStringLiteral("-c:a"),
            QStringLiteral("libopus"), QStringLiteral("-b:a"), QString::number(kbps) + QLatin1Char('k'),
            QStringLiteral("-map_metadata"), QStringLiteral("-1"), output};
}

// Either sign is enough. The type is searched as a part of the text, so "audio/ogg; codecs=opus"
// counts too.
bool WAVoiceTranscoder::isOggInput(const QString &path, const QString &mime) {
    return mime.toLower().contains(QLatin1String("audio/ogg")) || path.toLower().endsWith(QLatin1String(".ogg"));
}

// The result is either the input path itself or a new file in the temporary folder, so a caller
// that cleans up must compare the two first. The duration is passed on as it came.
Task<TranscodedAudio> WAVoiceTranscoder::toWhatsAppVoice(VoiceTranscodeRequest request) {
    // Only an existing local file is handed to the converter: no URL, no protocol.
    const QFileInfo input(request.inputPath);
    if (request.inputPath.isEmpty() || request.inputPath.contains(QLatin1String("://")) ||
        request.inputPath.startsWith(QLatin1String("data:")) || !input.exists() || !input.isFile())
        throw std::runtime_error("VOICE_FORMAT_INVALID: not a local file");
    const bool ogg = isOggInput(request.inputPath, request.inputMime);
    std::unique_ptr<VoiceConverterRunner> runner = _runner ? _runner() : nullptr;
    if (!runner) {
        // Passthrough: nothing can convert here.
        if (ogg) co_return TranscodedAudio{request.inputPath, request.durationMs};
        throw std::runtime_error("voice_transcode_unavailable");
    }
    // An Ogg that fits is not encoded again, which would only cost quality; one above the limit
    // goes down the ladder like other formats.
    if (ogg) {
        if (!request.targetMaxBytes) co_return TranscodedAudio{request.inputPath, request.durationMs};
        if (input.size() <= *request.targetMaxBytes) co_return TranscodedAudio{request.inputPath, request.durationMs};
    }
    // Rates are tried in the order given and the first that fits wins, so the list should run from
    // high to low. The runner above refuses a rate outside 6 to 512, which counts as a failed run.
    QList<int> ladder = request.bitrateLadderKbps;
    if (ladder.isEmpty())
        for (qint64 k : kDefaultLadder) ladder.append(int(k));
    QString last;
    bool anyRun = false; // some run read the input and wrote an output
    for (int kbps : ladder) {
        // The time and the bit rate in the name keep the tries of one ladder apart.
        const QString out = QDir(_tempFolder).filePath(
            QStringLiteral("wa_voice_%1_%2.ogg").arg(_clock->now().millis()).arg(kbps));
        last = out;
        const bool ok = co_await runner->run(argumentsFor(request.inputPath, kbps, out));
        if (!ok) continue;
        anyRun = true;
        if (!request.targetMaxBytes) co_return TranscodedAudio{out, request.durationMs};
        const QFileInfo produced(out);
        // With a limit of 1000000 bytes, 1200000 at the first rate is removed and 900000 at the
        // next is returned.
        if (produced.exists() && produced.size() <= *request.targetMaxBytes) co_return TranscodedAudio{out, request.durationMs};
        QFile::remove(out); // too large: the next bit rate follows
    }
    if (request.targetMaxBytes && !last.isEmpty()) {
        const QFileInfo produced(last);
        if (produced.exists() && produced.size() <= *request.targetMaxBytes) co_return TranscodedAudio{last, request.durationMs};
    }
    // No run could read the recording at all: it is unreadable, not too large.
    if (!anyRun) throw std::runtime_error("VOICE_UNREADABLE");
    // Reached only with a limit set, since without one the first run that succeeds has already
    // returned.
    throw std::runtime_error("VOICE_TOO_LARGE");
}

} // namespace kavelin::message
