#pragma once

#include "runtime/json/json.h"
#include "runtime/time/instant.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace kavelin::message {

// A position a customer shared, once or live, read out of a message's metadata (under
// "location", inside "metadata" or the WhatsApp envelope "wa", or flat), with what the location
// card draws: a title, a coordinates label, map tiles around the point and a web map link.
struct ChatMessageLocation {
    double latitude = 0;  // -90 .. 90
    double longitude = 0; // -180 .. 180
    std::optional<QString> name;    // at most 500 characters
    std::optional<QString> address; // at most 500 characters
    QString kind = QStringLiteral("static"); // "live" or "static"
    std::optional<QString> trackingSessionId;
    std::optional<Instant> updatedAt;
    std::optional<Instant> expiresAt;

    // Base addresses of the tile server (z/x/y 256-pixel PNG tiles) and of the web map page: the
    // build's settings, or what a test set in their place (an empty URL restores the setting).
    static QUrl tileServer();
    static QUrl webMap();
    static void setMapServersForTests(const QUrl &tiles, const QUrl &webMap);

    // Any value; nothing when it holds no valid position.
    static std::optional<ChatMessageLocation> tryParse(const Json &value);

    QString title() const;
    QString coordinatesLabel() const;
    QUrl externalMapUri(int zoom) const;
    double tileXAtZoom(int zoom) const;
    double tileYAtZoom(int zoom) const;
    static QUrl mapTileUri(qint64 x, qint64 y, int zoom);

    bool operator==(const ChatMessageLocation &) const = default;
};

} // namespace kavelin::message
