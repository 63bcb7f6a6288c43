#pragma once

#include "support/async_test.h"
#include "support/standin_client.h"
#include "support/test_services.h"

#include "runtime/clock/fake_clock.h"
#include "runtime/json/json_lenient.h"
#include "standin/rpc/assignment_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <memory>
#include <optional>

// A stand-in with three agents of one workspace (me, a colleague, one off shift) and a signed-in
// client as me; each test then scripts the conversations and answers it needs.
namespace assignment_fixture {

// Inline, so that all test sources including this header share one definition of each constant.
inline const char *const kWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
inline const char *const kMe = "a0000000-0000-4000-8000-000000000001";
inline const char *const kColleague = "a0000000-0000-4000-8000-000000000002";
inline const char *const kOffShift = "a0000000-0000-4000-8000-000000000003";
inline const char *const kPassword = "motdepasse-local";

// Pass a null `assigned` for a free conversation; it is stored as JSON null.
inline Json conversationRow(const char *id, const char *status, const char *lastAt, const char *assigned) {
    return Json{{"id", id},
                {"workspace_id", kWorkspace},
                {"channel", "whatsapp"},
                {"status", status},
                {"last_message_at", lastAt},
                {"assigned_agent_id", assigned ? Json(assigned) : Json()},
                {"unread_count", 2}};
}

// Can be neither copied nor moved: it owns its parts through unique pointers and declares a
// destructor. That keeps the clock at a fixed address, which the services options point to.
struct Backend {
    FakeClock clock;
    std::optional<TestServices> root;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;

    // `users` is handed to the test services before they are built; leave it out when a test needs
    // no session source of its own.
    explicit Backend(std::shared_ptr<kavelin::services::SessionUserSource> users = nullptr) {
        TestServices::Options options;
        options.clock = &clock;
        options.plugins = TestServices::Plugins::none;
        options.users = std::move(users);
        root.emplace(options);
        server = std::make_unique<standin::StandinServer>(clock);
        server->listen(0);
        // The server creates the user ids, so both accounts must be added before the agents rows
        // that refer to them.
        const QString me = server->addUser(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword));
        const QString colleague = server->addUser(QStringLiteral("awa@kavelin.test"), QString::fromLatin1(kPassword));
        server->setTable(QStringLiteral("agents"),
                         Json::array({Json{{"id", kMe}, {"user_id", me}, {"workspace_id", kWorkspace},
                                           {"display_name", "Agent Local"}, {"email", "agent@kavelin.test"}},
                                      Json{{"id", kColleague}, {"user_id", colleague}, {"workspace_id", kWorkspace},
                                           {"display_name", "Awa Ndiaye"}, {"email", "awa@kavelin.test"}},
                                      Json{{"id", kOffShift}, {"user_id", nullptr}, {"workspace_id", kWorkspace},
                                           {"display_name", "Boris Eto"}, {"on_shift", false}}}),
                         QStringLiteral("chat"));
        // One conversation for each starting point: free, held by the signed-in agent, held by the
        // colleague.
        server->setTable(QStringLiteral("conversations"),
                         Json::array({conversationRow("c-free", "open", "2026-01-01T10:00:00Z", nullptr),
                                      conversationRow("c-mine", "open", "2026-01-01T10:00:00Z", kMe),
                                      conversationRow("c-theirs", "open", "2026-01-01T10:00:00Z", kColleague)}),
                         QStringLiteral("chat"));
        standin::installAssignmentRpcs(*server);
        // The options are taken from the server, so it has to be listening already.
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, clock));
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword)));
        server->clearRequests();
    }

    ~Backend() {
        client.reset();
        server.reset();
        root.reset();
    }

    // Counts requests since the constructor cleared the log, scripted answers included.
    int calls(const char *rpc) const {
        return int(server->requestsTo(QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(rpc)).size());
    }

    // Gives an empty string for a free conversation and "<missing>" for an id that isn't in the
    // table, so the two can't be confused.
    QString holderOf(const char *id) const {
        for (const Json &row : server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat")))
            if (json::string(row["id"]) == QLatin1String(id)) return json::string(row["assigned_agent_id"]);
        return QStringLiteral("<missing>");
    }

    // Every call of `rpc` answers `answer`.
    void answer(const char *rpc, Json answer) {
        // The answer is captured by value, since the handler runs after this method has returned.
        // It replaces the installed function, so a scripted write no longer changes the tables.
        server->onRpc(QString::fromLatin1(rpc), [answer](const standin::Request &) { return standin::Response::json(answer); },
                      QStringLiteral("chat"));
    }
};

} // namespace assignment_fixture
