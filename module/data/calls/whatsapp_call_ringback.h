#pragma once

#include <QByteArray>
#include <memory>

class CallTonePlayer;

namespace kavelin::message {

// The ringback tone: a 3 s mono 16-bit WAV at 8 kHz (48,044 bytes), two 0.4 s bursts of 440 Hz
// with 10 ms ramps, made anew at each call.
QByteArray whatsappRingbackWave();

// Plays the ringback while the customer's phone rings. Armed from the agent's press (silently,
// at volume 0, so that later starts are not refused as unprompted playback); every failure of the
// player is swallowed: without a working player the call simply has no tone.
class WhatsAppCallRingbackAudio final {
public:
    static constexpr double kRingingVolume = 0.7;

    explicit WhatsAppCallRingbackAudio(std::shared_ptr<CallTonePlayer> player);
    ~WhatsAppCallRingbackAudio();
    WhatsAppCallRingbackAudio(const WhatsAppCallRingbackAudio &) = delete;
    WhatsAppCallRingbackAudio &operator=(const WhatsAppCallRingbackAudio &) = delete;

    // Only the first call arms.
    void armAfterUserGesture();
    void setRinging(bool ringing);
    bool ringing() const { return _ringing; }
    void dispose();

private:
    std::shared_ptr<CallTonePlayer> _player;
    bool _armed = false;
    bool _disposed = false;
    bool _ringing = false;
};

} // namespace kavelin::message
