#include "support/test_registry.h"

#include "ombrevo_fixture.h"

#include "offers/ombrevo_controller.h"
#include "offer_widgets/ombrevo_composer_actions.h"
#include "offer_widgets/ombrevo_composer_sheet.h"
#include "offer_widgets/ombrevo_snapshot_history.h"
#include "offer_pages/kavelin_ombrevo_page.h"
#include "offer_pages/ombrevo_owner_panels.h"
#include "offer_pages/ombrevo_owner_tile.h"
#include "offer_pages/ombrevo_variant_editor.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/offscreen_render.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using namespace kavelin::ombrevo;
using kavelin::theme::KavelinThemeMode;

namespace ombrevopagetexts {
// The page's refusal as the product must keep it, written out so that a changed constant fails here.
const QString kOwnersOnly = QStringLiteral("Paramètres réservés aux propriétaires actifs de Norvane. L’équipe utilise le "
                                           "bouton Ombrevo de sa conversation de support autorisée.");
} // namespace ombrevopagetexts

namespace ombrevopage {

// The owner page on the seeded stand-in, its user the local agent in the role given.
struct PageHarness {
    OmbrevoStandin s;
    // Collects the texts that pages built on this harness copy, in place of the system clipboard.
    QStringList copied;

    // The role has to be set before a page is built, because the page's start asks the backend
    // about it.
    explicit PageHarness(const char *role) { s.setRole(role); }
    // The page receives plain pointers into this harness and a callback that captures it, so the
    // harness must stay in place and outlive the page. Tests declare it first, which destroys the
    // page before it.
    KavelinOmbrevoPage::Dependencies dependencies() {
        KavelinOmbrevoPage::Dependencies d;
        d.client = s.client.get();
        d.clock = s.clock.get();
        d.clipboard = [this](const QString &text) {
            copied << text;
            return true;
        };
        return d;
    }
    // Only says that the start is over: the page may be open or closed. Loads of an open page can
    // still be running, which is what idle() is for.
    static bool settled(KavelinOmbrevoPage &page) {
        return spinUntil([&page] { return page.view() != KavelinOmbrevoPage::View::starting; });
    }
    // An empty text means that the page shows no refusal at all.
    static QString closedText(KavelinOmbrevoPage &page) {
        auto *label = page.findChild<QLabel *>(QStringLiteral("ombrevo-page-closed"));
        return label ? label->text() : QString();
    }
    // The controller is read afresh on each pass, since the page can drop or replace it while the
    // loop runs. Without a controller this never holds, so it is of no use on a closed page.
    static bool idle(KavelinOmbrevoPage &page) {
        return spinUntil([&page] {
            OmbrevoController *c = page.controller();
            return c && c->operationCount == 0 && !c->previewLoading && !c->loading;
        });
    }
};

// An empty text types no key and leaves the old text selected; the caller then has to delete it
// with a key of its own.
void typeInto(QLineEdit *field, const QString &text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
}

QString look(KavelinThemeMode mode) {
    return mode == KavelinThemeMode::light ? QStringLiteral("light") : mode == KavelinThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("grey");
}

} // namespace ombrevopage

// The owner page against the stand-in: the backend's owner check at the start, on a refresh,
// a change of user and a token refresh; the ladder, relance and variant panels with their
// local refusals and what they send.
class OmbrevoOwnerPageTest final : public QObject {
    Q_OBJECT
private slots:
    // A refusal and a failure must read differently: an agent is told that the page is for owners,
    // while an owner whose backend cannot answer is told to refresh. Both of these rows go on to
    // the refresh part of the test.
    void theBackendDecidesWhoSeesThePage_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("failureSwitch");
        QTest::addColumn<QString>("closed"); // empty: the page opens
        QTest::newRow("owner") << "owner" << "" << "";
        QTest::newRow("admin") << "admin" << "" << "";
        QTest::newRow("agent: owners only") << "agent" << "" << ombrevopagetexts::kOwnersOnly;
        QTest::newRow("owner on a backend without the wrappers") << "owner" << "wrapper_missing" << QStringLiteral("Impossible de charger Ombrevo. Actualisez pour réessayer.");
    }
    void theBackendDecidesWhoSeesThePage() {
        QFETCH(QString, role);
        QFETCH(QString, failureSwitch);
        QFETCH(QString, closed);
        // The character pointer is valid only until the end of this statement. That is enough, as
        // the harness uses it in its constructor and does not keep it.
        ombrevopage::PageHarness h(role.toLatin1().constData());
        // Set before the page exists, so that its very first question already meets the failure.
        if (!failureSwitch.isEmpty()) standin::ombrevo_rpcs::setSwitch(*h.s.server, failureSwitch, true);
        KavelinOmbrevoPage page(h.dependencies());
        // The check is asynchronous, so a page just built is still starting and shows its progress
        // widget until the loop runs.
        QCOMPARE(page.view(), KavelinOmbrevoPage::View::starting);
        QVERIFY(page.findChild<QWidget *>(QStringLiteral("ombrevo-page-progress")));
        QVERIFY(h.settled(page));
        if (closed.isEmpty()) {
            QCOMPARE(page.view(), KavelinOmbrevoPage::View::open);
            QVERIFY(page.controller() && page.controller()->ownerMode);
            // The embedded composer copies but neither inserts nor sends.
            QVERIFY(page.sheet() && page.sheet()->controller() == page.controller());
            QVERIFY(!page.sheet()->actions()->insertAction()->isEnabled() && !page.sheet()->actions()->sendAction()->isEnabled());
            QVERIFY(page.panels());
            QCOMPARE(page.panels()->variantEditor()->chips().first()->text(), QStringLiteral("offer_plain_simple"));
            QVERIFY(page.panels()->settingsField()->toPlainText().contains(QStringLiteral("\"max_followups\": 3")));
            return;
        }
        QCOMPARE(page.view(), KavelinOmbrevoPage::View::closed);
        QCOMPARE(h.closedText(page), closed);
        QVERIFY(!page.controller());
        // A refresh asks the backend again, and opens once it answers.
        const int asked = h.s.calls(QStringLiteral("ombrevo_settings_v1"));
        standin::ombrevo_rpcs::setSwitch(*h.s.server, QStringLiteral("wrapper_missing"), false);
        h.s.setRole("owner");
        page.findChild<QAbstractButton *>(QStringLiteral("ombrevo-page-refresh"))->click();
        QVERIFY(h.settled(page));
        QVERIFY(h.s.calls(QStringLiteral("ombrevo_settings_v1")) > asked);
        QCOMPARE(page.view(), KavelinOmbrevoPage::View::open);
    }

    void aNewUserRebuildsAndATokenRefreshRechecks() {
        ombrevopage::PageHarness h("owner");
        KavelinOmbrevoPage page(h.dependencies());
        QVERIFY(h.settled(page));
        QCOMPARE(page.view(), KavelinOmbrevoPage::View::open);
        // Kept to compare identity: the same pointer after the token refresh means that the
        // controller, with whatever the user had entered, was not rebuilt.
        OmbrevoController *first = page.controller();
        // Held as a shared pointer so that the old repository stays alive to the end of the test.
        // A new one can then not land at the same address, and the later inequality is conclusive.
        const std::shared_ptr<OmbrevoRepository> repository = page.repository();

        // A token refresh of the same user reads the owner settings again and keeps the page.
        const int asked = h.s.calls(QStringLiteral("ombrevo_settings_v1"));
        await(h.s.client->auth().refreshSession());
        // The recheck runs after refreshSession() has returned, so the test waits for the call to
        // be recorded before it asks whether the page is idle.
        QVERIFY(spinUntil([&] { return h.s.calls(QStringLiteral("ombrevo_settings_v1")) > asked; }));
        QVERIFY(h.idle(page));
        QCOMPARE(page.controller(), first);
        QCOMPARE(page.repository(), repository);

        // Another user signs in: a new repository, a new start, the backend's answer for them.
        const QString other = h.s.server->addUser(QStringLiteral("collegue@kavelin.test"), QStringLiteral("kavelin-local"));
        // The new user gets a plain agent's role while the first stays owner. A page that kept the
        // first user's answer would therefore stay open, and the test would fail.
        h.s.server->insertRow(QStringLiteral("agents"),
                              Json{{"id", "a9"}, {"user_id", other.toStdString()},
                                   {"workspace_id", QString::fromLatin1(standin::seed_workspace::kBoutiqueDouala).toLower().toStdString()},
                                   {"role", "agent"}, {"active", true}},
                              QStringLiteral("chat"));
        await(h.s.client->auth().signInWithPassword(QStringLiteral("collegue@kavelin.test"), QStringLiteral("kavelin-local")));
        QVERIFY(h.settled(page));
        QCOMPARE(page.view(), KavelinOmbrevoPage::View::closed);
        QCOMPARE(h.closedText(page), ombrevopagetexts::kOwnersOnly);
        QVERIFY(page.repository() != repository);
        QCOMPARE(page.repository()->ownerUserId(), std::optional<QString>(other));
    }

    void aRefusedRecheckClosesThePage() {
        ombrevopage::PageHarness h("owner");
        KavelinOmbrevoPage page(h.dependencies());
        QVERIFY(h.settled(page));
        QCOMPARE(page.view(), KavelinOmbrevoPage::View::open);
        // Changing the role at the backend does not reach the page by itself; the token refresh
        // that follows is what makes it ask again.
        h.s.setRole("agent");
        await(h.s.client->auth().refreshSession());
        // Waits for the closed view and not for settled(), which could return at once: until the
        // answer arrives the page is still open, and so not starting.
        QVERIFY(spinUntil([&] { return page.view() == KavelinOmbrevoPage::View::closed; }));
        QCOMPARE(h.closedText(page), ombrevopagetexts::kOwnersOnly);
        // Closing must also take down the controller and the composer, so that nothing of the
        // owner's data remains usable.
        QVERIFY(!page.controller() && !page.sheet());
    }

    void aPageClosedWhileStartingLeavesNothingBehind() {
        ombrevopage::PageHarness h("owner");
        // A QPointer becomes null when its object is destroyed, so it can be checked after the
        // page is gone without touching freed memory.
        QPointer<OmbrevoController> controller;
        {
            auto page = std::make_unique<KavelinOmbrevoPage>(h.dependencies());
            // Closed once its controller exists and bootstraps.
            QVERIFY(spinUntil([&] { return page->controller() != nullptr; }));
            controller = page->controller();
        }
        QVERIFY(!controller);
        const int asked = h.s.calls(QStringLiteral("ombrevo_settings_v1"));
        {
            // No loop runs between building this page and destroying it, so the answer to its
            // check can only arrive when the page no longer exists.
            auto page = std::make_unique<KavelinOmbrevoPage>(h.dependencies());
            // Closed with its access check in flight.
        }
        QVERIFY(spinUntil([&] { return h.s.calls(QStringLiteral("ombrevo_settings_v1")) > asked; }));
        // One more round trip: the dropped start's answer has come back meanwhile.
        QVERIFY(!awaitError(h.s.repository(std::nullopt)->loadOwnerSettings()));
    }

    // Semicolons separate the prices, spaces group digits and × multiplies: "75 000; 2×50 000"
    // gives 75000 and 2 × 50000 = 100000. One bad entry refuses the whole list, and the empty
    // entry after a trailing semicolon counts as one.
    void theLadderSavesTypedPricesInOrder_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent"); // the prices sent, empty when refused
        QTest::newRow("arithmetic, in typed order") << "75 000; 2×50 000" << "[75000,100000]";
        QTest::newRow("one price") << "420000" << "[420000]";
        QTest::newRow("a lone trailing semicolon") << "75 000;" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("zero") << "75 000; 0" << "";
        QTest::newRow("negative") << "-5000" << "";
        QTest::newRow("unreadable") << "75 000; beaucoup" << "";
    }
    void theLadderSavesTypedPricesInOrder() {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        ombrevopage::PageHarness h("owner");
        KavelinOmbrevoPage page(h.dependencies());
        // Waiting for idle() as well lets the first loads finish, so that they neither refill the
        // field under the typed text nor disturb the count of calls.
        QVERIFY(h.settled(page) && h.idle(page));
        OmbrevoOwnerPanels *panels = page.panels();
        // The seeded ladder, shown before any edit. The typed text replaces it, so the prices sent
        // can only come from the row under test.
        QCOMPARE(panels->ladderField()->text(), QStringLiteral("350000; 400000; 450000"));
        panels->ladderTile()->setExpanded(true);
        ombrevopage::typeInto(panels->ladderField(), typed);
        // Typing an empty text sends no key, so Backspace removes the text that typeInto() has
        // selected.
        if (typed.isEmpty()) QTest::keyClick(panels->ladderField(), Qt::Key_Backspace);
        const int saves = h.s.calls(QStringLiteral("ombrevo_save_price_ladder_v1"));
        panels->saveLadderButton()->click();
        if (sent.isEmpty()) {
            // Checked straight after the click without running the loop: the refusal is made
            // locally, before any request. The field stays marked as edited, so the text can be
            // corrected.
            QCOMPARE(panels->panelError(), std::optional<QString>(QStringLiteral("Chaque prix doit être un montant FCFA strictement positif.")));
            QCOMPARE(h.s.calls(QStringLiteral("ombrevo_save_price_ladder_v1")), saves);
            QVERIFY(panels->ladderDirty());
            return;
        }
        QVERIFY(spinUntil([&] { return h.s.calls(QStringLiteral("ombrevo_save_price_ladder_v1")) > saves; }));
        QVERIFY(h.idle(page));
        // Compared as text, which checks the order of the prices as well as their values.
        QCOMPARE(QString::fromUtf8(json::dump(json::member(h.s.lastBody(QStringLiteral("ombrevo_save_price_ladder_v1")), "p_prices"))), sent);
        QCOMPARE(page.controller()->notice, std::optional<QString>(QStringLiteral("Price ladder saved.")));
        // The edited mark goes only once the save has gone through, so it is waited for and not
        // read at once.
        QVERIFY(spinUntil([&] { return !panels->ladderDirty(); }));
        QVERIFY(!panels->panelError());
    }

    // Prices belong to the target they were typed for. Once the target changes, saving must be
    // refused until the ladder is loaded again, or the price of one target would be stored under
    // another.
    void aLadderFilledForAnotherTargetIsNotSaved() {
        ombrevopage::PageHarness h("owner");
        KavelinOmbrevoPage page(h.dependencies());
        QVERIFY(h.settled(page) && h.idle(page));
        OmbrevoOwnerPanels *panels = page.panels();
        OmbrevoController &c = *page.controller();
        // The edit comes before the change of target; it is what the page must both keep and
        // refuse to save.
        ombrevopage::typeInto(panels->ladderField(), QStringLiteral("380000"));
        c.setTargetKind(OmbrevoTargetKind::module);
        QVERIFY(h.idle(page));
        // The edited text survives the rebuilds; the label names the new kind.
        QCOMPARE(panels->ladderField()->text(), QStringLiteral("380000"));
        const int saves = h.s.calls(QStringLiteral("ombrevo_save_price_ladder_v1"));
        panels->saveLadderButton()->click();
        QCOMPARE(panels->panelError(), std::optional<QString>(QStringLiteral("La cible a changé. Rechargez son échelle avant d’enregistrer.")));
        QCOMPARE(h.s.calls(QStringLiteral("ombrevo_save_price_ladder_v1")), saves);
        // Reloading gives up the edit, fills in the module's own prices and clears the error. It
        // is read without driving the loop, so the click itself must do all three.
        panels->reloadLadderButton()->click();
        QCOMPARE(panels->ladderField()->text(), QStringLiteral("100000; 150000"));
        QVERIFY(!panels->panelError());
        QVERIFY(panels->findChild<QLabel *>() != nullptr);
        // The label is looked for by its text among all the labels of the panels, and must name
        // the kind now chosen.
        bool named = false;
        for (QLabel *label : panels->findChildren<QLabel *>())
            named |= label->text() == QStringLiteral("Prix FCFA de Module, séparés par points-virgules");
        QVERIFY(named);
    }

    // "[1, 2]" and "12" are valid JSON and still refused, since the settings must be an object.
    // The third bad row is cut off and cannot be parsed at all.
    void theRelanceSettingsTakeAJsonObjectOnly_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("saved");
        QTest::newRow("an object") << "{\"enabled\": false, \"max_followups\": 5}" << true;
        QTest::newRow("a list") << "[1, 2]" << false;
        QTest::newRow("malformed") << "{\"enabled\": " << false;
        QTest::newRow("a number") << "12" << false;
    }
    void theRelanceSettingsTakeAJsonObjectOnly() {
        QFETCH(QString, typed);
        QFETCH(bool, saved);
        ombrevopage::PageHarness h("owner");
        KavelinOmbrevoPage page(h.dependencies());
        QVERIFY(h.settled(page) && h.idle(page));
        OmbrevoOwnerPanels *panels = page.panels();
        panels->settingsField()->setPlainText(typed);
        QVERIFY(panels->settingsDirty());
        // A rebuild keeps the edited text.
        page.controller()->notifyListeners();
        QCOMPARE(panels->settingsField()->toPlainText(), typed);
        const int saves = h.s.calls(QStringLiteral("ombrevo_save_internal_relance_settings_v1"));
        panels->saveSettingsButton()->click();
        if (!saved) {
            // List, number and malformed text share one message, and none of them reaches the
            // backend.
            QCOMPARE(panels->panelError(), std::optional<QString>(QStringLiteral("La configuration doit être un objet JSON valide.")));
            QCOMPARE(h.s.calls(QStringLiteral("ombrevo_save_internal_relance_settings_v1")), saves);
            return;
        }
        QVERIFY(spinUntil([&] { return !panels->settingsDirty(); }));
        // The whole typed object travels as p_payload. Both sides are parsed and written out
        // again, so the spacing typed in the field does not matter.
        OMBREVO_COMPARE_JSON(json::member(h.s.lastBody(QStringLiteral("ombrevo_save_internal_relance_settings_v1")), "p_payload"),
                             (Json{{"enabled", false}, {"max_followups", 5}}));
        // The field shows the saved object after the save, in the layout the page gives it.
        QVERIFY(panels->settingsField()->toPlainText().contains(QStringLiteral("\"max_followups\": 5")));
        QCOMPARE(page.controller()->notice, std::optional<QString>(QStringLiteral("Relance settings saved.")));
    }

    void variantsAreGuardedAndSavedWithTheirDefaults() {
        ombrevopage::PageHarness h("owner");
        KavelinOmbrevoPage page(h.dependencies());
        QVERIFY(h.settled(page) && h.idle(page));
        OmbrevoVariantEditor *editor = page.panels()->variantEditor();
        // The buttons are held across the edit and the cancel, so neither may rebuild the chips.
        // After the save the list is asked for again, because it then has a new member.
        QList<QPushButton *> chips = editor->chips();
        QCOMPARE(chips.size(), 2);
        QCOMPARE(chips.last()->text(), QStringLiteral("Nouvelle variante"));
        // The stored variant, edited: no other variant can be chosen until saved or cancelled.
        chips.first()->click();
        QCOMPARE(editor->keyField()->text(), QStringLiteral("offer_plain_simple"));
        QCOMPARE(editor->templateField()->toPlainText(), QStringLiteral("{{target}} : {{plan}}"));
        // Both the text and the switch are changed, so that cancelling is shown to restore the two
        // of them together.
        editor->templateField()->setPlainText(QStringLiteral("Autre texte"));
        editor->activeSwitch()->setChecked(false);
        QVERIFY(editor->dirty());
        // Choosing another variant would overwrite the fields, so the other chip stays disabled as
        // long as there is an unsaved edit.
        QVERIFY(!chips.last()->isEnabled());
        // isHidden() is used because the page is never shown here: isVisible() would be false for
        // each of its children, whether or not it was hidden on purpose.
        QVERIFY(!editor->findChild<QLabel *>(QStringLiteral("ombrevo-variant-dirty"))->isHidden());
        editor->cancelButton()->click();
        QCOMPARE(editor->templateField()->toPlainText(), QStringLiteral("{{target}} : {{plan}}"));
        QVERIFY(editor->activeSwitch()->isChecked() && !editor->dirty() && chips.last()->isEnabled());

        // A new variant: refused while blank, saved with the locale, audience and channel defaults.
        chips.last()->click();
        const int saves = h.s.calls(QStringLiteral("ombrevo_save_text_variant_v1"));
        // Only the key is filled in, so the refusal that follows is caused by the missing text.
        ombrevopage::typeInto(editor->keyField(), QStringLiteral("offer.intro"));
        editor->saveButton()->click();
        QCOMPARE(editor->error(), std::optional<QString>(QStringLiteral("La clé et le texte sont nécessaires.")));
        QCOMPARE(h.s.calls(QStringLiteral("ombrevo_save_text_variant_v1")), saves);
        // The spaces around the text are there to be trimmed: what is sent is "Bonjour
        // {{prenom}}", and the space inside it stays.
        editor->templateField()->setPlainText(QStringLiteral("  Bonjour {{prenom}}  "));
        editor->saveButton()->click();
        QVERIFY(spinUntil([&] { return h.s.calls(QStringLiteral("ombrevo_save_text_variant_v1")) > saves; }));
        QVERIFY(h.idle(page));
        const Json body = h.s.lastBody(QStringLiteral("ombrevo_save_text_variant_v1"));
        QCOMPARE(json::string(json::member(body, "p_variant_key")), QStringLiteral("offer.intro"));
        QCOMPARE(json::string(json::member(body, "p_template_text")), QStringLiteral("Bonjour {{prenom}}"));
        QCOMPARE(json::string(json::member(body, "p_locale")), QStringLiteral("fr-CM"));
        QCOMPARE(json::string(json::member(body, "p_audience")), QStringLiteral("customer"));
        QCOMPARE(json::string(json::member(body, "p_channel")), QStringLiteral("whatsapp"));
        // The two conditions left unset must read as null and not as 0 or false, which would be
        // values of their own.
        QVERIFY(json::member(body, "p_tranche_count").is_null() && json::member(body, "p_has_advance").is_null());
        QVERIFY(spinUntil([&] { return !editor->dirty(); }));
        QCOMPARE(page.controller()->notice, std::optional<QString>(QStringLiteral("Variante enregistrée ; aperçu actualisé.")));
        // The saved variant joins the chips; the fields keep what was saved.
        QVERIFY(spinUntil([&] { return editor->chips().size() == 3; }));
        QCOMPARE(editor->keyField()->text(), QStringLiteral("offer.intro"));
    }

    // The height is 0.78 of the screen, held between 460 and 880. 500 gives 390 and is raised to
    // 460, 800 gives 624 as it is, and 1200 gives 936 and is cut to 880.
    void theComposerCardFollowsTheScreenHeight_data() {
        QTest::addColumn<int>("screen");
        QTest::addColumn<int>("card");
        QTest::newRow("short screen: the floor") << 500 << 460;
        QTest::newRow("0.78 of the height") << 800 << 624;
        QTest::newRow("tall screen: the ceiling") << 1200 << 880;
    }
    void theComposerCardFollowsTheScreenHeight() {
        QFETCH(int, screen);
        QFETCH(int, card);
        // The rule is checked first by itself and then on a page laid out at that height, so a
        // card that ignored the rule would still be caught.
        QCOMPARE(KavelinOmbrevoPage::cardHeightFor(screen), card);
        ombrevopage::PageHarness h("owner");
        KavelinOmbrevoPage page(h.dependencies());
        page.resize(1100, screen);
        // The page is shown so that its layout is carried out; the card's height is read from the
        // real widget.
        page.show();
        QVERIFY(h.settled(page));
        QCOMPARE(page.findChild<QWidget *>(QStringLiteral("ombrevo-page-card"))->height(), card);
    }

    void rendersInEveryLook() {
        const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/ombrevo"));
        QDir().mkpath(dir);
        // Each picture gets a harness of its own, so no state passes from one look to the next.
        // The test checks that the pictures are written, not what they show.
        for (const KavelinThemeMode mode : {KavelinThemeMode::light, KavelinThemeMode::dark, KavelinThemeMode::grey}) {
            {
                ombrevopage::PageHarness h("owner");
                // The page works with the client, the clock and the clipboard callback of this
                // block's harness, so it must not be used beyond the block.
                auto *page = new KavelinOmbrevoPage(h.dependencies());
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(page, QSize(1280, 900), mode,
                                                                     dir + "/owner-page-open-" + ombrevopage::look(mode) + ".png",
                                                                     [page](QWidget *) {
                                                                         // A QVERIFY that fails inside the lambda records the
                                                                         // failure but returns only from the lambda, not from
                                                                         // the test.
                                                                         QVERIFY(ombrevopage::PageHarness::settled(*page));
                                                                         QVERIFY(ombrevopage::PageHarness::idle(*page));
                                                                     }));
            }
            {
                // The panels opened, below the card.
                ombrevopage::PageHarness h("owner");
                auto *page = new KavelinOmbrevoPage(h.dependencies());
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(
                    page, QSize(1280, 900), mode, dir + "/owner-page-panels-" + ombrevopage::look(mode) + ".png", [page](QWidget *) {
                        QVERIFY(ombrevopage::PageHarness::settled(*page));
                        QVERIFY(ombrevopage::PageHarness::idle(*page));
                        OmbrevoOwnerPanels *panels = page->panels();
                        panels->ladderTile()->setExpanded(true);
                        panels->variantEditor()->tile()->setExpanded(true);
                        panels->settingsTile()->setExpanded(true);
                        panels->variantEditor()->chips().first()->click();
                        // A list is not an object, so the save is refused locally and the picture
                        // includes the error message.
                        panels->settingsField()->setPlainText(QStringLiteral("[1]"));
                        panels->saveSettingsButton()->click();
                        // Lets the opened tiles take their place first; the position of the panels
                        // used for scrolling would otherwise be the one from before.
                        QCoreApplication::processEvents();
                        auto *scroll = page->findChild<QAbstractScrollArea *>();
                        // Stops 40 pixels above the panels, so that their top edge is in the
                        // picture.
                        if (scroll) scroll->verticalScrollBar()->setValue(panels->y() - 40);
                    }));
            }
            {
                // A refused page has no controller, so this picture waits for settled() alone;
                // idle() could never hold.
                ombrevopage::PageHarness h("agent");
                auto *page = new KavelinOmbrevoPage(h.dependencies());
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(page, QSize(1280, 800), mode,
                                                                     dir + "/owner-page-refused-" + ombrevopage::look(mode) + ".png",
                                                                     [page](QWidget *) { QVERIFY(ombrevopage::PageHarness::settled(*page)); }));
            }
        }
    }
};


// The saved offers of a conversation: at most 30 shown, copy, take up again, and the old ones
// that cannot be computed again.
class OmbrevoSnapshotHistoryTest final : public QObject {
    Q_OBJECT
private slots:
    // Whole discounts are written without decimals, and 12.5 keeps its fraction. An offer can be
    // taken up again only if its saved input has content: the empty input_payload of the second
    // row is refused just like the legacy row, which has none.
    void aSnapshotReadsAsItWasSaved_data() {
        QTest::addColumn<double>("discount");
        QTest::addColumn<QString>("created");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("restorable");
        QTest::newRow("whole") << 10.0 << "2026-12-01T08:30:00Z" << R"({"input_payload":{"discount_percent":10}})" << "10% · 3T"
                               << "2026-12-01T08:30:00.000Z" << true;
        QTest::newRow("a fraction, no date") << 12.5 << "" << R"({"input_payload":{}})" << "12.5% · 3T" << "Date indisponible" << false;
        QTest::newRow("legacy") << 0.0 << "" << R"({"legacy":true})" << "0% · 3T" << "Date indisponible" << false;
    }
    void aSnapshotReadsAsItWasSaved() {
        QFETCH(double, discount);
        QFETCH(QString, created);
        QFETCH(QString, payload);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(bool, restorable);
        OmbrevoSnapshot snapshot;
        snapshot.discountPercent = discount;
        snapshot.trancheCount = 3;
        // Left unset for an empty text, which is the case that must read "Date indisponible".
        if (!created.isEmpty()) snapshot.createdAt = QDateTime::fromString(created, Qt::ISODate);
        snapshot.pricingPayload = json::parse(payload.toUtf8()).value_or(Json::object());
        QCOMPARE(OmbrevoSnapshotModel::titleFor(snapshot), title);
        QCOMPARE(OmbrevoSnapshotModel::subtitleFor(snapshot), subtitle);
        QCOMPARE(OmbrevoSnapshotModel::restorable(snapshot), restorable);
    }

    void theHistoryShowsThirtyAndTakesOneUpAgain() {
        OmbrevoStandin s;
        OmbrevoController c(false, s.repository(s.douala()), *s.clock);
        await(c.bootstrap(false, s.douala()));
        QStringList copied;
        // Captured by reference below, so the same history can be switched to a failing clipboard
        // later in the test.
        bool fails = false;
        OmbrevoSnapshotHistory history(&c, [&](const QString &text) {
            if (fails) return false;
            copied << text;
            return true;
        });
        // Makes the history follow the controller. Without this link, the loaded list and the
        // disabled button checked further down would not show unless refresh() were called by
        // hand.
        QObject::connect(&c, &OmbrevoControllerState::changed, &history, &OmbrevoSnapshotHistory::refresh);
        history.resize(700, 600);
        history.setExpanded(true);
        history.show();
        QVERIFY(!history.emptyLine()->isHidden() || !c.snapshots.isEmpty());
        history.reloadButton()->click();
        // The controller holds all 34 saved offers; the limit of 30 is applied by the history's
        // model, not by the load.
        QVERIFY(spinUntil([&] { return c.snapshots.size() == 34; }));
        QCOMPARE(history.model()->rowCount(), 30);
        QVERIFY(history.emptyLine()->isHidden());
        // The legacy one (third): its text, no way back, the line that says so.
        history.toggle(2);
        QWidget *legacy = history.entry(2);
        QVERIFY(legacy);
        // The button is absent, not just disabled, when the offer has no input to compute from.
        QVERIFY(!legacy->findChild<QPushButton *>(QStringLiteral("ombrevo-snapshot-restore")));
        QVERIFY(legacy->findChild<QLabel *>(QStringLiteral("ombrevo-snapshot-text"))->textInteractionFlags() & Qt::TextSelectableByMouse);
        QStringList lines;
        for (QLabel *label : legacy->findChildren<QLabel *>()) lines << label->text();
        QVERIFY(lines.contains(QStringLiteral("Ancienne proposition : paramètres de reprise indisponibles.")));
        legacy->findChild<QPushButton *>(QStringLiteral("ombrevo-snapshot-copy"))->click();
        QCOMPARE(copied, QStringList{QStringLiteral("Offre enregistrée 3")});
        // From here the clipboard callback reports failure. The history must turn that into a
        // message on the controller and not let it pass for a copy.
        fails = true;
        history.copy(2);
        QCOMPARE(c.previewError.value_or(QString()), QStringLiteral("Copie impossible. Réessayez."));
        // Cleared by hand so that the failed copy does not carry over into the steps that follow.
        c.previewError.reset();
        // The second: taken up again and computed under today's rules.
        history.toggle(1);
        QWidget *entry = history.entry(1);
        // Opening a second entry must leave the first one open.
        QVERIFY(entry && history.entry(2));
        QPushButton *again = entry->findChild<QPushButton *>(QStringLiteral("ombrevo-snapshot-restore"));
        QVERIFY(again && again->isEnabled());
        // While a typed value is still uncommitted, taking an offer up again is blocked. The same
        // button is checked before and after, so the entry has to be updated in place and not
        // rebuilt.
        c.setInputPending(OmbrevoControllerState::kDelayKey, true);
        QVERIFY(!again->isEnabled());
        c.setInputPending(OmbrevoControllerState::kDelayKey, false);
        again->click();
        // Restoring starts a new computation, so the test waits until the preview is usable and
        // the notice is there before it reads the fields.
        QVERIFY(spinUntil([&] { return c.canUsePreview() && c.notice.has_value(); }));
        // Both values come from the second saved offer: 15 percent in three tranches.
        QCOMPARE(c.discountPercent, 15.0);
        QCOMPARE(c.trancheMode, OmbrevoTrancheMode::t3);
        // Folded again: its entry goes.
        history.toggle(1);
        // entry() gives null for a folded row, so this shows that the widget was removed and not
        // merely hidden.
        QVERIFY(!history.entry(1));
        // Disposed while the history, declared after it, still exists; the history is then
        // destroyed before the controller.
        c.dispose();
    }

    void rendersInEveryLook() {
        const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/ombrevo"));
        for (const KavelinThemeMode mode : {KavelinThemeMode::light, KavelinThemeMode::dark, KavelinThemeMode::grey}) {
            OmbrevoStandin s;
            OmbrevoController c(false, s.repository(s.douala()), *s.clock);
            await(c.bootstrap(false, s.douala()));
            // Loaded directly and awaited, so the list is complete before the widget is built.
            await(c.loadSnapshots(s.douala()));
            auto *history = new OmbrevoSnapshotHistory(&c, [](const QString &) { return true; });
            QVERIFY(kavelin::theme::offscreen_render::renderToPng(history, QSize(720, 560), mode, dir + "/snapshot-history-" + ombrevopage::look(mode) + ".png",
                                                                 [history](QWidget *) {
                                                                     history->setExpanded(true);
                                                                     // There is no connection to the controller in this
                                                                     // test, so the list is brought up to date by hand
                                                                     // before rows are opened.
                                                                     history->refresh();
                                                                     // Rows 1 and 2 put both kinds side by side in the
                                                                     // picture: an offer that can be taken up again and a
                                                                     // legacy one that cannot.
                                                                     history->toggle(1);
                                                                     history->toggle(2);
                                                                 }));
            c.dispose();
        }
    }
};

// Both classes are defined in this .cpp file, so the single .moc include at the end serves the two
// of them.
KAVELIN_TEST(OmbrevoOwnerPageTest)
KAVELIN_TEST(OmbrevoSnapshotHistoryTest)
#include "ombrevo_page_test.moc"
