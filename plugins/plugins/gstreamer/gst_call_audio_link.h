#pragma once

#include "plugin_api/call_audio.h"

#include <QString>
#include <functional>
#include <memory>

// Where a call's audio comes from and goes to, as GStreamer launch descriptions.
struct GstCallAudioDevices {
    QString source;
    QString sink;
};

// One call's audio over GStreamer's webrtcbin: the source through a volume element (the mute), Opus
// in one bundled audio line with RTCP multiplexed, no ICE server; the remote audio to the sink.
// webrtcbin reports from its own threads; every report is queued to the Qt thread, and none acts
// once the link is closed.
class GstCallAudioLink final : public CallAudioLink {
public:
    static constexpr int kGatheringTimeoutMs = 10'000;

    GstCallAudioLink(GstCallAudioDevices devices, std::function<void()> onConnected, std::function<void()> onDisconnected);
    ~GstCallAudioLink() override;
    GstCallAudioLink(const GstCallAudioLink &) = delete;
    GstCallAudioLink &operator=(const GstCallAudioLink &) = delete;

    Task<QString> createAudioOffer() override;
    Task<void> applyAudioAnswer(QString sdp) override;
    void mute(bool muted) override;
    Task<void> close() override;

    // Whether the pipeline was made and has since been taken down to the NULL state.
    bool pipelineReleased() const;

    struct Shared;

private:
    std::shared_ptr<Shared> _shared;
};
