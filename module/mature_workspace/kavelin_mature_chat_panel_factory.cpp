/*
 * Turns a screen controller and a selected inbox row into a chat panel. The builder picks a
 * repository, wraps its message calls in plain functions, adds the controller's services and
 * passes both to the panel as inputs. The closures share ownership of the repository, so it lives
 * as long as any of them does, while the controller is held weakly and tested before each use.
 * Panels built with the same repository therefore read and fill the same message pages.
 */
#include "mature_workspace/kavelin_mature_chat_panel_factory.h"

#include "mature_workspace/kavelin_mature_chat_panel.h"
#include "mature_workspace/kavelin_mature_inbox_coordinator.h"
#include "mature_workspace/kavelin_mature_inbox_data.h"
#include "mature_workspace/kavelin_mature_inbox_failure.h"
#include "mature_workspace/kavelin_mature_workspace_controller.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"

#include <QPointer>

// Each repository closure keeps its own shared pointer, so the returned source stays usable after
// the caller lets go of its copy.
KavelinMatureMessageSource kavelinMatureMessageSource(std::shared_ptr<KavelinWorkspaceInboxRepository> repository) {
    KavelinMatureMessageSource source;
    source.sessionKey = [repository]() { return repository->transport().sessionKey(); };
    source.cachedMessagePage = [repository](QString workspaceId, QString conversationId, std::optional<Instant> before,
                                            std::optional<QString> beforeId, QString revision) {
        return repository->cachedMessagePage(workspaceId, conversationId, before, beforeId, revision);
    };
    source.persistentCachedMessagePage = [repository](QString workspaceId, QString conversationId,
                                                      std::optional<Instant> before, std::optional<QString> beforeId,
                                                      QString revision) {
        return repository->persistentCachedMessagePage(workspaceId, conversationId, before, beforeId, revision);
    };
    source.rememberMessagePage = [repository](QString workspaceId, QString conversationId, KavelinWorkspaceMessagePage page,
                                              std::optional<Instant> before, std::optional<QString> beforeId,
                                              QString revision) {
        repository->rememberMessagePage(workspaceId, conversationId, page, before, beforeId, revision);
    };
    source.listMessagePage = [repository](QString workspaceId, QString conversationId, std::optional<Instant> before,
                                          std::optional<QString> beforeId) {
        return repository->messageReader().listMessagePage(workspaceId, conversationId, before, beforeId);
    };
    // Captures nothing: the error is first converted to the inbox error type, then judged by the
    // same rule as the rest of the screen.
    source.isTransientFailure = [](std::exception_ptr error) {
        return isKavelinMatureTransientInboxFailure(KavelinMatureInboxError::from(error));
    };
    return source;
}

KavelinMatureChatPanelServices kavelinMatureChatPanelServices(KavelinMatureWorkspaceController &controller,
                                                              std::shared_ptr<KavelinWorkspaceInboxRepository> repository) {
    KavelinMatureChatPanelServices services;
    services.workspaceId = controller.workspaceId();
    services.messages = kavelinMatureMessageSource(repository);
    QPointer<KavelinMatureWorkspaceController> owner = &controller;
    // Copied out of the controller so that failClosed can still clear this workspace's cached data
    // after the controller is gone.
    const QString workspaceId = controller.workspaceId();
    services.failClosed = [owner, repository, workspaceId]() {
        repository->clearWorkspace(workspaceId);
        if (owner) failClosedKavelinMatureInbox(*owner);
    };
    services.publish = [owner]() {
        if (owner) owner->publish();
    };
    // Read at call time, so a capability changed after the panel was built counts; a destroyed
    // controller answers false.
    services.canAssign = [owner]() { return owner && owner->capabilities.canAssign; };
    // Plain addresses, unlike the guarded owner above: the clock must outlive whatever uses these
    // services.
    services.clock = &controller.clock();
    services.refresh.clock = &controller.clock();
    return services;
}

KavelinMatureChatPanelBuilder makeKavelinMatureChatPanelFactory(std::shared_ptr<KavelinWorkspaceInboxRepository> repository) {
    // Copies of the returned function share this one holder; it may hold null, which is tested at
    // each build.
    auto shared = std::make_shared<std::shared_ptr<KavelinWorkspaceInboxRepository>>(std::move(repository));
    return [shared](KavelinMatureWorkspaceController &controller, const KavelinWorkspaceInboxItem &item,
                    QWidget *parent) -> QWidget * {
        // None given: the screen's own repository, so the list and the open history share caches.
        std::shared_ptr<KavelinWorkspaceInboxRepository> repository =
            *shared ? *shared
                    : std::shared_ptr<KavelinWorkspaceInboxRepository>(controller.repositoryPtr(),
                                                                      &controller.repository().repository());
        // canReply is a snapshot taken at build time, whereas canAssign in the services is asked
        // again on each call.
        KavelinMatureChatPanelInputs inputs;
        inputs.row = item;
        inputs.services = kavelinMatureChatPanelServices(controller, repository);
        // The reply capability of the conversation is not asked here; the workspace's stands in.
        inputs.canReply = controller.capabilities.canReply;
        return new KavelinMatureChatPanel(std::move(inputs), parent);
    };
}
