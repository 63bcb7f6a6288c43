#include "support/test_registry.h"

#include "owner_fixture.h"

#include "chat_page/chat_page_ai_tray.h"
#include "ai_tray/ai_tray_card_head.h"
#include "ai_tray/ai_tray_owner_panel.h"
#include "ai_tray/ai_tray_whatsapp_editor.h"
#include "ai_tray/chat_ui_ai_tray_builder.h"
#include "runtime/diagnostics/debug_log.h"
#include "theme/offscreen_render.h"

#include <QCheckBox>
#include <QPaintEvent>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace owner_panel_test {

using Owner = ChatUiAiFeedbackOwnerControlsExtension;
namespace aw = kavelin::message::ai_tray_whatsapp;
using kavelin::theme::KavelinThemeMode;

Json parsedJson(const char *text) { return Json::parse(text); }

// The layout is made on first use only, since a widget can have just one. Adding to it makes the
// widget a child of the window's content, which then deletes it.
void hold(TrayWindow &window, QWidget *widget) {
    if (!window.content->layout()) new QVBoxLayout(window.content);
    window.content->layout()->addWidget(widget);
    widget->show();
}

// The panel over the fixture's controller, its actions running the controller's operations.
// The regions a widget was asked to paint.
class PaintedRegion final : public QObject {
public:
    // Grows with each paint event and is never cleared, so one object measures the paints from its
    // installation onwards.
    QRegion region;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        // The event's region is in the watched widget's own coordinates, so a top of 0 is the
        // widget's upper edge.
        if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

// Shows the panel in its own window and gives it actions that run the controller's operations. It
// keeps a reference to the fixture, so the fixture must be declared before the harness and outlive
// it.
struct PanelHarness {
    OwnerFixture &fx;
    TrayWindow window;
    AiTrayOwnerPanel *panel = nullptr;

    explicit PanelHarness(OwnerFixture &fixture, int width = 900) : fx(fixture), window(nullptr, QSize(width, 900)) {
        ChatUiAiFeedbackController &c = fx.controller;
        AiTrayOwnerActions actions;
        // The actions capture this and not the panel, because the panel is made only after them.
        // Its pointer is read when an action runs, and by then it is set.
        actions.reload = [this]() { Owner::loadOwnerGlobalControls(fx.controller, {}, rebuild(), true); };
        actions.save = [this](bool cancel) { Owner::saveOwnerGlobalControls(fx.controller, cancel, panel, {}, rebuild()); };
        actions.persistVisibility = [this](QString state) { Owner::setOwnerControlsVisibilityState(fx.controller, state, {}, rebuild()); };
        actions.saveRules = [this]() { Owner::saveWhatsAppInboundRouter(fx.controller, panel, {}, rebuild()); };
        actions.nowMillis = [this]() { return fx.controller.nowMillis(); };
        panel = new AiTrayOwnerPanel(c, std::move(actions));
        hold(window, panel);
        // The first drawing. Tests set the visibility on the controller before they build the
        // harness, so that this refresh already shows the wanted state.
        panel->refresh(c.trayView(QString()));
    }
    // The change runs before the refresh, because the view is made from the controller's state:
    // the other way round the panel would draw the values from before the change.
    ChatUiAiFeedbackController::Rebuild rebuild() {
        return [this](const std::function<void()> &change) {
            change();
            panel->refresh(fx.controller.trayView(QString()));
        };
    }
    // Every control that starts or edits an owner operation.
    QList<QWidget *> controls() const {
        // The retry and hide buttons are not in the list, so a test that walks it says nothing
        // about them. Cards are read from the editor at each call, so the list follows the drafts
        // shown at that moment.
        QList<QWidget *> all{panel->saveButton(), panel->cancelJobsButton(), panel->reloadButton(), panel->modeBox(),
                             panel->workerUrlField(), panel->countryYesSwitch(), panel->suggestionsSwitch(), panel->autopilotSwitch()};
        AiTrayWhatsAppEditor *editor = panel->editor();
        all << editor->saveButton() << editor->addRuleButton() << editor->addProfileButton() << editor->reloadButton();
        for (auto *card : editor->ruleCards()) all << card->codeField() << card->triggerField() << card->scopeBox() << card->profileBox();
        for (auto *card : editor->profileCards()) all << card->codeField() << card->orderField() << card->actionBox();
        return all;
    }
};

QStringList labelTexts(const QWidget *parent) {
    // Widgets put into a shown layout are shown by a queued call.
    QCoreApplication::processEvents();
    QStringList texts;
    for (const QLabel *label : parent->findChildren<QLabel *>())
        if (label->isVisibleTo(parent->window())) texts.append(label->text());
    return texts;
}

} // namespace owner_panel_test

using namespace owner_panel_test;

// The owner's section and its inbound editor: drawn from the controller, edited in place,
// disabled while an owner operation runs, and rendered in each look.
class OwnerPanelTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // The seeded controls: the chips in order, the lines, the jobs (the first 8, failed and
    // skipped marked) and the runtime line.
    void drawsTheControls() {
        OwnerFixture fx;
        fx.loadControls();
        fx.controller.ownerControlsVisibility = OwnerControlsVisibilityState::expanded;
        PanelHarness h(fx);
        // The chips come from a static function given the loaded controls and a view, so their
        // texts are checked without looking for widgets.
        const QStringList chips = AiTrayOwnerPanel::chipTexts(*fx.controller.ownerControls, fx.controller.trayView(QString()));
        // Only the first five chips and the last are held to their place; the ones between are
        // checked by presence, so their order may change without failing here.
        QCOMPARE(chips.mid(0, 5), (QStringList{"Envoi OUI auto : Actif", "URL worker : OK", "Jeton worker : OK", "OUI en traitement : 1",
                                               "OUI envoyés : 5"}));
        QVERIFY(chips.contains(QStringLiteral("IA interne : Active")));
        QVERIFY(chips.contains(QStringLiteral("OpenAI : Inactif")));
        QVERIFY(chips.contains(QStringLiteral("Relance en attente : 4")));
        QCOMPARE(chips.last(), QStringLiteral("Robot : inactif"));
        QCOMPARE(h.panel->jobLines().size(), 8);
        QCOMPARE(h.panel->jobLines().first(), QStringLiteral("PENDING | tentatives = 0 | raison = "));
        QVERIFY(h.panel->jobLines().contains(QStringLiteral("FAILED | tentatives = 3 | raison = http_502")));
        QCOMPARE(h.panel->runtimeLine(), QStringLiteral("pending = 4, processing = 1, sent = 27, skipped = 2, failed = 1"));
        QCOMPARE(h.panel->statusLines(), QStringList{QStringLiteral("Dernière raison du worker : manifest_missing_for_country")});
        // With no jobs and no runtime block.
        fx.controller.ownerControlsEdit = OwnerGlobalControls::fromMap(parsedJson(R"({"support_ai_provider_mode":"stub"})"));
        // Only the edited copy of the controls was replaced, and the refresh must draw from it:
        // the job list becomes one line saying there are none, and each missing count reads as 0.
        h.panel->refresh(fx.controller.trayView(QString()));
        QCOMPARE(h.panel->jobLines(), QStringList{QStringLiteral("Aucun job récent.")});
        QCOMPARE(h.panel->runtimeLine(), QStringLiteral("pending = 0, processing = 0, sent = 0, skipped = 0, failed = 0"));
    }

    // "Désactivé" turns both AI switches off and locks them; "IA interne" frees them, still off.
    void modeLocksTheSwitches() {
        OwnerFixture fx;
        fx.loadControls();
        fx.controller.ownerControlsVisibility = OwnerControlsVisibilityState::expanded;
        PanelHarness h(fx);
        QVERIFY(h.panel->suggestionsSwitch()->isChecked() && h.panel->suggestionsSwitch()->isEnabled());
        QComboBox *mode = h.panel->modeBox();
        mode->setCurrentIndex(mode->findData(QStringLiteral("disabled")));
        // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the
        // signal is sent by hand to run the panel's handler.
        emit mode->activated(mode->currentIndex());
        QVERIFY(!h.panel->suggestionsSwitch()->isChecked() && !h.panel->suggestionsSwitch()->isEnabled());
        QVERIFY(!h.panel->autopilotSwitch()->isEnabled());
        mode->setCurrentIndex(mode->findData(QStringLiteral("stub")));
        emit mode->activated(mode->currentIndex());
        // The switch was on at the start, yet leaving "disabled" only unlocks it: the value from
        // before the lock is not brought back.
        QVERIFY(!h.panel->suggestionsSwitch()->isChecked() && h.panel->suggestionsSwitch()->isEnabled());
        // Nothing is sent by an edit.
        QCOMPARE(fx.ownerCalls("owner_set_global_controls_v1"), 0);
    }

    // Three separate flags can each mark an owner operation as running, and any one alone must
    // lock the whole section, the inbound editor included.
    void busyDisablesEverything_data() {
        QTest::addColumn<QString>("flag");
        QTest::newRow("controls loading") << "loading";
        QTest::newRow("controls saving") << "saving";
        QTest::newRow("inbound saving") << "inbound";
    }
    // While any owner operation runs, every button, switch, field and choice is disabled and the
    // editor shows "Synchronisation".
    void busyDisablesEverything() {
        QFETCH(QString, flag);
        OwnerFixture fx;
        fx.loadControls();
        fx.controller.ownerControlsVisibility = OwnerControlsVisibilityState::expanded;
        PanelHarness h(fx);
        // Shows that each control is enabled while nothing runs, so that the check after the flag
        // is set can only pass because of the flag. The object name tells which control failed.
        for (QWidget *control : h.controls()) QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
        // The flag is set directly and no request is started, so the busy state cannot end while
        // the controls are being checked.
        if (flag == QLatin1String("loading")) fx.controller.ownerControlsLoading = true;
        if (flag == QLatin1String("saving")) fx.controller.ownerControlsSaving = true;
        if (flag == QLatin1String("inbound")) fx.controller.whatsappInboundSaving = true;
        h.panel->refresh(fx.controller.trayView(QString()));
        for (QWidget *control : h.controls()) QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
        QVERIFY(h.panel->findChild<QWidget *>(QStringLiteral("ai_tray.whatsapp.sync")));
    }

    // Without controls: the title, the load's failure and "Recharger les contrôles", which stays
    // enabled and loads again.
    void unavailableState() {
        // The server's agent does not get the owner role, while the fixture's own owner test still
        // says yes. The controller therefore asks, and it is the server that refuses.
        OwnerFixture fx(false);
        fx.loadControls();
        PanelHarness h(fx);
        QVERIFY(h.panel->retryButton()->isVisible() && h.panel->retryButton()->isEnabled());
        QVERIFY(labelTexts(h.panel).contains(QStringLiteral("permission denied for function owner_global_controls_v1")));
        // With the role in place the same request can succeed, so the click below must send a new
        // load and not show the old failure again.
        fx.server->updateRows(QStringLiteral("agents"), [](const Json &) { return true; }, Json{{"role", "owner"}}, QStringLiteral("chat"));
        QTest::mouseClick(h.panel->retryButton(), Qt::LeftButton);
        // Waits for the controls and for the end of the loading flag, as the load's answer comes
        // after the click has returned.
        QVERIFY(spinUntilOutbox([&] { return fx.controller.ownerControls && !fx.controller.ownerControlsLoading; }));
        QVERIFY(!h.panel->retryButton()->isVisible());
        QVERIFY(h.panel->saveButton()->isVisibleTo(h.panel) == false); // collapsed: no action buttons
    }

    // "Désactiver et annuler les jobs": one request, switched off and cancelling, its notice.
    void cancelJobsIsOneRequest() {
        OwnerFixture fx;
        fx.loadControls();
        fx.controller.ownerControlsVisibility = OwnerControlsVisibilityState::expanded;
        PanelHarness h(fx);
        QTest::mouseClick(h.panel->cancelJobsButton(), Qt::LeftButton);
        // Checked before any waiting: the save must mark itself as running and redraw within the
        // click, which keeps a second click from sending another request.
        QVERIFY(!h.panel->saveButton()->isEnabled());
        // The count alone would be reached when the request is recorded; the saving flag shows
        // that the answer has been handled too, which the notice and the switch depend on.
        QVERIFY(spinUntilOutbox([&] { return fx.ownerCalls("owner_set_global_controls_v1") == 1 && !fx.controller.ownerControlsSaving; }));
        const Json sent = fx.lastParams("owner_set_global_controls_v1");
        // Both parameters matter: the first switches the automatic sending off, the second cancels
        // the jobs already waiting. A plain save would share the same function.
        QVERIFY(sent["p_country_yes_enabled"] == Json(false));
        QVERIFY(sent["p_cancel_pending_country_yes"] == Json(true));
        QCOMPARE(h.window.snack(), QStringLiteral("Contrôles globaux enregistrés. Jobs OUI annulés : 3."));
        // The switch was not clicked, so its off state must come from the controls as they stand
        // after the save.
        QVERIFY(!h.panel->countryYesSwitch()->isChecked());
        QVERIFY(h.panel->saveButton()->isEnabled());
    }

    // Typing in the worker URL and in a rule's fields keeps the focus and the caret at every
    // character; a page redraw leaves them; a load puts the backend's value back.
    void typingKeepsFocusAndCaret() {
        OwnerFixture fx;
        fx.loadControls();
        fx.controller.ownerControlsVisibility = OwnerControlsVisibilityState::expanded;
        PanelHarness h(fx);
        h.window.window.activateWindow();
        // A widget has the keyboard focus only in an active window, so without this wait the
        // hasFocus checks could fail whatever the panel does.
        QVERIFY(QTest::qWaitForWindowActive(&h.window.window));
        QLineEdit *url = h.panel->workerUrlField();
        url->setFocus();
        url->selectAll();
        QTest::keyClick(url, Qt::Key_Delete);
        const QString typed = QStringLiteral("https://w.test/x");
        for (const QChar ch : typed) {
            QTest::keyClicks(url, QString(ch));
            // A redraw after each character puts the refresh between two keystrokes, where
            // replacing the field or its text would lose the focus or the caret.
            h.panel->refresh(fx.controller.trayView(QString()));
            QVERIFY(url->hasFocus());
            QCOMPARE(url->cursorPosition(), url->text().size());
        }
        QCOMPARE(fx.controller.workerUrlEdit, typed);
        // In the middle.
        url->setCursorPosition(8);
        QTest::keyClicks(url, QStringLiteral("ab"));
        h.panel->refresh(fx.controller.trayView(QString()));
        QCOMPARE(url->cursorPosition(), 10);
        QCOMPARE(fx.controller.workerUrlEdit, QStringLiteral("https://abw.test/x"));
        QCOMPARE(fx.ownerCalls("owner_set_global_controls_v1"), 0);

        // The pointer is kept through the typing and compared with the editor's card afterwards:
        // the same address means the card was updated in place.
        AiTrayWhatsAppRuleCard *card = h.panel->editor()->ruleCards().at(1);
        QLineEdit *trigger = card->triggerField();
        trigger->setFocus();
        trigger->setCursorPosition(trigger->text().size());
        for (const QChar ch : QStringLiteral(" bien")) {
            QTest::keyClicks(trigger, QString(ch));
            QVERIFY(trigger->hasFocus());
            QCOMPARE(trigger->cursorPosition(), trigger->text().size());
        }
        QCOMPARE(fx.controller.whatsappInboundRuleDrafts[1].triggerValue, QStringLiteral("Merci bien"));
        // The head's chip must follow the draft while the field is being edited, with no explicit
        // refresh by the test.
        QVERIFY(card->head()->texts().contains(QStringLiteral("Declencheur : Merci bien")));
        // The same card widget stays: nothing was rebuilt.
        QCOMPARE(h.panel->editor()->ruleCards().at(1), card);
        // A reload replaces the drafts and the field shows the backend's value again.
        fx.loadControls();
        // The fixture's load gets no rebuild callback, unlike the harness's actions, so the panel
        // has to be refreshed by hand before the fields can show the loaded values.
        h.panel->refresh(fx.controller.trayView(QString()));
        QCOMPARE(trigger->text(), QStringLiteral("Merci"));
        QCOMPARE(url->text(), QStringLiteral("https://worker.kavelin.test/country-yes"));
    }

    // "Masquer" stores "hidden" and takes the section out; the reveal under the tray brings it
    // back expanded.
    void hideAndReveal() {
        OwnerFixture fx;
        TrayWindow window;
        ChatPageAiTray::Inputs inputs;
        inputs.controller = &fx.controller;
        inputs.conversationId = QString::fromLatin1(SendFixture::whatsapp);
        auto *page = new ChatPageAiTray(inputs);
        hold(window, page);
        page->update(true, false, false);
        page->toggle();
        // No load is started by the test here: opening the tray has to fetch both the tray's data
        // and the owner's controls, so both loading flags must have ended.
        QVERIFY(spinUntilOutbox([&] { return fx.controller.ownerControls && !fx.controller.loading && !fx.controller.ownerControlsLoading; }));
        QVERIFY(page->ownerPanel() && page->tray()->ownerSectionShown());
        QVERIFY(!page->ownerReveal()->isVisible());
        QTest::mouseClick(page->ownerPanel()->hideButton(), Qt::LeftButton);
        QVERIFY(!page->tray()->ownerSectionShown());
        // Read straight after the click, so the state must already be in the store when the
        // handler returns. The fixture's shared pointer lets the test look into the same store the
        // controller writes to.
        QCOMPARE(fx.preferences->getString(QStringLiteral("kavelin_owner_controls_visibility_v2")).value_or(QString()), QStringLiteral("hidden"));
        QVERIFY(page->ownerReveal()->isVisible());
        QTest::mouseClick(page->ownerReveal(), Qt::LeftButton);
        QVERIFY(page->tray()->ownerSectionShown());
        // Revealing leads to "expanded" and not to whatever state came before hiding, which is why
        // the save button is expected to be visible below.
        QCOMPARE(fx.controller.ownerControlsVisibility, QStringLiteral("expanded"));
        QVERIFY(!page->ownerReveal()->isVisible());
        QVERIFY(page->ownerPanel()->saveButton()->isVisible());
        // Someone who is not the owner sees neither.
        fx.owner = false;
        // Changing the owner flag alone redraws nothing; the page asks again on update. The loaded
        // controls and the "expanded" state remain, so the owner test by itself must keep the
        // section out.
        page->update(true, false, false);
        QVERIFY(!page->tray()->ownerSectionShown());
        QVERIFY(!page->ownerReveal()->isVisible());
    }

    // The default title needs both the code and the trigger to match, whatever the spaces and
    // capitals: "  YES_DEFAULT " with "oui" gets it, even over a label. With the trigger "non" the
    // label is used, and without a label the code.
    void usageAndTitles_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("title");
        QTest::newRow("default rule, spaces and capitals") << "  YES_DEFAULT " << "oui" << "Réponse" << "Valeur par defaut OUI";
        QTest::newRow("default code, other trigger") << "yes_default" << "non" << "Réponse NON" << "Réponse NON";
        QTest::newRow("no label") << "r_1" << "" << "" << "r_1";
    }
    void usageAndTitles() {
        QFETCH(QString, code);
        QFETCH(QString, trigger);
        QFETCH(QString, label);
        QFETCH(QString, title);
        OwnerWhatsAppInboundRule rule;
        rule.code = code;
        rule.triggerValue = trigger;
        rule.label = label;
        QCOMPARE(aw::ruleTitle(rule), title);
        // The title column also serves as the expected answer: a rule counts as the default one
        // exactly when its expected title is the default title.
        QCOMPARE(aw::isOuiDefaultRule(rule), title == QLatin1String("Valeur par defaut OUI"));
        // Zero takes the singular, as French does; the plural is checked with 3.
        QCOMPARE(aw::usageText(0), QStringLiteral("0 règle"));
        QCOMPARE(aw::usageText(1), QStringLiteral("1 règle"));
        QCOMPARE(aw::usageText(3), QStringLiteral("3 règles"));
    }

    // The catalogue's choices and previews; the messages, each error once.
    void catalogueAndMessages() {
        const OwnerQuickReplyCatalog catalog = {OwnerWhatsAppQuickReplyCatalogItem::fromMap(parsedJson(R"({"shortcut":"Promo","content_preview":"tous"})")),
                                                OwnerWhatsAppQuickReplyCatalogItem::fromMap(parsedJson(R"({"shortcut":"promo","channel":"visitors","content_preview":"visiteurs"})")),
                                                OwnerWhatsAppQuickReplyCatalogItem::fromMap(parsedJson(R"({"shortcut":"merci","channel":"members","content_preview":"membres"})"))};
        // "Promo" and "promo" are one choice, as capitals are ignored, and the spelling that comes
        // first in the catalogue is the one shown.
        QCOMPARE(aw::quickReplyShortcutOptions(catalog), (QStringList{"Promo", "merci"}));
        // Two entries match "promo"; the one for the asked channel wins over the earlier one that
        // names no channel.
        QCOMPARE(aw::quickReplyPreview(catalog, QStringLiteral("visitors"), QStringLiteral("promo")).value_or(QString()), QStringLiteral("visiteurs"));
        // No "promo" entry is for members, so the entry without a channel answers, and "PROMO"
        // finds it despite the capitals.
        QCOMPARE(aw::quickReplyPreview(catalog, QStringLiteral("members"), QStringLiteral("PROMO")).value_or(QString()), QStringLiteral("tous"));
        // Asked for "all", the lookup still finds a shortcut that exists for members only, so a
        // preview can be shown for it.
        QCOMPARE(aw::quickReplyPreview(catalog, QStringLiteral("all"), QStringLiteral("merci")).value_or(QString()), QStringLiteral("membres"));
        QVERIFY(!aw::quickReplyPreview(catalog, QStringLiteral("all"), QStringLiteral("absent")));
        // A blank shortcut gives no preview, just like an unknown one.
        QVERIFY(!aw::quickReplyPreview(catalog, QStringLiteral("all"), QStringLiteral("  ")));
        AiTrayOwnerState state;
        state.whatsappInboundSourceLoaded = true;
        state.whatsappInboundQuickReplyCatalog = catalog;
        state.whatsappInboundProfileError = QStringLiteral(" panne ");
        state.whatsappInboundRuleError = QStringLiteral("panne");
        // The profile and rule errors differ only in the spaces around " panne ", so texts must be
        // trimmed before they are compared for the message to appear once.
        QCOMPARE(aw::errorMessages(state), QStringList{QStringLiteral("panne")});
        QVERIFY(aw::infoMessages(state).isEmpty());
        state.whatsappInboundRouterAvailable = false;
        state.whatsappInboundQuickReplyCatalog.clear();
        // One message for the router that is not available and one for the empty catalogue, where
        // the loaded source with both in place gave none.
        QCOMPARE(aw::infoMessages(state).size(), 2);
        // A rule whose profile is gone shows the default profile in its choice.
        OwnerWhatsAppInboundResponseProfile profile;
        profile.code = QStringLiteral("country_sequence");
        profile.isActive = true;
        state.whatsappInboundProfileDrafts = {profile};
        OwnerWhatsAppInboundRule rule;
        rule.responseProfileCode = QStringLiteral("removed");
        // The rule's own code, "removed", matches no draft, so the choice falls back to the active
        // "country_sequence". Once the drafts are cleared there is no value at all.
        QCOMPARE(aw::dropdownProfileValueFor(state, rule).value_or(QString()), QStringLiteral("country_sequence"));
        state.whatsappInboundProfileDrafts.clear();
        QVERIFY(!aw::dropdownProfileValueFor(state, rule));
    }

    // The cards: "12a" keeps the order, the action's switch drops and restores the quick-reply
    // choices, the profile choice without profiles.
    void cardEdits() {
        OwnerFixture fx;
        fx.loadControls();
        PanelHarness h(fx);
        AiTrayWhatsAppEditor *editor = h.panel->editor();
        AiTrayWhatsAppProfileCard *quick = editor->profileCards().at(1);
        QLineEdit *order = quick->orderField();
        order->setFocus();
        order->selectAll();
        QTest::keyClicks(order, QStringLiteral("12a"));
        // "1", then "12"; "12a" keeps 12.
        QCOMPARE(fx.controller.whatsappInboundProfileDrafts[1].sortOrder, qint64(12));
        // The field keeps what was typed although the draft stays at 12; writing the draft back
        // into it would take characters away from someone still typing.
        QCOMPARE(order->text(), QStringLiteral("12a"));
        QComboBox *action = quick->actionBox();
        action->setCurrentIndex(action->findData(QStringLiteral("noop")));
        emit action->activated(action->currentIndex());
        // An action without a quick reply must not keep the old shortcut and channel, so the whole
        // configuration becomes an empty object.
        QVERIFY(fx.controller.whatsappInboundProfileDrafts[1].config == Json::object());
        QVERIFY(!quick->shortcutBox()->isVisibleTo(h.panel));
        QVERIFY(!quick->head()->texts().join(QLatin1Char('|')).contains(QStringLiteral("Raccourci")));
        action->setCurrentIndex(action->findData(QStringLiteral("quick_reply_shortcut")));
        emit action->activated(action->currentIndex());
        // The configuration was emptied above, so the values are filled in anew: the controller's
        // default shortcut and the channel "all".
        QVERIFY(fx.controller.whatsappInboundProfileDrafts[1].config ==
                (Json{{"shortcut", fx.controller.defaultWhatsAppQuickReplyShortcut().toStdString()}, {"channel", "all"}}));
        QVERIFY(quick->shortcutBox()->isVisibleTo(h.panel));
        // A profile choice on a rule moves the usage chips.
        AiTrayWhatsAppRuleCard *rule = editor->ruleCards().at(0);
        QComboBox *profiles = rule->profileBox();
        profiles->setCurrentIndex(profiles->findData(QStringLiteral("noop")));
        emit profiles->activated(profiles->currentIndex());
        QCOMPARE(fx.controller.whatsappInboundRuleDrafts[0].responseProfileCode, QStringLiteral("noop"));
        // The first rule now uses the profile at index 3, which counts one rule, and no rule is
        // left on the profile at index 0. Both heads must change, though only the rule's card was
        // edited.
        QVERIFY(editor->profileCards().at(3)->head()->texts().contains(QStringLiteral("1 règle")));
        QVERIFY(editor->profileCards().at(0)->head()->texts().contains(QStringLiteral("0 règle")));
        // Without profiles the choice is off and says why.
        for (int i = 0; i < 4; ++i) editor->removeProfile(0);
        // Each removal at index 0 moves the later profiles down, so four of them take out the four
        // profiles one after another.
        QVERIFY(!editor->ruleCards().at(0)->profileBox()->isEnabled());
        QCOMPARE(editor->ruleCards().at(0)->profileHelp()->text(), QStringLiteral("Aucun profil actif disponible."));
        QVERIFY(labelTexts(editor).contains(QStringLiteral("Aucun profil de réponse n’est disponible pour le moment.")));
    }

    // Typing a trigger value, from a word to a long phrase, never moves a chip of the rule's head
    // to another line: the head keeps its height, so the editor is not laid out again. Checked at
    // every width where it matters: where the chip after a short value would fit beside it.
    void typingATriggerKeepsTheHeadsLines() {
        OwnerFixture fx;
        fx.loadControls();
        PanelHarness h(fx);
        AiTrayWhatsAppRuleCard *rule = h.panel->editor()->ruleCards().at(1);
        AiTrayCardHead *head = rule->head();
        QLineEdit *trigger = rule->triggerField();
        trigger->setFocus();
        trigger->selectAll();
        QTest::keyClicks(trigger, QStringLiteral("OUI"));
        // Serves as the measure for the rest of the test: it has the same font and texts as the
        // real head, so a difference in height can only come from the room kept for typing.
        AiTrayCardHead plain; // the same chips without the room kept for typing
        plain.setFont(head->font());
        AiTrayCardHead::Content content = head->content();
        for (AiTrayCardHead::Chip &chip : content.chips) chip.roomForTyping = false;
        plain.setContent(content);
        QList<int> widths, heights;
        // Collects the widths where the plain head is lower than the real one, that is where "OUI"
        // would let a chip share a line, with the real head's height at each. These are the widths
        // where longer text could push a chip down.
        for (int width = 200; width <= 900; width += 4)
            if (plain.heightForWidth(width) < head->heightForWidth(width)) {
                widths << width;
                heights << head->heightForWidth(width);
            }
        // With no such width the comparison loop below would run zero times and pass without
        // checking anything.
        QVERIFY(!widths.isEmpty()); // a short value would let a chip move up a line there
        QTest::keyClicks(trigger, QStringLiteral(" et aussi la livraison a Douala demain matin"));
        QVERIFY(head->texts().join(QLatin1Char('|')).contains(QStringLiteral("OUI et aussi la livraison")));
        // Same widths, much longer value: each height must equal the one noted for "OUI".
        for (int i = 0; i < widths.size(); ++i) QCOMPARE(head->heightForWidth(widths[i]), heights[i]);
        // Shown, a keystroke repaints the line of chips it changed, not the whole head.
        QVERIFY(QTest::qWaitForWindowExposed(head->window()));
        // Handles the paints still waiting from the earlier typing, so that the filter installed
        // next records only what the following key causes.
        QCoreApplication::processEvents();
        PaintedRegion painted;
        head->installEventFilter(&painted);
        QTest::keyClick(trigger, Qt::Key_X);
        // The key only schedules a repaint; the paint event arrives once the event loop runs, so
        // the check has to be retried until then.
        QTRY_VERIFY(!painted.region.isEmpty());
        const QRect box = painted.region.boundingRect();
        // A box at most 30 pixels high that starts below the head's upper edge fits one line of
        // chips; a repaint of the whole head would start at 0.
        QVERIFY2(box.height() <= 30 && box.top() > 0, qPrintable(QStringLiteral("%1 x %2 at %3").arg(box.width()).arg(box.height()).arg(box.top())));
    }

    // The owner's section collapsed and expanded with the editor, in each look.
    void renders() {
        // The pictures go to a folder beside the one holding the test program, made on the next
        // line if it is not there.
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../support-ai-renders");
        QDir().mkpath(dir);
        for (const KavelinThemeMode mode : {KavelinThemeMode::light, KavelinThemeMode::dark, KavelinThemeMode::grey}) {
            const QString look = kavelin::theme::kavelinThemeModeName(mode);
            for (const char *visibility : {"collapsed", "expanded"}) {
                // A new fixture for each picture, so no state from one look or visibility carries
                // over into the next.
                OwnerFixture fx;
                fx.loadControls();
                fx.controller.ownerControlsVisibility = QString::fromLatin1(visibility);
                // Set by hand after the load, so that the pictures also show how the editor draws
                // an error.
                fx.controller.whatsappInboundProfileError = QStringLiteral("La fonction owner_save_whatsapp_inbound_router_v1 est indisponible sur ce backend.");
                auto *tray = new ChatUiAiTray({});
                AiTrayOwnerActions actions;
                // The actions stay empty because nothing is clicked here; the panel is only drawn.
                auto *panel = new AiTrayOwnerPanel(fx.controller, actions);
                tray->setOwnerSection(panel);
                tray->setOwnerSectionShown(true);
                // The first letter tells "collapsed" from "expanded". The expanded section gets
                // 3000 pixels so that the editor has room, and the picture below uses the same
                // height as this limit.
                tray->setMaxHeight(visibility[0] == 'c' ? 900 : 3000);
                ChatUiAiTrayView view = fx.controller.trayView(QString());
                view.suggestions = {QStringLiteral("Bonjour, votre commande part demain matin.")};
                tray->setView(view);
                // The tray and the panel inside it are given the same view, each by its own call,
                // before the picture is taken.
                panel->refresh(view);
                // Passes when the picture could be rendered and written; its content is not
                // compared with anything, so the look has to be judged by eye.
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(tray, QSize(900, visibility[0] == 'c' ? 900 : 3000), mode,
                                                                      dir + "/owner-" + visibility + "-" + look + ".png"));
            }
        }
    }
};

// The class has Q_OBJECT in a .cpp file, so its generated .moc must be included below the class;
// QTest finds the private slots through that meta-object.
KAVELIN_TEST(OwnerPanelTest)
#include "owner_panel_test.moc"
