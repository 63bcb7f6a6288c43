/*
 * Draws the videos of a message list and answers taps and tooltips on them, keeping what must
 * outlive a paint in entries keyed by message and medium. A paint asks for the row's state, which
 * creates the entry, looks up its URL and, once one is known, starts an inline session. Results of
 * the lookup and news from the session go out as changed() with the message id. A periodic pass
 * drops sessions of rows out of view, but their entries keep the URL, so a later paint can start a
 * new session without another lookup.
 */
#include "bubbles/bubble_video_rows.h"

#include "chat_media/chat_media_resolver.h"
#include "bubbles/bubble_document_support.h"
#include "bubbles/bubble_media_support.h"
#include "bubbles/bubble_video_fullscreen_dialog.h"
#include "bubbles/bubble_video_session.h"
#include "bubbles/chat_bubble_delegate.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <cmath>

namespace kavelin::message {

namespace bubble_video_rows {
namespace {

void paintCrossedCamera(QPainter &p, const QPointF &c, double size, const QColor &color) {
    const double u = size / 32.0;
    p.save();
    p.setPen(QPen(color, 2.2 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(c.x() - 15 * u, c.y() - 9 * u, 20 * u, 18 * u), 3 * u, 3 * u);
    p.drawPolygon(QPolygonF({QPointF(c.x() + 7 * u, c.y() - 4 * u), QPointF(c.x() + 15 * u, c.y() - 8 * u),
                             QPointF(c.x() + 15 * u, c.y() + 8 * u), QPointF(c.x() + 7 * u, c.y() + 4 * u)}));
    p.drawLine(QPointF(c.x() - 16 * u, c.y() - 13 * u), QPointF(c.x() + 16 * u, c.y() + 13 * u));
    p.restore();
}

// The alphas are fractions of 255, cut to whole numbers: 0.76 becomes 193. Filling the clip path
// instead of the rectangle keeps the row's rounded corners.
void paintBackground(QPainter &p, const QPainterPath &clip, const QRectF &rect, double topAlpha, double bottomAlpha) {
    QLinearGradient fallback(rect.topLeft(), rect.bottomRight());
    fallback.setColorAt(0, QColor(0, 0, 0, int(255 * topAlpha)));
    fallback.setColorAt(1, QColor(0x60, 0x7d, 0x8b, int(255 * bottomAlpha)));
    p.fillPath(clip, fallback);
}

// Leaves its pen, brush and font set on the painter; the restore at the end of paint() undoes
// them.
void paintPill(QPainter &p, const QRectF &r, const QString &text) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(QColor(0x1f, 0x29, 0x33));
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(12);
    p.setFont(font);
    p.drawText(r, Qt::AlignCenter, text);
}

void paintRing(QPainter &p, const QPointF &c) {
    p.setPen(QPen(QColor(255, 255, 255, 220), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(c - QPointF(12, 12), QSizeF(24, 24)), 90 * 16, -270 * 16);
}

// The file name goes first and the source label stands in for a blank one. Both may be blank, and
// then the full-window dialog draws no label chip.
QString videoLabel(const ChatResolvedMedia &media) {
    const QString name = media.fileName().trimmed();
    return name.isEmpty() ? media.sourceLabel().trimmed() : name;
}

} // namespace
} // namespace bubble_video_rows

using namespace bubble_video_rows;

// An empty factory stands for the Qt Multimedia player, here as in setPlayerFactory(). The clock
// is kept by address and has to outlive this object.
ChatBubbleVideoRows::ChatBubbleVideoRows(Clock &clock, BubbleVideoPlayerFactory factory, QObject *parent)
    : QObject(parent), _clock(&clock), _factory(factory ? std::move(factory) : QtBubbleVideoPlayer::factory()) {}

// The timer is stopped before the entries go, so that no pruning pass walks them during their
// destruction.
ChatBubbleVideoRows::~ChatBubbleVideoRows() {
    _pruning.cancel();
    _entries.clear();
}

// The medium is named by its storage place when it has a path, else by its raw reference: bucket
// media and path a/b.mp4 give media/a/b.mp4. The resolved and signed URLs are left out, so a
// medium that comes back with a new URL still finds its entry.
QString ChatBubbleVideoRows::identityOf(const Message &message, const ChatResolvedMedia &media) {
    const QString path = media.effectiveStoragePath().value_or(QString()).trimmed();
    const QString reference = path.isEmpty() ? media.rawReference().trimmed()
                                             : media.effectiveStorageBucket().value_or(QString()).trimmed() + QLatin1Char('/') + path;
    return opaqueBubbleMediaIdentity({message.id(), message.channel(), QStringLiteral("video"), media.mimeType().trimmed().toLower(),
                                      media.sourceLabel().trimmed(), QString::number(media.sourceIndex()), reference});
}

// value() does not insert, so asking for an unknown identity leaves the map as it is. The pointer
// is borrowed: prune() may destroy the session later, so callers should not keep it unguarded.
BubbleVideoInlineSession *ChatBubbleVideoRows::sessionOf(const QString &identity) const {
    const auto entry = _entries.value(identity);
    return entry ? entry->session.get() : nullptr;
}

int ChatBubbleVideoRows::liveSessions() const {
    int live = 0;
    for (const auto &entry : _entries)
        if (entry->session && entry->session->player()) ++live;
    return live;
}

// Runs at each paint, so the two flags have to stop repeated work: a lookup under way is not
// started twice. One that found nothing also counts as resolved and is not tried again.
ChatBubbleVideoRows::Entry &ChatBubbleVideoRows::entryFor(const Message &message, const BubbleMediaPlanItem &media) {
    const QString identity = identityOf(message, media.media);
    auto &slot = _entries[identity];
    if (!slot) {
        slot = std::make_shared<Entry>();
        slot->messageId = message.id();
    }
    if (!slot->resolved && !slot->resolving) resolve(message, media.media, identity);
    return *slot;
}

// Ends in one of two ways. A usable URL that the medium already carries is stored at once, without
// a signal, because the caller reads the entry right afterwards. Otherwise a coroutine asks the
// resolver and emits changed() when it has stored the answer.
void ChatBubbleVideoRows::resolve(const Message &message, const ChatResolvedMedia &media, const QString &identity) {
    const std::shared_ptr<Entry> entry = _entries.value(identity);
    // Set before the lookup starts, so that paints during the wait do not start another one.
    entry->resolving = true;
    // A URL known already (the seeded medium) plays at once.
    if (const QString known = media.resolvedUrl().trimmed(); !known.isEmpty() && bubbleVideoPlayable(known, bubbleMediaOwnLocalPaths(message))) {
        entry->resolving = false;
        entry->resolved = true;
        entry->url = known;
        return;
    }
    QPointer self = this;
    // Held weakly, so a lookup that ends late does not keep the entry alive. It finds the pointer
    // empty and leaves without storing anything.
    const std::weak_ptr<Entry> weak = entry;
    // The lambda captures nothing and takes its data as parameters. A coroutine keeps its
    // parameters in its own frame, whereas captures would live in the lambda object, which is gone
    // when resolve() returns.
    auto run = [](QPointer<ChatBubbleVideoRows> self, std::weak_ptr<Entry> weak, Message message, ChatResolvedMedia media) -> Task<void> {
        QString url;
        try {
            Task<ChatResolvedMedia> resolving = ChatMediaResolver::resolveMediaUrl(message, media);
            const ChatResolvedMedia answer = co_await std::move(resolving);
            url = answer.resolvedUrl().trimmed();
            if (url.isEmpty()) url = answer.signedUrl().value_or(QString()).trimmed();
        } catch (...) {
            // A failed lookup is handled like an empty answer: the entry ends up resolved without
            // a URL.
            url.clear();
        }
        const std::shared_ptr<Entry> entry = weak.lock();
        if (!self || !entry) co_return;
        entry->resolving = false;
        entry->resolved = true;
        // The answer has to pass the same test as a URL known beforehand. A refused one is stored
        // as empty, which rowFor() turns into the surface with the "Ouvrir" pill.
        entry->url = bubbleVideoPlayable(url, bubbleMediaOwnLocalPaths(message)) ? url : QString();
        emit self->changed(entry->messageId);
    };
    auto running = run(self, weak, message, media);
}

// Does nothing for an entry that already has a session or has no URL, so a paint may call it each
// time.
void ChatBubbleVideoRows::ensureSession(Entry &entry, const QString &identity) {
    if (entry.session || entry.url.isEmpty()) return;
    entry.session = std::make_unique<BubbleVideoInlineSession>(identity, entry.url, _factory, *_clock);
    // Copied so that the two slots carry their own id and do not reach into the entry.
    const QString messageId = entry.messageId;
    connect(entry.session.get(), &BubbleVideoInlineSession::changed, this, [this, messageId]() { emit changed(messageId); });
    connect(entry.session.get(), &BubbleVideoInlineSession::frameChanged, this, [this, messageId]() { emit changed(messageId); });
    // Started after the connections, so that a change signalled during the start is not lost.
    entry.session->start();
    // One timer serves the whole map. prune() cancels it when no session is left, and the next
    // session starts it again here.
    if (!_pruning.isActive()) {
        _pruning = _clock->periodic(releaseAfterMicros, [this]() { prune(); });
    }
}

void ChatBubbleVideoRows::prune() {
    const qint64 now = _clock->monotonicMicros();
    // The rows in view are asked for once a player is alive: a scroll over rows without videos
    // walks none of them.
    std::optional<QSet<QString>> visible;
    bool asked = false;
    bool any = false;
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        Entry &entry = **it;
        if (!entry.session) continue;
        // `asked` is set even when there is no `_visible` callback; `visible` then stays empty and
        // the time of the last paint decides below.
        if (!asked && _visible) visible = _visible();
        asked = true;
        // Off screen and not playing with sound: its player goes (a new one starts when the row
        // is drawn again).
        const bool gone = visible ? !visible->contains(entry.messageId) : now - entry.lastPaintedMicros >= releaseAfterMicros;
        // A session whose playback was started stays even when its row is out of view; a mere
        // preview goes.
        if (gone && !entry.session->playbackStarted()) {
            // The entry itself stays with its URL, so the row can start again without a new
            // lookup.
            entry.session.reset();
            continue;
        }
        any = true;
    }
    // Without a session there is nothing to release, so the timer does not run on for a list
    // without live videos.
    if (!any) _pruning.cancel();
}

// Counts for sessions made from now on; this call does not touch those that exist.
void ChatBubbleVideoRows::setPlayerFactory(BubbleVideoPlayerFactory factory) {
    _factory = factory ? std::move(factory) : QtBubbleVideoPlayer::factory();
}

// Settles the surface in a fixed order: lookup still running, no URL, masked or without a session,
// preview failed, and last preview or playing. It is more than a getter, since it may start a
// lookup and, unless masked, a session. paint(), press() and toolTipAt() take their surface from
// here, so a new state has to be handled in each of them.
ChatBubbleVideoRows::Row ChatBubbleVideoRows::rowFor(const Message &message, const BubbleMediaPlanItem &media, bool masked) {
    Row row;
    row.identity = identityOf(message, media.media);
    Entry &entry = entryFor(message, media);
    if (!entry.resolved) {
        row.surface = Surface::resolving;
        row.loading = true;
        row.accessibleLabel = QStringLiteral("Video media en chargement");
        return row;
    }
    if (entry.url.isEmpty()) {
        row.surface = Surface::unavailableLink;
        row.accessibleLabel = QStringLiteral("Video media indisponible");
        return row;
    }
    // A masked row starts no session, so drawing it loads no video. If a session exists already,
    // the next test still returns the plain preview.
    if (!masked) ensureSession(entry, row.identity);
    const BubbleVideoInlineSession *session = entry.session.get();
    if (masked || !session) {
        row.surface = Surface::preview;
        row.accessibleLabel = QStringLiteral("Video media en chargement");
        return row;
    }
    if (session->previewFailed()) {
        row.surface = Surface::unavailable;
        row.accessibleLabel = QStringLiteral("Video media indisponible");
        return row;
    }
    row.surface = session->playbackStarted() ? Surface::playing : Surface::preview;
    row.fullscreen = true;
    row.loading = message.uploading() || session->loading();
    // Unlike previewFailed() above, this failure changes just the accessible label; the surface
    // and the full-window button stay.
    if (session->animatedPreviewFailed()) row.accessibleLabel = QStringLiteral("Video media indisponible");
    else if (session->previewReady() && !message.uploading()) row.accessibleLabel = QStringLiteral("Video media prete");
    else row.accessibleLabel = QStringLiteral("Video media en chargement");
    return row;
}

// Relative to the row's top left corner: in a row of 300 by 200 the button covers x 256 to 292 and
// y 8 to 44. paint() moves the rectangle to the row, while the hit tests subtract the row's corner
// from the point.
QRectF ChatBubbleVideoRows::fullscreenButtonRect(const QSizeF &size) {
    return QRectF(size.width() - 8 - 36, 8, 36, 36);
}

// In a row of 300 by 200 this covers x 98 to 202 and y 122 to 150, below the camera mark in the
// middle.
QRectF ChatBubbleVideoRows::actionButtonRect(const QSizeF &size) {
    return QRectF(size.width() / 2 - 52, size.height() / 2 + 22, 104, 28);
}

void ChatBubbleVideoRows::paint(QPainter &p, const Message &message, const BubbleMediaPlanItem &media, const QRectF &rect,
                                const QImage &poster, bool masked) {
    // Has to come first, because it creates the entry that the next line looks up.
    const Row row = rowFor(message, media, masked);
    const auto entry = _entries.value(row.identity);
    // prune() goes by this time when it has no callback that tells which rows are in view.
    if (entry) entry->lastPaintedMicros = _clock->monotonicMicros();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect, 12, 12);
    switch (row.surface) {
    case Surface::unavailableLink: {
        paintBackground(p, clip, rect, 0.68, 0.5);
        paintCrossedCamera(p, rect.center(), 34, QColor(255, 255, 255, 219));
        const QRectF open = actionButtonRect(rect.size()).translated(rect.topLeft());
        // The pill is a hint, not the limit of the tap area: on this surface press() opens the
        // document wherever the row is tapped.
        paintPill(p, QRectF(rect.right() - 8 - 86, rect.top() + 8, 86, 28), QStringLiteral("Ouvrir"));
        Q_UNUSED(open);
        break;
    }
    case Surface::unavailable: {
        paintBackground(p, clip, rect, 0.76, 0.55);
        paintCrossedCamera(p, rect.center() - QPointF(0, 10), 32, QColor(255, 255, 255, 217));
        // press() tests the same rectangle, so moving the pill through actionButtonRect() moves
        // its tap area too.
        paintPill(p, actionButtonRect(rect.size()).translated(rect.topLeft()), QStringLiteral("Réessayer"));
        break;
    }
    case Surface::resolving:
    case Surface::preview:
    case Surface::playing: {
        // Left null while masked, so a frame of a session that already runs is not shown. The
        // poster or the plain background is drawn in its place.
        const BubbleVideoInlineSession *session = entry && !masked ? entry->session.get() : nullptr;
        const QImage frame = session && session->player() ? session->player()->currentFrame() : QImage();
        if (!frame.isNull()) {
            p.fillPath(clip, Qt::black);
            p.save();
            p.setClipPath(clip);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            // The frame keeps its proportions inside the row, and the black fill shows as bars
            // beside it.
            p.drawImage(bubbleVideoFittedRect(rect, double(frame.width()) / std::max(1, frame.height())), frame);
            p.restore();
        } else if (!poster.isNull()) {
            paintBubbleMediaPicture(p, rect, poster);
        } else {
            paintBackground(p, clip, rect, 0.76, 0.55);
        }
        if (row.surface != Surface::playing) {
            // The preview: scrim and play button; the muted preview shows through.
            paintBubbleVideoPlayMark(p, clip, rect);
        } else if (session && session->player()) {
            // Playing: the progress along the bottom, a pause mark while paused, a play mark once
            // it has played to its end (a tap plays it again).
            const BubbleVideoPlayer *player = session->player();
            // At least 1, so that a duration of 0 does not lead to a division by zero.
            const double duration = double(std::max<qint64>(1, player->durationMs()));
            // 30,000 ms of 120,000 give 0.25: in a row 300 px wide the track is 276 px and its
            // filled part 69 px. The clamp keeps the knob on the track when the position runs past
            // the duration.
            const double fraction = std::clamp(double(player->positionMs()) / duration, 0.0, 1.0);
            const QRectF track(rect.left() + 12, rect.bottom() - 12, rect.width() - 24, 4);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 0x3D));
            p.drawRoundedRect(track, 2, 2);
            p.setBrush(QColor(0xE0, 0x00, 0x3C));
            p.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * fraction, track.height())), 2, 2);
            p.drawEllipse(QPointF(track.left() + track.width() * fraction, track.center().y()), 6, 6);
            if (!player->isPlaying()) {
                const QPointF c = rect.center();
                p.setBrush(QColor(0, 0, 0, 140));
                p.drawEllipse(c, 24, 24);
                p.setBrush(Qt::white);
                if (player->hasEnded()) {
                    p.drawPolygon(QPolygonF{c + QPointF(-7, -11), c + QPointF(-7, 11), c + QPointF(12, 0)});
                } else {
                    p.drawRect(QRectF(c.x() - 8, c.y() - 10, 5, 20));
                    p.drawRect(QRectF(c.x() + 3, c.y() - 10, 5, 20));
                }
            }
        }
        if (row.fullscreen) {
            const QRectF button = fullscreenButtonRect(rect.size()).translated(rect.topLeft());
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 138));
            p.drawEllipse(button);
            p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
            // Leaves a square of 14 px inside the 36 px button. Each of its corners gets an angle
            // of two strokes 5 px long.
            const QRectF mark = button.adjusted(11, 11, -11, -11);
            p.drawPolyline(QPolygonF({mark.topLeft() + QPointF(0, 5), mark.topLeft(), mark.topLeft() + QPointF(5, 0)}));
            p.drawPolyline(QPolygonF({mark.topRight() + QPointF(-5, 0), mark.topRight(), mark.topRight() + QPointF(0, 5)}));
            p.drawPolyline(QPolygonF({mark.bottomRight() + QPointF(0, -5), mark.bottomRight(), mark.bottomRight() + QPointF(-5, 0)}));
            p.drawPolyline(QPolygonF({mark.bottomLeft() + QPointF(5, 0), mark.bottomLeft(), mark.bottomLeft() + QPointF(0, -5)}));
        }
        // Drawn last, so the scrim dims the full-window button as well; that button still takes
        // taps while the row loads.
        if (row.loading && !masked) {
            p.fillPath(clip, QColor(0, 0, 0, int(255 * 0.38)));
            paintRing(p, rect.center());
        }
        break;
    }
    }
    p.restore();
}

QString ChatBubbleVideoRows::toolTipAt(const Message &message, const BubbleMediaPlanItem &media, const QRectF &rect,
                                       const QPointF &point) {
    const Row row = rowFor(message, media, false);
    // Rows without the button, and points outside it, give an empty tooltip.
    if (!row.fullscreen || !fullscreenButtonRect(rect.size()).contains(point - rect.topLeft())) return {};
    return QStringLiteral("Agrandir la video");
}

void ChatBubbleVideoRows::press(const Message &message, const BubbleMediaPlanItem &media, const QRectF &rect,
                                const QPointF &point, QWidget *context) {
    // Worked out anew for the tap, as for an unmasked row, so the tap follows the state of this
    // moment and not that of the last paint. It may also start the session.
    const Row row = rowFor(message, media, false);
    const auto entry = _entries.value(row.identity);
    if (!entry) return;
    const QPointF inBlock = point - rect.topLeft();
    switch (row.surface) {
    case Surface::resolving: return;
    case Surface::unavailableLink: {
        // "Ouvrir": resolved again for the agent, opened outside under the safe-link rule.
        auto opening = openBubbleDocument(message, media.media, context);
        return;
    }
    case Surface::unavailable:
        // A tap beside the pill does nothing, unlike on the surface without a URL.
        if (entry->session && actionButtonRect(rect.size()).contains(inBlock)) entry->session->retryPreview();
        return;
    case Surface::preview:
    case Surface::playing: break;
    }
    BubbleVideoInlineSession *session = entry->session.get();
    if (!session) return;
    // Tested before playback, so that a tap on the button does not also start or pause the inline
    // video.
    if (row.fullscreen && fullscreenButtonRect(rect.size()).contains(inBlock)) {
        openFullscreen(row.identity, videoLabel(media.media), context);
        return;
    }
    if (session->playbackStarted()) session->togglePlayback();
    else session->startPlayback(); // a second tap while it starts does nothing
}

// Hands the inline player's position to the dialog, which plays with a player of its own. The
// inline one is paused first, so that the two do not run at the same time.
void ChatBubbleVideoRows::openFullscreen(const QString &identity, const QString &label, QWidget *context) {
    const auto entry = _entries.value(identity);
    if (!entry || !entry->session || entry->url.isEmpty() || !context) return;
    BubbleVideoInlineSession *session = entry->session.get();
    BubbleVideoPlayer *player = session->player();
    const bool wasPlaying = player && player->isPlaying();
    const std::optional<qint64> position = player ? std::optional<qint64>(player->positionMs()) : std::nullopt;
    if (wasPlaying) player->pause();
    // The session may be released while the dialog is open. The guarded pointer is null then, and
    // nothing is resumed.
    QPointer<BubbleVideoInlineSession> guard = session;
    // Takes its values as parameters for the same reason as the coroutine in resolve(), and does
    // not use `this`, so it can finish after this object is gone.
    auto run = [](QPointer<QWidget> context, QString url, QString label, double ratio, std::optional<qint64> position,
                  BubbleVideoPlayerFactory factory, Clock *clock, QPointer<BubbleVideoInlineSession> guard,
                  bool wasPlaying) -> Task<void> {
        Task<void> shown = openBubbleVideoFullscreen(context, url, label, ratio, position, factory, *clock);
        co_await std::move(shown);
        // The inline player goes on if it was playing and is still there.
        if (wasPlaying && guard && guard->player()) guard->player()->play();
    };
    auto running = run(context, entry->url, label, session->aspectRatio(), position, _factory, _clock, guard, wasPlaying);
}

} // namespace kavelin::message
