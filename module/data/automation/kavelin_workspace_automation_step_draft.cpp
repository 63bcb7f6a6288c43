/*
 * Holds one step of the editor's sequence until it is saved: a stored step, a local file or typed
 * text. describe gives a provisional record at once, without a transfer, so that limits can be
 * tested; resolve gives the record to store and imports a new file if there is one. Imports are
 * kept in a table by workspace, channel and sequence, so repeated resolves share one, and a failed
 * import is dropped so that the next resolve starts afresh. A stored step takes precedence over
 * file and text in both.
 */
#include "automation/kavelin_workspace_automation_step_draft.h"

#include "runtime/async/timeout.h"
#include "runtime/ids/uuid.h"
#include "automation/kavelin_workspace_automation_contract.h"
#include "automation/kavelin_workspace_automation_errors.h"
#include "automation/kavelin_workspace_automation_repository.h"

namespace kavelin::workspace_automation {

// The id is drawn once, so repeated describes of a new draft give the same id and path.
KavelinWorkspaceAutomationStepDraft::KavelinWorkspaceAutomationStepDraft(Fields fields)
    : _fields(std::move(fields)), _draftId(uuid::v4()), _imports(std::make_shared<Imports>()) {}

KavelinAutomationStepType KavelinWorkspaceAutomationStepDraft::effectiveType() const {
    if (_fields.step) return _fields.step->type;
    return _fields.expectedType.value_or(KavelinAutomationStepType::text);
}

KavelinWorkspaceAutomationStep KavelinWorkspaceAutomationStepDraft::describe(const QString &workspaceId,
                                                                             const QString &sequenceId,
                                                                             qint64 position) const {
    // The two empty options leave audio mode and content as stored; only the position changes.
    if (_fields.step) return _fields.step->copyWith(std::nullopt, std::nullopt, position);
    KavelinWorkspaceAutomationStep step;
    step.id = _draftId;
    step.type = _fields.expectedType.value_or(KavelinAutomationStepType::text);
    step.position = position;
    step.content = _fields.text.value_or(QString());
    if (_fields.file) {
        // A provisional path, workspaceId/sequenceId/draftId, that lets validation run before the
        // upload. resolve does not use it: the path of an imported file comes from the import's
        // result.
        step.storagePath = workspaceId + QLatin1Char('/') + sequenceId + QLatin1Char('/') + _draftId;
        step.fileName = _fields.file->name;
        step.byteSize = _fields.file->length;
    }
    step.audioMode = _fields.audioMode;
    return step;
}

Task<KavelinWorkspaceAutomationStep> KavelinWorkspaceAutomationStepDraft::resolve(
    QString connectionId, qint64 position, const KavelinWorkspaceAutomationRepository &repository,
    KavelinAutomationScopeCheck scopeCheck, QString sequenceId, QString workspaceId) {
    if (!scopeCheck || !scopeCheck()) throw KavelinAutomationStateError(QString::fromUtf8("MEDIA_SCOPE_CHANGED"));
    if (_fields.step) {
        const KavelinWorkspaceAutomationStep &step = *_fields.step;
        // Stored media belongs to one channel and one workspace path, so both are compared before
        // it is reused; text has neither. An empty connectionId skips the channel comparison.
        if (step.type != KavelinAutomationStepType::text) {
            if (!connectionId.isEmpty() && connectionId != step.connectionId)
                throw KavelinAutomationStateError(QString::fromUtf8("MEDIA_CHANNEL_CHANGED"));
            if (!isKavelinAutomationPrivatePath(step.storagePath, workspaceId))
                throw KavelinAutomationStateError(QString::fromUtf8("MEDIA_WORKSPACE_PATH_MISMATCH"));
        }
        co_return step.copyWith(std::nullopt, std::nullopt, position);
    }
    if (!_fields.file) {
        KavelinWorkspaceAutomationStep step;
        step.id = _draftId;
        step.type = KavelinAutomationStepType::text;
        step.position = position;
        step.content = _fields.text.value_or(QString());
        co_return step;
    }
    // Everything the rest needs is copied before the first suspension: the draft may go.
    const std::shared_ptr<Imports> imports = _imports;
    const KavelinAutomationAudioMode audioMode = _fields.audioMode;
    // The position is not part of the key: a draft moved from 0 to 2 reuses its import, and
    // copyWith below sets the current position. Another channel gives another key and so a new
    // import.
    const QString scopeKey = workspaceId + QLatin1Char('/') + connectionId + QLatin1Char('/') + sequenceId;
    auto found = imports->byScope.constFind(scopeKey);
    Import import;
    if (found != imports->byScope.constEnd()) {
        import = found.value();
    } else {
        import.serial = ++imports->nextSerial;
        // Entered before the import is started, so a second resolve with the same key finds the
        // entry and awaits its result instead of importing the file again.
        imports->byScope.insert(scopeKey, import);
        settle(repository.importMedia(audioMode, connectionId, *_fields.file, position, scopeCheck, effectiveType(),
                                      workspaceId),
               import.result);
    }
    try {
        const KavelinWorkspaceAutomationStep imported = co_await import.result;
        co_return imported.copyWith(audioMode, std::nullopt, position);
    } catch (...) {
        // Looked up again because the table may have changed during the wait. If import 1 fails
        // for two waiting resolves, the first removes it and a retry may enter import 2; the
        // second then sees serial 2 instead of 1 and leaves the retry in place.
        const auto still = imports->byScope.constFind(scopeKey);
        if (still != imports->byScope.constEnd() && still->serial == import.serial) imports->byScope.remove(scopeKey);
        throw;
    }
}

QString KavelinWorkspaceAutomationStepDraft::typeLabel() const {
    switch (effectiveType()) {
    case KavelinAutomationStepType::audio: {
        // The stored step's mode wins over the draft's own, in line with effectiveType.
        const KavelinAutomationAudioMode mode = _fields.step ? _fields.step->audioMode : _fields.audioMode;
        return mode == KavelinAutomationAudioMode::voice ? QString::fromUtf8("Note vocale") : QString::fromUtf8("Audio");
    }
    case KavelinAutomationStepType::image: return QString::fromUtf8("Image");
    case KavelinAutomationStepType::video: return QString::fromUtf8("Vidéo");
    case KavelinAutomationStepType::pdf: return QString::fromUtf8("PDF");
    case KavelinAutomationStepType::text: break;
    }
    return QString::fromUtf8("Texte");
}

// The first source present wins: stored file name, local file name, typed text, stored content.
// Typed text counts as present even when empty, so it then gives an empty label and hides the
// stored content.
QString KavelinWorkspaceAutomationStepDraft::label() const {
    if (_fields.step && !_fields.step->fileName.isEmpty()) return _fields.step->fileName;
    if (_fields.file) return _fields.file->name;
    if (_fields.text) return *_fields.text;
    if (_fields.step) return _fields.step->content;
    return {};
}

} // namespace kavelin::workspace_automation
