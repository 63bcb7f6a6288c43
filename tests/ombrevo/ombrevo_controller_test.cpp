#include "support/test_registry.h"

#include "ombrevo_fixture.h"

#include "offers/ombrevo_controller.h"
#include "offers/ombrevo_live_preview.h"
#include "plugin_api/app_lifecycle.h"
#include "ui/foreground_state.h"

#include <QTest>

using namespace kavelin::ombrevo;

namespace ombrevoctl {

const QString kPreview = QStringLiteral("ombrevo_preview_cached_v1");
const QString kSave = QStringLiteral("ombrevo_save_preferences_v1");
const QString kBootstrap = QStringLiteral("ombrevo_bootstrap_cached_v1");

// A lifecycle a test moves between foreground and background.
struct ScriptedLifecycle final : AppLifecycle {
    AppLifecycleState now = AppLifecycleState::resumed;
    // There is one slot: a second registration replaces the first, and ending either subscription
    // empties it.
    std::function<void(AppLifecycleState)> listener;
    AppLifecycleState state() const override { return now; }
    // The subscription captures this object, so the lifecycle has to outlive it.
    Subscription onChanged(std::function<void(AppLifecycleState)> l) override {
        listener = std::move(l);
        return Subscription([this] { listener = nullptr; });
    }
    void set(AppLifecycleState state) {
        // The state is stored before the listener runs, so a listener that asks state() sees the
        // new value.
        now = state;
        if (listener) listener(state);
    }
};

struct Harness {
    OmbrevoStandin s;
    std::shared_ptr<OmbrevoRepository> repository;
    std::unique_ptr<OmbrevoController> controller;

    explicit Harness(bool owner = false) {
        // The role is set before the repository exists, so everything loaded later is loaded as
        // the owner.
        if (owner) s.setRole("owner");
        // An owner works without a conversation, an agent within the seeded one; boot makes the
        // same choice.
        repository = s.repository(owner ? std::nullopt : std::optional<QString>(s.douala()));
        controller = std::make_unique<OmbrevoController>(owner, repository, *s.clock);
    }
    // Bootstrap includes the first preview, so a call count taken after boot already contains one
    // preview.
    void boot() { await(controller->bootstrap(false, controller->ownerMode ? std::nullopt : std::optional<QString>(s.douala()))); }
    // Waits for the preview calls in flight to settle (loopback I/O only).
    bool settle() { return spinUntil([this] { return !controller->previewLoading && !controller->loading; }); }
};

} // namespace ombrevoctl

// The offer controller against the stand-in, on the fake clock: bootstrap, stale answers, the
// advance policy, the input checks, option clamps, automatic saving, the live re-check,
// countries, snapshots and the owner saves.
class OmbrevoControllerTest final : public QObject {
    Q_OBJECT
private slots:
    void aNewControllerHasTheDefaults() {
        ombrevoctl::Harness h;
        OmbrevoController &c = *h.controller;
        QCOMPARE(c.targetKind, OmbrevoTargetKind::formation);
        QCOMPARE(c.discountPercent, 10.0);
        QCOMPARE(c.trancheMode, OmbrevoTrancheMode::t1);
        QCOMPARE(c.trancheCount, 1);
        QCOMPARE(c.delayDays, 14);
        QCOMPARE(c.currencyCode, QStringLiteral("FCFA"));
        QCOMPARE(c.countryIso2, QStringLiteral("CM"));
        QCOMPARE(c.styleMode, QStringLiteral("offer_plain"));
        QCOMPARE(c.genderMode, QStringLiteral("male"));
        QCOMPARE(c.previewSplitRatio, 0.45);
        // Nothing has been loaded yet, so there are no settings and no preview that could be used.
        QVERIFY(!c.galbernEnabled && !c.persona && !c.settingsLoaded());
        QVERIFY(!c.canUsePreview());
        // Pins the number of values a preview depends on, so that adding or dropping one is
        // noticed here.
        QCOMPARE(c.previewInputs().size(), size_t(28));
    }

    void theDelayMustLieWithinThePlansBounds_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("dayStep");
        QTest::addColumn<QString>("error");
        // Both bounds are inclusive: 7 and 30 pass, 6 does not. Two tranches raise the minimum to
        // 14, so the 7 days accepted for one tranche are refused.
        QTest::newRow("1T at the minimum") << "1T" << 7 << 7 << "";
        QTest::newRow("1T at the maximum") << "1T" << 30 << 7 << "";
        QTest::newRow("1T below") << "1T" << 6 << 7 << "Le délai doit être compris entre 7 et 30 jours.";
        QTest::newRow("2T at the one-tranche minimum") << "2T" << 7 << 7 << "Le délai doit être compris entre 14 et 30 jours.";
        // A delay of 14 lies within the bounds, yet the step of 0 is reported first, as a broken
        // configuration.
        QTest::newRow("a day step of 0") << "1T" << 14 << 0 << "Configuration du délai invalide.";
    }
    void theDelayMustLieWithinThePlansBounds() {
        QFETCH(QString, mode);
        QFETCH(int, delay);
        QFETCH(int, dayStep);
        QFETCH(QString, error);
        ombrevoctl::Harness h;
        // The harness is not booted: the bounds come from the built-in defaults, not from the
        // settings the server would send, which allow up to 45 days.
        OmbrevoComposerSettings settings = OmbrevoComposerSettings::defaults();
        settings.dayStepDays = dayStep;
        h.controller->composerSettings = std::make_shared<const OmbrevoComposerSettings>(settings);
        h.controller->trancheMode = OmbrevoTrancheModeX::fromDb(mode);
        h.controller->delayDays = delay;
        QCOMPARE(h.controller->delayValidationError().value_or(QString()), error);
    }

    void savedOptionsAreClampedWhenReadBack_data() {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("expected"); // discount, mode, count, country, currency, delay, split
        // Values beyond a limit are brought to it: a discount of 90 becomes 75, a count of 9
        // becomes 5, 99 days become 30 and a split of 0.9 becomes 0.75.
        QTest::newRow("out of range") << "{\"discount_percent\":90,\"tranche_mode\":\"ALL\",\"tranche_count\":9,\"country_iso2\":\"cmr\",\"currency_code\":\"XOF\",\"delay_days\":99,\"preview_split_ratio\":0.9}"
                                      << "75,ALL,5,CM,FCFA,30,0.75";
        // The plan outranks the saved count, so 3T with a count of 1 gives 3. A delay of 21.7
        // loses its fraction, the country is trimmed and put in capitals, and a split that is no
        // number falls back to 0.45.
        QTest::newRow("readable values") << "{\"discount_percent\":20,\"tranche_mode\":\"3T\",\"tranche_count\":1,\"country_iso2\":\" sn \",\"currency_code\":\"EUR\",\"delay_days\":21.7,\"preview_split_ratio\":\"x\"}"
                                         << "20,3T,3,SN,EUR,21,0.45";
        QTest::newRow("an empty map") << "{}" << "10,1T,1,CM,FCFA,14,0.45";
        // A wrong type in an id is an error, unlike an unreadable split, which just takes its
        // default.
        QTest::newRow("an id that is no text") << "{\"formation_id\":12}" << "format error";
    }
    void savedOptionsAreClampedWhenReadBack() {
        QFETCH(QString, options);
        QFETCH(QString, expected);
        ombrevoctl::Harness h;
        OmbrevoController &c = *h.controller;
        // None of the saved maps holds an offset, so the 0 expected below shows that reading
        // options resets it and does not keep what was there.
        c.firstPaymentOffsetDays = 7;
        QString got;
        try {
            applyOmbrevoSavedOptions(c, json::readOrThrow(options.toUtf8()));
            // QString::number drops trailing zeros, so 75.0 reads as "75" and the expected column
            // can stay short.
            got = QStringList{QString::number(c.discountPercent), OmbrevoTrancheModeX::wire(c.trancheMode), QString::number(c.trancheCount),
                              c.countryIso2, c.currencyCode, QString::number(c.delayDays), QString::number(c.previewSplitRatio)}
                      .join(QLatin1Char(','));
            QCOMPARE(c.firstPaymentOffsetDays, 0);
        } catch (const OmbrevoFormatError &) {
            // Only this error type is turned into text; another exception would pass the handler
            // and fail the row.
            got = QStringLiteral("format error");
        }
        QCOMPARE(got, expected);
    }

    void theBootstrapComputesTheOfferForTheDefaultFormation() {
        ombrevoctl::Harness h;
        h.boot();
        OmbrevoController &c = *h.controller;
        QVERIFY2(!c.previewError, qPrintable(c.previewError.value_or(QString())));
        // No target was chosen before the boot; the controller picks the formation and the module
        // itself.
        QCOMPARE(c.formationId.value_or(QString()), QStringLiteral("0b0e1000-0000-4000-8000-000000000001"));
        QCOMPARE(c.moduleId.value_or(QString()), QStringLiteral("0b0e2000-0000-4000-8000-000000000001"));
        QVERIFY(c.settingsLoaded() && c.autoSaveEnabled && !c.loading);
        QVERIFY(c.canUsePreview());
        QVERIFY(c.preview.copyText.contains(QStringLiteral("Formation START 2026")));
        // A change makes the shown preview stale at once, before any answer.
        c.discountPercent = 20;
        // The field was written without calling any method, so currency has to be found by
        // comparing inputs and cannot rest on a flag set by the setters.
        QVERIFY(!c.hasCurrentPreview());
    }

    // A later bootstrap owns the state: the earlier one's answer is dropped.
    void aSupersededBootstrapIsIgnored() {
        ombrevoctl::Harness h;
        OmbrevoController &c = *h.controller;
        // Both runs are started before either answer can be handled, so the first is already
        // superseded when its answer arrives.
        auto first = ombrevoStart(c.bootstrap(false, h.s.douala()));
        auto second = ombrevoStart(c.bootstrap(false, h.s.douala()));
        // The superseded run must end as well; dropping its answer may not leave its caller
        // waiting.
        QVERIFY(spinUntil([&] { return first->done && second->done; }));
        // The generation went from 0 to 2, one step for each call; it tells the later run from the
        // earlier one.
        QCOMPARE(c.bootstrapGeneration, 2);
        QVERIFY(!c.loading && c.canUsePreview());
        // Only the second went on to compute the offer.
        QCOMPARE(h.s.calls(ombrevoctl::kBootstrap), 2);
        QCOMPARE(h.s.calls(ombrevoctl::kPreview), 1);
    }

    void aStalePreviewAnswerIsDropped() {
        ombrevoctl::Harness h;
        h.boot();
        OmbrevoController &c = *h.controller;
        // Two setters in a row, with no event handled between them: whichever answer comes last,
        // the one for 15 % must not replace the one for 25 %.
        c.setDiscountPercent(15);
        c.setDiscountPercent(25);
        // The setters refresh the preview by themselves and are not awaited, so the test waits for
        // the loading flags instead.
        QVERIFY(h.settle());
        QCOMPARE(c.discountPercent, 25.0);
        QVERIFY(c.canUsePreview());
        QVERIFY(c.preview.copyText.contains(QStringLiteral("Remise : 25 %")));
    }

    // The server's advance policy: a kept advance must be the one asked; without it the advance
    // is brought to the minimum and to one tranche, and asked once more.
    void theAdvanceFollowsTheServersPolicy_data() {
        QTest::addColumn<QString>("policy");
        QTest::addColumn<double>("asked");
        QTest::addColumn<double>("advance");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("previews");
        // With this policy the server keeps the 50 000 asked, so one request settles the offer.
        QTest::newRow("kept as asked") << "initial_payment_total_v1" << 50000.0 << 50000.0 << "" << 1;
        // Without the policy, 5 000 is raised to the minimum of 97 500, and the corrected amount
        // takes a second request.
        QTest::newRow("raised to the minimum") << "" << 5000.0 << 97500.0 << "" << 2;
        // The total is 486 000 over three tranches, so one tranche is 486 000 / 3 = 162 000; the
        // 200 000 asked is brought down to that and sent again.
        QTest::newRow("lowered to one tranche") << "" << 200000.0 << 162000.0 << "" << 2;
        // An advance above the total is not corrected: 500 000 exceeds 486 000, so it stays as
        // typed, the message explains the limit and no second request follows.
        QTest::newRow("above the total") << "" << 500000.0 << 500000.0
                                         << "Avance demandée : 500 000 FCFA. Rabais appliqué : 0 %. Le total admissible après rabais et arrondi "
                                            "est de 486 000 FCFA. L’avance doit être comprise entre 0 et 486 000 FCFA pour cette offre. "
                                            "Réduisez l’avance ou ajustez le rabais, le prix ou le plan choisi."
                                         << 1;
    }
    void theAdvanceFollowsTheServersPolicy() {
        QFETCH(QString, policy);
        QFETCH(double, asked);
        QFETCH(double, advance);
        QFETCH(QString, error);
        QFETCH(int, previews);
        ombrevoctl::Harness h;
        Json rows = h.s.server->tableRows(QStringLiteral("ombrevo_settings"));
        // The policy is read with the settings during bootstrap, so it has to be in the table
        // before boot.
        rows[0]["settings"]["advance_policy"] = policy.toStdString();
        h.s.server->setTable(QStringLiteral("ombrevo_settings"), rows);
        h.boot();
        OmbrevoController &c = *h.controller;
        // Written directly so that no request starts; the tranche change that follows works with
        // the full price.
        c.discountPercent = 0;
        await(c.setTrancheMode(OmbrevoTrancheMode::t3));
        // Counted after the plan change, so the previews of the boot and of that change stay out
        // of the difference.
        const int before = h.s.calls(ombrevoctl::kPreview);
        c.advanceFcfa = asked;
        await(c.refreshPreview());
        QCOMPARE(c.advanceFcfa, advance);
        QCOMPARE(c.previewError.value_or(QString()), error);
        QCOMPARE(h.s.calls(ombrevoctl::kPreview) - before, previews);
        QCOMPARE(c.canUsePreview(), error.isEmpty());
    }

    void inputsAreCheckedBeforeAnyRequest_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("error");
        // An input still being typed blocks the preview without any message, as nothing is wrong
        // yet; the last row behaves the same while the countries are missing.
        QTest::newRow("a pending input") << "pending" << "";
        QTest::newRow("a manual price of 0") << "price" << "Saisissez un montant FCFA strictement positif.";
        QTest::newRow("an offset of 91 days") << "offset" << "Le décalage doit être compris entre 0 et 90 jours.";
        QTest::newRow("a delay beyond the maximum") << "delay" << "Le délai doit être compris entre 14 et 45 jours.";
        QTest::newRow("a negative advance") << "advance" << "Saisissez une avance valide, positive ou nulle.";
        QTest::newRow("the pricing product without countries") << "countries" << "";
    }
    void inputsAreCheckedBeforeAnyRequest() {
        QFETCH(QString, input);
        QFETCH(QString, error);
        ombrevoctl::Harness h;
        h.boot();
        OmbrevoController &c = *h.controller;
        // Three tranches raise the minimum delay to 14 days, which is why the delay row names 14
        // and not 7.
        await(c.setTrancheMode(OmbrevoTrancheMode::t3));
        const int before = h.s.calls(ombrevoctl::kPreview);
        if (input == "pending") c.setInputPending(OmbrevoControllerState::kAdvanceKey, true);
        if (input == "price") c.sitePriceOverrideFcfa = 0;
        if (input == "offset") c.setFirstPaymentOffsetDays(91);
        if (input == "delay") c.delayDays = 60;
        if (input == "advance") c.advanceFcfa = -1;
        // Setting the field skips the loading that setGalbernEnabled would start, which leaves the
        // controller enabled but without countries.
        if (input == "countries") c.galbernEnabled = true; // before the countries load
        await(c.refreshPreview());
        QCOMPARE(c.previewError.value_or(QString()), error);
        // The server must not have been asked at all, neither by the setters above nor by the
        // refresh.
        QCOMPARE(h.s.calls(ombrevoctl::kPreview), before);
        QVERIFY(!c.canUsePreview());
    }

    // Saving the options: nothing after the bootstrap, one write per burst, a failed write kept
    // for the next flush, dispose writes at once.
    void optionsAreSavedAutomatically() {
        ombrevoctl::Harness h;
        h.boot();
        OmbrevoController &c = *h.controller;
        QVERIFY(h.settle());
        // A full second is well past the 180 ms delay, so values filled in by the bootstrap do not
        // count as changes to save.
        h.s.clock->advance(seconds(1));
        QCOMPARE(h.s.calls(ombrevoctl::kSave), 0);
        c.setShowTwoAndFour(true);
        c.setPreviewSplitRatio(0.6);
        // Stops one clock unit short of the 180 ms that must pass after the last change; no write
        // may have gone out.
        h.s.clock->advance(millis(180) - 1);
        QCOMPARE(h.s.calls(ombrevoctl::kSave), 0);
        h.s.clock->advance(1);
        // The timer fires on the fake clock, but the write is real I/O and needs the event loop to
        // finish.
        QVERIFY(spinUntil([&] { return !c.autoSaving && h.s.calls(ombrevoctl::kSave) == 1; }));
        QCOMPARE(c.autoSaveStatus.value_or(QString()), QStringLiteral("Réglages enregistrés automatiquement"));
        // One body carries both changes, which shows that the burst was merged and not cut down to
        // its last change.
        const Json saved = h.s.lastBody(ombrevoctl::kSave)["p_options"];
        OMBREVO_COMPARE_JSON(saved["show_two_and_four"], Json(true));
        OMBREVO_COMPARE_JSON(saved["preview_split_ratio"], Json(0.6));
        OMBREVO_COMPARE_JSON(saved["first_payment_offset_days"], Json(0));

        standin::ombrevo_rpcs::setSwitch(*h.s.server, QStringLiteral("wrapper_missing"), true);
        c.setPreviewSplitRatio(0.3);
        h.s.clock->advance(millis(180));
        QVERIFY(spinUntil([&] { return h.s.calls(ombrevoctl::kSave) == 2 && !c.autoSaving; }));
        QCOMPARE(c.autoSaveStatus.value_or(QString()), QStringLiteral("Sauvegarde impossible. Réessayez avec l’icône de sauvegarde."));
        standin::ombrevo_rpcs::setSwitch(*h.s.server, QStringLiteral("wrapper_missing"), false);
        // No option changed since the failure. The flush writes because the failed options are
        // still waiting, and 0.3 is what it must send.
        await(c.flushAutomaticPreferences());
        QCOMPARE(h.s.calls(ombrevoctl::kSave), 3);
        OMBREVO_COMPARE_JSON(h.s.lastBody(ombrevoctl::kSave)["p_options"]["preview_split_ratio"], Json(0.3));

        c.setPreviewSplitRatio(0.5);
        // The clock is not advanced after the last change, so the timer cannot have fired: dispose
        // itself has to send the waiting 0.5.
        c.dispose();
        QVERIFY(spinUntil([&] { return h.s.calls(ombrevoctl::kSave) == 4; }));
        OMBREVO_COMPARE_JSON(h.s.lastBody(ombrevoctl::kSave)["p_options"]["preview_split_ratio"], Json(0.5));
    }

    void theLiveReCheckRunsOnlyInTheForegroundAndWhileCurrent_data() {
        QTest::addColumn<bool>("foreground");
        QTest::addColumn<bool>("current");
        QTest::addColumn<int>("previews");
        // Both conditions are needed; each of the other rows takes one away and expects no
        // request.
        QTest::newRow("foreground and current") << true << true << 1;
        QTest::newRow("in the background") << false << true << 0;
        QTest::newRow("under another route") << true << false << 0;
    }
    void theLiveReCheckRunsOnlyInTheForegroundAndWhileCurrent() {
        QFETCH(bool, foreground);
        QFETCH(bool, current);
        QFETCH(int, previews);
        ombrevoctl::Harness h;
        h.boot();
        auto lifecycle = std::make_shared<ombrevoctl::ScriptedLifecycle>();
        kavelin::ui::ForegroundState state(lifecycle);
        // Sent after the foreground state was built, so the change reaches it through its listener
        // and not just as a starting value.
        lifecycle->set(foreground ? AppLifecycleState::resumed : AppLifecycleState::paused);
        // Declared last because it holds plain pointers to the controller and the foreground
        // state, so it is destroyed before them.
        OmbrevoLivePreview live(h.controller.get(), true, [current] { return current; }, &state);
        const int before = h.s.calls(ombrevoctl::kPreview);
        // One clock unit before the minute is up nothing may be loading yet; the next advance
        // completes the interval.
        h.s.clock->advance(seconds(60) - 1);
        QVERIFY(!h.controller->previewLoading);
        h.s.clock->advance(1);
        QVERIFY(h.settle());
        QCOMPARE(h.s.calls(ombrevoctl::kPreview) - before, previews);
        // With or without a re-check the offer stays usable; skipping one does not withdraw the
        // preview already shown.
        QVERIFY(h.controller->canUsePreview());
    }

    void aHungPreviewFailsAndClearsTheLoadingFlag() {
        ombrevoctl::Harness h;
        h.boot();
        // Switched on after the boot, so the first preview was answered and the next one hangs.
        standin::ombrevo_rpcs::setSwitch(*h.s.server, QStringLiteral("preview_hangs"), true);
        OmbrevoController &c = *h.controller;
        auto running = ombrevoStart(c.refreshPreview());
        // The two calls are the boot's and this one. Waiting until the request has arrived makes
        // sure that what runs out below is the wait for its answer.
        QVERIFY(spinUntil([&] { return h.s.calls(ombrevoctl::kPreview) == 2; }));
        QVERIFY(c.previewLoading);
        h.s.clock->advance(seconds(15) - 1); // every offer call runs out after 15 s
        // Gives a timeout that fires too early the chance to show before the run is checked.
        QCoreApplication::processEvents();
        QVERIFY(!running->done && c.previewLoading);
        h.s.clock->advance(1);
        QVERIFY(spinUntil([&] { return running->done; }));
        QVERIFY(!c.previewLoading);
        QCOMPARE(c.previewError.value_or(QString()), QStringLiteral("Impossible de calculer l’offre. Vérifiez les paramètres puis actualisez."));
    }

    // The backend's refusals the agent can act on reach the composer in their French words,
    // accents included; anything else gives the general text.
    void refusalsKeepTheirFrenchText_data() {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no right") << "no_agent" << "Accès Ombrevo refusé pour ce compte.";
        QTest::newRow("invalid settings") << "unknown_formation"
                                          << "Paramètres Ombrevo invalides. Vérifiez la cible, les montants et les options.";
    }
    void refusalsKeepTheirFrenchText() {
        QFETCH(QString, refusal);
        QFETCH(QString, shown);
        ombrevoctl::Harness h;
        h.boot();
        OmbrevoController &c = *h.controller;
        QVERIFY(!c.previewError);
        // The account lost the offer tool's right after the page opened.
        if (refusal == QLatin1String("no_agent"))
            h.s.server->onRpc(ombrevoctl::kPreview, [](const standin::Request &) {
                // 42501 is PostgreSQL's code for insufficient privilege; PostgREST passes it on
                // with the status 403.
                return standin::Response::postgrestError(403, QStringLiteral("42501"),
                                                         QStringLiteral("permission denied for function ombrevo_preview_cached_v1"));
            });
        else c.formationId = QStringLiteral("0b0e1000-0000-4000-8000-0000000000ff");
        // Otherwise the request could still name the module picked at boot next to a formation it
        // does not belong to.
        c.moduleId.reset();
        await(c.refreshPreview());
        QVERIFY(h.settle());
        QCOMPARE(c.previewError.value_or(QString()), shown);
    }

    // The reading errors of a preview answer that say what to do keep their words too.
    void answerErrorsKeepTheirFrenchText_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        const QString general = QStringLiteral("Impossible de calculer l’offre. Vérifiez les paramètres puis actualisez.");
        QTest::newRow("discount") << "Remise calculée invalide." << "Remise calculée invalide.";
        QTest::newRow("offset") << "Décalage indisponible : actualisez Ombrevo." << "Décalage indisponible : actualisez Ombrevo.";
        QTest::newRow("advance") << "Le serveur a retourné une avance invalide." << "Le serveur a retourné une avance invalide.";
        // A message outside the known ones is replaced by the general text, so internal wording
        // does not reach the agent.
        QTest::newRow("anything else") << "Ombrevo cache miss" << general;
    }
    void answerErrorsKeepTheirFrenchText() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        const std::exception_ptr failure = std::make_exception_ptr(OmbrevoFormatError(message));
        // The mapping is static and needs neither controller nor server; the amounts and the
        // missing total play no part in these messages.
        QCOMPARE(OmbrevoController::ombrevoPreviewError(failure, 0, 0, std::nullopt), shown);
    }

    // An owner save the backend refuses for the account tells so in French.
    void aRefusedOwnerSaveSaysSo() {
        ombrevoctl::Harness h(true);
        h.boot();
        OmbrevoController &c = *h.controller;
        // The role changes after the boot, so the controller still acts as an owner and the
        // refusal has to come from the backend.
        h.s.setRole("agent");
        c.targetKind = OmbrevoTargetKind::module;
        await(c.saveLadder({110000}));
        QCOMPARE(c.previewError.value_or(QString()), QStringLiteral("Accès Ombrevo refusé pour ce compte."));
    }

    // The countries load once per controller; the conversation's country is resolved with the
    // fallback; a failed load is retried on the next call.
    void countriesAreLoadedOnceAndResolved() {
        ombrevoctl::Harness h;
        h.boot();
        OmbrevoController &c = *h.controller;
        c.setConversationCountryContext(OmbrevoConversationCountry{std::nullopt, QStringLiteral("+221 77 000 00 00"), std::nullopt},
                                        h.s.douala(), true);
        // Taken before the product is enabled, to show later that the first load did reach the
        // backend and that an unchanged count is not simply zero calls.
        const int contexts = h.s.calls(QStringLiteral("kavelin_commerce_context_v1"));
        c.setGalbernEnabled(true);
        // Enabling the product loads the countries and then refreshes the preview, so both flags
        // must clear and the preview must match the inputs.
        QVERIFY(spinUntil([&] { return !c.countriesLoading && !c.previewLoading && c.hasCurrentPreview(); }));
        // The country comes from the phone of the context, +221, and replaces the default CM.
        QCOMPARE(c.countryIso2, QStringLiteral("SN"));
        QCOMPARE(c.galbernCountries.size(), 4);
        const int afterLoad = h.s.calls(QStringLiteral("kavelin_commerce_context_v1"));
        await(c.loadGalbernCountries());
        QVERIFY(afterLoad > contexts);
        // The second load is the memoised one: only the preview's own checks reach the backend.
        QCOMPARE(h.s.calls(QStringLiteral("kavelin_commerce_context_v1")), afterLoad);
        c.setCountryIso2(QStringLiteral("ga"));
        // The code is accepted in small letters and stored in capitals.
        QCOMPARE(c.countryIso2, QStringLiteral("GA"));
        c.setCountryIso2(QStringLiteral("FR")); // not among the conversation's countries
        // A country outside the loaded list is ignored without an error, and the previous choice
        // stays.
        QCOMPARE(c.countryIso2, QStringLiteral("GA"));
    }

    void snapshotsAreSavedListedAndRestored() {
        ombrevoctl::Harness h;
        h.boot();
        OmbrevoController &c = *h.controller;
        c.setDiscountPercent(30);
        QVERIFY(h.settle());
        await(c.saveSnapshot());
        QCOMPARE(c.notice.value_or(QString()), QStringLiteral("Snapshot saved."));
        QCOMPARE(c.snapshots.size(), 35); // the 34 seeded and this one
        QCOMPARE(c.operationCount, 0);
        // The list has the newest snapshot first, so this is the one with the 30 % discount.
        const OmbrevoSnapshot saved = c.snapshots.first();
        // Moves away from the saved value, so the 30 found after restoring can only come from the
        // snapshot.
        c.setDiscountPercent(5);
        QVERIFY(h.settle());
        await(c.restoreSnapshot(saved));
        QCOMPARE(c.discountPercent, 30.0);
        QCOMPARE(c.notice.value_or(QString()), QStringLiteral("Brouillon repris et recalculé avec les règles actuelles."));
        // A target that left the catalogue changes nothing.
        OmbrevoSnapshot gone = saved;
        // The edit is made on a copy and replaces just the formation id, so the rest of the
        // snapshot stays valid.
        gone.pricingPayload["input_payload"]["formation_id"] = "0b0e1000-0000-4000-8000-0000000000ff";
        await(c.restoreSnapshot(gone));
        QCOMPARE(c.previewError.value_or(QString()), QStringLiteral("La cible sauvegardée ne figure plus dans le catalogue accessible."));
        // The target is checked before any saved option is applied; a refused restore must not
        // leave the controller half changed.
        QCOMPARE(c.discountPercent, 30.0);
        // Without a conversation there is nothing to save against.
        c.conversationId.reset();
        await(c.saveSnapshot());
        QCOMPARE(c.previewError.value_or(QString()), QStringLiteral("Conversation ID is required to save a snapshot."));
    }

    void oneOwnerSaveAtATime() {
        ombrevoctl::Harness h(true);
        h.boot();
        OmbrevoController &c = *h.controller;
        QVERIFY2(!c.previewError, qPrintable(c.previewError.value_or(QString())));
        QCOMPARE(c.ownerSettings["text_variants"].size(), size_t(1));
        OMBREVO_COMPARE_JSON(c.relanceSettings["max_followups"], Json(3));
        c.targetKind = OmbrevoTargetKind::module;
        // Started without waiting: the operation is counted before the first answer, which is what
        // keeps the next save out.
        auto saving = ombrevoStart(c.saveLadder({110000, 95000}));
        QCOMPARE(c.operationCount, 1);
        // The baseline for the refused save, which must return without sending a request.
        const int calls = h.s.calls(QStringLiteral("ombrevo_save_internal_relance_settings_v1"));
        await(c.saveRelanceSettings(Json{{"enabled", false}})); // refused while the ladder saves
        QCOMPARE(h.s.calls(QStringLiteral("ombrevo_save_internal_relance_settings_v1")), calls);
        QVERIFY(spinUntil([&] { return saving->done; }));
        QCOMPARE(c.notice.value_or(QString()), QStringLiteral("Price ladder saved."));
        // The prices were entered as 110 000 and 95 000 and come back in ascending order.
        QCOMPARE(c.activeLadderPrices(), (QList<double>{95000, 110000}));
        // The count must return to 0, after a failure as well, or each later save would be refused
        // as if one were still running.
        QCOMPARE(c.operationCount, 0);
        // A failed save puts its text in the error and leaves the notice.
        await(c.saveLadder({-1}));
        QCOMPARE(c.previewError.value_or(QString()), QStringLiteral("Aucun tarif positif n’est défini pour cette sélection. Choisissez un "
                                                                    "autre élément ou saisissez un prix de base manuel dans Ombrevo."));
        // The notice still describes the last save that worked, so after a failure error and
        // notice can be set together.
        QCOMPARE(c.notice.value_or(QString()), QStringLiteral("Price ladder saved."));
        QCOMPARE(c.operationCount, 0);
    }
};

KAVELIN_TEST(OmbrevoControllerTest)
#include "ombrevo_controller_test.moc"
