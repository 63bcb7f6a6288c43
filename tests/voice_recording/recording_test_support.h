#pragma once

#include "support/async_test.h"

#include "voice_playback/voice_draft_store.h"
#include "voice_playback/voice_playback_controller.h"
#include "voice_playback/voice_recorder_platform.h"
#include "voice_recorder/voice_recorder_session.h"
#include "plugins/sqlite_box_store.h"
#include "runtime/async/shared_completion.h"
#include "runtime/clock/fake_clock.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace recordingtest {

using namespace kavelin::message;

// 16-bit mono PCM of `ms` at `rate`: a 440 Hz tone at `amplitude` (0..1 of full scale).
inline QByteArray tonePcm(int ms, int rate = 48000, double amplitude = 0.5) {
    const int samples = rate * ms / 1000;
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    auto *out = reinterpret_cast<qint16 *>(pcm.data());
    for (int i = 0; i < samples; ++i) out[i] = qint16(std::lround(32767 * amplitude * std::sin(2 * std::numbers::pi * 440 * i / rate)));
    return pcm;
}

// A microphone of the test: the permission and the device start answer when the test says so,
// and the PCM the test makes goes through the real encoder.
class ScriptedVoiceRecorder final : public PcmVoiceRecorderPlatform {
public:
    Task<bool> hasPermission() override {
        ++permissionAsks;
        if (holdPermission) {
            const SharedCompletion<bool> answer = permission;
            co_return co_await answer;
        }
        co_return allowed;
    }
    Task<void> start(QString path) override {
        if (noDevice) throw VoiceRecorderUnavailable(QStringLiteral("aucun micro détecté"));
        if (!deviceError.empty()) throw std::runtime_error(deviceError);
        if (holdStart) {
            const SharedCompletion<void> gate = deviceStart;
            co_await gate;
        }
        co_await PcmVoiceRecorderPlatform::start(path);
        startedPath = path;
    }
    Task<std::optional<QString>> stop() override {
        ++stops;
        if (holdStop) {
            const SharedCompletion<void> gate = stopGate;
            co_await gate;
        }
        if (failStop) co_return std::nullopt;
        const std::optional<QString> path = co_await PcmVoiceRecorderPlatform::stop();
        if (path) {
            QFile file(*path);
            if (file.open(QIODevice::ReadOnly)) fileBytes = file.readAll();
        }
        co_return path;
    }
    void speak(const QByteArray &pcm) { feed(pcm); }
    void interruptNow() { emit interrupted(); }

    bool allowed = true;
    bool noDevice = false; // the machine has no microphone: the device start is refused
    std::string deviceError; // the audio layer's own failure at the device start, in its words
    bool holdPermission = false;
    bool holdStart = false;
    bool holdStop = false;
    bool failStop = false;
    SharedCompletion<bool> permission;
    SharedCompletion<void> deviceStart;
    SharedCompletion<void> stopGate;
    int permissionAsks = 0;
    int stops = 0;
    std::optional<QString> startedPath;
    QByteArray fileBytes; // the finished file as the stop found it

protected:
    CaptureFormat openCapture() override { return {48000, 1}; }
    void closeCapture() override {}
};

// The shared player's stand-in: plays nothing, says it plays.
class SilentVoicePlayer final : public VoicePlaybackPlayer {
public:
    Task<std::optional<qint64>> setUrl(QString url) override {
        lastUrl = url;
        co_return std::nullopt;
    }
    Task<void> play() override {
        _playing = true;
        co_return;
    }
    Task<void> pause() override {
        _playing = false;
        co_return;
    }
    Task<void> stop() override {
        _playing = false;
        co_return;
    }
    Task<void> seek(qint64 positionMs) override {
        lastSeek = positionMs;
        co_return;
    }
    void setSpeed(double) override {}
    std::optional<qint64> duration() const override { return std::nullopt; }
    bool playing() const override { return _playing; }
    VoicePlaybackProcessingState processingState() const override { return VoicePlaybackProcessingState::ready; }
    QString lastUrl;
    std::optional<qint64> lastSeek;

private:
    bool _playing = false;
};

// One recorder over the scripted microphone, an in-memory draft store, a fake clock and a silent
// shared player; the page's send answers what the test scripts.
struct RecorderRig {
    RecorderRig() : drafts([this]() { return boxes; }, clock), player(std::make_unique<SilentVoicePlayer>(), clock) {}

    VoiceRecorderSession &open(std::function<void(VoiceRecorderSessionInputs &)> adjust = {}) {
        VoiceRecorderSessionInputs inputs;
        inputs.channel = QStringLiteral("whatsapp");
        inputs.conversationId = QStringLiteral("conv-1");
        inputs.currentUserId = [this]() { return user; };
        inputs.makePlatform = [this]() {
            auto made = std::make_unique<ScriptedVoiceRecorder>();
            mic = made.get();
            return made;
        };
        inputs.drafts = &drafts;
        inputs.player = &player;
        inputs.clock = &clock;
        inputs.tempFolder = temp.path();
        inputs.onClose = [this](bool accepted) { closes.append(accepted); };
        inputs.onSend = [this](VoiceNotePayload payload, std::shared_ptr<RecorderSendAttempt> attempt) -> Task<bool> {
            sent.append(payload);
            if (sendHook) co_return co_await sendHook(payload, attempt);
            co_return true;
        };
        if (adjust) adjust(inputs);
        session = std::make_unique<VoiceRecorderSession>(std::move(inputs));
        return *session;
    }
    QStringList leftoverFiles() const { return QDir(temp.path()).entryList(QDir::Files | QDir::NoDotAndDotDot); }
    QString scope() const { return user.value_or(QString()) + QStringLiteral("/whatsapp/conv-1"); }

    FakeClock clock;
    std::shared_ptr<SqliteBoxStore> boxes = SqliteBoxStore::inMemory();
    VoiceDraftStore drafts;
    VoicePlaybackController player;
    QTemporaryDir temp;
    std::optional<QString> user = QStringLiteral("user-1");
    ScriptedVoiceRecorder *mic = nullptr;
    std::unique_ptr<VoiceRecorderSession> session;
    QList<bool> closes;
    QList<VoiceNotePayload> sent;
    std::function<Task<bool>(VoiceNotePayload, std::shared_ptr<RecorderSendAttempt>)> sendHook;
    SharedCompletion<bool> sendGate; // what a held send waits for
};

} // namespace recordingtest
