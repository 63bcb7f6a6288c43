#include "management_fixture.h"
#include "support/test_registry.h"

#include "management/kavelin_label_edit_dialog.h"
#include "management/kavelin_labels_filter.h"
#include "management/kavelin_labels_form.h"
#include "management/kavelin_labels_grid.h"
#include "management/kavelin_labels_page.h"
#include "management/kavelin_management_kit.h"
#include "message/shared/popups/kavelin_popups.h"
#include "theme/offscreen_render.h"
#include "workspace_actions/kavelin_color_presets.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace managementtest;
using namespace kavelin::management;
using namespace kavelin::workspace_actions;

namespace labelspagetest {

KavelinWorkspaceLabel label(const char *name, const char *group, const char *source, bool canEdit = true) {
    KavelinWorkspaceLabel l;
    l.id = QString::fromLatin1(name);
    l.name = QString::fromUtf8(name);
    l.groupName = QString::fromUtf8(group);
    l.source = QString::fromLatin1(source);
    l.canEdit = canEdit;
    return l;
}

QStringList names(const QList<KavelinWorkspaceLabel> &labels) {
    QStringList out;
    for (const KavelinWorkspaceLabel &l : labels) out << l.name;
    return out;
}

// A page of `workspace` in a window, its first load finished.
struct Page {
    KavelinLabelsPage *page;
    Window window;
    explicit Page(std::optional<QString> workspace, QSize size = QSize(1300, 900))
        : page(new KavelinLabelsPage(accessContext(workspace))), window(page, size) {
        spinUntil([this]() { return page->finishedLoads() >= 1; });
    }
    void reloaded(int loads) { spinUntil([this, loads]() { return page->finishedLoads() >= loads; }); }
    KavelinLabelCard *card(const QString &name) const {
        if (!page->grid()) return nullptr;
        for (KavelinLabelCard *c : page->grid()->cards())
            if (c->label().name == name) return c;
        return nullptr;
    }
};

} // namespace labelspagetest

// The labels page's rules and its page against the seeded stand-in: the filter, the grid, the
// form's checks and the writes it sends, the copy of a catalogue label, deletion, rights and
// workspace switches.
class LabelsPageTest final : public QObject {
    Q_OBJECT
private slots:
    void filterRows_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("empty keeps all") << QStringLiteral("  ") << QStringList{"Étiquette VIP", "Livraison", "Prospect chaud", "Rappel"};
        QTest::newRow("accents and case") << QStringLiteral("ETIQ") << QStringList{"Étiquette VIP"};
        QTest::newRow("source searched") << QStringLiteral("workspace") << QStringList{"Étiquette VIP", "Livraison"};
        QTest::newRow("group with accent") << QStringLiteral("apres") << QStringList{"Rappel"};
        QTest::newRow("across name and group") << QStringLiteral("chaud parcours") << QStringList{"Prospect chaud"};
        QTest::newRow("blanks kept") << QStringLiteral("prospect  chaud") << QStringList{};
        QTest::newRow("nothing") << QStringLiteral("zzz") << QStringList{};
    }
    void filterRows() {
        using namespace labelspagetest;
        QFETCH(QString, query);
        QFETCH(QStringList, kept);
        const QList<KavelinWorkspaceLabel> labels{label("Étiquette VIP", "Clients", "workspace"), label("Livraison", "Logistique", " Workspace "),
                                                  label("Prospect chaud", "Parcours", "kavelin"), label("Rappel", "Service après-vente", "kavelin")};
        QCOMPARE(names(KavelinLabelsFilter::apply(labels, query)), kept);
    }

    void gridAndCountRules() {
        struct Width {
            int width, columns;
        };
        for (const Width &w : {Width{1180, 4}, Width{1179, 3}, Width{860, 3}, Width{859, 2}, Width{560, 2}, Width{559, 1}, Width{0, 1}})
            QCOMPARE(kavelinLabelsGridColumns(w.width), w.columns);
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
        KavelinWorkspaceLabel l = labelspagetest::label("X", "G", "workspace", canEdit);
        l.source = source;
        QCOMPARE(KavelinLabelCardRules::of(l, canLabel), (KavelinLabelCardRules{editable, copyable}));
        KavelinLabelCard card(l, canLabel, {}, {}, {});
        QCOMPARE(card.showsLock(), l.source == QLatin1String("kavelin") && !canLabel);
        if (card.editButton()) QCOMPARE(card.editButton()->isEnabled(), editable);
        if (card.deleteButton()) QCOMPARE(card.deleteButton()->isEnabled(), editable);
        QCOMPARE(card.customizeButton() != nullptr, copyable);
        QCOMPARE(card.nameLines(), copyable ? 2 : 4);
    }

    void loadsTheWorkspaceBesideTheCatalogue() {
        using namespace labelspagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde), QSize(1500, 900));
        QCOMPARE(p.page->view(), KavelinLabelsPage::View::loaded);
        QVERIFY(p.page->data()->canLabel);
        const QStringList shown = names(p.page->filteredLabels());
        QVERIFY(shown.contains(QStringLiteral("Prospect chaud")));
        // The workspace's own "Réclamation" hides the catalogue's.
        QCOMPARE(shown.count(QStringLiteral("Réclamation")), 1);
        QVERIFY(p.card(QStringLiteral("Réclamation"))->label().isWorkspaceOwned());
        QVERIFY2(p.page->grid()->width() >= 1180, qPrintable(QString::number(p.page->grid()->width())));
        QCOMPARE(p.page->grid()->objectName(), QStringLiteral("kavelin-label-grid-4"));
        QCOMPARE(p.page->searchBar()->countLabel()->text(), kavelinLabelsResultCount(int(shown.size())));
        p.page->searchBar()->field()->setText(QStringLiteral("zzz"));
        QCOMPARE(p.page->searchBar()->countLabel()->text(), QStringLiteral("0 résultat"));
        QVERIFY(p.page->findChild<QLabel *>(QStringLiteral("kavelin-labels-empty"))->isVisible());
    }

    void saveChecksTheFormBeforeSending_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("sent"); // empty: nothing sent
        QTest::newRow("lower case without #") << "Nouvelle" << "a1b2c3" << "Étiquette enregistrée." << "#A1B2C3";
        QTest::newRow("blanks around") << "  Nouvelle " << " #0ea5e9 " << "Étiquette enregistrée." << "#0EA5E9";
        QTest::newRow("five digits") << "Nouvelle" << "#12345" << "La couleur doit respecter le format #RRGGBB." << "";
        QTest::newRow("no name") << "   " << "#22D3EE" << "Le nom de l’étiquette est obligatoire." << "";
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
        fx.server->clearRequests();
        await(p.page->save(true));
        QCOMPARE(p.window.snack(), notice);
        const QList<Json> upserts = fx.actions("label_upsert");
        QCOMPARE(upserts.size(), sent.isEmpty() ? 0 : 1);
        if (sent.isEmpty()) return;
        QCOMPARE(json::string(json::member(upserts[0], "color")), sent);
        QCOMPARE(json::string(json::member(upserts[0], "name")), name.trimmed());
        QVERIFY(json::member(upserts[0], "label_id").is_null());
        p.reloaded(2);
        QVERIFY(names(p.page->filteredLabels()).contains(name.trimmed()));
        QCOMPARE(p.page->form()->nameField()->text(), QString());
        QCOMPARE(p.page->form()->colorField()->text(), QStringLiteral("#22D3EE"));
    }

    void aCopyOfACatalogueLabelHidesIt() {
        using namespace labelspagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        KavelinLabelCard *catalogue = p.card(QStringLiteral("Prospect chaud"));
        QVERIFY(catalogue && catalogue->customizeButton());
        catalogue->customizeButton()->click();
        QVERIFY(p.page->isCustomizing());
        QCOMPARE(p.page->form()->saveButton()->text(), QStringLiteral("Créer une copie"));
        QCOMPARE(p.page->form()->nameField()->text(), QStringLiteral("Prospect chaud"));
        p.page->form()->colorField()->setText(QStringLiteral("#14b8a6"));
        await(p.page->save(true));
        const QList<Json> upserts = fx.actions("label_upsert");
        QCOMPARE(upserts.size(), 1);
        QVERIFY(json::member(upserts[0], "label_id").is_null());
        p.reloaded(2);
        QCOMPARE(names(p.page->filteredLabels()).count(QStringLiteral("Prospect chaud")), 1);
        QVERIFY(p.card(QStringLiteral("Prospect chaud"))->label().isWorkspaceOwned());
        QVERIFY(!p.page->isCustomizing());
    }

    void editSavesStraightFromTheDialog() {
        using namespace labelspagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        KavelinLabelCard *card = p.card(QStringLiteral("Technique"));
        Task<void> editing = p.page->edit(card->label());
        auto *dialog = p.window.overlay<KavelinLabelEditDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("kavelin-label-edit-title"))->text(), QStringLiteral("Modifier l’étiquette"));
        dialog->nameField()->setText(QStringLiteral("   "));
        QVERIFY(!dialog->saveButton()->isEnabled());
        dialog->nameField()->setText(QStringLiteral(" Support technique "));
        QVERIFY(dialog->saveButton()->isEnabled());
        dialog->presets()->swatches().at(2)->click();
        const QString chosen = dialog->presets()->swatches().at(2)->preset().toUpper();
        QCOMPARE(dialog->result(), (KavelinLabelEditResult{chosen, QStringLiteral("Support technique")}));
        dialog->saveButton()->click();
        await(std::move(editing));
        const QList<Json> upserts = fx.actions("label_upsert");
        QCOMPARE(upserts.size(), 1);
        QCOMPARE(json::string(json::member(upserts[0], "label_id")), card->label().id);
        QCOMPARE(json::string(json::member(upserts[0], "color")), chosen);
        p.reloaded(2);
        QVERIFY(names(p.page->filteredLabels()).contains(QStringLiteral("Support technique")));
    }

    void deletionKeepsTheSearchAndReloads() {
        using namespace labelspagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        p.page->searchBar()->field()->setText(QStringLiteral("e"));
        const KavelinWorkspaceLabel gone = p.card(QStringLiteral("Remboursement"))->label();
        Task<void> asking = p.page->confirmDelete(gone, true);
        QVERIFY(p.window.overlays() == 1);
        QCOMPARE(p.window.overlay<QWidget>()->findChild<QLabel *>() != nullptr, true);
        QVERIFY(kavelin::message::closeKavelinPopup(p.window.overlay<KavelinManagementButton>(), QVariant(true)));
        await(std::move(asking));
        QCOMPARE(fx.actions("label_delete").size(), 1);
        QCOMPARE(p.window.snack(), QStringLiteral("Étiquette supprimée."));
        p.reloaded(2);
        QCOMPARE(p.page->searchBar()->field()->text(), QStringLiteral("e"));
        QVERIFY(!names(p.page->filteredLabels()).contains(QStringLiteral("Remboursement")));
        QVERIFY(!p.page->isSaving());
    }

    void aDeletionOutlivedByAWorkspaceSwitchShowsNothing() {
        using namespace labelspagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kYaounde));
        p.page->searchBar()->field()->setText(QStringLiteral("tech"));
        Task<void> deleting = p.page->deleteLabel(p.card(QStringLiteral("Technique"))->label());
        QVERIFY(p.page->isSaving());
        p.page->setAccessContext(accessContext(QString::fromLatin1(kDouala)));
        // The switch empties the search and shows the spinner until the new workspace loads.
        QCOMPARE(p.page->searchBar()->field()->text(), QString());
        QCOMPARE(p.page->view(), KavelinLabelsPage::View::loading);
        await(std::move(deleting));
        p.reloaded(2);
        QCOMPARE(p.page->finishedLoads(), 2);
        QCOMPARE(p.window.snack(), QString());
        QVERIFY(!p.page->isSaving());
        QCOMPARE(p.page->data()->workspaceId, QString::fromLatin1(kDouala));
    }

    void rightsThatCannotBeReadLeaveThePageReadOnly() {
        using namespace labelspagetest;
        ManagementFixture fx;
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
        KavelinLabelCard *own = p.card(QStringLiteral("Technique"));
        QVERIFY(!own->editButton()->isEnabled() && !own->deleteButton()->isEnabled());
        QVERIFY(p.card(QStringLiteral("Prospect chaud"))->showsLock());
        QTest::mouseClick(own, Qt::LeftButton, {}, QPoint(30, 30));
        QTest::mouseClick(p.card(QStringLiteral("Prospect chaud")), Qt::LeftButton, {}, QPoint(30, 30));
        QCOMPARE(p.window.overlays(), 0);
        await(p.page->confirmDelete(own->label(), false));
        QCOMPARE(p.window.overlays(), 0);
        QVERIFY(fx.actions("label_delete").isEmpty());
    }

    void aLockedWorkspaceLabelIsRefused() {
        using namespace labelspagetest;
        ManagementFixture fx;
        Page p(QString::fromLatin1(kDouala));
        KavelinLabelCard *locked = p.card(QStringLiteral("Relance"));
        QVERIFY(locked && !locked->label().canEdit);
        QVERIFY(!locked->editButton()->isEnabled() && !locked->deleteButton()->isEnabled());
        await(p.page->edit(locked->label()));
        await(p.page->confirmDelete(locked->label(), true));
        QCOMPARE(p.window.overlays(), 0);
    }

    void withoutASelectedWorkspaceNothingIsAsked() {
        using namespace labelspagetest;
        ManagementFixture fx;
        Page p(std::nullopt);
        QCOMPARE(p.page->view(), KavelinLabelsPage::View::loaded);
        QVERIFY(p.page->filteredLabels().isEmpty());
        QVERIFY(!p.page->data()->canLabel);
        QVERIFY(fx.server->requestsTo(QString::fromLatin1(kFunctionPath)).isEmpty());
        QCOMPARE(p.page->searchBar()->countLabel()->text(), QStringLiteral("0 résultat"));
    }

    void aFailedLoadOffersAnotherTry() {
        using namespace labelspagetest;
        ManagementFixture fx;
        fx.answerMode(QStringLiteral("labels_list"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", false}, {"error", "unavailable"}});
        });
        Page p(QString::fromLatin1(kYaounde));
        QCOMPARE(p.page->view(), KavelinLabelsPage::View::failed);
        QVERIFY(p.page->findChild<QWidget *>(QStringLiteral("kavelin-labels-error"))->isVisible());
    }

    void rendersInEveryLook() {
        using namespace labelspagetest;
        using namespace kavelin::theme;
        const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/management"));
        QVERIFY(QDir().mkpath(dir));
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            const QString look = QString::number(int(mode));
            ManagementFixture fx;
            auto *page = new KavelinLabelsPage(accessContext(QString::fromLatin1(kYaounde)));
            QVERIFY(offscreen_render::renderToPng(page, QSize(1400, 900), mode, dir + "/labels-page-" + look + ".png", [&](QWidget *) {
                spinUntil([&]() { return page->finishedLoads() >= 1; });
            }));
            auto *narrow = new KavelinLabelsPage(accessContext(QString::fromLatin1(kDouala)));
            QVERIFY(offscreen_render::renderToPng(narrow, QSize(700, 900), mode, dir + "/labels-page-narrow-" + look + ".png", [&](QWidget *) {
                spinUntil([&]() { return narrow->finishedLoads() >= 1; });
            }));
            QVERIFY(offscreen_render::renderToPng(new QWidget, QSize(700, 860), mode, dir + "/label-edit-dialog-" + look + ".png",
                                                  [&](QWidget *window) {
                                                      Task<std::optional<KavelinLabelEditResult>> asking =
                                                          showKavelinLabelEditDialog(window, QStringLiteral("Livraison"), QStringLiteral("#27AE60"));
                                                      Q_UNUSED(asking);
                                                  }));
        }
    }
};

KAVELIN_TEST(LabelsPageTest)
#include "labels_page_test.moc"
