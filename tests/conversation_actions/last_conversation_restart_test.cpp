#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_last_conversation.h"
#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "plugin_api/memory/memory_preferences_store.h"
#include "runtime/clock/fake_clock.h"
#include "standin/seed.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QTest>

using namespace kavelin::mature_workspace;
using namespace Qt::StringLiterals;

namespace lastconversationrestarttest {

const QString kWorkspace = QString::fromLatin1(standin::seed_workspace::kBoutiqueDouala);

// One start of the program against a freshly seeded local backend: its own stand-in, client,
// filters and list, the preferences kept between starts.
struct Start {
    // Members are declared from the most basic to the most dependent. C++ destroys them in
    // reverse, so even a start that failed halfway takes the controller down before what it uses.
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;
    std::shared_ptr<KavelinMatureInboxData> data;
    std::unique_ptr<KavelinMatureFilterState> filters;
    std::unique_ptr<KavelinMatureWorkspaceController> controller;

    bool open(FakeClock &clock, std::shared_ptr<PreferencesStore> preferences) {
        server = std::make_unique<standin::StandinServer>(clock);
        // Port 0 lets the system pick a free port; the client options are then built from the
        // running server.
        if (!server->listen(0)) return false;
        standin::seed::load(*server);
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, clock));
        const standin::SeedOptions options;
        // Must come before the controller starts: the last conversation is stored per user, and
        // the identity is taken from this client's session.
        await(client->auth().signInWithPassword(options.agentEmail, options.agentPassword));
        data = makeKavelinMatureInboxData(client.get(), clock, false);
        filters = std::make_unique<KavelinMatureFilterState>(kWorkspace, preferences, &clock);
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.workspaceId = kWorkspace;
        inputs.repository = data;
        // A borrowed pointer, like the clock below: the filters stay owned by this struct and must
        // outlive the controller.
        inputs.filters = filters.get();
        inputs.clock = &clock;
        inputs.live = false;
        // Uses the same preferences object as the filters, which is what links one start to the
        // next.
        inputs.lastConversation =
            KavelinLastConversationCoordinator(KavelinSharedPreferencesLastConversationStore(preferences),
                                               KavelinLastConversationCoordinator::sessionIdentity(client.get()))
                .asStore();
        controller = std::make_unique<KavelinMatureWorkspaceController>(std::move(inputs));
        await(controller->initialize());
        return true;
    }

    void close() {
        // Users go before what they use: the controller borrows the filters, the data was made
        // from the client, and the client talks to the server.
        controller.reset();
        filters.reset();
        data.reset();
        client.reset();
        server.reset();
    }
};

} // namespace lastconversationrestarttest

using namespace lastconversationrestarttest;

// The conversation opened last is opened again at the next start of the program, against a
// backend started afresh with its seed: the seeded agent is the same user from start to start.
class LastConversationRestartTest final : public QObject {
    Q_OBJECT
private slots:
    void rememberedConversationBelowTheFirstPageReopens() {
        FakeClock clock;
        auto preferences = std::make_shared<MemoryPreferencesStore>();
        QString remembered;
        {
            Start first;
            QVERIFY(first.open(clock, preferences));
            // Index 30 needs at least 31 items, so more are loaded before one is picked.
            await(first.controller->loadMore());
            KavelinMatureWorkspaceController &controller = *first.controller;
            QVERIFY2(controller.items.size() > 30, qPrintable(QString::number(controller.items.size())));
            // Copies the id out, because `close()` destroys the controller and its items.
            remembered = controller.items.at(30).conversation->id;
            controller.select(controller.items.at(30));
            first.close();
        }
        Start second;
        QVERIFY(second.open(clock, preferences));
        KavelinMatureWorkspaceController &controller = *second.controller;
        // Waits until the pending conversation has been dealt with and loading is over; checking
        // earlier could catch the list half restored.
        QVERIFY(spinUntil([&]() { return !controller.initialConversationId && !controller.loading; }));
        QCOMPARE(controller.selectedConversationId, std::optional<QString>(remembered));
        QVERIFY(controller.selectedItem());
        // It sat at index 30 in the first start and now leads the list, although this start never
        // called `loadMore()`.
        QCOMPARE(controller.items.first().conversation->id, remembered);
        second.close();
    }
};

KAVELIN_TEST(LastConversationRestartTest)
#include "last_conversation_restart_test.moc"
