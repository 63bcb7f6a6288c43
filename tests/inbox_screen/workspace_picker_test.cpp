/*
 * Checks the workspace field and its search dialog by building them from small hand-made access
 * contexts and reading back what they show. Some tests construct a selector or dialog directly,
 * without a window, and inspect its value, rows and labels. Tests of clicks and overlays go
 * through PickerWindow: put a selector in its column, show the window, click the dropdown, call
 * settle(), then fetch the dialog with openDialog(). Choices are observed through the callback
 * given to the selector or through the dialog's chosen signal. Expected ids, order and spellings
 * come from the sample list in three(), so a change there affects most of the tables below.
 */
#include "support/test_registry.h"
#include "support/async_test.h"
#include "support/test_services.h"

#include "popups/kavelin_movable_popup.h"
#include "popups/kavelin_popups.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"
#include "text_rules/masking_rules.h"
#include "workspace_picker/kavelin_workspace_picker_dialog.h"
#include "workspace_picker/kavelin_workspace_selector.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kavelin::access;
using namespace kavelin::message;
using namespace kavelin::privacy;
using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace kavelin::workspace;

namespace pickertest {

// Sets just the id, name and app owner flag; other fields keep their defaults, so a test that
// depends on another field must set it itself.
KavelinWorkspaceContext workspace(const QString &id, const QString &name, bool appOwner = false) {
    KavelinWorkspaceContext w;
    w.workspaceId = id;
    w.workspaceName = name;
    w.appOwnerMode = appOwner;
    return w;
}

// The selected id is stored as given, without a look at the list. Tests rely on this to pass an id
// that is not listed, or std::nullopt for no selection.
KavelinAccessContext context(QList<KavelinWorkspaceContext> workspaces, std::optional<QString> selected) {
    KavelinAccessContext c;
    c.ok = true;
    c.allowed = true;
    c.workspaces = std::move(workspaces);
    c.selectedWorkspaceId = std::move(selected);
    return c;
}

// The details of this list are test data. The spaces around "Acme Store" exercise trimming, the é
// in the last name exercises case folding beyond ASCII, and the order gives the row numbers: w1 is
// row 0, w2 is row 1, w3 is row 2.
QList<KavelinWorkspaceContext> three() {
    return {workspace(QStringLiteral("w1"), QStringLiteral("  Acme Store ")), workspace(QStringLiteral("w2"), QStringLiteral("Boutique Douala")),
            workspace(QStringLiteral("w3"), QStringLiteral("Service client Yaoundé"))};
}

// A shown window with its own look, so dialogs open in its overlay.
struct PickerWindow {
    QWidget window;
    KavelinThemeController themes;
    // Owned by the window, since a layout constructed on a widget becomes its child; widgets added
    // to it are reparented to the window as well.
    QVBoxLayout *column;
    PickerWindow() {
        motion::setInstant(true);
        KavelinThemeScope::install(&window, &themes);
        column = new QVBoxLayout(&window);
        window.resize(900, 700);
    }
    void show() {
        window.show();
        // QVERIFY returns without a value on failure, so it can stand here only because show()
        // returns void.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // Returns null when no overlay is open, and also when the topmost one holds no picker, because
    // findChild then finds nothing. Callers check the result before using it.
    KavelinWorkspacePickerDialog *openDialog() {
        auto *host = OverlayHost::of(&window);
        if (!host->count()) return nullptr;
        return host->topContent()->findChild<KavelinWorkspacePickerDialog *>();
    }
};

// One pass may queue work that only a later pass handles, so the event queue is run several times
// before a test looks at the overlay.
void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

// The look is part of the file name, so the rows of a render test write separate images:
// "workspace-field" gives "workspace-field-", then the name of the mode, then ".png". The folder
// sits beside the executable's own, and mkpath also succeeds when it already exists.
QString pickerRenderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

} // namespace pickertest

// The workspace field and its searchable picker: when it shows, what it says, what a choice does.
class WorkspacePickerTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs init() before each test function and again for each data row, so tests that
    // never build a PickerWindow get instant motion too.
    void init() { motion::setInstant(true); }

    // A single workspace gets a field only in app owner mode, while two get one without it. The
    // chips need app owner mode and the wide form together: the same single owner workspace loses
    // them, and gets the shorter label, once compact is true.
    void selectorShowsOnlyWhenThereIsAChoice_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("appOwner");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("chips");
        QTest::addColumn<QString>("label");
        QTest::newRow("no workspace") << 0 << false << false << false << false << QString();
        QTest::newRow("one, no app owner") << 1 << false << false << false << false << QString();
        QTest::newRow("one, app owner") << 1 << true << false << true << true << QStringLiteral("Mode proprietaire app - workspace client");
        QTest::newRow("one, app owner, compact") << 1 << true << true << true << false << QStringLiteral("Workspace client");
        QTest::newRow("two agents' workspaces") << 2 << false << false << true << false << QStringLiteral("Workspace");
        QTest::newRow("two, compact") << 2 << false << true << true << false << QStringLiteral("Workspace");
    }
    void selectorShowsOnlyWhenThereIsAChoice() {
        QFETCH(int, count);
        QFETCH(bool, appOwner);
        QFETCH(bool, compact);
        QFETCH(bool, shown);
        QFETCH(bool, chips);
        QFETCH(QString, label);
        const QList<KavelinWorkspaceContext> all = pickertest::three();
        QList<KavelinWorkspaceContext> listed = all.mid(0, count);
        // The flag goes on w1, which is also the selected workspace. The count test keeps index 0
        // from being touched in an empty list.
        if (appOwner && count) listed[0].appOwnerMode = true;
        // The selector needs a parent here. A widget without one is a window of its own and counts
        // as hidden until shown, which would make the isHidden() check below meaningless.
        QWidget host;
        KavelinWorkspaceSelector selector(pickertest::context(listed, QStringLiteral("w1")), [](QString) {}, compact, &host);
        QCOMPARE(selector.dropdown() != nullptr, shown);
        // isHidden() is used because the host is never shown: isVisible() would be false for each
        // row, whereas isHidden() is true for a child only if it was hidden explicitly.
        QCOMPARE(!selector.isHidden(), shown);
        bool hasChips = false;
        for (const QLabel *text : selector.findChildren<QLabel *>())
            hasChips = hasChips || text->text() == QStringLiteral("Changement de contexte, pas impersonation");
        QCOMPARE(hasChips, chips);
        // Without a field dropdown() is null, so its label, value and object name are read only in
        // the rows that expect one.
        if (shown) {
            QCOMPARE(selector.dropdown()->label(), label);
            // The stored name is "  Acme Store ", so this also proves that the field trims it.
            QCOMPARE(selector.dropdown()->value(), QStringLiteral("Acme Store"));
            QCOMPARE(selector.dropdown()->objectName(), QStringLiteral("kavelin-workspace-selector"));
        }
    }

    // Selected is a QVariant so that a row can say "no selection" with an invalid one. An id
    // matches after trimming, so " w2 " finds w2, while w9 matches nothing and falls back to the
    // prompt instead of to the first workspace.
    void valueFollowsTheStrictlySelectedWorkspace_data() {
        QTest::addColumn<QVariant>("selected");
        QTest::addColumn<QString>("value");
        QTest::newRow("listed") << QVariant(QStringLiteral("w2")) << QStringLiteral("Boutique Douala");
        QTest::newRow("not in the list") << QVariant(QStringLiteral("w9")) << QStringLiteral("Sélectionner");
        QTest::newRow("spaces around a listed id") << QVariant(QStringLiteral(" w2 ")) << QStringLiteral("Boutique Douala");
        QTest::newRow("none selected") << QVariant() << QStringLiteral("Sélectionner");
    }
    void valueFollowsTheStrictlySelectedWorkspace() {
        QFETCH(QVariant, selected);
        QFETCH(QString, value);
        // Tests validity rather than emptiness, which keeps an absent selection distinct from an
        // empty id.
        const std::optional<QString> id = selected.isValid() ? std::optional<QString>(selected.toString()) : std::nullopt;
        KavelinWorkspaceSelector selector(pickertest::context(pickertest::three(), id), [](QString) {}, true);
        QCOMPARE(selector.dropdown()->value(), value);
    }

    void searchIsTrimmedCaseBlindAndOnTheShownNames_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("masked");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("empty keeps all") << QString() << false << QStringList{"w1", "w2", "w3"};
        QTest::newRow("ACME with spaces") << QStringLiteral("  ACME ") << false << QStringList{"w1"};
        // "ou" occurs in both words of "Boutique Douala" and in "Yaoundé" but not in "Acme Store",
        // so w2 and w3 remain, in list order.
        QTest::newRow("substring, in order") << QStringLiteral("ou") << false << QStringList{"w2", "w3"};
        QTest::newRow("accented") << QStringLiteral("YAOUNDÉ") << false << QStringList{"w3"};
        QTest::newRow("nothing") << QStringLiteral("zzz") << false << QStringList{};
        QTest::newRow("masked: a clear name is not found") << QStringLiteral("store") << true << QStringList{};
        // The query is taken from the masking function itself, so the row does not depend on how a
        // masked name looks.
        const QString maskedStart = kavelin::utils::tutorialMaskWords(QStringLiteral("Boutique Douala")).left(3);
        QTest::newRow("masked: the masked name is") << maskedStart << true
                                                    << [&] {
                                                           QStringList ids;
                                                           // Three masked characters may fit more than one
                                                           // name, so the expected ids are worked out by the
                                                           // same rule as the search: trim, mask, lower the
                                                           // case, then look for the substring.
                                                           for (const auto &w : pickertest::three())
                                                               if (kavelin::utils::tutorialMaskWords(w.workspaceName.trimmed()).toLower().contains(maskedStart.toLower()))
                                                                   ids << w.workspaceId;
                                                           return ids;
                                                       }();
    }
    void searchIsTrimmedCaseBlindAndOnTheShownNames() {
        QFETCH(QString, query);
        QFETCH(bool, masked);
        QFETCH(QStringList, ids);
        QStringList found;
        for (const KavelinWorkspaceContext &w : kavelinWorkspacePickerResults(pickertest::three(), query, masked)) found << w.workspaceId;
        // Comparing the lists whole checks the order and the number of results as well as their
        // ids.
        QCOMPARE(found, ids);
    }

    void dialogMarksTheCurrentRowAndSaysWhenNothingMatches() {
        KavelinWorkspacePickerDialog dialog(pickertest::three(), QStringLiteral("w2"));
        QCOMPARE(dialog.query(), QString());
        QCOMPARE(dialog.shownIds(), (QStringList{"w1", "w2", "w3"}));
        // Rows count from zero within the rows currently shown. w2 is therefore row 1 in the full
        // list and becomes row 0 below, once "douala" leaves it alone.
        QCOMPARE(dialog.selectedRow(), 1);
        const QModelIndex second = dialog.results()->model()->index(1, 0);
        QCOMPARE(second.data(KavelinWorkspacePickerDialog::keyRole).toString(), QStringLiteral("workspace-w2"));
        QCOMPARE(second.data(Qt::DisplayRole).toString(), QStringLiteral("Boutique Douala"));
        QCOMPARE(dialog.results()->model()->index(0, 0).data(Qt::DisplayRole).toString(), QStringLiteral("Acme Store"));
        // Typing in the search field filters; the current row stays marked while shown.
        auto *search = dialog.findChild<QLineEdit *>(QStringLiteral("kavelin-workspace-search"));
        QVERIFY(search);
        QTest::keyClicks(search, QStringLiteral("douala"));
        QCOMPARE(dialog.query(), QStringLiteral("douala"));
        QCOMPARE(dialog.shownIds(), QStringList{"w2"});
        QCOMPARE(dialog.selectedRow(), 0);
        QVERIFY(!dialog.showsNoResults());
        dialog.setQuery(QStringLiteral("nulle part"));
        QVERIFY(dialog.showsNoResults());
        QCOMPARE(dialog.shownIds(), QStringList{});
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("kavelin-workspace-no-results"))->text(), QStringLiteral("Aucun workspace trouvé"));
    }

    // Return acts only when exactly one result is left. The typed text accumulates in the field:
    // "ou" leaves two rows, and the added "n" makes "oun", which only "Yaoundé" contains.
    void returnInTheSearchChoosesTheSingleResult() {
        KavelinWorkspacePickerDialog dialog(pickertest::three(), QStringLiteral("w1"));
        QStringList chosen;
        connect(&dialog, &KavelinWorkspacePickerDialog::chosen, &dialog, [&chosen](const QString &id) { chosen << id; });
        auto *search = dialog.findChild<QLineEdit *>(QStringLiteral("kavelin-workspace-search"));
        QVERIFY(search);
        // Several results (all three, then Douala and Yaoundé): no choice.
        QTest::keyClick(search, Qt::Key_Return);
        QTest::keyClicks(search, QStringLiteral("ou"));
        QCOMPARE(dialog.shownIds(), (QStringList{"w2", "w3"}));
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(chosen, QStringList{});
        QTest::keyClicks(search, QStringLiteral("n"));
        QCOMPARE(dialog.shownIds(), QStringList{"w3"});
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(chosen, QStringList{"w3"});
        // Nothing found: Return chooses nothing.
        dialog.setQuery(QStringLiteral("nulle part"));
        // Key_Enter is the keypad key, sent here in place of Key_Return. The list still holds the
        // single earlier w3, so nothing was added.
        QTest::keyClick(search, Qt::Key_Enter);
        QCOMPARE(chosen, QStringList{"w3"});
    }

    void aChoiceReachesTheChangeActionEvenForTheCurrentOne_data() {
        QTest::addColumn<QString>("pick");      // "" closes without a choice
        QTest::addColumn<QStringList>("changes");
        QTest::newRow("another") << QStringLiteral("w3") << QStringList{"w3"};
        QTest::newRow("the current one") << QStringLiteral("w1") << QStringList{"w1"};
        QTest::newRow("closed") << QString() << QStringList{};
    }
    void aChoiceReachesTheChangeActionEvenForTheCurrentOne() {
        QFETCH(QString, pick);
        QFETCH(QStringList, changes);
        pickertest::PickerWindow w;
        QStringList seen;
        // Created with new because addWidget() hands it to the window, which deletes it along with
        // its other children.
        auto *selector = new KavelinWorkspaceSelector(pickertest::context(pickertest::three(), QStringLiteral("w1")),
                                                      [&seen](QString id) { seen << id; }, false);
        w.column->addWidget(selector);
        w.column->addStretch(1);
        w.show();
        QTest::mouseClick(selector->dropdown(), Qt::LeftButton);
        pickertest::settle();
        // The overlay is filled in response to the click, so the dialog is looked up only after
        // settle().
        KavelinWorkspacePickerDialog *dialog = w.openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->width(), KavelinWorkspacePickerDialog::dialogWidth);
        QVERIFY(dialog->height() > 500); // as tall as the window allows
        // Typing goes to the search at once, without a click into it.
        QCOMPARE(w.window.focusWidget(), dialog->findChild<QLineEdit *>(QStringLiteral("kavelin-workspace-search")));
        if (pick.isEmpty()) {
            QTest::mouseClick(dialog->findChild<QToolButton *>(QStringLiteral("kavelin-workspace-picker-close")), Qt::LeftButton);
        } else {
            const int row = int(dialog->shownIds().indexOf(pick));
            QListView *list = dialog->results();
            // visualRect() gives viewport coordinates, so the click must go to the viewport and
            // not to the list widget. Its centre lands inside the wanted row.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(row, 0)).center());
        }
        pickertest::settle();
        QCOMPARE(OverlayHost::of(&w.window)->count(), 0);
        // Picking w1 while it is already selected still calls the change action once; closing the
        // dialog calls it zero times.
        QCOMPARE(seen, changes);
        // Each opening starts with an empty query.
        QTest::mouseClick(selector->dropdown(), Qt::LeftButton);
        pickertest::settle();
        QVERIFY(w.openDialog());
        QCOMPARE(w.openDialog()->query(), QString());
    }

    // The dialog lives in the window's overlay and outlives the selector that opened it. A choice
    // made after the selector is deleted must not reach its callback, so seen stays empty.
    void aFieldGoneWhileTheDialogIsOpenChangesNothing() {
        pickertest::PickerWindow w;
        QStringList seen;
        auto *selector = new KavelinWorkspaceSelector(pickertest::context(pickertest::three(), QStringLiteral("w1")),
                                                      [&seen](QString id) { seen << id; }, true);
        w.column->addWidget(selector);
        w.show();
        QTest::mouseClick(selector->dropdown(), Qt::LeftButton);
        pickertest::settle();
        KavelinWorkspacePickerDialog *dialog = w.openDialog();
        QVERIFY(dialog);
        delete selector;
        dialog->choose(QStringLiteral("w2"));
        pickertest::settle();
        QCOMPARE(seen, QStringList{});
    }

    void namesAreMaskedInTheFieldAndTheDialog() {
        // Declared first, so it is destroyed after the selector and the dialog below.
        TestServices root(Clock::system());
        KavelinPrivacyMaskingController &privacy = KavelinPrivacyMaskingController::instance();
        // Both widgets are built while names are still clear, so the later checks prove that
        // existing ones follow a change of masking without being rebuilt.
        KavelinWorkspaceSelector selector(pickertest::context(pickertest::three(), QStringLiteral("w2")), [](QString) {}, true);
        KavelinWorkspacePickerDialog dialog(pickertest::three(), QStringLiteral("w2"));
        QCOMPARE(selector.dropdown()->value(), QStringLiteral("Boutique Douala"));
        await(privacy.setEnabled(true));
        const QString masked = kavelin::utils::tutorialMaskWords(QStringLiteral("Boutique Douala"));
        QCOMPARE(selector.dropdown()->value(), masked);
        QCOMPARE(dialog.results()->model()->index(1, 0).data(Qt::DisplayRole).toString(), masked);
        // With masking on, the search compares against the shown text, so the clear word finds
        // nothing, while the masked name in capitals still matches.
        dialog.setQuery(QStringLiteral("Douala"));
        QVERIFY(dialog.showsNoResults());
        dialog.setQuery(masked.toUpper());
        // Checks that w2 is among the results rather than the only one, which leaves room for
        // another masked name to match too.
        QVERIFY(dialog.shownIds().contains(QStringLiteral("w2")));
        await(privacy.setEnabled(false));
        QCOMPARE(selector.dropdown()->value(), QStringLiteral("Boutique Douala"));
    }

    void rendersInEveryLook_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("light") << int(KavelinThemeMode::light);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
    }
    // The images are written for a person to look at: the test itself fails on a render that
    // reports failure or on the font warning, not on how the picture looks.
    void rendersInEveryLook() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        // The field's smaller label is scaled from a font sized in pixels.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Point size <= 0")));
        QList<KavelinWorkspaceContext> owned = pickertest::three();
        owned[0].appOwnerMode = true;
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        // The wide form with an app owner workspace and the compact form without one share a page,
        // so one image covers the chips with the long label and the short label.
        column->addWidget(new KavelinWorkspaceSelector(pickertest::context(owned, QStringLiteral("w1")), [](QString) {}, false));
        column->addWidget(new KavelinWorkspaceSelector(pickertest::context(pickertest::three(), QStringLiteral("w2")), [](QString) {}, true));
        column->addStretch(1);
        QVERIFY(offscreen_render::renderToPng(page, QSize(640, 200), mode, pickertest::pickerRenderPath(QStringLiteral("workspace-field"), mode),
                                              [](QWidget *) { QCoreApplication::processEvents(); }));
        auto *dialog = new KavelinWorkspacePickerDialog(pickertest::three(), QStringLiteral("w2"));
        QVERIFY(offscreen_render::renderToPng(dialog, QSize(600, 420), mode, pickertest::pickerRenderPath(QStringLiteral("workspace-picker"), mode),
                                              [](QWidget *) { QCoreApplication::processEvents(); }));
    }
};

KAVELIN_TEST(WorkspacePickerTest)
#include "workspace_picker_test.moc"
