#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/test_services.h"

#include "identity/kavelin_identity_repository.h"
#include "identity/kavelin_identity_text.h"
#include "identity/kavelin_identity_values.h"
#include "runtime/clock/fake_clock.h"
#include "app_services/supabase_ready.h"
#include "standin/rpc/identity_rpcs.h"
#include "standin/rpc/signin_rpcs.h"
#include "standin/seed_identity.h"
#include "standin/standin_server.h"
#include "supabase/auth_client.h"
#include "supabase/supabase_client.h"

#include <memory>
#include <optional>

// A stand-in with the seeded identity model, the agent (manager of Yaoundé) and the refused
// account, the client of the fixture's own composition root on it, all on one fake clock.
struct IdentityFixture {
    static constexpr const char *yaounde = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";
    static constexpr const char *douala = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
    // Declared before root and server, so it outlives both; the client also keeps to it through
    // the address in options.clock.
    FakeClock clock;
    std::optional<TestServices> root;
    std::unique_ptr<standin::StandinServer> server;
    std::shared_ptr<standin::IdentityModel> model;
    QString agentEmail = QStringLiteral("agent@kavelin.test");
    QString refusedEmail = QStringLiteral("refuse@kavelin.test");
    QString password = QStringLiteral("kavelin-local");
    QString agentId;
    QString refusedId;

    explicit IdentityFixture(bool signIn = true) {
        root.emplace(clock, TestServices::Plugins::memory);
        server = std::make_unique<standin::StandinServer>(clock);
        // Port 0 lets the system pick a free port, so the address is read from url() afterwards.
        server->listen(0);
        agentId = server->addUser(agentEmail, password, Json{{"display_name", "Agent Local"}});
        refusedId = server->addUser(refusedEmail, password, Json{{"display_name", "Accès refusé"}});
        standin::installSigninRpcs(*server);
        // The model needs the agent's id, so the accounts are added first.
        model = standin::seed_identity::seed(*server, {agentId, agentEmail, refusedEmail});
        supabase::ClientOptions options;
        options.url = server->url();
        options.publishableKey = server->publishableKey();
        options.clock = &clock;
        supabase::SupabaseClient::initialize(options);
        kavelin::services::SupabaseReady::markBootstrapStarted();
        kavelin::services::SupabaseReady::setReady(true);
        kavelin::services::SupabaseReady::markBootstrapFinished();
        if (signIn) await(auth().signInWithPassword(agentEmail, password));
    }
    ~IdentityFixture() {
        // Members would otherwise go in reverse order, server before root; here the services end
        // while their server still exists.
        root.reset();
        server.reset();
    }
    supabase::AuthClient &auth() { return supabase::SupabaseClient::shared()->auth(); }
    const kavelin::identity::KavelinIdentityRepository &repository() const {
        return kavelin::identity::KavelinIdentityRepository::shared();
    }
    int calls(const QString &rpc) const { return int(server->requestsTo(QStringLiteral("/rest/v1/rpc/") + rpc).size()); }
    // A null Json means either no request or a last body without JSON; calls() tells the two
    // apart.
    Json lastParams(const QString &rpc) const {
        const auto requests = server->requestsTo(QStringLiteral("/rest/v1/rpc/") + rpc);
        return requests.isEmpty() ? Json() : requests.last().json().value_or(Json());
    }
};

// The French message of a format error, the SQLSTATE of a backend refusal, or "ok".
inline QString identityFailure(const std::exception_ptr &error) {
    // Rethrowing recovers the concrete type. The std::exception handler stays last so that it
    // cannot take the specific ones' place: code 42501 gives "sqlstate 42501".
    if (!error) return QStringLiteral("ok");
    try {
        std::rethrow_exception(error);
    } catch (const kavelin::identity::IdentityFormatError &format) {
        return format.message;
    } catch (const supabase::PostgrestException &refused) {
        return QStringLiteral("sqlstate ") + refused.code;
    } catch (const std::exception &other) {
        return QString::fromLatin1(other.what());
    }
}
