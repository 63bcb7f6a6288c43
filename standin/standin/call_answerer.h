#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace standin {

// WhatsApp's end of one audio call: its own WebRTC endpoint (no ICE server, one bundled Opus
// line) that answers the client's offer, sends silence and meters what it hears. Its events
// reach the callbacks on the Qt thread; none after close().
class CallAnswerer {
public:
    struct Events {
        std::function<void(const QString &sdp)> answered; // the answer, gathering complete
        std::function<void()> connected;                  // the link is up
        std::function<void()> failed;                     // no answer could be made, or the link dropped
        std::function<void(double rmsDb)> heard;          // the loudest channel, ten times a second
    };

    // Whether this build has the media stack; without it no call is answered with media.
    static bool available();
    // An answerer working on `offer`, or none when not available.
    static std::shared_ptr<CallAnswerer> answer(const QString &offer, Events events);

    virtual ~CallAnswerer() = default;
    // Takes the pipeline down; safe more than once.
    virtual void close() = 0;
};

} // namespace standin
