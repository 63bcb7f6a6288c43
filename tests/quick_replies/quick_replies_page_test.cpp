#include "quick_replies/quick_replies_fixture.h"

#include "assignment_widgets/workspace_labels_manager.h"

// The quick replies page against the seeded stand-in: the repository's checks and what it sends,
// the load's selection rule, saving and deleting, a workspace switch, the panel's faces and the
// manage right, the layout thresholds and the renders.
namespace quickrepliespagetest {

using namespace quickrepliestest;

// The page of `workspace` in a window, its first load finished.
struct Page {
    // This counter and `players` are declared before `page`, because the page's initialiser calls
    // `deps()`, which hands out `this` and a reference to `players`. For the same reason a `Page`
    // must not be copied or moved.
    int accessRefreshes = 0;
    Players players;
    KavelinQuickRepliesPage *page;
    Window window;
    explicit Page(std::optional<QString> workspace, bool manageDouala = false, QSize size = QSize(1400, 1000))
        : page(new KavelinQuickRepliesPage(context(workspace, manageDouala), deps())), window(page, size) {
        spinUntil([this]() { return page->finishedLoads() >= 1; });
    }
    KavelinQuickRepliesPage::Dependencies deps() {
        KavelinQuickRepliesPage::Dependencies d;
        d.refreshAccess = [this]() { ++accessRefreshes; };
        d.panel.gallery.players = scripted(players);
        return d;
    }
    // `loads` counts from the page's creation and includes the first load, so `loaded(2)` waits
    // for one more.
    void loaded(int loads) { spinUntil([this, loads]() { return page->finishedLoads() >= loads; }); }
    // Matches the exact, already normalised shortcut: "tarifs", not "/tarifs".
    std::optional<KavelinQuickReply> reply(const QString &shortcut) const {
        for (const KavelinQuickReply &r : page->replies())
            if (r.shortcut == shortcut) return r;
        return std::nullopt;
    }
    // Writes the shortcut as the agent would (the field keeps its real text apart).
    void writeShortcut(const QString &text) const {
        // The cast relies on the panel building its shortcut field as this type; change both
        // together.
        static_cast<kavelin::privacy::KavelinTutorialEditField *>(page->panel()->shortcutField())->setRealText(text);
    }
    void tapChip(const QString &shortcut) const {
        // The shortcut must be in the list, since the optional is dereferenced unchecked. The
        // click goes to the viewport, the widget that receives the mouse in a scrolled view.
        const QRect chip = page->catalog()->chipRect(reply(shortcut)->id);
        QTest::mouseClick(page->catalog()->view()->viewport(), Qt::LeftButton, {}, chip.center());
    }
};

} // namespace quickrepliespagetest

class QuickRepliesPageTest final : public QObject {
    Q_OBJECT
private slots:
    void saveChecks_data() {
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("outcome");
        const QString ws = QString::fromLatin1(kYaounde);
        // The leading slashes are dropped before the check, so nothing is left of "///".
        QTest::newRow("slashes only") << "///" << "Bonjour" << ws << "Raccourci requis.";
        QTest::newRow("blank body") << "accueil" << "  \n " << ws << "Message requis.";
        // Both fields are empty here and the shortcut is the one named, which fixes the order of
        // the checks.
        QTest::newRow("shortcut before body") << "  " << "" << ws << "Raccourci requis.";
        QTest::newRow("no workspace") << "accueil" << "Bonjour" << "  " << "Workspace requis.";
        // The slashes and outer spaces go and the inner run of spaces becomes one: " //Bonjour
        // Madame " is sent as "Bonjour Madame". The body loses its outer spaces.
        QTest::newRow("sent") << " //Bonjour   Madame " << " Bonjour Madame, que puis-je faire ? " << ws << "ok";
    }
    void saveChecks() {
        QFETCH(QString, shortcut);
        QFETCH(QString, body);
        QFETCH(QString, workspace);
        QFETCH(QString, outcome);
        ManagementFixture fx;
        KavelinWorkspaceQuickRepliesRepository repository;
        // The order numbers contradict the list on purpose: the PDF is first with 4, the image
        // second with 0.
        const QList<Json> media = {Json{{"type", "pdf"}, {"sort_order", 4}}, Json{{"type", "image"}, {"sort_order", 0}}};
        const std::exception_ptr error = awaitError(repository.save({shortcut, body, media}, std::nullopt, workspace));
        QString got = QStringLiteral("ok");
        if (error) {
            // Only the argument error's text is compared. Any other exception becomes "other",
            // which no row expects, so it can't pass for a refusal.
            try {
                std::rethrow_exception(error);
            } catch (const KavelinQuickReplyArgumentError &e) {
                got = e.message();
            } catch (...) {
                got = QStringLiteral("other");
            }
        }
        QCOMPARE(got, outcome);
        const QList<Json> sent = fx.actions("quick_reply_upsert");
        // A refused save must send nothing, not just report an error.
        QCOMPARE(sent.size(), outcome == QLatin1String("ok") ? 1 : 0);
        if (sent.isEmpty()) return;
        QCOMPARE(json::string(json::member(sent[0], "shortcut")), QStringLiteral("Bonjour Madame"));
        // A new reply has no title of its own and takes its shortcut as one.
        QCOMPARE(json::string(json::member(sent[0], "title")), QStringLiteral("Bonjour Madame"));
        QCOMPARE(json::string(json::member(sent[0], "body")), QStringLiteral("Bonjour Madame, que puis-je faire ?"));
        // A null id asks for a new reply; an edit carries the id of the one it changes.
        QVERIFY(json::member(sent[0], "reply_id").is_null());
        // The attachments go in their displayed order, renumbered.
        const Json &sentMedia = json::member(sent[0], "media");
        QCOMPARE(json::string(json::member(sentMedia[0], "type")), QStringLiteral("pdf"));
        // List order wins over the old numbers: the PDF goes from 4 to 0 and the image from 0 to
        // 1.
        QCOMPARE(json::member(sentMedia[0], "sort_order").get<qint64>(), qint64(0));
        QCOMPARE(json::member(sentMedia[1], "sort_order").get<qint64>(), qint64(1));
    }

    void anEditKeepsItsTitleUnlessItsShortcutChanged() {
        using namespace quickrepliespagetest;
        ManagementFixture fx;
        const QString ws = QString::fromLatin1(kYaounde);
        KavelinWorkspaceQuickRepliesRepository repository;
        KavelinQuickReply tarifs;
        // If the reply isn't found, `tarifs` stays at its defaults and the title check below stops
        // the test.
        for (const KavelinQuickReply &r : await(repository.list(ws)))
            if (r.shortcut == QLatin1String("tarifs")) tarifs = r;
        QCOMPARE(tarifs.title, QStringLiteral("Tarifs et formules"));
        // "/tarifs" is the same shortcut once its slash is dropped, so the title stays. The last
        // argument is the reply as it was, which the repository needs to keep what the draft
        // doesn't hold.
        await(repository.save({QStringLiteral("/tarifs"), QStringLiteral("Nouveaux tarifs."), {}}, tarifs.id, ws, tarifs));
        // "prix" is a different shortcut, so the title follows it.
        await(repository.save({QStringLiteral("prix"), QStringLiteral("Nouveaux prix."), {}}, tarifs.id, ws, tarifs));
        const QList<Json> sent = fx.actions("quick_reply_upsert");
        QCOMPARE(sent.size(), 2);
        QCOMPARE(json::string(json::member(sent[0], "title")), QStringLiteral("Tarifs et formules"));
        QCOMPARE(json::string(json::member(sent[1], "title")), QStringLiteral("prix"));
        // Its channel, order and active flag stay.
        QCOMPARE(json::string(json::member(sent[1], "channel")), QStringLiteral("visitors"));
        // These come from the reply that was passed in, as the draft has no field for them.
        QCOMPARE(json::member(sent[1], "sort_order").get<qint64>(), qint64(80));
    }

    void theSavedShortcutIsSelectedAfterTheReload() {
        using namespace quickrepliespagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        QVERIFY(p.page->canManage());
        p.tapChip(QStringLiteral("tarifs"));
        QCOMPARE(p.page->selected()->shortcut, QStringLiteral("tarifs"));
        p.page->createButton()->click();
        // Starting a new reply lets go of the selected one; otherwise a save could be taken for an
        // edit of "tarifs".
        QVERIFY(p.page->isEditing() && !p.page->selected());
        QCOMPARE(p.page->panel()->heading(), QStringLiteral("Nouvelle réponse"));
        QCOMPARE(p.page->panel()->saveButton()->text(), QStringLiteral("Enregistrer"));
        QVERIFY(p.page->panel()->shortcutField()->text().isEmpty() && p.page->panel()->bodyField()->toPlainText().isEmpty());
        // A reload while a new reply is written keeps the editor empty.
        await(p.page->load());
        QVERIFY(p.page->isEditing() && !p.page->selected());
        // The field checks first.
        p.writeShortcut(QStringLiteral("   "));
        // Spaces alone count as an empty field. Both refusals show at the same press, and nothing
        // is sent.
        p.page->panel()->saveButton()->click();
        QVERIFY(p.page->panel()->shortcutError()->isVisibleTo(p.page) && p.page->panel()->bodyError()->isVisibleTo(p.page));
        QVERIFY(fx.actions("quick_reply_upsert").isEmpty());
        p.writeShortcut(QStringLiteral("//Bonjour  Madame"));
        p.page->panel()->bodyField()->setPlainText(QStringLiteral("Bonjour Madame, bienvenue."));
        // Taken before the press, so the reload after the save shows as exactly one more load.
        const int loads = p.page->finishedLoads();
        p.page->panel()->saveButton()->click();
        // Busy must be set within the click itself, before the event loop turns, or a second press
        // could start another save.
        QVERIFY(p.page->isBusy());
        QVERIFY(!p.page->reloadButton()->isEnabled() && !p.page->appBarReloadButton()->isEnabled() && !p.page->createButton()->isEnabled());
        QVERIFY(spinUntil([&]() { return !p.page->isBusy(); }));
        QCOMPARE(p.page->finishedLoads(), loads + 1);
        QCOMPARE(p.window.snack(), QStringLiteral("Réponse rapide enregistrée."));
        QVERIFY(!p.page->isEditing());
        // The field held "//Bonjour  Madame", so the page has to look for the normalised shortcut
        // and not for what was typed.
        QCOMPARE(p.page->selected()->shortcut, QStringLiteral("Bonjour Madame"));
        // A search that hides the selected chip keeps the panel on it.
        p.page->searchField()->setText(QStringLiteral("zzz"));
        // The search filters the catalogue only; the selection belongs to the page and doesn't
        // depend on what is visible.
        QVERIFY(p.page->catalog()->emptyText()->isVisibleTo(p.page));
        QCOMPARE(p.page->selected()->shortcut, QStringLiteral("Bonjour Madame"));
        QVERIFY(p.page->clearSearchButton()->isVisibleTo(p.page));
        p.page->clearSearchButton()->click();
        QCOMPARE(p.page->filtered().size(), p.page->replies().size());
        // The reload buttons read the access again.
        p.page->reloadButton()->click();
        // The total is 1, so neither the direct `load()` nor the reload after the save refreshed
        // the access.
        QCOMPARE(p.accessRefreshes, 1);
    }

    void aSlashOnlyShortcutIsRefusedByThePage() {
        using namespace quickrepliespagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        p.page->createButton()->click();
        // "//" isn't blank, so the field check lets it through, unlike the spaces in the test
        // above. The refusal comes afterwards as a snack, with the text `saveChecks` expects from
        // the repository.
        p.writeShortcut(QStringLiteral("//"));
        p.page->panel()->bodyField()->setPlainText(QStringLiteral("Bonjour"));
        p.page->panel()->saveButton()->click();
        QVERIFY(spinUntil([&]() { return !p.window.snack().isEmpty(); }));
        QCOMPARE(p.window.snack(), QStringLiteral("Raccourci requis."));
        QVERIFY(p.page->isEditing() && !p.page->isBusy());
        // The field keeps the text as typed, not its normalised form, which would be empty.
        QCOMPARE(p.page->panel()->shortcutField()->text(), QStringLiteral("//"));
        QVERIFY(fx.actions("quick_reply_upsert").isEmpty());
    }

    void panelFaces_data() {
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<bool>("manage");
        // One digit for each button, 1 when it is offered: "110" is edit and delete without
        // customize.
        QTest::addColumn<QString>("buttons"); // edit, delete, customize
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("save");
        QTest::newRow("workspace reply") << "rentree" << true << "110" << "Modifier la réponse" << "Enregistrer";
        // A system default can be edited but not deleted, and its shortcut is locked further down.
        QTest::newRow("system default") << "absence" << true << "100" << "Modifier la réponse" << "Enregistrer";
        // A catalogue reply can only be copied into the workspace, so it has customize in place of
        // edit and delete.
        QTest::newRow("catalogue reply") << "suivi-commande" << true << "001" << "Modifier dans ce workspace" << "Créer une copie";
        QTest::newRow("read only") << "rentree" << false << "000" << "" << "";
    }
    void panelFaces() {
        using namespace quickrepliespagetest;
        QFETCH(QString, shortcut);
        QFETCH(bool, manage);
        QFETCH(QString, buttons);
        QFETCH(QString, heading);
        QFETCH(QString, save);
        ManagementFixture fx;
        if (manage) fx.makeDoualaManager();
        Page p(QString::fromLatin1(kDouala), manage);
        QCOMPARE(p.page->canManage(), manage);
        QCOMPARE(p.page->createButton()->isVisibleTo(p.page), manage);
        QVERIFY2(p.reply(shortcut), qPrintable(shortcut));
        p.tapChip(shortcut);
        KavelinQuickReplyPanel *panel = p.page->panel();
        // A button that isn't offered is a null pointer, so the pointers themselves give the
        // digits.
        const QString got = QString(panel->editButton() ? '1' : '0') + (panel->deleteButton() ? '1' : '0') + (panel->customizeButton() ? '1' : '0');
        QCOMPARE(got, buttons);
        QCOMPARE(panel->previewFace()->findChild<QWidget *>(QStringLiteral("quick_reply_catalogue_chip")) != nullptr,
                 shortcut == QLatin1String("suivi-commande"));
        // The read-only face has no editor to open.
        if (heading.isEmpty()) return;
        (panel->editButton() ? panel->editButton() : panel->customizeButton())->click();
        QVERIFY(p.page->isEditing());
        QCOMPARE(panel->heading(), heading);
        QCOMPARE(panel->saveButton()->text(), save);
        QCOMPARE(panel->shortcutField()->text(), shortcut);
        // Among these replies only the system default "absence" keeps its shortcut fixed.
        QCOMPARE(panel->shortcutField()->isReadOnly(), shortcut == QLatin1String("absence"));
        // Cancelling throws the draft away.
        panel->bodyField()->setPlainText(QStringLiteral("brouillon"));
        panel->cancelButton()->click();
        QVERIFY(!p.page->isEditing());
        // The draft is gone for good: the field shows the stored body again, not "brouillon".
        QCOMPARE(panel->bodyField()->toPlainText(), p.reply(shortcut)->body);
    }

    // A refusal under a field goes once the field is filled, and comes back at the next press
    // on an empty field.
    void aFilledFieldDropsItsRefusal() {
        using namespace quickrepliespagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        p.page->startNew();
        KavelinQuickReplyPanel *panel = p.page->panel();
        // Found by object name, so these names are part of what the panel must keep.
        auto *shortcutError = panel->findChild<QWidget *>(QStringLiteral("quick_reply_shortcut_error"));
        auto *bodyError = panel->findChild<QWidget *>(QStringLiteral("quick_reply_body_error"));
        panel->saveButton()->click();
        QVERIFY(shortcutError->isVisible() && bodyError->isVisible());
        panel->shortcutField()->setFocus();
        // Real key events, as an agent would type them, go through the field's own editing. Each
        // refusal must go by itself: filling the shortcut leaves the one under the body.
        QTest::keyClicks(panel->shortcutField(), QStringLiteral("accueil"));
        QVERIFY(!shortcutError->isVisible());
        QVERIFY(bodyError->isVisible());
        panel->bodyField()->setFocus();
        QTest::keyClicks(panel->bodyField(), QStringLiteral("Bonjour"));
        QVERIFY(!bodyError->isVisible());
        // Spaces count as empty at the next press. The shortcut is still filled, so only the body
        // is refused.
        panel->bodyField()->setPlainText(QStringLiteral("  "));
        panel->saveButton()->click();
        QVERIFY(bodyError->isVisible() && !shortcutError->isVisible());
        QCOMPARE(fx.actions("quick_reply_upsert").size(), 0);
    }

    void theSameSelectionKeepsTheDraft() {
        using namespace quickrepliespagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        p.tapChip(QStringLiteral("tarifs"));
        p.page->edit();
        p.page->panel()->bodyField()->setPlainText(QStringLiteral("en cours"));
        // A counter of drafts started: it must hold while the same draft goes on and rise when
        // another replaces it.
        const quint64 generation = p.page->panel()->draftGeneration();
        // Hands the panel the reply it already shows, as a refresh of the page would. Filling the
        // fields again here would wipe what is being written.
        p.page->panel()->setState(p.page->selected(), true, true, false, QString::fromLatin1(kYaounde));
        QCOMPARE(p.page->panel()->bodyField()->toPlainText(), QStringLiteral("en cours"));
        QCOMPARE(p.page->panel()->draftGeneration(), generation);
        // Another reply does replace the draft, even while editing.
        p.tapChip(QStringLiteral("horaires"));
        QVERIFY(p.page->panel()->draftGeneration() > generation);
    }

    void aCatalogueCopyReplacesItInTheList() {
        using namespace quickrepliespagetest;
        ManagementFixture fx;
        fx.makeDoualaManager();
        Page p(QString::fromLatin1(kDouala), true);
        p.tapChip(QStringLiteral("suivi-commande"));
        p.page->panel()->customizeButton()->click();
        QVERIFY(p.page->isCopying());
        p.page->panel()->saveButton()->click();
        QVERIFY(spinUntil([&]() { return !p.page->isBusy(); }));
        const QList<Json> sent = fx.actions("quick_reply_upsert");
        QCOMPARE(sent.size(), 1);
        // The copy is sent without an id, so a new reply is made and the catalogue's own is left
        // alone.
        QVERIFY(json::member(sent[0], "reply_id").is_null());
        QCOMPARE(p.page->selected()->shortcut, QStringLiteral("suivi-commande"));
        // The shortcut is the same as before, so ownership is what shows that the copy is selected
        // and not the original.
        QVERIFY(p.page->selected()->isWorkspaceOwned());
        int copies = 0;
        // Adds 1 for each match, since a bool counts as 0 or 1. Two would mean the catalogue reply
        // is still listed beside its copy.
        for (const KavelinQuickReply &r : p.page->replies()) copies += r.shortcut == QLatin1String("suivi-commande");
        QCOMPARE(copies, 1);
    }

    void theRightAndTheStandInAgree() {
        using namespace quickrepliespagetest;
        ManagementFixture fx;
        // A replying agent without the manage right: nothing to write, and the stand-in refuses
        // the write anyway.
        Page p(QString::fromLatin1(kDouala));
        QVERIFY(!p.page->canManage());
        // Calls `save` directly, past the button a reader doesn't see. The page must refuse by
        // itself and send nothing.
        await(p.page->save({QStringLiteral("x"), QStringLiteral("y"), {}}));
        QCOMPARE(p.window.snack(), QStringLiteral("Accès en lecture seule."));
        QVERIFY(fx.actions("quick_reply_upsert").isEmpty());
        KavelinWorkspaceQuickRepliesRepository repository;
        QVERIFY(awaitError(repository.save({QStringLiteral("x"), QStringLiteral("y"), {}}, std::nullopt, QString::fromLatin1(kDouala))));
    }

    // A page that believes it may manage while the backend refuses the write: the refusal is said,
    // and the editor keeps what was written.
    // A refusal from below the page (a reply whose server id is no UUID, refused before any
    // call) shows the page's own text, never the refusal's code or words.
    void anArgumentRefusedBelowThePageIsSaidInFrench() {
        using namespace quickrepliespagetest;
        ManagementFixture fx;
        // The table is changed before the page is built, so the first load already brings the odd
        // id.
        Json rows = fx.server->tableRows(QStringLiteral("quick_replies"), QStringLiteral("chat"));
        for (Json &row : rows)
            if (json::string(row["shortcut"]) == QLatin1String("tarifs")) row["id"] = "reply-tarifs";
        fx.server->setTable(QStringLiteral("quick_replies"), rows, QStringLiteral("chat"));
        Page p(QString::fromLatin1(kYaounde));
        QVERIFY(p.page->canManage());
        QVERIFY(p.reply(QStringLiteral("tarifs")));
        p.tapChip(QStringLiteral("tarifs"));
        QVERIFY(p.page->panel()->editButton());
        p.page->panel()->editButton()->click();
        p.page->panel()->bodyField()->setPlainText(QStringLiteral("Nouveaux tarifs."));
        p.page->panel()->saveButton()->click();
        // Waits for both, because the end of the save and the snack needn't come in the same turn.
        QVERIFY(spinUntil([&]() { return !p.page->isBusy() && !p.window.snack().isEmpty(); }));
        // The general text for bad values, unlike "Raccourci requis.", which is passed on as it
        // is.
        QCOMPARE(p.window.snack(), QStringLiteral("Valeurs invalides."));
        // The id is refused before any request, so the log has no write.
        QVERIFY(fx.actions("quick_reply_upsert").isEmpty());
        QVERIFY(p.page->isEditing());
        QCOMPARE(p.page->panel()->bodyField()->toPlainText(), QStringLiteral("Nouveaux tarifs."));
    }

    void aRefusedSaveKeepsTheDraft() {
        using namespace quickrepliespagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kDouala), true);
        QVERIFY(p.page->canManage());
        const int replies = p.page->replies().size();
        p.page->createButton()->click();
        p.writeShortcut(QStringLiteral("livraison-express"));
        p.page->panel()->bodyField()->setPlainText(QStringLiteral("Livraison en 24 h."));
        p.page->panel()->saveButton()->click();
        QVERIFY(spinUntil([&]() { return !p.page->isBusy() && !p.window.snack().isEmpty(); }));
        QCOMPARE(p.window.snack(), QStringLiteral("Enregistrement refusé par le contrat Kavelin."));
        // One request went out, unlike the refusals made on this side, which send none.
        QCOMPARE(fx.actions("quick_reply_upsert").size(), 1);
        QVERIFY(p.page->isEditing() && !p.page->selected());
        QCOMPARE(p.page->panel()->shortcutField()->text(), QStringLiteral("livraison-express"));
        QCOMPARE(p.page->panel()->bodyField()->toPlainText(), QStringLiteral("Livraison en 24 h."));
        // The refused reply must not have been added to the list in advance.
        QCOMPARE(p.page->replies().size(), replies);
        // The agent can press again, so the button has to come back after a failure as well.
        QVERIFY(p.page->panel()->saveButton()->isEnabled());
    }

    // The length counter under the message wraps over the editor's whole width and keeps the
    // height of its lines: nothing below it is overlapped.
    void theCounterWrapsAtFullWidth() {
        using namespace quickrepliespagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde), false, QSize(1400, 1000));
        p.page->createButton()->click();
        p.page->panel()->bodyField()->setPlainText(QStringLiteral("Bonjour"));
        auto *counter = p.page->panel()->findChild<QLabel *>(QStringLiteral("quick-reply-length-counter"));
        QVERIFY(counter && counter->isVisibleTo(p.page));
        // The layout needs some turns of the event loop. Until it has run, the label may still
        // have a height worked out for another width.
        QVERIFY(spinUntil([&]() { return counter->width() > 0 && counter->height() >= counter->heightForWidth(counter->width()); }, 5000));
        QCOMPARE(counter->width(), p.page->panel()->bodyField()->width());
        // One line break makes two lines of text at least, hence the two line spacings asked for
        // below.
        QCOMPARE(counter->text().count(QLatin1Char('\n')), 1);
        QVERIFY(counter->height() >= 2 * counter->fontMetrics().lineSpacing());
    }

    void deletion() {
        using namespace quickrepliespagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        p.tapChip(QStringLiteral("merci"));
        // The task opens the dialog and then waits for its answer. It is kept in a variable so the
        // test can close the dialog before awaiting it; awaiting here would never return.
        Task<void> asking = p.page->confirmDelete();
        QCOMPARE(p.window.overlays(), 1);
        // Closing without an answer counts as a no, so nothing is sent.
        kavelin::ui::OverlayHost::of(&p.window.window)->closeAll();
        await(std::move(asking));
        QVERIFY(fx.actions("quick_reply_delete").isEmpty());
        const int before = int(p.page->replies().size());
        Task<void> deleting = p.page->confirmDelete();
        // A popup closed with `true` is the confirmation; anything short of it deletes nothing.
        QVERIFY(kavelin::message::closeKavelinPopup(p.window.overlay<KavelinManagementButton>(), QVariant(true)));
        await(std::move(deleting));
        QCOMPARE(fx.actions("quick_reply_delete").size(), 1);
        QCOMPARE(p.window.snack(), QStringLiteral("Réponse rapide supprimée."));
        QCOMPARE(int(p.page->replies().size()), before - 1);
        QVERIFY(!p.reply(QStringLiteral("merci")));
        QVERIFY(p.page->selected()); // the first reply, after the reload
        // A refused deletion keeps the reply.
        fx.answerMode(QStringLiteral("quick_reply_delete"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", false}, {"error", "refused"}}, 400);
        });
        const QString kept = p.page->selected()->id;
        Task<void> refused = p.page->confirmDelete();
        QVERIFY(kavelin::message::closeKavelinPopup(p.window.overlay<KavelinManagementButton>(), QVariant(true)));
        await(std::move(refused));
        QCOMPARE(p.window.snack(), QStringLiteral("Suppression refusée par le contrat Kavelin."));
        // The selection must not move when nothing was deleted.
        QCOMPARE(p.page->selected()->id, kept);
        // Busy has to end on the failing path too, or the page's buttons would stay disabled.
        QVERIFY(!p.page->isBusy());
    }

    void aCatalogueReplyIsNeverDeleted() {
        using namespace quickrepliespagetest;
        ManagementFixture fx;
        fx.makeDoualaManager();
        Page p(QString::fromLatin1(kDouala), true);
        p.tapChip(QStringLiteral("suivi-commande"));
        // Can be awaited directly because no dialog opens; if one did, this line would wait for an
        // answer that never comes.
        await(p.page->confirmDelete());
        QCOMPARE(p.window.overlays(), 0);
        QVERIFY(fx.actions("quick_reply_delete").isEmpty());
    }

    void aWorkspaceSwitchDropsTheLateAnswer() {
        using namespace quickrepliespagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        // Only there to be cleared: the search of one workspace must not filter the list of the
        // next.
        p.page->searchField()->setText(QStringLiteral("tarifs"));
        // Yaoundé's next list is held; Douala's answers at once.
        fx.answerMode(QStringLiteral("quick_replies_list"), [](const standin::Request &request) {
            const Json body = request.json().value_or(Json());
            if (json::string(json::member(body, "workspace_id")) == QLatin1String(kYaounde)) return standin::Response::held();
            return standin::Response::json(Json{{"ok", true}, {"quick_replies", Json::array({Json{{"reply_id", "d1"}, {"shortcut", "douala"}, {"body", "x"}}})}});
        });
        // Held in a variable and not awaited, since its answer is held back and awaiting it would
        // block the test.
        Task<void> stale = p.page->load();
        p.page->setAccessContext(context(QString::fromLatin1(kDouala)));
        QCOMPARE(p.page->searchField()->text(), QString());
        // The first load and Douala's make two; the held one of Yaoundé doesn't count.
        p.loaded(2);
        // The handler's list has a single reply, so one entry means nothing of Yaoundé's list is
        // left.
        QCOMPARE(p.page->replies().size(), 1);
        QCOMPARE(p.page->replies().first().shortcut, QStringLiteral("douala"));
        Q_UNUSED(stale);
    }

    void aFailedLoadKeepsTheList() {
        using namespace quickrepliespagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        const int listed = int(p.page->replies().size());
        fx.answerMode(QStringLiteral("quick_replies_list"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", false}, {"error", "unavailable"}}, 500);
        });
        // The list from the first load is what must survive this failure.
        await(p.page->load(true));
        QCOMPARE(p.page->errorText(), std::optional<QString>(QStringLiteral("Impossible de charger les réponses rapides du workspace.")));
        QCOMPARE(int(p.page->replies().size()), listed);
        // Without a workspace nothing is asked and the same text shows.
        fx.server->clearRequests();
        Page none(std::nullopt);
        QCOMPARE(none.page->errorText(), std::optional<QString>(QStringLiteral("Impossible de charger les réponses rapides du workspace.")));
        QVERIFY(fx.actions("quick_replies_list").isEmpty());
    }

    void theLayoutThresholds() {
        using namespace quickrepliespagetest;
        // 820 is the first width that puts the panel beside the catalogue; 819 still stacks them.
        QCOMPARE(KavelinQuickRepliesPage::sideBySideAt(819), false);
        QCOMPARE(KavelinQuickRepliesPage::sideBySideAt(820), true);
        ManagementFixture fx;
        Page wide(QString::fromLatin1(kYaounde), false, QSize(1400, 900));
        // A widget's position is relative to its parent, so the panel's container is the one to
        // compare with the catalogue.
        QWidget *panel = wide.page->panel()->parentWidget();
        QVERIFY(wide.page->sideBySide());
        // Side by side the two tops meet once the layout has run.
        QVERIFY(spinUntil([&]() { return panel->y() == wide.page->catalog()->y(); }, 5000));
        QVERIFY(panel->x() > wide.page->catalog()->x());
        // At 700, below the threshold, the panel goes under the catalogue.
        Page narrow(QString::fromLatin1(kYaounde), false, QSize(700, 900));
        QVERIFY(!narrow.page->sideBySide());
        QVERIFY(narrow.page->panel()->parentWidget()->y() > narrow.page->catalog()->y());
    }

    // A page made before it reaches its window takes the look it is placed in: its fields are
    // styled again, as a field made there would be.
    void aPageTakesTheLookItIsPlacedIn() {
        using namespace quickrepliespagetest;
        using namespace kavelin::theme;
        ManagementFixture fx;
        QWidget host;
        KavelinThemeController light;
        light.setMode(KavelinThemeMode::light);
        KavelinThemeScope::install(&host, &light);
        auto *probe = new QLineEdit(&host);
        // The reference: a field made inside the light scope and styled there, which the page's
        // own field must end up matching.
        kavelin::message::applyWorkspaceLabelFieldStyle(probe);
        Players players;
        KavelinQuickRepliesPage::Dependencies deps;
        deps.panel.gallery.players = scripted(players);
        // Made without a parent, so it can't find the light scope yet and is styled outside it.
        auto *page = new KavelinQuickRepliesPage(context(QString::fromLatin1(kDouala), true), deps);
        const QString built = page->searchField()->styleSheet();
        // The styles must differ at first, or finding them equal at the end would prove nothing.
        QVERIFY(built != probe->styleSheet());
        // The callback runs once the page is placed in the light look, which is when its style
        // must have changed.
        offscreen_render::render(page, QSize(1200, 800), KavelinThemeMode::light, 1.0, [&](QWidget *) {
            QCOMPARE(page->searchField()->styleSheet(), probe->styleSheet());
        });
    }

    void rendersInEveryLook() {
        using namespace quickrepliespagetest;
        using namespace kavelin::theme;
        const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/management"));
        QVERIFY(QDir().mkpath(dir));
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            // The mode's number goes into the file names, so one look doesn't overwrite another's
            // image.
            const QString look = QString::number(int(mode));
            // A fresh fixture for each look, so changes made while rendering one don't reach the
            // next.
            ManagementFixture fx;
            fx.makeDoualaManager();
            Players players;
            KavelinQuickRepliesPage::Dependencies deps;
            deps.panel.gallery.players = scripted(players);
            // Selects the reply with every kind of attachment and lets its previews settle.
            const auto showRentree = [&](KavelinQuickRepliesPage *page, bool editing) {
                spinUntil([&]() { return page->finishedLoads() >= 1; });
                // Earlier pages of this look have left their loads in the same log, so only those
                // from here on belong to this page.
                const qsizetype from = players.loads.size();
                for (const KavelinQuickReply &r : page->replies())
                    if (r.shortcut == QLatin1String("rentree")) page->select(r);
                if (editing) page->edit();
                spinUntil([&]() { return players.loads.size() > from; }, 10000);
                // Goes by index because completing one load may resume code that adds another,
                // which would break an iterator.
                for (qsizetype i = from; i < players.loads.size(); ++i) players.loads[i].complete();
                // The stored image itself shows, fetched from its signed address on the stand-in.
                QVERIFY(spinUntil([&]() {
                    // The editor and the preview have separate galleries, either of which may not
                    // exist yet, so the null test comes first.
                    KavelinQuickReplyMediaGallery *gallery = editing ? page->panel()->editorGallery() : page->panel()->previewGallery();
                    auto *model = gallery ? gallery->model() : nullptr;
                    return model && model->rowCount() > 0 && !model->image(0).isNull();
                }, 10000));
            };
            auto *page = new KavelinQuickRepliesPage(context(QString::fromLatin1(kDouala), true), deps);
            QVERIFY(offscreen_render::renderToPng(page, QSize(1400, 1000), mode, dir + "/quick-replies-page-" + look + ".png",
                                                  [&](QWidget *) { showRentree(page, false); }));
            // No manage right in the context, hence the read-only panel in this image.
            auto *narrow = new KavelinQuickRepliesPage(context(QString::fromLatin1(kDouala)), deps);
            QVERIFY(offscreen_render::renderToPng(narrow, QSize(760, 1100), mode, dir + "/quick-replies-narrow-read-only-" + look + ".png",
                                                  [&](QWidget *) { spinUntil([&]() { return narrow->finishedLoads() >= 1; }); }));
            auto *empty = new KavelinQuickRepliesPage(context(QString::fromLatin1(kYaounde)), deps);
            QVERIFY(offscreen_render::renderToPng(empty, QSize(1200, 800), mode, dir + "/quick-replies-empty-search-" + look + ".png", [&](QWidget *) {
                spinUntil([&]() { return empty->finishedLoads() >= 1; });
                // A search without a match, to draw the empty state and its clear button.
                empty->searchField()->setText(QStringLiteral("aucune correspondance"));
            }));
            // The preview dialog enlarging the image card, over the page.
            auto *previewing = new KavelinQuickRepliesPage(context(QString::fromLatin1(kDouala), true), deps);
            QVERIFY(offscreen_render::renderToPng(previewing, QSize(1400, 1000), mode, dir + "/quick-replies-preview-dialog-" + look + ".png",
                                                  [&](QWidget *) {
                                                      showRentree(previewing, false);
                                                      KavelinQuickReplyMediaGallery *gallery = previewing->panel()->previewGallery();
                                                      // Sends the grid's signal directly instead of
                                                      // hitting a small target on the card. Row 0 is the
                                                      // image that `showRentree` has just waited for.
                                                      emit gallery->grid()->triggered(0, int(KavelinQuickReplyMediaAction::open));
                                                      QVERIFY(spinUntil([&]() {
                                                          // Looked up from the window because the dialog lies
                                                          // over the page and not inside it.
                                                          auto *picture = previewing->window()->findChild<QLabel *>(QStringLiteral("quick_reply_media_preview_image"));
                                                          return picture && !picture->pixmap().isNull();
                                                      }, 10000));
                                                  }));
            // The editor while a batch imports: the PDF is stored, the picture waits in its preparation.
            QTemporaryDir files;
            const QString pdf = writeFile(files, QStringLiteral("conditions.pdf"), QByteArray("%PDF-1.4\n1 0 obj<<>>endobj\n%%EOF\n"));
            const QString png = writeFile(files, QStringLiteral("affiche.png"), encoded({640, 400}, "png"));
            // Holds the picture in its preparation until the image is drawn. The copies captured
            // below share this one completion.
            SharedCompletion<void> preparing;
            KavelinQuickRepliesPage::Dependencies importDeps = deps;
            importDeps.panel.media.clock = &fx.clock;
            // Takes the place of the file dialog. The order matters: the PDF is first, so the
            // picture is the second of two.
            importDeps.panel.media.picker = [pdf, png]() -> Task<QList<KavelinAutomationLocalFile>> {
                co_return QList<KavelinAutomationLocalFile>{KavelinAutomationLocalFile::fromPath(pdf), KavelinAutomationLocalFile::fromPath(png)};
            };
            importDeps.panel.media.compressor = [preparing](KavelinAutomationLocalFile file) -> Task<KavelinAutomationLocalFile> {
                // Copied into the coroutine's frame because the capture belongs to the closure,
                // which can go with the page while this still waits. After the wait only locals
                // are used.
                SharedCompletion<void> gate = preparing;
                co_await gate;
                co_return file;
            };
            // Yaoundé is manageable in `context` without a flag, so its create button is there to
            // click.
            auto *importing = new KavelinQuickRepliesPage(context(QString::fromLatin1(kYaounde)), importDeps);
            QVERIFY(offscreen_render::renderToPng(importing, QSize(1400, 1100), mode, dir + "/quick-replies-importing-" + look + ".png",
                                                  [&](QWidget *) {
                                                      spinUntil([&]() { return importing->finishedLoads() >= 1; });
                                                      importing->createButton()->click();
                                                      // Not awaited: the import can't end while the gate
                                                      // is closed, so awaiting it here would hang.
                                                      Task<void> picking = importing->panel()->pickMedia();
                                                      Q_UNUSED(picking);
                                                      QVERIFY(spinUntil([&]() {
                                                          KavelinQuickReplyMediaGallery *gallery = importing->panel()->editorGallery();
                                                          // "2/2" with a single card means the PDF is in and
                                                          // the picture is still being prepared, the state
                                                          // this image is meant to show.
                                                          return importing->panel()->statusText() == QStringLiteral("Préparation 2/2…") &&
                                                                 gallery && gallery->model()->rowCount() == 1;
                                                      }, 10000));
                                                  }));
            preparing.complete(); // the page is gone: the held preparation ends as out of scope
            // The same reply as in the first image, now in the editor, so `showRentree` watches
            // the editor's gallery.
            auto *editing = new KavelinQuickRepliesPage(context(QString::fromLatin1(kDouala), true), deps);
            QVERIFY(offscreen_render::renderToPng(editing, QSize(1400, 1100), mode, dir + "/quick-replies-editor-" + look + ".png",
                                                  [&](QWidget *) { showRentree(editing, true); }));
        }
    }
};

KAVELIN_TEST(QuickRepliesPageTest)
#include "quick_replies_page_test.moc"
