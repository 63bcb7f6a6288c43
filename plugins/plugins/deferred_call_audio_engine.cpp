/*
 * Puts off making the real call audio engine until something asks for it, then passes each request
 * on. All three public methods go through `opened`, which keeps the result, even a negative one.
 */
#include "plugins/deferred_call_audio_engine.h"

DeferredCallAudioEngine::DeferredCallAudioEngine(Opener open) : _open(std::move(open)) {}

const std::shared_ptr<CallAudioEngine> &DeferredCallAudioEngine::opened() {
    // The outer optional tells whether the opener has run, the inner pointer whether an engine
    // came of it. An empty pointer is therefore a final answer.
    if (!_engine) {
        std::shared_ptr<CallAudioEngine> engine = _open ? _open() : nullptr;
        // Drops whatever the opener captured. If it throws, this is not reached and the next ask
        // tries again.
        _open = nullptr;
        if (engine && !engine->available()) engine.reset();
        _engine = std::move(engine);
    }
    return *_engine;
}

bool DeferredCallAudioEngine::available() { return bool(opened()); }

std::shared_ptr<CallAudioLink> DeferredCallAudioEngine::createLink(std::function<void()> onConnected,
                                                                   std::function<void()> onDisconnected) {
    const std::shared_ptr<CallAudioEngine> &engine = opened();
    return engine ? engine->createLink(std::move(onConnected), std::move(onDisconnected)) : nullptr;
}

std::shared_ptr<CallTonePlayer> DeferredCallAudioEngine::createTonePlayer() {
    const std::shared_ptr<CallAudioEngine> &engine = opened();
    return engine ? engine->createTonePlayer() : nullptr;
}
