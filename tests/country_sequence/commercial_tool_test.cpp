/*
 * Checks that commercial actions of the chat composer run only where their tool is configured for
 * the workspace, and that a send stops when a draft waits or the conversation changes. Most tests
 * seed the server's tool table with setTools, then drive either a ComposerController wrapped in
 * CommerceComposer or the rail widgets directly, and compare recorded notices and sends. Table
 * rows pick the scenario by a short setup word that the test body turns into configuration, so
 * both must change together. Several tests suspend a flow on purpose and alter the state before
 * letting it go on. The offer bridge and the quick-reply button are tested with callbacks alone,
 * without a server.
 */
#include "support/test_registry.h"

#include "country_fixture.h"

#include "offers/ombrevo_conversation_actions.h"
#include "composer/chat_composer_action_rail.h"
#include "composer/chat_composer_rail_actions.h"
#include "composer/composer_controller.h"
#include "runtime/async/shared_completion.h"
#include "widgets/qz_glass_button.h"
#include "composer/workspace_commercial_tool.h"
#include "runtime/diagnostics/debug_log.h"
#include "theme/offscreen_render.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <deque>
#include <QTest>

namespace {

// Compared word for word with the notice the composer shows, so a change of that text has to be
// made here too.
const QString kNotConfigured = QStringLiteral("Cet outil doit être configuré pour cette workspace.");

// The fixture's workspace with every commerce tool among its quick actions, or only `codes`.
void setTools(CountryFixture &fx, const QStringList &codes) {
    // The table is replaced as a whole, so a second call with other codes also removes the earlier
    // tools. An empty list leaves the workspace with none.
    Json actions = Json::array();
    int n = 0;
    for (const QString &code : codes)
        actions.push_back(Json{{"id", QStringLiteral("qa-%1").arg(++n).toStdString()},
                               {"workspace_id", SendFixture::workspace},
                               {"code", code.toStdString()},
                               {"is_active", true}});
    fx.server->setTable(QStringLiteral("quick_actions"), actions, QStringLiteral("chat"));
}

// A flow without a result, as the fixture's runner takes it.
Task<bool> ended(Task<void> flow) {
    // An exception of the flow leaves through this co_await, so a failing flow is not reported as
    // a true result.
    co_await std::move(flow);
    co_return true;
}

// Includes tools a given test does not use, so that a refusal in a row with this list cannot come
// from a missing tool.
const QStringList kEveryTool{QStringLiteral("country_sequence"), QStringLiteral("payment_options"), QStringLiteral("ombrevo"),
                             QStringLiteral("web"), QStringLiteral("support_contact")};

// A composer on the fixture's backend, its notices and sends recorded; the support and web
// quick replies come from the host's search.
struct CommerceComposer {
    // A reference: the fixture must be declared before the composer and outlive it, since the
    // configuration takes its client too.
    CountryFixture &fx;
    // The composer gets the addresses of this clock and of the text controller. Both are declared
    // before it and so are destroyed after it.
    FakeClock clock;
    ComposerTextController text;
    std::unique_ptr<ComposerController> composer;
    QStringList notices;
    QStringList sends;

    explicit CommerceComposer(CountryFixture &fixture, const char *conversation = SendFixture::whatsapp) : fx(fixture) {
        composer = std::make_unique<ComposerController>(config(conversation));
        composer->start();
    }
    // Builds a complete configuration on each call. Passing one for another conversation to
    // update() is how the tests imitate the user switching chats, and a changed copy is how they
    // add hooks.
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
        // Records the text and reports success, so a test that finds no entry knows that the send
        // was not reached, not that it failed.
        c.onSend = [this](QString sent, QString, QList<Json>) -> Task<bool> {
            sends << sent;
            co_return true;
        };
        // Returns both rows whatever is searched for; picking the one that fits the shortcut is
        // left to the composer.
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
    // Qt Test calls this once before the first test; it turns the debug log's echo to stderr off
    // for the whole class.
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void preflight_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<bool>("answered");
        QTest::newRow("configured") << QString::fromLatin1(SendFixture::whatsapp) << kEveryTool << true;
        // The workspace has a tool, but not the support_contact that the test asks for: one
        // configured tool must not open another.
        QTest::newRow("not configured") << QString::fromLatin1(SendFixture::whatsapp)
                                        << QStringList{QStringLiteral("ombrevo")} << false;
        QTest::newRow("inactive workspace tools") << QString::fromLatin1(SendFixture::whatsapp) << QStringList{} << false;
        // The backend refuses a conversation of a workspace the agent is not in.
        QTest::newRow("another workspace") << QString::fromLatin1(SendFixture::foreign) << kEveryTool << false;
        // The empty string becomes an empty conversation id in the configuration. The result is
        // the same notice as for a missing tool.
        QTest::newRow("no conversation") << QString() << kEveryTool << false;
    }
    void preflight() {
        QFETCH(QString, conversation);
        QFETCH(QStringList, tools);
        QFETCH(bool, answered);
        CountryFixture fx;
        setTools(fx, tools);
        // The temporary byte array lives until the end of this statement, and config() copies the
        // characters into a QString during the constructor, so the pointer is not used after it
        // has gone.
        CommerceComposer h(fx, conversation.toLatin1().constData());
        const std::optional<KavelinCommerceContext> context =
            fx.value(h.composer->requireCommercialTool(QStringLiteral("support_contact")));
        QCOMPARE(context.has_value(), answered);
        if (answered) {
            QCOMPARE(context->conversationId, conversation);
            QCOMPARE(context->workspaceId, QString::fromLatin1(SendFixture::workspace));
            QVERIFY(h.notices.isEmpty());
        } else {
            // Compares the whole list, so a refusal that showed its notice twice would fail as
            // well.
            QCOMPARE(h.notices, QStringList{kNotConfigured});
        }
    }

    // The bar moves to another conversation while the context loads: nothing, and no notice.
    void preflightForAnotherConversationAnswersNothing() {
        CountryFixture fx;
        setTools(fx, kEveryTool);
        CommerceComposer h(fx);
        // Started but not awaited: the context request is still open when the next line changes
        // the conversation.
        auto running = fx.start(h.composer->requireCommercialTool(QStringLiteral("web")));
        h.composer->update(h.config(SendFixture::messenger));
        spinUntilOutbox([&] { return running->done; });
        QVERIFY(running->done && !running->error);
        // The flow ends normally, with an empty result and without an exception. Being silent
        // matters, because the user is already in another chat where the notice would be about the
        // wrong conversation.
        QVERIFY(!running->value->has_value());
        QVERIFY(h.notices.isEmpty());
        // The answer for the old conversation is dropped and not asked for again on behalf of the
        // new one.
        QCOMPARE(fx.rpcCalls(QStringLiteral("kavelin_commerce_context_v1")), 1);
    }

    // The support and web shortcuts pass their preflight where configured and are sent; where
    // not, nothing is sent.
    void gatedShortcutsSendWhereConfigured_data() {
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<QString>("sent");
        // An empty text in the last column marks a refused shortcut. The test derives three checks
        // from it: the returned flag, the list of sends and the notice.
        QTest::newRow("support, configured") << "WhatsAppSupport" << kEveryTool << "Le support répond au +237 699 00 11 22.";
        QTest::newRow("web, configured") << "boutique-douala.example" << QStringList{QStringLiteral("web")}
                                         << "https://boutique-douala.example";
        // The leading slash and the lower case must not get round the check: this still has to be
        // recognised as the support shortcut and refused, although the web tool is configured.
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
        // The returned flag has to agree with what was really sent: true with one text, false with
        // none.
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
        // Compare the calls column with the next row: a foreign conversation is asked about and
        // refused by the server, while an empty one is refused without any request.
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
        // The row is never shown. It serves as the ancestor for isVisibleTo, which tells whether
        // the gate would appear if the row did.
        QWidget row;
        auto *child = new QLabel(QStringLiteral("Moyens de paiement"));
        auto *gate = new WorkspaceCommercialTool(conversation, action, child, fx.client, &row);
        QVERIFY(!gate->isVisibleTo(&row)); // hidden while asked
        // Also holds where no request is made, as loading has to end for an empty conversation
        // too.
        spinUntilOutbox([&] { return !gate->loading(); });
        QCOMPARE(gate->allowed(), shown);
        QCOMPARE(gate->isVisibleTo(&row), shown);
        QCOMPARE(fx.rpcCalls(QStringLiteral("kavelin_commerce_context_v1")), calls);
    }

    // The first pair's answer arrives after the inputs changed: it cannot show the tool.
    void gateDropsALateAnswerForAnotherPair() {
        CountryFixture fx;
        // The tool is configured for the first conversation, so its answer, if used, would be yes.
        // The second pair is refused, which makes the two answers easy to tell apart.
        setTools(fx, {QStringLiteral("web")});
        QWidget row;
        auto *gate = new WorkspaceCommercialTool(QString::fromLatin1(SendFixture::whatsapp), QStringLiteral("web"),
                                                 new QLabel(QStringLiteral("Web")), fx.client, &row);
        QList<bool> answers;
        connect(gate, &WorkspaceCommercialTool::answered, [&answers](bool allowed) { answers << allowed; });
        // Called before the event loop has run, so the first request has no answer yet when the
        // inputs change.
        gate->setInputs(QString::fromLatin1(SendFixture::foreign), QStringLiteral("web"));
        spinUntilOutbox([&] { return fx.rpcCalls(QStringLiteral("kavelin_commerce_context_v1")) == 2 && !gate->loading(); });
        // One signal for two requests: the list would hold a true as well if the first answer had
        // been passed on.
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
        // Changes the table on the server alone. The gate learns of it through the session refresh
        // on the next line, which raises the authentication event.
        setTools(fx, {QStringLiteral("web")});
        fx.value(fx.client->auth().refreshSession());
        // Waiting for loading to end would not be enough, as it is already false from the first
        // answer; the second call has to be seen as well.
        spinUntilOutbox([&] { return fx.rpcCalls(QStringLiteral("kavelin_commerce_context_v1")) == 2 && !gate->loading(); });
        QVERIFY(gate->allowed());
        QVERIFY(gate->isVisibleTo(&row));
        // Signed out: asked again, refused, hidden.
        fx.value([](supabase::SupabaseClient *client) -> Task<bool> {
            // The client comes in as a parameter, which the coroutine copies into its own frame,
            // so it does not depend on the lambda object.
            co_await client->auth().signOut();
            co_return true;
        }(fx.client));
        // The allowed state is still true from before the sign-out, so waiting for it to drop is
        // what proves that the gate asked again.
        spinUntilOutbox([&] { return !gate->loading() && !gate->allowed(); });
        QVERIFY(!gate->isVisibleTo(&row));
    }

    // The rail's quick-reply button: a second tap while the first dispatch runs sends nothing; a
    // reply not sent (or a throwing dispatch) shows the button's failure text; then usable again.
    void quickReplyButtonDispatchesOnce() {
        // Holds the dispatches open so the test decides when each ends. A copy taken from the
        // deque shares its completion: completing the stored one releases the coroutine that
        // awaits the copy.
        std::deque<SharedCompletion<bool>> held;
        QStringList shortcuts;
        QStringList failures;
        bool throwNext = false;
        // The shortcut is given with slashes and a trailing blank; the dispatch must receive the
        // bare "WhatsAppSupport".
        ChatComposerQuickReplyAction button(
            QStringLiteral("//WhatsAppSupport "), QStringLiteral("Envoyer les informations de contact support"),
            QStringLiteral("Réponse rapide WhatsAppSupport introuvable ou impossible à envoyer."),
            [&](QString shortcut) -> Task<bool> {
                shortcuts << shortcut;
                // The shortcut is recorded before the throw, so even the failing dispatch counts
                // as an attempt.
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
        // Goes round the disabled button and calls the dispatch directly: the busy check must be
        // in the method, not just in the widget's enabled state.
        button.dispatchQuickReply();
        QCOMPARE(shortcuts, QStringList{QStringLiteral("WhatsAppSupport")});
        // Completing runs the rest of the dispatch at once, which is why the next lines can check
        // the result without turning the event loop.
        held.front().complete(false);
        QVERIFY(!button.busy());
        QCOMPARE(failures, QStringList{QStringLiteral("Réponse rapide WhatsAppSupport introuvable ou impossible à envoyer.")});
        throwNext = true;
        button.button()->click();
        // The exception gives a second failure text, like a reply that was not sent, and must not
        // leave the button busy or disabled.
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
        // The row becomes owner of both widgets and the ancestor that isVisibleTo is asked about.
        payment->setParent(&row);
        web->setParent(&row);
        auto *paymentGate = qobject_cast<WorkspaceCommercialTool *>(payment);
        auto *webGate = qobject_cast<WorkspaceCommercialTool *>(web);
        // The builders return plain widgets. This makes sure that both are wrapped in a gate
        // before the gates' state is used.
        QVERIFY(paymentGate && webGate);
        spinUntilOutbox([&] { return !paymentGate->loading() && !webGate->loading(); });
        QVERIFY(paymentGate->isVisibleTo(&row));
        QVERIFY(!webGate->isVisibleTo(&row));
        auto *action = paymentGate->findChild<ChatComposerRailAction *>();
        // The action sits inside the gate, so hiding the gate hides it too; the long press must
        // survive the wrapping.
        QVERIFY(action && action->hasLongPress());
        QCOMPARE(action->label(), QStringLiteral("Moyens de paiement"));
    }

    // The offer tools' bridge: its refusals (busy, blank, not current, no authorisation step,
    // authorisation refused or lost meanwhile) and one send at a time; the text goes as given.
    void offerBridgeRefusals_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sent");
        // The blanks around the text are part of the check: they are used to decide whether a text
        // is blank, but the text sent keeps them.
        QTest::newRow("sent") << "" << "  Offre 3 tranches  " << true;
        QTest::newRow("blank text") << "" << "   " << false;
        QTest::newRow("not current") << "stale" << "Offre" << false;
        QTest::newRow("authorisation refused") << "refuse" << "Offre" << false;
        // Without an authorisation callback the bridge refuses; a missing check is not taken as
        // permission.
        QTest::newRow("no authorisation step") << "unguarded" << "Offre" << false;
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
            // The conversation is current when the send begins and no longer when the
            // authorisation comes back with yes. The bridge therefore has to ask isCurrent again
            // after the wait; a single check at the start would let this text out.
            if (setup == QLatin1String("leave")) current = false;
            co_return setup != QLatin1String("refuse");
        };
        if (setup == QLatin1String("unguarded")) callbacks.authorise = nullptr;
        callbacks.send = [&sends](QString t) -> Task<bool> {
            sends << t;
            co_return true;
        };
        kavelin::ombrevo::OmbrevoConversationActions bridge(callbacks);
        QCOMPARE(await(bridge.sendText(text)), sent);
        QCOMPARE(sends, sent ? QStringList{text} : QStringList{});
        // Holds in the refused rows too: a refusal that left the bridge busy would block the sends
        // that follow.
        QVERIFY(!bridge.busy());
    }

    void offerBridgeSendsOneAtATimeAndInserts() {
        std::deque<SharedCompletion<bool>> held;
        QStringList inserted, after;
        kavelin::ombrevo::OmbrevoConversationActions::Callbacks callbacks;
        callbacks.isCurrent = [] { return true; };
        callbacks.authorise = []() -> Task<bool> { co_return true; };
        callbacks.send = [&held](QString) -> Task<bool> {
            held.emplace_back();
            SharedCompletion<bool> gate = held.back();
            co_return co_await gate;
        };
        callbacks.insert = [&inserted](QString t) { inserted << t; };
        callbacks.afterInsert = [&after](QString t) { after << t; };
        kavelin::ombrevo::OmbrevoConversationActions bridge(callbacks);
        // The call runs as far as the held send before it returns, which is why busy() is already
        // true on the next line.
        auto first = bridge.sendText(QStringLiteral("Offre"));
        QVERIFY(bridge.busy());
        QVERIFY(!await(bridge.sendText(QStringLiteral("Offre"))));
        // Inserting is barred during a send as well, even though it sends nothing itself.
        QVERIFY(!await(bridge.authorizeInsertion()));
        // Has to come before the first task is awaited, since nothing else would end its send.
        held.front().complete(true);
        QVERIFY(await(std::move(first)));
        QVERIFY(!bridge.busy());
        QVERIFY(await(bridge.authorizeInsertion()));
        bridge.insertAuthorizedText(QStringLiteral("  *MOYEN DE PAIEMENT*\nWave  "));
        // Blank text is ignored by both callbacks. The lists compared below hold just the first
        // text, with its outer blanks and its line break unchanged.
        bridge.insertAuthorizedText(QStringLiteral("   "));
        QCOMPARE(inserted, QStringList{QStringLiteral("  *MOYEN DE PAIEMENT*\nWave  ")});
        QCOMPARE(after, inserted);
    }

    // The payment-options action: the detected country's block goes out through the composer's
    // own send and asks for the Queue Payment label; a draft, a tool not configured or a
    // conversation left send nothing.
    void theDetectedCountrysBlockGoesThroughTheComposer_data() {
        // The guards column counts how often the step before an automatic action is asked: 0 for a
        // draft, which is refused before the guard, 1 where the flow stops after the first
        // question, and 3 for a complete send.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("guards");
        QTest::addColumn<bool>("sent");
        QTest::newRow("one match") << "phone" << "" << 3 << true;
        QTest::newRow("nothing detected") << "" << "" << 1 << false;
        QTest::newRow("a draft waits") << "draft" << "Un brouillon est présent. Envoyez-le ou retirez-le avant cette action." << 0
                                       << false;
        QTest::newRow("payment options not configured")
            << "tool" << "Moyens de paiement indisponibles. Vérifiez la configuration de cette workspace." << 1 << false;
        QTest::newRow("conversation left after the guard") << "leave" << "" << 1 << false;
    }
    void theDetectedCountrysBlockGoesThroughTheComposer() {
        QFETCH(QString, setup);
        QFETCH(QString, notice);
        QFETCH(int, guards);
        QFETCH(bool, sent);
        CountryFixture fx;
        // The setup "tool" leaves out payment_options, while the country sequence itself stays
        // configured, so the notice can only be about the missing payment tool.
        setTools(fx, setup == QLatin1String("tool") ? QStringList{QStringLiteral("country_sequence")} : kEveryTool);
        // The contact's phone number is what the country is detected from; without this line
        // nothing is detected and the flow ends silently.
        if (setup == QLatin1String("phone")) fx.setConversation(SendFixture::messenger, Json{{"contact_phone", "+237 6 99 12 34 56"}});
        CommerceComposer h(fx, SendFixture::messenger);
        int asked = 0;
        QStringList labelled;
        ChatInputBarConfig c = h.config(SendFixture::messenger);
        c.beforeAutomationGesture = [&]() -> Task<bool> {
            ++asked;
            // The guard still answers yes after the switch, so the flow has to notice by itself
            // that its conversation has gone.
            if (setup == QLatin1String("leave")) h.composer->update(h.config(SendFixture::whatsapp));
            co_return true;
        };
        c.ombrevoEnabled = true; // the confirmation belongs to the offer tools' owner
        c.queuePaymentRevision = []() { return 7; };
        c.queuePaymentSelected = [&labelled](std::function<bool()> isCurrent) -> Task<std::optional<QString>> {
            // Asks at the moment of the call whether the send still belongs to the current
            // conversation. The test expects one label request, and expects it to be current.
            labelled << (isCurrent() ? QStringLiteral("current") : QStringLiteral("stale"));
            co_return std::nullopt;
        };
        h.composer->update(c);
        if (setup == QLatin1String("draft")) h.text.setValue(ComposerTextValue::atEnd(QStringLiteral("Bonjour")));
        fx.value(ended(h.composer->sendDetectedPaymentCountry()));
        QCOMPARE(h.notices, notice.isEmpty() ? QStringList{} : QStringList{notice});
        QCOMPARE(asked, guards);
        QCOMPARE(h.sends.size(), sent ? 1 : 0);
        // Checked before the early return below, so it covers the refused rows: a flag left set
        // would keep the country actions blocked.
        QVERIFY(!h.composer->state().countryActionBusy);
        if (!sent) return;
        QVERIFY(h.sends.first().startsWith(QStringLiteral("*MOYEN DE PAIEMENT*")));
        QVERIFY(h.sends.first().contains(QStringLiteral("MTN MoMo")));
        // The block goes out by the composer's send without staying behind in the text field.
        QVERIFY(h.text.text().isEmpty());
        QCOMPARE(labelled, QStringList{QStringLiteral("current")});
    }

    // "/*" then a country: the token goes and the block is sent through the composer's send; a
    // country whose promotion has no payment section says so in French; a draft refuses.
    void theChosenCountrysBlock_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("sent");
        QTest::newRow("sent") << "" << "" << true;
        QTest::newRow("no payment section") << "promo"
                                            << "Bloc de paiement impossible : Moyens de paiement non configurés pour ce pays." << false;
        QTest::newRow("a draft after the token") << "draft" << "Un brouillon ou une pièce jointe est présent." << false;
    }
    void theChosenCountrysBlock() {
        QFETCH(QString, setup);
        QFETCH(QString, notice);
        QFETCH(bool, sent);
        CountryFixture fx;
        setTools(fx, kEveryTool);
        if (setup == QLatin1String("promo"))
            fx.editCountry(QStringLiteral("GA"), [](Json &row) {
                // Both sources of a payment block are taken away: the full text gets no payment
                // section and the separate column is erased. Leaving either could still give a
                // block to send.
                row["full_text"] = "*FORMATION QVTR – GABON*\nPrix : 45 000 FCFA.";
                row.erase("payment_block");
            });
        CommerceComposer h(fx);
        ChatInputBarConfig c = h.config(SendFixture::whatsapp);
        c.beforeAutomationGesture = []() -> Task<bool> { co_return true; };
        h.composer->update(c);
        h.text.setValue(ComposerTextValue::atEnd(setup == QLatin1String("draft") ? QStringLiteral("Merci /*") : QStringLiteral("/*")));
        QCOMPARE(h.composer->state().slashMode, std::optional<SlashMode>(SlashMode::payment));
        fx.value(ended(h.composer->selectCountry(CountryFixture::country("GA", "Gabon"))));
        QCOMPARE(h.notices, notice.isEmpty() ? QStringList{} : QStringList{notice});
        QCOMPARE(h.sends.size(), sent ? 1 : 0);
        if (sent) QVERIFY(h.sends.first().contains(QStringLiteral("Airtel Money")));
        QCOMPARE(h.text.text(), setup == QLatin1String("draft") ? QStringLiteral("Merci ") : QString());
        QVERIFY(!h.composer->state().countryActionBusy);
    }

    // The offers through the composer: the sheet opens only where "ombrevo" is configured, with
    // owner access; the quick offer sends the chosen plan's text once, nothing when dismissed or
    // with a draft; the draft notice when one waits.
    void offerHooks_data() {
        // The sheets and sends columns are counts. Each row expects at most one of the two, as a
        // sheet sends nothing by itself and the quick offer opens no sheet.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("sheets");
        QTest::addColumn<int>("sends");
        QTest::addColumn<QStringList>("notices");
        QTest::newRow("sheet") << "sheet" << 1 << 0 << QStringList{};
        QTest::newRow("sheet, not configured") << "sheet-none" << 0 << 0 << QStringList{kNotConfigured};
        QTest::newRow("sheet, no owner access") << "sheet-noaccess" << 0 << 0 << QStringList{};
        QTest::newRow("quick plan") << "quick" << 0 << 1 << QStringList{};
        QTest::newRow("quick dismissed") << "quick-dismissed" << 0 << 0 << QStringList{};
        QTest::newRow("quick with a draft") << "quick-draft" << 0 << 0
                                            << QStringList{QStringLiteral("Un brouillon est présent. Ouvrez Ombrevo pour personnaliser l’offre.")};
        QTest::newRow("quick, switched conversation") << "quick-switch" << 0 << 0 << QStringList{};
    }
    void offerHooks() {
        QFETCH(QString, setup);
        QFETCH(int, sheets);
        QFETCH(int, sends);
        QFETCH(QStringList, notices);
        // A small implementation of the offer tools that counts the sheets built and answers the
        // plan choice without showing anything.
        struct Offers final : kavelin::ombrevo::OmbrevoOfferTools {
            int sheets = 0;
            bool choose = true;
            std::function<void()> beforePrepare;
            QWidget *buildComposerSheet(kavelin::ombrevo::OmbrevoSheetInputs) override {
                ++sheets;
                return new QWidget;
            }
            Task<std::optional<kavelin::ombrevo::OmbrevoTrancheMode>> showQuickBurst(QWidget *, QPointF) override {
                // No value means that the user closed the choice without picking a plan.
                if (!choose) co_return std::nullopt;
                co_return kavelin::ombrevo::OmbrevoTrancheMode::t3;
            }
            Task<QString> prepareQuickOffer(QString, kavelin::ombrevo::OmbrevoTrancheMode plan,
                                            kavelin::ombrevo::OmbrevoConversationCountry) override {
                // Lets a test change the state between the choice of plan and the finished text,
                // at a point the composer cannot foresee.
                if (beforePrepare) beforePrepare();
                // For the plan t3 the text becomes "Offre 3T", which is what the check of the
                // sends looks for.
                co_return QStringLiteral("Offre ") + kavelin::ombrevo::OmbrevoTrancheModeX::wire(plan);
            }
        };
        auto offers = std::make_shared<Offers>();
        offers->choose = setup != QLatin1String("quick-dismissed");
        CountryFixture fx;
        setTools(fx, setup == QLatin1String("sheet-none") ? QStringList{QStringLiteral("web")} : kEveryTool);
        CommerceComposer h(fx);
        QWidget window;
        window.resize(800, 600);
        ChatInputBarConfig c = h.config(SendFixture::whatsapp);
        c.ombrevoEnabled = true;
        // Access is taken away while the tool stays configured, so this row shows that access is a
        // condition of its own. It ends without a notice.
        c.kavelinAccessGranted = setup != QLatin1String("sheet-noaccess");
        c.ombrevoTools = offers;
        c.beforeAutomationGesture = []() -> Task<bool> { co_return true; };
        h.composer->update(c);
        h.composer->support().setOptionsAnchor(nullptr, &window);
        if (setup == QLatin1String("quick-switch"))
            offers->beforePrepare = [&]() { h.composer->update(h.config(SendFixture::messenger)); };
        if (setup == QLatin1String("quick-draft")) h.text.setValue(ComposerTextValue::atEnd(QStringLiteral("Bonjour")));
        if (setup.startsWith(QLatin1String("sheet"))) {
            // Started without waiting for its result, because an open sheet keeps the flow
            // running; waiting as in the quick branch would not come back.
            auto running = fx.start(ended(h.composer->openOmbrevoComposer()));
            // The sheet stays open until closed: wait for it to be built, or for the flow to end.
            spinUntilOutbox([&] { return running->done || offers->sheets > 0; });
            QVERIFY(running->done || offers->sheets > 0);
        } else {
            fx.value(ended(h.composer->openOmbrevoQuick(QPointF(100, 100))));
        }
        QCOMPARE(offers->sheets, sheets);
        // The sends column is 0 or 1, and comparing the whole list also catches a plan that is
        // sent twice.
        QCOMPARE(h.sends, sends ? QStringList{QStringLiteral("Offre 3T")} : QStringList{});
        QCOMPARE(h.notices, notices);
        // The quick flow has to clear its busy flag when it is dismissed, refused or left behind,
        // not only after a send.
        QVERIFY(!h.composer->state().ombrevoQuickBusy);
        // Without owner access the offer hook opens no country picker instead.
        QVERIFY(!h.composer->state().manualCountryMode);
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
                                   rail::buildWebAction(id, fx.client, QStringLiteral("boutique-douala.example"), {}, {})};
            auto *bar = new ChatComposerActionRail(6, items);
            // The gates are hidden until their answers arrive, so a picture taken earlier would
            // lack the actions.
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

// The .moc include below supplies the meta-object code of the class above, which is declared in a
// .cpp; Qt Test needs it to find the private slots.
KAVELIN_TEST(CommercialToolTest)
#include "commercial_tool_test.moc"
