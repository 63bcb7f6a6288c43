#include "support/test_registry.h"

#include "country_fixture.h"

#include "inbox_screen/kavelin_mature_country_actions.h"
#include "runtime/diagnostics/debug_log.h"
#include "standin/rpc/quick_action_rpcs.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"

#include "composer/composer_options_menu.h"
#include "composer/payment_country_prompt.h"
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
    // Non-empty text counts as an unsent draft. It is looked up at each check, so setting it
    // between two items interrupts a run.
    QString draft;
    bool inScope = true;
    // Called inside the send step, after the item is recorded and before the step completes, which
    // lets a test act exactly between two items.
    std::function<void()> afterSend;
    std::function<void()> afterGuard;
    int guards = 0;

    InboxCountry() { standin::installQuickActionRpcs(*server); }

    // The callbacks capture the fixture, so the returned object must not outlive it. Each call
    // builds a separate object, even for the same conversation, which the test of parallel runs
    // relies on.
    std::shared_ptr<KavelinMatureCountryActions> actions(const char *conversation, const char *channel) {
        KavelinMatureCountryActions::Dependencies d;
        d.workspaceId = QString::fromLatin1(SendFixture::workspace);
        d.conversationId = QString::fromLatin1(conversation);
        d.channel = QString::fromLatin1(channel);
        d.backend = client;
        d.transport = std::make_shared<kavelin::workspace_actions::KavelinWorkspaceActionTransport>(client, &clock);
        d.schemaRpc = kavelinBoundedSchemaRpc(client, &clock);
        // A coroutine lambda keeps its captures in the closure and not in the coroutine's frame,
        // so the closure has to live until the coroutine ends. It does, because it is moved into
        // the actions object with the other dependencies.
        d.composeGuard = [this]() -> Task<bool> {
            ++guards;
            if (afterGuard) afterGuard();
            co_return true;
        };
        // The parameters are taken by value so that they are copied into the coroutine's frame and
        // stay valid if it is suspended.
        d.send = [this](QString text, QString type, QList<Json> media) -> Task<bool> {
            sent.append({text, type, media});
            if (afterSend) afterSend();
            co_return true;
        };
        d.inScope = [this] { return inScope; };
        d.hasDraft = [this] { return !draft.isEmpty(); };
        return std::make_shared<KavelinMatureCountryActions>(std::move(d));
    }
    // Sets what the backend answers to a manual request for the WhatsApp conversation. Without
    // such a row the sequence is left to the client, as the "left to the client" case shows.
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
        // Neither the robot's status nor the manual request may be called: both belong to the
        // WhatsApp path.
        QCOMPARE(fx.rpcCalls(QStringLiteral("country_yes_conversation_status_v1")), 0);
        QCOMPARE(fx.rpcCalls(QStringLiteral("country_yes_request_manual_sequence_v1")), 0);
        QStringList types;
        for (const auto &item : fx.sent) types.append(item.type);
        QCOMPARE(types, QStringList({"video", "voice", "text", "image", "image", "image"}));
        QCOMPARE(QList<int>({outcome.videos, outcome.audios, outcome.texts, outcome.proofs}), QList<int>({1, 1, 1, 3}));
        // The voice note is described at two levels: the composer's item type is "voice", while in
        // the media map the type is "audio" and "voice" appears as the kind, together with the
        // intent flag. Losing one of these could turn it into a plain audio file.
        const Json &voice = fx.sent.at(1).media.first();
        QVERIFY(voice.value("type", Json("")) == Json("audio"));
        QVERIFY(voice.value("kind", Json("")) == Json("voice"));
        QVERIFY(voice.value("voice_intent", Json(false)) == Json(true));
        QVERIFY(voice.value("bucket", Json("")) == Json("Formation QVTR"));
        QVERIFY(voice.value("send_path", Json("")) == Json("manual"));
        QVERIFY(fx.sent.at(2).media.isEmpty());
    }

    // "Pays non détecté": "Choisir un pays" answers yes, "Annuler" and the barrier no.
    void theMissingCountryPromptAnswers_data() {
        // press is the object name of the button to click, so renaming a button in the prompt
        // breaks the lookup here.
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
        // An empty optional means that no answer has come yet, which keeps "not answered" apart
        // from the answer no.
        auto running = std::make_shared<std::optional<bool>>();
        // Everything the coroutine needs is passed as a parameter and nothing is captured: the
        // temporary closure is gone after this statement, but parameters live on in the frame. The
        // task is kept in a variable for the rest of the test and is never awaited, as the test
        // itself has to click the button.
        auto asking = [](QWidget *context, std::shared_ptr<std::optional<bool>> out) -> Task<void> {
            *out = co_await kavelin::message::chooseMissingPaymentCountry(context);
        }(&window, running);
        QVERIFY(spinUntil([&] { return window.findChild<QAbstractButton *>(press) != nullptr; }));
        auto *prompt = window.findChild<kavelin::message::PaymentCountryPromptContent *>();
        QVERIFY(prompt);
        QCOMPARE(prompt->titleLabel()->text(), QStringLiteral("Pays non détecté"));
        window.findChild<QAbstractButton *>(press)->click();
        QVERIFY(spinUntil([&] { return running->has_value(); }));
        // The first star reaches through the shared pointer, the second reads the optional, which
        // the wait above has shown to be filled.
        QCOMPARE(**running, answer);
    }

    // Writes one image per theme next to the application's directory. No pixels are compared: the
    // test passes when each rendering succeeds, and the images are there to be looked at.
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
        // The blanks test the trimming, and the .webm ending shows that the type is not taken from
        // the file name: a voice asset without a MIME type becomes audio/ogg.
        asset.storagePath = QStringLiteral(" seq/v.webm ");
        const Json media = KavelinMatureCountryActions::kavelinCountrySequenceMedia(asset, QStringLiteral("voice"), QStringLiteral("v2"));
        QVERIFY(media.value("mime", Json("")) == Json("audio/ogg"));
        QVERIFY(media.value("path", Json("")) == Json("seq/v.webm"));
        QVERIFY(media.value("manifest_version", Json("")) == Json("v2"));
        QVERIFY(!media.contains("url"));
        // A path of blanks is empty once trimmed, and an asset without a path must throw instead
        // of giving a media map that points nowhere.
        asset.storagePath = QStringLiteral(" ");
        QVERIFY_THROWS_EXCEPTION(kavelin::message::CountryAutomationException,
                                 KavelinMatureCountryActions::kavelinCountrySequenceMedia(asset, QStringLiteral("image"), {}));
    }

    void theBackendTakesAWhatsappSequence_data() {
        // The sent column is what the client itself sends: 0 when the backend takes the sequence
        // or something refuses it, and 6 (video, voice, text and three proofs) when the client
        // does the work.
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
        // Handled and accepted with a job id means that the backend does the sending, so the run
        // succeeds although the client sends nothing.
        if (setup == QLatin1String("job")) fx.scriptManualReply(Json{{"handled", true}, {"accepted", true}, {"job_id", "job-7"}});
        // Handled but not accepted is a final refusal. The client must not fall back to sending
        // the items itself, or the customer could get them twice.
        if (setup == QLatin1String("refused"))
            fx.scriptManualReply(Json{{"handled", true}, {"accepted", false}, {"manual_block_reason", "PROCESSING"}});
        if (setup == QLatin1String("robot") || setup == QLatin1String("pending")) {
            // "robot": the status blocks before the request; "pending": the request's own refusal.
            Json row{{"id", "s-1"}, {"conversation_id", SendFixture::whatsapp}, {"robot_state", "pending"},
                     {"manual_send_blocked", setup == QLatin1String("robot")}};
            fx.server->setTable(QStringLiteral("country_yes_statuses"), Json::array({row}));
            // The status row does not block in this case, so the run gets as far as the request,
            // which then fails with a backend error whose message is the block reason.
            if (setup == QLatin1String("pending"))
                fx.server->setTable(QStringLiteral("country_yes_manual_replies"),
                                    Json::array({Json{{"id", "r-2"}, {"conversation_id", SendFixture::whatsapp},
                                                      {"error_code", "P0001"}, {"error_message", "PENDING"}}}));
        }
        if (setup == QLatin1String("draft")) fx.draft = QStringLiteral("Bonjour");
        auto actions = fx.actions(SendFixture::whatsapp, "whatsapp");
        const CountryAutomationOutcome outcome = fx.value(actions->run(kInboxCameroun));
        // shownText() gives the notice of a success as well as the message of a failure, so one
        // column serves the "job" row and the refusals alike.
        QCOMPARE(outcome.shownText().value_or(QString()), message);
        QCOMPARE(int(fx.sent.size()), sent);
        QCOMPARE(outcome.success, setup.isEmpty() || setup == QLatin1String("job"));
    }

    // Typing between two items stops the run, which says how many went; a second run of the
    // same conversation meanwhile ends at once.
    void aChangeBetweenItemsStopsTheRun() {
        InboxCountry fx;
        auto actions = fx.actions(SendFixture::messenger, "messenger");
        std::optional<CountryAutomationOutcome> second;
        fx.afterSend = [&] {
            // Runs a second sequence to its end while the first is suspended in its send step. It
            // comes from another actions object, so the mark of a running sequence must be shared
            // between objects and not kept in one of them. The size check limits this to the first
            // item.
            if (fx.sent.size() == 1) second = fx.value(fx.actions(SendFixture::messenger, "messenger")->run(kInboxCameroun));
            // The draft appears once the second item is recorded, so the check before the third
            // finds it and the run stops at 2 of 6.
            if (fx.sent.size() == 2) fx.draft = QStringLiteral("Je tape");
        };
        const CountryAutomationOutcome outcome = fx.value(actions->run(kInboxCameroun));
        QVERIFY(second);
        QCOMPARE(second->shownText().value_or(QString()), QStringLiteral("Une séquence est déjà en préparation."));
        QCOMPARE(outcome.failure->userMessage,
                 QStringLiteral("Séquence interrompue : la conversation ou le brouillon a changé. 2 élément(s) déjà mis en file."));
        QCOMPARE(outcome.failure->stage, QStringLiteral("enqueue"));
        QCOMPARE(int(fx.sent.size()), 2);
        // An interrupted run has to release its mark as well, otherwise the conversation would be
        // reported as busy from then on. The mark is looked up by channel, conversation and
        // workspace, in that order.
        QVERIFY(!KavelinMatureCountryActions::isRunning(QStringLiteral("messenger"), QString::fromLatin1(SendFixture::messenger),
                                                        QString::fromLatin1(SendFixture::workspace)));
    }
};

// The moc output is included after the class for the same reason as in other tests with a Q_OBJECT
// class in a .cpp: without it the class's meta-object code would be missing at link time.
KAVELIN_TEST(InboxCountryActionsTest)
#include "inbox_country_actions_test.moc"
