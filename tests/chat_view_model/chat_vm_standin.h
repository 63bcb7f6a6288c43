/*
 * Shared fixtures for the view model tests: a server on loopback that answers the client's
 * requests, and an outbox driven by hand. start() builds the parts in order of dependence, fills
 * the chat tables and signs the agent in. A test then seeds messages, runs the code under test and
 * reads the server's request log to see which RPCs were called and with what. Message rows are
 * dated in whole minutes from one fixed instant, so expected times can be worked out by hand.
 * stop() takes the parts down in reverse order.
 */
#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"

#include "chat_view_model/chat_vm_outbox_source.h"
#include "runtime/clock/fake_clock.h"
#include "standin/realtime_hub.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QHash>
#include <functional>
#include <memory>

// The agent row written by start() ties the signed-in user to this workspace alone; the foreign
// conversation sits in the other one, to test what the agent must not see.
inline constexpr const char *kVmWorkspace = "5b0c3f4e-1d2a-4c6b-9e8f-0a1b2c3d4e5f";
inline constexpr const char *kVmOtherWorkspace = "6c1d4a5f-2e3b-4d7c-8f9a-1b2c3d4e5f60";
inline constexpr const char *kVmConversation = "7d2e5b6a-3f4c-4e8d-9a0b-2c3d4e5f6071";
inline constexpr const char *kVmForeignConversation = "8e3f6c7b-4a5d-4f9e-8b1c-3d4e5f607182";

// One stand-in on loopback with the chat RPCs and its realtime hub, an agent of the test
// workspace signed in, one conversation of that workspace and one of another; a fake clock.
struct ChatVmStandin {
    // Declared in order of dependence, since members are destroyed in reverse: a fixture dropped
    // without stop() still loses its client before the server and clock it was built on.
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<standin::RealtimeHub> hub;
    std::unique_ptr<supabase::SupabaseClient> client;

    // False means the server could not listen; hub and client are then still null, so a test has
    // to check the result before it goes on.
    bool start(const QString &channel = QStringLiteral("whatsapp"), Json conversationExtra = Json::object()) {
        clock = std::make_unique<FakeClock>();
        server = std::make_unique<standin::StandinServer>(*clock);
        // Port 0 asks the system for a free port, which is why the client options are taken from
        // the server only once it is listening.
        if (!server->listen(0)) return false;
        hub = std::make_unique<standin::RealtimeHub>(*server);
        standin::installChatRpcs(*server);
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, *clock));
        // The id returned here goes into the agent row as user_id, so the user has to be added
        // before the table is set.
        const QString agent = server->addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local"));
        server->setTable(QStringLiteral("agents"),
                         Json::array({Json{{"id", "ag1"}, {"user_id", agent}, {"workspace_id", kVmWorkspace}}}),
                         QStringLiteral("chat"));
        Json conversation{{"id", kVmConversation}, {"workspace_id", kVmWorkspace}, {"channel", channel}};
        // Extras are laid over the defaults, so a "channel" key in them would beat the channel
        // parameter, while a new key such as "display_name" is simply added.
        for (auto it = conversationExtra.begin(); it != conversationExtra.end(); ++it) conversation[it.key()] = it.value();
        server->setTable(QStringLiteral("conversations"),
                         Json::array({conversation, Json{{"id", kVmForeignConversation},
                                                         {"workspace_id", kVmOtherWorkspace},
                                                         {"channel", "whatsapp"}}}),
                         QStringLiteral("chat"));
        server->setTable(QStringLiteral("messages"), Json::array(), QStringLiteral("chat"));
        server->setTable(QStringLiteral("messages_archive"), Json::array(), QStringLiteral("chat"));
        for (const char *table : {"member_blocks", "open_conversation_touches", "open_conversation_closes"})
            server->setTable(QString::fromLatin1(table), Json::array(), QStringLiteral("chat"));
        // Waits for the sign-in to finish, so requests made after start() do not race it.
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local")));
        return true;
    }

    // The reverse of start(): the client goes before the server and clock it refers to. Whatever a
    // test built on the client must not use it after this.
    void stop() {
        client.reset();
        hub.reset();
        server.reset();
        clock.reset();
    }

    // `minute` minutes after the fake clock's start.
    static Instant at(int minute) { return Instant::fromMicros(1'767'225'600'000'000LL + qint64(minute) * 60'000'000LL); }

    // Times are written as ISO text in UTC, as in minute 5 giving five minutes past the start.
    static Json messageRow(const QString &id, int minute, const QString &text, const char *direction = "inbound",
                           const char *conversation = kVmConversation) {
        return Json{{"id", id},          {"conversation_id", conversation}, {"direction", direction},
                    {"type", "text"},    {"text", text},                    {"created_at", at(minute).toIsoUtc()}};
    }

    // `count` messages, one a minute, the newest at minute `count`.
    void seedMessages(int count, const char *table = "messages") {
        Json rows = Json::array();
        // Ids are padded to six digits, m000001 to m000012 and so on, so that sorting them as text
        // gives the same order as sorting by time. Odd numbers are inbound, even ones outbound. A
        // count of 0 stores an empty table.
        for (int i = 1; i <= count; ++i)
            rows.push_back(messageRow(QStringLiteral("m%1").arg(i, 6, 10, QLatin1Char('0')), i,
                                      QStringLiteral("Message n°%1").arg(i), i % 2 ? "inbound" : "outbound"));
        server->setTable(QString::fromLatin1(table), rows, QStringLiteral("chat"));
    }

    // Function names in the order they were requested, repeats kept. The prefix is 13 characters
    // long, so mid(13) leaves the bare name; requests to tables and views are left out.
    QStringList rpcCalls() const {
        QStringList names;
        for (const standin::Request &request : server->requests())
            if (request.path.startsWith(QStringLiteral("/rest/v1/rpc/"))) names.append(request.path.mid(13));
        return names;
    }

    // The loop does not stop at the first match, so the latest call wins. The result is a null
    // Json when the function was not called or its body could not be read as JSON.
    Json lastParams(const QString &rpc) const {
        Json params;
        for (const standin::Request &request : server->requests())
            if (request.path == QStringLiteral("/rest/v1/rpc/") + rpc) params = request.json().value_or(Json());
        return params;
    }

    // The leading :: is needed: without it the name would find this member and call itself without
    // end.
    static bool spinUntil(const std::function<bool()> &done) { return ::spinUntil(done); }
};

// The outbox as the view model reads it, scripted by the test: it holds the entries of each
// conversation and tells the watchers when the test changes them.
class FakeOutboxSource final : public kavelin::message::ChatVmOutboxSource {
public:
    // The listener is called at once with the current entries, an empty list if none were set, so
    // the caller gets its first delivery before it holds the id.
    int watchConversation(const QString &conversationId, Listener listener) override {
        const int id = _next++;
        _watchers.insert(id, {conversationId, listener});
        listener(_entries.value(conversationId));
        return id;
    }
    void unwatch(int id) override { _watchers.remove(id); }

    // The entries are stored first, so a listener that starts a new watch while being told sees
    // the new list.
    void setEntries(const QString &conversationId, const QList<kavelin::message::OutboxEntry> &entries) {
        _entries.insert(conversationId, entries);
        // Loops over a copy, because a listener may watch or unwatch during the call and change
        // the hash. A watcher removed that way is still told in this round.
        const auto watchers = _watchers;
        for (const auto &watcher : watchers)
            if (watcher.first == conversationId) watcher.second(entries);
    }
    int watcherCount() const { return int(_watchers.size()); }

private:
    QHash<QString, QList<kavelin::message::OutboxEntry>> _entries;
    QHash<int, std::pair<QString, Listener>> _watchers;
    // Ids start at 1 and are not reused after unwatch(), so a stale id cannot remove a later
    // watcher.
    int _next = 1;
};
