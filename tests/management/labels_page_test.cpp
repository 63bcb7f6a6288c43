/*
 * Checks the labels page from its plain rules up to full saves. The first tests call the filter,
 * the column and count helpers and the card rules on labels built in memory. The later ones open a
 * page over a seeded server, act on its form, cards or dialog, and read the label_upsert bodies
 * the server received. Where a saved label is read back from the list, the test first waits for
 * the page's second load. Each of these tests builds its own fixture, so nothing it writes reaches
 * the next one.
 */
#include "labels_page_fixture.h"

// The labels page's rules and its page against the seeded stand-in: the filter, the grid, the
// form's checks and the writes it sends, the copy of a catalogue label and the edit dialog.
class LabelsPageTest final : public QObject {
    Q_OBJECT
private slots:
    void filterRows_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("kept");
        // Blanks alone count as no query, while the two blanks inside "prospect  chaud" further
        // down must match as typed and so find nothing.
        QTest::newRow("empty keeps all") << QStringLiteral("  ") << QStringList{"Étiquette VIP", "Livraison", "Prospect chaud", "Rappel"};
        QTest::newRow("accents and case") << QStringLiteral("ETIQ") << QStringList{"Étiquette VIP"};
        QTest::newRow("source searched") << QStringLiteral("workspace") << QStringList{"Étiquette VIP", "Livraison"};
        QTest::newRow("group with accent") << QStringLiteral("apres") << QStringList{"Rappel"};
        // The query runs from the end of the name into the group: "Prospect chaud" followed by
        // "Parcours" contains "chaud parcours" once case is ignored.
        QTest::newRow("across name and group") << QStringLiteral("chaud parcours") << QStringList{"Prospect chaud"};
        QTest::newRow("blanks kept") << QStringLiteral("prospect  chaud") << QStringList{};
        QTest::newRow("nothing") << QStringLiteral("zzz") << QStringList{};
    }
    void filterRows() {
        using namespace labelspagetest;
        QFETCH(QString, query);
        QFETCH(QStringList, kept);
        // The second source has blanks around it and a capital, so the "workspace" query also
        // shows that a source is found in that form. The expected lists keep the order given here.
        const QList<KavelinWorkspaceLabel> labels{label("Étiquette VIP", "Clients", "workspace"), label("Livraison", "Logistique", " Workspace "),
                                                  label("Prospect chaud", "Parcours", "kavelin"), label("Rappel", "Service après-vente", "kavelin")};
        QCOMPARE(names(KavelinLabelsFilter::apply(labels, query)), kept);
    }

    void gridAndCountRules() {
        struct Width {
            int width, columns;
        };
        // Each limit is tested on both sides: 1180 still gives four columns and 1179 three, 860
        // three and 859 two, 560 two and 559 one. A width of 0, as before any layout, must still
        // give one column.
        for (const Width &w : {Width{1180, 4}, Width{1179, 3}, Width{860, 3}, Width{859, 2}, Width{560, 2}, Width{559, 1}, Width{0, 1}})
            QCOMPARE(kavelinLabelsGridColumns(w.width), w.columns);
        // Zero takes the singular, as French does; the plural starts at two.
        QCOMPARE(kavelinLabelsResultCount(0), QStringLiteral("0 résultat"));
        QCOMPARE(kavelinLabelsResultCount(1), QStringLiteral("1 résultat"));
        QCOMPARE(kavelinLabelsResultCount(2), QStringLiteral("2 résultats"));
    }

    void cardRules_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("canEdit");
        QTest::addColumn<bool>("canLabel");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<bool>("copyable");
        // In these rows a workspace label is editable only when both canEdit and canLabel are
        // true, and a catalogue label is copyable only when canLabel is. No row expects both at
        // once.
        QTest::newRow("workspace label") << "workspace" << true << true << true << false;
        QTest::newRow("locked workspace label") << "workspace" << false << true << false << false;
        QTest::newRow("workspace label read-only") << "workspace" << true << false << false << false;
        QTest::newRow("catalogue label") << "kavelin" << false << true << false << true;
        QTest::newRow("catalogue label read-only") << "kavelin" << false << false << false << false;
    }
    void cardRules() {
        QFETCH(QString, source);
        QFETCH(bool, canEdit);
        QFETCH(bool, canLabel);
        QFETCH(bool, editable);
        QFETCH(bool, copyable);
        // The helper's "workspace" is only a starting value; the row's source replaces it on the
        // next line, before any rule is asked.
        KavelinWorkspaceLabel l = labelspagetest::label("X", "G", "workspace", canEdit);
        l.source = source;
        QCOMPARE(KavelinLabelCardRules::of(l, canLabel), (KavelinLabelCardRules{editable, copyable}));
        KavelinLabelsModel model;
        model.setLabels({l}, canLabel);
        // Declared after the model it reads, so the grid is destroyed first.
        std::unique_ptr<KavelinCardGrid> grid(kavelinLabelsGrid(&model));
        grid->resize(400, 200);
        const labelspagetest::Card card(grid.get(), &model, 0);
        using Action = KavelinLabelCardAction;
        QCOMPARE(card.has(Action::lock), l.source == QLatin1String("kavelin") && !canLabel);
        // Edit and remove are painted on a workspace label even when it cannot be edited. A locked
        // one has both, disabled, which is why presence and enabled state are checked apart.
        QCOMPARE(card.has(Action::edit) && card.has(Action::remove), l.source == QLatin1String("workspace"));
        if (card.has(Action::edit)) QCOMPARE(card.enabled(Action::edit) && card.enabled(Action::remove), editable);
        QCOMPARE(card.has(Action::customize), copyable);
        // A tap on the card needs something to lead to. The locked workspace label is neither
        // editable nor copyable, so its tap zone must not be enabled.
        QCOMPARE(card.enabled(Action::tap), editable || copyable);
        // This holds for rows without a lock too, since enabled() is false when the zone is
        // absent.
        QVERIFY(!card.enabled(Action::lock));
        QCOMPARE(grid->cardRect(0).height(), KavelinLabelCardDelegate::kHeight);
        // A copyable card gives its name two lines and the others four: the catalogue label with
        // canLabel true gets 2, the same label read-only gets 4.
        QCOMPARE(kavelinLabelNameLines(KavelinLabelCardRules::of(l, canLabel)), copyable ? 2 : 4);
    }

    void loadsTheWorkspaceBesideTheCatalogue() {
        using namespace labelspagetest;
        ManagementFixture fx;
        // Wider than the default so that the grid itself reaches the 1180 needed for four columns;
        // the width is checked below before the grid's name is.
        Page p(QString::fromLatin1(kYaounde), QSize(1500, 900));
        QCOMPARE(p.page->view(), KavelinLabelsPage::View::loaded);
        QVERIFY(p.page->data()->canLabel);
        const QStringList shown = names(p.page->filteredLabels());
        QVERIFY(shown.contains(QStringLiteral("Prospect chaud")));
        // The workspace's own "Réclamation" hides the catalogue's.
        QCOMPARE(shown.count(QStringLiteral("Réclamation")), 1);
        QVERIFY(p.card(QStringLiteral("Réclamation")).label().isWorkspaceOwned());
        QVERIFY2(p.page->grid()->width() >= 1180, qPrintable(QString::number(p.page->grid()->width())));
        QCOMPARE(p.page->grid()->objectName(), QStringLiteral("kavelin-label-grid-4"));
        QCOMPARE(p.page->searchBar()->countLabel()->text(), kavelinLabelsResultCount(int(shown.size())));
        // The count and the empty notice are read right after the text is set, with no wait, so
        // the filter has to act at once on the loaded labels.
        p.page->searchBar()->field()->setText(QStringLiteral("zzz"));
        QCOMPARE(p.page->searchBar()->countLabel()->text(), QStringLiteral("0 résultat"));
        QVERIFY(p.page->findChild<QLabel *>(QStringLiteral("kavelin-labels-empty"))->isVisible());
    }

    void saveChecksTheFormBeforeSending_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("sent"); // empty: nothing sent
        // The colour is completed and put in upper case before it is sent: "a1b2c3" leaves as
        // "#A1B2C3". In the next row " #0ea5e9 " loses its blanks first and leaves as "#0EA5E9".
        QTest::newRow("lower case without #") << "Nouvelle" << "a1b2c3" << "Étiquette enregistrée." << "#A1B2C3";
        QTest::newRow("blanks around") << "  Nouvelle " << " #0ea5e9 " << "Étiquette enregistrée." << "#0EA5E9";
        // Five digits are refused, not padded, and the notice is the only result.
        QTest::newRow("five digits") << "Nouvelle" << "#12345" << "La couleur doit respecter le format #RRGGBB." << "";
        QTest::newRow("no name") << "   " << "#22D3EE" << "Le nom de l’étiquette est obligatoire." << "";
        // The workspace already has its own "Réclamation".
        QTest::newRow("a workspace label in another case") << "réclamation" << "#22D3EE"
                                                           << "Une étiquette de ce workspace porte déjà ce nom." << "";
        QTest::newRow("upper case, blanks around") << " RÉCLAMATION " << "#22D3EE"
                                                   << "Une étiquette de ce workspace porte déjà ce nom." << "";
    }
    void saveChecksTheFormBeforeSending() {
        using namespace labelspagetest;
        QFETCH(QString, name);
        QFETCH(QString, color);
        QFETCH(QString, notice);
        QFETCH(QString, sent);
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        p.page->form()->nameField()->setText(name);
        p.page->form()->colorField()->setText(color);
        // Drops what the first load asked for, so the requests read below date from this save.
        fx.server->clearRequests();
        // Waits for the whole save, the server's answer included, so the snack bar and the request
        // list can be read at once.
        await(p.page->save(true));
        QCOMPARE(p.window.snack(), notice);
        const QList<Json> upserts = fx.actions("label_upsert");
        QCOMPARE(upserts.size(), sent.isEmpty() ? 0 : 1);
        // A refused form ends here: the notice was right and no upsert was sent, so there is no
        // reload to wait for.
        if (sent.isEmpty()) return;
        QCOMPARE(json::string(json::member(upserts[0], "color")), sent);
        QCOMPARE(json::string(json::member(upserts[0], "name")), name.trimmed());
        // A null label_id asks for a new label; an edit sends the id of the label it changes.
        QVERIFY(json::member(upserts[0], "label_id").is_null());
        // The second load is the one that follows the save. Before it the list still holds the
        // labels of the first.
        p.reloaded(2);
        QVERIFY(names(p.page->filteredLabels()).contains(name.trimmed()));
        // After a save the form is ready for another label: an empty name and the starting colour.
        QCOMPARE(p.page->form()->nameField()->text(), QString());
        QCOMPARE(p.page->form()->colorField()->text(), QStringLiteral("#22D3EE"));
    }

    void aLabelMayChangeTheCaseOfItsOwnName() {
        using namespace labelspagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        // Kept by value so its id can be compared with the one sent once the save is over.
        const KavelinWorkspaceLabel own = p.card(QStringLiteral("Réclamation")).label();
        // The task is held, not awaited: the dialog it opened has to be filled in and its button
        // clicked first. It is awaited after the click.
        Task<void> editing = p.page->edit(own);
        auto *dialog = p.window.overlay<KavelinLabelEditDialog>();
        QVERIFY(dialog);
        // Differs from the stored name by case alone. The form refuses such a name for a new
        // label, so the duplicate check has to leave out the label being edited.
        dialog->nameField()->setText(QStringLiteral("RÉCLAMATION"));
        dialog->saveButton()->click();
        await(std::move(editing));
        const QList<Json> upserts = fx.actions("label_upsert");
        QCOMPARE(upserts.size(), 1);
        QCOMPARE(json::string(json::member(upserts[0], "label_id")), own.id);
        QCOMPARE(p.window.snack(), QStringLiteral("Étiquette enregistrée."));
    }

    void aNameAtItsLimitSaysSo() {
        using namespace labelspagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        QLineEdit *field = p.page->form()->nameField();
        QLabel *limit = p.page->form()->nameLimitLine();
        // One short of the limit, so the line must still be hidden.
        field->setText(QString(79, QLatin1Char('a')));
        QVERIFY(!limit->isVisible());
        // Typed as keys, to go through the field as a user's input does. The "b" brings the text
        // to 80 and the "c" and "d" are not taken.
        QTest::keyClicks(field, QStringLiteral("bcd"));
        QCOMPARE(field->text().size(), 80);
        QVERIFY(limit->isVisible());
        QCOMPARE(limit->text(), QStringLiteral("Nom limité à 80 caractères : la suite n’est pas prise."));
        // Back to 79 characters, so the line goes away again.
        QTest::keyClick(field, Qt::Key_Backspace);
        QVERIFY(!limit->isVisible());
        // The dialog says it too, from its first frame when its name is already full.
        Task<std::optional<KavelinLabelEditResult>> asking =
            showKavelinLabelEditDialog(p.page, QString(80, QLatin1Char('x')), QStringLiteral("#27AE60"));
        auto *dialog = p.window.overlay<KavelinLabelEditDialog>();
        QVERIFY(dialog);
        auto *notice = dialog->findChild<QLabel *>(QStringLiteral("kavelin-label-edit-name-length-notice"));
        QVERIFY(notice);
        // Nothing is typed in the dialog before this wait, so the notice has to come from the 80
        // characters it was opened with.
        QVERIFY(spinUntil([&]() { return notice->isVisible(); }));
        // The notice has to be a part of the dialog, not a small window of its own.
        QVERIFY(!notice->isWindow());
        dialog->nameField()->setText(QStringLiteral("Court"));
        QVERIFY(!notice->isVisible());
    }

    void aCopyOfACatalogueLabelHidesIt() {
        using namespace labelspagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        const Card catalogue = p.card(QStringLiteral("Prospect chaud"));
        // The card converts to true when its name was found. That is asked first, as the zone
        // lookup and the click need a valid row.
        QVERIFY(catalogue && catalogue.has(KavelinLabelCardAction::customize));
        // Puts the page in its copying state: the form takes over the label's name and its button
        // changes its text. Nothing is sent until the save.
        catalogue.click(KavelinLabelCardAction::customize);
        QVERIFY(p.page->isCustomizing());
        QCOMPARE(p.page->form()->saveButton()->text(), QStringLiteral("Créer une copie"));
        QCOMPARE(p.page->form()->nameField()->text(), QStringLiteral("Prospect chaud"));
        // The name stays that of the catalogue label. Saving it is allowed because the duplicate
        // check looks at the workspace's own labels only.
        p.page->form()->colorField()->setText(QStringLiteral("#14b8a6"));
        await(p.page->save(true));
        const QList<Json> upserts = fx.actions("label_upsert");
        QCOMPARE(upserts.size(), 1);
        // The copy is sent as a new label, without the catalogue label's id.
        QVERIFY(json::member(upserts[0], "label_id").is_null());
        p.reloaded(2);
        // Both labels now exist under one name, so 1 shows that the copy hides the catalogue's.
        QCOMPARE(names(p.page->filteredLabels()).count(QStringLiteral("Prospect chaud")), 1);
        QVERIFY(p.card(QStringLiteral("Prospect chaud")).label().isWorkspaceOwned());
        QVERIFY(!p.page->isCustomizing());
    }

    void editSavesStraightFromTheDialog() {
        using namespace labelspagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        const Card card = p.card(QStringLiteral("Technique"));
        // Kept by value, to be passed to edit() and to compare its id after the save.
        const KavelinWorkspaceLabel technique = card.label();
        // The card's edit button opens the dialog.
        card.click(KavelinLabelCardAction::edit);
        QVERIFY(p.window.overlay<KavelinLabelEditDialog>());
        kavelin::ui::OverlayHost::of(&p.window.window)->closeAll();
        // The first dialog has to be gone before edit() opens another, or the lookup below could
        // find the old one.
        QVERIFY(spinUntil([&]() { return p.window.overlays() == 0; }));
        // Called directly this time, because a click on the card leaves the test no task to await.
        Task<void> editing = p.page->edit(technique);
        auto *dialog = p.window.overlay<KavelinLabelEditDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("kavelin-label-edit-title"))->text(), QStringLiteral("Modifier l’étiquette"));
        // Blanks alone count as no name, so the save button goes off and comes back with the next
        // text.
        dialog->nameField()->setText(QStringLiteral("   "));
        QVERIFY(!dialog->saveButton()->isEnabled());
        dialog->nameField()->setText(QStringLiteral(" Support technique "));
        QVERIFY(dialog->saveButton()->isEnabled());
        dialog->presets()->swatches().at(2)->click();
        const QString chosen = dialog->presets()->swatches().at(2)->preset().toUpper();
        // The result is already in the form to be sent: the colour in upper case, the name without
        // its outer blanks.
        QCOMPARE(dialog->result(), (KavelinLabelEditResult{chosen, QStringLiteral("Support technique")}));
        dialog->saveButton()->click();
        await(std::move(editing));
        const QList<Json> upserts = fx.actions("label_upsert");
        QCOMPARE(upserts.size(), 1);
        QCOMPARE(json::string(json::member(upserts[0], "label_id")), technique.id);
        QCOMPARE(json::string(json::member(upserts[0], "color")), chosen);
        p.reloaded(2);
        QVERIFY(names(p.page->filteredLabels()).contains(QStringLiteral("Support technique")));
    }

};

// The moc file included below holds the code Q_OBJECT needs for a class defined in a .cpp, and
// must come after the class.
KAVELIN_TEST(LabelsPageTest)
#include "labels_page_test.moc"
