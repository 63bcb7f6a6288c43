/*
 * Draws map tiles around a point and keeps them in a small cache filled by painting itself.
 * paintBubbleLocationTiles() asks tile() for each visible square; a miss records an entry, starts
 * fetch() and returns a null image. When the download ends, finish() stores the outcome and emits
 * tileFinished(), so that a surface listening to it can repaint and find the picture. The cache,
 * the HTTP transport and the test origin sit together in one TileState.
 */
#include "bubbles/bubble_location_tiles.h"

#include "build_settings/build_settings.h"
#include "chat_models/chat_message_location.h"
#include "chat_media/chat_media_request_gate.h"
#include "chat_media/chat_media_storage_access.h"
#include "runtime/clock/clock.h"
#include "runtime/composition/composition_scope.h"
#include "supabase/network_thread_http_transport.h"

#include <QPainter>
#include <QRectF>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace kavelin::message {

namespace location_tiles {

struct TileState {
    std::unique_ptr<BubbleLocationTiles> cache;
    // Made on first use, on the root's clock; its connections live on the network thread, so a
    // map card scrolled into view never waits on them to paint.
    std::unique_ptr<supabase::NetworkThreadHttpTransport> http;
    std::optional<QString> origin;
};

TileState &tileState() { return compositionScoped<TileState>(); }

// An explicit port wins; otherwise https counts as 443 and any other scheme as 80, so an address
// with ":443" equals the same https address without it.
int defaultPort(const QUrl &url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); }

} // namespace location_tiles

BubbleLocationTiles &BubbleLocationTiles::shared() {
    auto &cache = location_tiles::tileState().cache;
    if (!cache) cache = std::make_unique<BubbleLocationTiles>();
    return *cache;
}

void BubbleLocationTiles::setOriginForTests(const QString &origin) {
    auto &state = location_tiles::tileState();
    state.origin = origin.isEmpty() ? std::nullopt : std::optional<QString>(origin);
    // The transport and cache are dropped so that results for the former origin do not carry over.
    // Signal connections to the old cache end with it.
    state.http.reset();
    state.cache.reset();
}

bool BubbleLocationTiles::isFetchable(const QUrl &url) {
    using namespace location_tiles;
    const QUrl approved(tileState().origin.value_or(app::build_settings::approvedOrigin()));
    if (!url.isValid() || !approved.isValid() || !url.userInfo().isEmpty() || url.host().isEmpty()) return false;
    // Scheme, host and port must all match; the path and query play no part.
    return url.scheme().compare(approved.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(approved.host(), Qt::CaseInsensitive) == 0 && defaultPort(url) == defaultPort(approved);
}

std::optional<BubbleLocationTiles::State> BubbleLocationTiles::stateOf(const QUrl &url) const {
    const auto found = _entries.constFind(url);
    if (found == _entries.constEnd()) return std::nullopt;
    return found->state;
}

int BubbleLocationTiles::loadingCount() const {
    return int(std::count_if(_entries.cbegin(), _entries.cend(), [](const Entry &entry) { return entry.state == State::loading; }));
}

QImage BubbleLocationTiles::tile(const QUrl &url) {
    if (const auto found = _entries.find(url); found != _entries.end()) {
        // A counter of uses, not a time: the higher the number, the more recently the tile was
        // asked for.
        found->used = ++_clock;
        // A tile that failed at 5,000,000 µs may be asked for again from 35,000,000 µs. Refused
        // addresses are excluded and so never reach the network.
        const bool retry = found->state == State::failed && !found->refused &&
                           Clock::shared().monotonicMicros() - found->failedAtMicros >= retryAfterMicros;
        if (!retry) return found->image;
        // Set before the fetch starts, so that further paints see a tile in progress and send no
        // second request.
        found->state = State::loading;
        ++_sent;
        auto again = fetch(this, url);
        return {};
    }
    Entry &entry = _entries[url];
    entry.used = ++_clock;
    if (!isFetchable(url)) {
        entry.state = State::failed;
        entry.refused = true;
    } else {
        ++_sent;
        auto work = fetch(this, url);
    }
    // Runs after the insert: the 97th entry pushes out the one with the lowest use number, while
    // the new one holds the highest.
    trim();
    return {};
}

Task<void> BubbleLocationTiles::fetch(QPointer<BubbleLocationTiles> self, QUrl url) {
    using namespace location_tiles;
    auto &http = tileState().http;
    if (!http)
        http = std::make_unique<supabase::NetworkThreadHttpTransport>(Clock::shared(),
                                                                      chat_media_storage::requestTimeoutMicros, maxTileBytes);
    supabase::HttpRequest request;
    request.url = url;
    request.timeoutMicros = chat_media_storage::requestTimeoutMicros;
    request.maxResponseBytes = maxTileBytes;
    request.operation = QStringLiteral("media:map-tile");
    QImage image;
    try {
        // The permit stays in scope to the end of the try block, covering both the request and the
        // decoding.
        auto permit = co_await ChatMediaRequestGate::shared().acquire();
        const supabase::HttpResponse response = co_await http->send(std::move(request));
        if (response.ok()) image = QImage::fromData(response.body);
    } catch (...) {
        // An exception, an error status and a body that is no image all leave a null image, which
        // is recorded as a failure below.
        image = QImage();
    }
    // The cache may have been destroyed during the waits above.
    if (!self) co_return;
    const State state = image.isNull() ? State::failed : State::ready;
    self->finish(url, state, std::move(image));
}

void BubbleLocationTiles::finish(const QUrl &url, State state, QImage image) {
    const auto found = _entries.find(url);
    if (found == _entries.end()) return; // trimmed meanwhile
    found->state = state;
    found->image = std::move(image);
    if (state == State::failed) found->failedAtMicros = Clock::shared().monotonicMicros();
    // Emitted last, so a listener that asks for the tile at once sees the stored state.
    emit tileFinished(url);
}

void BubbleLocationTiles::trim() {
    while (_entries.size() > capacity) {
        auto oldest = _entries.begin();
        for (auto it = _entries.begin(); it != _entries.end(); ++it)
            if (it->used < oldest->used) oldest = it;
        _entries.erase(oldest);
    }
}

void paintBubbleLocationTiles(QPainter &p, const QRectF &rect, const ChatMessageLocation &location, int zoom) {
    const double W = rect.width() > 0 ? rect.width() : 640;
    const double H = rect.height() > 0 ? rect.height() : 360;
    const int z = std::clamp(zoom, 3, 19);
    const qint64 n = qint64(1) << z;
    const double X = location.tileXAtZoom(z);
    const double Y = location.tileYAtZoom(z);
    // With W = 640 and X = 10.5 the point is at pixel 2688, so the area spans 2368 to 3008: 9.25
    // rounds down to column 9 and 11.75 up to 12. Column 12 would start at 704, outside the area,
    // and is dropped by the intersection test.
    const auto firstColumn = qint64(std::floor((256 * X - W / 2) / 256));
    const auto lastColumn = qint64(std::ceil((256 * X + W / 2) / 256));
    const auto firstRow = qint64(std::floor((256 * Y - H / 2) / 256));
    const auto lastRow = qint64(std::ceil((256 * Y + H / 2) / 256));
    BubbleLocationTiles &tiles = BubbleLocationTiles::shared();
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Rows stop at the edges of the world, 0 to 7 at zoom 3. Columns are not limited here and may
    // be negative or beyond n.
    for (qint64 j = std::max<qint64>(firstRow, 0); j <= std::min(lastRow, n - 1); ++j) {
        for (qint64 i = firstColumn; i <= lastColumn; ++i) {
            const QRectF square(rect.left() + 256 * double(i) - 256 * X + W / 2, rect.top() + 256 * double(j) - 256 * Y + H / 2,
                                256, 256);
            if (!square.intersects(rect)) continue;
            // Asking also marks the tile as used and may start its download, so painting drives
            // the loading.
            const QImage image = tiles.tile(ChatMessageLocation::mapTileUri(i, j, z));
            if (!image.isNull()) p.drawImage(square, image);
        }
    }
    p.restore();
}

} // namespace kavelin::message
