/*
 * Reads a shared position out of untyped message JSON and derives the card's texts, links and map
 * tile numbers from it. tryParse first settles on one map, then requires both coordinates to be
 * finite and in range; the other fields stay optional and cannot make it fail. The tile methods
 * share one zoom clamp, so the fractional tile position and the tile address count on the same
 * grid. The server addresses come from process-wide overrides, else from the build settings.
 */
#include "chat_models/chat_message_location.h"

#include "build_settings/build_settings.h"
#include "chat_values/json_values.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kavelin::message {

namespace {

constexpr int kMaxTextLength = 500;
// At this latitude the Web Mercator y reaches pi, which makes the world map square; nearer the
// poles tileYAtZoom would leave the range 0 to n.
constexpr double kMaxMercatorLatitude = 85.05112878;
// Beyond about 100,000,000 days from the epoch a time is not representable: treated as absent.
constexpr double kMaxEpochMillis = 8.64e15;

// The first key whose value is not null.
const Json &firstPresent(const Json &map, std::initializer_list<std::string_view> keys) {
    // A value that is present but unusable still wins: {"latitude": "x", "lat": 5} yields "x", and
    // so no position.
    for (const auto key : keys) {
        const Json &value = json::member(map, key);
        if (!value.is_null()) return value;
    }
    // Static, because the caller receives a reference that must outlive this call.
    static const Json none;
    return none;
}

std::optional<double> finiteDouble(const Json &value) {
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else {
        bool ok = false;
        number = json_values::text(value).trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    }
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

bool positiveNumber(const Json &value) {
    const auto number = finiteDouble(value);
    return number && *number > 0;
}

QString loweredText(const Json &value) {
    return value.is_null() ? QStringLiteral("null") : json_values::text(value).trimmed().toLower();
}

bool locationFlag(const Json &value) {
    if (value.is_boolean()) return value.get<bool>();
    const QString text = loweredText(value);
    return text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes");
}

std::optional<QString> nullableText(const Json &value) {
    if (value.is_null()) return std::nullopt;
    QString text = json_values::text(value).trimmed();
    if (text.isEmpty()) return std::nullopt;
    // The limit counts UTF-16 units, not visible characters.
    if (text.size() > kMaxTextLength) {
        // Cut before a split surrogate pair rather than keep half a character.
        const int cut = text.at(kMaxTextLength - 1).isHighSurrogate() ? kMaxTextLength - 1 : kMaxTextLength;
        text.truncate(cut);
    }
    return text;
}

std::optional<Instant> date(const Json &value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_number()) {
        const double number = value.get<double>();
        // Large numbers are milliseconds, the rest seconds: 1,700,000,000 is multiplied by 1000,
        // 1,700,000,000,000 is kept. Negative numbers therefore count as seconds.
        const double millis = number > 100'000'000'000.0 ? number : number * 1000.0;
        // Must come before llround: at the bound the microseconds are 8.64e18, which still fits 64
        // bits, and a larger value might not.
        if (!std::isfinite(millis) || std::fabs(millis) > kMaxEpochMillis) return std::nullopt;
        return Instant::fromMicros(std::llround(millis * 1000.0));
    }
    return Instant::parseIso8601(json_values::text(value), Instant::MissingOffset::local);
}

// The map that holds the position: "location", else inside "metadata", else inside "wa", else
// the value itself when it has a latitude key. A nested map is final even when it holds nothing.
const Json *locationMap(const Json &value) {
    // A loop rather than recursion: metadata nested without end must not exhaust the stack.
    const Json *current = &value;
    // The result points into `value` and is valid only as long as that is. Each pass goes one
    // level deeper, so the loop ends with the nesting.
    while (current->is_object()) {
        const Json &location = json::member(*current, "location");
        if (location.is_object()) return &location;
        const Json &metadata = json::member(*current, "metadata");
        // Going down abandons the outer map: coordinates lying flat beside a "metadata" map are
        // not read.
        if (metadata.is_object()) {
            current = &metadata;
            continue;
        }
        const Json &wa = json::member(*current, "wa");
        if (wa.is_object()) {
            current = &wa;
            continue;
        }
        if (current->contains("latitude") || current->contains("lat")) return current;
        return nullptr;
    }
    return nullptr;
}

// Keeps the grid size between 2^3 = 8 and 2^19 tiles a side, for the tile positions and the tile
// address alike.
int clampedZoom(int zoom) {
    return std::clamp(zoom, 3, 19);
}

// QString::number ignores the user's locale, so the decimal mark is a dot, as the map link needs.
QString fixed(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

} // namespace

std::optional<ChatMessageLocation> ChatMessageLocation::tryParse(const Json &value) {
    const Json *map = locationMap(value);
    if (!map) return std::nullopt;
    const auto latitude = finiteDouble(firstPresent(*map, {"latitude", "lat"}));
    const auto longitude = finiteDouble(firstPresent(*map, {"longitude", "lng", "lon"}));
    if (!latitude || !longitude) return std::nullopt;
    // The bounds themselves are valid. NaN would pass these comparisons, so finiteDouble has to
    // exclude it beforehand.
    if (*latitude < -90 || *latitude > 90 || *longitude < -180 || *longitude > 180) return std::nullopt;

    // One sign is enough: a live_period of 900 marks the position live even when "kind" says
    // otherwise, while a period of 0 says nothing.
    const bool live = locationFlag(json::member(*map, "is_live")) || locationFlag(json::member(*map, "live"))
                      || positiveNumber(json::member(*map, "live_period"))
                      || loweredText(json::member(*map, "kind")) == QLatin1String("live")
                      || loweredText(json::member(*map, "type")) == QLatin1String("live");

    ChatMessageLocation location;
    location.latitude = *latitude;
    location.longitude = *longitude;
    location.name = nullableText(json::member(*map, "name"));
    location.address = nullableText(json::member(*map, "address"));
    location.kind = live ? QStringLiteral("live") : QStringLiteral("static");
    location.trackingSessionId =
        nullableText(firstPresent(*map, {"tracking_session_id", "live_location_session_id", "session_id"}));
    location.updatedAt = date(firstPresent(*map, {"updated_at", "timestamp"}));
    location.expiresAt = date(json::member(*map, "expires_at"));
    return location;
}

QString ChatMessageLocation::title() const {
    if (name && !name->trimmed().isEmpty()) return name->trimmed();
    return kind == QLatin1String("live") ? QStringLiteral("Position en direct") : QStringLiteral("Localisation partagée");
}

QString ChatMessageLocation::coordinatesLabel() const {
    return fixed(latitude, 6) + QStringLiteral(", ") + fixed(longitude, 6);
}

namespace location_servers {

struct Overrides {
    QUrl tiles;
    QUrl webMap;
};

// One value for the whole process, created on first use and without a lock, so a test must set it
// while no other thread reads it.
Overrides &overrides() {
    static Overrides value;
    return value;
}

// The base with no trailing slash, so that a path appended after it has exactly one.
QString base(const QUrl &url) {
    // A query or fragment left in place would swallow the path appended after the base.
    QString text = url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}

} // namespace location_servers

QUrl ChatMessageLocation::tileServer() {
    const QUrl &set = location_servers::overrides().tiles;
    return set.isEmpty() ? QUrl(app::build_settings::mapTileUrl()) : set;
}

QUrl ChatMessageLocation::webMap() {
    const QUrl &set = location_servers::overrides().webMap;
    return set.isEmpty() ? QUrl(app::build_settings::webMapUrl()) : set;
}

void ChatMessageLocation::setMapServersForTests(const QUrl &tiles, const QUrl &webMap) {
    location_servers::overrides() = {tiles, webMap};
}

QUrl ChatMessageLocation::externalMapUri(int zoom) const {
    const QString lat = fixed(latitude, 7);
    const QString lon = fixed(longitude, 7);
    // The four values go in with a single arg call, so a "%20" inside the base is not taken for a
    // placeholder. The zoom is used as given, without the tile clamp.
    return QUrl(QStringLiteral("%1/?mlat=%2&mlon=%3#map=%4/%2/%3")
                    .arg(location_servers::base(webMap()), lat, lon, QString::number(zoom)));
}

// The whole part is the tile column, the fraction the place within it. At zoom 3 longitude 0 gives
// 4.0; longitude 180 gives 8.0, one past the last column, which mapTileUri wraps to 0.
double ChatMessageLocation::tileXAtZoom(int zoom) const {
    const double n = std::ldexp(1.0, clampedZoom(zoom));
    return (longitude + 180.0) / 360.0 * n;
}

double ChatMessageLocation::tileYAtZoom(int zoom) const {
    const double n = std::ldexp(1.0, clampedZoom(zoom));
    const double phi = std::clamp(latitude, -kMaxMercatorLatitude, kMaxMercatorLatitude) * std::numbers::pi / 180.0;
    const double t = std::tan(phi);
    // The logarithm is the Mercator height, from pi in the north to -pi in the south, turned into
    // rows counted from the top. At the equator it is 0, giving n / 2, or 4.0 at zoom 3.
    return (1.0 - std::log(t + std::sqrt(t * t + 1.0)) / std::numbers::pi) * n / 2.0;
}

QUrl ChatMessageLocation::mapTileUri(qint64 x, qint64 y, int zoom) {
    const int z = clampedZoom(zoom);
    const qint64 n = qint64(1) << z;
    // Columns wrap around the globe. The remainder keeps the sign in C++, hence the added n: at
    // zoom 3, x = -1 gives -1, then 7.
    const qint64 wrappedX = ((x % n) + n) % n;
    // Rows do not wrap at the poles: a y of -1 asks for row 0 again.
    const qint64 clampedY = std::clamp<qint64>(y, 0, n - 1);
    return QUrl(QStringLiteral("%1/%2/%3/%4.png")
                    .arg(location_servers::base(tileServer()), QString::number(z), QString::number(wrappedX),
                         QString::number(clampedY)));
}

} // namespace kavelin::message
