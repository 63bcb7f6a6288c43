#include "support/test_registry.h"

#include "country_fixture.h"

#include "pricing/galbern_country.h"
#include "runtime/diagnostics/debug_log.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

namespace {

// Shared by the four rows that remove a required piece. The "Bad state: " prefix belongs to the
// exception's own text, which thrownText returns unchanged for a CountryStateError.
const QString kIncomplete = QStringLiteral("Bad state: La séquence de cette workspace est incomplète.");

} // namespace

// The country tools' reading: the pricing product's payment section, the plan and the payment
// block built from the stand-in's payloads, the context's actor check and workspace pinning, and
// the French texts of a refused manual request.
class CountryPlanTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this slot once, before the first case.
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // An empty expected value means that no section could be built.
    void paymentSection_data() {
        QTest::addColumn<QString>("fullText");
        QTest::addColumn<QString>("block");
        QTest::addColumn<QString>("expected");
        // Carriage returns, the tab and trailing spaces are there to be stripped. The header has
        // neither asterisks nor capitals, yet must be recognised and kept as written, and the
        // section must stop before *INSCRIPTION*.
        const QString text = QStringLiteral("*OFFRE*\r\nBonjour  \r\nMoyen De Paiement :\t\nOrange : 1\nMTN : 2 \n*INSCRIPTION*\nFin");
        QTest::newRow("section up to the next header") << text << "" << "Moyen De Paiement :\nOrange : 1\nMTN : 2";
        QTest::newRow("the block under the text's header") << text << "Wave : 3 \r\nMoov : 4\n\n"
                                                           << "Moyen De Paiement :\n\nWave : 3\nMoov : 4";
        // Without a payment header in the text, the block gets the default header, followed by a
        // blank line.
        QTest::newRow("the block under the default header") << "*OFFRE*\nBonjour" << "Wave : 3"
                                                            << "*MOYEN DE PAIEMENT* 💰\n\nWave : 3";
        QTest::newRow("no header, no block") << "*OFFRE*\nBonjour" << "" << "";
        // A block alone is not enough: when the full text is blank the result is empty, even
        // though a default header exists.
        QTest::newRow("blank text with a block") << "  \n " << "Wave : 3" << "";
        // With no later header the section runs to the end of the text, and the trailing blank
        // lines are dropped.
        QTest::newRow("header to the end") << "Intro\n*moyen de paiement*\nOrange : 1\n\n" << "" << "*moyen de paiement*\nOrange : 1";
    }
    void paymentSection() {
        QFETCH(QString, fullText);
        QFETCH(QString, block);
        QFETCH(QString, expected);
        Json promo{{"full_text", fullText.toStdString()}};
        // The key is left out for an empty block, so those rows cover an absent payment_block, not
        // an empty one.
        if (!block.isEmpty()) promo["payment_block"] = block.toStdString();
        QCOMPARE(kavelin::galbern::buildPaymentSection(kavelin::galbern::GalbernPromoData(promo)), expected);
    }

    void countryRecord() {
        // Blank values count as missing and fall through to the next source: code_iso2 " " gives
        // way to iso2, phone_code " " to calling_code, where the number 237 becomes the text
        // "237", and currency " " to FCFA. The string "t" is read as true.
        const GalbernCountry a = GalbernCountry::fromMap(
            Json{{"code_iso2", " "}, {"iso2", "cm"}, {"phone_code", " "}, {"calling_code", 237}, {"currency", " "}, {"is_active", "t"}});
        QCOMPARE(a.iso2, QStringLiteral("cm"));
        QCOMPARE(a.phoneCode, QStringLiteral("237"));
        QCOMPARE(a.currency, QStringLiteral("FCFA"));
        QVERIFY(a.isActive);
        // An explicit null makes the country inactive, while an absent key leaves it active. The
        // two must not be merged into one default.
        QVERIFY(!GalbernCountry::fromMap(Json{{"is_active", nullptr}}).isActive);
        QVERIFY(GalbernCountry::fromMap(Json::object()).isActive);
    }

    // Plans from the stand-in's payloads: complete, each missing piece, a differing proof count,
    // the voice note under its other key, assets named from their path.
    void planFromPayloads_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("warnings");
        QTest::newRow("complete") << "" << "" << 0;
        QTest::newRow("missing version") << "version" << kIncomplete << 0;
        QTest::newRow("missing text") << "text" << kIncomplete << 0;
        QTest::newRow("missing video") << "video" << kIncomplete << 0;
        QTest::newRow("missing voice") << "voice" << kIncomplete << 0;
        // A count that differs is no refusal: the plan is still built and carries one warning.
        QTest::newRow("proof count differing") << "count" << "" << 1;
        QTest::newRow("voice note under its other key") << "voice_note" << "" << 0;
        // The "other: " prefix comes from the last catch in thrownText, so this failure is none of
        // the three exception types it knows by name.
        QTest::newRow("no product name") << "product" << "other: product_name is not a text" << 0;
        QTest::newRow("tool not configured") << "tool" << "Bad state: Cet outil doit être configuré pour cette workspace." << 0;
    }
    void planFromPayloads() {
        QFETCH(QString, edit);
        QFETCH(QString, error);
        QFETCH(int, warnings);
        // The slot runs once per row, so each row gets a fresh server and its edit cannot leak
        // into the next one.
        CountryFixture fx;
        fx.editManifest(QStringLiteral("CM"), [&](Json &m) {
            // A single space rather than an erased key, which shows that a blank version counts as
            // missing.
            if (edit == QLatin1String("version")) m["version"] = " ";
            // The intro_video object stays and only its path goes, so the presence of the object
            // is not enough for a complete plan.
            if (edit == QLatin1String("video")) m["intro_video"].erase("storage_path");
            if (edit == QLatin1String("voice")) m.erase("voice_note_source");
            if (edit == QLatin1String("count")) m["expected_proof_count"] = 4;
            if (edit == QLatin1String("voice_note")) {
                m["voice_note"] = m["voice_note_source"];
                m.erase("voice_note_source");
            }
        });
        // The text comes from the country's row, not from the manifest, hence the other edit
        // helper.
        if (edit == QLatin1String("text")) fx.editCountry(QStringLiteral("CM"), [](Json &c) { c["full_text"] = "  "; });
        // The whole RPC reply is replaced here because the null product name has to reach the
        // client as such.
        if (edit == QLatin1String("product"))
            fx.server->onRpc(QStringLiteral("kavelin_commerce_payload_v1"), [](const standin::Request &request) {
                Json reply{{"workspace_id", SendFixture::workspace}, {"country_iso2", "CM"}, {"product_name", nullptr}};
                reply["promo"] = standin::commerce_seed::promo(QStringLiteral("CM"));
                reply["manifest"] = Json{{"version", "v"},
                                         {"intro_video", Json{{"storage_path", "a/intro.mp4"}}},
                                         {"voice_note_source", Json{{"storage_path", "a/v.ogg"}}}};
                (void)request;
                return standin::Response::json(reply);
            });
        // Only ombrevo is left among the quick actions, so country_sequence is no longer
        // configured. Creating the service still succeeds, and it is buildPlan that refuses.
        if (edit == QLatin1String("tool"))
            fx.server->setTable(QStringLiteral("quick_actions"),
                                Json::array({Json{{"id", "qa-9"}, {"workspace_id", SendFixture::workspace}, {"code", "ombrevo"}}}),
                                QStringLiteral("chat"));
        // Created outside thrownText, so that the text compared below can only come from
        // buildPlan.
        auto service = fx.service_();
        std::optional<CountryAutomationPlan> plan;
        // The code is passed in lower case although the seeded row is "CM"; the plan must find it
        // all the same.
        const QString thrown = thrownText([&] { plan = fx.value(service->buildPlan(CountryFixture::country("cm", "Cameroun"))); });
        QCOMPARE(thrown, error);
        // After a refusal the plan was never assigned, and the checks below would read an empty
        // optional.
        if (!error.isEmpty()) return;
        QCOMPARE(plan->warnings.size(), warnings);
        if (warnings) QCOMPARE(plan->warnings.first(), QStringLiteral("Le nombre de preuves configurées diffère du nombre attendu."));
        QCOMPARE(plan->manifestVersion, QString::fromLatin1(standin::commerce_seed::kManifestVersion));
        QVERIFY(plan->text.startsWith(QStringLiteral("*FORMATION QVTR – CAMEROUN*")));
        QCOMPARE(plan->proofs.size(), standin::commerce_seed::kProofCount);
        QCOMPARE(plan->introVideo.name, QStringLiteral("presentation.mp4"));
        QCOMPARE(plan->proofs.first().name, QStringLiteral("preuve-1.png"));
        // Checked for the "complete" row and for the "voice_note" row alike, so both manifest keys
        // must lead to the same asset.
        QCOMPARE(plan->voiceNote.storagePath, QStringLiteral("sequences/qvtr-2026-12/note-vocale.ogg"));
        // The public address is composed locally and the stand-in serves it.
        QCOMPARE(plan->introVideo.url.value_or(QString()),
                 fx.server->url() + QStringLiteral("/storage/v1/object/public/Formation%20QVTR/sequences/qvtr-2026-12/presentation.mp4"));
        // The bucket keeps its plain name with the space; only the address above carries it as
        // %20.
        QCOMPARE(plan->voiceNote.bucket.value_or(QString()), QStringLiteral("Formation QVTR"));
        // Declared before the reply so that it is destroyed after it. The manager is the reply's
        // parent, and if it went first it would delete the reply that the unique_ptr still owns.
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(plan->proofs.first().url.value_or(QString())))));
        QVERIFY(spinUntil([&] { return reply->isFinished(); }));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        // The body must start as a PNG file does, so an error page served with status 200 would
        // not pass.
        QVERIFY(reply->readAll().startsWith("\x89PNG"));
    }

    void manifestVoiceNormalisation() {
        // The voice note's source_storage_path wins over its storage_path, and the manifest's
        // bucket "B" over the note's own "other". The proofs array holds one object and the number
        // 3: the number is skipped, leaving one proof, and as no expected count is given it
        // becomes 1 too. The manifest's version is handed down to the proof, while the unknown
        // cache_metadata key is not written back by toJson.
        const CountryAutomationManifest m = CountryAutomationManifest::fromMap(
            Json{{"version", "v1"},
                 {"bucket", "B"},
                 {"voice_note", Json{{"bucket", "other"}, {"source_storage_path", "s/src.webm"}, {"storage_path", "s/ready.ogg"}}},
                 {"proofs", Json::array({Json{{"storage_path", "p/1.jpg"}, {"cache_metadata", "x"}}, 3})}});
        QCOMPARE(m.voiceNote.storagePath, QStringLiteral("s/src.webm"));
        QCOMPARE(m.voiceNote.bucket.value_or(QString()), QStringLiteral("B"));
        QCOMPARE(m.proofs.size(), 1);
        QCOMPARE(m.expectedProofCount, 1);
        QVERIFY(!m.proofs.first().toJson().contains("cache_metadata"));
        QCOMPARE(m.proofs.first().manifestVersion.value_or(QString()), QStringLiteral("v1"));
    }

    // The expected column holds either the block's text or the text of the refusal.
    void paymentBlockFromPayloads_data() {
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the text's section") << "CM" << "" << "*MOYEN DE PAIEMENT* 💰\nOrange Money : 6 90 00 00 01\nMTN MoMo : 6 70 00 00 02";
        QTest::newRow("the country's block") << "CI" << ""
                                             << "*MOYEN DE PAIEMENT* 💰\n\nWave : 05 00 00 00 04\nOrange Money : 07 00 00 00 03\n"
                                                "Moov Money : 01 00 00 00 05";
        QTest::newRow("no payment header") << "SN" << "noheader" << "Bad state: Moyens de paiement non configurés pour ce pays.";
        // thrownText writes a PostgrestException as its code, a space and its message, which gives
        // this form.
        QTest::newRow("a country the backend refuses") << "ZZ" << "" << "P0001 UNSUPPORTED_COUNTRY";
    }
    void paymentBlockFromPayloads() {
        QFETCH(QString, iso);
        QFETCH(QString, edit);
        QFETCH(QString, expected);
        CountryFixture fx;
        if (edit == QLatin1String("noheader"))
            fx.editCountry(iso, [](Json &c) { c["full_text"] = "*OFFRE*\nBonjour, voici l'offre."; });
        auto service = fx.service_();
        QString got;
        // The Latin-1 bytes are a temporary that lives until the end of the full expression, long
        // enough for country() to copy the code into its Json.
        const QString thrown = thrownText(
            [&] { got = fx.value(service->buildPaymentBlock(CountryFixture::country(iso.toLatin1().constData(), "Pays"))).text; });
        QCOMPARE(thrown.isEmpty() ? got : thrown, expected);
    }

    // The context is read for the user signed in when the client was made, the workspace it
    // first answered stays pinned, and another workspace's conversation is refused.
    void contextActorCheckAndPinning() {
        CountryFixture fx;
        fx.setConversation(SendFixture::whatsapp, Json{{"contact_phone", "+237 670 00 00 01"}});
        // Made while the user is signed in; the last checks of this case rely on this client
        // remembering that user.
        KavelinCommerceClient commerce(fx.client, QString::fromLatin1(SendFixture::whatsapp));
        const KavelinCommerceContext context = fx.value(commerce.load());
        QCOMPARE(context.workspaceId, QString::fromLatin1(SendFixture::workspace));
        QCOMPARE(context.countries.size(), 4);
        QCOMPARE(context.detectedIso2.value_or(QString()), QStringLiteral("CM"));
        QVERIFY(context.actions.contains(QStringLiteral("country_sequence")));
        // The first successful load is what pins the workspace.
        QCOMPARE(commerce.pinnedWorkspaceId().value_or(QString()), QString::fromLatin1(SendFixture::workspace));
        // The second load sends the pinned workspace.
        fx.server->clearRequests();
        fx.value(commerce.load());
        // The requests were cleared just before, so the single entry is the second load's.
        const auto sent = fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_commerce_context_v1"));
        QCOMPARE(sent.size(), 1);
        // The Json("") default turns an absent parameter into a failed comparison instead of an
        // exception.
        QVERIFY(sent.first().json()->value("p_workspace_id", Json("")) == Json(SendFixture::workspace));
        // The conversation moved to another workspace: refused until a new client is made.
        fx.setConversation(SendFixture::whatsapp, Json{{"workspace_id", SendFixture::otherWorkspace}});
        QVERIFY(!thrownText([&] { fx.value(commerce.load()); }).isEmpty());
        // Moved back so that the refusal after signing out cannot be due to the workspace.
        fx.setConversation(SendFixture::whatsapp, Json{{"workspace_id", SendFixture::workspace}});
        // Another workspace's conversation: the stand-in refuses the caller.
        KavelinCommerceClient foreign(fx.client, QString::fromLatin1(SendFixture::foreign));
        // A new client has nothing pinned yet, so this refusal comes from the server, as the error
        // code shows.
        QCOMPARE(thrownText([&] { fx.value(foreign.load()); }), QStringLiteral("42501 permission denied for function kavelin_commerce_context_v1"));
        // Signed out: the account changed, before any call.
        fx.value(SendAttemptFixture::voidTaskAsValue(fx.client->auth().signOut()));
        QVERIFY(!commerce.actorIsCurrent());
        // Cleared so that the empty list below proves the refused load sent no context request.
        fx.server->clearRequests();
        QCOMPARE(thrownText([&] { fx.value(commerce.load()); }), QStringLiteral("Bad state: Le compte actif a changé."));
        QVERIFY(fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_commerce_context_v1")).isEmpty());
    }

    void loadCountriesNeedsACountryTool() {
        CountryFixture fx;
        auto service = fx.service_();
        const CountryAutomationSuggestions suggestions = fx.value(service->loadCountries());
        QCOMPARE(suggestions.countries.size(), 4);
        QCOMPARE(suggestions.countries.first().iso2, QStringLiteral("CM"));
        // Emptied after the service was created and had loaded once. The refusal that follows
        // shows that the actions are read again on each load, not kept from the first.
        fx.server->setTable(QStringLiteral("quick_actions"), Json::array(), QStringLiteral("chat"));
        QCOMPARE(thrownText([&] { fx.value(service->loadCountries()); }),
                 QStringLiteral("Bad state: Les outils pays doivent être configurés pour cette workspace."));
        // A conversation id made of spaces counts as none, and create itself refuses it.
        QCOMPARE(thrownText([&] { fx.value(CountryAutomationService::create(QStringLiteral("  "), fx.client)); }),
                 QStringLiteral("Bad state: Une conversation avec workspace est nécessaire."));
    }

    // A known refusal needs both the right code and the right message. An empty expected value
    // means the error is not recognised as one.
    void manualRequestRefusals_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        // The message is trimmed before the lookup: " PENDING " is found as PENDING.
        QTest::newRow("pending with spaces") << "P0001" << " PENDING " << "Une séquence est déjà en attente dans cette conversation.";
        QTest::newRow("forbidden") << "42501" << "FORBIDDEN"
                                   << "Séquence non lancée : votre compte ne dispose pas des droits nécessaires pour cette conversation.";
        // PENDING is a known reason under P0001, but not under this code.
        QTest::newRow("another code") << "PGRST202" << "PENDING" << "";
        QTest::newRow("unknown reason") << "P0001" << "SOMETHING_ELSE" << "";
        QTest::newRow("case matters") << "P0001" << "pending" << "";
    }
    void manualRequestRefusals() {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        // The function takes an exception_ptr, so the error is wrapped without being thrown.
        const auto failure = countrySequenceRequestRejection(
            std::make_exception_ptr(supabase::PostgrestException(code, message, QString(), QString(), 400)));
        QCOMPARE(failure ? failure->userMessage : QString(), expected);
        if (failure) {
            QCOMPARE(failure->stage, QStringLiteral("preflight"));
            // The failure's code is the trimmed message, for example PENDING, and not the database
            // code P0001.
            QCOMPARE(failure->code, message.trimmed());
            QCOMPARE(failure->rpcName.value_or(QString()), QStringLiteral("country_yes_request_manual_sequence_v1"));
        }
    }

    void admissionRefusal() {
        // With no block reason in the reply, the general text is used.
        QCOMPARE(countrySequenceAdmissionRefusal(Json{{"handled", true}}).userMessage,
                 QStringLiteral("La demande de séquence a été refusée. Actualisez la conversation pour vérifier son état."));
        QCOMPARE(countrySequenceAdmissionRefusal(Json{{"manual_block_reason", "ALREADY_SENT"}}).code, QStringLiteral("ALREADY_SENT"));
        // A blank robot state counts as idle. The string "true" does not block sending, as only a
        // real boolean would, whereas the string "7" is read as the number 7.
        const CountryYesConversationStatus status = CountryYesConversationStatus::fromMap(
            Json{{"robot_state", " "}, {"manual_send_blocked", "true"}, {"existing_sequence_message_count", "7"}});
        QVERIFY(status.isIdle());
        QVERIFY(!status.manualSendBlocked);
        QCOMPARE(status.existingSequenceMessageCount, 7);
    }
};

// The moc include that follows is needed because the Q_OBJECT class is declared in a .cpp file.
KAVELIN_TEST(CountryPlanTest)
#include "country_plan_test.moc"
