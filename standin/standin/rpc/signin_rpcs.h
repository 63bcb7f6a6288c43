#pragma once

#include "runtime/json/json.h"

#include <QString>

namespace standin {

class StandinServer;

// Sign-in's edge functions and pages: the e-mail code sender `kavelin-auth-email`, the sign-on
// hand-off `norvane-sso-handoff/exchange` (typed-target contract) and `/create` (a source
// application's sign-on into the follow-up product, bearer checked), the private-assets index, and
// the central sign-on page ("/sso/start", "/login"), which signs in the server's authorize user
// at once and redirects to `return_to` with a one-time code and the given state. Local runs read
// the e-mail code they were sent at "/standin/mailbox?email=…" (the stand-in's mail catcher).
void installSigninRpcs(StandinServer &server);

// One hand-off code as the central sign-on page (or a source application) issues it.
struct SsoHandoffGrant {
    QString email;                 // the account the code signs in (the authorize user when empty)
    QString state;                 // the state the exchange must bring back
    QString codeChallenge;         // S256 of the client's verifier; empty: none required
    QString app = QStringLiteral("kavelin");
    QString returnTo;              // empty: any
    Json target;                   // null: no target; else the typed target object answered as is
    qint64 lifetimeSeconds = 300;
};
// Issues a code for `grant`; the exchange accepts it once.
QString mintSsoHandoffCode(StandinServer &server, const SsoHandoffGrant &grant);

} // namespace standin
