/*
 * Adds galleries, videos, contact cards, locations and referrals to the seeded chat messages and
 * puts the files they point to into object storage, except those meant to be missing.
 * installRichMediaSeed gathers the rows in a SeededMessages list and appends them to the table in
 * one step at the end. Each row's time counts back from the newest message of its conversation, so
 * the stored messages must be there first. The sample clip is encoded with FFmpeg, its poster is
 * computed from the same bar table, and both are kept for the whole process.
 */
#include "standin/rpc/rich_media_seed.h"

#include "runtime/time/instant.h"
#include "standin/memory_tables.h"
#include "standin/seed_media.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"

#include <QFile>
#include <QHash>
#include <mutex>
#include <algorithm>
#include <cmath>
#include <QTemporaryDir>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace standin {

namespace rich_media_seed {

// addRow finds a conversation's time by an exact, case-sensitive match of these ids with the
// stored rows; an id that matches none makes its rows drop out silently.
constexpr const char *kJean = "c0a80001-0000-4000-8000-000000000001";
constexpr const char *kClarisse = "c0a80001-0000-4000-8000-000000000002";
constexpr const char *kPaul = "c0a80001-0000-4000-8000-000000000004";


// Filled by position in the calls below, so a moved field changes what every call means. Media and
// metadata come last and may be left out; a row with metadata only passes an empty array to get
// past media.
struct SeededRow {
    QString conversation;
    QString workspace;
    QString channel;
    QString id;            // two digits, unique among the rich rows
    QString type;
    QString body;          // empty: none
    // Positive in every call here, which keeps the added rows older than the newest message: the
    // conversation's last message stays the same and each row counts back from the same time.
    qint64 secondsBefore;  // before the conversation's newest message
    Json media = Json::array();
    Json metadata = Json::object();
};

// The messages there are and the rows this seed adds after them (appended at the end).
struct SeededMessages {
    const std::vector<Json> &stored;
    Json added = Json::array();

    std::optional<Instant> newestAt(const QString &conversation) const {
        const std::optional<Instant> there = newestSeededMessageAt(stored, conversation);
        const std::optional<Instant> ours = newestSeededMessageAt(added, conversation);
        if (!there || !ours) return there ? there : ours;
        return std::max(*there, *ours);
    }
};

// A conversation without a dated message gives no time to count from, so the row is left out and
// nothing is reported; files its caller has already stored stay in storage.
void addRow(SeededMessages &messages, const SeededRow &row) {
    const auto newest = messages.newestAt(row.conversation);
    if (!newest) return;
    // The last group of the id has ten zeros here, and the row's two digits complete the twelve a
    // UUID needs: "01" gives 000000000001. An offset of 90 seconds becomes -90,000,000
    // microseconds on the newest time.
    messages.added.push_back(Json{{"id", QStringLiteral("c0a80001-6a11-4000-8000-0000000000%1").arg(row.id)},
                          {"conversation_id", row.conversation},
                          {"workspace_id", row.workspace},
                          {"direction", "inbound"},
                          {"channel", row.channel},
                          {"type", row.type},
                          {"status", "read"},
                          {"body", row.body.isEmpty() ? Json() : Json(row.body)},
                          {"created_at", newest->plusMicros(-row.secondsBefore * 1'000'000).toIsoUtc()},
                          {"media", row.media},
                          {"metadata", row.metadata}});
}

// Ends in a slash, so callers add the bare file name: workspace/conversation/gallery-01/ and then
// 0.png.
QString folderOf(const QString &workspace, const QString &conversation, const QString &what) {
    return workspace + QLatin1Char('/') + conversation + QLatin1Char('/') + what + QLatin1Char('/');
}

void addGallery(StandinServer &server, SeededMessages &messages, const QString &conversation, const QString &channel,
                const QString &id, int pictures, const QString &caption, bool repeatOne) {
    const QString bucket = QString::fromLatin1(seed_workspace::kMediaBucket);
    const QString folder = folderOf(QString::fromLatin1(seed_workspace::kBoutiqueDouala), conversation, QStringLiteral("gallery-") + id);
    Json media = Json::array();
    for (int i = 0; i < pictures; ++i) {
        const QString path = folder + QStringLiteral("%1.png").arg(i);
        const QByteArray bytes = seed_media::png(320, 240, 3 + i);
        server.putObject(bucket, path, bytes, "image/png");
        media.push_back(Json{{"bucket", bucket}, {"path", path}, {"mime_type", "image/png"},
                             {"file_name", QStringLiteral("photo-%1.png").arg(i + 1)}, {"size", bytes.size()}});
    }
    // The same picture once more under its address with a query: one picture.
    if (repeatOne)
        media.push_back(Json{{"bucket", bucket}, {"path", folder + QStringLiteral("0.png")}, {"mime_type", "image/png"},
                             {"file_name", "photo-1.png"}});
    addRow(messages, {conversation, QString::fromLatin1(seed_workspace::kBoutiqueDouala), channel, id, QStringLiteral("image"),
                      caption, 90, media});
}

// A video with its poster in storage; `bytes` need not be a video (the broken one).
void addVideo(StandinServer &server, SeededMessages &messages, const QString &conversation, const QString &channel,
              const QString &id, const QByteArray &bytes, bool isClip, const QString &caption, qint64 secondsBefore) {
    const QString bucket = QString::fromLatin1(seed_workspace::kMediaBucket);
    const QString folder = folderOf(QString::fromLatin1(seed_workspace::kBoutiqueDouala), conversation, QStringLiteral("video-") + id);
    server.putObject(bucket, folder + QStringLiteral("clip.mp4"), bytes, "video/mp4");
    // The poster is the clip's first frame; a file that is no clip gets a picture of its own.
    const QByteArray poster = isClip ? seededVideoPoster() : seed_media::png(320, 180, 7);
    server.putObject(bucket, folder + QStringLiteral("poster.png"), poster, "image/png");
    // thumbnail_url holds the poster's path in the same bucket, not a full address. Json::array
    // keeps the single descriptor inside a list, the form the media column has in all these rows.
    const Json media = Json::array({Json{{"bucket", bucket},
                                         {"path", folder + QStringLiteral("clip.mp4")},
                                         {"mime_type", "video/mp4"},
                                         {"file_name", QStringLiteral("video-%1.mp4").arg(id)},
                                         {"size", bytes.size()},
                                         {"thumbnail_url", folder +
                                                               QStringLiteral("poster.png")}}});
    addRow(messages, {conversation, QString::fromLatin1(seed_workspace::kBoutiqueDouala), channel, id, QStringLiteral("video"),
                      caption, secondsBefore, media});
}

} // namespace rich_media_seed

namespace {

// Eight bars need a width that divides by 8 (320 / 8 = 40 pixels each), and the halved chroma
// planes of YUV 4:2:0 need both sizes even.
constexpr int clipWidth = 320, clipHeight = 180, clipFps = 15;
// Eight bars of the usual test colours (limited-range YUV), sliding 4 px a frame.
constexpr quint8 clipBars[8][3] = {{180, 128, 128}, {168, 44, 136}, {145, 147, 44}, {133, 63, 52},
                                   {63, 193, 204}, {51, 109, 212}, {28, 212, 120}, {16, 128, 128}};

// The bars move left and wrap around: pixel 30 is in bar 0 at frame 0 and, as (30 + 12) / 40 = 1,
// in bar 1 at frame 3.
int clipBarOf(int x, int frame) { return ((x + 4 * frame) / (clipWidth / 8)) % 8; }

// Limited-range BT.601, as a player shows the encoder's input.
quint8 clipClampByte(double value) { return quint8(std::clamp(std::lround(value), 0L, 255L)); }


// Computes the picture from the bar table instead of decoding the clip, so there is a poster even
// where no video encoder is available.
QByteArray encodeVideoPoster() {
    QByteArray rgb;
    rgb.reserve(clipWidth * clipHeight * 3);
    for (int y = 0; y < clipHeight; ++y)
        for (int x = 0; x < clipWidth; ++x) {
            const quint8 *yuv = clipBars[clipBarOf(x, 0)];
            // Luma starts at 16 and chroma is centred on 128 in limited range. The bar {51, 109,
            // 212} gives luma 40.74, cb -19 and cr 84, hence red 174.8, green -20.1 and blue 2.4;
            // rounding and clamping make that 175, 0, 2.
            const double luma = 1.164 * (yuv[0] - 16), cb = yuv[1] - 128, cr = yuv[2] - 128;
            rgb.append(char(clipClampByte(luma + 1.596 * cr)));
            rgb.append(char(clipClampByte(luma - 0.392 * cb - 0.813 * cr)));
            rgb.append(char(clipClampByte(luma + 2.017 * cb)));
        }
    return seed_media::pngOfRgb(clipWidth, clipHeight, rgb);
}

// Encodes into a temporary file and reads it back, as the MP4 muxer has to seek in its output.
// Once the output context exists, a failed step only clears `ok`: later steps are skipped, but the
// cleanup at the end still runs before the empty result.
QByteArray encodeVideoClip(int seconds) {
    constexpr int width = clipWidth, height = clipHeight, fps = clipFps;
    QTemporaryDir dir;
    if (!dir.isValid()) return {};
    // The encoder's notes would land among the stand-in's own lines.
    const int logLevel = av_log_get_level();
    av_log_set_level(AV_LOG_ERROR);
    // The log level is global to the process; a destructor puts it back on every way out, the
    // early returns included.
    struct RestoreLog {
        int level;
        ~RestoreLog() { av_log_set_level(level); }
    } restoreLog{logLevel};
    const QByteArray file = dir.filePath(QStringLiteral("clip.mp4")).toUtf8();
    AVFormatContext *out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "mp4", file.constData()) < 0 || !out) return {};
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVStream *stream = codec ? avformat_new_stream(out, nullptr) : nullptr;
    AVCodecContext *encoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    bool ok = stream && encoder && frame && packet;
    if (ok) {
        encoder->width = width;
        encoder->height = height;
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick of the encoder is one frame, so a frame's pts is simply its number: pts 15 is
        // second 1.
        encoder->time_base = AVRational{1, fps};
        encoder->framerate = AVRational{fps, 1};
        encoder->gop_size = fps;
        encoder->max_b_frames = 0;
        encoder->bit_rate = 300'000;
        // MP4 keeps the codec's setup data in the file header, so the flag must be set before the
        // encoder is opened; the stream's parameters are copied afterwards, when that data exists.
        if (out->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(encoder, codec, nullptr) >= 0 && avcodec_parameters_from_context(stream->codecpar, encoder) >= 0;
    }
    if (ok) {
        // Only a request: writing the header may choose a finer time base for the stream, which is
        // why drain rescales each packet.
        stream->time_base = encoder->time_base;
        ok = avio_open(&out->pb, file.constData(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    }
    if (ok) {
        frame->format = encoder->pix_fmt;
        frame->width = width;
        frame->height = height;
        ok = av_frame_get_buffer(frame, 0) >= 0;
    }
    // One frame sent in can give no packet, one or several, so this reads until the encoder has no
    // more for now. With a stream base of 1/15360, for example, pts 3 becomes 3072. A failed write
    // clears `ok` and so ends the frame loop.
    const auto drain = [&]() {
        while (avcodec_receive_packet(encoder, packet) == 0) {
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(out, packet) < 0) ok = false;
        }
    };
    const auto &bars = clipBars;
    for (int i = 0; ok && i < seconds * fps; ++i) {
        // The encoder may still hold the buffer of the frame sent before; the frame then gets a
        // new buffer of its own to draw in.
        ok = av_frame_make_writable(frame) >= 0;
        const auto barOf = [i](int x) { return clipBarOf(x, i); };
        for (int row = 0; ok && row < height; ++row)
            for (int x = 0; x < width; ++x) frame->data[0][row * frame->linesize[0] + x] = bars[barOf(x)][0];
        // One chroma sample stands for 2 × 2 pixels. Bar edges fall on multiples of 4 pixels in
        // every frame, so the even column 2 * x has the colour of both columns.
        for (int row = 0; ok && row < height / 2; ++row)
            for (int x = 0; x < width / 2; ++x) {
                frame->data[1][row * frame->linesize[1] + x] = bars[barOf(2 * x)][1];
                frame->data[2][row * frame->linesize[2] + x] = bars[barOf(2 * x)][2];
            }
        frame->pts = i;
        ok = ok && avcodec_send_frame(encoder, frame) >= 0;
        if (ok) drain();
    }
    // The null frame tells the encoder that no more come, and the last drain collects what it held
    // back; this must happen before the trailer is written.
    if (ok && avcodec_send_frame(encoder, nullptr) >= 0) drain();
    if (ok) ok = av_write_trailer(out) >= 0;
    // Closing flushes the file before it is read back below, and it needs the context that is
    // freed last. The free calls accept null pointers left by a failed allocation.
    if (out->pb) avio_closep(&out->pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    avformat_free_context(out);
    if (!ok) return {};
    // Read before `dir` goes out of scope, since that deletes the directory with the clip.
    QFile clip(QString::fromUtf8(file));
    return clip.open(QIODevice::ReadOnly) ? clip.readAll() : QByteArray();
}

} // namespace

// Every seeded server stores the same bytes: encoded once per process (a test process seeds
// one server per case).
QByteArray seededVideoPoster() {
    // The lock is held while the poster is made, so a second thread waits for the finished bytes
    // instead of making them again.
    static std::mutex guard;
    static QByteArray poster;
    const std::lock_guard<std::mutex> lock(guard);
    if (poster.isEmpty()) poster = encodeVideoPoster();
    return poster;
}

// Kept by length: 3 and 5 seconds are two separate encodings. A failed one is not kept, so the
// next call tries again.
QByteArray seededVideoClip(int seconds) {
    static std::mutex guard;
    static QHash<int, QByteArray> clips;
    const std::lock_guard<std::mutex> lock(guard);
    if (const auto known = clips.constFind(seconds); known != clips.constEnd()) return *known;
    QByteArray clip = encodeVideoClip(seconds);
    if (!clip.isEmpty()) clips.insert(seconds, clip);
    return clip;
}

// The row ids are fixed, so a second run on the same tables would build rows with the same ids.
// Rows are gathered in the order of the calls, not of their times.
void installRichMediaSeed(StandinServer &server) {
    using namespace rich_media_seed;
    // The rows gain a "media" column of descriptor lists, which an insert would refuse.
    SeededMessages messages{server.tables().view(QStringLiteral("chat"), QStringLiteral("messages"))};
    const QString jean = QString::fromLatin1(kJean), clarisse = QString::fromLatin1(kClarisse), paul = QString::fromLatin1(kPaul);
    const QString douala = QString::fromLatin1(seed_workspace::kBoutiqueDouala);
    const QString yaounde = QString::fromLatin1(seed_workspace::kServiceClientYaounde);
    const QString whatsapp = QStringLiteral("whatsapp");
    addGallery(server, messages, jean, whatsapp, QStringLiteral("01"), 5, QStringLiteral("Voici les modèles disponibles"), true);
    addGallery(server, messages, clarisse, QStringLiteral("messenger"), QStringLiteral("02"), 2, QString(), false);

    addVideo(server, messages, jean, whatsapp, QStringLiteral("11"), seededVideoClip(3), true,
             QStringLiteral("La démonstration du modèle"), 150);
    addVideo(server, messages, clarisse, QStringLiteral("messenger"), QStringLiteral("12"),
             QByteArray("pas une vidéo, juste du texte"), false, QString(), 150);

    const Json contacts = Json::array(
        {Json{{"name", Json{{"formatted_name", "Aïcha Bello"}}},
              {"phones", Json::array({Json{{"phone", "+237 6 77 12 34 56"}, {"type", "Mobile"}, {"wa_id", "237677123456"}},
                                      Json{{"phone", "2 33 42 10 10"}, {"type", "Bureau"}}})}}});
    // A customer's screenshot of a form's confirmation, and one whose stored object is missing:
    // the person-detection tool's pictures.
    {
        const QString bucket = QString::fromLatin1(seed_workspace::kMediaBucket);
        const QString folder = folderOf(douala, jean, QStringLiteral("form-confirmation"));
        const QByteArray bytes = seed_media::png(360, 640, 9);
        server.putObject(bucket, folder + QStringLiteral("confirmation.png"), bytes, "image/png");
        addRow(messages, {jean, douala, whatsapp, QStringLiteral("21"), QStringLiteral("image"),
                          QStringLiteral("Voici ma confirmation d'inscription"), 60,
                          Json::array({Json{{"bucket", bucket}, {"path", folder + QStringLiteral("confirmation.png")},
                                            {"mime_type", "image/png"}, {"file_name", "confirmation.png"},
                                            {"size", bytes.size()}}})});
        addRow(messages, {jean, douala, whatsapp, QStringLiteral("22"), QStringLiteral("image"), QString(), 55,
                          Json::array({Json{{"bucket", bucket}, {"path", folder + QStringLiteral("absente.png")},
                                            {"mime_type", "image/png"}, {"file_name", "absente.png"}}})});
    }
    // A gallery whose stored pictures are gone: none can be drawn ("Galerie indisponible").
    {
        const QString bucket = QString::fromLatin1(seed_workspace::kMediaBucket);
        const QString folder = folderOf(douala, jean, QStringLiteral("gallery-23"));
        Json gone = Json::array();
        for (int i = 0; i < 2; ++i)
            gone.push_back(Json{{"bucket", bucket}, {"path", folder + QStringLiteral("absente-%1.png").arg(i)},
                                {"mime_type", "image/png"}, {"file_name", QStringLiteral("absente-%1.png").arg(i + 1)}});
        addRow(messages, {jean, douala, whatsapp, QStringLiteral("23"), QStringLiteral("image"),
                          QStringLiteral("Les photos d'hier"), 50, gone});
    }
    // The card travels in metadata; the empty array only fills the place of media.
    addRow(messages, {jean, douala, whatsapp, QStringLiteral("13"), QStringLiteral("contacts"), QString(), 210,
                      Json::array(), Json{{"contacts", contacts}}});
    addRow(messages, {jean, douala, whatsapp, QStringLiteral("14"), QStringLiteral("location"), QString(), 270, Json::array(),
                      Json{{"location", Json{{"latitude", 4.0511}, {"longitude", 9.7679}, {"name", "Marché Central"},
                                             {"address", "Boulevard de la Liberté, Douala"}}}}});
    addRow(messages, {jean, douala, whatsapp, QStringLiteral("15"), QStringLiteral("text"),
                      QStringLiteral("Bonjour, je viens de votre publicité pour les sacs"), 330, Json::array(),
                      Json{{"ctwa_referral", Json{{"source_url", "https://www.facebook.com/ads/boutique-douala/sacs"},
                                                  {"source_type", "ad"},
                                                  {"headline", "Sacs en cuir faits main"},
                                                  {"body", "Livraison gratuite à Douala et Yaoundé jusqu'au 31 décembre."},
                                                  {"media_type", "image"},
                                                  {"welcome_message", "Bonjour ! Quel modèle vous intéresse ?"}}}}});
    addRow(messages, {clarisse, douala, QStringLiteral("messenger"), QStringLiteral("16"), QStringLiteral("location"), QString(),
                      210, Json::array(),
                      Json{{"location", Json{{"latitude", 3.8480}, {"longitude", 11.5021}, {"kind", "live"},
                                             {"name", "Position de Clarisse"}}}}});
    // Unlike row 15, this referral has no body and no welcome message, and its source_type is in
    // capitals.
    addRow(messages, {paul, yaounde, whatsapp, QStringLiteral("17"), QStringLiteral("text"),
                      QStringLiteral("Bonjour, j'ai vu votre publication"), 150, Json::array(),
                      Json{{"ctwa_referral", Json{{"source_url", "https://www.instagram.com/p/service-client"},
                                                  {"source_type", "POST"},
                                                  {"headline", "Nos horaires de fin d'année"},
                                                  {"media_type", "video"}}}}});
    // Here the name comes in parts without a formatted_name, and no number has a wa_id.
    const Json noWhatsapp = Json::array(
        {Json{{"name", Json{{"first_name", "Joseph"}, {"last_name", "Ndongo"}}},
              {"phones", Json::array({Json{{"phone", "22 22 31 40"}, {"type", "Standard"}}})}}});
    addRow(messages, {paul, yaounde, whatsapp, QStringLiteral("18"), QStringLiteral("contacts"), QString(), 90,
                      Json::array(), Json{{"contacts", noWhatsapp}}});
    // Comes last because it changes the table that `messages.stored` was taken from and moves the
    // gathered rows away.
    server.tables().append(QStringLiteral("chat"), QStringLiteral("messages"), std::move(messages.added));
}

namespace {

// One pass over either kind of list. A row whose conversation_id is not text matches only an empty
// `conversation`; a row whose time cannot be parsed is skipped.
template<class Rows>
std::optional<Instant> newestOf(const Rows &messages, const QString &conversation) {
    std::optional<Instant> newest;
    // Compared as the rows spell it: the seed has thousands of messages and asks this often.
    const std::string wanted = conversation.toStdString();
    for (const Json &row : messages) {
        if (!row.is_object()) continue;
        const Json &id = json::member(row, "conversation_id");
        if (!(id.is_string() ? id.get_ref<const std::string &>() == wanted : conversation.isEmpty())) continue;
        const auto at = Instant::parseIso8601(json::string(json::member(row, "created_at")));
        if (at && (!newest || *newest < *at)) newest = at;
    }
    return newest;
}

} // namespace

std::optional<Instant> newestSeededMessageAt(const Json &messages, const QString &conversation) {
    return newestOf(messages, conversation);
}

std::optional<Instant> newestSeededMessageAt(const std::vector<Json> &messages, const QString &conversation) {
    return newestOf(messages, conversation);
}

} // namespace standin
