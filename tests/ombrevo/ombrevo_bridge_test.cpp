#include "support/test_registry.h"

#include "ombrevo_fixture.h"

#include "offers/ombrevo_insert_action.h"
#include "offers/ombrevo_quick_offer.h"
#include "country_sequence/kavelin_commerce_client.h"
#include "runtime/async/shared_completion.h"

#include <QTest>

using namespace kavelin::ombrevo;

// The offer's ways into a conversation: one insertion at a time behind the composer's guard,
// notices routed to the sheet only while its action runs, and the quick offer of one plan.
class OmbrevoBridgeTest final : public QObject {
    Q_OBJECT
private slots:
    void anInsertionIsRefusedUnlessEveryCheckHolds_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("inserted");
        QTest::newRow("every check holds") << "" << true;
        // Leaving the guard unset skips authorisation, not the other checks: the run still goes
        // through validation and inserts.
        QTest::newRow("no guard is still validated") << "unguarded" << true;
        QTest::newRow("unmounted") << "unmounted" << false;
        QTest::newRow("not ready") << "not-ready" << false;
        QTest::newRow("nothing to insert into") << "no-insert" << false;
        QTest::newRow("authorisation refused") << "refused" << false;
        QTest::newRow("left while authorising") << "left" << false;
        QTest::newRow("validation failed") << "invalid" << false;
        QTest::newRow("not ready after validation") << "stale-after-validation" << false;
        QTest::newRow("a blank text") << "blank" << false;
    }
    void anInsertionIsRefusedUnlessEveryCheckHolds() {
        QFETCH(QString, setup);
        QFETCH(bool, inserted);
        // Both flags are captured by reference, so a step can change the answer of a later check
        // in the middle of a run.
        bool current = true, ready = setup != "not-ready";
        QStringList texts;
        int done = 0;
        OmbrevoInsertAction::Steps steps;
        if (setup != "unguarded")
            steps.guard = OmbrevoInsertGuard{[&]() -> Task<bool> {
                                                 // Authorisation itself still answers true here, so
                                                 // this row is refused only if the guard's second
                                                 // callback is asked again afterwards.
                                                 if (setup == "left") current = false;
                                                 co_return setup != "refused";
                                             },
                                             [&current] { return current; }};
        if (setup != "no-insert") steps.insert = [&texts](QString t) { texts << t; };
        steps.isMounted = [&setup] { return setup != "unmounted"; };
        steps.isReady = [&ready] { return ready; };
        // The spaces around the text are deliberate: the inserted text is expected without them,
        // and a text of nothing but spaces counts as nothing to insert.
        steps.readText = [&setup] { return setup == "blank" ? QStringLiteral("  ") : QStringLiteral("  Offre 3T  "); };
        steps.validate = [&]() -> Task<bool> {
            // Validation succeeds in this row, but readiness drops while it runs; a run that asked
            // isReady just once, at the start, would wrongly insert.
            if (setup == "stale-after-validation") ready = false;
            co_return setup != "invalid";
        };
        steps.onInserted = [&done] { ++done; };
        OmbrevoInsertAction action;
        QCOMPARE(await(action.run(steps)), inserted);
        // A refused run must leave no trace: no text in the composer and no call of onInserted.
        QCOMPARE(texts, inserted ? QStringList{QStringLiteral("Offre 3T")} : QStringList{});
        QCOMPARE(done, inserted ? 1 : 0);
        QVERIFY(!action.busy());
    }

    // The first run is parked inside its validation, which keeps the action busy for as long as
    // the test wants.
    void oneInsertionAtATimeAndFailuresReleaseIt() {
        OmbrevoInsertAction action;
        SharedCompletion<bool> gate;
        OmbrevoInsertAction::Steps steps;
        steps.insert = [](QString) {};
        steps.isMounted = [] { return true; };
        steps.isReady = [] { return true; };
        steps.readText = [] { return QStringLiteral("Offre"); };
        // The captured gate shares its completion with the one outside, so failing that one below
        // ends the wait in here.
        steps.validate = [gate]() -> Task<bool> { co_return co_await gate; };
        auto first = ombrevoStart(action.run(steps));
        QVERIFY(action.busy());
        // The second run has to be turned away before validation; otherwise it would wait at the
        // same closed gate as the first.
        QVERIFY(!await(action.run(steps)));
        // The exception travels from the gate through validate into the run, which must clear the
        // busy state on its way out or no later insertion could start.
        gate.fail(std::make_exception_ptr(std::runtime_error("boom")));
        QVERIFY(first->done && first->error);
        QVERIFY(!action.busy());
    }

    // A notice raised while the sheet's action runs goes to the sheet; before, after, or once the
    // action failed, it does not.
    void noticesAreRoutedOnlyWhileTheActionRuns() {
        OmbrevoFeedbackScope scope;
        QStringList sheet;
        // The result of route tells whether a running action's sink took the notice; with no
        // action running it is false and the sheet stays empty.
        QVERIFY(!scope.route(QStringLiteral("avant")));
        SharedCompletion<bool> gate;
        // The action suspends at the gate, so control returns here with the sink still in place.
        auto running = ombrevoStart(scope.run([gate]() -> Task<bool> { co_return co_await gate; }, [&sheet](QString n) { sheet << n; }));
        QVERIFY(scope.route(QStringLiteral("Un brouillon est présent.")));
        gate.complete(true);
        QVERIFY(running->done && *running->value);
        QVERIFY(!scope.route(QStringLiteral("après")));
        // The synchronous variant: the notice is raised from inside the action itself, the only
        // time its sink is in place.
        scope.runNow([&scope] { QVERIFY(scope.route(QStringLiteral("pendant"))); }, [&sheet](QString n) { sheet << n; });
        QVERIFY(!scope.route(QStringLiteral("fini")));
        // The catch keeps the throw from ending the test, so the check after it can show that a
        // failed action stops the routing too.
        try {
            scope.runNow([] { throw std::runtime_error("boom"); }, [&sheet](QString n) { sheet << n; });
        } catch (const std::runtime_error &) {
        }
        QVERIFY(!scope.route(QStringLiteral("après l’échec")));
        QCOMPARE(sheet, (QStringList{QStringLiteral("Un brouillon est présent."), QStringLiteral("pendant")}));
    }

    void theQuickOfferComputesOnePlan_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("delay");
        QTest::addColumn<QString>("failure");
        QTest::newRow("one tranche") << "" << "1T" << 14 << "";
        QTest::newRow("three tranches") << "" << "3T" << 14 << "";
        // The usual 14 days are cut to the maximum of 10, which one tranche allows. Three tranches
        // need at least 14 days, so under the same maximum no delay is left and the offer fails.
        QTest::newRow("a maximum of 10 days") << "max10" << "1T" << 10 << "";
        QTest::newRow("a maximum below the minimum") << "max10" << "3T" << 0 << "Délai indisponible";
        QTest::newRow("a shared dial code without a hint") << "shared" << "1T" << 0 << "Pays ou formation indisponible";
        QTest::newRow("a preview for another country") << "other-country" << "1T" << 14 << "Offre indisponible";
        QTest::newRow("the conversation left") << "left" << "1T" << 0 << "Conversation changed";
    }
    void theQuickOfferComputesOnePlan() {
        QFETCH(QString, setup);
        QFETCH(QString, mode);
        QFETCH(int, delay);
        QFETCH(QString, failure);
        OmbrevoStandin s;
        if (setup == "max10") {
            Json rows = s.server->tableRows(QStringLiteral("ombrevo_settings"));
            rows[0]["settings"]["advance_rules"]["max_delay_days"] = 10;
            s.server->setTable(QStringLiteral("ombrevo_settings"), rows);
        }
        if (setup == "shared") {
            // Two of the conversation's countries on one dial code.
            Json rows = s.server->tableRows(QStringLiteral("commerce_countries"));
            // The phone used below starts with +237, which now fits both CM and SN. The two other
            // fields of the country context are empty, so nothing breaks the tie and the offer
            // must refuse to guess.
            for (Json &row : rows)
                if (standin::rows::rawText(row, "code_iso2") == QLatin1String("SN")) row["phone_code"] = "237";
            s.server->setTable(QStringLiteral("commerce_countries"), rows);
        }
        if (setup == "other-country") standin::ombrevo_rpcs::setSwitch(*s.server, QStringLiteral("preview_other_country"), true);
        int checks = 0;
        // In the "left" row the first two checks answer true and the third false, so the
        // conversation changes partway through prepare, not before it. In the other rows the
        // counter is not touched.
        OmbrevoQuickOffer quick(s.repository(s.douala()), [&] { return setup != "left" || ++checks < 3; }, *s.clock);
        const OmbrevoConversationCountry country{std::nullopt, QStringLiteral("+237 6 99 00 11 22"), std::nullopt};
        const std::exception_ptr error = awaitError(quick.prepare(s.douala(), OmbrevoTrancheModeX::fromDb(mode), country));
        QCOMPARE(ombrevoFailure(error), failure);
        // Failing rows end here, so the delay they list is not compared.
        if (!failure.isEmpty()) return;
        // The request is checked, not just the text, because the delay, plan and country the quick
        // offer chose by itself show there.
        const Json body = s.lastBody(QStringLiteral("ombrevo_preview_cached_v1"))["p_request"];
        OMBREVO_COMPARE_JSON(body["delay_days"], Json(delay));
        OMBREVO_COMPARE_JSON(body["tranche_mode"], Json(mode.toStdString()));
        OMBREVO_COMPARE_JSON(body["country_iso2"], Json("CM"));
        OMBREVO_COMPARE_JSON(body["include_payment"], Json(true));
        OMBREVO_COMPARE_JSON(body["formation_id"], Json("0b0e1000-0000-4000-8000-000000000001"));
        // The first call was awaited for its error alone, so a second one fetches the text; the
        // payment section in it answers the include_payment flag sent.
        const QString text = await(quick.prepare(s.douala(), OmbrevoTrancheModeX::fromDb(mode), country));
        QVERIFY(text.contains(QStringLiteral("*MOYEN DE PAIEMENT*")));
    }

    // The workspace inbox's composer has no phone of its own: the quick offer's country comes
    // from the commerce context alone, which must find it for every seeded WhatsApp number,
    // whether the number was stored as the contact's phone or only as the conversation's handle.
    void theQuickOfferFindsTheCountryOfASeededWhatsAppConversation_data() {
        QTest::addColumn<QString>("conversation");
        QTest::newRow("Jean Mbarga, by his handle") << QStringLiteral("c0a80001-0000-4000-8000-000000000001");
        QTest::newRow("Brice Onana, by his phone") << QStringLiteral("c0a80001-0000-4000-8000-0000000000a3");
    }
    void theQuickOfferFindsTheCountryOfASeededWhatsAppConversation() {
        QFETCH(QString, conversation);
        FakeClock clock;
        standin::StandinServer server(clock);
        // The client options are taken from the server, so it has to be listening before the
        // client is built.
        QVERIFY(server.listen(0));
        server.loadSeed();
        supabase::SupabaseClient client(standinClientOptions(server, clock));
        await(client.auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("kavelin-local")));
        // This cache is shared across the process; entries left by an earlier test could otherwise
        // answer in place of this server.
        OmbrevoSessionCache::shared().clear();
        kavelin::message::KavelinCommerceClient commerce(&client, conversation);
        const kavelin::message::KavelinCommerceContext context = await(commerce.load());
        QCOMPARE(context.detectedIso2.value_or(QString()), QStringLiteral("CM"));
        auto repository = std::make_shared<OmbrevoRepository>(&client, clock, conversation);
        OmbrevoQuickOffer quick(repository, [] { return true; }, clock);
        // Phone and last field stay empty on purpose, leaving the country found by the commerce
        // context as the sole clue.
        const OmbrevoConversationCountry country{context.detectedIso2, std::nullopt, std::nullopt};
        const QString text = await(quick.prepare(conversation, OmbrevoTrancheMode::t2, country));
        QVERIFY(text.contains(QStringLiteral("*MOYEN DE PAIEMENT*")));
        const QList<standin::Request> previews = server.requestsTo(QStringLiteral("/rest/v1/rpc/ombrevo_preview_cached_v1"));
        QVERIFY(!previews.isEmpty());
        // A body that is not JSON turns into an empty object, so the comparison fails instead of
        // reading a missing value.
        OMBREVO_COMPARE_JSON(previews.last().json().value_or(Json::object())["p_request"]["country_iso2"], Json("CM"));
    }
};

// A Q_OBJECT class declared in a source file needs its moc file included after the class, hence
// the include that follows.
KAVELIN_TEST(OmbrevoBridgeTest)
#include "ombrevo_bridge_test.moc"
