#include "bubbles/bubble_video_player.h"

#include "bubbles/bubble_image_loader.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoro/QCoroSignal>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>
#include <stdexcept>

namespace kavelin::message {

QUrl bubbleVideoSafeUri(const QString &source) {
    const QString trimmed = source.trimmed();
    const QUrl url(trimmed);
    if (url.isValid() && !url.scheme().isEmpty() && url.scheme().size() > 1) return url;
    return QUrl::fromLocalFile(trimmed);
}

bool bubbleVideoPlayable(const QString &source, const QStringList &ownLocalPaths) {
    const QString trimmed = source.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) return false;
    return BubbleImageLoader::isFetchable(trimmed, ownLocalPaths);
}

QtBubbleVideoPlayer::QtBubbleVideoPlayer(QUrl source, QObject *parent) : BubbleVideoPlayer(parent), _source(std::move(source)) {
#if defined(Q_OS_LINUX)
    // The GStreamer backend of Qt 6.4 crashes here without its base plug-ins; FFmpeg's plays in process.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
#endif
    _player = new QMediaPlayer(this);
    _sink = new QVideoSink(this);
    _player->setVideoSink(_sink);
    connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        if (!frame.isValid()) return;
        _frame = frame.toImage();
        emit frameChanged();
    });
    connect(_player, &QMediaPlayer::positionChanged, this, &BubbleVideoPlayer::valueChanged);
    connect(_player, &QMediaPlayer::playbackStateChanged, this, &BubbleVideoPlayer::valueChanged);
    connect(_player, &QMediaPlayer::metaDataChanged, this, &BubbleVideoPlayer::valueChanged);
}

QtBubbleVideoPlayer::~QtBubbleVideoPlayer() {
    _player->stop();
}

Task<void> QtBubbleVideoPlayer::initialize() {
    QPointer<QMediaPlayer> player = _player;
    player->setSource(_source);
    while (player && (player->mediaStatus() == QMediaPlayer::LoadingMedia || player->mediaStatus() == QMediaPlayer::NoMedia) &&
           player->error() == QMediaPlayer::NoError) {
        co_await qCoro(player.data(), &QMediaPlayer::mediaStatusChanged);
    }
    if (!player) throw std::runtime_error("player gone");
    if (player->error() != QMediaPlayer::NoError || player->mediaStatus() == QMediaPlayer::InvalidMedia || !player->hasVideo())
        throw std::runtime_error("video could not be loaded");
    emit valueChanged();
}

void QtBubbleVideoPlayer::play() { _player->play(); }
void QtBubbleVideoPlayer::pause() { _player->pause(); }
void QtBubbleVideoPlayer::seek(qint64 positionMs) { _player->setPosition(positionMs); }

void QtBubbleVideoPlayer::setVolume(double volume) {
    _volume = volume;
    if (volume <= 0) {
        // Muted: no audio output at all (a muted preview needs no sound device).
        if (_output) {
            _player->setAudioOutput(nullptr);
            _output->deleteLater();
            _output = nullptr;
        }
        return;
    }
    // Without any output device the backend's audio renderer would crash: the video plays silent.
    if (QMediaDevices::audioOutputs().isEmpty()) return;
    if (!_output) {
        _output = new QAudioOutput(this);
        _player->setAudioOutput(_output);
    }
    _output->setVolume(float(volume));
}

void QtBubbleVideoPlayer::setLooping(bool looping) { _player->setLoops(looping ? QMediaPlayer::Infinite : 1); }
qint64 QtBubbleVideoPlayer::positionMs() const { return _player->position(); }
qint64 QtBubbleVideoPlayer::durationMs() const { return _player->duration(); }
bool QtBubbleVideoPlayer::isPlaying() const { return _player->playbackState() == QMediaPlayer::PlayingState; }

double QtBubbleVideoPlayer::aspectRatio() const {
    QSize size = _sink->videoSize();
    if (size.isEmpty() && !_frame.isNull()) size = _frame.size();
    return size.isEmpty() ? 1.0 : double(size.width()) / double(size.height());
}

QImage QtBubbleVideoPlayer::currentFrame() const { return _frame; }

BubbleVideoPlayerFactory QtBubbleVideoPlayer::factory() {
    return [](const QUrl &source) -> std::unique_ptr<BubbleVideoPlayer> { return std::make_unique<QtBubbleVideoPlayer>(source); };
}

} // namespace kavelin::message
