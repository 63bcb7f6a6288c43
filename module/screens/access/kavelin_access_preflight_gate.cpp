/*
 * Shows one page at a time, chosen by the access controller's decision. Each change signal leads
 * to rebuild(), which creates the page for the new decision and retires the old one. The pages get
 * callbacks that lead back to the controller, whose next change replaces them in turn. A gated
 * page is nested in the shift watch, and that in the optional wrapper.
 */
#include "access/kavelin_access_preflight_gate.h"

#include "access/kavelin_access_loading_page.h"
#include "shell_pages/kavelin_safe_shell_page.h"
#include "shift_access/kavelin_shift_access_watch.h"
#include "shift_access/kavelin_shift_closed_page.h"

#include <QVBoxLayout>

namespace kavelin::access {

using namespace kavelin::shell;

KavelinAccessPreflightGate::KavelinAccessPreflightGate(Builder builder, std::optional<QString> initialWorkspaceId,
                                                       Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _builder(std::move(builder)), _dependencies(std::move(dependencies)) {
    setObjectName(QStringLiteral("kavelin-access-preflight-gate"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _controller = new KavelinAccessGateController(std::move(initialWorkspaceId), _dependencies.access, this);
    connect(_controller, &KavelinAccessGateController::changed, this, &KavelinAccessPreflightGate::rebuild);
    // The controller starts loading in its constructor, before the signal is connected. This
    // direct call shows the first page and picks up whatever state it has reached by then.
    rebuild();
}

void KavelinAccessPreflightGate::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    _controller->resume();
}

void KavelinAccessPreflightGate::rebuild() {
    // Only loading is skipped when repeated. Another decision is rebuilt even if it is the same,
    // because the context behind it may differ, for example after a change of workspace. The test
    // of _current lets the very first loading page through, as _shown starts as loading.
    const KavelinAccessGateDecision decision = _controller->decision();
    // Loading replaces nothing while loading is already shown.
    if (_current && decision == KavelinAccessGateDecision::loading && _shown == decision) return;
    const KavelinAccessContext context =
        _controller->context().value_or(KavelinAccessContext::fail(QStringLiteral("backend_unavailable")));
    QPointer<KavelinAccessGateController> controller = _controller;
    // The callbacks hold a guarded pointer, so a page that calls one after the controller is gone
    // does nothing.
    Retry retry = [controller]() {
        if (controller) controller->retry();
    };
    ChangeWorkspace changeWorkspace = [controller](QString workspaceId) {
        if (controller) controller->changeWorkspace(workspaceId);
    };

    QWidget *next = nullptr;
    switch (decision) {
    case KavelinAccessGateDecision::loading:
        next = new KavelinAccessLoadingPage;
        break;
    case KavelinAccessGateDecision::shiftClosed:
        next = new KavelinShiftClosedPage(retry, {_dependencies.clock, _dependencies.shiftReader});
        break;
    case KavelinAccessGateDecision::productDiscovery:
        next = ProductDiscoveryRedirect::page(QStringLiteral("kavelin"), retry, _dependencies.launcher);
        break;
    case KavelinAccessGateDecision::page:
        next = gatedPageHost(context);
        break;
    case KavelinAccessGateDecision::shell:
        next = new KavelinSafeShellPage(context, changeWorkspace, retry);
        break;
    }
    if (_current) {
        // The old page may be the caller (a button, a watch): it goes once this turn of the loop ends.
        layout()->removeWidget(_current);
        _current->hide();
        _current->deleteLater();
    }
    _current = next;
    _shown = decision;
    layout()->addWidget(next);
    next->show();
}

// Builds from the inside out: the route's page, the shift watch around it, then the wrapper if
// there is one. The outermost widget is returned and becomes the shown page.
QWidget *KavelinAccessPreflightGate::gatedPageHost(const KavelinAccessContext &context) {
    QPointer<KavelinAccessGateController> controller = _controller;
    Retry retry = [controller]() {
        if (controller) controller->retry();
    };
    ChangeWorkspace changeWorkspace = [controller](QString workspaceId) {
        if (controller) controller->changeWorkspace(workspaceId);
    };
    QWidget *page = _builder ? _builder(context, changeWorkspace, retry) : new QWidget;
    // A builder may return null; an empty widget takes its place so the watch has a page to hold.
    if (!page) page = new QWidget;
    QStringList watched;
    // The list stays empty when the context has no strictly selected workspace.
    if (const auto strict = context.selectedWorkspaceStrict()) watched.append(strict->workspaceId);
    QWidget *watch = new KavelinShiftAccessWatch(watched, retry, page, {_dependencies.clock, _dependencies.shiftReader});
    if (_dependencies.wrapPage) return _dependencies.wrapPage(watch, context);
    return watch;
}

} // namespace kavelin::access
