#pragma once

#include "mature_workspace/kavelin_mature_chat_panel_state.h"

#include <QWidget>
#include <functional>
#include <memory>

class KavelinMatureWorkspaceController;
class KavelinWorkspaceInboxRepository;

// The message operations of the data layer's repository, with the screen's transient rule.
KavelinMatureMessageSource kavelinMatureMessageSource(std::shared_ptr<KavelinWorkspaceInboxRepository> repository);

// The services of a chat panel for one screen controller: its workspace, the repository's
// message pages, the screen's fail-closed rule and publish, its capabilities. A fatal message
// failure also drops the repository's caches of the workspace.
KavelinMatureChatPanelServices kavelinMatureChatPanelServices(KavelinMatureWorkspaceController &controller,
                                                              std::shared_ptr<KavelinWorkspaceInboxRepository> repository);

// What the inbox page builds the right pane with: controller and selected row to a chat panel.
// The panels of one factory share one repository (so a reopened conversation answers from
// memory first); none given: one made on first use over the process-wide backend client.
using KavelinMatureChatPanelBuilder =
    std::function<QWidget *(KavelinMatureWorkspaceController &controller, const KavelinWorkspaceInboxItem &item,
                            QWidget *parent)>;
KavelinMatureChatPanelBuilder makeKavelinMatureChatPanelFactory(
    std::shared_ptr<KavelinWorkspaceInboxRepository> repository = nullptr);
