#pragma once

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"
#include "support/test_services.h"

#include "navigation/kavelin_app_navigation.h"
#include "notifications/kavelin_notification_coordinator.h"
#include "notifications/kavelin_notification_platform.h"
#include "plugin_api/memory/memory_desktop_notifier.h"
#include "runtime/clock/fake_clock.h"
#include "standin/realtime_hub.h"
#include "standin/rpc/notification_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <memory>

inline constexpr const char *kNotifWorkspace = "ws-a";
// Nothing in start() belongs to this workspace: both agents and the conversation are in the first
// one.
inline constexpr const char *kNotifOtherWorkspace = "ws-b";
inline constexpr const char *kNotifConversation = "conv-1";

// One stand-in with the notification functions and its realtime hub, an agent of workspace
// "ws-a" signed in, a WhatsApp conversation there; a test root on the same fake clock with a
// memory notifier, and the notification platform pointed at both.
struct NotificationStandin {
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<TestServices> root;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<standin::RealtimeHub> hub;
    std::shared_ptr<standin::NotificationRpcsState> state;
    std::unique_ptr<supabase::SupabaseClient> client;
    // Shared with the root's plugins, so a test can look at what was shown.
    std::shared_ptr<MemoryDesktopNotifier> notifier = std::make_shared<MemoryDesktopNotifier>();
    QString agent;
    QString colleague;

    // False when the server cannot listen; hub, client and state are then still empty, which the
    // destructor accepts.
    bool start() {
        clock = std::make_unique<FakeClock>();
        root = std::make_unique<TestServices>(*clock);
        root->plugins().add<DesktopNotifier>(notifier);
        server = std::make_unique<standin::StandinServer>(*clock);
        if (!server->listen(0)) return false;
        hub = std::make_unique<standin::RealtimeHub>(*server);
        // Users come before the tables, whose rows carry the ids handed out here.
        agent = server->addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local"));
        colleague = server->addUser(QStringLiteral("collegue@kavelin.test"), QStringLiteral("motdepasse-local"));
        server->setTable(QStringLiteral("agents"),
                         Json::array({Json{{"id", "ag1"}, {"user_id", agent}, {"workspace_id", kNotifWorkspace}},
                                      Json{{"id", "ag2"}, {"user_id", colleague}, {"workspace_id", kNotifWorkspace}}}),
                         QStringLiteral("chat"));
        server->setTable(QStringLiteral("conversations"),
                         Json::array({Json{{"id", kNotifConversation},
                                           {"workspace_id", kNotifWorkspace},
                                           {"channel", "whatsapp"},
                                           {"contact_name", "Awa Diop"},
                                           {"contact_phone", "+221770000001"},
                                           {"last_message_preview", "Bonjour"}}}),
                         QStringLiteral("chat"));
        server->setTable(QStringLiteral("messages"), Json::array(), QStringLiteral("chat"));
        state = standin::installNotificationRpcs(*server);
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, *clock));
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local")));
        // Comes after the client is built, since backend() copies the client's raw pointer when
        // called.
        kavelin::notifications::KavelinNotificationPlatform::setDependencies({{}, backend(), {}});
        return true;
    }

    // The client goes first, then the hub before the server it was built on; the clock goes last
    // because the server and the root were built on it.
    ~NotificationStandin() {
        client.reset();
        hub.reset();
        server.reset();
        root.reset();
        clock.reset();
    }

    kavelin::notifications::KavelinNotificationBackend backend() {
        kavelin::notifications::KavelinNotificationBackend backend;
        supabase::SupabaseClient *raw = client.get();
        // client is null as soon as its reset() begins, so a caller still running then gets null
        // instead of a dangling pointer. A backend made before start() would answer null for good.
        backend.client = [this, raw]() { return client ? raw : nullptr; };
        backend.store = [this]() -> std::shared_ptr<PreferencesStore> { return root->preferences(); };
        return backend;
    }

    std::unique_ptr<kavelin::notifications::KavelinNotificationCoordinator> coordinator(
        std::function<bool(const QString &)> isActive = [](const QString &) { return false; }) {
        kavelin::notifications::KavelinNotificationCoordinator::Dependencies dependencies;
        dependencies.backend = backend();
        // A raw pointer: the coordinator has to be destroyed before the fixture.
        dependencies.clock = clock.get();
        dependencies.isConversationActive = std::move(isActive);
        return std::make_unique<kavelin::notifications::KavelinNotificationCoordinator>(std::move(dependencies));
    }

    // A customer writes in the conversation: the stand-in raises one row per agent.
    void customerWrites(const QString &id, const QString &text = QStringLiteral("Ma commande est-elle partie ?")) {
        // The time is the fake clock's, so two messages have the same created_at unless the test
        // advances it between them.
        server->insertRow(QStringLiteral("messages"),
                          Json{{"id", id},
                               {"conversation_id", kNotifConversation},
                               {"direction", "inbound"},
                               {"body", text},
                               {"created_at", clock->now().toIsoUtcMicros()}},
                          QStringLiteral("chat"));
    }

    // Counts the rows of both agents, not just of the one signed in.
    int eventRows() const { return int(server->tableRows(QStringLiteral("events"), QStringLiteral("kavelin_notification")).size()); }

    int requestsTo(const QString &path) const { return int(server->requestsTo(path).size()); }
};
