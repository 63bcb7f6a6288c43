#pragma once

#include "plugin_api/call_audio.h"
#include "runtime/async/shared_completion.h"

#include <QStringList>
#include <optional>
#include <stdexcept>

// The platform's side of a call, scripted: a WebRTC link whose offer is a fixed valid SDP (at
// once, or when the test releases it), and a tone player that records what it was told.

inline QString validCallSdp(const QString &extra = {}) {
    return QStringLiteral("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                          "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n"
                          "a=rtpmap:111 opus/48000/2\r\na=sendrecv\r\na=rtcp-mux\r\n"
                          "a=fingerprint:sha-256 AB:CD\r\na=ice-ufrag:abcd\r\na=ice-pwd:secretsecret\r\n"
                          "a=candidate:1 1 UDP 2122252543 127.0.0.1 40000 typ host\r\n") +
           extra;
}

class ScriptedAudioLink final : public CallAudioLink {
public:
    QString offer = validCallSdp();
    bool holdOffer = false;        // the offer waits for releaseOffer()
    bool failOffer = false;
    bool failClose = false;
    QStringList applied;
    QList<bool> mutes;
    int closes = 0;

    Task<QString> createAudioOffer() override {
        if (holdOffer) co_await _offerReleased;
        if (closes > 0) throw std::runtime_error("closed");
        if (failOffer) throw std::runtime_error("microphone refused");
        co_return offer;
    }
    Task<void> applyAudioAnswer(QString sdp) override {
        applied.append(sdp);
        co_return;
    }
    void mute(bool muted) override { mutes.append(muted); }
    Task<void> close() override {
        ++closes;
        _offerReleased.complete();
        if (failClose) throw std::runtime_error("device busy");
        co_return;
    }
    void releaseOffer() { _offerReleased.complete(); }

private:
    SharedCompletion<void> _offerReleased;
};

class ScriptedTonePlayer final : public CallTonePlayer {
public:
    QStringList calls; // "source 48044", "loop", "volume 0.7", "seek", "play", "pause", "dispose"
    double volume = -1;
    bool playing = false;

    void setSource(const QByteArray &wav) override { calls.append(QStringLiteral("source %1").arg(wav.size())); }
    void setLooping(bool looping) override { calls.append(looping ? QStringLiteral("loop") : QStringLiteral("once")); }
    void setVolume(double value) override {
        volume = value;
        calls.append(QStringLiteral("volume %1").arg(value));
    }
    void seekToStart() override { calls.append(QStringLiteral("seek")); }
    void play() override {
        playing = true;
        calls.append(QStringLiteral("play"));
    }
    void pause() override {
        playing = false;
        calls.append(QStringLiteral("pause"));
    }
    void dispose() override { calls.append(QStringLiteral("dispose")); }
};

// The platform's call audio as a test installs it: the links and players it made, and the link
// events of the last call.
class ScriptedCallAudioEngine final : public CallAudioEngine {
public:
    std::shared_ptr<ScriptedAudioLink> link;
    std::shared_ptr<ScriptedTonePlayer> player;
    std::function<void()> connected;
    std::function<void()> disconnected;
    bool ready = true; // false: the media stack or an element a call needs is missing
    int availabilityAsks = 0;

    bool available() override {
        ++availabilityAsks;
        return ready;
    }
    std::shared_ptr<CallAudioLink> createLink(std::function<void()> onConnected, std::function<void()> onDisconnected) override {
        link = std::make_shared<ScriptedAudioLink>();
        connected = std::move(onConnected);
        disconnected = std::move(onDisconnected);
        return link;
    }
    std::shared_ptr<CallTonePlayer> createTonePlayer() override {
        player = std::make_shared<ScriptedTonePlayer>();
        return player;
    }
};
