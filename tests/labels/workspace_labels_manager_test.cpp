#include "support/test_registry.h"
#include "labels_fixture.h"

#include "labels/label_catalog_revision.h"
#include "assignment_widgets/workspace_label_editor.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "runtime/async/shared_completion.h"
#include "theme/offscreen_render.h"
#include "app_widgets/chat_list_scroll_bar_style.h"
#include "label_colors/kavelin_color_presets.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace labels_fixture;

namespace labelsmanagertest {

// Keeps the order and any duplicates of the entries, so comparing the result checks both as well
// as the names.
QStringList names(const QList<WorkspaceLabelEntry> &entries) {
    QStringList list;
    for (const WorkspaceLabelEntry &entry : entries) list.append(entry.name);
    return list;
}

// The edit is taken by value so that the coroutine frame holds its own copy; the opener lambda
// that passes it has already returned when the manager reads the answer.
Task<std::optional<WorkspaceLabelEdit>> answerEdit(std::optional<WorkspaceLabelEdit> edit) { co_return edit; }
Task<bool> answerConfirm(bool answer) { co_return answer; }

// mkpath creates missing parents and also succeeds on an existing directory, so each render test
// can call this without caring which of them ran first.
QString renderDir() {
    const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/labels"));
    QDir().mkpath(dir);
    return dir;
}

// The page has no parent; adding the surface to its layout makes the surface a child of the page.
// The alignment flags keep the surface at its own size at the top centre, where a plain addWidget
// would stretch it over the whole render.
QWidget *page(QWidget *content, int width) {
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(new WorkspaceLabelsSurface(content, width), 0, Qt::AlignHCenter | Qt::AlignTop);
    return page;
}

} // namespace labelsmanagertest

// The labels manager, its editor and the custom colour: busy rules, search, writes and their
// notices, outside changes; renders in the three looks.
class WorkspaceLabelsManagerTest final : public QObject {
    Q_OBJECT

private slots:
    // One manager goes through all the steps, and their order matters: the cancelled delete
    // expects the notice of the creation before it, and the last save reuses the editor opener set
    // for that creation.
    void loadsSearchesAndWrites() {
        using namespace labelsmanagertest;
        Backend backend;
        // Must run before start(), because the first load is what reads these rows. The new source
        // makes l2 read-only, and the capitals in its name serve the search further down.
        backend.server->updateRows(QStringLiteral("labels"), [](const Json &row) { return json::string(row["id"]) == QLatin1String("l2"); },
                                   Json{{"name", "Client URGENT"}, {"source", "kavelin"}}, QStringLiteral("chat"));
        WorkspaceLabelsManagerDialog manager(std::make_shared<WorkspaceLabelsRepository>(QString::fromLatin1(kWorkspace)));
        QVERIFY(manager.isBusy()); // busy until the first load ends
        manager.start();
        QVERIFY(spinUntil([&]() { return !manager.isBusy(); }));
        // Read-only labels count too: l2 is listed among the seven, only without the means to
        // change it.
        QCOMPARE(manager.entries().size(), 7);
        QVERIFY(manager.feedback().isEmpty());
        // A label of another source cannot be edited.
        for (const WorkspaceLabelEntry &entry : manager.entries())
            if (entry.id == QLatin1String("l2")) QVERIFY(!entry.canEdit);
        // A read-only row has no pressable row button at all, while its edit icon stays in place
        // but disabled, as the loop below checks.
        QVERIFY(!manager.findChild<QAbstractButton *>(QStringLiteral("workspace-label-row-l2")));
        const auto buttons = manager.findChildren<WorkspaceLabelIconButton *>();
        // The icon is recognised by its tooltip and by the end of its parent's object name. Change
        // either in the widget and this condition must change with it, or the check no longer
        // reaches the button.
        for (WorkspaceLabelIconButton *button : buttons)
            if (button->toolTip() == QLatin1String("Modifier") && button->parentWidget()->objectName().endsWith(QLatin1String("-l2")))
                QVERIFY(!button->isEnabled());

        // Search: lower case finds capitals; the query is not trimmed.
        manager.setQuery(QStringLiteral("urgent"));
        QCOMPARE(names(manager.visibleEntries()), QStringList{"Client URGENT"});
        // "Client URGENT" has nothing after its last letter, so the trailing space alone makes the
        // match fail. Trimming the query would bring the label back.
        manager.setQuery(QStringLiteral("urgent "));
        QVERIFY(manager.visibleEntries().isEmpty());
        QVERIFY(manager.findChild<QLabel *>(QStringLiteral("workspace-labels-empty")));
        manager.setQuery(QString());

        // A new label through the editor.
        manager.setEditorOpener([](QWidget *, std::optional<WorkspaceLabelEntry>) {
            // Takes the place of the editor dialog and answers at once. It stays installed, so the
            // later edit of an existing label gets this same colour and name.
            return answerEdit(WorkspaceLabelEdit{QStringLiteral("#0088cc"), QStringLiteral("Rappel")});
        });
        // nullopt asks for a new label; passing an entry, as the last step does, edits that one.
        // When the await returns, the write, the new list and the notice are all in place.
        await(manager.edit(std::nullopt));
        QCOMPARE(manager.feedback(), QStringLiteral("Étiquette créée et disponible."));
        QVERIFY(!manager.feedbackIsError());
        QVERIFY(names(manager.entries()).contains(QStringLiteral("Rappel")));

        // A cancelled delete sends nothing and keeps the notice.
        manager.setDeleteConfirmer([](QWidget *, QString) { return answerConfirm(false); });
        // Counted before the attempt, so the comparison shows that this remove() sent no request,
        // whatever ran earlier.
        const int deletes = backend.calls("kavelin_workspace_label_delete_v1");
        await(manager.remove(manager.entries().front()));
        QCOMPARE(backend.calls("kavelin_workspace_label_delete_v1"), deletes);
        QCOMPARE(manager.feedback(), QStringLiteral("Étiquette créée et disponible."));
        manager.setDeleteConfirmer([](QWidget *, QString) { return answerConfirm(true); });
        // A copy, because its name is still needed after the deletion has changed the list it came
        // from.
        const WorkspaceLabelEntry gone = manager.entries().front();
        await(manager.remove(gone));
        QCOMPARE(manager.feedback(), QStringLiteral("Étiquette supprimée."));
        QVERIFY(!names(manager.entries()).contains(gone.name));

        // A save whose confirmation read fails: the write notice, the old list kept.
        const QList<WorkspaceLabelEntry> before = manager.entries();
        // The replaced RPC reports success for the id "phantom" but changes no row, so the catalog
        // read back cannot contain that id. An ok from the write alone is therefore not enough for
        // the success notice.
        backend.server->onRpc(QStringLiteral("kavelin_workspace_label_upsert_v1"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", true}, {"label_id", "phantom"}});
        }, QStringLiteral("chat"));
        await(manager.edit(manager.entries().front()));
        QCOMPARE(manager.feedback(), QStringLiteral("Modification non confirmée. Réessayez ou vérifiez vos droits."));
        QVERIFY(manager.feedbackIsError());
        QCOMPARE(manager.entries(), before);
    }

    // While a load runs: the bar shows, refresh, close, add, edit and delete take no press; they
    // come back once it ends.
    void busyBlocksTheControls() {
        // The first load uses the ordinary quick answer so that rows with their icons exist. The
        // slow answer is installed only afterwards; set earlier, it would hold start() until the
        // clock moved.
        Backend backend;
        WorkspaceLabelsManagerDialog manager(std::make_shared<WorkspaceLabelsRepository>(QString::fromLatin1(kWorkspace)));
        manager.start();
        QVERIFY(spinUntil([&]() { return !manager.isBusy(); }));
        FakeClock *clock = &backend.clock;
        backend.server->onRpc(QStringLiteral("kavelin_workspace_labels_list_v1"), [](const standin::Request &) {
            standin::Response slow = standin::Response::json(
                Json{{"ok", true},
                     {"labels", Json::array({Json{{"label_id", "l1"}, {"name", "Relance"}, {"color", "#E33B59"}, {"can_edit", true}}})}});
            // The delay counts on the fake clock, so the manager stays busy for as long as the
            // checks need and the test does not really wait two seconds.
            slow.withDelay(seconds(2));
            return slow;
        }, QStringLiteral("chat"));
        int closes = 0;
        connect(&manager, &WorkspaceLabelsManagerDialog::closeRequested, &manager, [&]() { ++closes; });
        const auto button = [&](const QString &name) { return manager.findChild<QAbstractButton *>(name); };
        const int reads = backend.calls("kavelin_workspace_labels_list_v1");
        // load() turns busy before it first suspends, so the next line can check without running
        // the event loop. The task is kept because its end is awaited further down.
        Task<void> loading = manager.load();
        QVERIFY(manager.isBusy());
        // Looks the buttons up on each call, so the check after the load does not depend on
        // pointers taken before it.
        const auto controls = [&]() {
            return QList<QAbstractButton *>{button(QStringLiteral("workspace-labels-refresh")), button(QStringLiteral("workspace-labels-close")),
                                            button(QStringLiteral("workspace-labels-add"))};
        };
        for (QAbstractButton *control : controls()) {
            QVERIFY(control);
            QVERIFY(!control->isEnabled());
        }
        // The manager is never shown here, so isVisible() would be false for each icon.
        // isVisibleTo() asks whether the icon would appear if the manager did, which leaves out
        // only the hidden ones.
        for (QAbstractButton *edit : manager.findChildren<WorkspaceLabelIconButton *>())
            if (edit->objectName().startsWith(QLatin1String("workspace-label-")) && edit->isVisibleTo(&manager))
                QVERIFY(!edit->isEnabled());
        QVERIFY(manager.findChild<QProgressBar *>()->isVisibleTo(&manager));
        // click() does nothing on a disabled button, so the signal is emitted directly. This shows
        // that the close handler itself refuses while busy, and not only that the button is grey.
        emit button(QStringLiteral("workspace-labels-close"))->clicked();
        QCOMPARE(closes, 0);
        // The answer waits two seconds from when the read reaches the stand-in.
        QVERIFY(spinUntil([&]() { return backend.calls("kavelin_workspace_labels_list_v1") == reads + 1; }));
        clock->advance(seconds(2));
        QVERIFY(spinUntil([&]() { return loading.isReady(); }));
        QVERIFY(!manager.isBusy());
        // One entry instead of the earlier seven proves that the list comes from the delayed
        // answer.
        QCOMPARE(manager.entries().size(), 1);
        for (QAbstractButton *control : controls()) QVERIFY(control->isEnabled());
        // Widgets released with deleteLater() remain children until this event is handled. Without
        // it, the lookup by name below could return the disabled button of the old l1 row.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the rows of the busy list go
        QVERIFY(button(QStringLiteral("workspace-label-edit-l1"))->isEnabled());
        QVERIFY(!manager.findChild<QProgressBar *>()->isVisibleTo(&manager));
        button(QStringLiteral("workspace-labels-close"))->click();
        QCOMPARE(closes, 1);
    }

    // Escape closes the opened manager like its button: not while a load runs.
    void escapeWaitsForTheLoad() {
        // The slow answer goes in before the dialog opens, because showWorkspaceLabelsManager
        // starts the first load itself.
        Backend backend;
        backend.server->onRpc(QStringLiteral("kavelin_workspace_labels_list_v1"), [](const standin::Request &) {
            standin::Response slow = standin::Response::json(Json{{"ok", true}, {"labels", Json::array()}});
            slow.withDelay(seconds(2));
            return slow;
        }, QStringLiteral("chat"));
        QWidget window;
        window.resize(900, 700);
        window.show();
        window.activateWindow();
        // Focus, and with it the target of the key presses, is only dependable once the window is
        // active.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        Task<void> shown = showWorkspaceLabelsManager(&window, QString::fromLatin1(kWorkspace));
        WorkspaceLabelsManagerDialog *manager = nullptr;
        // The dialog need not exist yet when the call returns, so the lookup is repeated until it
        // finds one.
        QTRY_VERIFY((manager = window.findChild<WorkspaceLabelsManagerDialog *>()) != nullptr);
        QVERIFY(manager->isBusy());
        QVERIFY(spinUntil([&]() { return backend.calls("kavelin_workspace_labels_list_v1") == 1; }));
        // Sent to the focused widget, as a real key press would be, so the key has to reach the
        // manager from there. The manager receives it directly only when nothing has focus.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : manager, Qt::Key_Escape);
        // A close that must not happen gives nothing to wait for, so a few rounds of events give a
        // wrong one the chance to finish the task before the check.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        QVERIFY(!shown.isReady());
        backend.clock.advance(seconds(2));
        QVERIFY(spinUntil([&]() { return !manager->isBusy(); }));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : manager, Qt::Key_Escape);
        QTRY_VERIFY(shown.isReady());
    }

    void reloadsOnChangesOfTheSameWorkspaceOnly() {
        Backend backend;
        WorkspaceLabelsManagerDialog manager(std::make_shared<WorkspaceLabelsRepository>(QString::fromLatin1(kWorkspace)));
        manager.start();
        QVERIFY(spinUntil([&]() { return !manager.isBusy(); }));
        // loads() is compared with this starting count, so the test does not depend on how many
        // loads opening takes.
        const int loads = manager.loads();
        LabelCatalogRevision::committed(backend.userId, QString::fromLatin1(kOtherWorkspace));
        QCOMPARE(manager.loads(), loads);
        // The reload starts inside this call, which is why the count is compared without spinning.
        // The wait after it lets that load end, so the next signal meets an idle manager.
        LabelCatalogRevision::committed(backend.userId, QString::fromLatin1(kWorkspace));
        QCOMPARE(manager.loads(), loads + 1);
        QVERIFY(spinUntil([&]() { return !manager.isBusy(); }));
        // installed() names no workspace, so it causes a reload where a commit for another
        // workspace did not.
        LabelCatalogRevision::installed();
        QCOMPARE(manager.loads(), loads + 2);
        QVERIFY(spinUntil([&]() { return !manager.isBusy(); }));
        // A failed load keeps the entries and says so.
        backend.server->onRpc(QStringLiteral("kavelin_workspace_labels_list_v1"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", false}});
        }, QStringLiteral("chat"));
        const auto entries = manager.entries();
        // The await raises nothing although the server refuses: load() turns the failure into the
        // error notice.
        await(manager.load());
        QCOMPARE(manager.feedback(), QStringLiteral("Étiquettes indisponibles. Vérifiez vos droits et réessayez."));
        QCOMPARE(manager.entries(), entries);
    }

    void colourReadingAndEditorRules_data() {
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QStringList>("order");
        // Two rules: a palette colour appears once, in first place; a colour outside the palette
        // is upper-cased and put before the whole palette.
        const QStringList palette = WorkspaceLabelEditor::palette();
        QTest::newRow("palette colour first") << "#64748B"
                                              << QStringList{"#64748B", "#4F46E5", "#0088CC", "#00A86B", "#FF7900", "#E33B59", "#9B24D4", "#D6AE00"};
        QTest::newRow("lower-case hex") << "#a1b2c3" << (QStringList{"#A1B2C3"} + palette);
    }

    void colourReadingAndEditorRules() {
        QFETCH(QString, colour);
        QFETCH(QStringList, order);
        Backend backend;
        WorkspaceLabelEditor editor(WorkspaceLabelEntry{QStringLiteral("l1"), QStringLiteral("Relance"), colour, true});
        QCOMPARE(editor.swatches(), order);
        // Text that is no colour falls back to #4F46E5, that is 79, 70, 229. The next check shows
        // that the hash is optional when reading, whereas the repository's save demands it.
        QCOMPARE(workspaceLabelColor(QStringLiteral("pas une couleur")), QColor(0x4F, 0x46, 0xE5));
        QCOMPARE(workspaceLabelColor(QStringLiteral("112233")), QColor(0x11, 0x22, 0x33));
        // A blank name stays open with its message.
        QList<WorkspaceLabelEdit> saved;
        connect(&editor, &WorkspaceLabelEditor::saved, &editor, [&](const WorkspaceLabelEdit &e) { saved.append(e); });
        editor.nameField()->setText(QStringLiteral("   "));
        // Three spaces trim to an empty name, so save() sets the message and emits nothing. The
        // single edit expected at the end also proves that this first try left none behind.
        editor.save();
        QCOMPARE(editor.error(), QStringLiteral("Saisissez un nom."));
        QVERIFY(saved.isEmpty());
        editor.nameField()->setText(QStringLiteral(" Relance J+1 "));
        editor.save();
        // The name is trimmed, but the colour goes out as the entry held it: the row "#a1b2c3"
        // expects lower case here although its swatch reads "#A1B2C3".
        QCOMPARE(saved, (QList<WorkspaceLabelEdit>{{colour, QStringLiteral("Relance J+1")}}));
    }

    void customColourNormalises_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("hint in lower case, no hash") << "1a7f64" << "#1A7F64";
        QTest::newRow("with hash") << "#1a7f64" << "#1A7F64";
        // Each refused row breaks one rule: too few digits, six characters with one that is not
        // hexadecimal, and a second hash, since only one is dropped.
        QTest::newRow("five digits") << "#1A7F6" << "";
        QTest::newRow("letter beyond F") << "1A7F6G" << "";
        QTest::newRow("two hashes") << "##1A7F64" << "";
    }

    void customColourNormalises() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(WorkspaceLabelCustomColor::normalize(text).value_or(QString()), expected);
        // The same text with a space on each side must give the same result, so trimming comes
        // before the checks on hash and length.
        QCOMPARE(WorkspaceLabelCustomColor::normalize(QStringLiteral(" ") + text + QStringLiteral(" ")).value_or(QString()), expected);
        Backend backend;
        // An unreadable starting colour does not leave the field empty; it opens on the default
        // #4F46E5.
        WorkspaceLabelCustomColor dialog(QStringLiteral("pas une couleur"));
        QCOMPARE(dialog.hexField()->text(), QStringLiteral("#4F46E5"));
        QStringList saved;
        connect(&dialog, &WorkspaceLabelCustomColor::saved, &dialog, [&](const QString &c) { saved.append(c); });
        dialog.hexField()->setText(text);
        dialog.save();
        // A refused code sets the message and emits nothing. An accepted one is emitted once in
        // normal form, so "1a7f64" arrives as "#1A7F64", and color() agrees with it.
        if (expected.isEmpty()) {
            QCOMPARE(dialog.error(), QStringLiteral("Saisissez six caractères de 0 à 9 ou de A à F."));
            QVERIFY(saved.isEmpty());
        } else {
            QCOMPARE(saved, QStringList{expected});
            QCOMPARE(WorkspaceLabelCustomColor::format(dialog.color()), expected);
        }
    }

    void editorOpensWithTheNameFocused() {
        Backend backend;
        QWidget window;
        window.resize(900, 700);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        Task<std::optional<WorkspaceLabelEdit>> edit = showWorkspaceLabelEditor(&window, std::nullopt);
        WorkspaceLabelEditor *editor = nullptr;
        QTRY_VERIFY((editor = window.findChild<WorkspaceLabelEditor *>()) != nullptr);
        // Focus arrives through the event loop after opening, hence the retry. The cast gives both
        // sides the same pointer type, which QCOMPARE needs.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor->nameField()));
        // Ends the editor as a cancel would, so the task finishes while the window it was opened
        // on still exists.
        emit editor->cancelled();
        QTRY_VERIFY(edit.isReady());
    }

    // The proposed colours of the custom colour dialog: a tap writes its code (and is what is
    // saved); a typed code of a proposed colour selects it, any other selects none.
    void customColourProposesColours() {
        Backend backend;
        WorkspaceLabelCustomColor dialog(QStringLiteral("#1A7F64"));
        QVERIFY(dialog.presets());
        const QList<kavelin::workspace_actions::KavelinColorSwatch *> &swatches = dialog.presets()->swatches();
        QCOMPARE(swatches.size(), 17);
        // Returns the codes of all checked swatches rather than the first, so two selected at once
        // would fail the comparisons.
        const auto checked = [&]() {
            QStringList on;
            for (auto *swatch : swatches)
                if (swatch->isChecked()) on << WorkspaceLabelCustomColor::format(swatch->color());
            return on;
        };
        // The starting colour #1A7F64 is not among the 17 proposed ones, so nothing is selected at
        // first.
        QVERIFY(checked().isEmpty());
        QStringList saved;
        connect(&dialog, &WorkspaceLabelCustomColor::saved, &dialog, [&](const QString &c) { saved.append(c); });
        auto *third = swatches.at(2);
        const QString code = WorkspaceLabelCustomColor::format(third->color());
        third->click();
        QCOMPARE(dialog.hexField()->text(), code);
        QCOMPARE(dialog.color(), third->color());
        QCOMPARE(checked(), QStringList{code});
        dialog.save();
        QCOMPARE(saved, QStringList{code});
        // The first swatch's code in lower case must still select it, so the match does not depend
        // on the case typed. It also has to release the third swatch, as the list may hold one
        // code only.
        dialog.hexField()->setText(WorkspaceLabelCustomColor::format(swatches.at(0)->color()).toLower());
        QCOMPARE(checked(), QStringList{WorkspaceLabelCustomColor::format(swatches.at(0)->color())});
        dialog.hexField()->setText(QStringLiteral("#010203"));
        QVERIFY(checked().isEmpty());
    }

    // An 80-character name is cut with its whole text in the tooltip, and every row keeps its
    // edit and delete buttons inside the dialog; the list scrolls on the look's own bar.
    void aLongNameKeepsTheRowButtonsInside_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void aLongNameKeepsTheRowButtonsInside() {
        using namespace labelsmanagertest;
        QFETCH(int, mode);
        Backend backend;
        const QString longName = QStringLiteral("Commande livrée au client après relance téléphonique du service après-vente 2026");
        // Guards the literal itself: 80 is the longest name the repository accepts, so a changed
        // sentence must keep that length to remain the extreme case.
        QCOMPARE(longName.size(), 80);
        backend.server->updateRows(QStringLiteral("labels"), [](const Json &row) { return json::string(row["id"]) == QLatin1String("l1"); },
                                   Json{{"name", longName.toStdString()}}, QStringLiteral("chat"));
        auto *manager = new WorkspaceLabelsManagerDialog(std::make_shared<WorkspaceLabelsRepository>(QString::fromLatin1(kWorkspace)));
        manager->start();
        QVERIFY(spinUntil([&]() { return !manager->isBusy(); }));
        const QString path = renderDir() + QStringLiteral("/manager-long-name-%1.png").arg(kavelinThemeModeName(KavelinThemeMode(mode)));
        // A QVERIFY that fails inside the callback returns from the callback only. The flag is set
        // on its last line, so the check after the render also notices a callback that stopped
        // early or never ran.
        bool checked = false;
        QVERIFY(offscreen_render::renderToPng(
            page(manager, WorkspaceLabelsManagerDialog::kWidth), QSize(620, 640), KavelinThemeMode(mode), path,
            [&](QWidget *) {
                auto *name = manager->findChild<QLabel *>(QStringLiteral("workspace-label-name-l1"));
                QVERIFY(name);
                // text() still holds the whole name, so the cut belongs to the display and the
                // label's text must not be shortened to get it.
                QCOMPARE(name->text(), longName);
                QCOMPARE(name->toolTip(), longName);
                const QRect inside = manager->rect();
                for (const WorkspaceLabelEntry &entry : manager->entries()) {
                    for (const QString &kind : {QStringLiteral("edit"), QStringLiteral("delete")}) {
                        auto *button = manager->findChild<QWidget *>(QStringLiteral("workspace-label-%1-%2").arg(kind, entry.id));
                        // Some rows have no such button, or a hidden one, as with read-only
                        // labels, so those are passed over.
                        if (!button || !button->isVisible()) continue;
                        // The button's position is relative to its own parent, so its corner is
                        // first mapped into the manager. contains() then wants the whole rectangle
                        // inside, not just that corner.
                        const QRect at(button->mapTo(manager, QPoint(0, 0)), button->size());
                        QVERIFY2(inside.contains(at), qPrintable(entry.id + QLatin1Char(' ') + kind));
                    }
                }
                auto *bar = manager->findChild<QScrollBar *>(QStringLiteral("workspace-labels-scroll-bar"));
                QVERIFY(bar);
                // The look's bar: its own width, not the platform's.
                QCOMPARE(bar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar),
                         kavelin::widgets::ChatListScrollBarStyle::extent);
                checked = true;
            }));
        QVERIFY(checked);
    }

    // Passes when each render reports success; no pixels are compared, so the nine images, three
    // dialogs in three looks, are there to be looked at. Each look gets freshly built widgets.
    void rendersInEveryLook() {
        using namespace labelsmanagertest;
        Backend backend;
        const QString dir = renderDir();
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            const QString look = kavelinThemeModeName(mode);
            auto *manager = new WorkspaceLabelsManagerDialog(std::make_shared<WorkspaceLabelsRepository>(QString::fromLatin1(kWorkspace)));
            manager->start();
            QVERIFY(spinUntil([&]() { return !manager->isBusy(); }));
            QVERIFY(offscreen_render::renderToPng(page(manager, WorkspaceLabelsManagerDialog::kWidth), QSize(620, 640), mode,
                                                  dir + QStringLiteral("/manager-%1.png").arg(look)));
            auto *editor = new WorkspaceLabelEditor(WorkspaceLabelEntry{QStringLiteral("l1"), QStringLiteral("Relance"), QStringLiteral("#E33B59"), true});
            QVERIFY(offscreen_render::renderToPng(page(editor, WorkspaceLabelEditor::kWidth), QSize(500, 420), mode,
                                                  dir + QStringLiteral("/editor-%1.png").arg(look)));
            auto *custom = new WorkspaceLabelCustomColor(QStringLiteral("#1A7F64"));
            QVERIFY(offscreen_render::renderToPng(page(custom, WorkspaceLabelCustomColor::kWidth), QSize(460, 640), mode,
                                                  dir + QStringLiteral("/custom-color-%1.png").arg(look)));
        }
    }
};

// The class with Q_OBJECT lives in a .cpp file, so the moc output has to be included here, after
// its definition, for its slots to be found and run.
KAVELIN_TEST(WorkspaceLabelsManagerTest)
#include "workspace_labels_manager_test.moc"
