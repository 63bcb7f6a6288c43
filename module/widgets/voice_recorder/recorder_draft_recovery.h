#pragma once

#include "voice_recorder/recorder_phase_state.h"
#include "runtime/async/task.h"

#include <QString>
#include <functional>
#include <optional>

class Clock;

namespace kavelin::message {

class VoiceDraftStore;

// Keeps the inline recorder's note in the local voice draft store under "<user>/<channel>/
// <conversation>" so that a failed send, a closed window or a change of conversation loses
// nothing; restores the newest draft at the next opening, removes it at cancel and remembers the
// notes the page took in this process.
class RecorderDraftRecovery final {
public:
    struct Inputs {
        std::optional<QString> channel;
        std::optional<QString> conversationId;
        std::function<std::optional<QString>()> currentUserId; // the signed-in user, none signed out
        VoiceDraftStore *store = nullptr;                       // none: the process-wide store
        Clock *clock = nullptr;                                 // none: the shared clock
    };
    static constexpr qint64 kRestoreLimitMicros = 4'000'000;

    RecorderDraftRecovery(RecorderPhaseState &state, Inputs inputs);

    // None without a signed-in user or a conversation, and once another user than the first seen
    // is signed in.
    std::optional<QString> scope();
    // Reads the recorded file into the state's bytes (then removes that temporary file when the
    // draft store holds them) and stores the draft. Fails with "VOICE_DRAFT_ACCOUNT_CHANGED" when
    // the user changed; a failing store sets the state's error and passes its failure on.
    Task<void> save(QString stage = QStringLiteral("ready"));
    // True when a draft is now in the state (in review, with its notice).
    Task<bool> restore();
    void markHandedOff();
    Task<void> discard();
    // Saves the note in the Downloads folder; a failure is the state's error. The answer is the
    // saved file's path, none on failure.
    Task<std::optional<QString>> download();

    static bool isHandedOff(const QString &scopedId);

private:
    VoiceDraftStore &store() const;
    RecorderPhaseState &_state;
    Inputs _inputs;
    std::optional<QString> _boundAccountId;
};

} // namespace kavelin::message
