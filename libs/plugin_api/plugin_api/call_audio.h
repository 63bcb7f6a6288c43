#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

// The media of one audio-only call over WebRTC: the microphone, the peer connection (no ICE
// server, one bundled audio line, RTCP multiplexed) and the player of the remote audio. Made once
// per call; its events reach the callbacks on the Qt thread.
class CallAudioLink {
public:
    virtual ~CallAudioLink() = default;
    // The local offer once ICE gathering is complete (at most 10 s), candidates included; a
    // failure (microphone refused, no peer connection, gathering late) closes the link.
    virtual Task<QString> createAudioOffer() = 0;
    // The remote description of type "answer".
    virtual Task<void> applyAudioAnswer(QString sdp) = 0;
    virtual void mute(bool muted) = 0;
    // Releases the microphone, the peer connection and the player; only the first call acts.
    virtual Task<void> close() = 0;
};

// A player of a short tone held in memory (a WAV file's bytes).
class CallTonePlayer {
public:
    virtual ~CallTonePlayer() = default;
    virtual void setSource(const QByteArray &wav) = 0;
    virtual void setLooping(bool looping) = 0;
    virtual void setVolume(double volume) = 0; // 0 … 1
    virtual void seekToStart() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void dispose() = 0;
};

// The platform's call audio: absent where the WebRTC media stack is not built, and then no call
// can be placed.
class CallAudioEngine {
public:
    static constexpr const char *pluginName = "call_audio";
    virtual ~CallAudioEngine() = default;
    // Whether a call can be placed. An engine may open its media stack only when first asked:
    // false when that stack, or an element a call needs, is missing.
    virtual bool available() { return true; }
    // `onConnected` when the peer connection reports connected; `onDisconnected` when it fails or
    // drops, or when the remote audio cannot be attached.
    virtual std::shared_ptr<CallAudioLink> createLink(std::function<void()> onConnected,
                                                      std::function<void()> onDisconnected) = 0;
    virtual std::shared_ptr<CallTonePlayer> createTonePlayer() = 0;
};
