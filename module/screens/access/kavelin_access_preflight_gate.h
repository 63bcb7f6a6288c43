#pragma once

#include "access_records/kavelin_access_context.h"
#include "access/kavelin_access_gate_controller.h"
#include "access/product_discovery_redirect.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class Clock;

namespace kavelin::shift_access {
class KavelinShiftAccessReader;
}

namespace kavelin::access {

using namespace kavelin::shift_access;

// Wraps a gated page (the notification runtime host); none: the page as it is.
using KavelinAccessPageWrapper = std::function<QWidget *(QWidget *page, const KavelinAccessContext &context)>;

struct KavelinAccessPreflightGateDependencies {
    KavelinAccessGateController::Dependencies access;
    Clock *clock = nullptr;                          // the shift watch and page; nullptr: Clock::shared()
    KavelinShiftAccessReader *shiftReader = nullptr; // nullptr: the shared reader
    ProductDiscoveryRedirect::Launcher launcher;     // none: the host's URL launcher
    KavelinAccessPageWrapper wrapPage;
};

// Every page route passes through this gate once a session exists: it reads the access
// context (through the process-wide memo) and shows the loading page, the shift-closed page,
// the product-discovery redirect, the route's page inside the shift watch, or the
// access-denied shell. A failed read never shows the route's page.
class KavelinAccessPreflightGate final : public QWidget {
    Q_OBJECT
public:
    using ChangeWorkspace = std::function<void(QString workspaceId)>;
    using Retry = std::function<void()>;
    // Builds the route's page for an access context that opens the inbox or the workspace settings.
    using Builder = std::function<QWidget *(const KavelinAccessContext &context, ChangeWorkspace changeWorkspace,
                                            Retry retry)>;
    using PageWrapper = KavelinAccessPageWrapper;

    using Dependencies = KavelinAccessPreflightGateDependencies;

    KavelinAccessPreflightGate(Builder builder, std::optional<QString> initialWorkspaceId,
                               Dependencies dependencies = {}, QWidget *parent = nullptr);

    KavelinAccessGateController *controller() const { return _controller; }
    // What is shown now, and the widget that shows it.
    KavelinAccessGateDecision shownDecision() const { return _shown; }
    QWidget *shownPage() const { return _current; }

protected:
    // Shown again (a page above it closed): its workspace is the session's one again.
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    QWidget *gatedPageHost(const KavelinAccessContext &context);

    Builder _builder;
    Dependencies _dependencies;
    KavelinAccessGateController *_controller;
    KavelinAccessGateDecision _shown = KavelinAccessGateDecision::loading;
    QPointer<QWidget> _current;
};

} // namespace kavelin::access
