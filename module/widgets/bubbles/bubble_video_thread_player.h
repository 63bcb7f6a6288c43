#pragma once

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QUrl>
#include <memory>

class QAudioOutput;
class QMediaPlayer;
class QThread;
class QVideoFrame;
class QVideoSink;

namespace kavelin::message {

// What the UI thread reads of a player that lives on the media thread, written there.
struct BubbleVideoThreadState {
    enum class Open { pending, ready, failed };
    QMutex lock;
    Open open = Open::pending;
    qint64 positionMs = 0;
    qint64 durationMs = 0;
    bool playing = false;
    bool ended = false; // played to its end: a play starts again from the start
    QSize videoSize;
    // How many position or play/pause commands the media thread had carried out when it wrote
    // the above: the UI side keeps what it asked for until the player has caught up with it.
    quint64 commandsDone = 0;
    QImage frame;
    bool framePosted = false; // one frame notice in flight at most; the UI takes the latest
};

// The thread every video player is opened, driven and destroyed on. The platform's player opens
// and probes its file (or a network stream) synchronously in `setSource`: there it holds no
// window.
QThread *bubbleVideoMediaThread();

// The platform's player and its video sink, made and used on the media thread only; the UI-side
// player sends it calls through queued invocations and reads `BubbleVideoThreadState`.
// A frame is converted to an image on the media thread too.
class BubbleVideoThreadPlayer final : public QObject {
    Q_OBJECT
public:
    BubbleVideoThreadPlayer(QUrl source, std::shared_ptr<BubbleVideoThreadState> state);
    ~BubbleVideoThreadPlayer() override;

    // Each runs on the media thread.
    void open();
    void play(quint64 command);
    void pause(quint64 command);
    void seek(qint64 positionMs, quint64 command);
    void setVolume(double volume);
    void setLooping(bool looping);

signals:
    void stateChanged();
    void opened();
    void frameReady();

private:
    void makePlayer();
    void report();
    void checkOpened();
    void takeFrame(const QVideoFrame &frame);
    void done(quint64 command);

    QUrl _source;
    std::shared_ptr<BubbleVideoThreadState> _state;
    QMediaPlayer *_player = nullptr;
    QVideoSink *_sink = nullptr;
    QAudioOutput *_output = nullptr;
    bool _opening = false;
};

} // namespace kavelin::message
