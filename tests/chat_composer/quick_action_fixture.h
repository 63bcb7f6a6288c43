/*
 * Sets up a loopback server and a signed-in client for tests of the workspace quick actions.
 * start() creates the server on the fixture's clock, fills the tables, installs the RPC handlers
 * and signs in. rpc(), callRows() and requestsTo() work on what it made, so they need a start()
 * that returned true.
 */
#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"

#include "inbox_screen/kavelin_workspace_schema_rpc.h"
#include "runtime/clock/fake_clock.h"
#include "standin/rpc/quick_action_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <memory>

using namespace kavelin::mature_workspace;

// A stand-in on loopback serving the quick actions of two workspaces, the agent of the first
// signed in; each workspace has one conversation.
struct QuickActionStandin {
    static constexpr const char *kPassword = "motdepasse-local";
    static constexpr const char *kWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
    static constexpr const char *kOtherWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";
    static constexpr const char *kConversation = "4c1d9f0e-2a7b-4e8c-9d3f-0a1b2c3d4e5f";
    static constexpr const char *kOtherConversation = "4c1d9f0e-2a7b-4e8c-9d3f-0a1b2c3d4e60";

    // Held by pointer, so its address stays the same even if the fixture is moved, since the
    // server is built on a reference to it. Declared first, it is destroyed after the server and
    // the client.
    std::unique_ptr<FakeClock> clock = std::make_unique<FakeClock>();
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;

    static QString workspace() { return QString::fromLatin1(kWorkspace); }
    static QString otherWorkspace() { return QString::fromLatin1(kOtherWorkspace); }
    static QString conversation() { return QString::fromLatin1(kConversation); }
    static QString otherConversation() { return QString::fromLatin1(kOtherConversation); }

    bool start() {
        server = std::make_unique<standin::StandinServer>(*clock);
        // Port 0 lets the system choose a free port, so test runs side by side do not collide. A
        // failed listen ends start() before any table is filled.
        if (!server->listen(0)) return false;
        const QString agent = server->addUser(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword));
        const QString other = server->addUser(QStringLiteral("autre@kavelin.test"), QString::fromLatin1(kPassword));
        const QString chat = QStringLiteral("chat");
        server->setTable(QStringLiteral("workspaces"),
                         Json::array({Json{{"id", kWorkspace}, {"name", "Boutique Douala"}},
                                      Json{{"id", kOtherWorkspace}, {"name", "Service client Yaoundé"}}}),
                         chat);
        server->setTable(QStringLiteral("agents"),
                         Json::array({Json{{"id", "ag1"}, {"user_id", agent}, {"workspace_id", kWorkspace}, {"active", true}},
                                      Json{{"id", "ag2"}, {"user_id", other}, {"workspace_id", kOtherWorkspace}, {"active", true}}}),
                         chat);
        server->setTable(QStringLiteral("conversations"),
                         Json::array({Json{{"id", kConversation}, {"workspace_id", kWorkspace}, {"channel", "whatsapp"}},
                                      Json{{"id", kOtherConversation}, {"workspace_id", kOtherWorkspace}, {"channel", "whatsapp"}}}),
                         chat);
        standin::installQuickActionRpcs(*server);
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, *clock));
        // Only the first user signs in; the second exists so that the other workspace has an agent
        // of its own.
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword)));
        return true;
    }

    // Built on raw pointers to the client and the clock, so the result must not be used once the
    // fixture is gone.
    KavelinWorkspaceSchemaRpc rpc() { return kavelinBoundedSchemaRpc(client.get(), clock.get()); }
    Json callRows() const { return server->tableRows(QStringLiteral("call_handled_events"), QStringLiteral("chat")); }
    // Takes the bare function name and adds the REST prefix itself.
    int requestsTo(const char *function) const {
        return int(server->requestsTo(QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(function)).size());
    }
};
