#pragma once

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
#include "feedback/kavelin_feedback_boundary.h"
#include "feedback/kavelin_feedback_root.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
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

namespace inboxroute {

const QString kDouala = QString::fromLatin1(standin::seed_workspace::kBoutiqueDouala);
const QString kYaounde = QString::fromLatin1(standin::seed_workspace::kServiceClientYaounde);
const QString kChat = QStringLiteral("chat");

// The program's window over the seeded stand-in, as the route table builds the inbox: the access
// gate in front of the inbox page inside its page messenger, the window's own messenger and look,
// the agent of both workspaces signed in, every clock fake.
struct InboxRouteFixture {
    FakeClock clock;       // the program's and the client's
    FakeClock serverClock; // the stand-in's
    TestServices root{clock};
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<standin::RealtimeHub> hub;
    supabase::SupabaseClient *client = nullptr;
    QWidget window;
    kavelin::theme::KavelinThemeController themes;
    KavelinAccessPreflightGate *gate = nullptr;

    // The screen goes first, then the stand-in, whose end ends the reads it held; the test waits
    // for the screen's data layer to be let go by them, so that nothing of it runs on in the
    // next test.
    ~InboxRouteFixture() {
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

    bool start(const QString &workspaceId, QSize size = {1280, 720}) {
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
        kavelin::theme::KavelinThemeScope::install(&window, &themes);
        KavelinFeedbackRoot::install(&window);
        layout->addWidget(new KavelinFeedbackBoundary(gate));
        window.resize(size);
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

    // What each row of the screen's list shows of its conversation: title, phone line and labels.
    static QHash<QString, QString> rowTexts(KavelinMatureWorkspacePage *page) {
        QHash<QString, QString> texts;
        ConversationTileListModel *model = page ? page->listPanel()->listModel() : nullptr;
        for (int i = 0; model && i < model->rowCount(); ++i) {
            const ConversationTileRow *row = model->rowAt(i);
            if (!row) continue;
            QStringList labels;
            for (const LabelChipData &label : row->tile.labels) labels.append(label.name);
            texts.insert(row->tile.conversationId,
                         QStringList{row->tile.channel, row->tile.title, row->tile.memberTitle, row->tile.contactTitle,
                                     row->tile.phone, row->tile.secondPhone, row->tile.pageName, row->tile.profileKind,
                                     labels.join(QLatin1Char(','))}
                             .join(QStringLiteral(" | ")));
        }
        return texts;
    }
    // The channel pills above the list, as they read to assistive technology, in order.
    static QStringList pillTexts(KavelinMatureWorkspacePage *page) {
        QStringList texts;
        if (!page) return texts;
        for (QAbstractButton *pill : page->findChildren<QAbstractButton *>())
            if (pill->objectName().startsWith(QLatin1String("kavelin-channel-pill-")) && pill->isVisibleTo(page))
                texts.append(pill->objectName().mid(21) + QLatin1Char(' ') + pill->accessibleName().section(QStringLiteral(", "), 1, 1));
        return texts;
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

} // namespace inboxroute
