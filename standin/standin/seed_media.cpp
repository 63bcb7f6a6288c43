/*
 * Produces picture, sound and document files in memory, writing the PNG, Ogg and PDF formats byte
 * by byte and leaving JPEG compression to libavcodec. Both ways of making a PNG end in the same
 * row writer, which wraps the compressed rows in checksummed chunks. The voice note is a run of
 * Ogg pages, each sealed with its own checksum, and the PDF records where each object starts so
 * that its cross-reference table can point there. Drawn pictures and encoded photos are kept in
 * process-wide tables behind mutexes, so repeated requests for the same picture return the stored
 * bytes.
 */
#include "standin/seed_media.h"

#include <QHash>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace standin::seed_media {
namespace {

// CRC-32 as PNG chunks use it (reflected, polynomial 0xEDB88320).
quint32 pngCrc(const QByteArray &bytes) {
    // Built on the first call and kept. Each entry is the result of pushing one byte value through
    // eight single-bit steps, which lets the loop below take a whole byte at a time.
    static const std::array<quint32, 256> table = []() {
        std::array<quint32, 256> out{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            out[n] = c;
        }
        return out;
    }();
    // The register starts with all bits set and is inverted at the end, as PNG requires. The low
    // byte selects the table entry because this variant works from the lowest bit up.
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// CRC-32 as Ogg pages use it (not reflected, polynomial 0x04C11DB7, no final xor).
quint32 oggCrc(const QByteArray &bytes) {
    // The mirror image of the PNG table: the byte value starts in the top eight bits and the top
    // bit decides whether the polynomial is applied.
    static const std::array<quint32, 256> table = []() {
        std::array<quint32, 256> out{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            out[n] = c;
        }
        return out;
    }();
    quint32 crc = 0;
    // The top byte of the register selects the entry here, and the register shifts left. Swapping
    // the two checksum functions would give files whose checksums readers reject.
    for (const char byte : bytes) crc = (crc << 8) ^ table[((crc >> 24) ^ quint8(byte)) & 0xFF];
    return crc;
}

// Most significant byte first, the order of PNG's lengths, sizes and checksums: 258 is written as
// 00 00 01 02.
void appendBigEndian(QByteArray &out, quint32 value) {
    out.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
}

// Least significant byte first, the order Ogg and Opus headers use: 312 in two bytes is written as
// 38 01. The count may be at most 8, since a shift by 64 bits or more is undefined for a 64-bit
// value.
void appendLittleEndian(QByteArray &out, quint64 value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(char((value >> (8 * i)) & 0xFF));
}

// The length counts the data alone, while the checksum covers the type and the data. The empty
// IEND chunk thus has length 0 and still a checksum over its four letters.
void pngChunk(QByteArray &out, const char *type, const QByteArray &data) {
    appendBigEndian(out, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    out.append(typed);
    appendBigEndian(out, pngCrc(typed));
}

struct Rgb {
    int r, g, b;
};

// Start and end colour of each gradient. A variant picks its pair by absolute value modulo 8, so
// variants 0 and 8 share colours, though the disc can sit elsewhere.
const std::array<std::pair<Rgb, Rgb>, 8> palettes = {{
    {{233, 110, 60}, {250, 205, 120}},  // orange
    {{40, 120, 180}, {150, 210, 240}},  // blue
    {{46, 140, 87}, {180, 230, 160}},   // green
    {{150, 60, 140}, {240, 170, 210}},  // violet
    {{200, 50, 60}, {250, 170, 150}},   // red
    {{70, 70, 90}, {190, 190, 210}},    // slate
    {{180, 140, 40}, {250, 235, 150}},  // gold
    {{20, 130, 130}, {140, 225, 215}},  // teal
}};

// Writes one page in which each packet begins and ends. The segment count is stored in a single
// byte, so the packets of a page may need at most 255 segments together; the voice note's fifty
// packets of three bytes need fifty.
QByteArray oggPage(quint8 headerType, quint64 granule, quint32 serial, quint32 sequence, const QList<QByteArray> &packets) {
    QByteArray segments;
    QByteArray body;
    for (const QByteArray &packet : packets) {
        qsizetype left = packet.size();
        // A packet's length is written as a run of 255s closed by a smaller value: 600 bytes
        // become 255, 255, 90. A packet of exactly 255 bytes needs the closing 0 as well, or the
        // reader would take it as continuing.
        while (left >= 255) {
            segments.append(char(255));
            left -= 255;
        }
        segments.append(char(left));
        body.append(packet);
    }
    QByteArray page("OggS", 4);
    page.append(char(0));
    page.append(char(headerType));
    appendLittleEndian(page, granule, 8);
    appendLittleEndian(page, serial, 4);
    appendLittleEndian(page, sequence, 4);
    appendLittleEndian(page, 0, 4); // checksum, filled below
    page.append(char(segments.size()));
    page.append(segments);
    page.append(body);
    // The checksum is defined over the page with its own four bytes at zero, so it is computed
    // first and written in afterwards. Its place is offset 22: 4 + 1 + 1 + 8 + 4 + 4 bytes come
    // before it.
    const quint32 crc = oggCrc(page);
    for (int i = 0; i < 4; ++i) page[22 + i] = char((crc >> (8 * i)) & 0xFF);
    return page;
}

// Brackets delimit a PDF string and the backslash escapes, so all three get a backslash in front.
// The loop goes by UTF-16 unit: an accented letter stored as one unit becomes one question mark,
// an emoji stored as a pair becomes two.
QByteArray pdfText(const QString &text) {
    QByteArray out;
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (code == '(' || code == ')' || code == '\\') out.append('\\').append(char(code));
        else if (code >= 32 && code < 127) out.append(char(code));
        else out.append('?');
    }
    return out;
}

// Collects uncompressed rows, each a filter byte followed by width × 3 colour bytes, which is the
// layout pngOfRows expects.
QByteArray drawPng(int width, int height, int variant) {
    const auto &[from, to] = palettes[size_t(std::abs(variant) % int(palettes.size()))];
    QByteArray raw;
    raw.reserve((width * 3 + 1) * height);
    // The disc's centre moves across the width with the variant: 0.3 of the width for variant 0,
    // 0.7 for variant 4, and back to 0.3 for variant 5.
    const double cx = width * (0.3 + 0.1 * (variant % 5));
    const double cy = height * 0.55;
    const double radius = std::min(width, height) * 0.28;
    for (int y = 0; y < height; ++y) {
        raw.append(char(0)); // no filter
        for (int x = 0; x < width; ++x) {
            // Runs along the diagonal from 0 at the top left to just under 1 at the bottom right;
            // in a 240 × 180 picture the last pixel has 418 / 420.
            const double t = double(x + y) / double(width + height);
            int r = int(from.r + (to.r - from.r) * t);
            int g = int(from.g + (to.g - from.g) * t);
            int b = int(from.b + (to.b - from.b) * t);
            const double dx = x - cx;
            const double dy = y - cy;
            // Comparing squares avoids a square root for each pixel. Inside the disc the colour
            // becomes one third itself and two thirds white: a channel of 60 turns into (60 + 510)
            // / 3 = 190.
            if (dx * dx + dy * dy < radius * radius) {
                r = (r + 255 * 2) / 3;
                g = (g + 255 * 2) / 3;
                b = (b + 255 * 2) / 3;
            }
            raw.append(char(r)).append(char(g)).append(char(b));
        }
    }
    return pngOfRows(width, height, raw);
}

// One plane byte of `rgb` (BT.601 full range, as JPEG stores it).
quint8 lumaOf(const Rgb &c) { return quint8(std::clamp(int(0.299 * c.r + 0.587 * c.g + 0.114 * c.b), 0, 255)); }
// The two chroma values are centred on 128, where a grey lands because the three weights cancel
// out. The clamp keeps a rounded extreme within a byte.
quint8 blueOf(const Rgb &c) { return quint8(std::clamp(int(128 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b), 0, 255)); }
quint8 redOf(const Rgb &c) { return quint8(std::clamp(int(128 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b), 0, 255)); }

// Each stage runs only if the one before succeeded, and all paths after the encoder lookup meet at
// the same clean-up. The result is either the whole picture or an empty array.
QByteArray encodeCameraJpeg(int variant) {
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) return {};
    // FFmpeg's log level belongs to the whole process, so it is remembered here and put back
    // before returning.
    const int logLevel = av_log_get_level();
    av_log_set_level(AV_LOG_ERROR);
    AVCodecContext *encoder = avcodec_alloc_context3(codec);
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    QByteArray out;
    bool ok = encoder && frame && packet;
    if (ok) {
        encoder->width = cameraWidth;
        encoder->height = cameraHeight;
        // Full-range 4:2:0: the two chroma planes have half the width and half the height of the
        // luma plane, which is why the loop below fills them on even rows only.
        encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
        encoder->time_base = AVRational{1, 25};
        // Selects a fixed quantiser instead of a target bit rate. FFmpeg expects the quality in
        // lambda units, hence the factor; the frame is given the same value further down.
        encoder->flags |= AV_CODEC_FLAG_QSCALE;
        encoder->global_quality = FF_QP2LAMBDA * 4;
        ok = avcodec_open2(encoder, codec, nullptr) >= 0;
    }
    if (ok) {
        frame->format = encoder->pix_fmt;
        frame->width = cameraWidth;
        frame->height = cameraHeight;
        frame->quality = encoder->global_quality;
        ok = av_frame_get_buffer(frame, 0) >= 0;
    }
    if (ok) {
        // Rows of one value each (a memset per row, quick in any build): a vertical gradient
        // between the palette's two colours, and a lighter disc.
        const auto &[from, to] = palettes[size_t(std::abs(variant) % int(palettes.size()))];
        // The disc follows the same rule as in drawPng, but its radius depends on the height
        // alone, the shorter side of the camera frame.
        const double cx = cameraWidth * (0.3 + 0.1 * (variant % 5)), cy = cameraHeight * 0.55;
        const double radius = cameraHeight * 0.28;
        const auto mix = [](const Rgb &a, const Rgb &b, double t) {
            return Rgb{int(a.r + (b.r - a.r) * t), int(a.g + (b.g - a.g) * t), int(a.b + (b.b - a.b) * t)};
        };
        const auto light = [](const Rgb &c) { return Rgb{(c.r + 510) / 3, (c.g + 510) / 3, (c.b + 510) / 3}; };
        for (int y = 0; y < cameraHeight; ++y) {
            const Rgb band = mix(from, to, double(y) / cameraHeight);
            // A row in the buffer can be longer than the picture is wide because of alignment, so
            // the address is computed from linesize while only cameraWidth bytes are filled.
            quint8 *row = frame->data[0] + qsizetype(y) * frame->linesize[0];
            std::memset(row, lumaOf(band), size_t(cameraWidth));
            const double dy = y - cy;
            if (std::abs(dy) < radius) {
                // Half the disc's width at this row, by Pythagoras. For variant 0 the centre is at
                // x = 1209.6 and the radius 846.72, so the row through the middle is lightened
                // from 362 to 2056. The clamps keep the fill inside the row.
                const double half = std::sqrt(radius * radius - dy * dy);
                const int left = std::clamp(int(cx - half), 0, cameraWidth), right = std::clamp(int(cx + half), 0, cameraWidth);
                std::memset(row + left, lumaOf(light(band)), size_t(right - left));
            }
            // One chroma row serves two luma rows. The disc is not drawn here: it changes
            // brightness only and keeps the colour of its band.
            if (y % 2 == 0) {
                std::memset(frame->data[1] + qsizetype(y / 2) * frame->linesize[1], blueOf(band), size_t(cameraWidth / 2));
                std::memset(frame->data[2] + qsizetype(y / 2) * frame->linesize[2], redOf(band), size_t(cameraWidth / 2));
            }
        }
        frame->pts = 0;
        // The second call, with no frame, tells the encoder that the input has ended. It then
        // releases what it holds, and the loop below ends once nothing is left.
        ok = avcodec_send_frame(encoder, frame) >= 0 && avcodec_send_frame(encoder, nullptr) >= 0;
    }
    while (ok && avcodec_receive_packet(encoder, packet) == 0) {
        out.append(reinterpret_cast<const char *>(packet->data), packet->size);
        av_packet_unref(packet);
    }
    // These functions accept a pointer that is null, so they also serve when one of the
    // allocations failed.
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    av_log_set_level(logLevel);
    return ok ? out : QByteArray();
}

} // namespace

QByteArray png(int width, int height, int variant) {
    // The limits bound the work and also serve the key below, which leaves sixteen bits for each
    // side.
    width = std::clamp(width, 1, 2048);
    height = std::clamp(height, 1, 2048);
    // Every seeded server stores the same pictures: each is drawn and compressed once per process.
    static std::mutex guard;
    static QHash<quint64, QByteArray> drawn;
    // The lock is held while drawing, so two threads asking for the same new picture do not both
    // draw it; the second waits and finds it in the table.
    const std::lock_guard<std::mutex> lock(guard);
    // Width in the top 16 bits, height in the next 16, variant in the low 32. The cast to quint32
    // matters for a negative variant, whose sign bits would otherwise overwrite both sizes.
    const quint64 key = (quint64(width) << 48) | (quint64(height) << 32) | quint64(quint32(variant));
    if (const auto found = drawn.constFind(key); found != drawn.constEnd()) return found.value();
    return drawn.insert(key, drawPng(width, height, variant)).value();
}

QByteArray cameraJpeg(int variant) {
    static std::mutex guard;
    static QHash<int, QByteArray> photos;
    const std::lock_guard<std::mutex> lock(guard);
    if (const auto known = photos.constFind(variant); known != photos.constEnd()) return *known;
    QByteArray photo = encodeCameraJpeg(variant);
    // A failed encoding is not stored, so a later call tries again.
    if (!photo.isEmpty()) photos.insert(variant, photo);
    return photo;
}

QByteArray pngOfRgb(int width, int height, const QByteArray &rgb) {
    // The size must match exactly, since the loop reads height full rows from the buffer. Widening
    // before the multiplication keeps a large width and height from overflowing int.
    if (width < 1 || height < 1 || rgb.size() != qsizetype(width) * height * 3) return {};
    QByteArray raw;
    raw.reserve((width * 3 + 1) * height);
    for (int y = 0; y < height; ++y) {
        raw.append(char(0)); // no filter
        raw.append(rgb.constData() + qsizetype(y) * width * 3, width * 3);
    }
    return pngOfRows(width, height, raw);
}

// The caller must supply height rows of width × 3 + 1 bytes each, because the size of the data is
// not compared with the header written here.
QByteArray pngOfRows(int width, int height, const QByteArray &raw) {
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBigEndian(header, quint32(width));
    appendBigEndian(header, quint32(height));
    // After the bit depth of 8 come colour type 2, plain RGB, and zeros for the standard
    // compression, the standard filter method and no interlacing.
    header.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0)); // 8-bit RGB
    pngChunk(out, "IHDR", header);
    pngChunk(out, "IDAT", qCompress(raw, 9).mid(4)); // qCompress prefixes the zlib stream with its size
    pngChunk(out, "IEND", QByteArray());
    return out;
}

// Writes two header pages, then the sound. The length is rounded down to whole 20 ms frames.
QByteArray oggOpusVoiceNote(int durationMs) {
    const quint32 serial = 0x4B41564Cu; // "KAVL"
    // The number of samples a player discards at the start. Page positions include them, so the
    // running position starts at this value and the audible length remains exact.
    const int preSkip = 312;
    QByteArray head("OpusHead", 8);
    head.append(char(1)).append(char(1)); // version, mono
    appendLittleEndian(head, preSkip, 2);
    appendLittleEndian(head, 48000, 4);
    appendLittleEndian(head, 0, 2); // gain
    head.append(char(0));           // mapping family
    QByteArray tags("OpusTags", 8);
    const QByteArray vendor("kavelin-standin");
    appendLittleEndian(tags, quint64(vendor.size()), 4);
    tags.append(vendor);
    appendLittleEndian(tags, 0, 4);

    // Opus in Ogg requires the identification header alone on the first page, flagged 0x02 as the
    // start of the stream, and the tags to begin on the second. Neither holds sound, so their
    // position is 0.
    QByteArray out = oggPage(0x02, 0, serial, 0, {head});
    out.append(oggPage(0x00, 0, serial, 1, {tags}));
    // A silent 20 ms CELT frame, 50 to the second, up to 50 packets a page.
    const QByteArray silence("\xF8\xFF\xFE", 3);
    // A length of zero or less still gives one frame, and anything above ten minutes is cut to
    // 30,000 frames. A length of 3,010 ms gives 150 frames.
    const int frames = std::max(1, std::min(durationMs, 600000) / 20);
    quint32 sequence = 2;
    quint64 granule = preSkip;
    for (int done = 0; done < frames;) {
        QList<QByteArray> packets;
        const int count = std::min(50, frames - done);
        for (int i = 0; i < count; ++i) packets.append(silence);
        done += count;
        // A 20 ms frame is 960 samples at 48 kHz. A page's position is that of its last sample, so
        // it is advanced before the page is written: three seconds give pages at 48,312, 96,312
        // and 144,312.
        granule += quint64(count) * 960;
        // Flag 0x04 marks the end of the stream and goes on the last page alone.
        out.append(oggPage(done == frames ? 0x04 : 0x00, granule, serial, sequence++, packets));
    }
    return out;
}

QByteArray pdf(const QString &title, const QStringList &lines) {
    // Positions are in points from the bottom left of a 595 × 842 page, so y falls as the text
    // goes down: the title at 780, then lines at 740, 722, 704. Lines are not wrapped and no
    // second page is started.
    QByteArray content = "BT /F1 20 Tf 56 780 Td (" + pdfText(title) + ") Tj ET\n";
    int y = 740;
    for (const QString &line : lines) {
        content += "BT /F1 12 Tf 56 " + QByteArray::number(y) + " Td (" + pdfText(line) + ") Tj ET\n";
        y -= 18;
    }
    // An object's number is its place in this list plus one, and references such as 5 0 R rely on
    // it, so inserting or reordering entries means renumbering them. The content has to be
    // complete by now because its byte length is written into the last object.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the object's first byte, where the
        // table must send the reader.
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The table starts with the customary free entry for object 0, so it has one entry more than
    // there are objects. Each entry must be exactly 20 bytes, which explains the padding to ten
    // digits and the space before the newline.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

} // namespace standin::seed_media
