#include "support/test_registry.h"
#include "inbox_page_fixture.h"

#include "inbox_screen/kavelin_confidential_composer_section.h"
#include "inbox_screen/kavelin_mature_chat_panel.h"
#include "inbox_screen/kavelin_mature_chat_panel_factory.h"
#include "inbox_screen/kavelin_mature_composer.h"
#include "inbox_screen/kavelin_mature_composer_input.h"
#include "inbox_screen/kavelin_mature_message_area.h"
#include "composer/chat_input_bar.h"
#include "composer/composer_controller.h"
#include "ui/motion.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"

#include <QSet>
#include <QTest>

using namespace kavelin::mature_workspace;
using namespace kavelin::message;

namespace {

// Three messages of conversation `id`, each naming it.
Json historyOf(const QString &id) {
    Json rows = Json::array();
    for (int i = 0; i < 3; ++i)
        rows.push_back(Json{{"id", id + QStringLiteral("-m%1").arg(i)},
                            {"conversation_id", id},
                            {"workspace_id", kScreenWorkspace},
                            {"direction", "inbound"},
                            {"type", "text"},
                            {"text", QStringLiteral("Message %1 de %2").arg(i).arg(id)},
                            {"status", "delivered"},
                            {"created_at", QStringLiteral("2026-12-15T09:%1:00Z").arg(10 + i)}});
    return rows;
}

// The conversations whose newest messages the stand-in was asked for, in order.
QStringList historyReadsOf(const standin::StandinServer &server) {
    QStringList ids;
    for (const standin::Request &request : server.requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_confidential_messages_v2")))
        if (const auto body = request.json(); body && body->contains("p_conversation_id"))
            ids << QString::fromStdString((*body)["p_conversation_id"].get<std::string>());
    return ids;
}

} // namespace

// The agent clicks through eight conversations quickly. The composer of the last one is usable
// within 300 ms (its reply permission is not queued behind the earlier ones), and nothing of an
// earlier conversation is ever shown in its pane.
class QuickSwitchTest final : public QObject {
    Q_OBJECT
private slots:
    void init() { kavelin::ui::motion::setInstant(true); }
    void cleanup() {
        _page.reset();
        _fx.stop();
    }

    void eightQuickSwitches() {
        QVERIFY(_fx.start(screenConversations(10)));
        Json messages = Json::array();
        for (int i = 1; i <= 10; ++i)
            for (const Json &row : historyOf(QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0')))) messages.push_back(row);
        _fx.server->setTable(QStringLiteral("messages"), messages, kScreenChat);

        // Each reply permission is answered 120 ms after it is asked (fake time), on its own.
        FakeClock *clock = _fx.clock.get();
        QStringList asked;
        KavelinMatureWorkspaceServices services;
        services.chatPanel = makeKavelinMatureChatPanelFactory();
        services.conversationCapabilities = [clock, &asked](QString, QString conversationId) -> Task<KavelinActionCapabilities> {
            asked << conversationId;
            co_await clock->sleep(millis(120));
            KavelinActionCapabilities granted;
            granted.canReply = true;
            co_return granted;
        };
        std::shared_ptr<KavelinMatureInboxData> data = _fx.data;
        services.makeRepository = [data]() { return data; };
        services.clock = clock;
        _page = makeScreenPage(screenAccessContext(), std::move(services));
        _page->resize(1280, 800);
        _page->show();
        KavelinMatureWorkspaceController &controller = *_page->controller();
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading && controller.items.size() == 10; }));

        // Eight selections 40 ms apart, each given a turn of the event loop.
        for (int i = 0; i < 8; ++i) {
            controller.select(controller.items.at(i));
            QCoreApplication::processEvents();
            clock->advance(millis(40));
            QCoreApplication::processEvents();
        }
        const QString last = controller.items.at(7).conversation->id;
        auto *panel = _page->chatPanel() ? _page->chatPanel()->findChild<KavelinMatureChatPanel *>() : nullptr;
        QVERIFY(panel);
        QCOMPARE(panel->state().row().conversation->id, last);
        // Nothing of an earlier conversation in its pane at any point from now on.
        const auto onlyLast = [&]() {
            for (const auto &message : panel->state().visibleMessages())
                if (message.conversationId != last || !message.text().value_or(QString()).endsWith(last)) return false;
            return true;
        };
        QVERIFY(onlyLast());

        // 300 ms after the last switch the composer is open for it.
        clock->advance(millis(300));
        auto *section = panel->findChild<KavelinConfidentialComposerSection *>();
        QVERIFY(section);
        QVERIFY(_fx.spinUntil([&]() { return section->canCompose(); }));
        QCOMPARE(section->composer()->input()->bar()->composer()->bar().hintText, QStringLiteral("Écrire une réponse Kavelin"));
        QVERIFY(_fx.spinUntil([&]() { return panel->state().visibleMessages().size() == 3; }));
        QVERIFY(onlyLast());
        QCOMPARE(panel->messageArea()->state(), KavelinMatureMessageArea::State::loaded);
        // Each permission asked once, the last one among them.
        QCOMPARE(QSet<QString>(asked.begin(), asked.end()).size(), asked.size());
        QVERIFY(asked.contains(last));
        // Each conversation's history asked once, the last one's among them (a read already sent
        // for an earlier one is not asked again).
        const QStringList reads = historyReadsOf(*_fx.server);
        QCOMPARE(QSet<QString>(reads.begin(), reads.end()).size(), reads.size());
        QVERIFY(reads.contains(last));
    }

    // The backend never answers the earlier conversations' histories. Their reads are given up
    // as the agent moves on, so they hold none of the six connections the network layer keeps
    // per host, and the last one's history shows at once; no earlier read is still on the wire.
    void earlierHistoryReadsAreGivenUp() {
        QVERIFY(_fx.start(screenConversations(10)));
        auto last = std::make_shared<QString>();
        auto held = std::make_shared<int>(0);
        _fx.server->onRpc(QStringLiteral("kavelin_confidential_messages_v2"),
                          [last, held](const standin::Request &request) {
                              const QString id = json::string(json::member(request.json().value_or(Json()), "p_conversation_id"));
                              if (id != *last) {
                                  ++*held;
                                  return standin::Response::held();
                              }
                              Json rows = Json::array();
                              const Json history = historyOf(id);
                              for (auto it = history.rbegin(); it != history.rend(); ++it) rows.push_back(*it);
                              return standin::Response::json(Json{{"rows", rows}, {"has_more", false}});
                          },
                          kScreenChat);
        KavelinMatureWorkspaceServices services;
        services.chatPanel = makeKavelinMatureChatPanelFactory();
        services.conversationCapabilities = [](QString, QString) -> Task<KavelinActionCapabilities> {
            KavelinActionCapabilities granted;
            granted.canReply = true;
            co_return granted;
        };
        std::shared_ptr<KavelinMatureInboxData> data = _fx.data;
        services.makeRepository = [data]() { return data; };
        services.clock = _fx.clock.get();
        _page = makeScreenPage(screenAccessContext(), std::move(services));
        _page->resize(1280, 800);
        _page->show();
        KavelinMatureWorkspaceController &controller = *_page->controller();
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading && controller.items.size() == 10; }));
        *last = controller.items.at(7).conversation->id;

        for (int i = 0; i < 8; ++i) {
            controller.select(controller.items.at(i));
            QCoreApplication::processEvents();
            _fx.clock->advance(millis(40));
            QCoreApplication::processEvents();
        }
        auto *panel = _page->chatPanel() ? _page->chatPanel()->findChild<KavelinMatureChatPanel *>() : nullptr;
        QVERIFY(panel);
        QCOMPARE(panel->state().row().conversation->id, *last);
        QVERIFY(::spinUntil([&]() { return panel->state().visibleMessages().size() == 3; }, 20000));
        QCOMPARE(panel->messageArea()->state(), KavelinMatureMessageArea::State::loaded);
        QVERIFY2(*held >= 1, qPrintable(QString::number(*held))); // earlier reads went out and got no answer
        // Each earlier read settled: none still waits for its answer on its lane.
        const KavelinWorkspaceInboxRpcTransport &transport = _fx.data->repository().transport();
        for (int i = 0; i < 7; ++i) {
            const QString lane = QStringLiteral("message_page::%1::null::null").arg(controller.items.at(i).conversation->id);
            QVERIFY2(::spinUntil([&]() {
                         try {
                             transport.ensureLaneStable(kScreenWs, lane);
                             return true;
                         } catch (...) {
                             return false;
                         }
                     }, 5000),
                     qPrintable(lane));
        }
    }

private:
    InboxScreenStandin _fx;
    std::unique_ptr<KavelinMatureWorkspacePage> _page;
};

KAVELIN_TEST(QuickSwitchTest)
#include "quick_switch_test.moc"
