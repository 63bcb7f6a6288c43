/*
 * Exercises the workspace automation sequence editor against a fixture whose server records
 * requests and can be scripted to delay or fail a call. Tests that need only the editor's state
 * build it directly from inputsFor(), while those that go through its dialogs or need its result
 * open it with ShownEditor, which keeps the pending Task<bool>. Saving and the dialogs finish
 * asynchronously, so a test triggers an action, spins until its effect shows, and then compares
 * values, error text or request counts. Each test starts a fixture of its own and arranges its
 * server state there.
 */
#include "automation_ui_fixture.h"
#include "player_fakes.h"
#include "support/test_registry.h"

#include "privacy/kavelin_tutorial_edit_field.h"
#include "runtime/diagnostics/debug_log.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "automation/kavelin_workspace_automation_controller.h"
#include "automation_widgets/kavelin_workspace_automation_editor.h"
#include "automation_widgets/kavelin_workspace_automation_editor_sections.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

using namespace automationtest;
using namespace kavelin::workspace_automation;

namespace editortest {

using Draft = KavelinWorkspaceAutomationStepDraft;
using Editor = KavelinWorkspaceAutomationEditor;
using Scope = KavelinAutomationMatchScope;

// One second in the unit shared by the scripted delays and the fixture clock, so a delay of 2 *
// kEditorSecond ends once the clock is advanced by the same amount.
constexpr qint64 kEditorSecond = 1'000'000;
// The bare function name keys the scripted delays and answers, while the full path below is what
// requestsTo() counts. Both must name the same function, or a test would script one call and count
// another.
constexpr const char *kUpsertRpc = "kavelin_workspace_automation_sequence_upsert_v2";
constexpr const char *kEditorUpsertPath = "/rest/v1/rpc/kavelin_workspace_automation_sequence_upsert_v2";
constexpr const char *kReservePathOf = "/rest/v1/rpc/kavelin_workspace_media_reserve_v2";

KavelinAutomationChannel channel(const char *id, const char *label) {
    return {QString::fromLatin1(id), QString::fromUtf8(label)};
}
// The order matters: channelPreselection expects the second channel at index 1, and mid(0, n)
// hands a test the first n channels.
const QList<KavelinAutomationChannel> kTwoChannels{channel(kDoualaChannel, "Boutique Douala"),
                                                   channel(kDoualaSecondChannel, "Douala livraisons")};

// Without a sequence the editor starts a new one. The defaults describe an editor whose scope
// stays current; a test that needs a scope change or a picked file replaces isCurrent or
// chooseFile afterwards.
Editor::Inputs inputsFor(AutomationFixture &fx, std::optional<KavelinWorkspaceAutomationSequence> sequence,
                         QList<KavelinAutomationChannel> channels, bool activationAllowed = true) {
    Editor::Inputs inputs;
    inputs.workspaceId = kWs;
    inputs.repository = *fx.repository;
    inputs.activationAllowed = activationAllowed;
    inputs.sequence = std::move(sequence);
    inputs.isCurrent = [] { return true; };
    inputs.channels = std::move(channels);
    // An empty optional means no file was picked, so no real file dialog is needed.
    inputs.chooseFile = [](const QString &, const QString &) { return std::optional<QString>(); };
    return inputs;
}

// Needs a started fixture with at least one stored sequence, because the first one is taken
// unchecked. It loads through the repository, so a test that counts all requests must clear the
// log afterwards.
KavelinWorkspaceAutomationSequence seededLive(AutomationFixture &fx) {
    return await(fx.repository->load(kWs)).sequences[0];
}

// The seeded live sequence with four text steps "a" to "d" (their ids and contents).
KavelinWorkspaceAutomationSequence fourTextSteps(AutomationFixture &fx) {
    // Only the local copy changes: the steps are replaced, the triggers and other fields stay, and
    // nothing is written back to the server. The step type keeps its default, which reorder()
    // expects to read as "Texte".
    KavelinWorkspaceAutomationSequence sequence = seededLive(fx);
    sequence.steps.clear();
    for (const char *name : {"a", "b", "c", "d"}) {
        KavelinWorkspaceAutomationStep step;
        // Id and content share one letter, so the row keys and the labels can both be compared
        // with the same expected order.
        step.id = QString::fromLatin1(name);
        step.content = QString::fromLatin1(name);
        sequence.steps.append(step);
    }
    return sequence;
}

QStringList labels(const Editor &editor) {
    QStringList out;
    for (const auto &draft : editor.drafts()) out << draft->label();
    return out;
}

QStringList values(const Editor &editor) {
    QStringList out;
    for (const auto &trigger : editor.triggers()) out << trigger.value;
    return out;
}

// Answers the trigger dialog the editor opened with `typed`.
void answerTrigger(AutomationWindow &window, const QString &typed) {
    // The dialog may not be on top yet when the caller arrives, hence the wait. The outcome of the
    // click is not awaited here, so a test that needs it spins on errorText() or triggers()
    // itself.
    QVERIFY(spinUntil([&window]() { return window.top<KavelinAutomationTriggerDialog>() != nullptr; }));
    window.top<KavelinAutomationTriggerDialog>()->valueField()->setText(typed);
    QVERIFY(window.clickInTop(QStringLiteral("automation-trigger-popup-ok")));
}

// The editor of a new sequence in a window's dialog, as the page opens it.
struct ShownEditor {
    // Declared before the task on purpose: members are destroyed in reverse, so the pending result
    // goes first, while the window its dialog was opened in still exists.
    AutomationWindow window;
    // Empty until open() runs. Tests move the task out to await it, so the result can be taken
    // once.
    std::optional<Task<bool>> result;
    Editor *editor = nullptr;
    // Returns once the editor is the top overlay. The assignment inside the condition is what
    // stores the pointer for the tests.
    void open(Editor::Inputs inputs) {
        result.emplace(showKavelinWorkspaceAutomationEditor(&window.window, std::move(inputs)));
        QVERIFY(spinUntil([this]() { return (editor = window.top<Editor>()) != nullptr; }));
    }
};

} // namespace editortest

using namespace editortest;

// Qt Test runs each private slot as a test, except those ending in _data, which supply the rows
// for the slot of the same name.
class AutomationEditorTest : public QObject {
    Q_OBJECT

private slots:
    // An index of -1 is the combo box's "nothing selected". A new sequence gets a channel by
    // itself when there is exactly one to choose; with two the user has to decide.
    void channelPreselection_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("stored"); // "": a new sequence
        QTest::addColumn<QString>("connection");
        QTest::addColumn<int>("shown");
        QTest::newRow("new, one channel") << 1 << "" << kDoualaChannel << 0;
        QTest::newRow("new, two channels") << 2 << "" << "" << -1;
        QTest::newRow("new, no channel") << 0 << "" << "" << -1;
        QTest::newRow("stored, its channel second") << 2 << kDoualaSecondChannel << kDoualaSecondChannel << 1;
        // The stored id is kept in connectionId() although no entry can show it, so id and index
        // are checked separately.
        QTest::newRow("stored, an id no channel has") << 2 << "3c1f7a20-5b6e-4d7a-9e21-0a00000000ff"
                                                      << "3c1f7a20-5b6e-4d7a-9e21-0a00000000ff" << -1;
    }
    void channelPreselection() {
        QFETCH(int, channels);
        QFETCH(QString, stored);
        QFETCH(QString, connection);
        QFETCH(int, shown);
        AutomationFixture fx;
        QVERIFY(fx.start());
        std::optional<KavelinWorkspaceAutomationSequence> sequence;
        if (!stored.isEmpty()) {
            sequence = seededLive(fx);
            sequence->connectionId = stored;
        }
        // Cleared after seededLive() has loaded, so the zero at the end counts only what the
        // editor sends, from its construction through the refused save.
        fx.server->clearRequests();
        Editor editor(inputsFor(fx, sequence, kTwoChannels.mid(0, channels)));
        QCOMPARE(editor.connectionId(), connection);
        QCOMPARE(editor.channelField()->currentIndex(), shown);
        QCOMPARE(bool(editor.findChild<QWidget *>(QStringLiteral("automation-sequence-no-channel"))), channels == 0);
        if (shown >= 0) return;
        // Without a channel that exists, saving is refused before anything is sent.
        editor.nameField()->setRealText(QStringLiteral("Bienvenue"));
        // Three rows get here, among them the stored id that no channel has: a non-empty
        // connectionId() is not enough to save. The new sequences also lack triggers and steps,
        // yet the message names only the channel, so that check comes before the sequence's own
        // limits.
        editor.save();
        QVERIFY(spinUntil([&editor]() { return !editor.busy(); }));
        QCOMPARE(editor.errorText(), QStringLiteral("Enregistrement refusé. Choisissez le canal WhatsApp émetteur."));
        QCOMPARE(fx.server->requests().size(), 0);
    }

    // A value that another trigger already has is refused; the same value under its own index is not.
    void duplicateTriggers() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        ShownEditor shown;
        shown.open(inputsFor(fx, seededLive(fx), kTwoChannels));
        Editor *editor = shown.editor;
        QCOMPARE(values(*editor), (QStringList{QStringLiteral("PRIX"), QStringLiteral("TARIFS")}));
        editor->editTrigger();
        // The typed value is trimmed and upper-cased before it is compared, so " prix " collides
        // with the stored "PRIX".
        answerTrigger(shown.window, QStringLiteral(" prix "));
        QVERIFY(spinUntil([editor]() { return !editor->errorText().isEmpty(); }));
        QCOMPARE(editor->errorText(), QStringLiteral("Ce déclencheur existe déjà."));
        QCOMPARE(values(*editor), (QStringList{QStringLiteral("PRIX"), QStringLiteral("TARIFS")}));
        // With an index the dialog edits that trigger, without one it adds a new one. The scope is
        // read without spinning, so the dialog must be on top as soon as editTrigger() returns.
        editor->editTrigger(0);
        QCOMPARE(shown.window.top<KavelinAutomationTriggerDialog>()->scopeField()->currentText(),
                 QStringLiteral("Bouton ou réponse texte"));
        answerTrigger(shown.window, QStringLiteral("prix"));
        editor->editTrigger();
        answerTrigger(shown.window, QStringLiteral("oui"));
        // Three entries, not four: "prix" replaced entry 0 in place and only "oui" was appended.
        QVERIFY(spinUntil([editor]() { return editor->triggers().size() == 3; }));
        QCOMPARE(values(*editor), (QStringList{QStringLiteral("PRIX"), QStringLiteral("TARIFS"), QStringLiteral("OUI")}));
        // The scope field was left alone in the dialog, so this is the default for a new trigger.
        QCOMPARE(editor->triggers()[2].matchScope, Scope::buttonOnly);
        // Removal takes effect at once and closes the gap: OUI moves from index 2 to 1.
        editor->removeTrigger(1);
        QCOMPARE(values(*editor), (QStringList{QStringLiteral("PRIX"), QStringLiteral("OUI")}));
    }

    // The sections' buttons open their dialogs; what they answer shows in the rebuilt section.
    void theSectionButtonsOpenTheirDialogs() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        ShownEditor shown;
        shown.open(inputsFor(fx, std::nullopt, kTwoChannels));
        Editor *editor = shown.editor;
        editor->triggerSection()->header()->addButton()->click();
        QVERIFY(spinUntil([&shown]() { return shown.window.top<KavelinAutomationTriggerDialog>() != nullptr; }));
        QLineEdit *value = shown.window.top<KavelinAutomationTriggerDialog>()->valueField();
        value->setText(QStringLiteral("bonjour"));
        // Return in the value field must submit the dialog just as its OK button does.
        QTest::keyClick(value, Qt::Key_Return);
        QVERIFY(spinUntil([editor]() { return editor->triggers().size() == 1; }));
        // The chips are looked up on each pass because the section is rebuilt when a trigger
        // arrives, so a pointer taken earlier could belong to the old section. The height check
        // also waits for the layout to give them room.
        QVERIFY(spinUntil([editor]() {
            KavelinAutomationTriggerChips *chips = editor->triggerSection()->chips();
            return chips->isVisible() && chips->height() >= KavelinAutomationTriggerChips::kChipHeight;
        }));
        QVERIFY(editor->stepSection()->isVisible());
        editor->stepSection()->header()->addButton()->click();
        QVERIFY(spinUntil([&shown]() { return shown.window.top<KavelinAutomationStepChooser>() != nullptr; }));
        shown.window.overlay()->closeTop();
    }

    // "to" is a gap, not a row: gap n lies above row n, and gap 4 lies below the last row. Moving
    // down therefore lands one index lower, since the row leaves its old place first: 0 to gap 3
    // ends at index 2, giving b,c,a,d. The gaps directly above and below a row leave it where it
    // is.
    void reorder_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("order");
        QTest::newRow("first below the third") << 0 << 3 << "b,c,a,d";
        QTest::newRow("first to the end") << 0 << 4 << "b,c,d,a";
        QTest::newRow("last to the top") << 3 << 0 << "d,a,b,c";
        QTest::newRow("third above the second") << 2 << 1 << "a,c,b,d";
        QTest::newRow("onto its own gap") << 1 << 1 << "a,b,c,d";
        QTest::newRow("onto the gap below it") << 1 << 2 << "a,b,c,d";
        // Four steps have indexes 0 to 3, so 4 names no row and the call must change nothing.
        QTest::newRow("out of range") << 4 << 0 << "a,b,c,d";
    }
    void reorder() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, order);
        AutomationFixture fx;
        QVERIFY(fx.start());
        const KavelinWorkspaceAutomationSequence sequence = fourTextSteps(fx);
        Editor editor(inputsFor(fx, sequence, kTwoChannels));
        editor.reorderSteps(from, to);
        QCOMPARE(labels(editor).join(QLatin1Char(',')), order);
        // The list's subtitles follow the new order.
        const KavelinAutomationStepRowsModel *rows = editor.stepSection()->list()->rows();
        QCOMPARE(rows->data(rows->index(0), KavelinAutomationStepRowsModel::subtitleRole).toString(), QStringLiteral("1. Texte"));
        // The number belongs to the position and the key to the step: after moving 0 to gap 3, the
        // first row reads "1. Texte" but carries the key "b".
        QCOMPARE(rows->data(rows->index(0), KavelinAutomationStepRowsModel::keyRole).toString(), order.left(1));
    }

    // A row is dragged by its handle: the first of four dropped below the third lands at index 2.
    void dragByTheHandle() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        const KavelinWorkspaceAutomationSequence sequence = fourTextSteps(fx);
        auto *editor = new Editor(inputsFor(fx, sequence, kTwoChannels));
        AutomationWindow window(editor);
        // Lets the layout settle, since the handle's position is computed from the first row's
        // actual rectangle.
        QCoreApplication::processEvents();
        KavelinAutomationStepList *list = editor->stepSection()->list();
        const int row = KavelinAutomationStepRowDelegate::kRowHeight;
        const QPoint handle = KavelinAutomationStepRowDelegate::handleRect(list->visualRect(list->rows()->index(0))).center();
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, handle);
        // The event is built by hand so that it reports the left button as held during the move.
        // Its y of 3 * row + 2 lies two pixels into the fourth row, just past the gap at 3, and
        // the release uses the same point.
        QMouseEvent move(QEvent::MouseMove, QPointF(handle.x(), 3 * row + 2), list->viewport()->mapToGlobal(QPointF(handle.x(), 3 * row + 2)),
                         Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(list->viewport(), &move);
        QTest::mouseRelease(editor->stepSection()->list()->viewport(), Qt::LeftButton, {}, QPoint(handle.x(), 3 * row + 2));
        QCoreApplication::processEvents();
        QCOMPARE(labels(*editor).join(QLatin1Char(',')), QStringLiteral("b,c,a,d"));
        // A press on the row elsewhere than its handle does not drag.
        list = editor->stepSection()->list();
        // If this press did start a drag, row 0 dropped at gap 3 would turn b,c,a,d into c,a,b,d.
        const QPoint body = list->visualRect(list->rows()->index(0)).center();
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, body);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, QPoint(body.x(), 3 * row + 2));
        QCOMPARE(labels(*editor).join(QLatin1Char(',')), QStringLiteral("b,c,a,d"));
    }

    void activation_data() {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("allowed") << true << "Sinon : brouillon sans déclenchement.";
        QTest::newRow("blocked") << false << "Activation bloquée tant que le dispatcher workspace n’est pas validé.";
    }
    void activation() {
        QFETCH(bool, allowed);
        QFETCH(QString, subtitle);
        AutomationFixture fx;
        QVERIFY(fx.start());
        // The stored sequence is live, so its switch stays checked even where activation is
        // blocked; the flag decides only whether the switch can be used and which subtitle
        // explains it.
        Editor editor(inputsFor(fx, seededLive(fx), kTwoChannels, allowed));
        QVERIFY(editor.activeSwitch()->isChecked());
        QCOMPARE(editor.activeSwitch()->isEnabled(), allowed);
        QCOMPARE(editor.activeSubtitle()->text(), subtitle);
        QVERIFY(editor.stopSwitch()->isEnabled());
        // A new sequence starts inactive with its stop switch on, whatever the flag says. Its id
        // exists before any save: 36 characters is the length of a UUID in text form with hyphens
        // and without braces.
        Editor fresh(inputsFor(fx, std::nullopt, kTwoChannels, allowed));
        QVERIFY(!fresh.activeSwitch()->isChecked());
        QVERIFY(fresh.stopSwitch()->isChecked());
        QCOMPARE(fresh.sequenceId().size(), 36);
    }

    // While a save runs every control that changes the sequence and every action is disabled.
    void busyDisablesEveryControl() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        // Holds the upsert's answer until the fixture clock is advanced below, which keeps the
        // editor busy for as long as the checks need.
        fx.script->delays[QString::fromLatin1(kUpsertRpc)] = {2 * kEditorSecond};
        ShownEditor shown;
        shown.open(inputsFor(fx, seededLive(fx), kTwoChannels));
        Editor *editor = shown.editor;
        editor->save();
        // Waiting for the request itself ensures that the save has reached the delayed call before
        // the controls are examined.
        QVERIFY(spinUntil([&fx]() { return fx.requestsTo(kEditorUpsertPath) == 1; }));
        QVERIFY(editor->busy());
        for (QWidget *control : {static_cast<QWidget *>(editor->nameField()), static_cast<QWidget *>(editor->channelField()),
                                 static_cast<QWidget *>(editor->activeSwitch()), static_cast<QWidget *>(editor->stopSwitch()),
                                 static_cast<QWidget *>(editor->previewButton()), static_cast<QWidget *>(editor->cancelButton()),
                                 static_cast<QWidget *>(editor->triggerSection()->header()->addButton()),
                                 static_cast<QWidget *>(editor->stepSection()->header()->addButton())})
            QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
        QVERIFY(editor->saveButton()->isHidden());
        QVERIFY(editor->findChild<QWidget *>(QStringLiteral("automation-editor-saving"))->isVisible());
        const int before = int(editor->drafts().size());
        // These calls bypass the disabled controls, so removeStep() itself has to ignore a removal
        // while the save runs.
        editor->removeStep(0);
        editor->reorderSteps(0, 2);
        QCOMPARE(int(editor->drafts().size()), before);
        // Releases the held answer; the save then succeeds and the dialog closes with true.
        fx.clock.advance(2 * kEditorSecond);
        QCOMPARE(await(std::move(*shown.result)), true);
    }

    // A failed save keeps the dialog and its lists; saving again reuses the finished import and
    // closes the dialog with true. The raw failure is logged behind the fixed sentence.
    void aFailedSaveThenASuccessfulOne() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        const QString picture = fx.write(QStringLiteral("affiche.png"), realPng(120, 80));
        Editor::Inputs inputs = inputsFor(fx, std::nullopt, kTwoChannels.mid(0, 1));
        inputs.chooseFile = [picture](const QString &, const QString &) { return std::optional<QString>(picture); };
        ShownEditor shown;
        shown.open(std::move(inputs));
        Editor *editor = shown.editor;
        editor->nameField()->setRealText(QStringLiteral("Bienvenue"));
        editor->editTrigger();
        answerTrigger(shown.window, QStringLiteral("oui"));
        QVERIFY(spinUntil([editor]() { return editor->triggers().size() == 1; }));
        editor->editStep();
        QVERIFY(spinUntil([&shown]() { return shown.window.top<KavelinAutomationStepChooser>() != nullptr; }));
        shown.window.top<KavelinAutomationStepChooser>()->buttons()[0]->click();
        QVERIFY(spinUntil([editor]() { return editor->drafts().size() == 1; }));
        QCOMPARE(editor->drafts()[0]->label(), QStringLiteral("affiche.png"));
        // One queued answer, used up by the first upsert, so the second save gets the server's
        // normal reply. Its message carries an address to show that server text stays out of the
        // log line.
        fx.script->nextAnswers[QString::fromLatin1(kUpsertRpc)].append(
            standin::Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("panne du serveur 10.0.0.7:5432")));
        QStringList logged;
        // The sink writes to a local list by reference, so it has to be removed before that list
        // goes out of scope.
        const int sink = debuglog::addSink([&logged](const QString &line) { logged << line; });
        fx.server->clearRequests();
        editor->save();
        QVERIFY(spinUntil([editor]() { return !editor->busy(); }));
        debuglog::removeSink(sink);
        QCOMPARE(editor->errorText(),
                 QStringLiteral("Enregistrement refusé : vérifiez le nom, les déclencheurs, les médias et les quotas."));
        QCOMPARE(shown.window.overlays(), 1);
        QCOMPARE(values(*editor), QStringList{QStringLiteral("OUI")});
        QCOMPARE(labels(*editor), QStringList{QStringLiteral("affiche.png")});
        // The picture was reserved and uploaded before the upsert failed, so the import is already
        // finished when the second save begins.
        QCOMPARE(fx.requestsTo(kReservePathOf), 1);
        QCOMPARE(fx.requestsTo(kBucketPath), 1);
        // value(0) yields an empty string when no line matched, so a missing log entry fails the
        // next check instead of reading past the list.
        const QString line = logged.filter(QStringLiteral("[Automation] sequence save refused")).value(0);
        QVERIFY2(line.contains(QLatin1String("code=XX000")), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("10.0.0.7")), qPrintable(line));
        editor->save();
        QCOMPARE(await(std::move(*shown.result)), true);
        // Both counts still stand at one after two saves, which shows that the finished import was
        // reused, while the upsert was sent twice.
        QCOMPARE(fx.requestsTo(kReservePathOf), 1);
        QCOMPARE(fx.requestsTo(kBucketPath), 1);
        QCOMPARE(fx.requestsTo(kEditorUpsertPath), 2);
        const KavelinWorkspaceAutomationSnapshot snapshot = await(fx.repository->load(kWs));
        // The failed attempt stored nothing: the two sequences already there plus one new one,
        // added last.
        QCOMPARE(snapshot.sequences.size(), 3);
        QCOMPARE(snapshot.sequences[2].name, QStringLiteral("Bienvenue"));
        QCOMPARE(snapshot.sequences[2].steps.size(), 1);
        QCOMPARE(snapshot.sequences[2].steps[0].type, KavelinAutomationStepType::image);
    }

    // Another workspace while the editor is open: its closed form only, and "Fermer" answers false.
    void aScopeChangeLeavesTheClosedForm() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        KavelinWorkspaceAutomationController controller(*fx.repository);
        await(controller.select(kWs, true));
        // Must be read after select(), because isCurrent compares the editor's workspace and
        // generation with the controller's present ones. The controller is declared before the
        // shown editor and so outlives the lambda's reference to it.
        const int generation = controller.scopeGeneration();
        Editor::Inputs inputs = inputsFor(fx, controller.snapshot()->sequences[0], controller.snapshot()->channels);
        inputs.isCurrent = [&controller, generation]() { return controller.isCurrent(kWs, generation); };
        inputs.controller = &controller;
        ShownEditor shown;
        shown.open(std::move(inputs));
        Editor *editor = shown.editor;
        QVERIFY(!editor->showsClosedForm());
        // Nothing is clicked or saved in between: the change of workspace alone has to switch the
        // editor to its closed form.
        await(controller.select(QString::fromLatin1(kYaounde), true));
        QVERIFY(editor->showsClosedForm());
        QCOMPARE(editor->errorText(), QString());
        QVERIFY(!editor->nameField()->isVisible());
        QVERIFY(shown.window.clickInTop(QStringLiteral("automation-editor-close")));
        QCOMPARE(await(std::move(*shown.result)), false);
    }

    // A refusal by the sequence's own limits names each broken limit with its value, in the
    // order of the limits; nothing is sent. The name field is as tall as a field needs.
    void aRefusalNamesItsLimits() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        ShownEditor shown;
        // A single channel is preselected, so the save gets past the channel check and reaches the
        // limits on name, triggers and steps.
        shown.open(inputsFor(fx, std::nullopt, kTwoChannels.mid(0, 1)));
        Editor *editor = shown.editor;
        QVERIFY(editor->nameField()->height() >= 36);
        fx.server->clearRequests();
        editor->save();
        QVERIFY(spinUntil([editor]() { return !editor->busy(); }));
        QCOMPARE(editor->errorText(), QStringLiteral("Enregistrement refusé. Le nom compte de 1 à 120 caractères. Ajoutez au moins "
                                                     "un déclencheur. Ajoutez au moins une étape."));
        QCOMPARE(fx.requestsTo(kEditorUpsertPath), 0);
        // Draws the same refusal. The lambda opens an editor in the window it is given and waits
        // for the save to end, so that the error text is there to be drawn.
        renderAutomationLooks(QStringLiteral("editor-refused"), QSize(900, 900), []() { return new QWidget; },
                              [&fx](QWidget *window) {
                                  Task<bool> opened = showKavelinWorkspaceAutomationEditor(window, inputsFor(fx, std::nullopt, kTwoChannels.mid(0, 1)));
                                  Q_UNUSED(opened);
                                  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
                                  auto *refused = window->findChild<Editor *>();
                                  if (!refused) return;
                                  refused->save();
                                  spinUntil([refused]() { return !refused->busy(); });
                                  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
                              });
    }

    void renders() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        const KavelinWorkspaceAutomationSequence live = seededLive(fx);
        // The returned lambda keeps its own copy of the inputs, so it stays usable after
        // decorate() has returned. The event passes let the dialog appear and lay itself out
        // before it is drawn.
        const auto decorate = [](Editor::Inputs inputs) {
            return [inputs](QWidget *window) {
                Task<bool> shown = showKavelinWorkspaceAutomationEditor(window, inputs);
                Q_UNUSED(shown);
                for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
            };
        };
        renderAutomationLooks(QStringLiteral("editor-new"), QSize(900, 820), []() { return new QWidget; },
                              decorate(inputsFor(fx, std::nullopt, kTwoChannels, false)));
        renderAutomationLooks(QStringLiteral("editor-stored"), QSize(900, 980), []() { return new QWidget; },
                              decorate(inputsFor(fx, live, kTwoChannels)));
        Editor::Inputs closed = inputsFor(fx, live, kTwoChannels);
        // Not current from the outset, so the editor is drawn in its closed form without any
        // change of workspace.
        closed.isCurrent = [] { return false; };
        renderAutomationLooks(QStringLiteral("editor-closed"), QSize(900, 420), []() { return new QWidget; }, decorate(closed));
    }
};

// The .moc include that follows is required because a class with Q_OBJECT is defined in a .cpp;
// without it the meta-object code would be missing at link time.
KAVELIN_TEST(AutomationEditorTest)
#include "editor_test.moc"
