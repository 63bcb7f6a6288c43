#pragma once

#include "support/async_test.h"

#include "voice_playback/whatsapp_voice_transcoder.h"

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <numbers>

namespace voicetest {

// A mono 16-bit WAV, `ms` long at 48 kHz: a tone whose loudness swells and fades like speech.
inline QByteArray toneWav(int ms) {
    const int rate = 48000;
    const int samples = rate * ms / 1000;
    QByteArray pcm;
    QDataStream out(&pcm, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    for (int i = 0; i < samples; ++i)
        out << qint16(9000 * std::sin(2 * std::numbers::pi * 330 * i / rate) * (0.3 + 0.7 * std::abs(std::sin(6.0 * i / rate))));
    QByteArray wav;
    QDataStream w(&wav, QIODevice::WriteOnly);
    w.setByteOrder(QDataStream::LittleEndian);
    w.writeRawData("RIFF", 4);
    w << quint32(36 + pcm.size());
    w.writeRawData("WAVEfmt ", 8);
    w << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2) << quint16(16);
    w.writeRawData("data", 4);
    w << quint32(pcm.size());
    return wav + pcm;
}

// A small Ogg/Opus note encoded here with the audio libraries (through our own converter);
// empty where they have no Opus encoder.
inline QByteArray opusNote(int ms) {
    static QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("tone-%1.wav").arg(ms));
    const QString ogg = dir.filePath(QStringLiteral("tone-%1.ogg").arg(ms));
    QFile file(wav);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(toneWav(ms));
    file.close();
    auto runner = kavelin::message::makeLibavVoiceConverterRunner();
    if (!runner) return {};
    if (!await(runner->run(kavelin::message::WAVoiceTranscoder::argumentsFor(wav, 32, ogg)))) return {};
    QFile encoded(ogg);
    return encoded.open(QIODevice::ReadOnly) ? encoded.readAll() : QByteArray();
}

} // namespace voicetest
