#pragma once

#include "support/loopback_wait.h"
#include "support/test_services.h"

#include "runtime/clock/fake_clock.h"
#include "app_services/supabase_ready.h"
#include "sso/kavelin_sso_contract.h"
#include "sso/kavelin_sso_return_route.h"
#include "standin/rpc/signin_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QCoreApplication>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

using namespace kavelin::services;
using namespace kavelin::sso;

// A stand-in with the sign-in functions and the seeded agent, the client of the fixture's own
// composition root on it, everything on one fake clock.
struct SigninFixture {
    FakeClock clock;
    std::optional<TestServices> root; // the composition root, on the same clock
    std::unique_ptr<standin::StandinServer> server;
    QString agentEmail = QStringLiteral("agent@kavelin.test");
    QString agentPassword = QStringLiteral("kavelin-local");
    QList<QUrl> opened;   // what the browser was asked to open
    bool browserOpens = true;

    SigninFixture() {
        root.emplace(clock, TestServices::Plugins::none); // a fresh sign-on state and no client yet
        server = std::make_unique<standin::StandinServer>(clock);
        server->listen(0);
        server->addUser(agentEmail, agentPassword, Json{{"display_name", "Agent Local"}});
        server->setAuthorizeUser(agentEmail);
        standin::installSigninRpcs(*server);
        supabase::ClientOptions options;
        options.url = server->url();
        options.publishableKey = server->publishableKey();
        options.clock = &clock;
        supabase::SupabaseClient::initialize(options);
        SupabaseReady::markBootstrapStarted();
        SupabaseReady::setReady(true);
        SupabaseReady::markBootstrapFinished();
        browser::setOpener([this](QUrl url) -> Task<bool> { return recordOpen(this, url); });
    }

    ~SigninFixture() {
        browser::setOpener({});
        root.reset(); // its client too, before the stand-in goes
        server.reset();
    }

    static Task<bool> recordOpen(SigninFixture *self, QUrl url) {
        self->opened.append(url);
        const bool opens = self->browserOpens;
        co_return opens;
    }

    supabase::AuthClient &auth() { return supabase::SupabaseClient::shared()->auth(); }
    bool signedIn() { return auth().currentSession().has_value(); }
    int requestsTo(const QString &prefix) const { return int(server->requestsTo(prefix).size()); }
};
