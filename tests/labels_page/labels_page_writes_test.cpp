#include "management/labels_page_fixture.h"

// The labels page against the seeded stand-in: deletion, workspace switches, rights, a locked
// label, no workspace, a failed load, and its renders.
class LabelsPageWritesTest final : public QObject {
    Q_OBJECT
private slots:
    void deletionKeepsTheSearchAndReloads() {
        using namespace labelspagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        // The search letter occurs in "Remboursement", so the label's absence from the filtered
        // list at the end comes from the deletion and not from the filter.
        p.page->searchBar()->field()->setText(QStringLiteral("e"));
        const KavelinWorkspaceLabel gone = p.card(QStringLiteral("Remboursement")).label();
        // The task is held, not awaited: it has already opened its popup here and stays suspended
        // until closeKavelinPopup gives it an answer. Awaiting it before that would leave nobody
        // to answer.
        Task<void> asking = p.page->confirmDelete(gone, true);
        QVERIFY(p.window.overlays() == 1);
        QCOMPARE(p.window.overlay<QWidget>()->findChild<QLabel *>() != nullptr, true);
        QVERIFY(kavelin::message::closeKavelinPopup(p.window.overlay<KavelinManagementButton>(), QVariant(true)));
        await(std::move(asking));
        QCOMPARE(fx.actions("label_delete").size(), 1);
        QCOMPARE(p.window.snack(), QStringLiteral("Étiquette supprimée."));
        // The page's first load counts as one, so the reload that follows the deletion is number
        // 2.
        p.reloaded(2);
        QCOMPARE(p.page->searchBar()->field()->text(), QStringLiteral("e"));
        QVERIFY(!names(p.page->filteredLabels()).contains(QStringLiteral("Remboursement")));
        QVERIFY(!p.page->isSaving());
    }

    // The delete confirmation of a label of 80 characters (one word or many) keeps its text
    // inside its card.
    void aLongNameStaysInsideTheDeleteConfirmation() {
        using namespace labelspagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        KavelinWorkspaceLabel label = p.card(QStringLiteral("Remboursement")).label();
        // Both names are exactly 80 characters: one word with no place to wrap, and "Relance " (8
        // characters) ten times, which can wrap at its spaces. The cut to 80 below therefore
        // shortens neither.
        for (const QString &name : {QString(80, QLatin1Char('W')),
                                    QStringLiteral("Relance ").repeated(10)}) {
            label.name = name.left(80);
            Task<void> asking = p.page->confirmDelete(label, true);
            auto *button = p.window.overlay<KavelinManagementButton>();
            QVERIFY(button);
            // Climbs from the button to the surface that holds the whole confirmation. If no
            // ancestor has that class, the climb ends at the topmost widget and the check after
            // the loop fails.
            QWidget *card = button->parentWidget();
            while (card->parentWidget() && !card->inherits("kavelin::message::WorkspaceLabelsSurface")) card = card->parentWidget();
            QVERIFY(card->inherits("kavelin::message::WorkspaceLabelsSurface"));
            // Lets pending layout work run first, so that the geometry read below is the final
            // one.
            QCoreApplication::processEvents();
            for (const QLabel *text : card->findChildren<QLabel *>()) {
                // A label's position is relative to its direct parent, which may be nested, so it
                // is mapped into the card's coordinates before the two rectangles are compared.
                const QRect inCard(text->mapTo(card, QPoint(0, 0)), text->size());
                QVERIFY2(card->rect().contains(inCard), qPrintable(text->text()));
                // Lying inside the card is not enough: a label squeezed narrower than its text
                // needs would pass the check above and still be cut.
                QVERIFY2(text->minimumSizeHint().width() <= text->width(), qPrintable(text->text()));
            }
            // Answering false ends this pass without a deletion and closes its popup before the
            // next name opens another. The zero count after the loop covers both passes.
            QVERIFY(kavelin::message::closeKavelinPopup(button, QVariant(false)));
            await(std::move(asking));
        }
        QCOMPARE(fx.actions("label_delete").size(), 0);
    }

    // Two workspaces at four widths give eight rows, each named after both so that a failure tells
    // which layout broke.
    void cardsShowTheirWholeCategory_data() {
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<int>("width");
        using namespace labelspagetest;
        for (const auto &[name, workspace] : {std::pair{"Yaoundé", kYaounde}, std::pair{"Douala", kDouala}})
            for (const int width : {700, 900, 1180, 1400})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2 px").arg(QString::fromUtf8(name)).arg(width)))
                    << QString::fromLatin1(workspace) << width;
    }
    // A card cuts none of its texts while it has the room: its category wraps onto a second line
    // beside the buttons, at every width of the page.
    void cardsShowTheirWholeCategory() {
        using namespace labelspagetest;
        QFETCH(QString, workspace);
        QFETCH(int, width);
        ManagementFixture fx;
        Page p(workspace, QSize(width, 900));
        KavelinCardGrid *grid = p.page->grid();
        auto *delegate = qobject_cast<KavelinLabelCardDelegate *>(grid->itemDelegate());
        QVERIFY(delegate);
        // With an empty model the loop below would check nothing and the test would pass.
        QVERIFY(p.page->labelsModel()->rowCount() > 0);
        for (int row = 0; row < p.page->labelsModel()->rowCount(); ++row) {
            // The delegate is asked outside a paint, so the option is built by hand: font and
            // palette from the viewport, and the card's real rectangle, whose width decides where
            // texts wrap or get cut.
            QStyleOptionViewItem option;
            option.initFrom(grid->viewport());
            option.widget = grid;
            option.rect = grid->cardRect(row);
            const QStringList texts = delegate->cardTexts(option, p.page->labelsModel()->index(row));
            const KavelinWorkspaceLabel &label = p.page->labelsModel()->label(row);
            // U+2026 is the ellipsis that marks a shortened text.
            QVERIFY2(!texts.join(QLatin1Char(' ')).contains(QChar(0x2026)), qPrintable(texts.join(QLatin1Char('|'))));
            // The texts are joined with spaces, so a group name that wraps between two words still
            // matches as one string.
            QVERIFY2(texts.join(QLatin1Char(' ')).contains(label.groupName + QStringLiteral(" ·")), qPrintable(texts.join(QLatin1Char('|'))));
        }
    }

    void aDeletionOutlivedByAWorkspaceSwitchShowsNothing() {
        using namespace labelspagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        p.page->searchBar()->field()->setText(QStringLiteral("tech"));
        // Held while in flight: isSaving is already true when the call returns, and the workspace
        // changes before the deletion is awaited.
        Task<void> deleting = p.page->deleteLabel(p.card(QStringLiteral("Technique")).label());
        QVERIFY(p.page->isSaving());
        p.page->setAccessContext(accessContext(QString::fromLatin1(kDouala)));
        // The switch empties the search and shows the spinner until the new workspace loads.
        QCOMPARE(p.page->searchBar()->field()->text(), QString());
        QCOMPARE(p.page->view(), KavelinLabelsPage::View::loading);
        await(std::move(deleting));
        p.reloaded(2);
        // Exactly two loads: the first one and the one for the switch. A third would mean the
        // deletion of the old workspace had also reloaded the new one.
        QCOMPARE(p.page->finishedLoads(), 2);
        QCOMPARE(p.window.snack(), QString());
        QVERIFY(!p.page->isSaving());
        QCOMPARE(p.page->data()->workspaceId, QString::fromLatin1(kDouala));
    }

    void rightsThatCannotBeReadLeaveThePageReadOnly() {
        using namespace labelspagetest;
        ManagementFixture fx;
        // Only the rights request fails, and it must be set up before the page loads. The labels
        // still arrive, so the page counts as loaded while canLabel stays false.
        fx.answerMode(QStringLiteral("capabilities"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", false}, {"error", "unavailable"}}, 503);
        });
        Page p(QString::fromLatin1(kYaounde));
        QCOMPARE(p.page->view(), KavelinLabelsPage::View::loaded);
        QVERIFY(!p.page->data()->canLabel);
        QVERIFY(p.page->form()->readOnlyLine()->isVisible());
        QVERIFY(!p.page->form()->nameField()->isEnabled());
        QVERIFY(!p.page->form()->saveButton()->isEnabled());
        QVERIFY(!p.page->form()->presets()->isVisible());
        const Card own = p.card(QStringLiteral("Technique"));
        QVERIFY(!own.enabled(KavelinLabelCardAction::edit) && !own.enabled(KavelinLabelCardAction::remove));
        QVERIFY(p.card(QStringLiteral("Prospect chaud")).has(KavelinLabelCardAction::lock));
        own.clickBody();
        own.click(KavelinLabelCardAction::edit);
        own.click(KavelinLabelCardAction::remove);
        p.card(QStringLiteral("Prospect chaud")).clickBody();
        QCOMPARE(p.window.overlays(), 0);
        // Called directly, past the disabled card buttons, so the page's own refusal is tested. It
        // can be awaited at once because no popup opens.
        await(p.page->confirmDelete(own.label(), false));
        QCOMPARE(p.window.overlays(), 0);
        QVERIFY(fx.actions("label_delete").isEmpty());
    }

    void aLockedWorkspaceLabelIsRefused() {
        using namespace labelspagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kDouala));
        const Card locked = p.card(QStringLiteral("Relance"));
        QVERIFY(locked && !locked.label().canEdit);
        QVERIFY(!locked.enabled(KavelinLabelCardAction::edit) && !locked.enabled(KavelinLabelCardAction::remove));
        // Douala does grant canLabel, as the next test checks, so it is the label's own canEdit
        // that refuses here. Both calls finish without opening an overlay.
        await(p.page->edit(locked.label()));
        await(p.page->confirmDelete(locked.label(), true));
        QCOMPARE(p.window.overlays(), 0);
    }

    void aPlainAgentLabelsAsTheRightSays() {
        // Douala's signed-in agent is a plain member: the rights answer `can_label`, and the
        // write it allows is accepted.
        using namespace labelspagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kDouala));
        QVERIFY(p.page->data()->canLabel);
        p.card(QStringLiteral("Prospect chaud")).clickBody();
        QVERIFY(p.page->isCustomizing());
        p.page->form()->colorField()->setText(QStringLiteral("#f97316"));
        await(p.page->save(true));
        QCOMPARE(fx.actions("label_upsert").size(), 1);
        QCOMPARE(p.window.snack(), QStringLiteral("Étiquette enregistrée."));
        p.reloaded(2);
        // The card is looked up again after the reload, so the ownership checked is the one the
        // server returned for the saved label.
        QVERIFY(p.card(QStringLiteral("Prospect chaud")).label().isWorkspaceOwned());
    }

    void withoutASelectedWorkspaceNothingIsAsked() {
        using namespace labelspagetest;
        ManagementFixture fx;
        Page p(std::nullopt);
        QCOMPARE(p.page->view(), KavelinLabelsPage::View::loaded);
        QVERIFY(p.page->filteredLabels().isEmpty());
        QVERIFY(!p.page->data()->canLabel);
        // No request at all may go out, yet the view above is loaded with an empty list rather
        // than loading or failed.
        QVERIFY(fx.server->requestsTo(QString::fromLatin1(kFunctionPath)).isEmpty());
        // French keeps the singular after zero.
        QCOMPARE(p.page->searchBar()->countLabel()->text(), QStringLiteral("0 résultat"));
    }

    void aFailedLoadOffersAnotherTry() {
        using namespace labelspagetest;
        ManagementFixture fx;
        // The failure is told by "ok": false in the body, with no error status passed. Unlike
        // unreadable rights, a failed list puts the whole page in its failed view.
        fx.answerMode(QStringLiteral("labels_list"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", false}, {"error", "unavailable"}});
        });
        Page p(QString::fromLatin1(kYaounde));
        QCOMPARE(p.page->view(), KavelinLabelsPage::View::failed);
        QVERIFY(p.page->findChild<QWidget *>(QStringLiteral("kavelin-labels-error"))->isVisible());
    }

    // Six pictures in each of three modes, 18 files in the temporary folder. Only the success of
    // each render is checked; the pictures are for looking at. Names end in the mode's number, so
    // a new run replaces the earlier files.
    void rendersInEveryLook() {
        using namespace labelspagetest;
        using namespace kavelin::theme;
        const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/management"));
        QVERIFY(QDir().mkpath(dir));
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            const QString look = QString::number(int(mode));
            ManagementFixture fx;
            auto *page = new KavelinLabelsPage(accessContext(QString::fromLatin1(kYaounde)));
            // The callback waits for the first load, so that the picture shows cards and not the
            // loading state.
            QVERIFY(offscreen_render::renderToPng(page, QSize(1400, 900), mode, dir + "/labels-page-" + look + ".png", [&](QWidget *) {
                spinUntil([&]() { return page->finishedLoads() >= 1; });
            }));
            // Three columns whose cards keep their category whole.
            auto *middle = new KavelinLabelsPage(accessContext(QString::fromLatin1(kYaounde)));
            QVERIFY(offscreen_render::renderToPng(middle, QSize(900, 900), mode, dir + "/labels-page-900-" + look + ".png", [&](QWidget *) {
                spinUntil([&]() { return middle->finishedLoads() >= 1; });
            }));
            auto *narrow = new KavelinLabelsPage(accessContext(QString::fromLatin1(kDouala)));
            QVERIFY(offscreen_render::renderToPng(narrow, QSize(700, 900), mode, dir + "/labels-page-narrow-" + look + ".png", [&](QWidget *) {
                spinUntil([&]() { return narrow->finishedLoads() >= 1; });
            }));
            auto *confirming = new KavelinLabelsPage(accessContext(QString::fromLatin1(kYaounde)));
            QVERIFY(offscreen_render::renderToPng(confirming, QSize(900, 600), mode, dir + "/label-delete-long-" + look + ".png", [&](QWidget *) {
                spinUntil([&]() { return confirming->finishedLoads() >= 1; });
                // A copy of the first label is renamed, so the model keeps its own name. The
                // confirmation is opened to be pictured and is left unanswered.
                KavelinWorkspaceLabel label = confirming->labelsModel()->label(0);
                label.name = QString(80, QLatin1Char('W'));
                Task<void> asking = confirming->confirmDelete(label, true);
                Q_UNUSED(asking);
            }));
            // A name at its limit says so under the form's row.
            auto *full = new KavelinLabelsPage(accessContext(QString::fromLatin1(kYaounde)));
            QVERIFY(offscreen_render::renderToPng(full, QSize(1000, 700), mode, dir + "/labels-page-name-limit-" + look + ".png", [&](QWidget *) {
                spinUntil([&]() { return full->finishedLoads() >= 1; });
                full->form()->nameField()->setText(QString(80, QLatin1Char('n')));
            }));
            // The dialog needs no labels page: a bare widget fills the window, and the callback
            // opens the dialog over the window it is given.
            QVERIFY(offscreen_render::renderToPng(new QWidget, QSize(700, 860), mode, dir + "/label-edit-dialog-" + look + ".png",
                                                  [&](QWidget *window) {
                                                      Task<std::optional<KavelinLabelEditResult>> asking =
                                                          showKavelinLabelEditDialog(window, QStringLiteral("Livraison"), QStringLiteral("#27AE60"));
                                                      Q_UNUSED(asking);
                                                  }));
        }
    }
};

KAVELIN_TEST(LabelsPageWritesTest)
#include "labels_page_writes_test.moc"
