#pragma once

#include "runtime/async/task.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QPainter;
class QRectF;

namespace kavelin::message {

struct ChatMessageLocation;

// The map tiles of the location cards and viewer, fetched once and kept in a bounded in-memory
// cache (the least recently painted go first). Only addresses on the approved backend origin are
// fetched, through the bounded HTTP transport, with a time-out and the media layer's request
// gate; any other host is refused without a request. A tile that fails stays empty (the drawn
// grid shows through); it is asked again when painted at least `retryAfterMicros` later.
class BubbleLocationTiles final : public QObject {
    Q_OBJECT
public:
    enum class State { loading, ready, failed };

    // The composition root's cache.
    static BubbleLocationTiles &shared();

    // The tile's picture once fetched (null while loading, after a failure or when refused); the
    // first ask starts the fetch.
    QImage tile(const QUrl &url);
    std::optional<State> stateOf(const QUrl &url) const;
    int size() const { return int(_entries.size()); }
    int loadingCount() const;
    qint64 requestsSent() const { return _sent; }

    // Whether `url` may be fetched: on the approved origin (or the one a test set), no user info.
    static bool isFetchable(const QUrl &url);
    static void setOriginForTests(const QString &origin);

    static constexpr int capacity = 96;              // about 24 MiB of decoded 256 × 256 tiles
    static constexpr qint64 maxTileBytes = 512 * 1024;
    static constexpr qint64 retryAfterMicros = 30'000'000;

signals:
    // A tile finished (ready or failed): the surfaces that show it repaint.
    void tileFinished(const QUrl &url);

private:
    struct Entry {
        State state = State::loading;
        QImage image;
        quint64 used = 0;
        bool refused = false;       // a host other than the backend's: never asked
        qint64 failedAtMicros = 0;  // on the clock, when it failed
    };
    static Task<void> fetch(QPointer<BubbleLocationTiles> self, QUrl url);
    void finish(const QUrl &url, State state, QImage image);
    void trim();

    QHash<QUrl, Entry> _entries;
    quint64 _clock = 0;
    qint64 _sent = 0;
};

// The tile layer of a map surface W × H at `zoom` (clamped to 3..19): every tile that covers the
// area, partly visible ones included, placed so that the point lies at the centre; columns wrap
// around the world, rows outside it are skipped. Tiles not fetched yet draw nothing.
void paintBubbleLocationTiles(QPainter &painter, const QRectF &rect, const ChatMessageLocation &location, int zoom);

} // namespace kavelin::message
