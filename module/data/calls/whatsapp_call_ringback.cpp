/*
 * Builds the ringback wave in memory and drives a tone player with it. Arming loads the wave and
 * starts it looping at volume 0; after that, setRinging only rewinds, raises the volume and plays,
 * or mutes and pauses. It never loads the wave itself, so arming has to come first for a tone to
 * be heard.
 */
#include "calls/whatsapp_call_ringback.h"

#include "plugin_api/call_audio.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace kavelin::message {

namespace call_ringback {
namespace {

constexpr int kRate = 8000;
// The bursts lie in the first second and the rest is silence, so looping the wave repeats the
// pattern every 3 s.
constexpr int kSamples = 3 * kRate;

void putLe32(QByteArray &bytes, quint32 value) {
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

void putLe16(QByteArray &bytes, quint16 value) {
    char raw[2];
    qToLittleEndian(value, raw);
    bytes.append(raw, 2);
}

// `u` is the time into the current burst, or -1 outside both. At t = 0.605, u is 0.005 and the
// gain 0.5; at u = 0.2 the 20 is cut to 1. Ramping from and to zero avoids clicks.
double envelopeAt(double t) {
    double u = -1;
    if (t >= 0 && t < 0.4) u = t;
    else if (t >= 0.6 && t < 1.0) u = t - 0.6;
    if (u < 0) return 0;
    return std::min(1.0, 100 * std::min(u, 0.4 - u));
}

template<typename Step>
void swallow(Step step) {
    try {
        step();
    } catch (...) {
    }
}

} // namespace
} // namespace call_ringback

QByteArray whatsappRingbackWave() {
    using namespace call_ringback;
    const quint32 dataSize = kSamples * 2;
    QByteArray wav;
    wav.reserve(int(44 + dataSize));
    wav.append("RIFF", 4);
    // A RIFF size leaves out the first 8 bytes of the file: 36 + 48,000 = 48,036.
    putLe32(wav, 36 + dataSize);
    wav.append("WAVEfmt ", 8);
    putLe32(wav, 16);
    putLe16(wav, 1);        // PCM
    putLe16(wav, 1);        // mono
    putLe32(wav, kRate);
    putLe32(wav, kRate * 2);
    putLe16(wav, 2);
    putLe16(wav, 16);
    wav.append("data", 4);
    putLe32(wav, dataSize);
    for (int i = 0; i < kSamples; ++i) {
        const double t = double(i) / kRate;
        const double sample = std::sin(2 * std::numbers::pi * 440 * t) * 3276 * envelopeAt(t);
        putLe16(wav, quint16(qint16(std::lround(sample))));
    }
    return wav;
}

WhatsAppCallRingbackAudio::WhatsAppCallRingbackAudio(std::shared_ptr<CallTonePlayer> player)
    : _player(std::move(player)) {}

WhatsAppCallRingbackAudio::~WhatsAppCallRingbackAudio() { dispose(); }

void WhatsAppCallRingbackAudio::armAfterUserGesture() {
    if (_armed || _disposed || !_player) return;
    _armed = true;
    call_ringback::swallow([this]() {
        _player->setVolume(0);
        _player->setSource(whatsappRingbackWave());
        _player->setLooping(true);
        _player->play();
    });
}

void WhatsAppCallRingbackAudio::setRinging(bool ringing) {
    if (_disposed || ringing == _ringing) return;
    // Recorded even without a player, so that ringing() still follows the call.
    _ringing = ringing;
    if (!_player) return;
    call_ringback::swallow([this, ringing]() {
        if (ringing) {
            _player->seekToStart();
            _player->setVolume(kRingingVolume);
            _player->play();
        } else {
            _player->setVolume(0);
            _player->pause();
        }
    });
}

void WhatsAppCallRingbackAudio::dispose() {
    if (_disposed) return;
    // Set first, so the destructor does nothing more after an explicit dispose.
    _disposed = true;
    if (_player) call_ringback::swallow([this]() { _player->dispose(); });
}

} // namespace kavelin::message
