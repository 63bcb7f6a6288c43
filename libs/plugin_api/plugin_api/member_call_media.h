#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QString>
#include <functional>
#include <memory>
#include <optional>

// The media of one call between two members, peer to peer over WebRTC (unified plan, one STUN
// server): the microphone (and the user-facing camera for a video call), the peer connection and
// the remote stream. Its events reach the callbacks on the Qt thread.
class MemberCallPeer {
public:
    struct Candidate {
        QString candidate;
        std::optional<QString> sdpMid;
        std::optional<int> sdpMLineIndex;
    };
    struct Events {
        std::function<void(const Candidate &)> localCandidate; // only candidates with text
        std::function<void()> remoteStream;                    // a remote track came with a stream
        std::function<void()> connected;
        std::function<void()> lost; // failed or disconnected
    };

    virtual ~MemberCallPeer() = default;
    // Opens the microphone (and the camera when `video`) and adds its tracks to the connection.
    virtual Task<void> openLocalMedia(bool video) = 0;
    // Sets the remote offer, makes the answer, sets it as the local description: its SDP and type.
    virtual Task<std::pair<QString, QString>> answerOffer(QString sdp, QString type) = 0;
    virtual Task<void> setRemoteAnswer(QString sdp, QString type) = 0;
    virtual Task<void> addCandidate(Candidate candidate) = 0;
    virtual bool hasLocalStream() const = 0;
    virtual bool hasRemoteStream() const = 0;
    virtual void enableAudio(bool enabled) = 0;
    virtual void enableVideo(bool enabled) = 0;
    virtual Task<void> switchCamera() = 0;
    virtual Task<void> routeToSpeaker(bool speaker) = 0;
    // Stops every local and remote track and closes the connection.
    virtual Task<void> close() = 0;
};

// The platform's member-call media: absent where the WebRTC media stack is not built, and then
// a member call cannot start.
class MemberCallEngine {
public:
    static constexpr const char *pluginName = "member_call_media";
    virtual ~MemberCallEngine() = default;
    virtual std::shared_ptr<MemberCallPeer> createPeer(QString stunUrl, MemberCallPeer::Events events) = 0;
};
