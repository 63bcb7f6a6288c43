/*
 * Turns a local file into a step that points at a ready medium, and a stored step into a
 * short-lived signed address. An import inspects the file, reserves a record for it, uploads the
 * source and has it prepared where the record's status calls for that, then builds the step from
 * the final record. The caller's scope is asked again after each wait, and a record is matched to
 * workspace, channel, kind and audio mode before its fields are used. The public methods put the
 * workspace id in canonical form and hand over to coroutines that own copies of all they need.
 */
#include "automation/kavelin_workspace_automation_media_repository.h"
#include "server_numbers/server_number.h"

#include "runtime/async/timeout.h"
#include "runtime/ids/uuid.h"
#include "supabase/errors.h"
#include "supabase/functions_client.h"
#include "supabase/storage_client.h"
#include "supabase/supabase_client.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"
#include "automation/kavelin_workspace_automation_contract.h"
#include "automation/kavelin_workspace_automation_errors.h"
#include "automation/kavelin_workspace_automation_limits.h"

#include <QRegularExpression>

namespace kavelin::workspace_automation {

using namespace kavelin::workspace_actions;

namespace automation_media {

using Transport = std::shared_ptr<const KavelinWorkspaceActionTransport>;

[[noreturn]] void refuse(const char *code) { throw KavelinAutomationStateError(QString::fromLatin1(code)); }

// An empty scopeCheck counts as a changed scope and is tested first, because calling an empty
// std::function throws. A malformed id ends with the same code.
void guard(const KavelinAutomationScopeCheck &scopeCheck, const QString &workspaceId, const QString &connectionId) {
    if (!scopeCheck || !scopeCheck() || !KavelinWorkspaceAutomationLimits::isCanonicalUuid(workspaceId) ||
        !KavelinWorkspaceAutomationLimits::isCanonicalUuid(connectionId))
        refuse("MEDIA_SCOPE_CHANGED");
}

QString text(json::View record, const char *key) { return automation_values::text(record[key]); }

// Parameters are taken by value because the coroutine frame has to keep them while it is
// suspended. The signal is not used; the request gets its time limit through the options.
Task<Json> uploadOnce(Transport transport, QString path, QByteArray bytes, QString mime, AbortSignal) {
    supabase::UploadOptions options;
    options.contentType = mime;
    // With upsert off, a second upload to the same path is refused instead of replacing the stored
    // source. uploadSource relies on that refusal.
    options.upsert = false;
    options.cacheControl = QString::fromUtf8("3600");
    options.timeoutMicros = transport->timeoutMicros();
    co_return co_await transport->backend()
        ->storage()
        .from(QString::fromLatin1(kKavelinWorkspaceMediaBucket))
        .upload(path, bytes, options);
}

// Only the storage's duplicate refusal means the source is already stored.
bool isDuplicate(const supabase::StorageException &error) {
    return error.error == QLatin1String("Duplicate") && (error.status == 400 || error.status == 409);
}

Task<void> uploadSource(Transport transport, QString path, QByteArray bytes, QString mime) {
    // The lambda owns what it captures, so each call can pass on fresh copies. Copying the
    // QByteArray shares its data and does not double the medium in memory.
    auto work = [transport, path, bytes, mime](AbortSignal signal) {
        return uploadOnce(transport, path, bytes, mime, signal);
    };
    try {
        co_await withTimeout<Json>(transport->clock(), transport->timeoutMicros(), work,
                                   QString::fromUtf8("workspace media upload"));
    } catch (const supabase::StorageException &error) {
        // A duplicate ends normally, so the import goes on to the preparation with the source
        // already stored. Any other storage error is rethrown unchanged, and exceptions of other
        // types are not caught here.
        if (!isDuplicate(error)) throw;
    }
}

Task<supabase::FunctionResponse> prepareOnce(Transport transport, Json body, AbortSignal signal) {
    supabase::FunctionInvokeOptions options;
    options.body = std::move(body);
    options.timeoutMicros = transport->timeoutMicros();
    // The options point at this coroutine's own parameter, which lives in its frame until the
    // awaited call has ended. Taking the signal by reference would tie that pointer to the
    // caller's object.
    options.abort = &signal;
    co_return co_await transport->backend()->functions().invoke(
        QString::fromLatin1(KavelinWorkspaceAutomationMediaRepository::kFunction), options);
}

Task<supabase::Answer> prepare(Transport transport, QString workspaceId, QString mediaId) {
    const Json body = Json{{"workspace_id", workspaceId}, {"media_id", mediaId}};
    auto work = [transport, body](AbortSignal signal) { return prepareOnce(transport, body, signal); };
    const supabase::FunctionResponse response = co_await withTimeout<supabase::FunctionResponse>(
        transport->clock(), transport->timeoutMicros(), work,
        QString::fromLatin1(KavelinWorkspaceAutomationMediaRepository::kFunction));
    co_return response.answer;
}

Task<QString> signOnce(Transport transport, QString path, AbortSignal) {
    co_return co_await transport->backend()
        ->storage()
        .from(QString::fromLatin1(kKavelinWorkspaceMediaBucket))
        .createSignedUrl(path, KavelinWorkspaceAutomationMediaRepository::kSignedUrlSeconds, transport->timeoutMicros());
}

// Runs the whole import as one chain in which the first failure ends everything. A guard that
// fails after a wait stops further requests, but a reservation or upload already made is not
// undone here.
Task<KavelinWorkspaceAutomationStep> importChain(Transport transport, KavelinAutomationAudioMode audioMode,
                                                 QString connectionId, KavelinAutomationLocalFile file, qint64 position,
                                                 KavelinAutomationScopeCheck scopeCheck, KavelinAutomationStepType type,
                                                 QString workspaceId) {
    using Repository = KavelinWorkspaceAutomationMediaRepository;
    guard(scopeCheck, workspaceId, connectionId);
    // Hash, mime type and size in the reservation below come from this inspection; of the caller's
    // file description just the name is sent along.
    const KavelinAutomationMediaInput input = co_await KavelinAutomationMediaInput::inspectOffThread(file, type, audioMode);
    guard(scopeCheck, workspaceId, connectionId);
    const Json reserveParams = Json{{"p_workspace_id", workspaceId},
                                    {"p_connection_id", connectionId},
                                    {"p_sha256", input.sha256},
                                    {"p_kind", wireName(type)},
                                    {"p_audio_mode", Repository::audioModeWire(type, audioMode)},
                                    {"p_file_name", file.name},
                                    {"p_mime", input.mime},
                                    {"p_bytes", qint64(input.bytes.size())}};
    const supabase::Answer reserved =
        co_await transport->invokeSchemaRpc(QString::fromLatin1(Repository::kReserveRpc), reserveParams);
    guard(scopeCheck, workspaceId, connectionId);
    // The media record, read in place within its answer (the reservation's, or the preparation's).
    supabase::Answer record(reserved.document, Repository::checkedRecord(reserved.value, workspaceId, connectionId, type, audioMode));
    const QString mediaId = text(record.value, "id");
    const QString status = text(record.value, "status");
    // The status decides how much is left to do. A "ready" record skips the whole block,
    // "processing" skips the upload but still asks for the preparation, and any other status goes
    // through both.
    if (status != QLatin1String("ready")) {
        const QString sourcePath = text(record.value, "source_path");
        // The prefix ties the upload to this very record: for workspace w and medium m the path
        // must begin with "w/m/source.", so a path in another medium's folder is refused before
        // any byte is sent.
        if (!isKavelinAutomationPrivatePath(sourcePath, workspaceId) ||
            !sourcePath.startsWith(workspaceId + QLatin1Char('/') + mediaId + QString::fromUtf8("/source.")))
            refuse("MEDIA_SOURCE_PATH_INVALID");
        if (status != QLatin1String("processing")) {
            guard(scopeCheck, workspaceId, connectionId);
            co_await uploadSource(transport, sourcePath, input.bytes, input.mime);
        }
        // The upload may have taken long, so the scope is asked again before the preparation
        // starts.
        guard(scopeCheck, workspaceId, connectionId);
        const supabase::Answer prepared = co_await prepare(transport, workspaceId, mediaId);
        guard(scopeCheck, workspaceId, connectionId);
        // The preparation wraps its record: "ok" must hold first, then "media" passes the same
        // scope test as the reservation did.
        if (!prepared.value["ok"].boolean()) refuse("MEDIA_PREPARATION_REJECTED");
        // Document and view are replaced together, since the view reads inside the document it
        // came with.
        record = supabase::Answer(prepared.document,
                                  Repository::checkedRecord(prepared.value["media"], workspaceId, connectionId, type, audioMode));
    }
    const json::View ready = record.value;
    // Both ways meet here, so a record that was ready at the reservation is held to the same test
    // as a prepared one. There is no polling: a preparation that answers with another status fails
    // at this point.
    if (!Repository::isReadyRecord(ready, workspaceId)) refuse("MEDIA_READY_CONTRACT_INVALID");
    KavelinWorkspaceAutomationStep step;
    // The step's id is new and separate from the medium's, which goes into mediaId below.
    step.id = uuid::v4();
    step.type = type;
    step.position = position;
    step.storagePath = text(ready, "storage_path");
    step.fileName = file.name;
    step.mime = text(ready, "mime");
    // isReadyRecord has already required a size above zero, so the fallback 0 is not reached.
    step.byteSize = ready["byte_size"].integer().value_or(0);
    const json::View duration = ready["duration_ms"];
    // A null duration leaves durationMs as the new step had it. A value that is present must be an
    // integer, or the import is refused rather than the field dropped.
    if (!duration.isNull()) {
        const std::optional<qint64> milliseconds =
            duration.isInteger() ? utils::checkedInteger(duration, 0, std::numeric_limits<qint64>::max()) : std::nullopt;
        if (!milliseconds) refuse("MEDIA_READY_CONTRACT_INVALID");
        step.durationMs = *milliseconds;
    }
    // Set for every type as the caller gave it; the step's toMap writes it for audio steps alone.
    step.audioMode = audioMode;
    step.mediaId = text(ready, "id");
    step.bucket = QString::fromLatin1(kKavelinWorkspaceMediaBucket);
    step.connectionId = connectionId;
    co_return step;
}

// Tests the step locally, then compares it with the server's current record, and asks for an
// address last. A step that cannot belong to the workspace therefore costs no request.
Task<QUrl> previewChain(Transport transport, QString workspaceId, QString connectionId,
                        KavelinWorkspaceAutomationStep step) {
    using Limits = KavelinWorkspaceAutomationLimits;
    using Repository = KavelinWorkspaceAutomationMediaRepository;
    const QString readyPrefix = workspaceId + QLatin1Char('/') + step.mediaId + QString::fromUtf8("/ready.");
    if (step.type == KavelinAutomationStepType::text || !Limits::isCanonicalUuid(workspaceId) ||
        !Limits::isCanonicalUuid(connectionId) || !Limits::isCanonicalUuid(step.mediaId) ||
        step.bucket != QLatin1String(kKavelinWorkspaceMediaBucket) || !step.storagePath.startsWith(readyPrefix) ||
        !isKavelinAutomationPrivatePath(step.storagePath, workspaceId))
        refuse("MEDIA_PREVIEW_SCOPE_INVALID");
    // Named first: g++ 12 cannot keep a braced list inside an awaited expression.
    const Json statusParams = Json{{"p_workspace_id", workspaceId}, {"p_media_id", step.mediaId}};
    // The answer is kept in a local because the record below is a view into it and is read several
    // times.
    const supabase::Answer status = co_await transport->invokeSchemaRpc(QString::fromLatin1(Repository::kStatusRpc), statusParams);
    const json::View record = Repository::checkedRecord(status.value, workspaceId, connectionId, step.type, step.audioMode);
    // The step may be older than the record. Its path is signed just when the server still names
    // exactly that path, so a medium whose ready file has changed since gives an error instead of
    // an outdated address.
    if (text(record, "status") != QLatin1String("ready") || text(record, "storage_path") != step.storagePath ||
        text(record, "bucket") != QLatin1String(kKavelinWorkspaceMediaBucket))
        refuse("MEDIA_PREVIEW_SCOPE_INVALID");
    const QString path = step.storagePath;
    auto work = [transport, path](AbortSignal signal) { return signOnce(transport, path, signal); };
    const QString address = co_await withTimeout<QString>(transport->clock(), transport->timeoutMicros(), work,
                                                          QString::fromUtf8("workspace media address"));
    co_return QUrl(address);
}

} // namespace automation_media

KavelinWorkspaceAutomationMediaRepository::KavelinWorkspaceAutomationMediaRepository(
    std::shared_ptr<const KavelinWorkspaceActionTransport> transport)
    : _transport(std::move(transport)) {}

// The same mapping fills the reservation and tests the reply: an image is reserved with "none" and
// its record must come back with "none", whatever mode the caller passed.
QString KavelinWorkspaceAutomationMediaRepository::audioModeWire(KavelinAutomationStepType type,
                                                                 KavelinAutomationAudioMode audioMode) {
    return type == KavelinAutomationStepType::audio ? wireName(audioMode) : QString::fromUtf8("none");
}

// Hands back the view it was given, so the document behind the reply has to outlive the result.
json::View KavelinWorkspaceAutomationMediaRepository::checkedRecord(json::View reply, const QString &workspaceId,
                                                              const QString &connectionId, KavelinAutomationStepType type,
                                                              KavelinAutomationAudioMode audioMode) {
    // The member must be a string equal letter by letter. An upper case workspace id in the reply
    // does not match the canonical lower case one, and connectionId is compared just as the caller
    // passed it.
    const auto exactly = [&reply](const char *key, const QString &expected) {
        const json::View value = reply[key];
        return value.isString() && value.string() == expected;
    };
    if (!reply.isObject() || !exactly("workspace_id", workspaceId) || !exactly("connection_id", connectionId) ||
        !KavelinWorkspaceAutomationLimits::isCanonicalUuid(automation_values::text(json::member(reply, "id"))) ||
        !exactly("kind", wireName(type)) || !exactly("audio_mode", audioModeWire(type, audioMode)))
        automation_media::refuse("MEDIA_SCOPE_MISMATCH");
    return reply;
}

bool KavelinWorkspaceAutomationMediaRepository::isReadyRecord(json::View record, const QString &workspaceId) {
    const json::View path = record["storage_path"];
    if (automation_media::text(record, "status") != QLatin1String("ready") ||
        automation_media::text(record, "bucket") != QLatin1String(kKavelinWorkspaceMediaBucket) || !path.isString())
        return false;
    // Built anew on each call because the ids are part of it, and escaped so that no character in
    // them acts as pattern syntax. The hash must be lower case, and the extension one of those
    // listed: ".jpg" passes, ".jpeg" does not.
    const QRegularExpression pattern(
        QString::fromUtf8("^") + QRegularExpression::escape(workspaceId + QLatin1Char('/') + automation_media::text(record, "id")) +
        QString::fromUtf8("/ready\\.[a-f0-9]{64}\\.(jpg|png|webp|mp4|mp3|ogg|pdf)$"));
    const std::optional<std::int64_t> size = record["byte_size"].integer();
    return pattern.match(path.string()).hasMatch() && size && *size > 0;
}

Task<KavelinWorkspaceAutomationStep> KavelinWorkspaceAutomationMediaRepository::importFile(
    KavelinAutomationAudioMode audioMode, QString connectionId, KavelinAutomationLocalFile file, qint64 position,
    KavelinAutomationScopeCheck scopeCheck, KavelinAutomationStepType type, QString workspaceId) const {
    // The chain gets its own share of the transport and does not use this object, so the
    // repository need not outlive the task. The id is made canonical here because path prefixes
    // and record fields are compared with regard to letter case.
    return automation_media::importChain(_transport, audioMode, std::move(connectionId), std::move(file), position,
                                         std::move(scopeCheck), type, canonicalWorkspaceId(workspaceId));
}

Task<QUrl> KavelinWorkspaceAutomationMediaRepository::preview(QString workspaceId, QString connectionId,
                                                              KavelinWorkspaceAutomationStep step) const {
    // The workspace id alone is normalised; the connection id and the step's path go on as they
    // are and have to match exactly.
    return automation_media::previewChain(_transport, canonicalWorkspaceId(workspaceId), std::move(connectionId),
                                          std::move(step));
}

} // namespace kavelin::workspace_automation
