/*
 * Draws map tiles as PNG files in memory and answers the tile and map page routes. mapTileResponse
 * takes z, x and y out of the path and passes them to mapTilePng, which checks their range, paints
 * raw pixels, compresses them with zlib and wraps them in PNG chunks. A hash of the address picks
 * the tint, the river and the park, so no tile has to be stored. webMapResponse goes from a
 * latitude and longitude to the address of the tile its page shows.
 */
#include "standin/map_tiles.h"

#include <QRegularExpression>
#include <QtEndian>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace standin {

namespace map_tiles {

constexpr int kSide = 256;

struct Rgb {
    quint8 r, g, b;
};

// Writes one chunk: length, type, data, CRC, with the numbers in big-endian order. The length
// counts the data alone, while the CRC covers type and data, hence the joined body.
void appendChunk(QByteArray &png, const char *type, const QByteArray &data) {
    std::array<uchar, 4> length{};
    qToBigEndian<quint32>(quint32(data.size()), length.data());
    png.append(reinterpret_cast<const char *>(length.data()), 4);
    QByteArray body(type, 4);
    body.append(data);
    png.append(body);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()));
    std::array<uchar, 4> crcBytes{};
    qToBigEndian<quint32>(quint32(crc), crcBytes.data());
    png.append(reinterpret_cast<const char *>(crcBytes.data()), 4);
}

// A small deterministic mix of the address, for the tile's tint and its river's place.
quint32 mix(int z, qint64 x, qint64 y) {
    quint64 h = 1469598103934665603ULL;
    for (quint64 part : {quint64(z), quint64(x), quint64(y)}) {
        h ^= part;
        h *= 1099511628211ULL;
    }
    // Folds the high half into the low one, so the 32 bits kept depend on both.
    return quint32(h ^ (h >> 32));
}

} // namespace map_tiles

std::optional<QByteArray> mapTilePng(int z, qint64 x, qint64 y) {
    using namespace map_tiles;
    if (z < 0 || z > 19) return std::nullopt;
    // At zoom 2 there are 4 tiles a side, so x and y run from 0 to 3.
    const qint64 n = qint64(1) << z;
    if (x < 0 || y < 0 || x >= n || y >= n) return std::nullopt;
    const quint32 seed = mix(z, x, y);
    // Each channel takes three bits of the seed, adding 0 to 7; the highest sum, 239, still fits a
    // byte.
    const Rgb land{quint8(226 + (seed & 7)), quint8(232 + ((seed >> 3) & 7)), quint8(214 + ((seed >> 6) & 7))};
    const Rgb street{255, 255, 255};
    const Rgb avenue{247, 214, 142};
    const Rgb water{163, 204, 232};
    const Rgb park{196, 226, 180};
    const int riverAt = 40 + int((seed >> 9) % 176);
    const bool hasPark = (seed >> 17) % 3 == 0;
    // Raw scanlines, each led by filter byte 0.
    QByteArray raw;
    raw.reserve((kSide * 3 + 1) * kSide);
    for (int py = 0; py < kSide; ++py) {
        raw.append(char(0));
        for (int px = 0; px < kSide; ++px) {
            // Later layers paint over earlier ones: park, river, streets, avenues.
            Rgb c = land;
            if (hasPark && px > 150 && px < 230 && py > 30 && py < 100) c = park;
            // A diagonal band: with riverAt at 100 it covers the pixels whose px + py lies between
            // 188 and 213.
            if (std::abs((px + py) / 2 - riverAt) < 7) c = water;
            if (px % 64 < 4 || py % 64 < 4) c = street;
            // Avenues cover columns 1 to 6 and 129 to 134, leaving column 0 as street.
            if (px % 128 < 7 && px % 128 >= 1) c = avenue;
            raw.append(char(c.r)).append(char(c.g)).append(char(c.b));
        }
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    QByteArray packed(qsizetype(packedSize), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize, reinterpret_cast<const Bytef *>(raw.constData()),
                  uLong(raw.size()), 9) != Z_OK)
        return std::nullopt;
    packed.resize(qsizetype(packedSize));
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // The last three bytes stay zero: deflate, standard filtering, no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(kSide, reinterpret_cast<uchar *>(header.data()));
    qToBigEndian<quint32>(kSide, reinterpret_cast<uchar *>(header.data()) + 4);
    header[8] = 8; // bits per channel
    header[9] = 2; // RGB
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", QByteArray());
    return png;
}

Response mapTileResponse(const Request &request) {
    if (request.method != "GET" && request.method != "HEAD") {
        Response refused = Response::json(Json{{"message", "method not allowed"}}, 405);
        refused.headers.insert("allow", "GET, HEAD");
        return refused;
    }
    static const QRegularExpression address(QStringLiteral("^/tiles/(\\d{1,2})/(\\d{1,7})/(\\d{1,7})\\.png$"));
    const auto match = address.match(request.path);
    const auto png = match.hasMatch()
                         ? mapTilePng(match.captured(1).toInt(), match.captured(2).toLongLong(), match.captured(3).toLongLong())
                         : std::nullopt;
    // Also reached by zooms 20 to 99, which pass the pattern but not mapTilePng.
    if (!png) return Response::json(Json{{"message", "no such tile"}}, 404);
    Response response;
    response.status = 200;
    response.headers.insert("content-type", "image/png");
    response.headers.insert("cache-control", "public, max-age=86400");
    response.body = *png; // a HEAD gets its length, not its body (the front's rule)
    return response;
}

Response webMapResponse(const Request &request) {
    bool latOk = false, lonOk = false;
    const double lat = request.queryValue(QStringLiteral("mlat")).toDouble(&latOk);
    const double lon = request.queryValue(QStringLiteral("mlon")).toDouble(&lonOk);
    QString body = QStringLiteral("<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Carte</title></head><body>");
    // A NaN fails these comparisons too, so it gets the unknown-position page.
    if (latOk && lonOk && std::abs(lat) <= 90 && std::abs(lon) <= 180) {
        constexpr int z = 16;
        const double n = std::ldexp(1.0, z);
        // Web Mercator stretches to infinity at the poles, and its square map ends at about 85.05
        // degrees. The heading still shows the latitude as given.
        const double phi = std::clamp(lat, -85.05112878, 85.05112878) * std::numbers::pi / 180.0;
        // Latitude 0 and longitude 0 give x = y = 32768. Longitude 180 gives 65536, one past the
        // last column, which is why the address is clamped to 65535 below.
        const auto x = qint64((lon + 180.0) / 360.0 * n);
        const auto y = qint64((1.0 - std::asinh(std::tan(phi)) / std::numbers::pi) / 2.0 * n);
        body += QStringLiteral("<h1>%1, %2</h1><img alt=\"Carte\" src=\"/tiles/%3/%4/%5.png\">")
                    .arg(QString::number(lat, 'f', 6), QString::number(lon, 'f', 6), QString::number(z),
                         QString::number(std::clamp<qint64>(x, 0, qint64(n) - 1)),
                         QString::number(std::clamp<qint64>(y, 0, qint64(n) - 1)));
    } else {
        body += QStringLiteral("<h1>Position inconnue</h1>");
    }
    body += QStringLiteral("</body></html>");
    Response response;
    response.headers.insert("content-type", "text/html; charset=utf-8");
    response.body = body.toUtf8();
    return response;
}

} // namespace standin
