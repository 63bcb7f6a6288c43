#pragma once

#include "plugin_api/call_audio.h"

#include <functional>
#include <memory>
#include <optional>

// A call audio engine made at its first use, not at the program's start: opening the media
// stack (GStreamer's registry read, its elements looked up) cost the start about 15 ms and
// 3 MB, and most runs never place a call. `open` runs once, at the first ask; none means no
// call can be placed.
class DeferredCallAudioEngine final : public CallAudioEngine {
public:
    using Opener = std::function<std::shared_ptr<CallAudioEngine>()>;
    explicit DeferredCallAudioEngine(Opener open);

    bool available() override;
    // The opened engine's; none while it is not available.
    std::shared_ptr<CallAudioLink> createLink(std::function<void()> onConnected,
                                              std::function<void()> onDisconnected) override;
    std::shared_ptr<CallTonePlayer> createTonePlayer() override;

private:
    const std::shared_ptr<CallAudioEngine> &opened();

    Opener _open;
    std::optional<std::shared_ptr<CallAudioEngine>> _engine;
};
