#pragma once

#include "standin/http_message.h"

#include <QByteArray>
#include <optional>

namespace standin {

// The stand-in's map tile server: "/tiles/{z}/{x}/{y}.png" answers a 256 × 256 PNG drawn on
// request from the tile's address alone (land, a street grid, a river, the address in dots), so
// the same tile is the same bytes on every run. No tile is downloaded from anywhere.
inline constexpr const char *kMapTilesPrefix = "/tiles/";

// The tile at z/x/y (z 0..19, x and y inside 0..2^z − 1); nothing outside.
std::optional<QByteArray> mapTilePng(int z, qint64 x, qint64 y);
// The route's answer for any path under the prefix: the PNG, 404 for an address that is no tile,
// 405 for a method other than GET or HEAD.
Response mapTileResponse(const Request &request);

// The web map page a location opens in the browser ("/map/?mlat=…&mlon=…"): the point's
// coordinates over its tile at zoom 16. Only numbers from the query reach the page.
inline constexpr const char *kWebMapPath = "/map";
Response webMapResponse(const Request &request);

} // namespace standin
