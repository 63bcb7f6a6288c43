#pragma once

#include "sso/kavelin_initial_location_capture.h"
#include "startup/kavelin_bootstrap_result.h"
#include "chat_page/chat_page.h"
#include "ui/navigator.h"

#include <optional>

class QWidget;

namespace kavelin::message {
struct SupportGuardConversationRow;
}

namespace kavelin::shell {

struct KavelinGatedPageInputs;

using namespace kavelin::sso;
using namespace kavelin::startup;
using namespace kavelin::ui;

// Builds the page of any route name: the path's page inside its session gate (the callback page
// checks the session itself), wrapped in a page feedback boundary.
class KavelinRouteMap final {
public:
    KavelinRouteMap() = delete;
    static constexpr const char *captureArgument = "capture";

    static QWidget *routeFor(const RouteSettings &settings, const KavelinBootstrapResult &bootstrap,
                             const KavelinCaptureRef &capture);
    // The page inside the boundary (for tests and the initial route).
    static QWidget *childFor(const QString &routeName, const KavelinBootstrapResult &bootstrap,
                             const KavelinCaptureRef &capture);
    // The chat page route's page once the gate has let the actor through: the conversation's
    // page, or why it is not shown. `base`: what the page is built over (its client, clock…);
    // its outbox, owner rule and shortcut are the route's.
    static QWidget *chatPageFor(const std::optional<message::SupportGuardConversationRow> &row,
                                const KavelinGatedPageInputs &inputs, message::ChatPage::Dependencies base = {});
    // Whether the chat page asks the backend for the owner's rights: the selected workspace
    // decides, never a workspace the actor owns elsewhere.
    static bool chatPageMayBeOwner(const KavelinGatedPageInputs &inputs);
};

} // namespace kavelin::shell
