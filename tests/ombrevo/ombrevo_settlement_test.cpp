/*
 * Checks the settlement tab of the composer sheet, from its text and permission rules up to clicks
 * on its copy, insert and send actions. FerlundSheet builds a sheet on the harness, waits for a
 * usable preview and selects tab 1; a test then changes the controller, waits again and reads the
 * panel, the action row and the viewport. The harness records what the sheet copies, inserts,
 * sends and closes, while the controller's previewError and operationCount show how an action
 * ended. A change that asks for a new preview has to settle before the widgets are read.
 */
#include "support/test_registry.h"

#include "ombrevo_sheet_harness.h"

#include "offer_widgets/ombrevo_adaptive_action.h"
#include "offer_widgets/ombrevo_composer_actions.h"
#include "offer_widgets/ombrevo_offer_viewport.h"
#include "offer_widgets/ombrevo_settlement_actions.h"
#include "offer_widgets/ombrevo_settlement_panel.h"
#include "theme/offscreen_render.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace kavelin::ombrevo;
using kavelin::theme::KavelinThemeMode;

namespace ombrevosettle {

// A sheet on the Ferlund tab with a current three-tranche preview of `formation` (the seed's
// first formation by default).
struct FerlundSheet {
    // Declared before the sheet so that it is destroyed after it: the sheet's configuration holds
    // raw pointers to the harness's client and clock, and callbacks that capture the harness.
    ombrevosheet::SheetHarness h;
    std::unique_ptr<OmbrevoComposerSheet> sheet;

    // The first preview must be usable before the formation and the mode are changed. If it does
    // not come, the constructor returns early with the sheet built but tab 1 not selected, and the
    // checks of the calling test have to catch it.
    explicit FerlundSheet(const char *formation = nullptr, OmbrevoTrancheMode mode = OmbrevoTrancheMode::t3) {
        sheet = std::make_unique<OmbrevoComposerSheet>(h.config());
        if (!h.ready(*sheet)) return;
        if (formation) controller().setFormationId(QString::fromLatin1(formation));
        controller().setTrancheMode(mode);
        settle();
        sheet->selectTab(1);
    }
    OmbrevoController &controller() const { return *sheet->controller(); }
    OmbrevoSettlementActions *row() const { return sheet->actions()->settlementActions(); }
    // Tests wrap this in QVERIFY after each change, so a preview that does not arrive fails there
    // and not in a later comparison of texts.
    bool settle() const {
        return spinUntil([this] { return controller().canUsePreview(); });
    }
    // Reads the controller's current preview at each call. A test that compares a sent text takes
    // its copy before the send, so that a later preview cannot change what it expects.
    QString settlementText() const { return ombrevoAsString(json::member(controller().preview.settlementPreview, "copy_text")); }
};

// Both formations have a settlement text but flags that must keep the actions disabled: the first
// stands for payment evidence, the second for a recorded payment.
constexpr const char *kEvidence = "0b0e1000-0000-4000-8000-000000000002";  // Formation QVTR Pro
constexpr const char *kRecorded = "0b0e1000-0000-4000-8000-000000000003";  // Atelier Vente WhatsApp

} // namespace ombrevosettle

// The Ferlund tab: the plan compared with, the assumption, and its copy, insert and send.
class OmbrevoSettlementTest final : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a raw settlement map with the whole sentence expected from it. The amount may
    // be a number or digits in text, and is shown without its fraction: 30000.4 reads 30000.
    void theAssumptionLineReadsThePreview_data() {
        QTest::addColumn<QString>("settlement");
        QTest::addColumn<QString>("line");
        const QString unknown = QStringLiteral("Hypothèse de règlement non précisée. Actualisez l’aperçu.");
        // With no payment_assumption in the map, the sentence falls back to the first tranche.
        QTest::newRow("digits as text, no assumption") << R"({"assumed_paid_fcfa":"45000"})"
                                                        << "Hypothèse déjà réglée : 45000 FCFA (première tranche). Aucun paiement reçu n’est confirmé.";
        QTest::newRow("the advance") << R"({"assumed_paid_fcfa":30000.4,"payment_assumption":"advance"})"
                                     << "Hypothèse déjà réglée : 30000 FCFA (avance proposée). Aucun paiement reçu n’est confirmé.";
        // An empty, absent or unreadable amount gives the unknown sentence. The absent row carries
        // a payment_assumption to show that the assumption alone is not enough.
        QTest::newRow("empty text") << R"({"assumed_paid_fcfa":""})" << unknown;
        QTest::newRow("absent") << R"({"payment_assumption":"advance"})" << unknown;
        QTest::newRow("unreadable") << R"({"assumed_paid_fcfa":"beaucoup"})" << unknown;
    }
    void theAssumptionLineReadsThePreview() {
        QFETCH(QString, settlement);
        QFETCH(QString, line);
        QCOMPARE(OmbrevoSettlementPanel::assumptionFor(json::parse(settlement.toUtf8()).value_or(Json())), line);
    }

    // A settlement may leave when the settings allow it, simulation_only is the boolean true, and
    // neither is_payment_evidence nor payment_recorded is true. The text "true" is refused, so the
    // flag is not converted; a payment flag that is missing does not block.
    void onlyAnUnbackedSimulationMayLeave_data() {
        QTest::addColumn<QString>("settlement");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("a simulation") << R"({"simulation_only":true,"is_payment_evidence":false})" << true << true;
        QTest::newRow("settings off") << R"({"simulation_only":true})" << false << false;
        QTest::newRow("not a simulation") << R"({"simulation_only":false})" << true << false;
        QTest::newRow("simulation as text") << R"({"simulation_only":"true"})" << true << false;
        QTest::newRow("payment evidence") << R"({"simulation_only":true,"is_payment_evidence":true})" << true << false;
        QTest::newRow("payment recorded") << R"({"simulation_only":true,"payment_recorded":true})" << true << false;
    }
    void onlyAnUnbackedSimulationMayLeave() {
        QFETCH(QString, settlement);
        QFETCH(bool, enabled);
        QFETCH(bool, allowed);
        QCOMPARE(OmbrevoSettlementActions::allowedFor(json::parse(settlement.toUtf8()).value_or(Json()), enabled), allowed);
    }

    // One sheet goes through the plans in order, 3T, 5T, all plans and 1T, before the settings are
    // turned off. Each step starts from the state the step before it left, so they cannot be
    // reordered freely.
    void thePanelComparesAPlanAndFollowsTheSettings() {
        ombrevosettle::FerlundSheet f;
        OmbrevoController &c = f.controller();
        OmbrevoSettlementPanel *panel = f.sheet->settlementPanel();
        QVERIFY(panel->chip(OmbrevoTrancheMode::t3)->isChecked() && !panel->chip(OmbrevoTrancheMode::t2)->isChecked());
        QVERIFY(panel->assumptionText().startsWith(QStringLiteral("Hypothèse déjà réglée : ")));
        QVERIFY(panel->assumptionText().contains(QStringLiteral("(première tranche)")));
        // The selected plan again asks for it again.
        const int previews = f.h.s.calls(QStringLiteral("ombrevo_preview_cached_v1"));
        // The accepted inputs are dropped first so that a click on the plan already checked has a
        // preview to ask for. The call count taken above must then have grown.
        c.acceptedPreviewInputs.reset();
        panel->chip(OmbrevoTrancheMode::t3)->click();
        QVERIFY(f.settle());
        QCOMPARE(c.trancheMode, OmbrevoTrancheMode::t3);
        QVERIFY(panel->chip(OmbrevoTrancheMode::t3)->isChecked());
        QVERIFY(f.h.s.calls(QStringLiteral("ombrevo_preview_cached_v1")) > previews);
        panel->chip(OmbrevoTrancheMode::t5)->click();
        // The mode is part of the wait, so a preview still usable from the 3T plan cannot end it
        // before the click has taken effect.
        QVERIFY(spinUntil([&] { return c.trancheMode == OmbrevoTrancheMode::t5 && c.canUsePreview(); }));
        QVERIFY(panel->chip(OmbrevoTrancheMode::t5)->isChecked() && !panel->chip(OmbrevoTrancheMode::t3)->isChecked());
        // In the all-plans mode no chip is selected.
        c.setTrancheMode(OmbrevoTrancheMode::all);
        QVERIFY(f.settle());
        for (auto mode : {OmbrevoTrancheMode::t2, OmbrevoTrancheMode::t3, OmbrevoTrancheMode::t4, OmbrevoTrancheMode::t5})
            QVERIFY(!panel->chip(mode)->isChecked());
        // A one-payment plan has no settlement: the tab waits for a plan of 2 to 5 tranches.
        c.setTrancheMode(OmbrevoTrancheMode::t1);
        QVERIFY(f.settle());
        QCOMPARE(f.sheet->settlementViewport()->bodyText(), QStringLiteral("Choisissez un plan de 2 à 5 tranches pour afficher Ferlund."));
        QVERIFY(!f.row()->ready());
        // Settlement turned off by the settings: the panel is empty.
        auto settings = std::make_shared<OmbrevoComposerSettings>(c.settings());
        // The change is made on a copy that replaces the shared settings, so whoever still holds
        // the earlier object sees no change. The notification below is what tells the panel to
        // read the new settings.
        settings->settlementQuickActionsEnabled = false;
        c.composerSettings = settings;
        c.notifyListeners();
        QVERIFY(panel->findChild<QWidget *>(QStringLiteral("ombrevo-section-card"))->isHidden());
    }

    // The seed's cases: a simulation, payment evidence, a recorded payment, an unspecified
    // assumption (Module 2 of the first formation).
    void theSeededCasesEnableTheActionsOnlyForASimulation_data() {
        QTest::addColumn<QString>("formation");
        QTest::addColumn<bool>("ready");
        // An empty formation becomes a null pointer in the test, and FerlundSheet then keeps the
        // formation that the seed selects by itself.
        QTest::newRow("a simulation") << "" << true;
        QTest::newRow("payment evidence") << ombrevosettle::kEvidence << false;
        QTest::newRow("a recorded payment") << ombrevosettle::kRecorded << false;
    }
    void theSeededCasesEnableTheActionsOnlyForASimulation() {
        QFETCH(QString, formation);
        QFETCH(bool, ready);
        const QByteArray id = formation.toLatin1();
        ombrevosettle::FerlundSheet f(formation.isEmpty() ? nullptr : id.constData());
        // The text is present in all three cases, so a disabled action below comes from the
        // payment flags and not from an empty text.
        QVERIFY(!f.settlementText().isEmpty());
        QCOMPARE(f.row()->ready(), ready);
        QCOMPARE(f.row()->copyAction()->isEnabled(), ready);
        QCOMPARE(f.row()->sendAction()->isEnabled(), ready);
        QCOMPARE(f.sheet->settlementViewport()->copyButton()->isEnabled(), ready);
        // The offer's own actions are not on this tab; the utilities stay.
        QVERIFY(f.sheet->actions()->copyAction()->isHidden() && f.sheet->actions()->sendAction()->isHidden());
        QVERIFY(!f.sheet->actions()->saveButton()->isHidden());
    }

    void anUnspecifiedAssumptionAsksForARefresh() {
        ombrevosettle::FerlundSheet f;
        OmbrevoController &c = f.controller();
        // The kind is switched and settled before the module is picked, and the panel is read
        // after the second preview, the one for that module.
        c.setTargetKind(OmbrevoTargetKind::module);
        QVERIFY(f.settle());
        c.setModuleId(QStringLiteral("0b0e2000-0000-4000-8000-000000000002"));
        QVERIFY(f.settle());
        QCOMPARE(f.sheet->settlementPanel()->assumptionText(), QStringLiteral("Hypothèse de règlement non précisée. Actualisez l’aperçu."));
    }

    void copyInsertAndTheMainPathOnTheFerlundTab() {
        ombrevosettle::FerlundSheet f;
        OmbrevoController &c = f.controller();
        QVERIFY(f.row()->ready());
        f.row()->copyAction()->click();
        // Read right after the click with no wait between, so the settlement copy has to write to
        // the clipboard within the click.
        QCOMPARE(f.h.clipboard.texts, QStringList{f.settlementText()});
        // The sheet's own insertion refuses on this tab; the settlement inserts its text.
        await(f.sheet->insertPreviewText());
        QVERIFY(f.h.inserted.isEmpty());
        await(f.row()->insert());
        QCOMPARE(f.h.inserted, QStringList{f.settlementText()});
        // The settlement's insertion leaves the sheet open, unlike the offer's insertion, which
        // closes it.
        QCOMPARE(f.h.closed, 0);
        // A failing clipboard says so.
        f.h.clipboard.fails = true;
        f.row()->copy();
        QCOMPARE(c.previewError.value_or(QString()), QStringLiteral("Copie impossible. Réessayez."));
        // A text of spaces disables all three.
        c.previewError.reset();
        // The preview is edited in place, so no request brings a new one: the notification alone
        // must make the row read the text again. Three spaces have to count as no text.
        c.preview.settlementPreview["copy_text"] = "   ";
        c.notifyListeners();
        QVERIFY(!f.row()->ready());
        QVERIFY(!f.row()->copyAction()->isEnabled() && !f.row()->insertAction()->isEnabled() && !f.row()->sendAction()->isEnabled());
    }

    // The mode column goes to the harness's answer(), and an empty error means that previewError
    // must be unset. When a refusal comes with a notice, the notice is shown in place of the fixed
    // sentence.
    void sendOutcomes_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");
        QTest::newRow("yes clears an earlier failure") << "yes" << "";
        QTest::newRow("no with a notice") << "no-notice" << "Ce contact n’accepte plus les messages.";
        QTest::newRow("no without notice") << "no" << "Envoi non effectué. Le brouillon est conservé.";
        QTest::newRow("a throw") << "throw" << "Envoi impossible. Le brouillon est conservé.";
    }
    void sendOutcomes() {
        QFETCH(QString, mode);
        QFETCH(QString, error);
        ombrevosettle::FerlundSheet f;
        OmbrevoController &c = f.controller();
        f.h.sendMode = mode;
        // An error is planted before the send so that the "yes" row can prove that a success
        // clears it.
        c.previewError = QStringLiteral("Envoi impossible. Le brouillon est conservé.");
        const QString text = f.settlementText();
        f.row()->send();
        // The harness records the text before its answer is known, so the size alone would let the
        // checks run too early. The end of sending() is what guarantees that the error has been
        // settled.
        QVERIFY(spinUntil([&] { return f.h.sent.size() == 1 && !f.row()->sending(); }));
        QCOMPARE(f.h.sent.first(), text);
        QCOMPARE(c.previewError.value_or(QString()), error);
        // The send must give back its operation on every outcome, a throw included.
        QCOMPARE(c.operationCount, 0);
        // Sent or not, the sheet stays open with its inputs.
        QCOMPARE(f.h.closed, 0);
        QCOMPARE(c.trancheMode, OmbrevoTrancheMode::t3);
    }

    // The controller belongs to the harness here, so it outlives the sheet and can still be read
    // once the sheet and its row are deleted.
    void aSendEndingAfterTheRowWentWritesNothing() {
        ombrevosheet::SheetHarness h;
        SharedCompletion<bool> later;
        OmbrevoComposerSheet::Config config = h.config(false);
        // The answer waits on a completion that the test holds, which keeps the send running until
        // the test ends it.
        config.onSendText = [later](QString) { return ombrevosheet::answerLater(later); };
        auto *sheet = new OmbrevoComposerSheet(config);
        OmbrevoController &c = *h.external;
        await(c.bootstrap(false, h.s.douala()));
        c.setTrancheMode(OmbrevoTrancheMode::t2);
        QVERIFY(spinUntil([&c] { return c.canUsePreview(); }));
        sheet->selectTab(1);
        OmbrevoSettlementActions *row = sheet->actions()->settlementActions();
        QVERIFY(row->ready());
        row->send();
        // Already true when send() returns: the row marks itself busy before the answer comes,
        // which is what blocks a second send.
        QVERIFY(row->sending());
        QCOMPARE(c.operationCount, 1);
        // A second send while one runs starts nothing.
        QVERIFY(!row->ready());
        // The order matters: the sheet goes first, then the answer arrives. A false answer with
        // the row alive would leave the message about a send not made, so an unset previewError
        // shows that the late answer wrote nothing, while the operation is still given back.
        delete sheet;
        later.complete(false);
        QCOMPARE(c.operationCount, 0);
        QVERIFY(!c.previewError);
    }

    void rendersInEveryLook() {
        const QString dir = ombrevosheet::renderDir();
        for (const KavelinThemeMode mode : {KavelinThemeMode::light, KavelinThemeMode::dark, KavelinThemeMode::grey}) {
            const QString look = mode == KavelinThemeMode::light ? QStringLiteral("light") : mode == KavelinThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("grey");
            for (const QSize size : {QSize(1280, 800), QSize(900, 720)}) {
                ombrevosheet::SheetHarness h;
                auto *sheet = new OmbrevoComposerSheet(h.config());
                const QString name = size.width() > 1000 ? QStringLiteral("ferlund-wide-") : QStringLiteral("ferlund-compact-");
                // The callback waits for a preview, sets three tranches and waits again before it
                // selects the tab, so the picture shows a loaded settlement. A QVERIFY that fails
                // inside the lambda records the failure but returns from the lambda alone.
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(sheet, size, mode, dir + "/" + name + look + ".png", [sheet](QWidget *) {
                    QVERIFY(ombrevosheet::SheetHarness::ready(*sheet));
                    sheet->controller()->setTrancheMode(OmbrevoTrancheMode::t3);
                    QVERIFY(ombrevosheet::SheetHarness::ready(*sheet));
                    sheet->selectTab(1);
                }));
            }
        }
    }
};

KAVELIN_TEST(OmbrevoSettlementTest)
#include "ombrevo_settlement_test.moc"
