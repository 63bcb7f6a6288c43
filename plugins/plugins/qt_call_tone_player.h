#pragma once

#include "plugin_api/call_audio.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QMediaPlayer>

// A short tone played from memory by Qt Multimedia; on a machine without an audio output device it
// plays nothing.
class QtCallTonePlayer final : public CallTonePlayer {
public:
    QtCallTonePlayer();

    void setSource(const QByteArray &wav) override;
    void setLooping(bool looping) override;
    void setVolume(double volume) override;
    void seekToStart() override;
    void play() override;
    void pause() override;
    void dispose() override;

private:
    // In this order, so that the player goes before the buffer it reads.
    QBuffer _buffer;
    QAudioOutput _output;
    QMediaPlayer _player;
    bool _disposed; // or never usable: no output device
};
