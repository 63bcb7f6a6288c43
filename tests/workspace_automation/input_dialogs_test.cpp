/*
 * Checks the dialogs that ask for a trigger, a text or a step kind, and the file pick that yields
 * a step draft. Field rules and refusals are read from a dialog built alone, while answers go
 * through an `AutomationWindow`: a task opens the dialog, a lambda drives it, and `answerOf`
 * awaits the result. Windows, dialogs and fixtures are locals of each test, so no state passes
 * from one test to the next. The last test opens the same dialogs for `renderAutomationLooks` and
 * reads no answer.
 */
#include "automation_ui_fixture.h"
#include "support/test_registry.h"

#include "automation_widgets/kavelin_workspace_automation_input_dialogs.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>

using namespace automationtest;
using namespace kavelin::workspace_automation;

namespace inputdialogstest {

using Scope = KavelinAutomationMatchScope;
using Type = KavelinAutomationStepType;
using Mode = KavelinAutomationAudioMode;

// Runs `task` while `act` drives the dialog it opened in `window`; the task's answer.
template<typename T>
T answerOf(AutomationWindow &, Task<T> task, const std::function<void()> &act) {
    // Gives the opened dialog a turn of the event loop, so that `act` finds it on top of the
    // window.
    QCoreApplication::processEvents();
    act();
    // Awaited right after `act`, so `act` has to bring the dialog to an end by accepting,
    // cancelling or closing it.
    return await(std::move(task));
}

} // namespace inputdialogstest

using namespace inputdialogstest;

// Qt Test runs each private slot as a test; a slot whose name ends in `_data` fills the table for
// the slot of the same name, which then runs once per row.
class AutomationInputDialogsTest : public QObject {
    Q_OBJECT

private slots:
    // Accepted values come back trimmed and in upper case: " oui " gives "OUI", "gâteau" gives
    // "GÂTEAU". Blankness is judged after the trim, so three spaces get the same refusal as
    // nothing at all.
    void triggerCheck_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // "" : refused
        QTest::addColumn<QString>("refusal");
        // Messages are compared whole, and this one is written out again in
        // `triggerDialogAnswers`: a change of wording has to reach both places.
        const QString empty = QStringLiteral("Saisissez la valeur du déclencheur (« Exemple : OUI » n’est qu’un exemple).");
        const QString stop = QStringLiteral("STOP est réservé à l’arrêt des séquences : choisissez une autre valeur.");
        const QString control = QStringLiteral("Retirez les tabulations et sauts de ligne de la valeur.");
        QTest::newRow("oui with spaces") << " oui " << "OUI" << "";
        QTest::newRow("mixed case") << "Prix Promo" << "PRIX PROMO" << "";
        QTest::newRow("empty") << "" << "" << empty;
        QTest::newRow("only spaces") << "   " << "" << empty;
        QTest::newRow("stop") << "stop" << "" << stop;
        // The reserved word is matched against the trimmed, upper-cased value as a whole: "  Stop
        // " is refused, while "stopper" merely contains it and passes.
        QTest::newRow("Stop with spaces") << "  Stop " << "" << stop;
        QTest::newRow("a longer word holding stop") << "stopper" << "STOPPER" << "";
        QTest::newRow("a tab inside") << "oui\tnon" << "" << control;
        // The delete character stands at the end, where a space would be trimmed away. It is not
        // white space, so it stays in the value and is refused like the tab inside the row above.
        QTest::newRow("delete character") << QString("oui") + QChar(0x7f) << "" << control;
        QTest::newRow("accented") << "gâteau" << "GÂTEAU" << "";
    }
    void triggerCheck() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, refusal);
        // `value_or` turns a refusal into an empty string, which lets one comparison serve
        // accepted and refused rows alike.
        QCOMPARE(kavelinAutomationTriggerValue(typed).value_or(QString()), stored);
        // The dialog keeps the refusal open with its message, or answers the stored value.
        KavelinAutomationTriggerDialog dialog(std::nullopt);
        // The spy must exist before `validate()` runs, as it records only signals emitted after
        // its creation.
        QSignalSpy accepted(&dialog, &KavelinAutomationTriggerDialog::accepted);
        dialog.valueField()->setText(typed);
        const std::optional<KavelinWorkspaceAutomationTrigger> answer = dialog.validate();
        // Answer, signal and message have to agree: an accepted row gives a value, one `accepted`
        // and no message; a refused row gives no value, no signal and its own message.
        QCOMPARE(answer.has_value(), !stored.isEmpty());
        QCOMPARE(accepted.size(), stored.isEmpty() ? 0 : 1);
        QCOMPARE(dialog.errorText(), refusal);
        if (answer) QCOMPARE(answer->value, stored);
    }

    // With no trigger to edit, the dialog starts on the narrower scope; with one, it shows that
    // trigger's value and scope. The field stops at 120 characters, and `AutomationLimitsTest` has
    // a trigger of 121 refused.
    void triggerScopeAndLength() {
        KavelinAutomationTriggerDialog fresh(std::nullopt);
        QCOMPARE(fresh.scope(), Scope::buttonOnly);
        QCOMPARE(fresh.scopeField()->currentText(), QStringLiteral("Bouton uniquement"));
        QCOMPARE(fresh.valueField()->maxLength(), 120);
        KavelinAutomationTriggerDialog edited(KavelinWorkspaceAutomationTrigger{QStringLiteral("PRIX"), Scope::buttonOrText});
        QCOMPARE(edited.scopeField()->currentText(), QStringLiteral("Bouton ou réponse texte"));
        QCOMPARE(edited.valueField()->text(), QStringLiteral("PRIX"));
        // The tests pick scopes by index, so the order of the list matters: 0 is `buttonOnly`
        // here, and 1 is `buttonOrText` in `triggerDialogAnswers`.
        edited.scopeField()->setCurrentIndex(0);
        QCOMPARE(edited.validate()->matchScope, Scope::buttonOnly);
    }

    // Through the window's overlay: "Valider" answers the trigger, "Annuler" and Escape nothing.
    void triggerDialogAnswers() {
        // One window serves three rounds in a row: accepted, cancelled, closed. The next round
        // starts only once the former answer has been awaited.
        AutomationWindow window;
        Task<std::optional<KavelinWorkspaceAutomationTrigger>> asked = editKavelinAutomationTrigger(&window.window, std::nullopt);
        const auto answer = answerOf(window, std::move(asked), [&window]() {
            auto *dialog = window.top<KavelinAutomationTriggerDialog>();
            // QVERIFY returns from the function it stands in, here the lambda; `answerOf` still
            // goes on to its await.
            QVERIFY(dialog);
            // The field has the keyboard once the dialog shows.
            QVERIFY(spinUntil([dialog]() { return dialog->valueField()->hasFocus(); }));
            // The example is no value: a first "Valider" on the empty field says why nothing is added.
            QCOMPARE(dialog->valueField()->placeholderText(), QStringLiteral("Exemple : OUI"));
            // The click must be tried on the untouched field first: the overlay count of 1 and the
            // message then show that the refusal left the dialog open.
            QVERIFY(window.clickInTop(QStringLiteral("automation-trigger-popup-ok"))); // empty: stays open
            QCOMPARE(window.overlays(), 1);
            QCOMPARE(dialog->errorText(),
                     QStringLiteral("Saisissez la valeur du déclencheur (« Exemple : OUI » n’est qu’un exemple)."));
            // The line is shown whole in the popup.
            auto *line = dialog->findChild<QWidget *>(QStringLiteral("automation-trigger-error"));
            // Layout follows in later turns of the event loop, hence the wait. A height below the
            // size hint would mean that the message is cut off.
            QVERIFY(spinUntil([line]() { return line->isVisible() && line->height() >= line->sizeHint().height(); }));
            // The same dialog is used again after its refusal, and this second try is the one
            // answered: " oui " with index 1 gives "OUI" and `buttonOrText`.
            dialog->valueField()->setText(QStringLiteral(" oui "));
            dialog->scopeField()->setCurrentIndex(1);
            QVERIFY(window.clickInTop(QStringLiteral("automation-trigger-popup-ok")));
        });
        QVERIFY(answer.has_value());
        QCOMPARE(answer->value, QStringLiteral("OUI"));
        QCOMPARE(answer->matchScope, Scope::buttonOrText);
        QCOMPARE(window.overlays(), 0);

        Task<std::optional<KavelinWorkspaceAutomationTrigger>> cancelled = editKavelinAutomationTrigger(&window.window, std::nullopt);
        QVERIFY(!answerOf(window, std::move(cancelled), [&window]() {
                     // A valid value is typed before cancelling, so an empty answer proves that
                     // the text was dropped and not just that there was none.
                     window.top<KavelinAutomationTriggerDialog>()->valueField()->setText(QStringLiteral("NON"));
                     QVERIFY(window.clickInTop(QStringLiteral("automation-trigger-popup-cancel")));
                 }).has_value());
        Task<std::optional<KavelinWorkspaceAutomationTrigger>> escaped = editKavelinAutomationTrigger(&window.window, std::nullopt);
        // Closes the overlay directly, with neither a button clicked nor a key sent, and the task
        // must still end with no answer.
        QVERIFY(!answerOf(window, std::move(escaped), [&window]() { window.overlay()->closeTop(); }).has_value());
    }

    // White space is cut at both ends, line breaks included, while the break between two lines
    // stays: "\nLigne 1\nLigne 2\n" is answered as "Ligne 1\nLigne 2". Unlike a trigger, the text
    // keeps its case.
    void textDialog_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("answered"); // "" : stays open, no message
        QTest::newRow("spaces around") << "  Bonjour à tous  " << "Bonjour à tous";
        QTest::newRow("only spaces") << "    " << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("two lines") << "\nLigne 1\nLigne 2\n" << "Ligne 1\nLigne 2";
    }
    void textDialog() {
        QFETCH(QString, typed);
        QFETCH(QString, answered);
        AutomationWindow window;
        Task<std::optional<QString>> asked = editKavelinAutomationText(&window.window, QStringLiteral("ancien texte"));
        const std::optional<QString> answer = answerOf(window, std::move(asked), [&window, typed, answered]() {
            auto *dialog = window.top<KavelinAutomationTextDialog>();
            QVERIFY(dialog);
            QCOMPARE(dialog->field()->toPlainText(), QStringLiteral("ancien texte"));
            QVERIFY(spinUntil([dialog]() { return dialog->field()->hasFocus(); }));
            dialog->field()->setPlainText(typed);
            QVERIFY(window.clickInTop(QStringLiteral("automation-text-popup-ok")));
            // A blank text leaves the dialog open, so the task has no answer yet. Cancelling ends
            // it, and the missing answer then compares equal to the row's empty string.
            if (answered.isEmpty()) {
                QCOMPARE(window.overlays(), 1);
                QVERIFY(window.clickInTop(QStringLiteral("automation-text-popup-cancel")));
            }
        });
        QCOMPARE(answer.value_or(QString()), answered);
        QCOMPARE(window.overlays(), 0);
    }

    // The limit also holds for text set by code: 7000 characters go in and 6000 remain, the
    // longest text `AutomationLimitsTest` lets through.
    void textDialogKeepsAtMostItsLength() {
        // Braces are needed: with parentheses, `dialog(QString())` would declare a function
        // instead of an object.
        KavelinAutomationTextDialog dialog{QString()};
        dialog.field()->setPlainText(QString(7000, QLatin1Char('a')));
        QCOMPARE(dialog.field()->toPlainText().size(), 6000);
    }

    // The sheet's six rows and what each answers; a dismissed sheet answers nothing.
    void stepSheet_data() {
        // Two rows answer `audio` and differ only by mode: row 2 is the voice note, row 5 the
        // plain file. For the kinds that are not audio, the sheet answers `voice`.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("mode");
        QTest::newRow("image") << 0 << "Image" << int(Type::image) << int(Mode::voice);
        QTest::newRow("video") << 1 << "Vidéo" << int(Type::video) << int(Mode::voice);
        QTest::newRow("voice note") << 2 << "Note vocale" << int(Type::audio) << int(Mode::voice);
        QTest::newRow("text") << 3 << "Texte" << int(Type::text) << int(Mode::voice);
        QTest::newRow("pdf") << 4 << "PDF" << int(Type::pdf) << int(Mode::voice);
        QTest::newRow("audio file") << 5 << "Audio (fichier, pas note vocale)" << int(Type::audio) << int(Mode::audio);
    }
    void stepSheet() {
        QFETCH(int, row);
        QFETCH(QString, label);
        QFETCH(int, type);
        QFETCH(int, mode);
        AutomationWindow window;
        Task<std::optional<KavelinAutomationStepChoice>> asked = chooseKavelinAutomationStep(&window.window);
        const auto answer = answerOf(window, std::move(asked), [&window, row, label]() {
            auto *sheet = window.top<KavelinAutomationStepChooser>();
            QVERIFY(sheet);
            // The count is checked before indexing, so a sheet with fewer buttons ends the lambda
            // here instead of reading past the list.
            QCOMPARE(sheet->buttons().size(), 6);
            QCOMPARE(sheet->buttons()[row]->text(), label);
            sheet->buttons()[row]->click();
        });
        QVERIFY(answer.has_value());
        QCOMPARE(int(answer->type), type);
        QCOMPARE(int(answer->audioMode), mode);
        Task<std::optional<KavelinAutomationStepChoice>> dismissed = chooseKavelinAutomationStep(&window.window);
        QVERIFY(!answerOf(window, std::move(dismissed), [&window]() { window.overlay()->closeTop(); }).has_value());
    }

    // The picker hands over a path (never the bytes), filtered by the step's kind.
    void filePicker() {
        // The fixture is not started: this test needs only its folder of files.
        AutomationFixture fx;
        QVERIFY(fx.files.isValid());
        const QString path = fx.write(QStringLiteral("tarifs.pdf"), pdfBytes(200));
        QStringList filters;
        // Stands in for the file dialog: it notes the filter it was given and answers a fixed
        // path, so no native window opens.
        const KavelinAutomationFileChooser chooser = [&](const QString &, const QString &filter) -> std::optional<QString> {
            filters << filter;
            return path;
        };
        const std::optional<KavelinWorkspaceAutomationStepDraft> draft = pickKavelinAutomationStepDraft(Type::pdf, Mode::voice, chooser);
        QVERIFY(draft.has_value());
        // Must come before the second pick, which goes through the same chooser and adds its own
        // filter to the list.
        QCOMPARE(filters, QStringList{QStringLiteral("PDF (*.pdf)")});
        QCOMPARE(draft->file()->path, path);
        QCOMPARE(draft->file()->name, QStringLiteral("tarifs.pdf"));
        QCOMPARE(draft->file()->length, 200);
        QCOMPARE(draft->expectedType(), std::optional<Type>(Type::pdf));
        QVERIFY(!draft->step() && !draft->text());
        // The same PDF path is handed over for an audio step and a draft still comes back. The
        // pick takes kind and mode from its arguments; matching them against the file is tested on
        // `inspect` in `AutomationMediaImportTest`.
        const std::optional<KavelinWorkspaceAutomationStepDraft> audio = pickKavelinAutomationStepDraft(Type::audio, Mode::audio, chooser);
        QCOMPARE(audio->audioMode(), Mode::audio);
        QCOMPARE(audio->typeLabel(), QStringLiteral("Audio"));
        QVERIFY(kavelinAutomationFileFilter(Type::image).contains(QLatin1String("*.png")));
        QVERIFY(!kavelinAutomationFileFilter(Type::image).contains(QLatin1String("*.pdf")));
        // A chooser that answers nothing, as when its user gives up, must lead to no draft at all.
        const KavelinAutomationFileChooser cancelled = [](const QString &, const QString &) { return std::optional<QString>(); };
        QVERIFY(!pickKavelinAutomationStepDraft(Type::image, Mode::voice, cancelled).has_value());
    }

    void renders() {
        // Wraps an opening step so that four turns of the event loop follow it, which lets the
        // dialog settle before it is drawn. `open` is captured by value because the returned
        // function outlives this call.
        const auto decorateWith = [](std::function<void(QWidget *)> open) {
            return [open](QWidget *window) {
                open(window);
                for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
            };
        };
        renderAutomationLooks(QStringLiteral("trigger-dialog"), QSize(700, 420), []() { return new QWidget; },
                              decorateWith([](QWidget *window) {
                                  Task<std::optional<KavelinWorkspaceAutomationTrigger>> t = editKavelinAutomationTrigger(
                                      window, KavelinWorkspaceAutomationTrigger{QStringLiteral("PRIX"), Scope::buttonOrText});
                                  // Nobody answers the dialog here, so the task is kept but not
                                  // awaited.
                                  Q_UNUSED(t);
                              }));
        // A new trigger: its example, then the refusal of an empty "Valider".
        renderAutomationLooks(QStringLiteral("trigger-dialog-new"), QSize(700, 420), []() { return new QWidget; },
                              decorateWith([](QWidget *window) {
                                  Task<std::optional<KavelinWorkspaceAutomationTrigger>> t =
                                      editKavelinAutomationTrigger(window, std::nullopt);
                                  Q_UNUSED(t);
                              }));
        renderAutomationLooks(QStringLiteral("trigger-dialog-refused"), QSize(700, 420), []() { return new QWidget; },
                              decorateWith([](QWidget *window) {
                                  Task<std::optional<KavelinWorkspaceAutomationTrigger>> t =
                                      editKavelinAutomationTrigger(window, std::nullopt);
                                  Q_UNUSED(t);
                                  // These turns come on top of those in `decorateWith`: the dialog
                                  // has to be there before `findChild` looks for it, and the later
                                  // ones then lay out the refusal that `validate()` brings up.
                                  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
                                  if (auto *dialog = window->findChild<KavelinAutomationTriggerDialog *>()) dialog->validate();
                              }));
        renderAutomationLooks(QStringLiteral("text-dialog"), QSize(700, 420), []() { return new QWidget; },
                              decorateWith([](QWidget *window) {
                                  Task<std::optional<QString>> t = editKavelinAutomationText(
                                      window, QStringLiteral("Bonjour ! Voici nos prix de la rentrée."));
                                  Q_UNUSED(t);
                              }));
        renderAutomationLooks(QStringLiteral("step-sheet"), QSize(700, 520), []() { return new QWidget; },
                              decorateWith([](QWidget *window) {
                                  Task<std::optional<KavelinAutomationStepChoice>> t = chooseKavelinAutomationStep(window);
                                  Q_UNUSED(t);
                              }));
    }
};

// The `.moc` include below has to stay after the class: a Q_OBJECT class defined in a .cpp file
// needs its moc code compiled where its definition is visible.
KAVELIN_TEST(AutomationInputDialogsTest)
#include "input_dialogs_test.moc"
