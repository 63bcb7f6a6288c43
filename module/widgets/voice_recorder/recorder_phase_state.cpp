/*
 * Holds the transitions and derived answers of the recorder's shared state. A start goes through
 * resetForStart and then markStartReady or markStartFailed; after that the note moves between
 * recording, paused and review until it is accepted. The flags and the phase are separate fields,
 * so the transitions set them together, and the queries combine them to decide what may be sent
 * and shown.
 */
#include "voice_recorder/recorder_phase_state.h"

#include "runtime/ids/uuid.h"

#include <algorithm>

namespace kavelin::message {

// Drops the draft id as well, so the new recording gets its own draft instead of overwriting the
// previous one.
void RecorderPhaseState::resetForStart() {
    draftId.reset();
    path.reset();
    bytes.reset();
    notice.reset();
    error.reset();
    durationMs = 0;
    preparing = sendRequested = sending = accepted = paused = false;
    autoplayRequest = 0;
    mimeType = kRecorderDefaultMime;
    samples.clear();
    phase = RecorderPhase::recording;
    // The phase already says recording, but the recording flag stays false until markStartReady;
    // meanwhile canSend is false.
    starting = true;
    recording = false;
}

void RecorderPhaseState::markStartReady() {
    starting = false;
    recording = true;
    paused = false;
    phase = RecorderPhase::recording;
}

void RecorderPhaseState::markStartFailed(const QString &message) {
    error = message;
    starting = false;
    recording = false;
}

// Clears activity flags only; note, draft id, error and phase remain until the next reset.
void RecorderPhaseState::markCancelled() { starting = recording = paused = sendRequested = preparing = false; }

// The recording flag stays true, so a paused note can still be sent while the indicator reads
// stopped.
void RecorderPhaseState::enterPaused() {
    paused = true;
    phase = RecorderPhase::paused;
}

void RecorderPhaseState::enterRecording() {
    paused = false;
    phase = RecorderPhase::recording;
}

void RecorderPhaseState::enterReview() {
    // With recording cleared, canSend now depends on whether the state holds a usable source.
    starting = recording = paused = false;
    phase = RecorderPhase::review;
}

void RecorderPhaseState::markAccepted() {
    // Stays set until resetForStart, which keeps the same note from being sent twice.
    accepted = true;
    sendRequested = false;
    error.reset();
    notice = QStringLiteral("Note ajoutée à la conversation.");
}

QList<double> RecorderPhaseState::snapshotSamples() const {
    QList<double> out;
    out.reserve(samples.size());
    // Works on a copy: 1.3 comes out as 1.0 while the stored level is unchanged.
    for (double v : samples) out.append(std::clamp(v, 0.0, 1.0));
    return out;
}

bool RecorderPhaseState::hasUsableSource() const {
    // Bytes decide alone once present: empty bytes mean no source even when a path is set.
    if (bytes) return !bytes->isEmpty();
    return path && !path->trimmed().isEmpty();
}

bool RecorderPhaseState::canSend() const {
    if (accepted || starting || preparing || sending || sendRequested) return false;
    // A live recording can be sent before any path or bytes exist.
    return recording || hasUsableSource();
}

bool RecorderPhaseState::showRecoveryActions() const {
    return phase == RecorderPhase::review && hasUsableSource() && !accepted && !starting && !preparing && !sending &&
           !sendRequested && error && !error->trimmed().isEmpty();
}

RecorderIndicatorPhase RecorderPhaseState::indicatorPhase() const {
    // The order settles overlaps: starting hides everything else, and a send asked for during a
    // recording shows as sending, not recording.
    if (starting) return RecorderIndicatorPhase::starting;
    if (sending || sendRequested) return RecorderIndicatorPhase::sending;
    if (!recording || paused || preparing) return RecorderIndicatorPhase::stopped;
    return RecorderIndicatorPhase::recording;
}

QString RecorderPhaseState::ensureDraftId() {
    // Made once and then kept, so repeated saves and a download of the same note share one id.
    if (!draftId) draftId = uuid::v4().toLower();
    return *draftId;
}

QString recorderStatusLabel(RecorderIndicatorPhase phase) {
    switch (phase) {
    case RecorderIndicatorPhase::starting: return QStringLiteral("Démarrage du micro…");
    case RecorderIndicatorPhase::recording: return QStringLiteral("Enregistrement");
    case RecorderIndicatorPhase::stopped: return QStringLiteral("Arrêté");
    case RecorderIndicatorPhase::sending: return QStringLiteral("Préparation et envoi…");
    }
    // Reached only by a value outside the enum. Having no default case lets compilers warn when a
    // new phase lacks a label.
    return {};
}

QColor recorderStatusColor(RecorderIndicatorPhase phase) {
    // fromHslF expects a hue from 0 to 1, hence 341 degrees divided by 360. The other phases share
    // one grey.
    if (phase == RecorderIndicatorPhase::starting) return QColor::fromHslF(341.0 / 360.0, 0.8, 0.49);
    return QColor(0x75, 0x75, 0x75);
}

} // namespace kavelin::message
