#pragma once

#include "voice_recorder/recorder_draft_recovery.h"
#include "voice_recorder/recorder_phase_state.h"
#include "voice_recorder/recorder_send_attempt.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Clock;

namespace kavelin::message {

class VoiceDraftStore;
class VoicePlaybackController;
class VoiceRecorderPlatform;
class VoiceRecorderSampling;
struct VoiceTrack;

// The note handed to the page: an in-memory file with its own name, or a file at a path.
struct VoiceNotePayload {
    QString fileName; // "voice_<draft id>.m4a": the outbox finds the local draft by it
    QByteArray bytes; // empty: the file at `path`
    std::optional<QString> path;
    qint64 durationMs = 1;
    QString mimeType = kRecorderNoteMime;

    // A file of the note under its own name for a send path that uploads from disk: the file at
    // `path` when it already has that name, else the bytes written owner-only into `folder`
    // (none: "voice_outbox" in the application's local data). Throws std::runtime_error.
    QString fileOnDisk(QString folder = {}) const;
};

// The page's send operation: true when the page took the note.
using VoiceNoteSend = std::function<Task<bool>(VoiceNotePayload payload, std::shared_ptr<RecorderSendAttempt> attempt)>;

// What one recorder is opened with.
struct VoiceRecorderSessionInputs {
    std::function<Task<bool>()> startGuard; // asked at opening and before every start
    std::optional<QString> channel;
    std::optional<QString> conversationId; // none: no local draft
    VoiceNoteSend onSend;
    bool inlinePresentation = true;
    std::function<void(bool accepted)> onClose;
    std::function<std::optional<QString>()> currentUserId;
    std::function<std::unique_ptr<VoiceRecorderPlatform>()> makePlatform; // none: the desktop microphone
    std::function<void()> playClick;                                    // optional start sound
    VoiceDraftStore *drafts = nullptr;                                  // none: the process-wide store
    VoicePlaybackController *player = nullptr;                          // none: the shared player
    Clock *clock = nullptr;                                             // none: the shared clock
    QString tempFolder;                                                 // none: the platform's
};

// One recorder, from opening to closing: the start gate, recording with its stopwatch and live
// levels, the stop into review, the local draft, the review track, the send through the page's
// callback, cancel and re-record. Every action re-checks its own flags, so a double tap is
// harmless; stale work (a start overtaken by a cancel, a destroyed recorder) changes nothing.
class VoiceRecorderSession final : public QObject {
    Q_OBJECT
public:
    using Send = VoiceNoteSend;
    using Inputs = VoiceRecorderSessionInputs;
    static constexpr qint64 kDraftSaveLimitMicros = 5'000'000;

    explicit VoiceRecorderSession(Inputs inputs, QObject *parent = nullptr);
    ~VoiceRecorderSession() override;

    const RecorderPhaseState &state() const { return _state; }
    bool isClosed() const { return _closed; }
    // The stopwatch: recorded time so far (paused time excluded).
    qint64 elapsedMs() const;
    const Inputs &inputs() const { return _inputs; }

    // The opening: the guard, then a restored draft in review, else a new recording.
    Task<void> initialize();
    Task<void> start();
    Task<void> pause();
    Task<void> resume();
    Task<void> stopRecording(bool toReview = true);
    Task<void> preview();
    Task<void> send();
    Task<void> cancel();
    Task<void> restart();
    Task<void> download();

    // The review's track on the shared player, or none without a note.
    std::optional<VoiceTrack> reviewTrack();
    void toggleReview();
    Task<void> seekReview(double fraction);
    std::optional<QString> reviewTrackId() const;
    VoicePlaybackController &player() const;
    static bool isReviewTrackId(const std::optional<QString> &id);

signals:
    void changed();
    void closed(bool accepted);

private:
    void refresh();
    void close(bool accepted);
    bool isCurrent(quint64 token) const { return _gate.isCurrent(token) && !_closed; }
    Task<void> nativeStart(quint64 token);
    Task<void> innerStop(bool toReview);
    Task<void> nativeStop(bool toReview);
    void enterReview(const QString &path);
    Task<void> persistDraft(QString stage);
    Task<void> sendPreparedNow();
    Task<void> resumePendingSend();
    VoiceNotePayload payloadFromState();
    QString buildPath() const;
    void startStopwatch();
    void stopStopwatch();
    void cacheWaveform(const QString &path) const;
    void stopReviewPlayback();
    void removeReviewFile();

    Inputs _inputs;
    RecorderPhaseState _state;
    RecorderStartGate _gate;
    std::unique_ptr<RecorderDraftRecovery> _recovery;
    std::unique_ptr<VoiceRecorderPlatform> _platform;
    VoiceRecorderSampling *_sampling = nullptr;
    std::optional<SharedCompletion<void>> _stopOperation;
    quint64 _stopGeneration = 0;
    qint64 _stopwatchMicros = 0;
    std::optional<qint64> _stopwatchSince;
    bool _busy = false;
    bool _closed = false;
    std::optional<QString> _recordedFile; // the temporary recording while it is still needed
    QString _reviewFile;                  // the private copy of the bytes the review plays
    QString _reviewFileKey;
};

} // namespace kavelin::message
