/*
 * Turns a stored attachment entry into a temporary address by presenting it to the automation
 * repository as a one-off media step. `resolve` runs `inScope` on the raw JSON first and only then
 * copies the same members into the step. Both read the entry through the same helpers, so what was
 * checked is what is sent.
 */
#include "management/kavelin_quick_reply_preview_repository.h"

#include "workspace_actions/kavelin_workspace_action_transport.h"
#include "automation/kavelin_workspace_automation_errors.h"
#include "automation/kavelin_workspace_automation_limits.h"
#include "automation/kavelin_workspace_automation_repository.h"

namespace kavelin::management {

using namespace kavelin::workspace_automation;

namespace quick_reply_preview {

// A number comes back as its JSON text, so 12 gives "12"; null, a boolean, an object or an array
// gives an empty string.
QString member(const Json &entry, const char *key) {
    const Json &value = json::member(entry, key);
    if (value.is_string()) return json::string(value);
    if (value.is_number()) return QString::fromStdString(value.dump());
    return {};
}

// The step type the entry names; text for any other name.
KavelinAutomationStepType typeOf(const Json &entry) {
    // The fallback to text makes an unknown type fail in `inScope`, which refuses text.
    return stepTypeFromWire(member(entry, "type")).value_or(KavelinAutomationStepType::text);
}

} // namespace quick_reply_preview

KavelinQuickReplyPreviewRepository::KavelinQuickReplyPreviewRepository(
    std::shared_ptr<const workspace_actions::KavelinWorkspaceActionTransport> transport)
    : _automation(std::make_shared<KavelinWorkspaceAutomationRepository>(
          transport ? std::move(transport) : std::make_shared<const workspace_actions::KavelinWorkspaceActionTransport>())) {}

KavelinQuickReplyPreviewRepository::~KavelinQuickReplyPreviewRepository() = default;

bool KavelinQuickReplyPreviewRepository::inScope(const QString &workspaceId, const Json &entry) {
    namespace q = quick_reply_preview;
    const QString mediaId = q::member(entry, "media_id");
    const QString connectionId = q::member(entry, "connection_id");
    const QString path = q::member(entry, "path");
    // For workspace W and medium M the path must begin with "W/M/ready.", so "W/M/ready.mp4"
    // passes and "W/M/source.mp4" does not. The ".." test covers the whole path, so
    // "W/M/ready..mp4" is refused too.
    return KavelinWorkspaceAutomationLimits::isCanonicalUuid(workspaceId) && KavelinWorkspaceAutomationLimits::isCanonicalUuid(mediaId) &&
           KavelinWorkspaceAutomationLimits::isCanonicalUuid(connectionId) &&
           q::member(entry, "bucket") == QLatin1String(kKavelinWorkspaceMediaBucket) &&
           path.startsWith(workspaceId + QLatin1Char('/') + mediaId + QStringLiteral("/ready.")) && !path.contains(QStringLiteral("..")) &&
           q::typeOf(entry) != KavelinAutomationStepType::text;
}

Task<QUrl> KavelinQuickReplyPreviewRepository::resolve(QString workspaceId, Json entry) const {
    namespace q = quick_reply_preview;
    if (!inScope(workspaceId, entry)) throw KavelinAutomationStateError(QStringLiteral("MEDIA_PREVIEW_SCOPE_INVALID"));
    KavelinWorkspaceAutomationStep step;
    step.mediaId = q::member(entry, "media_id");
    // The entry carries no step id that is read here, so the medium's id serves for both.
    step.id = step.mediaId;
    step.type = q::typeOf(entry);
    step.position = 0;
    step.storagePath = q::member(entry, "path");
    step.byteSize = 0;
    step.audioMode = q::member(entry, "audio_mode") == QLatin1String("voice") ? KavelinAutomationAudioMode::voice
                                                                              : KavelinAutomationAudioMode::audio;
    step.bucket = QString::fromLatin1(kKavelinWorkspaceMediaBucket);
    step.connectionId = q::member(entry, "connection_id");
    // The local copy keeps the automation repository alive through the wait, even if this object
    // is destroyed meanwhile.
    const std::shared_ptr<KavelinWorkspaceAutomationRepository> automation = _automation;
    co_return co_await automation->previewMedia(workspaceId, step.connectionId, step);
}

} // namespace kavelin::management
