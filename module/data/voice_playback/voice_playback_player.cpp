#include "voice_playback/voice_playback_player.h"

#include <QAudioOutput>
#include <QAudioSink>
#include <QCoro/QCoroSignal>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>
#include <stdexcept>

namespace kavelin::message {

namespace voice_playback_player {
namespace {

VoicePlaybackProcessingState mapStatus(QMediaPlayer::MediaStatus status) {
    switch (status) {
    case QMediaPlayer::LoadingMedia: return VoicePlaybackProcessingState::loading;
    case QMediaPlayer::StalledMedia:
    case QMediaPlayer::BufferingMedia: return VoicePlaybackProcessingState::buffering;
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferedMedia: return VoicePlaybackProcessingState::ready;
    case QMediaPlayer::EndOfMedia: return VoicePlaybackProcessingState::completed;
    default: return VoicePlaybackProcessingState::idle;
    }
}

QUrl sourceUrl(const QString &text) {
    if (text.startsWith(QLatin1Char('/'))) return QUrl::fromLocalFile(text);
    return QUrl(text);
}

} // namespace

// Qt 6.4's GStreamer backend crashes on Debian 12 without its base plug-ins as soon as a media
// player is made; its FFmpeg backend plays AAC/M4A and Ogg/Opus in process. Chosen before the
// first multimedia object, unless the environment names a backend. Windows keeps its own.
QMediaPlayer *newMediaPlayer(QObject *parent) {
#if defined(Q_OS_LINUX)
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
#endif
    return new QMediaPlayer(parent);
}

} // namespace voice_playback_player

bool AudioEngineVoicePlaybackPlayer::hasUsableOutput() {
    return !QMediaDevices::audioOutputs().isEmpty() && !QMediaDevices::defaultAudioOutput().isNull();
}

bool AudioEngineVoicePlaybackPlayer::defaultOutputOpens() {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    QAudioSink sink(device, device.preferredFormat());
    if (sink.error() != QAudio::NoError) return false;
    QIODevice *opened = sink.start();
    const bool usable = opened && sink.error() == QAudio::NoError;
    sink.stop();
    return usable;
}

AudioEngineVoicePlaybackPlayer::AudioEngineVoicePlaybackPlayer(QObject *parent, OutputCheck hasOutput, OutputOpen opens)
    : VoicePlaybackPlayer(parent), _player(voice_playback_player::newMediaPlayer(this)), _output(new QAudioOutput(this)),
      _hasOutput(std::move(hasOutput)), _opens(std::move(opens)) {
    _player->setAudioOutput(_output);
    connect(_player, &QMediaPlayer::positionChanged, this, &VoicePlaybackPlayer::positionChanged);
    connect(_player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
        if (ms > 0) emit durationChanged(ms);
    });
    connect(_player, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) { emit playerStateChanged(voice_playback_player::mapStatus(status)); });
}

AudioEngineVoicePlaybackPlayer::~AudioEngineVoicePlaybackPlayer() = default;

Task<std::optional<qint64>> AudioEngineVoicePlaybackPlayer::setUrl(QString url) {
    QPointer<QMediaPlayer> player = _player;
    player->setSource(voice_playback_player::sourceUrl(url));
    // The caller bounds the wait; a load that never settles is abandoned there.
    while (player && (player->mediaStatus() == QMediaPlayer::LoadingMedia || player->mediaStatus() == QMediaPlayer::NoMedia) &&
           player->error() == QMediaPlayer::NoError) {
        co_await qCoro(player.data(), &QMediaPlayer::mediaStatusChanged);
    }
    if (!player) throw std::runtime_error("player gone");
    if (player->error() != QMediaPlayer::NoError || player->mediaStatus() == QMediaPlayer::InvalidMedia)
        throw std::runtime_error("voice source could not be loaded");
    const qint64 duration = player->duration();
    co_return duration > 0 ? std::optional<qint64>(duration) : std::nullopt;
}

Task<void> AudioEngineVoicePlaybackPlayer::play() {
    // Without any output device the FFmpeg backend's audio renderer crashes once playback starts:
    // the note fails to play instead (its player shows the error state).
    if (_hasOutput && !_hasOutput()) throw VoicePlaybackNoOutputError();
    // A listed output that does not open fails the same way in the backend's renderer: the
    // output is said to be unusable, the note is not blamed.
    if (_opens && !_opens()) throw VoicePlaybackOutputUnusableError();
    // An output plugged in after the player was made: the default one, not none.
    if (_output->device().isNull()) _output->setDevice(QMediaDevices::defaultAudioOutput());
    QPointer<QMediaPlayer> player = _player;
    player->play();
    if (player->error() != QMediaPlayer::NoError) throw std::runtime_error("voice playback could not start");
    co_return;
}

Task<void> AudioEngineVoicePlaybackPlayer::pause() {
    _player->pause();
    co_return;
}

Task<void> AudioEngineVoicePlaybackPlayer::stop() {
    _player->stop();
    co_return;
}

Task<void> AudioEngineVoicePlaybackPlayer::seek(qint64 positionMs) {
    _player->setPosition(positionMs);
    co_return;
}

void AudioEngineVoicePlaybackPlayer::setSpeed(double speed) { _player->setPlaybackRate(speed); }

std::optional<qint64> AudioEngineVoicePlaybackPlayer::duration() const {
    const qint64 ms = _player->duration();
    return ms > 0 ? std::optional<qint64>(ms) : std::nullopt;
}

bool AudioEngineVoicePlaybackPlayer::hasOutput() const { return !_hasOutput || _hasOutput(); }

bool AudioEngineVoicePlaybackPlayer::playing() const { return _player->playbackState() == QMediaPlayer::PlayingState; }

VoicePlaybackProcessingState AudioEngineVoicePlaybackPlayer::processingState() const {
    return voice_playback_player::mapStatus(_player->mediaStatus());
}

} // namespace kavelin::message
