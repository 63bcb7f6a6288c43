/*
 * Supplies the viewer's captions, picture sizes and thumbnail strip. The label functions do plain
 * text work on a message, a time or a byte count. The size lookup is a coroutine that measures
 * `data:` URIs in place and otherwise asks the approved origin under the shared media gate. The
 * strip needs its count first, then takes pictures by index: a one-thread pool scales them and the
 * result returns to the UI thread, where a generation number decides whether it still belongs.
 * Painting and clicks share one tile geometry; picks and scrolls leave as signals for the owner to
 * act on.
 */
#include "gallery/chat_gallery_viewer_details.h"

#include "build_settings/build_settings.h"
#include "chat_media/chat_media_request_gate.h"
#include "chat_media/chat_media_storage_access.h"
#include "chat_kit/viewer_chrome.h"
#include "runtime/clock/clock.h"
#include "runtime/composition/composition_scope.h"
#include "supabase/network_thread_http_transport.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QThreadPool>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <memory>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace kavelin::message {

QString formatViewerTimestampLabel(Instant time, std::optional<Instant> now, const QTimeZone &zone) {
    const QDateTime local = time.toZone(zone);
    const QDateTime today = now.value_or(Clock::shared().now()).toZone(zone);
    // Counts calendar dates, not elapsed hours: a picture sent at 23:59 and viewed at 00:01 gives
    // 1, so "Hier". A future date gives a negative number and falls through to the full date.
    const qint64 days = local.date().daysTo(today.date());
    const QString clock = local.toString(QStringLiteral("HH:mm"));
    if (days == 0) return QStringLiteral("Aujourd’hui à ") + clock;
    if (days == 1) return QStringLiteral("Hier à ") + clock;
    if (days == 2) return QStringLiteral("Avant-hier à ") + clock;
    return local.toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(" à ") + clock;
}

QString viewerSenderLabel(const Message &message, const QString &partnerName) {
    // Trimmed before the test, so a name made of spaces counts as missing and the next choice is
    // tried.
    if (const QString name = message.senderName().value_or(QString()).trimmed(); !name.isEmpty()) return name;
    if (!message.fromUser()) {
        if (const QString partner = partnerName.trimmed(); !partner.isEmpty()) return partner;
    }
    // "user" in any letter case is a role, not a name to show, so it falls through to the fixed
    // words.
    if (const QString sender = message.sender().trimmed();
        !sender.isEmpty() && sender.compare(QLatin1String("user"), Qt::CaseInsensitive) != 0)
        return sender;
    return message.fromUser() ? QStringLiteral("Moi") : QStringLiteral("Contact");
}

QString viewerReceiverLabel(const Message &message, const QString &partnerName) {
    if (!message.fromUser()) return QStringLiteral("Moi");
    if (const QString partner = partnerName.trimmed(); !partner.isEmpty()) return partner;
    return QStringLiteral("Destinataire");
}

QString viewerFileName(const Message &message, const QString &url) {
    if (const QString own = message.fileName().value_or(QString()).trimmed(); !own.isEmpty()) return own;
    // The message's own URL wins over `url`, which serves when the message has none or an empty
    // one.
    const QString source = message.fileUrl().value_or(QString()).isEmpty() ? url : *message.fileUrl();
    if (source.isEmpty()) return QStringLiteral("image");
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole text.
    return source.mid(source.lastIndexOf(QLatin1Char('/')) + 1);
}

QString viewerDateLabel(std::optional<Instant> time, const QTimeZone &zone) {
    if (!time) return QStringLiteral("-");
    return time->toZone(zone).toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QString viewerSizeLabel(std::optional<qint64> bytes) {
    if (!bytes || *bytes <= 0) return QStringLiteral("-");
    constexpr qint64 kMebibyte = 1'048'576;
    // The division is done in double to keep the decimals: 251187 bytes give "245.3 Ko", and
    // 1048576 is the first count shown in the larger unit, as "1.00 Mo".
    if (*bytes < kMebibyte) return QString::number(double(*bytes) / 1024, 'f', 1) + QStringLiteral(" Ko");
    return QString::number(double(*bytes) / kMebibyte, 'f', 2) + QStringLiteral(" Mo");
}

// ---- size ----

namespace viewer_size {

struct SizeState {
    // Made on first use, on the root's clock; its connection lives on the network thread, so
    // the viewer opening a photo never waits on it.
    std::unique_ptr<supabase::NetworkThreadHttpTransport> http;
    // Unset means the build's approved origin is used.
    std::optional<QString> origin;
};

SizeState &sizeState() { return compositionScoped<SizeState>(); }

bool sameOrigin(const QUrl &a, const QUrl &b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// Gives the length after decoding, not that of the text: "data:image/png;base64,AAAA" is 3 bytes,
// and so is "data:,a%20b". Without a comma there is no payload to measure, hence none.
std::optional<qint64> dataUriBytes(const QString &url) {
    const qsizetype comma = url.indexOf(QLatin1Char(','));
    if (comma < 0) return std::nullopt;
    const QString header = url.left(comma);
    const QByteArray payload = url.mid(comma + 1).toLatin1();
    if (header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive))
        return qint64(QByteArray::fromBase64(payload).size());
    return qint64(QByteArray::fromPercentEncoding(payload).size());
}

} // namespace viewer_size

// Drops the transport as well, so the next fetch builds a new one.
void setViewerSizeOriginForTests(const QString &origin) {
    auto &state = viewer_size::sizeState();
    state.origin = origin.isEmpty() ? std::nullopt : std::optional<QString>(origin);
    state.http.reset();
}

// The URL is taken by value because the coroutine can outlive the caller's string across its
// suspensions.
Task<std::optional<qint64>> fetchViewerImageSize(QString url) {
    using namespace viewer_size;
    const QString trimmed = url.trimmed();
    if (trimmed.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) co_return dataUriBytes(trimmed);
    // Strict parsing makes a malformed address invalid instead of letting QUrl repair it into
    // something the origin test would then judge.
    const QUrl parsed(trimmed, QUrl::StrictMode);
    const QUrl approved(sizeState().origin.value_or(app::build_settings::approvedOrigin()));
    // Must stay ahead of the transport and the request: message content supplies the URL, and this
    // test keeps a foreign host from being contacted.
    if (!parsed.isValid() || !approved.isValid() || !sameOrigin(parsed, approved)) co_return std::nullopt;
    auto &http = sizeState().http;
    if (!http)
        http = std::make_unique<supabase::NetworkThreadHttpTransport>(Clock::shared(), chat_media_storage::requestTimeoutMicros);
    supabase::HttpRequest request;
    request.method = "HEAD";
    request.url = parsed;
    request.timeoutMicros = chat_media_storage::requestTimeoutMicros;
    request.operation = QStringLiteral("media:size");
    std::optional<qint64> size;
    try {
        // The permit lives until the end of the try block, so it covers the whole request and is
        // given back on an exception too.
        auto permit = co_await ChatMediaRequestGate::shared().acquire();
        const supabase::HttpResponse response = co_await http->send(std::move(request));
        // Tells a real 0 from text that does not parse, since toLongLong returns 0 for both. A
        // real 0 is passed on, and viewerSizeLabel shows it as "-".
        bool number = false;
        const qint64 length = response.header("content-length").trimmed().toLongLong(&number);
        if (response.status >= 200 && response.status <= 399 && number && length >= 0) size = length;
    } catch (...) {
        size.reset();
    }
    co_return size;
}

// ---- strip ----

ChatGalleryViewerStrip::ChatGalleryViewerStrip(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chat-gallery-viewer-strip"));
    setAccessibleName(QStringLiteral("Miniatures"));
    // Comes to 106 px: tileRect starts the 80 px tiles 12 px down, which leaves 14 px below them.
    setFixedHeight(kTile + 4 + 22);
    setCursor(Qt::PointingHandCursor);
}

void ChatGalleryViewerStrip::setCount(int count) {
    _count = std::max(0, count);
    // erase returns the following entry, which keeps the iterator valid while thumbnails past the
    // new end are removed.
    for (auto it = _thumbs.begin(); it != _thumbs.end();)
        it = it.key() >= _count ? _thumbs.erase(it) : std::next(it);
    // A smaller count can leave the offset beyond the new end of the content.
    clampOffset();
    update();
}

// Moves the highlight without scrolling. An index outside the tiles matches none, so no tile gets
// the accent.
void ChatGalleryViewerStrip::setCurrent(int index) {
    _current = index;
    update();
}

namespace {

// A pool of one thread kept for good and lowered by its first job: a thread made anew would
// start at the UI thread's priority, and a lowered one can never be raised back for other work.
QThreadPool *lowPriorityPool() {
    // Owned by the application object, which must therefore exist before the first call.
    auto *pool = new QThreadPool(QCoreApplication::instance());
    pool->setMaxThreadCount(1);
    pool->setExpiryTimeout(-1);
    pool->start([]() {
#ifdef Q_OS_LINUX
        // Linux keeps niceness per thread, so the thread's own id is passed; the process id would
        // lower the main thread instead.
        const auto self = id_t(syscall(SYS_gettid));
        if (getpriority(PRIO_PROCESS, self) < 10) setpriority(PRIO_PROCESS, self, 10);
#endif
    });
    return pool;
}

} // namespace

QThreadPool *chatGalleryViewerWorker() {
    // Its own pool, apart from the background one, so thumbnails don't queue behind a
    // whole-picture decode.
    static QThreadPool *worker = lowPriorityPool();
    return worker;
}

QThreadPool *chatGalleryViewerBackground() {
    static QThreadPool *worker = lowPriorityPool();
    return worker;
}

void ChatGalleryViewerStrip::setImage(int index, const QImage &image) {
    if (index < 0 || index >= _count || image.isNull()) return;
    // Kept at tile size: the strip never holds the full pictures.
    const QSize side(kTile * devicePixelRatioF(), kTile * devicePixelRatioF());
    // The strip may be deleted while the job waits or runs. The worker just carries this pointer;
    // it is tested and followed on the UI thread.
    QPointer<ChatGalleryViewerStrip> self(this);
    const quint64 generation = _generation;
    chatGalleryViewerWorker()->start([self, image, side, index, generation]() {
        // Expanding makes the short side fill the tile: at ratio 2 the side is 160, so a 4000 x
        // 3000 photo becomes 213 x 160 and painting crops the excess.
        QImage thumb = image.scaled(side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // Posted to the application object because the strip itself must not be touched from the
        // worker.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, thumb = std::move(thumb), index, generation]() {
            // The generation catches a clearImages since the job began; the count is tested too
            // because setCount can shrink the strip without changing the generation.
            if (!self || self->_generation != generation || index >= self->_count) return;
            self->_thumbs.insert(index, thumb);
            self->update();
            emit self->thumbnailReady(index);
        }, Qt::QueuedConnection);
    });
}

void ChatGalleryViewerStrip::setFailed(int index) {
    if (index < 0 || index >= _count || _failedTiles.contains(index)) return;
    _failedTiles.insert(index);
    update();
}

void ChatGalleryViewerStrip::clearImages() {
    // Thumbnails still being scaled carry the old number and are dropped on arrival, so they can't
    // land on tiles that now stand for other images.
    ++_generation;
    _thumbs.clear();
    _failedTiles.clear();
    update();
}

// The 24 is a 12 px margin at both ends: 3 tiles take 240 + 20 + 24 = 284 px.
int ChatGalleryViewerStrip::contentWidth() const { return _count <= 0 ? 0 : _count * kTile + (_count - 1) * kGap + 24; }

// Content narrower than the widget makes the upper bound 0, which pins the offset there.
void ChatGalleryViewerStrip::clampOffset() { _offset = std::clamp(_offset, 0, std::max(0, contentWidth() - width())); }

QRect ChatGalleryViewerStrip::tileRect(int index) const {
    // Centres a short row and starts a long one at the margin: 3 tiles in 600 px begin at (600 -
    // 284) / 2 + 12 = 170.
    const int contentLeft = std::max(12, (width() - contentWidth()) / 2 + 12);
    return QRect(contentLeft + index * (kTile + kGap) - _offset, 12, kTile, kTile);
}

std::pair<int, int> ChatGalleryViewerStrip::visibleRange() const {
    // Last below first makes the paint and click loops run zero times.
    if (_count <= 0) return {0, -1};
    int first = 0;
    while (first < _count && tileRect(first).right() < 0) ++first;
    // Tiles partly in view count: with 20 tiles, a width of 400 and an offset of 180, the range is
    // 1 to 6.
    int last = first;
    while (last + 1 < _count && tileRect(last + 1).left() < width()) ++last;
    return {first, std::min(last, _count - 1)};
}

void ChatGalleryViewerStrip::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewerChromePalette look = viewerChromePalette(this);
    // Along the bottom: from clear through the overlay at 10 % to the overlay at 62 %.
    QLinearGradient fade(0, 0, 0, height());
    const auto overlayAt = [&look](double opacity) {
        QColor c = look.overlay;
        c.setAlphaF(float(opacity));
        return c;
    };
    fade.setColorAt(0, overlayAt(0));
    fade.setColorAt(0.35, overlayAt(0.10));
    fade.setColorAt(1, overlayAt(0.62));
    p.fillRect(rect(), fade);
    const auto [first, last] = visibleRange();
    for (int i = first; i <= last; ++i) {
        const QRectF tile = tileRect(i);
        QPainterPath rounded;
        rounded.addRoundedRect(tile, 10, 10);
        const auto found = _thumbs.constFind(i);
        if (found != _thumbs.constEnd()) {
            // The rounded clip must be undone before the border is drawn, or it would cut that and
            // the tiles after it.
            p.save();
            p.setClipPath(rounded);
            const QSizeF image = QSizeF(found->size()) / found->devicePixelRatio();
            // The larger ratio covers the tile: a 213 x 160 thumbnail at ratio 1 is drawn 106.5 x
            // 80, and the clip trims the sides.
            const double scale = std::max(tile.width() / image.width(), tile.height() / image.height());
            const QSizeF shown = image * scale;
            p.drawImage(QRectF(tile.center() - QPointF(shown.width(), shown.height()) / 2, shown), *found);
            if (i != _current) p.fillRect(tile, look.dimVeil);
            p.restore();
        } else {
            p.fillPath(rounded, viewerGlassPanelFill(look, 0.82));
            if (!_failedTiles.contains(i)) {
                p.setPen(QPen(look.muted, 1.4));
                // Qt counts arcs in sixteenths of a degree: from twelve o'clock, three quarters of
                // a turn clockwise.
                p.drawArc(QRectF(tile.center() - QPointF(8, 8), QSizeF(16, 16)), 90 * 16, -270 * 16);
            }
        }
        const bool active = i == _current;
        p.setPen(QPen(active ? look.accent : look.inactiveBorder, active ? 2 : 1));
        p.setBrush(Qt::NoBrush);
        // Inset by half a pixel so that a 1 px line falls on whole pixels inside the tile.
        p.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
}

void ChatGalleryViewerStrip::mouseReleaseEvent(QMouseEvent *event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    const auto [first, last] = visibleRange();
    for (int i = first; i <= last; ++i)
        if (tileRect(i).contains(event->position().toPoint())) {
            // Just asks for the page; the highlight moves when setCurrent is called. A click in a
            // gap between tiles emits nothing.
            emit picked(i);
            return;
        }
}

void ChatGalleryViewerStrip::wheelEvent(QWheelEvent *event) {
    event->accept();
    const QPoint delta = event->angleDelta();
    // Sideways movement wins when there is some, else the ordinary wheel moves the row: a notch of
    // 120 shifts it by 60 px.
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    const int before = _offset;
    _offset -= step / 2;
    clampOffset();
    // Compared after clamping, so turning the wheel at either end causes no repaint and no signal.
    if (_offset != before) {
        update();
        emit scrolled();
    }
}

} // namespace kavelin::message
