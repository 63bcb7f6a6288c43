#pragma once

#include "voice_playback/voice_player_reading.h"
#include "voice_playback/voice_track.h"
#include "bubbles/bubble_media_router.h"
#include "bubbles/bubble_voice_probes.h"

#include <QHash>
#include <QSet>
#include <QObject>
#include <QRectF>
#include <memory>

class QAbstractItemView;
class QPainter;
class Clock;
class Timer;

namespace kavelin::message {

class VoicePlaybackController;

// The painted voice players of one message list: their probes, the shared playback state they
// read, and what a press on a play button, a waveform or a speed pill does. `changed` names a
// message whose player must be drawn again (a probe answered, its note started or moved, the
// speed changed).
class ChatBubbleVoiceRows final : public QObject {
    Q_OBJECT
public:
    // `controller`: none for the composition root's, reached only once a note is played or a
    // row is drawn while one plays.
    explicit ChatBubbleVoiceRows(Clock &clock, BubbleVoiceProbes::Seams seams = {},
                                 VoicePlaybackController *controller = nullptr, QObject *parent = nullptr);

    // What the player of a note shows now (starts its probe on the first ask).
    struct Row {
        QString identity;
        QString kind;
        BubbleVoiceProbes::State state = BubbleVoiceProbes::State::loading;
        VoicePlayerReading reading;
        VoiceTrack track;
        QString accessibleLabel;
        QString probeIdentifier;
    };
    // `startLater`: a probe the ask starts waits for the event loop (a paint only asks).
    Row rowFor(const Message &message, const BubbleMediaPlanItem &media, bool startLater = false);
    void paint(QPainter &painter, const Message &message, const BubbleMediaPlanItem &media, const QRectF &rect,
               QColor accent, QColor controlBackground);
    // An optimistic workspace voice note still uploading: an inert player with the note's duration
    // and a placeholder waveform. Its track id: "pending:" workspace ":" conversation ":" and the
    // client message id (else the message id); its duration: the metadata's
    // "kavelin_voice_duration_ms" when a number, else the message's.
    static QString pendingTrackId(const Message &message);
    static std::optional<qint64> pendingDurationMs(const Message &message);
    static VoicePlayerReading pendingReading(const Message &message);
    void paintPending(QPainter &painter, const Message &message, const QRectF &rect, QColor accent,
                      QColor controlBackground) const;
    static QString pendingAccessibleLabel() { return QStringLiteral("Note vocale en cours d’envoi"); }

    // The tooltip of the control at `point` of a voice block at `rect` (the play button's), or none.
    QString toolTipAt(const Message &message, const BubbleMediaPlanItem &media, const QRectF &rect, const QPointF &point);
    // A press at `point` of a voice block at `rect`; true when it hit a control.
    bool press(const Message &message, const BubbleMediaPlanItem &media, const QRectF &rect, const QPointF &point);
    // A button press on a voice block whose top-left lies at `blockInView` of `view`'s viewport:
    // held 500 ms on the pill, it opens the speed menu (and its release then does nothing).
    void pressStarted(const Message &message, const BubbleMediaPlanItem &media, const QRectF &rect,
                      const QPointF &point, QAbstractItemView *view, const QPointF &blockInView);
    static constexpr qint64 longPressMicros = 500'000;
    bool doublePress(const Message &message, const BubbleMediaPlanItem &media, const QRectF &rect, const QPointF &point);

    // Follows `view`'s scrolling: probes of notes whose rows left the screen (and the ten rows
    // either side) are cancelled. Once per view.
    void watchView(QAbstractItemView *view);
    void sweep(QAbstractItemView *view);
    static constexpr int keptRowsAround = 10;
    static constexpr int kRememberedPlayers = 512;

    BubbleVoiceProbes &probes() { return _probes; }
    VoiceSpeedPillGestures &pill() { return _pill; }
    VoicePlaybackController &controller();

signals:
    void changed(const QString &messageId);
    // What the player of a message draws changed (the note's waveform seed or duration, its
    // playback, the speed): its painted row is stale. A probe's answer that changes only the
    // state it reports (not what is drawn) raises `changed` alone.
    void pictureChanged(const QString &messageId);

private:
    void watchController();
    VoicePlaybackState sharedState();
    void seek(const Message &message, const BubbleMediaPlanItem &media, const VoicePlayerReading &reading, double dx,
              double width);

    Clock *_clock;
    std::shared_ptr<Timer> _longPress;
    bool _longPressed = false;
    BubbleVoiceProbes _probes;
    VoiceSpeedPillGestures _pill;
    VoicePlaybackController *_controller;
    bool _watching = false;
    QSet<const QAbstractItemView *> _views;
    bool _sweepPosted = false;
    void probeAnswered(const QString &messageId);
    void bothChanged(const QString &messageId);

    QHash<QString, QString> _messageOfTrack; // identity -> message id, of the rows drawn
    // What the last paint of a message's player drew from its probe's answer, and what it draws
    // without one.
    struct Painted {
        QString identity;
        QString url;
        std::optional<qint64> durationMs;
        QString fallbackUrl;
        std::optional<qint64> fallbackDurationMs;
    };
    QHash<QString, Painted> _painted; // message id -> its player's last paint
    // The bars of a note by seed (URL and duration): worked out once, not at every paint.
    struct Bars {
        QString url;
        std::optional<qint64> durationMs;
        QList<double> bars;
    };
    QHash<QString, Bars> _bars; // message id -> the bars its player drew last
    std::optional<QString> _shownTrack;
    quint64 _interaction = 0; // grows on every press and seek: a play-then-seek gives up once it moved
};

} // namespace kavelin::message
