#include "support/test_registry.h"

#include "country_fixture.h"

#include "chat_view_model/chat_view_model.h"
#include "outbox/outbox_queue_service.h"
#include "country_sequence/country_automation_failure_mapping.h"
#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"

#include <QTest>

namespace {

// The view model of the fixture's conversations over the real outbox.
struct SequenceFixture : CountryFixture {
    // The options have to be complete when the fixture is built, since they are moved into the
    // base at once. The four chat tables start out empty, so a conversation has no archive, block,
    // open or close rows unless a test adds them.
    explicit SequenceFixture(standin::SendRpcsOptions options = {}) : CountryFixture(std::move(options)) {
        for (const char *table : {"messages_archive", "member_blocks", "open_conversation_touches", "open_conversation_closes"})
            server->setTable(QString::fromLatin1(table), Json::array(), QStringLiteral("chat"));
    }
    // This body runs before the base's members are destroyed, so the queue comes to rest while the
    // service, server and clock it works with still exist. Without the wait, a test that returns
    // early on a failed check could tear them down in the middle of a send.
    ~SequenceFixture() {
        spinUntilOutbox([&] { return !service->queue().isRunning(); });
    }
    // The view model gets raw pointers to the fixture's clock and outbox service, and a role
    // callback that captures the fixture. It must therefore be destroyed before the fixture, which
    // the tests ensure by declaring it after fx. The role is read anew at each call, so a later
    // change to it is seen.
    std::unique_ptr<ChatViewModel> makeVm(const QString &channel, const QString &conversation) {
        ChatViewModel::Dependencies d;
        d.client = client;
        d.clock = &clock;
        d.sendOutbox = service.get();
        d.actorRole = [this]() -> std::optional<QString> { return role; };
        d.showSnackBar = [](const QString &) {};
        d.hideSnackBar = [] {};
        return std::make_unique<ChatViewModel>(channel, conversation, d);
    }
    // Sorted by enqueueOrder, so that an index into the list is the item's place in the sequence.
    // The checks by position, such as the text at index 2, depend on this.
    QList<OutboxEntry> entriesOf(const char *conversation) {
        QList<OutboxEntry> entries = repository().snapshotForConversation(QString::fromLatin1(conversation));
        std::sort(entries.begin(), entries.end(),
                  [](const OutboxEntry &a, const OutboxEntry &b) { return a.message.enqueueOrder < b.message.enqueueOrder; });
        return entries;
    }
    // Runs a sequence to its outcome: once its items are queued and the queue has sent them, the
    // early-failure wait is all that is left, and the fake clock ends it.
    CountryAutomationOutcome runSequence(ChatViewModel &vm, const GalbernCountry &country, int items) {
        // The sequence is started but not awaited: it cannot finish until the fake clock moves,
        // and the code that moves the clock is further down in this same function.
        auto running = start(vm.enqueueCountryAutomationSequence(country));
        spinUntilOutbox([&] {
            // A sequence that is refused or fails early never queues all its items, so its end
            // must also stop the wait.
            if (running->done) return true;
            // Both halves are needed. The queue is also idle before the first item arrives, and
            // the full number of entries can be there while the last ones are still being sent.
            return entriesOf(SendFixture::whatsapp).size() >= items && !service->queue().isRunning();
        });
        // Advancing only now matters: if the clock moved while items were still being sent, the
        // wait could end before a failure had been recorded.
        clock.advance(ChatOutboxService::firstFailureWait);
        spinUntilOutbox([&] { return running->done; });
        // The spin can return without its condition being met, so a sequence that hangs becomes an
        // exception here instead of a read of an empty value.
        if (!running->done) throw std::runtime_error("the sequence did not end");
        // An exception from the sequence has to be rethrown before the value is read, because a
        // run that threw has no value.
        if (running->error) std::rethrow_exception(running->error);
        return *running->value;
    }
    // Sets the robot status table to this single row. Call it before the sequence starts, since
    // the preflight is what reads the status.
    void setStatus(const Json &row) { server->setTable(QStringLiteral("country_yes_statuses"), Json::array({row})); }
};

// The code is given in lower case here, while the manifest edits below address the same country as
// CM; the edits still take effect on this sequence.
const GalbernCountry kCameroun = CountryFixture::country("cm", "Cameroun");

} // namespace

// The view model's country sequence: the preflight and its order, the plan's items queued in
// order as assets already in storage (no upload), the registration, the early-failure wait and
// the failure texts.
class CountrySequenceSendTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // First failing check wins; nothing is queued and no commerce call is made.
    void preflightOrder_data() {
        // The setup string is a small language: the test looks for words in it with contains(),
        // and whatever follows a colon is the robot's block reason. Each of the first four rows
        // combines two blocking conditions and expects the code of the earlier check, so together
        // they fix the order window, block, conversation id, running, robot.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const QString window = QStringLiteral("Fenêtre WhatsApp 24 h expirée : le client n'a pas écrit depuis plus de 24 h.");
        QTest::newRow("window before block") << "window+blocked" << "WHATSAPP_WINDOW_EXPIRED" << window;
        QTest::newRow("block before id") << "blocked+noid" << "RECIPIENT_BLOCKED" << "Conversation bloquée. Envoi impossible.";
        QTest::newRow("no conversation") << "noid+running" << "CONVERSATION_NOT_FOUND" << "Conversation introuvable.";
        QTest::newRow("already running") << "running+robot" << "SEQUENCE_ALREADY_RUNNING" << "Séquence déjà en cours.";
        // The blanks and the lower case are deliberate input: " pending " must lead to the same
        // code as PENDING would.
        QTest::newRow("robot pending") << "robot: pending " << "COUNTRY_YES_ROBOT_PENDING"
                                       << "Robot pays déjà en attente pour cette conversation. Attendez avant de lancer un envoi manuel.";
        QTest::newRow("robot processing") << "robot:PROCESSING" << "COUNTRY_YES_ROBOT_PROCESSING"
                                          << "Robot pays déjà en cours d'envoi pour cette conversation. Évitez un doublon manuel.";
        QTest::newRow("robot done") << "robot:ALREADY_SENT" << "COUNTRY_YES_ALREADY_SENT"
                                    << "Robot pays déjà envoyé ou déjà démarré pour le dernier bouton OUI. Envoi manuel bloqué pour "
                                       "éviter un doublon.";
    }
    void preflightOrder() {
        QFETCH(QString, setup);
        QFETCH(QString, code);
        QFETCH(QString, message);
        SequenceFixture fx;
        // "noid" gives the view model an empty conversation id; the other rows use the fixture's
        // WhatsApp conversation.
        auto vm = fx.makeVm(QStringLiteral("whatsapp"), setup.contains(QLatin1String("noid")) ? QString() : QString::fromLatin1(SendFixture::whatsapp));
        if (setup.contains(QLatin1String("window"))) vm->whatsappServerWindowOpen = false;
        vm->blocked = setup.contains(QLatin1String("blocked"));
        // Set by hand to imitate a sequence already in progress; no other run exists in this test.
        vm->countryAutomationRunning = setup.contains(QLatin1String("running"));
        // robot_state is "queued" in every robot row, so the different codes can only come from
        // manual_block_reason. For "running+robot" there is no colon and the reason is empty,
        // which does not matter because the running check answers first.
        if (setup.contains(QLatin1String("robot")))
            fx.setStatus(Json{{"conversation_id", SendFixture::whatsapp},
                              {"robot_state", "queued"},
                              {"manual_send_blocked", true},
                              {"manual_block_reason", setup.section(QLatin1Char(':'), 1).toStdString()}});
        // Drops the requests made during setup, so that the call counts below are about this run
        // alone.
        fx.server->clearRequests();
        // value() is enough here without moving the clock, because a preflight refusal comes
        // before the early-failure wait.
        const CountryAutomationOutcome outcome = fx.value(vm->enqueueCountryAutomationSequence(kCameroun));
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.failure->stage, QStringLiteral("preflight"));
        QCOMPARE(outcome.failure->code, code);
        QCOMPARE(outcome.failure->userMessage, message);
        // An expired window is also shown as the view model's own error, in a shorter wording than
        // the outcome's message.
        if (setup.startsWith(QLatin1String("window")))
            QCOMPARE(vm->errorMessage.value_or(QString()), QStringLiteral("Fenêtre WhatsApp expirée : impossible d'envoyer un message."));
        // The cause keeps the reason's own spelling with only the outer blanks removed. For
        // "robot: pending " the section after the colon is " pending ", which gives
        // "robot_state=queued block_reason=pending", although the code was chosen without regard
        // to case.
        if (setup.startsWith(QLatin1String("robot")))
            QCOMPARE(outcome.failure->cause.value_or(QString()),
                     QStringLiteral("robot_state=queued block_reason=") + setup.section(QLatin1Char(':'), 1).trimmed());
        QVERIFY(fx.repository().entries().isEmpty());
        QCOMPARE(fx.rpcCalls(QStringLiteral("kavelin_commerce_context_v1")), 0);
        QCOMPARE(fx.rpcCalls(QStringLiteral("kavelin_register_country_sequence_v1")), 0);
        // A refused run must leave the flag as it found it. In the "running" rows it belongs to
        // the other sequence and stays true; clearing it would let a third start slip in.
        QCOMPARE(vm->countryAutomationRunning, setup.contains(QLatin1String("running")));
    }

    // A Messenger conversation never reads the robot's status.
    void messengerSkipsTheRobotStatus() {
        SequenceFixture fx;
        auto vm = fx.makeVm(QStringLiteral("messenger"), QString::fromLatin1(SendFixture::messenger));
        // The same blocked row would stop a WhatsApp conversation in the preflight, so getting
        // past it shows that the status was not consulted.
        fx.setStatus(Json{{"conversation_id", SendFixture::messenger}, {"manual_send_blocked", true}, {"manual_block_reason", "PENDING"}});
        // A blank storage path makes the plan fail to build. This ends the run just after the
        // preflight, so the test needs neither sends nor a clock advance.
        fx.editManifest(QStringLiteral("CM"), [](Json &m) { m["intro_video"]["storage_path"] = " "; });
        const CountryAutomationOutcome outcome = fx.value(vm->enqueueCountryAutomationSequence(kCameroun));
        QCOMPARE(fx.rpcCalls(QStringLiteral("country_yes_conversation_status_v1")), 0);
        // The plan could not be built: its state error, behind the generic text.
        QCOMPARE(outcome.failure->stage, QStringLiteral("plan_build"));
        QCOMPARE(outcome.failure->code, QStringLiteral("UNKNOWN_COUNTRY_AUTOMATION_FAILURE"));
        QCOMPARE(outcome.failure->userMessage,
                 QStringLiteral("Sequence impossible : Bad state: La séquence de cette workspace est incomplète."));
        QCOMPARE(outcome.failure->rpcName.value_or(QString()), QStringLiteral("chat_automation.build_country_sequence_plan_v1"));
        // Unlike a preflight refusal, this run had really started, so it has to clear its own flag
        // on the way out, or the conversation could never start another sequence.
        QVERIFY(!vm->countryAutomationRunning);
    }

    // Video, voice note, text and proofs, each one entry in that order, every medium a draft of
    // an asset already in storage: registered first, nothing uploaded, all sent.
    void theItemsAreQueuedInOrderAsStoredAssets() {
        SequenceFixture fx;
        auto vm = fx.makeVm(QStringLiteral("whatsapp"), QString::fromLatin1(SendFixture::whatsapp));
        // Five proofs are announced while the seed holds three. The difference must only produce a
        // notice and must not stop the sequence.
        fx.editManifest(QStringLiteral("CM"), [](Json &m) { m["expected_proof_count"] = 5; });
        fx.server->clearRequests();
        // Video, voice note and text make three, and the proofs make three more, so six entries
        // are expected.
        const int items = 3 + standin::commerce_seed::kProofCount;
        const CountryAutomationOutcome outcome = fx.runSequence(*vm, kCameroun, items);
        QVERIFY2(outcome.success, qPrintable(outcome.failure ? outcome.failure->userMessage : QString()));
        // The parentheses around the braces are needed: the preprocessor splits macro arguments at
        // commas inside bare braces.
        QCOMPARE(QList<int>({outcome.videos, outcome.audios, outcome.texts, outcome.proofs}),
                 QList<int>({1, 1, 1, standin::commerce_seed::kProofCount}));
        QCOMPARE(outcome.notice.value_or(QString()), QStringLiteral("Le nombre de preuves configurées diffère du nombre attendu."));
        QVERIFY(!vm->countryAutomationRunning);

        const QList<OutboxEntry> entries = fx.entriesOf(SendFixture::whatsapp);
        QCOMPARE(entries.size(), items);
        QStringList types;
        for (const OutboxEntry &entry : entries) types.append(entry.message.type);
        QCOMPARE(types, QStringList({"video", "voice", "text", "image", "image", "image"}));
        QVERIFY(entries.at(2).message.bodyText.value_or(QString()).startsWith(QStringLiteral("*FORMATION QVTR – CAMEROUN*")));
        // Runs parallel to the entries by index; the empty third value stands for the text, which
        // has no attachment.
        const QStringList mimes{"video/mp4", "audio/ogg", QString(), "image/png", "image/png", "image/png"};
        for (int i = 0; i < entries.size(); ++i) {
            // The text must be skipped before first() is called below, as its attachment list is
            // empty.
            if (i == 2) {
                QVERIFY(entries.at(i).attachments.isEmpty());
                continue;
            }
            QCOMPARE(entries.at(i).attachments.size(), 1);
            const OutboxAttachment &a = entries.at(i).attachments.first();
            // An attachment that enters the outbox already marked as uploaded, with bucket and
            // path filled in, leaves nothing to upload; the request check further down confirms
            // it.
            QCOMPARE(a.uploadStatus, QStringLiteral("uploaded"));
            QCOMPARE(a.remoteBucket.value_or(QString()), QStringLiteral("Formation QVTR"));
            QVERIFY(a.remotePath.value_or(QString()).startsWith(QLatin1String("sequences/qvtr-2026-12/")));
            QCOMPARE(a.manifestVersion.value_or(QString()), QString::fromLatin1(standin::commerce_seed::kManifestVersion));
            QCOMPARE(a.sendPath.value_or(QString()), QStringLiteral("manual"));
            QCOMPARE(a.mimeType, mimes.at(i));
        }
        // Registered once, with the text; not one upload to storage.
        const auto registered = fx.server->tableRows(QStringLiteral("country_sequence_registrations"), QStringLiteral("chat"));
        QCOMPARE(registered.size(), std::size_t(1));
        // The registered text has to equal the queued one exactly, since both are meant to
        // describe the same message.
        QVERIFY(registered.at(0).value("text", Json("")) == Json(entries.at(2).message.bodyText.value_or(QString()).toStdString()));
        // Only the writing methods count as an upload; reads of stored objects may occur.
        for (const standin::Request &request : fx.server->requestsTo(QStringLiteral("/storage/v1/object/")))
            QVERIFY2(request.method != "POST" && request.method != "PUT", qPrintable(request.path));
        // Every item reached the provider, the reused assets as they are: the stored rows name
        // the bucket they lie in.
        QCOMPARE(fx.callsTo(QStringLiteral("wa-send")) >= items, true);
        // Counts only rows that carry media, so the text row is passed over and five of the six
        // items remain.
        int stored = 0;
        for (const Json &row : fx.messages()) {
            const Json &media = json::member(row, "media");
            if (!media.is_array() || media.empty()) continue;
            QVERIFY(media.front().value("bucket", Json("")) == Json("Formation QVTR"));
            ++stored;
        }
        QCOMPARE(stored, items - 1);
    }

    // The provider refuses the voice note at once: the wait reports it as the sequence's failure.
    void anEarlyFailureIsTheOutcome() {
        standin::SendRpcsOptions options;
        // The script is asked for each send and sees the whole request. Searching the dumped JSON
        // for the file name picks out the voice note wherever the name stands in the body; the
        // other sends get a default script and go through.
        options.script = [](const QString &road, const Json &request) {
            standin::SendScript script;
            const QString body = QString::fromUtf8(json::dump(request));
            if (road == QLatin1String("wa-send") && body.contains(QLatin1String("note-vocale.ogg"))) {
                script.kind = standin::SendScript::Kind::reject;
                script.code = QStringLiteral("MEDIA_REFUSED_BY_PROVIDER");
            }
            return script;
        };
        SequenceFixture fx(options);
        auto vm = fx.makeVm(QStringLiteral("whatsapp"), QString::fromLatin1(SendFixture::whatsapp));
        // All six items are still expected in the outbox: the refusal of the second one makes the
        // outcome a failure but does not keep the later ones from being queued.
        const CountryAutomationOutcome outcome = fx.runSequence(*vm, kCameroun, 3 + standin::commerce_seed::kProofCount);
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.failure->stage, QStringLiteral("send"));
        // The provider's own code is not passed on. It matches no guard code, so the transport
        // decides, as in the "wa-send transport" row of the outbox mapping below.
        QCOMPARE(outcome.failure->code, QStringLiteral("WA_SEND_FAILED"));
        QCOMPARE(outcome.failure->userMessage, QStringLiteral("Échec d'envoi WhatsApp via wa-send. Réessayez."));
        QCOMPARE(outcome.failure->edgeFunction.value_or(QString()), QStringLiteral("wa-send"));
        QCOMPARE(outcome.failure->attemptedRpcName.value_or(QString()), QStringLiteral("chat.send_message_whatsapp_v1"));
    }

    // A repeat of the same sequence before the customer answered is refused by the outbox at
    // its first item; entries queued before it stay.
    void aDuplicateIsAnEnqueueFailure() {
        SequenceFixture fx;
        auto vm = fx.makeVm(QStringLiteral("whatsapp"), QString::fromLatin1(SendFixture::whatsapp));
        const int items = 3 + standin::commerce_seed::kProofCount;
        // The first run has to go through completely, because its sent messages are what make the
        // second one a duplicate.
        QVERIFY(fx.runSequence(*vm, kCameroun, items).success);
        // value() suffices without a clock advance, since the refusal comes while queueing and the
        // early-failure wait is never reached.
        const CountryAutomationOutcome again = fx.value(vm->enqueueCountryAutomationSequence(kCameroun));
        QVERIFY(!again.success);
        QCOMPARE(again.failure->stage, QStringLiteral("enqueue"));
        QCOMPARE(again.failure->code, QStringLiteral("UNKNOWN_COUNTRY_AUTOMATION_FAILURE"));
        // The outbox's own sentence is kept after the generic prefix, because it tells the agent
        // what to wait for.
        QCOMPARE(again.failure->userMessage,
                 QStringLiteral("Sequence impossible : Vous ne pouvez pas renvoyer le même message à ce client tant qu’il n’a pas répondu."));
        // The refusal must not remove or replace what the first run queued.
        QVERIFY(fx.entriesOf(SendFixture::whatsapp).size() >= items);
    }

    void exceptionMapping_data() {
        // kind selects the exception type and text is what it carries. In the message column two
        // values are special: an empty one accepts whatever non-empty text comes back, and "!raw"
        // checks only that backend details are absent.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("unsupported country") << "postgrest" << "UNSUPPORTED_COUNTRY" << "UNSUPPORTED_COUNTRY"
                                             << "Pays non supporté par Galbern : Cameroun (CM).";
        QTest::newRow("a guard") << "postgrest" << "REPLY_REQUIRES_ASSIGNMENT" << "REPLY_REQUIRES_ASSIGNMENT" << "";
        // The backend's detailed code is folded into a broader one, and the text names the country
        // and its code as they were passed to the mapper.
        QTest::newRow("shared plan") << "postgrest" << "GALBERN_PROMO_TEXT_NOT_FOUND" << "SHARED_PLAN_BUILD_FAILED"
                                     << "Le plan partage Galbern est indisponible pour Cameroun (CM).";
        // A backend error whose text is not recognised still gets its own code, apart from the
        // unknown failure used for other exceptions.
        QTest::newRow("other backend error") << "postgrest" << "boom" << "POSTGREST_ERROR"
                                             << "Échec backend pendant la séquence pays. Consultez la trace détaillée.";
        // The exception carries a file name and a hint, yet the agent gets a fixed sentence; only
        // the recognised wording selects the code.
        QTest::newRow("remote asset missing") << "automation" << "Asset distant manquant pour x.png. Lancer…" << "REMOTE_ASSET_MISSING"
                                              << "Assets distants manquants pour la séquence pays. Lancez un refresh/repair du manifeste.";
        QTest::newRow("outbox unavailable") << "runtime" << "Outbox unavailable (init failed)" << "OUTBOX_UNAVAILABLE"
                                            << "File d'envoi indisponible sur cet appareil. Réessayez après redémarrage.";
        // A raw error never reaches the screen as it is.
        QTest::newRow("raw backend text") << "runtime" << "PostgrestException PGRST301 at https://db.example.co/rest" << "UNKNOWN_COUNTRY_AUTOMATION_FAILURE"
                                          << "!raw";
        // Another error's own words stay in the trace; the agent reads French.
        QTest::newRow("a foreign error") << "runtime" << "vector::_M_range_check: __n (which is 3) >= this->size()"
                                         << "UNKNOWN_COUNTRY_AUTOMATION_FAILURE" << "Sequence impossible : erreur inattendue";
        // The text column is empty because the time-out exception is built from its own arguments.
        QTest::newRow("a time-out") << "timeout" << "" << "UNKNOWN_COUNTRY_AUTOMATION_FAILURE"
                                    << "Sequence impossible : Le serveur met trop de temps à répondre. Réessayez.";
        QTest::newRow("our own refusal") << "state" << "La séquence de cette workspace est incomplète." << "UNKNOWN_COUNTRY_AUTOMATION_FAILURE"
                                         << "Sequence impossible : Bad state: La séquence de cette workspace est incomplète.";
    }
    void exceptionMapping() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, code);
        QFETCH(QString, message);
        std::exception_ptr error;
        // make_exception_ptr stores the static type of its argument, so each kind needs its own
        // branch with the concrete type. A shared base type would slice the exception and hide
        // from the mapper what it has to recognise.
        if (kind == QLatin1String("postgrest"))
            error = std::make_exception_ptr(supabase::PostgrestException(QStringLiteral("P0001"), text, QStringLiteral("rpc_name=chat.x_v1"), QString(), 400));
        else if (kind == QLatin1String("automation"))
            error = std::make_exception_ptr(CountryAutomationException(text));
        else if (kind == QLatin1String("state"))
            error = std::make_exception_ptr(CountryStateError(text));
        else if (kind == QLatin1String("timeout"))
            error = std::make_exception_ptr(TimeoutError(QStringLiteral("country sequence"), 20'000'000));
        else
            error = std::make_exception_ptr(std::runtime_error(text.toStdString()));
        // The stage and the RPC name are what the caller was doing when the error came up; the
        // name serves when the exception itself names none.
        const CountryAutomationFailure failure =
            mapCountryAutomationException(QStringLiteral("CM"), QStringLiteral("Cameroun"), error, QStringLiteral("enqueue"), QStringLiteral("send_message_v1"));
        QCOMPARE(failure.code, code);
        // Both the host and the error code are looked for, since either one would show that the
        // raw text had leaked through.
        if (message == QLatin1String("!raw")) {
            QVERIFY(!failure.userMessage.contains(QLatin1String("db.example.co")));
            QVERIFY(!failure.userMessage.contains(QLatin1String("PGRST")));
        } else if (!message.isEmpty()) {
            QCOMPARE(failure.userMessage, message);
        } else {
            QVERIFY(!failure.userMessage.isEmpty());
        }
        // A backend exception names its RPC in its details as rpc_name=chat.x_v1, and that wins
        // over the caller's name. Otherwise the caller's send_message_v1 is used, with the schema
        // put in front: chat.send_message_v1.
        if (kind == QLatin1String("postgrest")) QCOMPARE(failure.rpcName.value_or(QString()), QStringLiteral("chat.x_v1"));
        else QCOMPARE(failure.rpcName.value_or(QString()), QStringLiteral("chat.send_message_v1"));
    }

    void outboxFailureMapping_data() {
        // The rows follow the order of precedence: a known guard code in the error comes first,
        // then the wa-send transport, then the entry's label, and last a fixed text.
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // A guard code named in the error is the guard's own text.
        QTest::newRow("window guard") << "WHATSAPP_WINDOW_EXPIRED" << "" << "wa-send" << "WHATSAPP_WINDOW_EXPIRED"
                                      << "Fenêtre WhatsApp de 24 h expirée. Utilisez un modèle approuvé pour reprendre la conversation.";
        QTest::newRow("blocked") << "CONTACT_BLOCKED_BY_PROVIDER" << "" << "wa-send" << "RECIPIENT_BLOCKED"
                                 << "Conversation bloquée. Envoi impossible.";
        // "x" matches no guard code, so it stands for an unrecognised error.
        QTest::newRow("wa-send transport") << "x" << "" << "wa-send" << "WA_SEND_FAILED" << "Échec d'envoi WhatsApp via wa-send. Réessayez.";
        QTest::newRow("label shown") << "x" << "Envoi refusé" << "send_message_v1" << "OUTBOX_SEND_FAILED" << "Envoi refusé";
        QTest::newRow("nothing named") << "x" << "" << "send_message_v1" << "OUTBOX_SEND_FAILED" << "Échec d'envoi de la séquence pays.";
    }
    void outboxFailureMapping() {
        QFETCH(QString, error);
        QFETCH(QString, label);
        QFETCH(QString, transport);
        QFETCH(QString, code);
        QFETCH(QString, message);
        OutboxEntry entry;
        entry.message.lastError = error;
        // The label is left unset for an empty column, so that those rows test an entry with no
        // label at all.
        if (!label.isEmpty()) entry.message.lastErrorLabel = label;
        const CountryAutomationFailure failure = mapCountryAutomationOutboxFailure(entry, transport);
        QCOMPARE(failure.stage, QStringLiteral("send"));
        QCOMPARE(failure.code, code);
        QCOMPARE(failure.userMessage, message);
        // Only send_message_v1 is itself an RPC and is expected back with its schema; the wa-send
        // rows have no RPC name to compare here.
        if (transport == QLatin1String("send_message_v1")) QCOMPARE(failure.rpcName.value_or(QString()), QStringLiteral("chat.send_message_v1"));
    }
};

// Registers the class with the test runner. Because the Q_OBJECT class is defined in a .cpp, its
// moc output must be included in this same file, after the class.
KAVELIN_TEST(CountrySequenceSendTest)
#include "country_send_test.moc"
