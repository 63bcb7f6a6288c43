/*
 * Connects the route table to the access preflight. A gate wraps the route's page builder, and
 * each time the preflight asks for a page, the access context it passes is repacked as
 * KavelinGatedPageInputs for that builder. The unavailable and not-found pages take the same
 * inputs and dereference the context, so they need inputs that carry one.
 */
#include "shell_gate/kavelin_access_bridge.h"

#include "access_records/kavelin_access_context.h"
#include "access/kavelin_access_loading_page.h"
#include "access/kavelin_access_preflight.h"
#include "access/kavelin_access_preflight_gate.h"
#include "access/live_product_access_boundary.h"
#include "shell_pages/kavelin_module_unavailable_page.h"
#include "session_hooks/kavelin_session_hooks.h"

namespace kavelin::shell {

namespace {

// Installed in the root in charge each time a gate is made, so a later root has it too.
void installAccessMemoHook() {
    session_hooks::setClearAccessMemo([]() { KavelinAccessPreflight::instance().clearMemo(); });
}

} // namespace

namespace access_bridge {

QWidget *gate(KavelinGatedPageBuilder builder, std::optional<QString> initialWorkspaceId) {
    installAccessMemoHook();
    auto pageBuilder = [builder](const KavelinAccessContext &context, KavelinAccessPreflightGate::ChangeWorkspace change,
                                 KavelinAccessPreflightGate::Retry retry) -> QWidget * {
        KavelinGatedPageInputs inputs;
        // The context arrives as a reference, so it is copied into shared storage that a page can
        // hold on to after this call returns.
        inputs.context = std::make_shared<const KavelinAccessContext>(context);
        if (const auto selected = context.selectedWorkspaceStrict()) inputs.selectedWorkspaceId = selected->workspaceId;
        inputs.changeWorkspace = std::move(change);
        inputs.retry = std::move(retry);
        // An empty builder or a null page becomes a blank widget, so the gate gets a real widget
        // in both cases.
        QWidget *page = builder ? builder(inputs) : nullptr;
        return page ? page : new QWidget;
    };
    return new KavelinAccessPreflightGate(pageBuilder, std::move(initialWorkspaceId));
}

QWidget *loadingPage() {
    return new KavelinAccessLoadingPage;
}

QWidget *moduleUnavailablePage(const KavelinGatedPageInputs &inputs, const QString &path) {
    return unavailableKavelinModule(*inputs.context, path);
}

QWidget *pageNotFound(const KavelinGatedPageInputs &inputs) {
    return kavelinPageNotFound(*inputs.context);
}

QWidget *liveProductAccessBoundary(const QString &productKey, QWidget *child) {
    return new LiveProductAccessBoundary(productKey, child);
}

} // namespace access_bridge

} // namespace kavelin::shell
