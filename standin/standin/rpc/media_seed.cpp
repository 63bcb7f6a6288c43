#include "standin/rpc/media_seed.h"

#include "standin/standin_server.h"
#include "standin/storage_service.h"

#include <QtEndian>
#include <array>

namespace standin::mediaseed {
namespace {

// CRC-32 of PNG chunks (reflected, polynomial 0xEDB88320).
quint32 pngCrc(const QByteArray &bytes) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// CRC-32 of Ogg pages (not reflected, polynomial 0x04C11DB7, initial 0).
quint32 oggCrc(const QByteArray &bytes) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 r = n << 24;
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[n] = r;
        }
        return t;
    }();
    quint32 crc = 0;
    for (const char byte : bytes) crc = (crc << 8) ^ table[((crc >> 24) ^ quint8(byte)) & 0xFF];
    return crc;
}

void appendBigEndian32(QByteArray &out, quint32 value) {
    char buffer[4];
    qToBigEndian(value, buffer);
    out.append(buffer, 4);
}

void appendLittleEndian(QByteArray &out, quint64 value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(char((value >> (8 * i)) & 0xFF));
}

void appendPngChunk(QByteArray &out, const char *type, const QByteArray &data) {
    appendBigEndian32(out, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    out.append(typed);
    appendBigEndian32(out, pngCrc(typed));
}

QByteArray oggPage(const QByteArray &packet, quint8 flags, quint64 granule, quint32 sequence) {
    QByteArray page("OggS", 4);
    page.append(char(0));
    page.append(char(flags));
    appendLittleEndian(page, granule, 8);
    appendLittleEndian(page, 0x4B41564Cu, 4); // stream serial
    appendLittleEndian(page, sequence, 4);
    appendLittleEndian(page, 0, 4); // checksum, filled in below
    QByteArray lacing;
    qsizetype left = packet.size();
    while (left >= 255) {
        lacing.append(char(255));
        left -= 255;
    }
    lacing.append(char(left));
    page.append(char(lacing.size()));
    page.append(lacing);
    page.append(packet);
    const quint32 crc = oggCrc(page);
    for (int i = 0; i < 4; ++i) page[22 + i] = char((crc >> (8 * i)) & 0xFF);
    return page;
}

} // namespace

QByteArray png(int width, int height, quint32 rgb) {
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBigEndian32(header, quint32(width));
    appendBigEndian32(header, quint32(height));
    header.append(char(8)); // bit depth
    header.append(char(2)); // truecolour
    header.append(char(0));
    header.append(char(0));
    header.append(char(0));
    appendPngChunk(out, "IHDR", header);
    QByteArray raw;
    for (int y = 0; y < height; ++y) {
        raw.append(char(0)); // no filter
        for (int x = 0; x < width; ++x) {
            raw.append(char((rgb >> 16) & 0xFF));
            raw.append(char((rgb >> 8) & 0xFF));
            raw.append(char(rgb & 0xFF));
        }
    }
    // qCompress prefixes the zlib stream with its length: PNG wants the stream alone.
    appendPngChunk(out, "IDAT", qCompress(raw, 9).mid(4));
    appendPngChunk(out, "IEND", QByteArray());
    return out;
}

QByteArray oggOpusVoiceNote(int packets) {
    QByteArray head("OpusHead", 8);
    head.append(char(1)); // version
    head.append(char(1)); // mono
    appendLittleEndian(head, 312, 2);   // pre-skip
    appendLittleEndian(head, 48000, 4); // input rate
    appendLittleEndian(head, 0, 2);     // gain
    head.append(char(0));               // mapping family
    QByteArray tags("OpusTags", 8);
    const QByteArray vendor("kavelin-standin");
    appendLittleEndian(tags, quint64(vendor.size()), 4);
    tags.append(vendor);
    appendLittleEndian(tags, 0, 4);

    QByteArray out = oggPage(head, 0x02, 0, 0);
    out.append(oggPage(tags, 0x00, 0, 1));
    // One 20 ms CELT frame per page (TOC 0xF8, no payload: silence).
    quint64 granule = 312;
    for (int i = 0; i < packets; ++i) {
        granule += 960;
        out.append(oggPage(QByteArray(1, char(0xF8)), i + 1 == packets ? 0x04 : 0x00, granule, quint32(i + 2)));
    }
    return out;
}

QByteArray pdf(const QString &line) {
    QString escaped = line;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('('), QStringLiteral("\\("))
        .replace(QLatin1Char(')'), QStringLiteral("\\)"));
    const QByteArray stream = "BT /F1 18 Tf 40 760 Td (" + escaped.toLatin1() + ") Tj ET";
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    QByteArray out("%PDF-1.4\n");
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(out.size());
        out.append(QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n");
    }
    const qsizetype xref = out.size();
    out.append("xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n");
    for (const qsizetype offset : offsets)
        out.append(QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n");
    out.append("trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
               QByteArray::number(xref) + "\n%%EOF\n");
    return out;
}

QList<SeededObject> seededObjects() {
    return {
        {QStringLiteral("chat_media"), QStringLiteral("seed/images/commande_1.png"), "image/png"},
        {QStringLiteral("chat_media"), QStringLiteral("seed/images/commande_2.png"), "image/png"},
        {QStringLiteral("chat_media"), QStringLiteral("seed/images/album/0.png"), "image/png"},
        {QStringLiteral("chat_media"), QStringLiteral("seed/voice/note_client.ogg"), "audio/ogg"},
        {QStringLiteral("chat_media"), QStringLiteral("seed/documents/facture.pdf"), "application/pdf"},
        {QStringLiteral("wa_media"), QStringLiteral("wa/voice/note_whatsapp.ogg"), "audio/ogg"},
        {QStringLiteral("wa_media"), QStringLiteral("wa/images/recu.png"), "image/png"},
        {QStringLiteral("galbern-assets"), QStringLiteral("formation/guide.pdf"), "application/pdf"},
        {QStringLiteral("galbern-assets"), QStringLiteral("formation/banniere.png"), "image/png"},
    };
}

} // namespace standin::mediaseed

namespace standin {

void installMediaSeed(StandinServer &server) {
    StorageService &storage = server.storage();
    server.setBucketPublic(QStringLiteral("galbern-assets"));
    quint32 colour = 0x2F80ED;
    for (const mediaseed::SeededObject &object : mediaseed::seededObjects()) {
        QByteArray bytes;
        if (object.contentType == "image/png") {
            bytes = mediaseed::png(48, 32, colour);
            colour = (colour * 2654435761u) & 0xFFFFFF;
        } else if (object.contentType == "audio/ogg") {
            bytes = mediaseed::oggOpusVoiceNote();
        } else {
            bytes = mediaseed::pdf(QStringLiteral("Kavelin - ") + object.path.section(QLatin1Char('/'), -1));
        }
        storage.putObject(object.bucket, object.path, bytes, object.contentType);
    }
}

} // namespace standin
