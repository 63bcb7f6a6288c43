#pragma once

#include "chat_models/message.h"
#include "bubbles/bubble_media_router.h"
#include "bubbles/bubble_video_player.h"
#include "runtime/clock/clock.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <functional>
#include <memory>

class QPainter;
class QWidget;

namespace kavelin::message {

class BubbleVideoInlineSession;

// The painted video bubbles of one list: the playable URL of each video, its inline session
// (started only once its row is drawn, released once the row has been off screen for a while
// unless it plays with sound), and what the row shows and does with a press.
class ChatBubbleVideoRows final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 releaseAfterMicros = 1'500'000;

    explicit ChatBubbleVideoRows(Clock &clock, BubbleVideoPlayerFactory factory = {}, QObject *parent = nullptr);
    ~ChatBubbleVideoRows() override;

    // What a video block shows.
    enum class Surface { resolving, unavailableLink, unavailable, preview, playing };
    struct Row {
        QString identity;
        Surface surface = Surface::resolving;
        bool loading = false;     // the progress cover
        bool fullscreen = false;  // the full-window button
        QString accessibleLabel;  // "Video media prete", "… en chargement", "… indisponible"
    };
    Row rowFor(const Message &message, const BubbleMediaPlanItem &media, bool masked);
    // The players made from now on come from `factory` (the platform's when none).
    void setPlayerFactory(BubbleVideoPlayerFactory factory);
    void paint(QPainter &painter, const Message &message, const BubbleMediaPlanItem &media, const QRectF &rect,
               const QImage &poster, bool masked);
    // A press at `point` (block coordinates) of the block at `rect` (its size matters only).
    void press(const Message &message, const BubbleMediaPlanItem &media, const QRectF &rect, const QPointF &point,
               QWidget *context);

    // The tooltip of the part at `point` (as for `press`): the full-window button's, or none.
    QString toolTipAt(const Message &message, const BubbleMediaPlanItem &media, const QRectF &rect, const QPointF &point);

    // The parts of a block of `size`.
    static QRectF fullscreenButtonRect(const QSizeF &size);
    static QRectF actionButtonRect(const QSizeF &size); // "Ouvrir" / "Réessayer"

    // The ids of the messages whose rows the list shows now: a player whose row is not among them
    // goes (unless it plays with sound). Without it, a row not drawn for `releaseAfterMicros` counts
    // as gone.
    void setVisibleMessages(std::function<QSet<QString>()> visible) { _visible = std::move(visible); }
    // Releases now the players whose rows have left (the list calls it as it scrolls; a timer
    // does it otherwise).
    void releaseOffScreen() { prune(); }

    static QString identityOf(const Message &message, const ChatResolvedMedia &media);
    BubbleVideoInlineSession *sessionOf(const QString &identity) const;
    int liveSessions() const;

signals:
    void changed(const QString &messageId);

private:
    struct Entry {
        QString messageId;
        bool resolving = false;
        bool resolved = false;
        QString url;
        std::unique_ptr<BubbleVideoInlineSession> session;
        qint64 lastPaintedMicros = 0;
    };
    Entry &entryFor(const Message &message, const BubbleMediaPlanItem &media);
    void resolve(const Message &message, const ChatResolvedMedia &media, const QString &identity);
    void ensureSession(Entry &entry, const QString &identity);
    void prune();
    void openFullscreen(const QString &identity, const QString &label, QWidget *context);

    Clock *_clock;
    BubbleVideoPlayerFactory _factory;
    QHash<QString, std::shared_ptr<Entry>> _entries;
    std::function<QSet<QString>()> _visible;
    Timer _pruning;
    quint64 _resolveGeneration = 0;
};

} // namespace kavelin::message
