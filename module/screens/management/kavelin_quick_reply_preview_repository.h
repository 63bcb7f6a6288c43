#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "runtime/json/json.h"

#include <QString>
#include <QUrl>
#include <memory>

namespace kavelin::workspace_actions {
class KavelinWorkspaceActionTransport;
}

namespace kavelin::workspace_automation {
class KavelinWorkspaceAutomationRepository;
}

namespace kavelin::management {

// Short-lived addresses of a quick reply's stored images and videos. Only a medium of the
// workspace media bucket, in the workspace's own folder at its "ready." object, is asked for;
// anything else fails with "MEDIA_PREVIEW_SCOPE_INVALID" before any request.
class KavelinQuickReplyPreviewRepository final {
public:
    // Without a transport, one of its own.
    explicit KavelinQuickReplyPreviewRepository(
        std::shared_ptr<const workspace_actions::KavelinWorkspaceActionTransport> transport = nullptr);
    ~KavelinQuickReplyPreviewRepository();

    // Whether `entry` may be asked for at all (the checks `resolve` makes before any request).
    static bool inScope(const QString &workspaceId, const Json &entry);
    // A signed address valid for 60 s, after the backend confirmed the medium is ready there.
    Task<QUrl> resolve(QString workspaceId, Json entry) const;

private:
    std::shared_ptr<workspace_automation::KavelinWorkspaceAutomationRepository> _automation;
};

} // namespace kavelin::management
