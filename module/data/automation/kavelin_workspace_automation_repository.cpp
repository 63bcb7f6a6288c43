/*
 * Reads and changes the automation state of a workspace through RPCs on a shared transport, and
 * refuses replies that do not match what was asked. A read runs from load through loadChain to
 * snapshotOf, which works on another thread. The four writes check their ids, bring the workspace
 * id to canonical form and end in mutate, where the acknowledgement is tested. Media calls go to a
 * media repository built on the same transport. The draft save sits on top: it describes and
 * validates the drafts, resolves them in order, then calls save, so limits are tested both before
 * the transfers and before the upsert.
 */
#include "automation/kavelin_workspace_automation_repository.h"

#include "workspace_actions/kavelin_workspace_action_transport.h"
#include "automation/kavelin_workspace_automation_contract.h"
#include "automation/kavelin_workspace_automation_errors.h"
#include "automation/kavelin_workspace_automation_limits.h"
#include "automation/kavelin_workspace_automation_step_draft.h"

namespace kavelin::workspace_automation {

using namespace kavelin::workspace_actions;

namespace automation_repository {

using Transport = std::shared_ptr<const KavelinWorkspaceActionTransport>;

// The error names the argument and carries the value as it was given. Callers check workspaceId
// before sequenceId, so when both are malformed the error is about the workspace.
void requireUuid(const char *argument, const QString &value) {
    if (!KavelinWorkspaceAutomationLimits::isCanonicalUuid(value))
        throw KavelinAutomationArgumentError(QString::fromLatin1(argument), QString::fromUtf8("UUID required"), value);
}

// The limit codes go into one error, so a caller can show them together: codes A and B arrive as
// "A,B". An empty list means the sequence passes.
void requireLimits(const KavelinWorkspaceAutomationSequence &sequence) {
    const QStringList codes = KavelinWorkspaceAutomationLimits::validate(sequence);
    if (!codes.isEmpty()) throw KavelinAutomationStateError(codes.join(QLatin1Char(',')));
}

// The parameters are taken by value because they must outlive the suspension at co_await; a
// reference could dangle once the calling code has moved on. The reply is checked but not handed
// back, so a caller that needs the new state has to load it.
Task<void> mutate(Transport transport, QString rpc, Json params, QString workspaceId) {
    const supabase::Answer reply = co_await transport->invokeSchemaRpc(rpc, params);
    validateKavelinAutomationMutation(reply.value, workspaceId);
}

// The snapshot's records, made on a worker thread from the answer's first channels and sequences.
KavelinWorkspaceAutomationSnapshot snapshotOf(const json::BoundedDocument &answer, const QString &workspaceId) {
    const Json reply = answer.document.root().toJson();
    if (!reply.is_object()) throw KavelinAutomationStateError(QString::fromUtf8("AUTOMATION_SNAPSHOT_INVALID"));
    // Must stay ahead of fromMap: the value readers are lenient and turn an unreadable number into
    // 0, so after them a malformed reply could no longer be told from a real one.
    validateKavelinAutomationSnapshot(reply, workspaceId);
    KavelinWorkspaceAutomationSnapshot snapshot = KavelinWorkspaceAutomationSnapshot::fromMap(reply);
    // Only the reply's side is canonicalised here, so workspaceId must already be canonical when
    // it comes in, which load sees to. An upper-case id passed here would report a mismatch for
    // the right workspace.
    if (canonicalWorkspaceId(snapshot.workspaceId) != workspaceId)
        throw KavelinAutomationStateError(QString::fromUtf8("AUTOMATION_WORKSPACE_MISMATCH"));
    // From here on every comparison sees the one canonical form.
    snapshot.workspaceId = workspaceId;
    for (KavelinWorkspaceAutomationSequence &sequence : snapshot.sequences) sequence.workspaceId = workspaceId;
    return snapshot;
}

Task<KavelinWorkspaceAutomationSnapshot> loadChain(Transport transport, QString workspaceId) {
    // Named first: g++ 12 cannot keep a braced list inside an awaited expression.
    const Json params = Json{{"p_workspace_id", workspaceId}};
    using Limits = KavelinWorkspaceAutomationLimits;
    // Each bound names a list in the reply and how many of its entries are kept, so these two
    // lists reach snapshotOf at a limited length.
    std::vector<json::ListBound> bounds{json::ListBound{{"channels"}, std::size_t(Limits::kSnapshotChannelMax)},
                                        json::ListBound{{"sequences"}, std::size_t(Limits::kSnapshotSequenceMax)}};
    const services::BoundedAnswer answer = co_await transport->invokeSchemaRpcBounded(
        QString::fromLatin1(KavelinWorkspaceAutomationRepository::kSnapshotRpc), params, std::move(bounds), QStringLiteral("[Automation]"));
    // The lambda holds its own copy of workspaceId because it runs on another thread, while answer
    // stays in this coroutine's frame until the awaited task is done.
    co_return co_await services::recordsOffThread<KavelinWorkspaceAutomationSnapshot>(
        answer, [workspaceId](const json::BoundedDocument &document) { return snapshotOf(document, workspaceId); });
}

// A missing check counts as a changed scope. It is tested first because calling an empty one would
// not end in this error code.
void requireScope(const KavelinAutomationScopeCheck &scopeCheck) {
    if (!scopeCheck || !scopeCheck()) throw KavelinAutomationStateError(QString::fromUtf8("AUTOMATION_EDITOR_SCOPE_CHANGED"));
}

// Serves both the validation of the described steps and the final upsert, so the two sequences
// differ only in their steps. archivedAt stays unset, as the draft save carries no archive time.
KavelinWorkspaceAutomationSequence candidate(const KavelinAutomationDraftSave &save,
                                             QList<KavelinWorkspaceAutomationStep> steps) {
    KavelinWorkspaceAutomationSequence sequence;
    sequence.id = save.sequenceId;
    sequence.workspaceId = save.workspaceId;
    sequence.name = save.name;
    sequence.triggers = save.triggers;
    sequence.steps = std::move(steps);
    sequence.isActive = save.active;
    sequence.stopCancelsPending = save.stopCancelsPending;
    sequence.connectionId = save.connectionId;
    return sequence;
}

} // namespace automation_repository

// Both sides are canonicalised, so the spelling may differ: a reply with " AB12 " matches a
// request for "ab12". The type is tested before the text is read, so a workspace id that is not a
// text ends in the same error as a wrong one.
void validateKavelinAutomationMutation(json::View reply, const QString &workspaceId) {
    const json::View workspace = reply["workspace_id"];
    if (!reply["ok"].boolean() || !workspace.isString() ||
        canonicalWorkspaceId(workspace.string()) != canonicalWorkspaceId(workspaceId))
        throw KavelinAutomationStateError(QString::fromUtf8("AUTOMATION_MUTATION_ACK_INVALID"));
}

KavelinWorkspaceAutomationRepository::KavelinWorkspaceAutomationRepository(
    std::shared_ptr<const KavelinWorkspaceActionTransport> transport)
    : _transport(std::move(transport)) {}

// Each operation is a coroutine so that a refused id reaches the caller through its task; the
// transport is copied before the first suspension, so a repository may go while a call runs.
Task<KavelinWorkspaceAutomationSnapshot> KavelinWorkspaceAutomationRepository::load(QString workspaceId) const {
    automation_repository::requireUuid("workspaceId", workspaceId);
    const automation_repository::Transport transport = _transport;
    co_return co_await automation_repository::loadChain(transport, canonicalWorkspaceId(workspaceId));
}

Task<void> KavelinWorkspaceAutomationRepository::save(KavelinWorkspaceAutomationSequence sequence) const {
    automation_repository::requireUuid("workspaceId", sequence.workspaceId);
    automation_repository::requireUuid("sequenceId", sequence.id);
    // Needed even after saveKavelinAutomationDraft has tested the described steps, because the
    // resolved ones can differ from them, for instance in their storage path.
    automation_repository::requireLimits(sequence);
    const automation_repository::Transport transport = _transport;
    const QString workspaceId = canonicalWorkspaceId(sequence.workspaceId);
    const Json params = Json{{"p_workspace_id", workspaceId},
                             {"p_sequence_id", sequence.id},
                             {"p_connection_id", sequence.connectionId},
                             {"p_payload", sequence.toPayload()}};
    co_await automation_repository::mutate(transport, QString::fromLatin1(kUpsertRpc), params, workspaceId);
}

Task<void> KavelinWorkspaceAutomationRepository::archive(bool archived, QString sequenceId, QString workspaceId) const {
    automation_repository::requireUuid("workspaceId", workspaceId);
    automation_repository::requireUuid("sequenceId", sequenceId);
    const automation_repository::Transport transport = _transport;
    const QString workspace = canonicalWorkspaceId(workspaceId);
    // The workspace id goes out trimmed and lower-cased, the sequence id only trimmed. mutate
    // receives the same canonical workspace id, so the request and its acknowledgement are
    // compared on one value.
    const Json params =
        Json{{"p_workspace_id", workspace}, {"p_sequence_id", sequenceId.trimmed()}, {"p_archived", archived}};
    co_await automation_repository::mutate(transport, QString::fromLatin1(kArchiveRpc), params, workspace);
}

// The task carries no value, so the id of the copy is not returned to the caller.
Task<void> KavelinWorkspaceAutomationRepository::duplicate(QString sequenceId, QString workspaceId) const {
    automation_repository::requireUuid("workspaceId", workspaceId);
    automation_repository::requireUuid("sequenceId", sequenceId);
    const automation_repository::Transport transport = _transport;
    const QString workspace = canonicalWorkspaceId(workspaceId);
    const Json params = Json{{"p_workspace_id", workspace}, {"p_sequence_id", sequenceId.trimmed()}};
    co_await automation_repository::mutate(transport, QString::fromLatin1(kDuplicateRpc), params, workspace);
}

Task<void> KavelinWorkspaceAutomationRepository::setEnabled(QString workspaceId, bool enabled) const {
    automation_repository::requireUuid("workspaceId", workspaceId);
    const automation_repository::Transport transport = _transport;
    const QString workspace = canonicalWorkspaceId(workspaceId);
    const Json params = Json{{"p_workspace_id", workspace}, {"p_enabled", enabled}};
    co_await automation_repository::mutate(transport, QString::fromLatin1(kEnabledRpc), params, workspace);
}

// Not a coroutine: it hands on the media repository's task. That repository is a temporary, gone
// when the return statement ends, so the task has to hold whatever it still needs.
Task<KavelinWorkspaceAutomationStep> KavelinWorkspaceAutomationRepository::importMedia(
    KavelinAutomationAudioMode audioMode, QString connectionId, KavelinAutomationLocalFile file, qint64 position,
    KavelinAutomationScopeCheck scopeCheck, KavelinAutomationStepType type, QString workspaceId) const {
    return KavelinWorkspaceAutomationMediaRepository(_transport)
        .importFile(audioMode, std::move(connectionId), std::move(file), position, std::move(scopeCheck), type,
                    std::move(workspaceId));
}

Task<QUrl> KavelinWorkspaceAutomationRepository::previewMedia(QString workspaceId, QString connectionId,
                                                              KavelinWorkspaceAutomationStep step) const {
    return KavelinWorkspaceAutomationMediaRepository(_transport)
        .preview(std::move(workspaceId), std::move(connectionId), std::move(step));
}

// The list's shared pointers keep the drafts alive across the awaits. When a draft fails to
// resolve, the exception ends the save before the upsert; imports that had already finished stay
// with their drafts, and a later save for the same workspace, channel and sequence reuses them.
Task<void> saveKavelinAutomationDraft(KavelinAutomationDraftSave save,
                                      QList<std::shared_ptr<KavelinWorkspaceAutomationStepDraft>> drafts,
                                      KavelinWorkspaceAutomationRepository repository,
                                      KavelinAutomationScopeCheck scopeCheck) {
    using namespace automation_repository;
    requireScope(scopeCheck);
    if (!KavelinWorkspaceAutomationLimits::isCanonicalUuid(save.connectionId))
        throw KavelinAutomationStateError(QString::fromUtf8("AUTOMATION_CHANNEL_REQUIRED"));
    // Done before the loops because describe builds storage paths from this id and resolve puts it
    // into its import key; two spellings of one workspace would give two keys and a second import.
    save.workspaceId = canonicalWorkspaceId(save.workspaceId);
    QList<KavelinWorkspaceAutomationStep> described;
    for (qsizetype i = 0; i < drafts.size(); ++i) {
        // The list index becomes the position, so three drafts get 0, 1 and 2 whatever they held
        // before. The resolve loop numbers them the same way.
        described.append(drafts.at(i)->describe(save.workspaceId, save.sequenceId, i));
        requireScope(scopeCheck);
    }
    requireLimits(candidate(save, described));
    QList<KavelinWorkspaceAutomationStep> resolved;
    for (qsizetype j = 0; j < drafts.size(); ++j) {
        requireScope(scopeCheck);
        resolved.append(co_await drafts.at(j)->resolve(save.connectionId, j, repository, scopeCheck, save.sequenceId,
                                                       save.workspaceId));
    }
    // The loop checks the scope before each resolve, so a change during the last one is caught
    // only here, ahead of the upsert.
    requireScope(scopeCheck);
    co_await repository.save(candidate(save, resolved));
}

} // namespace kavelin::workspace_automation
