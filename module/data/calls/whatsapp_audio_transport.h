#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QString>
#include <memory>

class CallAudioLink;

namespace kavelin::message {

// In the order a call passes them; ended can follow any phase.
enum class WhatsAppAudioPhase { idle, preparing, prepared, connecting, connected, ended };

// The shape both the local offer and WhatsApp's answer must have before use: one audio line over
// UDP/TLS/RTP/SAVPF, sending and receiving, RTCP multiplexed, Opus at 48 kHz stereo, a SHA-256
// fingerprint and ICE credentials; at most 64 KiB.
bool whatsAppSdpIsValid(const QString &sdp);

// One call's audio link with its phase, the mute setting and the SDP checks. Used once: after
// end() nothing can be prepared again. Copies share one state, so a task in flight keeps it.
class WhatsAppAudioTransport final {
public:
    explicit WhatsAppAudioTransport(std::shared_ptr<CallAudioLink> audio);

    WhatsAppAudioPhase phase() const;
    bool muted() const;

    // The checked local offer; idle → preparing → prepared. Fails with "AUDIO_ALREADY_STARTED",
    // "AUDIO_PREPARATION_FAILED", "AUDIO_ENDED" or "INVALID_AUDIO_SESSION", the transport then ended.
    Task<QString> prepareAfterUserGesture() const;
    // Checks and applies WhatsApp's answer; prepared → connecting. A failure ends the transport.
    Task<void> applyAnswer(QString sdp) const;
    // connecting → connected; any other phase stays.
    void mediaConnected() const;
    // Ignored once ended; before preparation it takes effect when the tracks exist.
    void setMuted(bool muted) const;
    // Phase ended at every call; the audio is closed once and every call hands back that result.
    Task<void> end() const;

    struct State;

private:
    std::shared_ptr<State> _state;
};

} // namespace kavelin::message
