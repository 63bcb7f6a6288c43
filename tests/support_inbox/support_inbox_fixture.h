#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"
#include "support/test_services.h"

#include "runtime/clock/fake_clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "standin/rpc/support_inbox_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QStringList>
#include <memory>
#include <optional>

// Two JSON values compared, both printed when they differ.
#define SAME_JSON(actual, expected)                                                                               \
    QVERIFY2((actual) == (expected),                                                                              \
             qPrintable(QString::fromUtf8(json::dump(actual)) + QStringLiteral(" != ") + QString::fromUtf8(json::dump(expected))))

namespace supportinboxtest {

// Passed along with the workspaces, agents and conversations tables; members is set without it.
inline constexpr const char *kChat = "chat";
inline constexpr const char *kWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
inline constexpr const char *kOtherWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";
inline constexpr const char *kPassword = "motdepasse-local";

// The parse result is used without a check, so the text must be a valid ISO 8601 time.
inline Instant at(const char *iso) {
    return *Instant::parseIso8601(QString::fromLatin1(iso));
}

// A conversation row as the stand-in stores it.
inline Json conversation(const QString &id, const QString &channel, const QString &lastAt, Json extra = Json::object()) {
    Json row{{"id", id},
             {"workspace_id", kWorkspace},
             {"channel", channel},
             {"contact_name", "Client " + id},
             {"contact_handle", "handle-" + id},
             {"status", "open"},
             {"last_message_at", lastAt},
             {"updated_at", lastAt},
             {"created_at", lastAt},
             {"unread_count", 0},
             {"label_ids", Json::array()}};
    // Written last so that extra wins: a status of "closed" replaces "open", and keys the base row
    // lacks are added.
    for (auto entry = extra.begin(); entry != extra.end(); ++entry) row[entry.key()] = entry.value();
    return row;
}

// One stand-in with the support-inbox functions over a small scripted table, a signed-in agent
// of one workspace, and the test's own composition root, all on one fake clock.
struct SupportInboxStandin {
    // First member, so it is destroyed last, after the client, server and root that were given it.
    FakeClock clock;
    std::optional<TestServices> root;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;
    QString agentId = QStringLiteral("a0000000-0000-4000-8000-000000000001");

    // Returns false when the server cannot listen; there is no client then. With agent false the
    // user still signs in but has no agent row in either workspace.
    bool start(const Json &conversations, bool agent = true) {
        root.emplace(clock, TestServices::Plugins::none);
        server = std::make_unique<standin::StandinServer>(clock);
        // Port 0 lets the system pick a free port, so runs side by side do not collide.
        if (!server->listen(0)) return false;
        // The server hands out the user id, so the user has to exist before the agent rows that
        // refer to it.
        const QString userId = server->addUser(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword));
        server->setTable(QStringLiteral("workspaces"),
                         Json::array({Json{{"id", kWorkspace}, {"time_zone", "Africa/Douala"}},
                                      Json{{"id", kOtherWorkspace}, {"time_zone", "Africa/Douala"}}}),
                         QString::fromLatin1(kChat));
        Json agents = Json::array();
        if (agent) {
            agents.push_back(Json{{"id", agentId}, {"user_id", userId}, {"workspace_id", kWorkspace}, {"active", true}});
            // The same user is an agent in a second workspace as well, so the user alone does not
            // settle which workspace is meant.
            agents.push_back(Json{{"id", "a0000000-0000-4000-8000-000000000002"},
                                  {"user_id", userId},
                                  {"workspace_id", kOtherWorkspace},
                                  {"active", true}});
        }
        server->setTable(QStringLiteral("agents"), agents, QString::fromLatin1(kChat));
        server->setTable(QStringLiteral("conversations"), conversations, QString::fromLatin1(kChat));
        server->setTable(QStringLiteral("members"), Json::array());
        standin::installSupportInboxRpcs(*server);
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, clock));
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword)));
        server->clearRequests();
        return true;
    }

    // The client goes before the server it talks to, and the root last. Resetting an empty holder
    // does nothing, so this also works after a failed start().
    void stop() {
        client.reset();
        server.reset();
        root.reset();
    }

    // Needs a running server, so call it only between start() and stop().
    QList<standin::Request> calls(const char *rpc) const {
        return server->requestsTo(QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(rpc));
    }

    // Is met by more calls than count too; a test that needs an exact number must still compare
    // the size.
    bool waitForCalls(const char *rpc, int count) {
        return spinUntil([&]() { return calls(rpc).size() >= count; });
    }

    // The JSON body of each call of `rpc`, in order.
    QList<Json> bodies(const char *rpc) const {
        QList<Json> result;
        // A body that does not parse becomes a null value instead of being skipped, so the indexes
        // match those of calls().
        for (const standin::Request &request : calls(rpc)) result.append(request.json().value_or(Json()));
        return result;
    }
};

} // namespace supportinboxtest
