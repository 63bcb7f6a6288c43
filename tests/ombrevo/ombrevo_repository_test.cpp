#include "support/test_registry.h"

#include "ombrevo_fixture.h"

#include "app_services/bounded_read.h"
#include "offers/ombrevo_preference_writes.h"
#include "standin/rpc/row_values.h"

#include <QTest>

using namespace kavelin::ombrevo;
namespace galbern = kavelin::galbern;

namespace ombrevorepo {

const QString kContext = QStringLiteral("kavelin_commerce_context_v1");
const QString kBootstrap = QStringLiteral("ombrevo_bootstrap_cached_v1");
const QString kPreview = QStringLiteral("ombrevo_preview_cached_v1");
const QString kSave = QStringLiteral("ombrevo_save_preferences_v1");
const char *const kStartFormation = "0b0e1000-0000-4000-8000-000000000001";

// The tranche count is read from the first character of `mode`: "3T" gives 3 and "1T" gives 1. A
// mode must therefore start with a single digit, as `toInt()` gives 0 for anything else and "12T"
// would count as 1.
Json request(const QString &conversation, int discount = 10, const char *mode = "3T") {
    return Json{{"conversation_id", conversation.toStdString()}, {"target_kind", "formation"}, {"formation_id", kStartFormation},
                {"module_id", nullptr}, {"submodule_id", nullptr}, {"discount_percent", discount}, {"tranche_mode", mode},
                {"tranche_count", QString::fromLatin1(mode).left(1).toInt()}, {"advance_fcfa", 0}, {"delay_days", 14},
                {"first_payment_offset_days", 0}, {"currency_code", "FCFA"}, {"galbern_enabled", true}, {"country_iso2", "CM"},
                {"include_payment", false}, {"show_target_label", true}};
}

} // namespace ombrevorepo

// The offer repository against the stand-in: the commerce check before every conversation call,
// revisions and eviction of the session cache, the join of identical previews, the user binding,
// the preference chain, the owner calls, the failure texts and the countries' fallback.
class OmbrevoRepositoryTest final : public QObject {
    Q_OBJECT
private slots:
    void theBootstrapIsRevalidatedByRevision() {
        OmbrevoStandin s;
        const auto repository = s.repository(s.douala());
        // Nothing is cached for this conversation yet, so this load must bring the full settings
        // and catalogue.
        const OmbrevoBootstrap first = await(repository->loadBootstrap(std::nullopt));
        QCOMPARE(first.catalog.formations.size(), 3);
        QCOMPARE(first.settings.maxDelayDays, 45);
        QCOMPARE(repository->workspaceId().value_or(QString()), QString::fromLatin1(standin::seed_workspace::kBoutiqueDouala).toLower());
        // The conversation's commerce check runs before the call and again inside it.
        QCOMPARE(s.calls(ombrevorepo::kContext), 2);
        const Json firstBody = s.lastBody(ombrevorepo::kBootstrap);
        // Null revisions tell the server that the client holds nothing to compare with.
        QVERIFY(firstBody["p_settings_revision"].is_null() && firstBody["p_catalog_revision"].is_null());

        // A new repository object for the same conversation: the revisions it sends can only come
        // from the shared cache, not from the first repository.
        const OmbrevoBootstrap second = await(s.repository(s.douala())->loadBootstrap(std::nullopt));
        const Json secondBody = s.lastBody(ombrevorepo::kBootstrap);
        QVERIFY(secondBody["p_settings_revision"].is_string() && secondBody["p_catalog_revision"].is_string());
        // The answer to a matching revision leaves these parts out, so the three formations and
        // the 45 days are filled in from the cache.
        QCOMPARE(second.catalog.formations.size(), 3);
        QCOMPARE(second.settings.maxDelayDays, 45);
        // A hit carries no settings and no catalogue.
        const QList<standin::Request> calls = s.server->requestsTo(QStringLiteral("/rest/v1/rpc/") + ombrevorepo::kBootstrap);
        // Both loads reached the server. The cache spares the body of the answer, not the call, so
        // a changed revision is still noticed.
        QCOMPARE(calls.size(), 2);

        // An owner-page repository makes no commerce call.
        const int before = s.calls(ombrevorepo::kContext);
        QCOMPARE(await(s.repository(std::nullopt)->loadCatalogTargets()).formations.size(), 3);
        QCOMPARE(s.calls(ombrevorepo::kContext), before);
    }

    void identicalPreviewsInFlightShareOneCall() {
        OmbrevoStandin s;
        const auto repository = s.repository(s.douala());
        // Both calls are started before the event loop is spun, so the second finds the first
        // still in flight. Awaiting the first one here would end the sharing and make two calls.
        auto first = ombrevoStart(repository->previewCountryOffer(ombrevorepo::request(s.douala())));
        auto second = ombrevoStart(repository->previewCountryOffer(ombrevorepo::request(s.douala())));
        QVERIFY(spinUntil([&] { return first->done && second->done; }));
        QVERIFY2(!first->error, qPrintable(ombrevoFailure(first->error)));
        QCOMPARE(s.calls(ombrevorepo::kPreview), 1);
        // Both callers receive a result of their own from the single call.
        QCOMPARE(first->value->copyText, second->value->copyText);
        QVERIFY(first->value->copyText.contains(QStringLiteral("3 tranches")));
        QVERIFY(!json::member(json::member(first->value->raw, "price_basis"), "observed_at").is_null());
        // The first request for this body has no cached preview, hence no revision.
        QVERIFY(s.lastBody(ombrevorepo::kPreview)["p_revision"].is_null());

        // After it ended, the same request asks again with the cached revision, and is answered
        // without the preview body, which the client takes from its cache.
        const OmbrevoPreview third = await(repository->previewCountryOffer(ombrevorepo::request(s.douala())));
        // Sharing lasts only while a call is in flight; a later identical request goes to the
        // server again.
        QCOMPARE(s.calls(ombrevorepo::kPreview), 2);
        QVERIFY(s.lastBody(ombrevorepo::kPreview)["p_revision"].is_string());
        QCOMPARE(third.copyText, first->value->copyText);
        // Another request is another entry.
        const OmbrevoPreview other = await(repository->previewCountryOffer(ombrevorepo::request(s.douala(), 20, "1T")));
        // Discount 20 and mode 1T change the body, tranche_count included (1 instead of 3). The
        // revision cached for the first body must not be sent for this one, or a match would bring
        // back the wrong preview.
        QVERIFY(s.lastBody(ombrevorepo::kPreview)["p_revision"].is_null());
        QVERIFY(other.copyText != third.copyText);
    }

    void aNinthContextEvictsTheLeastRecentlyUsed() {
        OmbrevoStandin s;
        const QStringList conversations = s.conversations().mid(0, 9);
        QCOMPARE(conversations.size(), 9);
        // Eight conversations fill the cache exactly. Each goes through its own repository, so the
        // entries add up only because the cache is shared.
        for (const QString &id : conversations.mid(0, 8)) await(s.repository(id)->loadBootstrap(std::nullopt));
        OmbrevoSessionCache &cache = OmbrevoSessionCache::shared();
        QCOMPARE(cache.size(), 8);
        // Touching the oldest makes it the most recent: the second one goes when a ninth comes.
        await(s.repository(conversations.at(0))->loadBootstrap(std::nullopt));
        // By last use the entries now stand as 1, 2, 3, 4, 5, 6, 7, 0. Loading 8 drops the front
        // one, index 1, and leaves 2, 3, 4, 5, 6, 7, 0, 8.
        await(s.repository(conversations.at(8))->loadBootstrap(std::nullopt));
        QCOMPARE(cache.size(), 8);
        // The conversation ids are searched for inside the keys, so the test does not depend on
        // what else a key holds.
        const QString joined = cache.keys().join(QLatin1Char('|'));
        QVERIFY(joined.contains(conversations.at(0)));
        QVERIFY(!joined.contains(conversations.at(1)));
        QVERIFY(joined.contains(conversations.at(8)));
        // `keys()` runs from the least to the most recently used, so the newest entry is last.
        QVERIFY(cache.keys().last().contains(conversations.at(8)));
    }

    void refusalsAndFailuresReadAsFixedTexts_data() {
        QTest::addColumn<QString>("setup");
        // The expected text begins with the error's code where it has one, such as 42501 or
        // PGRST106, followed by a colon and the message.
        QTest::addColumn<QString>("failure");
        QTest::newRow("another conversation") << "other" << "Ombrevo conversation changed";
        QTest::newRow("an id that is no UUID") << "bad-id" << "22P02:invalid input syntax for type uuid: \"pas-un-id\"";
        QTest::newRow("a workspace without the tool") << "no-tool" << "Bad state: Cet outil doit être configuré pour cette workspace.";
        QTest::newRow("no agent of the workspace") << "not-agent" << "42501:permission denied for function kavelin_commerce_context_v1";
        QTest::newRow("schema not exposed")
            << "schema_not_exposed"
            << "PGRST106:Ombrevo RPC failed (PGRST106) for \"ombrevo_preview_cached_v1\": the client attempted to use a non-exposed schema. "
               "Use public wrappers only, apply the latest migration, then reload API schema cache.";
        QTest::newRow("wrapper missing") << "wrapper_missing"
                                         << "42883:Ombrevo wrapper RPC \"ombrevo_preview_cached_v1\" was not found. Migration may be "
                                            "missing or PostgREST schema cache is stale.";
        QTest::newRow("a target without a price") << "no-price"
                                                  << "22023:Aucun tarif positif n’est défini pour cette sélection. Choisissez un autre "
                                                     "élément ou saisissez un prix de base manuel dans Ombrevo.";
        QTest::newRow("an advance above the total") << "advance" << "22023:OMBREVO_ADVANCE_EXCEEDS_TOTAL";
        QTest::newRow("owner settings for an agent") << "owner" << "42501:Accès Ombrevo refusé pour ce compte.";
        QTest::newRow("a preview that hangs") << "preview_hangs" << "timeout";
    }
    void refusalsAndFailuresReadAsFixedTexts() {
        QFETCH(QString, setup);
        QFETCH(QString, failure);
        OmbrevoStandin s;
        QString conversation = s.douala();
        Json body = ombrevorepo::request(conversation);
        // By default the repository and the request body name the same conversation. Each setup
        // below changes one of them, both, or the server's state.
        std::shared_ptr<OmbrevoRepository> repository = s.repository(conversation);
        // Only the body changes. The repository stays bound to the first conversation, and this
        // mismatch is what gets refused.
        if (setup == "other") body["conversation_id"] = s.douala(1).toStdString();
        if (setup == "bad-id") {
            // Here both change together; otherwise the mismatch would be refused before the
            // malformed id is looked at.
            repository = s.repository(QStringLiteral("pas-un-id"));
            body["conversation_id"] = "pas-un-id";
        }
        if (setup == "no-tool") {
            // A conversation of a different workspace, set in both the repository and the body so
            // that only the workspace's missing tool can fail.
            conversation = s.conversations(standin::seed_workspace::kServiceClientYaounde).value(0);
            repository = s.repository(conversation);
            body["conversation_id"] = conversation.toStdString();
        }
        if (setup == "not-agent") {
            const QString user = s.client->auth().currentSession()->userId();
            // Only the agent row of this user in this workspace goes. The session stays signed in,
            // so the refusal comes from the lost membership and not from the sign-in.
            s.server->deleteRows(
                QStringLiteral("agents"),
                [user](const Json &row) {
                    return standin::rows::rawText(row, "user_id") == user &&
                           standin::rows::rawText(row, "workspace_id").toLower() ==
                               QString::fromLatin1(standin::seed_workspace::kBoutiqueDouala).toLower();
                },
                QStringLiteral("chat"));
        }
        if (setup == "schema_not_exposed" || setup == "wrapper_missing" || setup == "preview_hangs")
            standin::ombrevo_rpcs::setSwitch(*s.server, setup, true);
        // The target becomes a sub-module, a kind with no price to start from; module and
        // sub-module ids are filled in to match it.
        if (setup == "no-price") {
            body["target_kind"] = "submodule";
            body["module_id"] = "0b0e2000-0000-4000-8000-000000000001";
            body["submodule_id"] = "0b0e3000-0000-4000-8000-000000000002";
        }
        // Far above the 437500 that the error's details give as the maximum.
        if (setup == "advance") body["advance_fcfa"] = 5'000'000;
        if (setup == "owner") {
            // This call belongs to the owner's pages, so it uses a repository without a
            // conversation and returns before the preview steps below.
            QCOMPARE(ombrevoFailureOf(s.repository(std::nullopt)->loadOwnerSettings()), failure);
            return;
        }
        auto running = ombrevoStart(repository->previewCountryOffer(body));
        if (setup == "preview_hangs") {
            // The clock moves only after the request has reached the server; moved earlier, the 15
            // seconds could pass before the call's time limit had begun to run.
            QVERIFY(spinUntil([&] { return s.calls(ombrevorepo::kPreview) == 1; }));
            s.clock->advance(seconds(15));
        }
        QVERIFY(spinUntil([&] { return running->done; }));
        QCOMPARE(ombrevoFailure(running->error), failure);
        if (setup == "advance") {
            try {
                // The error is held as an exception pointer, so it is thrown again to reach its
                // typed fields. The limit is carried in `details`, which the text compared above
                // does not include.
                std::rethrow_exception(running->error);
            } catch (const supabase::PostgrestException &e) {
                QCOMPARE(e.details, QStringLiteral("maximum_advance_fcfa=437500"));
            }
        }
    }

    // A preview of a million lines: its lines past the bound are never read, and the preview is
    // made on a worker thread.
    void aFloodOfLinesIsReadNoFurtherThanItsBound() {
        OmbrevoStandin s;
        const auto repository = s.repository(s.douala());
        QByteArray body = R"({"revision":"r1","validated_at":"2026-01-01T00:00:00Z","preview":{"message_blocks":{"lines":[)";
        constexpr int kLines = 1'000'000;
        // The first line takes 3 bytes and each further one 4 with its comma, so the lines need 3
        // + 999999 × 4 = 3999999 bytes and the closing brackets 4 more. The reserve covers this
        // and avoids repeated growth.
        body.reserve(body.size() + kLines * 4 + 8);
        for (int i = 0; i < kLines; ++i) body += i ? ",\"l\"" : "\"l\"";
        body += "]}}}";
        s.server->onRpc(ombrevorepo::kPreview, [&body](const standin::Request &) {
            standin::Response answer;
            answer.body = body;
            answer.headers.insert("content-type", "application/json");
            return answer;
        });
        // The counter may already have moved in earlier tests, so only its growth during this call
        // is checked.
        const int offThread = kavelin::services::boundedRecordsOffThread();
        const OmbrevoPreview preview = await(repository->previewCountryOffer(ombrevorepo::request(s.douala())));
        // A million lines are sent and exactly 1000 are kept; the surplus is cut off without
        // failing the preview.
        QCOMPARE(preview.lines.size(), qsizetype(1000));
        QVERIFY(kavelin::services::boundedRecordsOffThread() > offThread);
    }

    // A change of user between the request and its answer refuses the answer, and empties the
    // session cache.
    void aSignOutBeforeTheAnswerRefusesIt() {
        OmbrevoStandin s;
        const auto repository = s.repository(s.douala());
        await(repository->loadBootstrap(std::nullopt));
        // One entry has to be present here, or finding the cache empty later would prove nothing.
        QCOMPARE(OmbrevoSessionCache::shared().size(), 1);
        supabase::SupabaseClient *client = s.client.get();
        // The sign-out happens inside the server's handler, when the request has arrived but its
        // answer has not gone out. That is the only moment this test is about.
        s.server->onRpc(ombrevorepo::kPreview, [client](const standin::Request &) {
            (void)client->auth().signOut();
            // The answer is an ordinary one with a revision and a preview, so the refusal must
            // come from the change of user and not from its content.
            return standin::Response::json(Json{{"revision", "r1"}, {"validated_at", "2026-01-01T00:00:00Z"}, {"preview", Json::object()}});
        });
        QCOMPARE(ombrevoFailureOf(repository->previewCountryOffer(ombrevorepo::request(s.douala()))), QStringLiteral("Ombrevo account changed"));
        // The cache may be emptied a little after the call has failed, so the test waits for it
        // instead of checking at once.
        QVERIFY(spinUntil([] { return OmbrevoSessionCache::shared().size() == 0; }));
        // The commerce check refuses first, with its own text.
        QCOMPARE(ombrevoFailureOf(repository->loadBootstrap(std::nullopt)), QStringLiteral("Bad state: Le compte actif a changé."));
    }

    void preferenceWritesRunInOrderPastAFailure() {
        OmbrevoStandin s;
        const auto repository = s.repository(s.douala());
        await(repository->loadBootstrap(std::nullopt)); // learns the workspace
        // Nothing is queued before the first save, so a later pending value can only come from the
        // saves below.
        QVERIFY(!OmbrevoPreferenceWrites::pending(*repository));
        // The first write is refused (its options are no object); the next two still go, in order.
        auto first = ombrevoStart(OmbrevoPreferenceWrites::save(repository, Json("pas un objet"), s.douala()));
        // Started without waiting for the first, so the writes queue behind each other. Awaiting
        // each one would give the same order without testing the chain.
        auto second = ombrevoStart(OmbrevoPreferenceWrites::save(repository, Json{{"discount_percent", 20}}, s.douala()));
        auto third = ombrevoStart(OmbrevoPreferenceWrites::save(repository, Json{{"discount_percent", 30}}, s.douala()));
        // `pending` gives the newest queued options, 30, although the earlier writes have not
        // finished; a reader sees the user's latest choice.
        OMBREVO_COMPARE_JSON(OmbrevoPreferenceWrites::pending(*repository).value_or(Json()), (Json{{"discount_percent", 30}}));
        QVERIFY(spinUntil([&] { return third->done; }));
        // Waiting for the third alone is enough: because the chain runs in order, the first two
        // must have ended by then, the failed one included.
        QVERIFY(first->done && second->done);
        QVERIFY(first->error && !second->error && !third->error);
        // Once the chain has drained, the pending value is dropped and the stored preferences
        // count again.
        QVERIFY(!OmbrevoPreferenceWrites::pending(*repository));
        QStringList sent;
        for (const standin::Request &request : s.server->requestsTo(QStringLiteral("/rest/v1/rpc/") + ombrevorepo::kSave))
            sent << QString::fromUtf8(json::dump(request.json().value_or(Json())["p_options"]));
        // The refused write reached the server too. It appears as a quoted JSON string, which is
        // why it is no object.
        QCOMPARE(sent, (QStringList{"\"pas un objet\"", "{\"discount_percent\":20}", "{\"discount_percent\":30}"}));
        // The stored preferences come back with the next bootstrap.
        OMBREVO_COMPARE_JSON(await(s.repository(s.douala())->loadBootstrap(std::nullopt)).preferences, (Json{{"discount_percent", 30}}));
    }

    void theOwnerReadsAndSavesTheOfferSettings() {
        OmbrevoStandin s;
        s.setRole("owner");
        const auto repository = s.repository(std::nullopt);
        const Json settings = await(repository->loadOwnerSettings());
        // One text variant is seeded; the count of 2 at the end shows that saving under a new key
        // adds one and replaces none.
        QCOMPARE(settings["text_variants"].size(), size_t(1));
        QCOMPARE(await(repository->loadPriceLadder(OmbrevoTargetKind::formation)), (QList<double>{350000, 400000, 450000}));
        QVERIFY(await(repository->loadPriceLadder(OmbrevoTargetKind::submodule)).isEmpty());
        // Returns the number of prices stored. They are sent as 120000, 90000 and read back in
        // ascending order as 90000, 120000.
        QCOMPARE(await(repository->savePriceLadder({120000, 90000}, OmbrevoTargetKind::module)), 2);
        QCOMPARE(await(repository->loadPriceLadder(OmbrevoTargetKind::module)), (QList<double>{90000, 120000}));
        // The message is the same as for a preview without a price, but the code is 23514 here and
        // 22023 there, so the two can be told apart by code only.
        QCOMPARE(ombrevoFailureOf(repository->savePriceLadder({-5}, OmbrevoTargetKind::module)),
                 QStringLiteral("23514:Aucun tarif positif n’est défini pour cette sélection. Choisissez un autre élément ou saisissez un "
                                "prix de base manuel dans Ombrevo."));
        const Json relance = await(repository->saveRelanceSettings(Json{{"enabled", false}}));
        OMBREVO_COMPARE_JSON(relance, (Json{{"enabled", false}}));
        // Reading again must give what the save returned, so the returned value can be used
        // without a second load.
        OMBREVO_COMPARE_JSON(await(repository->loadRelanceSettings()), relance);
        OmbrevoRepository::TextVariant variant;
        variant.variantKey = QStringLiteral("offer_plain_detailed");
        variant.templateText = QStringLiteral("{{target}}");
        variant.locale = QStringLiteral("fr");
        variant.audience = QStringLiteral("customer");
        variant.channel = QStringLiteral("whatsapp");
        // Blank text counts as not set: the two spaces are stored as null, as checked on the saved
        // variant.
        variant.detailMode = QStringLiteral("  ");
        variant.trancheCount = 3;
        const Json saved = await(repository->saveTextVariant(variant));
        QVERIFY(saved["detail_mode"].is_null());
        OMBREVO_COMPARE_JSON(saved["tranche_count"], Json(3));
        QCOMPARE(await(repository->loadOwnerSettings())["text_variants"].size(), size_t(2));
    }

    void snapshotsAreSavedAndListedNewestFirst() {
        OmbrevoStandin s;
        const auto repository = s.repository(s.douala());
        // The limit of 50 is above the 34 seeded snapshots, so the full list comes back and the
        // counts can be compared exactly.
        const QList<OmbrevoSnapshot> seeded = await(repository->listSnapshots(s.douala(), 50));
        QCOMPARE(seeded.size(), 34);
        QVERIFY(seeded.at(0).createdAt > seeded.at(1).createdAt);
        // Code that reads a snapshot must allow for a payload without `input_payload`.
        QVERIFY(!seeded.at(2).pricingPayload.contains("input_payload")); // the legacy one
        // The clock moves on so that the new snapshot is later than the seeded ones and has to
        // come first in the list.
        s.clock->advance(seconds(5));
        // `copy_text` comes back as the snapshot's message text and `request` as `input_payload`
        // inside its pricing payload.
        const QString id = await(repository->createOfferSnapshot(s.douala(), false, Json{{"copy_text", "Offre"}, {"request", Json{{"discount_percent", 5}}}}));
        QVERIFY(!id.isEmpty());
        const QList<OmbrevoSnapshot> listed = await(repository->listSnapshots(s.douala(), 50));
        QCOMPARE(listed.size(), 35);
        QCOMPARE(listed.at(0).messageText, QStringLiteral("Offre"));
        OMBREVO_COMPARE_JSON(listed.at(0).pricingPayload["input_payload"], (Json{{"discount_percent", 5}}));
    }

    // The countries an offer may use: the conversation's commerce context; without a
    // conversation, the pricing product's active countries, from its view when the RPC is absent.
    void theCountriesComeFromTheContextOrThePricingProduct_data() {
        QTest::addColumn<bool>("bound");
        QTest::addColumn<bool>("rpcAbsent");
        // The codes are compared as one joined string, so their order is part of the expectation.
        QTest::addColumn<QString>("codes");
        QTest::newRow("a conversation") << true << false << "CM,CI,SN,GA";
        QTest::newRow("the pricing product") << false << false << "CM,SN,CI,GA,FR,GN,US,CA";
        // The same eight countries as from the RPC, in reverse order, so a caller must not rely on
        // one fixed order.
        QTest::newRow("its view, highest id first") << false << true << "CA,US,GN,FR,GA,CI,SN,CM";
    }
    void theCountriesComeFromTheContextOrThePricingProduct() {
        QFETCH(bool, bound);
        QFETCH(bool, rpcAbsent);
        QFETCH(QString, codes);
        OmbrevoStandin s;
        if (rpcAbsent) standin::ombrevo_rpcs::setSwitch(*s.server, QStringLiteral("countries_absent"), true);
        QStringList got;
        for (const galbern::GalbernCountry &country : await(s.repository(bound ? std::optional<QString>(s.douala()) : std::nullopt)->loadGalbernCountries()))
            got << country.iso2;
        QCOMPARE(got.join(QLatin1Char(',')), codes);
        // A bound repository never asks this RPC. An unbound one asks it once, also when it is
        // absent, because only that failure leads to the view.
        QCOMPARE(s.calls(QStringLiteral("galbern_get_countries")), bound ? 0 : 1);
    }
};

// The class carries Q_OBJECT inside a .cpp file, so its .moc file is included below, after the
// full definition.
KAVELIN_TEST(OmbrevoRepositoryTest)
#include "ombrevo_repository_test.moc"
