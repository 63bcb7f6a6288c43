#pragma once

#include "inbox_screen_fixture.h"

#include "access_records/kavelin_access_context.h"
#include "inbox_screen/kavelin_mature_workspace_page.h"

#include <functional>
#include <memory>

using namespace kavelin::access;
using namespace kavelin::mature_workspace;

// The access of an agent of the test workspace whose selected workspace is `selected` (another
// id closes the page).
inline std::shared_ptr<const KavelinAccessContext> screenAccessContext(const QString &selected = kScreenWs) {
    auto context = std::make_shared<KavelinAccessContext>();
    context->ok = true;
    context->allowed = true;
    context->selectedWorkspaceId = selected;
    KavelinWorkspaceContext workspace;
    workspace.workspaceId = kScreenWs;
    workspace.workspaceName = QStringLiteral("Atelier Douala");
    workspace.mode = QString::fromLatin1(KavelinAccessContext::operationalMode);
    context->workspaces = {workspace};
    return context;
}

// The inbox route page of the test workspace over `services`, as the route builds it.
inline std::unique_ptr<KavelinMatureWorkspacePage> makeScreenPage(std::shared_ptr<const KavelinAccessContext> context,
                                                                  KavelinMatureWorkspaceServices services,
                                                                  std::function<void()> onRetry = {}) {
    KavelinMatureWorkspacePageInputs inputs;
    inputs.accessContext = std::move(context);
    inputs.onRetry = std::move(onRetry);
    return std::make_unique<KavelinMatureWorkspacePage>(std::move(inputs), std::move(services));
}
