#pragma once

#include <QString>
#include <memory>
#include <QWidget>
#include <functional>
#include <optional>

// The route table's side of the access decision: what a gated page is given once access lets
// it open, and the pages the decision shows around it.

namespace kavelin::access {
struct KavelinAccessContext;
}

namespace kavelin::shell {

using namespace kavelin::access;

struct KavelinGatedPageInputs {
    std::shared_ptr<const KavelinAccessContext> context; // the decision that let the page open
    std::optional<QString> selectedWorkspaceId;    // the strictly selected workspace
    std::function<void(QString workspaceId)> changeWorkspace;
    std::function<void()> retry;
};
using KavelinGatedPageBuilder = std::function<QWidget *(const KavelinGatedPageInputs &inputs)>;

namespace access_bridge {
// The access preflight in front of a gated page.
QWidget *gate(KavelinGatedPageBuilder builder, std::optional<QString> initialWorkspaceId);
// The page shown while the session or the access decision is read.
QWidget *loadingPage();
// A module this product does not carry, or a path it does not know.
QWidget *moduleUnavailablePage(const KavelinGatedPageInputs &inputs, const QString &path);
QWidget *pageNotFound(const KavelinGatedPageInputs &inputs);
// The live product-access watch around the whole interface.
QWidget *liveProductAccessBoundary(const QString &productKey, QWidget *child);
} // namespace access_bridge

} // namespace kavelin::shell
