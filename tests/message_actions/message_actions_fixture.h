#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"

#include "chat_models/message.h"
#include "message_actions/kavelin_message_actions_controller.h"
#include "runtime/clock/fake_clock.h"
#include "standin/memory_tables.h"
#include "standin/rpc/message_action_rpcs.h"
#include "standin/rpc/send_rpcs.h"
#include "standin/rpc/whatsapp_rpcs.h"
#include "standin/seed.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QList>
#include <QObject>
#include <QWidget>
#include <memory>

namespace messageactionstest {

using namespace kavelin::message_actions;

// Used both to create the user and to sign in, so the two steps cannot drift apart.
inline constexpr const char *kPassword = "kavelin-local";
// The seeded workspace where the local agent is an agent.
inline constexpr const char *kDouala = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";

// Returns only text, so a caller that must tell a null column from a string checks is_string()
// first, as messagesOf() does.
inline QString textOf(const Json &row, const char *key) { return json::string(json::member(row, key)); }

// The part of the local seed that the message actions read and write: the local agent, the two
// workspaces with their agents, conversations and messages, the message action functions and the
// sends. The whole seed (media files, voice notes, every other function) costs more than
// a second per case and changes nothing these cases see; the seeded model is built once per
// process and copied.
inline void loadActionsSeed(standin::StandinServer &server) {
    // The default email has to be the address that start() signs in with and looks up among the
    // agents.
    const standin::SeedOptions options;
    // The user comes first because the agents table below needs the new id.
    const QString agentId = server.addUser(options.agentEmail, QString::fromLatin1(kPassword),
                                           Json{{"display_name", "Agent Local"}});
    const auto model = standin::seed_workspace::sharedModel(server.clock().now());
    const QString chat = QStringLiteral("chat");
    standin::TableSpec fullRows;
    // As with full replica identity in Postgres, change events for these tables can carry the
    // complete old row and not only its key.
    fullRows.fullReplicaIdentity = true;
    server.declareTable(QStringLiteral("conversations"), fullRows, chat);
    server.declareTable(QStringLiteral("messages"), fullRows, chat);
    // The links run from child to parent: messages to conversations, and conversations and agents
    // to workspaces.
    server.declareRelation(QStringLiteral("messages"), QStringLiteral("conversation_id"), QStringLiteral("conversations"), chat);
    server.declareRelation(QStringLiteral("conversations"), QStringLiteral("workspace_id"), QStringLiteral("workspaces"), chat);
    server.declareRelation(QStringLiteral("agents"), QStringLiteral("workspace_id"), QStringLiteral("workspaces"), chat);
    server.setTable(QStringLiteral("workspaces"), model->workspaces, chat);
    // Adds the local agent to the model's agents under the id just created. start() reads the user
    // id back from this table.
    server.setTable(QStringLiteral("agents"), standin::seed_workspace::agentsWith(*model, {agentId, options.agentEmail, {}, {}}),
                    chat);
    server.setTable(QStringLiteral("conversations"), model->conversations, chat);
    server.setTable(QStringLiteral("messages"), model->messages, chat);
    standin::installMessageActionRpcs(server);
    standin::installSendRpcs(server);
    standin::installWhatsappRpcs(server);
}

// The seeded stand-in, the local agent signed in, and the controller the panel builds over it.
struct ActionsFixture {
    // Members are destroyed in reverse order, so the controller goes before the client and the
    // clock that its environment points to, and the client goes before the server. Keep that order
    // when adding or moving members.
    FakeClock clock;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;
    QString userId;
    QStringList notices;
    // Counts from the creation of the controller and is not reset by start(), so compare it with
    // an earlier value when only one action matters.
    int changes = 0;
    QWidget context;
    std::unique_ptr<KavelinMatureMessageActionsController> controller;

    // The order matters: the server must be listening before the client options are made from it,
    // the user must exist before the sign-in, and the controller needs the finished client.
    // Returns false if the server cannot listen or no agent row gives a user id.
    bool start() {
        server = std::make_unique<standin::StandinServer>(clock);
        // Port 0 asks the system for any free port, so test processes running side by side do not
        // collide.
        if (!server->listen(0)) return false;
        loadActionsSeed(*server);
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, clock));
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword)));
        // Takes the id from the seeded agent row with the same email. Without a match it stays
        // empty, which makes start() fail at its end.
        for (const Json &agent : server->tableRows(QStringLiteral("agents"), QStringLiteral("chat")))
            if (textOf(agent, "email") == QLatin1String("agent@kavelin.test")) userId = textOf(agent, "user_id");
        controller = std::make_unique<KavelinMatureMessageActionsController>(environment());
        QObject::connect(controller.get(), &KavelinMatureMessageActionsController::changed, [this]() { ++changes; });
        // Forgets the sign-in traffic, so that callsTo() and bodiesTo() count only the requests
        // made after start().
        server->clearRequests();
        return !userId.isEmpty();
    }

    // Can be called again to build a second controller over the same client, but only after
    // start(), since the client pointer is null before that. The callbacks capture this fixture,
    // which must outlive every controller using them.
    KavelinMessageActionsEnvironment environment() {
        KavelinMessageActionsEnvironment environment;
        environment.client = client.get();
        environment.clock = &clock;
        environment.workspaceId = QString::fromLatin1(kDouala);
        // Evaluated at each call, not once, so a case can set `actor` halfway through to switch
        // users and clear it to return to the signed-in one.
        environment.actorKey = [this]() { return actor.isEmpty() ? userId : actor; };
        // Keeps the texts in the order they were raised and ignores the widget they were meant
        // for.
        environment.notice = [this](QWidget *, const QString &text) { notices << text; };
        environment.privacyMode = []() { return false; };
        return environment;
    }
    QString actor; // another signed-in user when set

    // A Douala conversation of `channel` with at least `messages` messages.
    QString conversation(const QString &channel, int messages = 4) const {
        // Messages are counted per conversation first, then the first conversation in table order
        // with enough of them is returned. With the default of 4, one with three messages is
        // skipped and one with four is taken. If none fits, the id is empty, so callers should
        // check it.
        QHash<QString, int> counts;
        for (const Json &row : server->tableRows(QStringLiteral("messages"), QStringLiteral("chat")))
            if (textOf(row, "workspace_id") == QLatin1String(kDouala)) ++counts[textOf(row, "conversation_id")];
        for (const Json &row : server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat")))
            if (textOf(row, "workspace_id") == QLatin1String(kDouala) && textOf(row, "channel") == channel &&
                counts.value(textOf(row, "id")) >= messages)
                return textOf(row, "id");
        return {};
    }
    // The stored messages of a conversation as the panel holds them.
    QList<KavelinWorkspaceMessage> messagesOf(const QString &conversationId) const {
        // Messages come in table order, without sorting. Only the fields set below are copied;
        // others, such as the creation time and the status, keep the defaults of the model.
        QList<KavelinWorkspaceMessage> messages;
        for (const Json &row : server->tableRows(QStringLiteral("messages"), QStringLiteral("chat"))) {
            if (textOf(row, "conversation_id") != conversationId) continue;
            KavelinWorkspaceMessage message;
            message.id = textOf(row, "id");
            message.workspaceId = textOf(row, "workspace_id");
            message.conversationId = conversationId;
            message.channel = textOf(row, "channel");
            message.direction = textOf(row, "direction");
            message.type = textOf(row, "type");
            // A null body is left unset instead of becoming an empty string, so a message without
            // text stays distinguishable. The same holds for the external id below.
            if (json::member(row, "body").is_string()) {
                message.setBody(textOf(row, "body"));
                message.setText(message.body());
            }
            if (json::member(row, "external_message_id").is_string()) message.setExternalMessageId(textOf(row, "external_message_id"));
            messages.append(message);
        }
        return messages;
    }
    // Gives one entry per recorded request. A body that is not valid JSON becomes a null value
    // instead of being dropped, so positions still match the requests.
    QList<Json> bodiesTo(const QString &path) const {
        QList<Json> bodies;
        for (const standin::Request &request : server->requestsTo(path)) bodies.append(request.json().value_or(Json()));
        return bodies;
    }
    // The cast to int lets QCOMPARE take plain integer literals, as it wants both sides to have
    // the same type.
    int callsTo(const QString &path) const { return int(server->requestsTo(path).size()); }
};

// These must equal the requested paths exactly, since requests are looked up by path. All but the
// last are database functions; the last is an edge function with a different prefix.
inline const QString kMarksPath = QStringLiteral("/rest/v1/rpc/kavelin_message_marks_list_v1");
inline const QString kPinPath = QStringLiteral("/rest/v1/rpc/kavelin_message_pin_toggle_v1");
inline const QString kStarPath = QStringLiteral("/rest/v1/rpc/kavelin_message_star_toggle_v1");
inline const QString kReactionPath = QStringLiteral("/rest/v1/rpc/kavelin_message_reaction_set_v1");
inline const QString kHiddenPath = QStringLiteral("/rest/v1/rpc/kavelin_message_hidden_ids_v1");
inline const QString kHidePath = QStringLiteral("/rest/v1/rpc/kavelin_message_delete_for_me_v1");
inline const QString kWhatsappPath = QStringLiteral("/functions/v1/wa-send");

} // namespace messageactionstest
