/*
 * Sets up an inbox screen's data side against a loopback server, so tests can drive the controller
 * without any widgets. A test passes seeded conversations to `start`, which brings up the server,
 * signs an agent in and builds the data and filters; `makeController` then puts a controller on
 * top of them. Server and client share one fake clock, so delays pass only when the test advances
 * it, while network traffic is awaited by spinning the event loop. The request helpers read what
 * the server received, which lets tests check how often and with what body the screen asked.
 * `stop` takes it all down in dependency order.
 */
#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"

#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "runtime/clock/fake_clock.h"
#include "standin/rpc/inbox_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <functional>
#include <memory>

using namespace kavelin::mature_workspace;

inline constexpr const char *kScreenWorkspace = "6a1d0c2e-52f4-4c8e-9d11-3b0f00000001";
inline const QString kScreenWs = QString::fromLatin1(kScreenWorkspace);
inline const QString kScreenChat = QStringLiteral("chat");
// The bare name is for scripting the answer, the path below for finding the requests; both must
// name the same function.
inline const QString kWindowRpc = QStringLiteral("kavelin_confidential_support_inbox_window_v2");
inline const QString kWindowPath = QStringLiteral("/rest/v1/rpc/kavelin_confidential_support_inbox_window_v2");
inline const QString kCountsPath = QStringLiteral("/rest/v1/rpc/kavelin_confidential_support_inbox_counts_v2");

// A conversation of the test workspace; `minutesAgo` orders the list (newest first).
inline Json screenConversation(int index, int minutesAgo, const QString &channel = QStringLiteral("whatsapp")) {
    // Padded to three digits, so index 7 gives "c007"; an index of 1000 or more simply gets
    // longer.
    const QString id = QStringLiteral("c%1").arg(index, 3, 10, QLatin1Char('0'));
    // Counted back from a fixed instant, so 90 minutes ago is 08:30:00Z whatever the real time.
    const Instant at = Instant::parseIso8601(QStringLiteral("2026-12-15T10:00:00Z"))->plusMicros(-qint64(minutesAgo) * 60'000'000LL);
    return Json{{"id", id},
                {"workspace_id", kScreenWorkspace},
                {"channel", channel},
                {"status", "open"},
                {"last_message_at", at.toIsoUtc()},
                {"last_message_preview", QStringLiteral("Bonjour %1").arg(index)},
                {"unread_count", index % 3},
                {"phone", QStringLiteral("+2376700%1").arg(index, 5, 10, QLatin1Char('0'))},
                {"display_name", QStringLiteral("Client %1").arg(index)}};
}

inline Json screenConversations(int count, int firstIndex = 1) {
    Json rows = Json::array();
    // `firstIndex` shifts the ids but not the times: with a count of 3 from 1, c001 is at 10:00,
    // c002 at 09:59 and c003 at 09:58, and a second batch would start at 10:00 again.
    for (int i = 0; i < count; ++i) rows.push_back(screenConversation(firstIndex + i, i));
    return rows;
}

// One stand-in on loopback with the inbox RPCs, a signed-in agent of the test workspace, a
// screen's filters, data and controller, time on a fake clock.
struct InboxScreenStandin {
    // Declared in dependency order, since members are destroyed in reverse: without a call to
    // `stop`, the controller still goes first and the clock last.
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;
    std::shared_ptr<KavelinMatureInboxData> data;
    std::unique_ptr<KavelinMatureFilterState> filters;
    std::unique_ptr<KavelinMatureWorkspaceController> controller;

    bool start(const Json &conversations) {
        clock = std::make_unique<FakeClock>();
        server = std::make_unique<standin::StandinServer>(*clock);
        // The server must be listening before the client's options are taken from it.
        if (!server->listen(0)) return false;
        standin::installInboxRpcs(*server);
        // The open conversation reads the agent's hidden messages before it shows any; this screen's
        // short conversation ids are not the backend's UUIDs, so the answer is scripted: none hidden.
        server->onRpc(QStringLiteral("kavelin_message_hidden_ids_v1"), [](const standin::Request &) {
            return standin::Response::json(Json{{"hidden_message_ids", Json::array()}});
        });
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, *clock));
        // The id returned here links the agent row below to the account that signs in.
        const QString user = server->addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local"));
        server->setTable(QStringLiteral("agents"),
                         Json::array({Json{{"id", "ag1"}, {"user_id", user}, {"workspace_id", kScreenWorkspace}}}), kScreenChat);
        server->setTable(QStringLiteral("conversations"), conversations, kScreenChat);
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local")));
        data = makeKavelinMatureInboxData(client.get(), *clock, false);
        filters = std::make_unique<KavelinMatureFilterState>(kScreenWs);
        return true;
    }

    KavelinMatureWorkspaceController &makeController(KavelinMatureWorkspaceController::Inputs extra = {}) {
        // These four fields replace whatever the caller set; the others, such as `lifecycle` or
        // `meta`, pass through. `start` must have succeeded first.
        extra.workspaceId = kScreenWs;
        extra.repository = data;
        extra.filters = filters.get();
        extra.clock = clock.get();
        controller = std::make_unique<KavelinMatureWorkspaceController>(std::move(extra));
        return *controller;
    }

    void stop() {
        // The controller holds a raw pointer to the filters and to the clock, so it goes before
        // both.
        controller.reset();
        filters.reset();
        data.reset();
        client.reset();
        server.reset();
        clock.reset();
    }

    int requestCount(const QString &path) const { return int(server->requestsTo(path).size()); }

    Json lastBody(const QString &path) const {
        const QList<standin::Request> requests = server->requestsTo(path);
        // `last()` may not be called on an empty list; no request, like a body that is not JSON,
        // gives a null value.
        if (requests.isEmpty()) return Json();
        return requests.last().json().value_or(Json());
    }

    // Waits for `count` requests to the path to have arrived (loopback I/O only).
    bool waitForRequests(const QString &path, int count) {
        // The count is a running total, so to await one more request pass the earlier count plus
        // one; extra arrivals also satisfy it.
        return ::spinUntil([this, &path, count]() { return requestCount(path) >= count; });
    }

    // Runs what is ready on the loop until `done` holds (loopback I/O only), bounded.
    bool spinUntil(const std::function<bool()> &done) { return ::spinUntil(done); }

    // The window RPC answers `rows` (a flat list) after `delay` of fake time.
    void scriptWindow(std::function<Json(const Json &params)> rows, qint64 delay = 0) {
        // `rows` and `delay` are captured by value because the handler outlives this call; `rows`
        // runs anew for each request, with its parameters.
        server->onRpc(kWindowRpc,
                      [rows, delay](const standin::Request &request) {
                          standin::Response response =
                              standin::Response::json(Json{{"rows", rows(request.json().value_or(Json()))}});
                          if (delay > 0) response.withDelay(delay);
                          return response;
                      },
                      kScreenChat);
    }
};

inline QStringList screenIds(const QList<KavelinWorkspaceInboxItem> &items) {
    QStringList ids;
    // Keeps the list's order, so tests can compare sorting too; each item must have a
    // conversation.
    for (const KavelinWorkspaceInboxItem &item : items) ids << item.conversation->id;
    return ids;
}
