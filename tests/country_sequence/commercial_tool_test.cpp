#include "support/test_registry.h"

#include "country_fixture.h"

#include "features/ombrevo/ombrevo_conversation_actions.h"
#include "message/chat/widgets/input/chat_composer_action_rail.h"
#include "message/chat/widgets/input/chat_composer_rail_actions.h"
#include "message/chat/widgets/input/composer_controller.h"
#include "runtime/async/shared_completion.h"
#include "widgets/qz_glass_button.h"
#include "message/chat/widgets/input/workspace_commercial_tool.h"
#include "runtime/diagnostics/debug_log.h"
#include "theme/offscreen_render.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <deque>
#include <QTest>

namespace {

const QString kNotConfigured = QStringLiteral("Cet outil doit être configuré pour cette workspace.");

// The fixture's workspace with every commerce tool among its quick actions, or only `codes`.
void setTools(CountryFixture &fx, const QStringList &codes) {
    Json actions = Json::array();
    int n = 0;
    for (const QString &code : codes)
        actions.push_back(Json{{"id", QStringLiteral("qa-%1").arg(++n).toStdString()},
                               {"workspace_id", SendFixture::workspace},
                               {"code", code.toStdString()},
                               {"is_active", true}});
    fx.server->setTable(QStringLiteral("quick_actions"), actions, QStringLiteral("chat"));
}

const QStringList kEveryTool{QStringLiteral("country_sequence"), QStringLiteral("payment_options"), QStringLiteral("ombrevo"),
                             QStringLiteral("web"), QStringLiteral("support_contact")};

// A composer on the fixture's backend, its notices and sends recorded; the support and web
// quick replies come from the host's search.
struct CommerceComposer {
    CountryFixture &fx;
    FakeClock clock;
    ComposerTextController text;
    std::unique_ptr<ComposerController> composer;
    QStringList notices;
    QStringList sends;

    explicit CommerceComposer(CountryFixture &fixture, const char *conversation = SendFixture::whatsapp) : fx(fixture) {
        composer = std::make_unique<ComposerController>(config(conversation));
        composer->start();
    }
    ChatInputBarConfig config(const char *conversation) {
        ChatInputBarConfig c;
        c.conversationId = QString::fromLatin1(conversation);
        c.channel = QStringLiteral("whatsapp");
        c.controller = &text;
        c.workspaceId = QString::fromLatin1(SendFixture::workspace);
        c.clock = &clock;
        c.backend = fx.client;
        c.kavelinAccessGranted = true;
        c.webQuickReplyShortcut = QStringLiteral("boutique-douala.example");
        c.stableActorKey = []() { return QStringLiteral("uid:agent|role:owner"); };
        c.onNotice = [this](ComposerNotice notice) { notices << notice.message; };
        c.onSend = [this](QString sent, QString, QList<Json>) -> Task<bool> {
            sends << sent;
            co_return true;
        };
        c.searchQuickReplies = [](QString, std::optional<QString>) -> Task<QList<Json>> {
            QList<Json> rows{Json{{"id", "qr-support"}, {"shortcut", "WhatsAppSupport"}, {"title", "Contact support"},
                                  {"content", "Le support répond au +237 699 00 11 22."}, {"channel", "all"}, {"is_active", true}},
                             Json{{"id", "qr-web"}, {"shortcut", "boutique-douala.example"}, {"title", "Site"},
                                  {"content", "https://boutique-douala.example"}, {"channel", "all"}, {"is_active", true}}};
            co_return rows;
        };
        return c;
    }
};

} // namespace

// The commerce gates: the rail's element that shows a tool only where it is configured, and
// the composer's preflight before a commercial action.
class CommercialToolTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void preflight_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<bool>("answered");
        QTest::newRow("configured") << QString::fromLatin1(SendFixture::whatsapp) << kEveryTool << true;
        QTest::newRow("not configured") << QString::fromLatin1(SendFixture::whatsapp)
                                        << QStringList{QStringLiteral("ombrevo")} << false;
        QTest::newRow("inactive workspace tools") << QString::fromLatin1(SendFixture::whatsapp) << QStringList{} << false;
        // The backend refuses a conversation of a workspace the agent is not in.
        QTest::newRow("another workspace") << QString::fromLatin1(SendFixture::foreign) << kEveryTool << false;
        QTest::newRow("no conversation") << QString() << kEveryTool << false;
    }
    void preflight() {
        QFETCH(QString, conversation);
        QFETCH(QStringList, tools);
        QFETCH(bool, answered);
        CountryFixture fx;
        setTools(fx, tools);
        CommerceComposer h(fx, conversation.toLatin1().constData());
        const std::optional<KavelinCommerceContext> context =
            fx.value(h.composer->requireCommercialTool(QStringLiteral("support_contact")));
        QCOMPARE(context.has_value(), answered);
        if (answered) {
            QCOMPARE(context->conversationId, conversation);
            QCOMPARE(context->workspaceId, QString::fromLatin1(SendFixture::workspace));
            QVERIFY(h.notices.isEmpty());
        } else {
            QCOMPARE(h.notices, QStringList{kNotConfigured});
        }
    }

    // The bar moves to another conversation while the context loads: nothing, and no notice.
    void preflightForAnotherConversationAnswersNothing() {
        CountryFixture fx;
        setTools(fx, kEveryTool);
        CommerceComposer h(fx);
        auto running = fx.start(h.composer->requireCommercialTool(QStringLiteral("web")));
        h.composer->update(h.config(SendFixture::messenger));
        spinUntilOutbox([&] { return running->done; });
        QVERIFY(running->done && !running->error);
        QVERIFY(!running->value->has_value());
        QVERIFY(h.notices.isEmpty());
        QCOMPARE(fx.rpcCalls(QStringLiteral("kavelin_commerce_context_v1")), 1);
    }

    // The support and web shortcuts pass their preflight where configured and are sent; where
    // not, nothing is sent.
    void gatedShortcutsSendWhereConfigured_data() {
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<QString>("sent");
        QTest::newRow("support, configured") << "WhatsAppSupport" << kEveryTool << "Le support répond au +237 699 00 11 22.";
        QTest::newRow("web, configured") << "boutique-douala.example" << QStringList{QStringLiteral("web")}
                                         << "https://boutique-douala.example";
        QTest::newRow("support without its tool") << "/whatsappsupport" << QStringList{QStringLiteral("web")} << "";
        QTest::newRow("web without its tool") << "boutique-douala.example" << QStringList{QStringLiteral("support_contact")}
                                              << "";
    }
    void gatedShortcutsSendWhereConfigured() {
        QFETCH(QString, shortcut);
        QFETCH(QStringList, tools);
        QFETCH(QString, sent);
        CountryFixture fx;
        setTools(fx, tools);
        CommerceComposer h(fx);
        const bool ok = fx.value(h.composer->dispatchQuickReplyShortcutNow(shortcut));
        QCOMPARE(ok, !sent.isEmpty());
        QCOMPARE(h.sends, sent.isEmpty() ? QStringList{} : QStringList{sent});
        if (sent.isEmpty()) QCOMPARE(h.notices, QStringList{kNotConfigured});
    }

    void gateShowsOnlyConfiguredTools_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("calls");
        QTest::newRow("configured") << QString::fromLatin1(SendFixture::whatsapp) << "payment_options" << true << 1;
        QTest::newRow("not configured") << QString::fromLatin1(SendFixture::whatsapp) << "support_contact" << false << 1;
        QTest::newRow("refused by the backend") << QString::fromLatin1(SendFixture::foreign) << "payment_options" << false << 1;
        QTest::newRow("no conversation: nothing asked") << QString() << "payment_options" << false << 0;
    }
    void gateShowsOnlyConfiguredTools() {
        QFETCH(QString, conversation);
        QFETCH(QString, action);
        QFETCH(bool, shown);
        QFETCH(int, calls);
        CountryFixture fx;
        setTools(fx, {QStringLiteral("payment_options"), QStringLiteral("web")});
        QWidget row;
        auto *child = new QLabel(QStringLiteral("Moyens de paiement"));
        auto *gate = new WorkspaceCommercialTool(conversation, action, child, fx.client, &row);
        QVERIFY(!gate->isVisibleTo(&row)); // hidden while asked
        spinUntilOutbox([&] { return !gate->loading(); });
        QCOMPARE(gate->allowed(), shown);
        QCOMPARE(gate->isVisibleTo(&row), shown);
        QCOMPARE(fx.rpcCalls(QStringLiteral("kavelin_commerce_context_v1")), calls);
    }

    // The first pair's answer arrives after the inputs changed: it cannot show the tool.
    void gateDropsALateAnswerForAnotherPair() {
        CountryFixture fx;
        setTools(fx, {QStringLiteral("web")});
        QWidget row;
        auto *gate = new WorkspaceCommercialTool(QString::fromLatin1(SendFixture::whatsapp), QStringLiteral("web"),
                                                 new QLabel(QStringLiteral("Web")), fx.client, &row);
        QList<bool> answers;
        connect(gate, &WorkspaceCommercialTool::answered, [&answers](bool allowed) { answers << allowed; });
        gate->setInputs(QString::fromLatin1(SendFixture::foreign), QStringLiteral("web"));
        spinUntilOutbox([&] { return fx.rpcCalls(QStringLiteral("kavelin_commerce_context_v1")) == 2 && !gate->loading(); });
        QCOMPARE(answers, QList<bool>{false});
        QVERIFY(!gate->isVisibleTo(&row));
    }

    // A tool enabled while the chat is open shows after the next authentication event.
    void gateAsksAgainOnAnAuthenticationEvent() {
        CountryFixture fx;
        setTools(fx, {});
        QWidget row;
        auto *gate = new WorkspaceCommercialTool(QString::fromLatin1(SendFixture::whatsapp), QStringLiteral("web"),
                                                 new QLabel(QStringLiteral("Web")), fx.client, &row);
        spinUntilOutbox([&] { return !gate->loading(); });
        QVERIFY(!gate->allowed());
        setTools(fx, {QStringLiteral("web")});
        fx.value(fx.client->auth().refreshSession());
        spinUntilOutbox([&] { return fx.rpcCalls(QStringLiteral("kavelin_commerce_context_v1")) == 2 && !gate->loading(); });
        QVERIFY(gate->allowed());
        QVERIFY(gate->isVisibleTo(&row));
        // Signed out: asked again, refused, hidden.
        fx.value([](supabase::SupabaseClient *client) -> Task<bool> {
            co_await client->auth().signOut();
            co_return true;
        }(fx.client));
        spinUntilOutbox([&] { return !gate->loading() && !gate->allowed(); });
        QVERIFY(!gate->isVisibleTo(&row));
    }

    // The rail's quick-reply button: a second tap while the first dispatch runs sends nothing; a
    // reply not sent (or a throwing dispatch) shows the button's failure text; then usable again.
    void quickReplyButtonDispatchesOnce() {
        std::deque<SharedCompletion<bool>> held;
        QStringList shortcuts;
        QStringList failures;
        bool throwNext = false;
        ChatComposerQuickReplyAction button(
            QStringLiteral("//WhatsAppSupport "), QStringLiteral("Envoyer les informations de contact support"),
            QStringLiteral("Réponse rapide WhatsAppSupport introuvable ou impossible à envoyer."),
            [&](QString shortcut) -> Task<bool> {
                shortcuts << shortcut;
                if (throwNext) throw std::runtime_error("hook gone");
                held.emplace_back();
                SharedCompletion<bool> gate = held.back();
                co_return co_await gate;
            },
            [&failures](QString text) { failures << text; }, false);
        button.button()->click();
        QVERIFY(button.busy());
        QVERIFY(!button.button()->isEnabled());
        button.button()->click();
        button.dispatchQuickReply();
        QCOMPARE(shortcuts, QStringList{QStringLiteral("WhatsAppSupport")});
        held.front().complete(false);
        QVERIFY(!button.busy());
        QCOMPARE(failures, QStringList{QStringLiteral("Réponse rapide WhatsAppSupport introuvable ou impossible à envoyer.")});
        throwNext = true;
        button.button()->click();
        QCOMPARE(failures.size(), 2);
        QVERIFY(button.button()->isEnabled());
    }

    // The gated rail actions: the web action of a workspace without the tool "web" stays hidden.
    void gatedRailActions() {
        CountryFixture fx;
        setTools(fx, {QStringLiteral("payment_options"), QStringLiteral("support_contact")});
        QWidget row;
        QWidget *payment = chat_composer_rail_actions::buildPaymentOptionsAction(QString::fromLatin1(SendFixture::whatsapp),
                                                                                 fx.client, {}, {});
        QWidget *web = chat_composer_rail_actions::buildWebAction(QString::fromLatin1(SendFixture::whatsapp), fx.client,
                                                                  QStringLiteral("boutique-douala.example"), {}, {});
        payment->setParent(&row);
        web->setParent(&row);
        auto *paymentGate = qobject_cast<WorkspaceCommercialTool *>(payment);
        auto *webGate = qobject_cast<WorkspaceCommercialTool *>(web);
        QVERIFY(paymentGate && webGate);
        spinUntilOutbox([&] { return !paymentGate->loading() && !webGate->loading(); });
        QVERIFY(paymentGate->isVisibleTo(&row));
        QVERIFY(!webGate->isVisibleTo(&row));
        auto *action = paymentGate->findChild<ChatComposerRailAction *>();
        QVERIFY(action && action->hasLongPress());
        QCOMPARE(action->label(), QStringLiteral("Moyens de paiement"));
    }

    // The offer tools' bridge: its refusals (busy, blank, not current, authorisation refused or
    // lost meanwhile) and one send at a time.
    void offerBridgeRefusals_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sent");
        QTest::newRow("sent") << "" << "  Offre 3 tranches  " << true;
        QTest::newRow("blank text") << "" << "   " << false;
        QTest::newRow("not current") << "stale" << "Offre" << false;
        QTest::newRow("authorisation refused") << "refuse" << "Offre" << false;
        QTest::newRow("conversation left while authorising") << "leave" << "Offre" << false;
    }
    void offerBridgeRefusals() {
        QFETCH(QString, setup);
        QFETCH(QString, text);
        QFETCH(bool, sent);
        bool current = setup != QLatin1String("stale");
        QStringList sends;
        kavelin::ombrevo::OmbrevoConversationActions::Callbacks callbacks;
        callbacks.isCurrent = [&current] { return current; };
        callbacks.authorise = [&]() -> Task<bool> {
            if (setup == QLatin1String("leave")) current = false;
            co_return setup != QLatin1String("refuse");
        };
        callbacks.send = [&sends](QString t) -> Task<bool> {
            sends << t;
            co_return true;
        };
        kavelin::ombrevo::OmbrevoConversationActions bridge(callbacks);
        QCOMPARE(await(bridge.sendText(text)), sent);
        QCOMPARE(sends, sent ? QStringList{text.trimmed()} : QStringList{});
        QVERIFY(!bridge.busy());
    }

    void offerBridgeSendsOneAtATimeAndInserts() {
        std::deque<SharedCompletion<bool>> held;
        QStringList inserted, after;
        kavelin::ombrevo::OmbrevoConversationActions::Callbacks callbacks;
        callbacks.isCurrent = [] { return true; };
        callbacks.send = [&held](QString) -> Task<bool> {
            held.emplace_back();
            SharedCompletion<bool> gate = held.back();
            co_return co_await gate;
        };
        callbacks.insert = [&inserted](QString t) { inserted << t; };
        callbacks.afterInsert = [&after](QString t) { after << t; };
        kavelin::ombrevo::OmbrevoConversationActions bridge(callbacks);
        auto first = bridge.sendText(QStringLiteral("Offre"));
        QVERIFY(bridge.busy());
        QVERIFY(!await(bridge.sendText(QStringLiteral("Offre"))));
        QVERIFY(!await(bridge.authorizeInsertion()));
        held.front().complete(true);
        QVERIFY(await(std::move(first)));
        QVERIFY(!bridge.busy());
        QVERIFY(await(bridge.authorizeInsertion()));
        bridge.insertAuthorizedText(QStringLiteral("  *MOYEN DE PAIEMENT*\nWave  "));
        bridge.insertAuthorizedText(QStringLiteral("   "));
        QCOMPARE(inserted, QStringList{QStringLiteral("*MOYEN DE PAIEMENT*\nWave")});
        QCOMPARE(after, inserted);
    }

    void theRailRendersInEveryLook() {
        using namespace kavelin::theme;
        CountryFixture fx;
        setTools(fx, kEveryTool);
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../country-sequence-renders");
        QDir().mkpath(dir);
        for (KavelinThemeMode look : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            namespace rail = chat_composer_rail_actions;
            const QString id = QString::fromLatin1(SendFixture::whatsapp);
            QList<QWidget *> items{rail::buildCountrySequenceAction(id, fx.client, {}), rail::buildPaymentOptionsAction(id, fx.client, {}, {}),
                                   rail::buildSupportContactAction(id, fx.client, {}, {}),
                                   rail::buildWebAction(id, fx.client, QStringLiteral("boutique-douala.example"), {}, {}),
                                   rail::buildOmbrevoAction(id, fx.client, {}, {})};
            auto *bar = new ChatComposerActionRail(6, items);
            spinUntilOutbox([&] {
                for (QWidget *item : items)
                    if (static_cast<WorkspaceCommercialTool *>(item)->loading()) return false;
                return true;
            });
            const QString path = dir + QStringLiteral("/chat-page-rail-%1.png").arg(kavelinThemeModeName(look));
            QVERIFY(offscreen_render::renderToPng(bar, QSize(360, 60), look, path));
        }
    }
};

KAVELIN_TEST(CommercialToolTest)
#include "commercial_tool_test.moc"
