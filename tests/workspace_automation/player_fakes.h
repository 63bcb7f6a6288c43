/*
 * Stands in for the video and audio players so that a test decides when a load ends and can read
 * back the calls made. Both fakes write to one Log passed by reference, which therefore has to
 * outlive them. A load parks its completion in the log and suspends; settle() takes the oldest
 * one, completes or fails it and runs the event loop. fakes() packs the two factories in the form
 * the preview player accepts.
 */
#pragma once

#include "voice_playback/voice_playback_player.h"
#include "bubbles/bubble_video_player.h"
#include "runtime/async/shared_completion.h"
#include "automation_widgets/kavelin_workspace_automation_preview_player.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QTest>
#include <stdexcept>

namespace playertest {

using namespace kavelin::workspace_automation;
using namespace kavelin::message;

// The players' seams: every call recorded, loads held until the test settles them.
struct Log {
    // Entries are in call order, such as "load <address>", "play" or "seek 0". Volume, speed,
    // looping and stop leave no entry.
    QStringList calls;
    // Raised by each fake's constructor and lowered by its destructor, so 0 means that every
    // player created has also been destroyed.
    int alive = 0;
    // Oldest first. The list holds a copy of the completion that the load awaits, and settling the
    // copy resumes that load.
    QList<SharedCompletion<void>> loads;
    bool failLoad = false;
};

class FakeVideo final : public BubbleVideoPlayer {
public:
    explicit FakeVideo(Log &log) : _log(log) { ++_log.alive; }
    ~FakeVideo() override { --_log.alive; }
    Task<void> initialize() override {
        SharedCompletion<void> done;
        // Added before suspending; after the co_await it would be too late for settle() to find
        // it.
        _log.loads.append(done);
        co_await done;
    }
    // The flag changes before the signal, so a listener that reads isPlaying() gets the new state.
    void play() override { _playing = true; _log.calls << QStringLiteral("play"); emit valueChanged(); }
    void pause() override { _playing = false; _log.calls << QStringLiteral("pause"); emit valueChanged(); }
    void seek(qint64 ms) override { _log.calls << QStringLiteral("seek %1").arg(ms); }
    void setVolume(double) override {}
    void setLooping(bool) override {}
    qint64 positionMs() const override { return 0; }
    qint64 durationMs() const override { return 2000; }
    bool isPlaying() const override { return _playing; }
    double aspectRatio() const override { return 16.0 / 9.0; }
    QImage currentFrame() const override {
        // 160 by 90 agrees with the 16:9 ratio reported above.
        QImage frame(160, 90, QImage::Format_RGB32);
        frame.fill(QColor(40, 120, 200));
        return frame;
    }

private:
    Log &_log;
    bool _playing = false;
};

class FakeAudio final : public VoicePlaybackPlayer {
public:
    explicit FakeAudio(Log &log) : _log(log) { ++_log.alive; }
    ~FakeAudio() override { --_log.alive; }
    Task<std::optional<qint64>> setUrl(QString url) override {
        _log.calls << QStringLiteral("load ") + url;
        SharedCompletion<void> done;
        _log.loads.append(done);
        co_await done;
        _state = VoicePlaybackProcessingState::ready;
        co_return 2000;
    }
    // Unlike the video fake, play and pause emit nothing here, so a listener hears only of the
    // end, through finish().
    Task<void> play() override {
        _log.calls << QStringLiteral("play");
        _playing = true;
        co_return;
    }
    Task<void> pause() override {
        _log.calls << QStringLiteral("pause");
        _playing = false;
        co_return;
    }
    Task<void> stop() override { co_return; }
    Task<void> seek(qint64 ms) override {
        _log.calls << QStringLiteral("seek %1").arg(ms);
        // Seeking leaves the completed state, which makes a replay after the end possible; in
        // other states it changes nothing.
        if (_state == VoicePlaybackProcessingState::completed) _state = VoicePlaybackProcessingState::ready;
        co_return;
    }
    void setSpeed(double) override {}
    std::optional<qint64> duration() const override { return 2000; }
    bool playing() const override { return _playing; }
    VoicePlaybackProcessingState processingState() const override { return _state; }
    // Plays the part of a clip reaching its end. State and flag are set before the signal so that
    // listeners see a stopped, completed player.
    void finish() {
        _playing = false;
        _state = VoicePlaybackProcessingState::completed;
        emit playerStateChanged(_state);
    }

private:
    Log &_log;
    bool _playing = false;
    VoicePlaybackProcessingState _state = VoicePlaybackProcessingState::loading;
};

// The audio pointer is filled only when the factory runs, and it does not own the player: it is
// valid until the owner of the unique_ptr destroys it. The video factory ignores its address, so a
// video load adds no entry to calls.
inline KavelinAutomationPreviewPlayer::Players fakes(Log &log, FakeAudio **audio = nullptr) {
    return {[&log](const QUrl &) -> std::unique_ptr<BubbleVideoPlayer> { return std::make_unique<FakeVideo>(log); },
            [&log, audio]() -> std::unique_ptr<VoicePlaybackPlayer> {
                auto player = std::make_unique<FakeAudio>(log);
                if (audio) *audio = player.get();
                return player;
            }};
}

inline void settle(Log &log, bool ok = true) {
    // A failing QVERIFY returns from this helper only; the calling test carries on with its next
    // line.
    QVERIFY(!log.loads.isEmpty());
    SharedCompletion<void> load = log.loads.takeFirst();
    if (ok) load.complete();
    else load.fail(std::make_exception_ptr(std::runtime_error("format refused")));
    QCoreApplication::processEvents();
}

} // namespace playertest
