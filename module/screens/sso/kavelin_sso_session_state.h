#pragma once

#include "runtime/clock/clock.h"
#include "sso/kavelin_sso_contract.h"
#include "sso/kavelin_sso_return_route.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::sso {

// What the sign-on keeps in memory between its steps, never on disk: the explicit-logout flag,
// the flows this client started (aged on `clock`), the in-app route to return to and the browser
// opener a test put in place. The composition root owns it; the sign-on's functions read the
// root's.
struct KavelinSsoSessionState {
    explicit KavelinSsoSessionState(Clock &clock) : clock(clock) {}

    Clock &clock;
    bool explicitLogout = false;
    QList<KavelinSsoStartedFlow> startedFlows;
    std::optional<QString> returnRoute;
    browser::Opener browserOpener;
};

} // namespace kavelin::sso
