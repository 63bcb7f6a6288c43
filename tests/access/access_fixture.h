#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"

#include "access/kavelin_access_preflight.h"
#include "runtime/clock/fake_clock.h"
#include "shell_foundation/backend_fixture.h"
#include "standin/rpc/access_rpcs.h"
#include "standin/seed.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QTest>
#include <memory>

using namespace kavelin::access;

// The part of the local seed that the access roads read: its three accounts, the two workspaces
// and their agents, and the access answers over them. Loading the whole seed (a month of
// conversations and their media) costs a second per case and changes nothing these cases see;
// the seeded model is built once per process and only its small tables are copied.
inline void loadAccessSeed(standin::StandinServer &server) {
    const standin::SeedOptions options;
    const QString agentId =
        server.addUser(options.agentEmail, options.agentPassword, Json{{"display_name", "Agent Local"}});
    server.setAuthorizeUser(options.agentEmail);
    server.addUser(options.deniedEmail, options.agentPassword, Json{{"display_name", "Accès refusé"}});
    const QString shiftClosedId =
        server.addUser(options.shiftClosedEmail, options.agentPassword, Json{{"display_name", "Estelle Kamga"}});
    const auto model = standin::seed_workspace::sharedModel(server.clock().now());
    server.setTable(QStringLiteral("workspaces"), model->workspaces, QStringLiteral("chat"));
    server.setTable(QStringLiteral("agents"),
                    standin::seed_workspace::agentsWith(
                        *model, {agentId, options.agentEmail, shiftClosedId, options.shiftClosedEmail}),
                    QStringLiteral("chat"));
    standin::installAccessRpcs(server);
}

// The seeded stand-in, the process-wide client on it (driven by a fake clock) and a fresh
// access memo; `signIn` installs a session of a seeded account.
struct AccessBackend {
    FakeClock clock;
    BackendTestRoot root;
    standin::StandinServer server{clock};
    std::unique_ptr<KavelinAccessPreflight> preflight;

    AccessBackend() {
        root.begin();
        loadAccessSeed(server);
        if (!server.listen()) qFatal("stand-in did not listen");
        makeClientReady(server, &clock);
        preflight = std::make_unique<KavelinAccessPreflight>();
    }
    ~AccessBackend() {
        preflight.reset();
        root.end();
    }

    supabase::SupabaseClient &client() { return *supabase::SupabaseClient::shared(); }

    void signIn(const QString &email) {
        await(client().auth().signInWithPassword(email, QStringLiteral("kavelin-local")));
    }

    int callsTo(const char *rpc) const {
        return int(server.requestsTo(QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(rpc)).size());
    }

    static constexpr const char *accessRpc = "kavelin_current_access_context_v1";
    static constexpr const char *shiftRpc = "kavelin_read_my_shift_access_v1";
    static constexpr const char *productRpc = "product_access_can_access_product_v3";
    static constexpr const char *firstWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
    static constexpr const char *secondWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";
};

// Scripts one RPC of the stand-in with a fixed JSON answer.
inline void answerRpc(standin::StandinServer &server, const char *rpc, const Json &answer) {
    server.onRpc(QString::fromLatin1(rpc), [answer](const standin::Request &) { return standin::Response::json(answer); });
}

inline void holdRpc(standin::StandinServer &server, const char *rpc) {
    server.onRpc(QString::fromLatin1(rpc), [](const standin::Request &) { return standin::Response::held(); });
}
