#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"

#include "runtime/clock/fake_clock.h"
#include "standin/rpc/inbox_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QTest>
#include <functional>
#include <memory>

// One stand-in on loopback with the inbox RPCs, one client of it, time on a fake clock.
struct InboxStandin {
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;

    static constexpr const char *kPassword = "motdepasse-local";

    bool start() {
        clock = std::make_unique<FakeClock>();
        server = std::make_unique<standin::StandinServer>(*clock);
        if (!server->listen(0)) return false;
        standin::installInboxRpcs(*server);
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, *clock));
        return true;
    }

    void stop() {
        client.reset();
        server.reset();
        clock.reset();
    }

    QString addAgent(const QString &email) {
        return server->addUser(email, QString::fromLatin1(kPassword));
    }

    void signIn(const QString &email) {
        await(client->auth().signInWithPassword(email, QString::fromLatin1(kPassword)));
    }

    // Waits for `count` requests to the path prefix to have arrived (loopback I/O only).
    bool waitForRequests(const QString &pathPrefix, int count) {
        return spinUntil([&]() { return server->requestsTo(pathPrefix).size() >= count; });
    }
};
