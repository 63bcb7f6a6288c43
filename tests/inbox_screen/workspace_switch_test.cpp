#include "support/test_registry.h"
#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/test_services.h"

#include "access/kavelin_access_gate_controller.h"
#include "access/kavelin_access_preflight_gate.h"
#include "inbox_screen/kavelin_mature_assignment_identity.h"
#include "inbox_screen/kavelin_mature_engine_inbox_data.h"
#include "inbox_screen/kavelin_mature_list_panel.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "inbox_screen/kavelin_mature_workspace_page.h"
#include "inbox_screen/kavelin_workspace_inbox_page.h"
#include "inbox_sync/inbox_sync_service.h"
#include "conversation_list/conversation_tile_model.h"
#include "runtime/clock/fake_clock.h"
#include "app_services/supabase_ready.h"
#include "shell_gate/kavelin_access_bridge.h"
#include "standin/realtime_hub.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"
#include "ui/motion.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"

#include <QDir>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::access;
using namespace kavelin::mature_workspace;
using namespace kavelin::message;
using namespace kavelin::services;
using namespace kavelin::shell;
using namespace kavelin::ui;

namespace switchtest {

const QString kDouala = QString::fromLatin1(standin::seed_workspace::kBoutiqueDouala);
const QString kYaounde = QString::fromLatin1(standin::seed_workspace::kServiceClientYaounde);
const QString kChat = QStringLiteral("chat");

// The program's window over the seeded stand-in, as the route table builds the inbox: the access
// gate in front of the inbox page, the agent of both workspaces signed in, every clock fake.
struct SwitchFixture {
    FakeClock clock;       // the program's and the client's
    FakeClock serverClock; // the stand-in's
    TestServices root{clock};
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<standin::RealtimeHub> hub;
    supabase::SupabaseClient *client = nullptr;
    QWidget window;
    KavelinAccessPreflightGate *gate = nullptr;

    // The screen goes first, then the stand-in, whose end ends the reads it held; the test waits
    // for the screen's data layer to be let go by them, so that nothing of it runs on in the
    // next test.
    ~SwitchFixture() {
        std::weak_ptr<KavelinMatureInboxData> data;
        if (QWidget *shown = gate ? gate->shownPage() : nullptr)
            if (auto *page = shown->findChild<KavelinMatureWorkspacePage *>(); page && page->controller())
                data = page->controller()->repositoryPtr();
        delete gate;
        gate = nullptr;
        hub.reset();
        server.reset();
        spinUntil([&]() { return data.expired(); });
    }

    bool start(const QString &workspaceId) {
        motion::setInstant(true);
        server = std::make_unique<standin::StandinServer>(serverClock);
        if (!server->listen(0)) return false;
        server->loadSeed();
        hub = std::make_unique<standin::RealtimeHub>(*server);
        supabase::ClientOptions options;
        options.url = server->url();
        options.publishableKey = server->publishableKey();
        options.clock = &clock;
        client = &supabase::SupabaseClient::initialize(options);
        SupabaseReady::markBootstrapStarted();
        SupabaseReady::setReady(true);
        SupabaseReady::markBootstrapFinished();
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("kavelin-local")));
        // Nothing an earlier test cached for this agent.
        InboxSyncWindowCaches::shared().drop();
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        gate = qobject_cast<KavelinAccessPreflightGate *>(access_bridge::gate(
            [](const KavelinGatedPageInputs &inputs) -> QWidget * { return new KavelinWorkspaceInboxPage(inputs, std::nullopt); },
            workspaceId));
        if (!gate) return false;
        layout->addWidget(gate);
        window.resize(1280, 720);
        window.show();
        return true;
    }

    // The inbox screen the gate shows now, of `workspaceId`; none while another page shows.
    KavelinMatureWorkspacePage *screen(const QString &workspaceId) const {
        QWidget *shown = gate->shownPage();
        auto *page = shown ? shown->findChild<KavelinMatureWorkspacePage *>() : nullptr;
        return page && page->workspaceId() == workspaceId && page->isVisible() ? page : nullptr;
    }

    // The conversation ids the screen's list shows, as its model holds them.
    static QStringList listed(KavelinMatureWorkspacePage *page) {
        QStringList ids;
        ConversationTileListModel *model = page ? page->listPanel()->listModel() : nullptr;
        for (int i = 0; model && i < model->rowCount(); ++i)
            if (const ConversationTileRow *row = model->rowAt(i)) ids.append(row->tile.conversationId);
        return ids;
    }

    // Waits until the screen of `workspaceId` shows its list and its engine's first read of the
    // window ended (what it read is in the agent's window cache then).
    bool settle(const QString &workspaceId) {
        return spinUntil([&]() {
            KavelinMatureWorkspacePage *page = screen(workspaceId);
            if (!page || !page->controller() || page->controller()->loading || listed(page).isEmpty()) return false;
            auto *data = dynamic_cast<KavelinMatureEngineInboxData *>(page->controller()->repositoryPtr().get());
            if (!data) return false;
            const auto args = KavelinMatureEngineInboxData::engineArgsFor(KavelinWorkspaceInboxQuery::root());
            return !data->engine().isBusy(data->engine().windowKeyFor(*args));
        });
    }
    // Opens `workspaceId` through the gate, as the workspace selector does.
    bool switchAndSettle(const QString &workspaceId) {
        gate->controller()->changeWorkspace(workspaceId);
        return settle(workspaceId);
    }

    // The conversations of a workspace in the stand-in's model.
    QSet<QString> conversationsOf(const QString &workspaceId) const {
        QSet<QString> ids;
        for (const Json &row : server->tableRows(QStringLiteral("conversations"), kChat))
            if (json::string(json::member(row, "workspace_id")) == workspaceId) ids.insert(json::string(json::member(row, "id")));
        return ids;
    }

    // The agent labels the screen's rows show, by conversation (rows without an assignee left out).
    static QHash<QString, QString> agentLabels(KavelinMatureWorkspacePage *page) {
        QHash<QString, QString> labels;
        ConversationTileListModel *model = page ? page->listPanel()->listModel() : nullptr;
        for (int i = 0; model && i < model->rowCount(); ++i)
            if (const ConversationTileRow *row = model->rowAt(i); row && !row->tile.agentLabel.isEmpty())
                labels.insert(row->tile.conversationId, row->tile.agentLabel);
        return labels;
    }

    // From now on the workspace actions (capabilities, agents, labels) are received and never
    // answered.
    void holdWorkspaceActions() {
        server->onFunction(QString::fromLatin1(KavelinWorkspaceActionTransport::kFunction),
                           [](const standin::Request &) { return standin::Response::held(); });
    }

    // From now on the backend reads no list: the engine's window, the plain list and the
    // contacts' profiles are received and never answered.
    void holdListReads() {
        for (const char *rpc : {"support_inbox_history_window_keyset_v1", "kavelin_confidential_support_inbox_window_v2",
                                "support_external_contact_profile_lookup_v1"})
            server->onRpc(QString::fromLatin1(rpc), [](const standin::Request &) { return standin::Response::held(); }, kChat);
    }
};

} // namespace switchtest

// A workspace switch in the program's own road (the access gate reads the decision again and
// builds a new inbox page): the new list paints what this agent's window cache holds for that
// workspace before the backend answers any list read.
class WorkspaceSwitchTest final : public QObject {
    Q_OBJECT
private slots:
    void theNewListPaintsTheCacheBeforeTheBackendAnswers_data() {
        QTest::addColumn<QStringList>("before"); // the workspaces opened before, in order
        QTest::addColumn<QString>("target");
        QTest::newRow("a workspace not opened yet") << QStringList{switchtest::kDouala} << switchtest::kYaounde;
        QTest::newRow("back to a workspace opened before")
            << QStringList{switchtest::kDouala, switchtest::kYaounde} << switchtest::kDouala;
    }
    void theNewListPaintsTheCacheBeforeTheBackendAnswers() {
        using namespace switchtest;
        QFETCH(QStringList, before);
        QFETCH(QString, target);
        SwitchFixture f;
        QVERIFY(f.start(before.first()));
        QVERIFY(f.settle(before.first()));
        for (const QString &workspace : before.mid(1)) QVERIFY(f.switchAndSettle(workspace));

        f.holdListReads();
        f.gate->controller()->changeWorkspace(target);
        QVERIFY2(spinUntil([&]() { return !SwitchFixture::listed(f.screen(target)).isEmpty(); }),
                 "the list stayed empty while the backend did not answer");
        KavelinMatureWorkspacePage *page = f.screen(target);
        QVERIFY(!page->controller()->loading);
        const QSet<QString> own = f.conversationsOf(target);
        for (const QString &id : SwitchFixture::listed(page)) QVERIFY2(own.contains(id), qPrintable(id));

        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
        QDir().mkpath(dir);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        QVERIFY(f.window.grab().save(dir + QStringLiteral("/workspace-switch-") + tag + QStringLiteral(".png")));
    }

    // A colleague's row painted before the agents list arrives names its assignee when an earlier
    // read of this workspace's agents named them, and otherwise waits ("…"): it never reads
    // "Agent assigné", which would pass for a name.
    void aRowNamesItsAssigneeBeforeTheAgentsArrive_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<bool>("remembered");
        QTest::newRow("back to a workspace whose agents were read")
            << QStringList{switchtest::kDouala, switchtest::kYaounde} << true;
        QTest::newRow("a workspace whose agents were never read") << QStringList{switchtest::kYaounde} << false;
    }
    void aRowNamesItsAssigneeBeforeTheAgentsArrive() {
        using namespace switchtest;
        QFETCH(QStringList, before);
        QFETCH(bool, remembered);
        SwitchFixture f;
        QVERIFY(f.start(before.first()));
        QVERIFY(f.settle(before.first()));
        QHash<QString, QString> named; // what the first visit showed once its agents were read
        if (remembered) {
            QVERIFY(spinUntil([&]() {
                KavelinMatureWorkspacePage *page = f.screen(kDouala);
                if (!page || !page->controller()->agentsRead) return false;
                named = SwitchFixture::agentLabels(page);
                return !named.isEmpty();
            }));
        }
        for (const QString &workspace : before.mid(1)) QVERIFY(f.switchAndSettle(workspace));

        f.holdWorkspaceActions();
        if (remembered) f.holdListReads(); // the list comes from the cache alone
        f.gate->controller()->changeWorkspace(kDouala);
        QVERIFY(spinUntil([&]() { return !SwitchFixture::listed(f.screen(kDouala)).isEmpty(); }));
        KavelinMatureWorkspacePage *page = f.screen(kDouala);
        QVERIFY(!page->controller()->agentsRead);
        const QHash<QString, QString> shown = SwitchFixture::agentLabels(page);
        QVERIFY(!shown.isEmpty());
        int compared = 0;
        for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
            QVERIFY2(it.value() != QStringLiteral("Agent assigné"), qPrintable(it.key()));
            if (remembered && named.contains(it.key())) {
                QCOMPARE(it.value(), named.value(it.key()));
                ++compared;
            } else {
                QVERIFY2(it.value() == QStringLiteral("…") || isKavelinVisibleAssignmentText(it.value()),
                         qPrintable(it.value()));
            }
        }
        if (remembered) QVERIFY(compared > 0);
    }
};

KAVELIN_TEST(WorkspaceSwitchTest)

#include "workspace_switch_test.moc"
