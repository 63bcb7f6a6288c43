#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/test_services.h"

#include "runtime/clock/fake_clock.h"
#include "app_services/supabase_ready.h"
#include "standin/realtime_hub.h"
#include "standin/rpc/send_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QCoreApplication>
#include <functional>
#include <memory>

using namespace kavelin::services;

// Loopback I/O only: turns the event loop until `done`, bounded so a broken case fails
// instead of hanging. Time in the code under test moves only with the fake clock.
inline bool spinUntilOutbox(const std::function<bool()> &done) { return spinUntil(done); }

// A task run by hand: its value or error once done.
template<typename T>
struct RunningTask {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    Task<void> runner;
};

// A stand-in with one signed-in agent of a workspace, its WhatsApp, Messenger and web-chat
// conversations, a WhatsApp conversation of another workspace, the send roads and realtime.
// The client and the stand-in each run on their own fake clock, so a test knows which timers
// are the client's: while a send waits between two calls, its only timer is that wait.
struct SendFixture {
    static constexpr const char *workspace = "8a1d3c52-0b6e-4f7a-9c11-2e5d7f9a0001";
    static constexpr const char *otherWorkspace = "8a1d3c52-0b6e-4f7a-9c11-2e5d7f9a0002";
    static constexpr const char *whatsapp = "3f6b2a10-7c4d-4e8f-a9b1-0c2d3e4f0001";
    static constexpr const char *messenger = "3f6b2a10-7c4d-4e8f-a9b1-0c2d3e4f0002";
    static constexpr const char *webchat = "3f6b2a10-7c4d-4e8f-a9b1-0c2d3e4f0003";
    static constexpr const char *foreign = "3f6b2a10-7c4d-4e8f-a9b1-0c2d3e4f0004";

    FakeClock clock;       // the client's
    FakeClock serverClock; // the stand-in's: storage and the provider's callbacks
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<standin::RealtimeHub> hub;
    // A composition root of its own, on the program's clock; it ends, with its client, before
    // the stand-in does.
    TestServices root{Clock::system(), TestServices::Plugins::none};
    supabase::SupabaseClient *client = nullptr; // the root's

    explicit SendFixture(standin::SendRpcsOptions options = {}, bool signIn = true) {
        server = std::make_unique<standin::StandinServer>(serverClock);
        server->listen();
        hub = std::make_unique<standin::RealtimeHub>(*server);
        const QString userId = server->addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("kavelin-local"));
        const QString chat = QStringLiteral("chat");
        server->setTable(QStringLiteral("agents"),
                         Json::array({Json{{"id", "a-1"}, {"user_id", userId}, {"workspace_id", workspace},
                                           {"display_name", "Agent Local"}, {"active", true}}}),
                         chat);
        const auto conversation = [](const char *id, const char *ws, const char *channel) {
            return Json{{"id", id}, {"workspace_id", ws}, {"channel", channel}, {"contact_name", "Client"}};
        };
        server->setTable(QStringLiteral("conversations"),
                         Json::array({conversation(whatsapp, workspace, "whatsapp"),
                                      conversation(messenger, workspace, "messenger"),
                                      conversation(webchat, workspace, "webvisitor"),
                                      conversation(foreign, otherWorkspace, "whatsapp")}),
                         chat);
        server->setTable(QStringLiteral("messages"), Json::array(), chat);
        standin::installSendRpcs(*server, std::move(options));

        supabase::ClientOptions clientOptions;
        clientOptions.url = server->url();
        clientOptions.publishableKey = server->publishableKey();
        clientOptions.clock = &clock;
        client = &supabase::SupabaseClient::initialize(clientOptions);
        SupabaseReady::markBootstrapStarted();
        SupabaseReady::setReady(true);
        SupabaseReady::markBootstrapFinished();
        if (signIn) await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("kavelin-local")));
        markIdle();
    }

    Json messages() const { return server->tableRows(QStringLiteral("messages"), QStringLiteral("chat")); }
    int callsTo(const QString &road) const {
        return int(server->requestsTo(QStringLiteral("/functions/v1/") + road).size());
    }
    int rpcCalls(const QString &name) const { return int(server->requestsTo(QStringLiteral("/rest/v1/rpc/") + name).size()); }

    // The client's timers while nothing is sent (the session's refresh, realtime's heartbeat);
    // taken again by a test that starts something long-lived.
    void markIdle() { idleTimers = clock.pendingTimers(); }
    int idleTimers = 0;

    template<typename T>
    std::shared_ptr<RunningTask<T>> start(Task<T> task) {
        auto running = std::make_shared<RunningTask<T>>();
        running->runner = settle(std::move(task), running);
        return running;
    }

    // Waits until the task ends or waits on the client's clock with nothing else in flight
    // (its one timer beside the idle ones); true when it waits.
    template<typename T>
    bool waitsOnClock(const std::shared_ptr<RunningTask<T>> &running) {
        spinUntilOutbox([&]() { return running->done || clock.pendingTimers() == idleTimers + 1; });
        return !running->done;
    }

    // Runs the task to its end; each time it waits on the client's clock, `onWait` moves time.
    template<typename T>
    T finish(Task<T> task, const std::function<void(int wait)> &onWait = {}) {
        auto running = start(std::move(task));
        for (int wait = 0; wait < 10 && waitsOnClock(running); ++wait) {
            if (onWait) onWait(wait);
            else clock.advance(seconds(3));
        }
        spinUntilOutbox([&]() { return running->done; });
        if (!running->done) throw std::runtime_error("the task did not end");
        if (running->error) std::rethrow_exception(running->error);
        return std::move(*running->value);
    }

private:
    template<typename T>
    static Task<void> settle(Task<T> task, std::shared_ptr<RunningTask<T>> running) {
        try {
            running->value = co_await std::move(task);
        } catch (...) {
            running->error = std::current_exception();
        }
        running->done = true;
    }
};
