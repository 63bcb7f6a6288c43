#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"

#include "runtime/clock/fake_clock.h"
#include "standin/memory_tables.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <QList>
#include <QObject>
#include <memory>

namespace actionstest {

inline constexpr const char *kPassword = "kavelin-local";
// The seeded workspaces: the local agent is an agent in Douala and the owner in Yaoundé.
inline constexpr const char *kDouala = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
inline constexpr const char *kYaounde = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002";
inline constexpr const char *kFunctionPath = "/functions/v1/kavelin-workspace-actions";

// The seeded stand-in, an agent signed in, and the service the screens build over it.
struct ActionsFixture {
    // Members are destroyed in reverse order, so the service and the fixture's share of the
    // transport go before the client and clock whose addresses the transport was given.
    FakeClock clock;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;
    std::shared_ptr<kavelin::workspace_actions::KavelinWorkspaceActionTransport> transport;
    std::unique_ptr<kavelin::workspace_actions::KavelinWorkspaceActionsService> service;
    QList<standin::RowChange> changes;

    // Returns false when the server cannot listen, and client, transport and service are then
    // still null. With seeded false, one user is added in place of the seed, enough to sign in.
    bool start(bool seeded = true) {
        server = std::make_unique<standin::StandinServer>(clock);
        if (!server->listen(0)) return false;
        if (seeded) server->loadSeed(QString::fromLatin1(kPassword));
        else server->addUser(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword));
        // Connected after the seed is loaded, so changes starts without the seed's own rows. The
        // lambda holds this, so the fixture must stay at its address from here on.
        QObject::connect(server.get(), &standin::StandinServer::rowChanged,
                         [this](const standin::RowChange &change) { changes.append(change); });
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, clock));
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword)));
        transport = std::make_shared<kavelin::workspace_actions::KavelinWorkspaceActionTransport>(client.get(), &clock);
        service = std::make_unique<kavelin::workspace_actions::KavelinWorkspaceActionsService>(transport);
        // Drops the sign-in from the request log, so that a test can count its own requests from
        // zero.
        server->clearRequests();
        return true;
    }

    // The stored row of `table` (schema "chat") whose id is `id`.
    Json row(const char *table, const QString &id) const {
        for (const Json &r : server->tableRows(QString::fromLatin1(table), QStringLiteral("chat")))
            if (json::string(json::member(r, "id")).compare(id, Qt::CaseInsensitive) == 0) return r;
        // A null Json lets a test prove a deletion with is_null().
        return Json();
    }
    // The first conversation of `workspace` that `wanted` accepts.
    QString conversation(const char *workspace, const std::function<bool(const Json &)> &wanted = {}) const {
        // An empty wanted is tested before it is called and accepts every row of the workspace.
        for (const Json &r : server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat")))
            if (json::string(json::member(r, "workspace_id")) == QLatin1String(workspace) && (!wanted || wanted(r)))
                return json::string(json::member(r, "id"));
        return {};
    }
    QList<Json> bodiesTo(const char *path) const {
        QList<Json> bodies;
        // A request without readable JSON still adds a null entry, so the list's size is the
        // number of requests to the path.
        for (const standin::Request &request : server->requestsTo(QString::fromLatin1(path)))
            bodies.append(request.json().value_or(Json()));
        return bodies;
    }
    int changesOf(const char *table) const {
        int count = 0;
        for (const standin::RowChange &change : changes)
            if (change.table == QLatin1String(table)) ++count;
        return count;
    }
};

} // namespace actionstest
