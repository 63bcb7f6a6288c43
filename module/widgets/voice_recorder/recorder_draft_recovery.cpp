/*
 * Moves a recorded note between the recorder's shared phase state and the local draft store.
 * Saving, restoring, marking and discarding all start from scope(), which builds the storage key
 * and refuses to go on once the account differs from the first one seen. restore puts a stored
 * draft back into the state for review, while download works from the state alone and needs no
 * account. A process-wide set of handed-off ids keeps a queued note from being offered again while
 * its send may still be under way.
 */
#include "voice_recorder/recorder_draft_recovery.h"

#include "voice_playback/voice_draft_store.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/clock.h"
#include "runtime/diagnostics/debug_log.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <stdexcept>

namespace kavelin::message {

namespace {

// Notes the page took in this process, as "<scope>/<draft id>": never restored again here.
QSet<QString> &handedOff() {
    // Lives in memory until the process ends, so after a restart a queued draft can be restored
    // again.
    static QSet<QString> set;
    return set;
}

// Tells a file that cannot be opened (none) from an empty one (empty bytes): save throws for the
// first and stores nothing for the second.
std::optional<QByteArray> readFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

} // namespace

RecorderDraftRecovery::RecorderDraftRecovery(RecorderPhaseState &state, Inputs inputs)
    : _state(state), _inputs(std::move(inputs)) {}

VoiceDraftStore &RecorderDraftRecovery::store() const {
    return _inputs.store ? *_inputs.store : VoiceDraftStore::instance();
}

bool RecorderDraftRecovery::isHandedOff(const QString &scopedId) { return handedOff().contains(scopedId); }

std::optional<QString> RecorderDraftRecovery::scope() {
    const std::optional<QString> user = _inputs.currentUserId ? _inputs.currentUserId() : std::nullopt;
    if (!user || user->isEmpty()) return std::nullopt;
    if (!_inputs.conversationId || _inputs.conversationId->trimmed().isEmpty()) return std::nullopt;
    // The first complete call binds this object to its user. Signing in as another user later
    // yields none, so a note cannot be stored under the wrong account.
    if (!_boundAccountId) _boundAccountId = *user;
    else if (*_boundAccountId != *user) return std::nullopt;
    // A missing channel is written as the word null: user u1 and conversation c9 give
    // "u1/null/c9". Stored drafts are found by this key, so changing its form would orphan them.
    return *user + QLatin1Char('/') + _inputs.channel.value_or(QStringLiteral("null")) + QLatin1Char('/') +
           *_inputs.conversationId;
}

Task<void> RecorderDraftRecovery::save(QString stage) {
    const std::optional<QString> scoped = scope();
    // Checked before the file is read. Signing out after a first use ends here too; if no account
    // was ever bound, the bytes are still loaded but nothing is stored.
    if (!scoped && _boundAccountId) throw std::runtime_error("VOICE_DRAFT_ACCOUNT_CHANGED");
    std::optional<QString> recordedFile;
    // Bytes already in memory win over the path, so a second save or a restored draft does not
    // read a file again.
    if (!_state.bytes && _state.path && !_state.path->trimmed().isEmpty()) {
        const std::optional<QByteArray> read = readFile(*_state.path);
        if (!read) throw std::runtime_error("VOICE_FILE_UNREADABLE");
        _state.bytes = *read;
        _state.mimeType = kRecorderNoteMime;
        // Set only when the file was read in this call, and so the only file this call may delete.
        // A failed store rethrows before the removal.
        recordedFile = *_state.path;
    }
    if (!_state.bytes || _state.bytes->isEmpty() || !scoped) co_return;
    const VoiceDraft draft(_state.ensureDraftId(), _state.mimeType, stage, *_state.bytes, _state.durationMs,
                           QDateTime::currentMSecsSinceEpoch());
    try {
        co_await store().save(*scoped, draft);
    } catch (...) {
        // The bytes stay in the state after this failure, so download can still write them out.
        _state.error = QStringLiteral("Sauvegarde locale impossible. Téléchargez la note avant de fermer.");
        throw;
    }
    // The bytes are now in memory and in the store: the temporary recording is not needed.
    if (recordedFile) QFile::remove(*recordedFile);
}

Task<bool> RecorderDraftRecovery::restore() {
    const std::optional<QString> scoped = scope();
    if (!scoped) co_return false;
    std::optional<VoiceDraft> found;
    try {
        VoiceDraftStore *target = &store();
        const QString lookupScope = *scoped;
        // Captures the store pointer and its own copy of the key rather than references to locals,
        // so the lookup does not depend on this coroutine's frame.
        auto lookup = [target, lookupScope](AbortSignal) { return target->latest(lookupScope); };
        // The limit is in microseconds: 4000000 is 4 seconds. A timeout or a store failure counts
        // as no draft, so opening the recorder is not held up.
        found = co_await withTimeout<std::optional<VoiceDraft>>(
            _inputs.clock ? *_inputs.clock : Clock::shared(), kRestoreLimitMicros, lookup, QStringLiteral("voice_draft_restore"));
    } catch (...) {
        debuglog::write(QStringLiteral("[Voice]"), QStringLiteral("draft lookup failed; recording anew"));
        co_return false;
    }
    // The scope is computed again because the user may have changed during the wait; the draft
    // found then belongs to someone else.
    if (!found || scope() != scoped || found->bytes().isEmpty()) co_return false;
    // Only the queued stage is skipped: a draft saved again as ready comes back even if its id was
    // handed off.
    if (found->stage() == QLatin1String("queued") && isHandedOff(*scoped + QLatin1Char('/') + found->id())) co_return false;
    _state.draftId = found->id();
    _state.bytes = found->bytes();
    _state.mimeType = found->mime();
    _state.durationMs = found->duration();
    _state.path = found->fileName();
    _state.starting = false;
    _state.enterReview();
    _state.error.reset();
    _state.notice = found->stage() == QLatin1String("queued")
                        ? QStringLiteral("Note sauvegardée. Vérifiez la bulle avant de réessayer.")
                        : QStringLiteral("Brouillon vocal récupéré sur cet appareil.");
    co_return true;
}

void RecorderDraftRecovery::markHandedOff() {
    const std::optional<QString> scoped = scope();
    // The key must be built exactly as in restore, scope then slash then draft id, or the lookup
    // there misses it.
    if (scoped && _state.draftId) handedOff().insert(*scoped + QLatin1Char('/') + *_state.draftId);
}

// Removes the stored copy only; the state keeps its id and bytes, and a store failure reaches the
// caller.
Task<void> RecorderDraftRecovery::discard() {
    const std::optional<QString> scoped = scope();
    if (!scoped || !_state.draftId) co_return;
    co_await store().remove(*scoped, *_state.draftId);
}

Task<std::optional<QString>> RecorderDraftRecovery::download() {
    try {
        // Works on a local copy, so a download does not load the file into the state.
        std::optional<QByteArray> bytes = _state.bytes;
        if (!bytes && _state.path) bytes = readFile(*_state.path);
        if (!bytes || bytes->isEmpty()) throw std::runtime_error("EMPTY_VOICE_SOURCE");
        const VoiceDraft draft(_state.ensureDraftId(), _state.mimeType, QStringLiteral("ready"), *bytes, _state.durationMs,
                               QDateTime::currentMSecsSinceEpoch());
        const ChatMediaDownloadSavedFile saved = co_await downloadVoiceDraft(draft);
        co_return saved.fileName;
    } catch (...) {
        _state.error = QStringLiteral("Téléchargement impossible. La note reste disponible ici.");
    }
    co_return std::nullopt;
}

} // namespace kavelin::message
