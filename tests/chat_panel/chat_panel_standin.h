#pragma once

#include "chat_panel_test_support.h"
#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"

#include "runtime/clock/fake_clock.h"
#include "standin/realtime_hub.h"
#include "standin/rpc/inbox_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <functional>
#include <memory>

// One stand-in on loopback with the inbox RPCs and its realtime hub, an agent of the test
// workspace signed in, one conversation; time on a fake clock.
struct ChatStandin {
    // Declared in the order they depend on each other: the server is built on the clock and the
    // hub on the server. Members are destroyed in reverse, so a fixture dropped without stop()
    // still releases the users before what they use.
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<standin::RealtimeHub> hub;
    std::unique_ptr<supabase::SupabaseClient> client;

    static constexpr const char *kPassword = "motdepasse-local";
    static constexpr const char *kChat = "chat";

    bool start() {
        clock = std::make_unique<FakeClock>();
        server = std::make_unique<standin::StandinServer>(*clock);
        // On failure the hub and client stay null; stop() can still follow, as resetting an empty
        // unique_ptr does nothing.
        if (!server->listen(0)) return false;
        hub = std::make_unique<standin::RealtimeHub>(*server);
        standin::installInboxRpcs(*server);
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, *clock));
        const QString agent = server->addUser(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword));
        // Needs the id returned by addUser(): this row ties the signed-in user to the test
        // workspace.
        server->setTable(QStringLiteral("agents"),
                         Json::array({Json{{"id", "ag1"}, {"user_id", agent}, {"workspace_id", kChatWorkspace}}}),
                         QString::fromLatin1(kChat));
        server->setTable(QStringLiteral("conversations"),
                         Json::array({Json{{"id", kChatConversation}, {"workspace_id", kChatWorkspace},
                                           {"channel", "whatsapp"}, {"status", "open"},
                                           {"last_message_at", "2026-01-01T09:00:00Z"}, {"phone", "+237670000001"},
                                           {"display_name", "Awa Ndiaye"}}}),
                         QString::fromLatin1(kChat));
        server->setTable(QStringLiteral("messages"), Json::array(), QString::fromLatin1(kChat));
        server->setTable(QStringLiteral("messages_archive"), Json::array(), QString::fromLatin1(kChat));
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword)));
        return true;
    }

    void stop() {
        client.reset();
        hub.reset();
        server.reset();
        clock.reset();
    }

    static Json messageRow(const QString &id, int minute, const QString &text, const char *direction = "inbound") {
        // Counts minutes from the same base as chatMessage(), so a server row and a hand-built
        // message with equal minutes have equal times.
        return Json{{"id", id},
                    {"conversation_id", kChatConversation},
                    {"workspace_id", kChatWorkspace},
                    {"direction", direction},
                    {"type", "text"},
                    {"text", text},
                    {"created_at", Instant::fromMicros(1'767'225'600'000'000LL + qint64(minute) * 60'000'000LL).toIsoUtc()}};
    }

    // `count` messages, one a minute, the newest at minute `count`.
    void seedMessages(int count) {
        Json rows = Json::array();
        // The five-digit padding keeps text order equal to number order up to 99999: i = 12 gives
        // m00012 at minute 12, outbound because it is even. A count of 0 stores an empty table.
        for (int i = 1; i <= count; ++i)
            rows.push_back(messageRow(QStringLiteral("m%1").arg(i, 5, 10, QLatin1Char('0')), i,
                                      QStringLiteral("Message n°%1").arg(i), i % 2 ? "inbound" : "outbound"));
        server->setTable(QStringLiteral("messages"), rows, QString::fromLatin1(kChat));
    }

    // Loopback I/O only: spins until `done` holds, bounded only against a hang.
    static bool spinUntil(const std::function<bool()> &done) { return ::spinUntil(done); }
};
