#include "plugins/qt_call_tone_player.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QUrl>

// Qt's FFmpeg player writes into a missing audio sink when the machine has no output device
// (and crashes): without one the tone is simply not played.
QtCallTonePlayer::QtCallTonePlayer() : _disposed(QMediaDevices::defaultAudioOutput().isNull()) {
    _player.setAudioOutput(&_output);
}

void QtCallTonePlayer::setSource(const QByteArray &wav) {
    if (_disposed) return;
    _player.setSourceDevice(nullptr);
    _buffer.close();
    _buffer.setData(wav);
    _buffer.open(QIODevice::ReadOnly);
    // The name only tells the player the container.
    _player.setSourceDevice(&_buffer, QUrl(QStringLiteral("ringback.wav")));
}

void QtCallTonePlayer::setLooping(bool looping) {
    if (!_disposed) _player.setLoops(looping ? QMediaPlayer::Infinite : QMediaPlayer::Once);
}

void QtCallTonePlayer::setVolume(double volume) {
    if (!_disposed) _output.setVolume(float(qBound(0.0, volume, 1.0)));
}

void QtCallTonePlayer::seekToStart() {
    if (!_disposed) _player.setPosition(0);
}

void QtCallTonePlayer::play() {
    if (!_disposed) _player.play();
}

void QtCallTonePlayer::pause() {
    if (!_disposed) _player.pause();
}

void QtCallTonePlayer::dispose() {
    if (_disposed) return;
    _disposed = true;
    _player.stop();
    _player.setSourceDevice(nullptr);
    _buffer.close();
}
