#pragma once

#include "plugin_api/call_audio.h"
#include "plugins/gstreamer/gst_call_audio_link.h"

// The call audio of this platform over GStreamer: webrtcbin for the link, Qt Multimedia for the
// ringback. Which devices a link uses is the host's setting: the system's own in the program, a
// test tone and a discarding sink in tests and CI, which have no sound card.
class GstCallAudioEngine final : public CallAudioEngine {
public:
    // The system's microphone and speakers.
    static GstCallAudioDevices systemDevices();
    // A live 440 Hz tone and a sink that discards.
    static GstCallAudioDevices testDevices();
    // The engine, or none when GStreamer or an element a call needs is missing.
    static std::shared_ptr<GstCallAudioEngine> create(GstCallAudioDevices devices);

    explicit GstCallAudioEngine(GstCallAudioDevices devices);

    std::shared_ptr<CallAudioLink> createLink(std::function<void()> onConnected,
                                              std::function<void()> onDisconnected) override;
    std::shared_ptr<CallTonePlayer> createTonePlayer() override;

private:
    GstCallAudioDevices _devices;
};
