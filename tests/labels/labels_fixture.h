#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/test_services.h"

#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json_lenient.h"
#include "app_services/supabase_ready.h"
#include "standin/realtime_hub.h"
#include "standin/rpc/label_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <memory>
#include <optional>

// A stand-in whose signed-in agent works in one workspace, with a small label catalog per
// channel; the root's backend client on it, ready. Each test adds the rows it needs.
namespace labels_fixture {

// The signed-in agent belongs to this workspace; rows under the other one are there to be refused
// or left out.
inline const char *const kWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
inline const char *const kOtherWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";
inline const char *const kPassword = "motdepasse-local";

inline Json groupRow(const char *id, const char *channel, int sortOrder, const char *workspace = kWorkspace) {
    return Json{{"id", id}, {"workspace_id", workspace}, {"name", QStringLiteral("Groupe %1").arg(id)},
                {"channel", channel}, {"sort_order", sortOrder}};
}

// A null group becomes a JSON null, not an empty text. The same colour goes into both colour
// columns, and the name is built from the id, so "l3" gives "Étiquette l3", which tests compare
// against.
inline Json labelRow(const char *id, const char *group, const char *channel, int sortOrder,
                     const char *workspace = kWorkspace) {
    return Json{{"id", id},          {"workspace_id", workspace}, {"name", QStringLiteral("Étiquette %1").arg(id)},
                {"color", "#112233"}, {"color_hex", "#112233"},    {"group_id", group ? Json(group) : Json()},
                {"channel", channel}, {"sort_order", sortOrder},   {"help_text", Json()},
                {"source", "workspace"}};
}

struct Backend {
    // Declared first, so it is built first and destroyed last: the root, the server and the client
    // options are all given this clock.
    FakeClock clock;
    std::optional<TestServices> root;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<standin::RealtimeHub> hub;
    // Not owned here: it points at the object that initialize() returns by reference.
    supabase::SupabaseClient *client = nullptr;
    QString userId;

    // `catalog` false: no label table at all (the stand-in's own seed would then make one).
    Backend() {
        debuglog::setEchoToStderr(false);
        root.emplace(clock, TestServices::Plugins::none);
        server = std::make_unique<standin::StandinServer>(clock);
        // Port 0 asks the system for a free port, so url() is read only after this call.
        server->listen(0);
        // 60 * 24 * 3600 is sixty days in seconds, so a test can move the clock by minutes and
        // stay signed in.
        server->setAccessTokenLifetime(60LL * 24 * 3600);
        userId = server->addUser(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword));
        const QString other = server->addUser(QStringLiteral("awa@kavelin.test"), QString::fromLatin1(kPassword));
        server->setTable(QStringLiteral("agents"),
                         Json::array({Json{{"id", "a1"}, {"user_id", userId}, {"workspace_id", kWorkspace}},
                                      Json{{"id", "a2"}, {"user_id", other}, {"workspace_id", kOtherWorkspace}}}),
                         QStringLiteral("chat"));
        server->setTable(QStringLiteral("workspaces"),
                         Json::array({Json{{"id", kWorkspace}, {"name", "Boutique"}},
                                      Json{{"id", kOtherWorkspace}, {"name", "Autre"}}}),
                         QStringLiteral("chat"));
        // For the whatsapp channel this data yields gv2, gv1, gm1 and gempty, by sort order from
        // 30 down to 1. gx is left out for its messenger channel and gforeign for its workspace.
        server->setTable(QStringLiteral("label_groups"),
                         Json::array({groupRow("gv1", "whatsapp", 20), groupRow("gv2", "visitors", 30),
                                      groupRow("gm1", "members", 10), groupRow("gx", "messenger", 5),
                                      groupRow("gempty", "visitors", 1), groupRow("gforeign", "visitors", 40, kOtherWorkspace)}),
                         QStringLiteral("chat"));
        // l1 to l4 get a chip in the whatsapp catalog. The others must stay out: l5 is on
        // messenger, lorphan names a group that has no row, lnogroup has no group, and lforeign is
        // in the other workspace.
        server->setTable(QStringLiteral("labels"),
                         Json::array({labelRow("l1", "gv1", "whatsapp", 10), labelRow("l2", "gv1", "whatsapp", 30),
                                      labelRow("l3", "gv2", "visitors", 20), labelRow("l4", "gm1", "members", 5),
                                      labelRow("l5", "gx", "messenger", 5), labelRow("lorphan", "gmissing", "visitors", 5),
                                      labelRow("lnogroup", nullptr, "visitors", 5),
                                      labelRow("lforeign", "gforeign", "visitors", 5, kOtherWorkspace)}),
                         QStringLiteral("chat"));
        server->setTable(QStringLiteral("conversations"),
                         Json::array({Json{{"id", "c1"}, {"workspace_id", kWorkspace}, {"channel", "whatsapp"}, {"label_ids", Json::array({"l1"})}},
                                      Json{{"id", "c2"}, {"workspace_id", kWorkspace}, {"channel", "whatsapp"}, {"label_ids", Json::array({"l1", "l3"})}},
                                      Json{{"id", "cforeign"}, {"workspace_id", kOtherWorkspace}, {"channel", "whatsapp"}}}),
                         QStringLiteral("chat"));
        // These links repeat the label_ids of c1 and c2 above, so keep the two in step. The rows
        // have no id of their own; the conversation and label columns are named together instead.
        server->setTable(QStringLiteral("conversation_labels"),
                         Json::array({link("c1", "l1"), link("c2", "l1"), link("c2", "l3")}), QStringLiteral("chat"),
                         {QStringLiteral("conversation_id"), QStringLiteral("label_id")});
        standin::installLabelRpcs(*server);
        hub = std::make_unique<standin::RealtimeHub>(*server);
        supabase::ClientOptions options;
        options.url = server->url();
        options.publishableKey = server->publishableKey();
        options.clock = &clock;
        // A new in-memory store for each Backend, so no session carries over from an earlier test.
        options.sessionStorage = std::make_shared<MemorySecureStorage>();
        client = &supabase::SupabaseClient::initialize(options);
        kavelin::services::SupabaseReady::markBootstrapStarted();
        kavelin::services::SupabaseReady::setReady(true);
        kavelin::services::SupabaseReady::markBootstrapFinished();
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword)));
        // Drops what sign-in and setup sent, so that the counts below start from zero.
        server->clearRequests();
    }

    // The root goes first, while the server still exists, then the hub, which was built on the
    // server. Left to the members' own order, the root would outlive both.
    ~Backend() {
        root.reset();
        hub.reset();
        server.reset();
    }

    static Json link(const char *conversation, const char *label, const char *workspace = kWorkspace) {
        return Json{{"conversation_id", conversation}, {"label_id", label}, {"workspace_id", workspace}};
    }

    int reads(const char *table) const { return int(server->requestsTo(QStringLiteral("/rest/v1/") + QString::fromLatin1(table)).size()); }
    // An RPC is counted as a path under the same REST root: "rpc/" plus the name goes through
    // reads(). The temporary UTF-8 bytes live until the whole expression ends, so the pointer
    // stays valid during that call.
    int calls(const char *rpc) const { return reads((QStringLiteral("rpc/") + QString::fromLatin1(rpc)).toUtf8().constData()); }
};

} // namespace labels_fixture
