#include "support/test_registry.h"

#include "country_fixture.h"

#include "mature_workspace/kavelin_mature_country_actions.h"
#include "runtime/diagnostics/debug_log.h"
#include "standin/rpc/quick_action_rpcs.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"

#include "message/chat/widgets/input/composer_options_menu.h"
#include "message/chat/widgets/input/payment_country_prompt.h"
#include "theme/offscreen_render.h"

#include <QCoreApplication>
#include <QDir>
#include <QAbstractButton>
#include <QLabel>
#include <QTest>

using namespace kavelin::mature_workspace;

namespace {

// The inbox composer's country actions for one conversation of the fixture, over the stand-in;
// the composer's send is the recorded step (each item as the composer received it).
struct InboxCountry : CountryFixture {
    struct Sent {
        QString text, type;
        QList<Json> media;
    };
    QList<Sent> sent;
    QString draft;
    bool inScope = true;
    std::function<void()> afterSend;
    std::function<void()> afterGuard;
    int guards = 0;

    InboxCountry() { standin::installQuickActionRpcs(*server); }

    std::shared_ptr<KavelinMatureCountryActions> actions(const char *conversation, const char *channel) {
        KavelinMatureCountryActions::Dependencies d;
        d.workspaceId = QString::fromLatin1(SendFixture::workspace);
        d.conversationId = QString::fromLatin1(conversation);
        d.channel = QString::fromLatin1(channel);
        d.backend = client;
        d.transport = std::make_shared<kavelin::workspace_actions::KavelinWorkspaceActionTransport>(client, &clock);
        d.schemaRpc = kavelinBoundedSchemaRpc(client, &clock);
        d.composeGuard = [this]() -> Task<bool> {
            ++guards;
            if (afterGuard) afterGuard();
            co_return true;
        };
        d.send = [this](QString text, QString type, QList<Json> media) -> Task<bool> {
            sent.append({text, type, media});
            if (afterSend) afterSend();
            co_return true;
        };
        d.inScope = [this] { return inScope; };
        d.hasDraft = [this] { return !draft.isEmpty(); };
        return std::make_shared<KavelinMatureCountryActions>(std::move(d));
    }
    void scriptManualReply(const Json &reply) {
        server->setTable(QStringLiteral("country_yes_manual_replies"),
                         Json::array({Json{{"id", "r-1"}, {"conversation_id", SendFixture::whatsapp}, {"reply", reply}}}));
    }
};

struct CountrySuggestionsFixture {
    CountryAutomationSuggestions suggestions;
    CountrySuggestionsFixture() {
        for (const char *iso : {"CM", "CI", "SN", "GA"}) {
            Json row{{"code_iso2", iso}};
            if (QLatin1String(iso) == QLatin1String("CM")) row.merge_patch(Json{{"name", "Cameroun"}, {"label", "🇨🇲 Cameroun"}});
            if (QLatin1String(iso) == QLatin1String("CI")) row.merge_patch(Json{{"name", "Côte d'Ivoire"}, {"label", "🇨🇮 Côte d'Ivoire"}});
            if (QLatin1String(iso) == QLatin1String("SN")) row.merge_patch(Json{{"name", "Sénégal"}, {"label", "🇸🇳 Sénégal"}});
            if (QLatin1String(iso) == QLatin1String("GA")) row.merge_patch(Json{{"name", "Gabon"}, {"is_active", false}});
            suggestions.countries.append(GalbernCountry::fromMap(row));
        }
        suggestions.detectedIso2 = QStringLiteral("sn");
    }
};

const GalbernCountry kInboxCameroun = CountryFixture::country("CM", "Cameroun");

} // namespace

// The inbox composer's country sequence: the guards between every step, the backend's own
// handling of a WhatsApp sequence, the client's sends in order with their media maps.
class InboxCountryActionsTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void aMessengerSequenceIsSentByTheClientInOrder() {
        InboxCountry fx;
        auto actions = fx.actions(SendFixture::messenger, "messenger");
        const CountryAutomationOutcome outcome = fx.value(actions->run(kInboxCameroun));
        QVERIFY2(outcome.success, qPrintable(outcome.failure ? outcome.failure->userMessage : QString()));
        QCOMPARE(fx.rpcCalls(QStringLiteral("country_yes_conversation_status_v1")), 0);
        QCOMPARE(fx.rpcCalls(QStringLiteral("country_yes_request_manual_sequence_v1")), 0);
        QStringList types;
        for (const auto &item : fx.sent) types.append(item.type);
        QCOMPARE(types, QStringList({"video", "voice", "text", "image", "image", "image"}));
        QCOMPARE(QList<int>({outcome.videos, outcome.audios, outcome.texts, outcome.proofs}), QList<int>({1, 1, 1, 3}));
        const Json &voice = fx.sent.at(1).media.first();
        QVERIFY(voice.value("type", Json("")) == Json("audio"));
        QVERIFY(voice.value("kind", Json("")) == Json("voice"));
        QVERIFY(voice.value("voice_intent", Json(false)) == Json(true));
        QVERIFY(voice.value("bucket", Json("")) == Json("Formation QVTR"));
        QVERIFY(voice.value("send_path", Json("")) == Json("manual"));
        QVERIFY(fx.sent.at(2).media.isEmpty());
    }

    // The payment block of the chosen country goes out once through the composer's send; a draft
    // present or a silent stop sends nothing.
    void thePaymentBlockGoesThroughTheComposerSend() {
        InboxCountry fx;
        auto actions = fx.actions(SendFixture::messenger, "messenger");
        std::optional<QString> refusal = fx.value(actions->sendPaymentBlock(kInboxCameroun));
        QVERIFY2(!refusal, qPrintable(refusal.value_or(QString())));
        QCOMPARE(fx.sent.size(), 1);
        QCOMPARE(fx.sent.first().type, QStringLiteral("text"));
        QVERIFY(!fx.sent.first().text.trimmed().isEmpty());
        QVERIFY(fx.sent.first().media.isEmpty());

        fx.draft = QStringLiteral("Bonjour");
        refusal = fx.value(actions->sendPaymentBlock(kInboxCameroun));
        QCOMPARE(refusal.value_or(QString()), QStringLiteral("Un brouillon ou une pièce jointe est présent."));
        fx.draft.clear();
        fx.inScope = false;
        refusal = fx.value(actions->sendPaymentBlock(kInboxCameroun));
        QVERIFY(refusal && refusal->isEmpty());
        QCOMPARE(fx.sent.size(), 1);
    }

    // The payment-options action: one detected country sends its block without asking; none or
    // two ask for a choice; a draft, a tool not configured or a conversation left stop it.
    void theDetectedCountrysBlockIsSent_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("kind"); // PaymentDetection::Kind
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("guards");
        using Kind = KavelinMatureCountryActions::PaymentDetection::Kind;
        QTest::newRow("one match") << "phone" << int(Kind::sent) << "" << 2;
        QTest::newRow("nothing detected") << "" << int(Kind::chooseCountry) << "" << 1;
        QTest::newRow("two countries share the code") << "twice" << int(Kind::chooseCountry) << "" << 1;
        QTest::newRow("a draft waits") << "draft" << int(Kind::refused)
                                       << "Un brouillon est présent. Envoyez-le ou retirez-le avant cette action." << 0;
        QTest::newRow("payment options not configured") << "tool" << int(Kind::refused)
                                                        << "Moyens de paiement indisponibles. Vérifiez la configuration de cette workspace."
                                                        << 1;
        QTest::newRow("conversation left after the guard") << "leave" << int(Kind::stopped) << "" << 1;
    }
    void theDetectedCountrysBlockIsSent() {
        QFETCH(QString, setup);
        QFETCH(int, kind);
        QFETCH(QString, notice);
        QFETCH(int, guards);
        InboxCountry fx;
        if (setup == QLatin1String("phone") || setup == QLatin1String("twice"))
            fx.setConversation(SendFixture::messenger, Json{{"contact_phone", "+237 6 99 12 34 56"}});
        if (setup == QLatin1String("twice")) {
            Json rows = fx.server->tableRows(QStringLiteral("commerce_countries"));
            Json copy = rows.at(0);
            for (const Json &row : rows)
                if (row.value("code_iso2", Json("")) == Json("CM")) copy = row;
            copy["id"] = "c0c0a000-0000-4000-8000-0000000000ff";
            copy["name"] = "Cameroun (bis)";
            fx.server->insertRow(QStringLiteral("commerce_countries"), copy);
        }
        if (setup == QLatin1String("draft")) fx.draft = QStringLiteral("Bonjour");
        if (setup == QLatin1String("tool"))
            fx.server->setTable(QStringLiteral("quick_actions"),
                                Json::array({Json{{"id", "qa-1"}, {"workspace_id", SendFixture::workspace},
                                                  {"code", "country_sequence"}, {"is_active", true}}}),
                                QStringLiteral("chat"));
        if (setup == QLatin1String("leave")) fx.afterGuard = [&fx] { fx.inScope = false; };
        auto actions = fx.actions(SendFixture::messenger, "messenger");
        const KavelinMatureCountryActions::PaymentDetection detection = fx.value(actions->sendDetectedPaymentBlock());
        QCOMPARE(int(detection.kind), kind);
        QCOMPARE(detection.notice, notice);
        QCOMPARE(fx.guards, guards);
        QCOMPARE(fx.sent.size(), setup == QLatin1String("phone") ? 1 : 0);
        if (!fx.sent.isEmpty()) QVERIFY(fx.sent.first().text.startsWith(QStringLiteral("*MOYEN DE PAIEMENT*")));
    }

    // "Pays non détecté": "Choisir un pays" answers yes, "Annuler" and the barrier no.
    void theMissingCountryPromptAnswers_data() {
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("answer");
        QTest::newRow("choose") << "payment_country_prompt.choose" << true;
        QTest::newRow("cancel") << "payment_country_prompt.cancel" << false;
    }
    void theMissingCountryPromptAnswers() {
        QFETCH(QString, press);
        QFETCH(bool, answer);
        QWidget window;
        window.resize(600, 500);
        window.show();
        auto running = std::make_shared<std::optional<bool>>();
        auto asking = [](QWidget *context, std::shared_ptr<std::optional<bool>> out) -> Task<void> {
            *out = co_await kavelin::message::chooseMissingPaymentCountry(context);
        }(&window, running);
        QVERIFY(spinUntil([&] { return window.findChild<QAbstractButton *>(press) != nullptr; }));
        auto *prompt = window.findChild<kavelin::message::PaymentCountryPromptContent *>();
        QVERIFY(prompt);
        QCOMPARE(prompt->titleLabel()->text(), QStringLiteral("Pays non détecté"));
        window.findChild<QAbstractButton *>(press)->click();
        QVERIFY(spinUntil([&] { return running->has_value(); }));
        QCOMPARE(**running, answer);
    }

    void theMissingCountryPromptRendersInEveryLook() {
        using namespace kavelin::theme;
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../country-sequence-renders");
        QDir().mkpath(dir);
        for (KavelinThemeMode look : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            const QString path = dir + QStringLiteral("/payment-country-prompt-%1.png").arg(kavelinThemeModeName(look));
            QVERIFY(offscreen_render::renderToPng(new QWidget, QSize(520, 360), look, path, [](QWidget *window) {
                Task<bool> shown = kavelin::message::chooseMissingPaymentCountry(window);
                Q_UNUSED(shown);
            }));
        }
    }

    void aVoiceAssetWithoutMimeIsOgg() {
        kavelin::message::AutomationAsset asset;
        asset.storagePath = QStringLiteral(" seq/v.webm ");
        const Json media = KavelinMatureCountryActions::kavelinCountrySequenceMedia(asset, QStringLiteral("voice"), QStringLiteral("v2"));
        QVERIFY(media.value("mime", Json("")) == Json("audio/ogg"));
        QVERIFY(media.value("path", Json("")) == Json("seq/v.webm"));
        QVERIFY(media.value("manifest_version", Json("")) == Json("v2"));
        QVERIFY(!media.contains("url"));
        asset.storagePath = QStringLiteral(" ");
        QVERIFY_THROWS_EXCEPTION(kavelin::message::CountryAutomationException,
                                 KavelinMatureCountryActions::kavelinCountrySequenceMedia(asset, QStringLiteral("image"), {}));
    }

    void theBackendTakesAWhatsappSequence_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("sent");
        QTest::newRow("queued by the backend") << "job" << "Séquence mise en file pour traitement automatique." << 0;
        QTest::newRow("refused at admission") << "refused" << "Une séquence est déjà en cours dans cette conversation." << 0;
        QTest::newRow("robot already running") << "robot" << "Une séquence existe déjà ou est en cours." << 0;
        QTest::newRow("refused by the function") << "pending" << "Une séquence est déjà en attente dans cette conversation." << 0;
        QTest::newRow("left to the client") << "" << "" << 6;
        QTest::newRow("a draft waits") << "draft" << "Envoyez ou retirez le brouillon avant la séquence." << 0;
    }
    void theBackendTakesAWhatsappSequence() {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QFETCH(int, sent);
        InboxCountry fx;
        if (setup == QLatin1String("job")) fx.scriptManualReply(Json{{"handled", true}, {"accepted", true}, {"job_id", "job-7"}});
        if (setup == QLatin1String("refused"))
            fx.scriptManualReply(Json{{"handled", true}, {"accepted", false}, {"manual_block_reason", "PROCESSING"}});
        if (setup == QLatin1String("robot") || setup == QLatin1String("pending")) {
            // "robot": the status blocks before the request; "pending": the request's own refusal.
            Json row{{"id", "s-1"}, {"conversation_id", SendFixture::whatsapp}, {"robot_state", "pending"},
                     {"manual_send_blocked", setup == QLatin1String("robot")}};
            fx.server->setTable(QStringLiteral("country_yes_statuses"), Json::array({row}));
            if (setup == QLatin1String("pending"))
                fx.server->setTable(QStringLiteral("country_yes_manual_replies"),
                                    Json::array({Json{{"id", "r-2"}, {"conversation_id", SendFixture::whatsapp},
                                                      {"error_code", "P0001"}, {"error_message", "PENDING"}}}));
        }
        if (setup == QLatin1String("draft")) fx.draft = QStringLiteral("Bonjour");
        auto actions = fx.actions(SendFixture::whatsapp, "whatsapp");
        const CountryAutomationOutcome outcome = fx.value(actions->run(kInboxCameroun));
        QCOMPARE(outcome.shownText().value_or(QString()), message);
        QCOMPARE(int(fx.sent.size()), sent);
        QCOMPARE(outcome.success, setup.isEmpty() || setup == QLatin1String("job"));
    }

    // The list: the detected country first, inactive ones left out, the typed text filters.
    void theCountryList() {
        CountrySuggestionsFixture list;
        QStringList keys;
        for (const auto &item : KavelinMatureCountryActions::countryItems(list.suggestions, QString(), {})) keys.append(item.key);
        QCOMPARE(keys, QStringList({"kavelin-country-sequence-SN", "kavelin-country-sequence-CM", "kavelin-country-sequence-CI"}));
        const auto filtered = KavelinMatureCountryActions::countryItems(list.suggestions, QStringLiteral("ca"), {});
        QCOMPARE(filtered.size(), 1);
        QCOMPARE(filtered.first().title, QStringLiteral("🇨🇲 Cameroun"));
        QCOMPARE(KavelinMatureCountryActions::countryItems(list.suggestions, QStringLiteral("s"), {}).first().subtitle,
                 QStringLiteral("Séquence pays · pays détecté"));
        std::optional<QString> picked;
        KavelinMatureCountryActions::countryItems(list.suggestions, QStringLiteral("ci"),
                                                  [&](GalbernCountry c) { picked = c.iso2; })
            .first()
            .run();
        QCOMPARE(picked.value_or(QString()), QStringLiteral("CI"));
        // Two countries with the same code: the burst offers the first only.
        CountryAutomationSuggestions twice = list.suggestions;
        GalbernCountry copy = twice.countries.last();
        copy.name = QStringLiteral("Doublon");
        copy.iso2 = copy.iso2.toLower();
        twice.countries.append(copy);
        QStringList codes;
        for (const GalbernCountry &c : KavelinMatureCountryActions::countryChoices(twice, QString())) codes << c.iso2.toUpper();
        QCOMPARE(codes, QStringList({"SN", "CM", "CI"}));
    }

    void theCountryListRendersInEveryLook() {
        using namespace kavelin::theme;
        CountrySuggestionsFixture list;
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../country-sequence-renders");
        QDir().mkpath(dir);
        for (KavelinThemeMode look : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            const QString path = dir + QStringLiteral("/country-list-%1.png").arg(kavelinThemeModeName(look));
            const auto items = KavelinMatureCountryActions::countryItems(list.suggestions, QString(), {});
            QVERIFY(offscreen_render::renderToPng(new QWidget, QSize(520, 420), look, path, [items](QWidget *window) {
                auto *anchor = new QWidget(window);
                anchor->setGeometry(16, 360, 40, 40);
                anchor->show();
                Task<void> shown = kavelin::message::showCompactComposerOptions(window, anchor, items);
                Q_UNUSED(shown);
            }));
        }
    }

    // Typing between two items stops the run, which says how many went; a second run of the
    // same conversation meanwhile ends at once.
    void aChangeBetweenItemsStopsTheRun() {
        InboxCountry fx;
        auto actions = fx.actions(SendFixture::messenger, "messenger");
        std::optional<CountryAutomationOutcome> second;
        fx.afterSend = [&] {
            if (fx.sent.size() == 1) second = fx.value(fx.actions(SendFixture::messenger, "messenger")->run(kInboxCameroun));
            if (fx.sent.size() == 2) fx.draft = QStringLiteral("Je tape");
        };
        const CountryAutomationOutcome outcome = fx.value(actions->run(kInboxCameroun));
        QVERIFY(second);
        QCOMPARE(second->shownText().value_or(QString()), QStringLiteral("Une séquence est déjà en préparation."));
        QCOMPARE(outcome.failure->userMessage,
                 QStringLiteral("Séquence interrompue : la conversation ou le brouillon a changé. 2 élément(s) déjà mis en file."));
        QCOMPARE(outcome.failure->stage, QStringLiteral("enqueue"));
        QCOMPARE(int(fx.sent.size()), 2);
        QVERIFY(!KavelinMatureCountryActions::isRunning(QStringLiteral("messenger"), QString::fromLatin1(SendFixture::messenger),
                                                        QString::fromLatin1(SendFixture::workspace)));
    }
};

KAVELIN_TEST(InboxCountryActionsTest)
#include "inbox_country_actions_test.moc"
