/*
 * Drives the shops dialog and its repository against replies that the tests script. The fixture
 * supplies the invoker, records request bodies by function name and holds the clock that delayed
 * replies run on. Cases that begin with a loaded list use the ShopsDialog helper; cases about the
 * loading itself build the dialog by hand. A script for the first load must be installed before
 * the dialog is built, and one for the reload after a save must come later. Delayed replies arrive
 * once the test moves the clock.
 */
#include "support/test_registry.h"

#include "catalog_fixture.h"

#include "commerce/kavelin_shop_repository.h"
#include "commerce/kavelin_shops_dialog.h"
#include "management/kavelin_management_kit.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "privacy/kavelin_tutorial_edit_field.h"
#include "theme/offscreen_render.h"

#include <QLabel>
#include <QTest>

using namespace catalogtest;
using namespace kavelin::commerce;

namespace {

// A dialog over Douala's shops, shown in a window, its first load awaited.
struct ShopsDialog {
    KavelinShopsDialog *dialog;
    std::unique_ptr<Window> window;

    // Building the dialog already starts the first list request, so replies for it must be
    // scripted beforehand. A reply delayed on the fixture's clock does not suit this helper:
    // nothing moves the clock while settled() waits.
    explicit ShopsDialog(const Fixture &fx, QString workspace = QString::fromLatin1(kDouala)) {
        dialog = new KavelinShopsDialog(std::move(workspace), QStringLiteral("Boutique principale"), KavelinShopRepository(fx.invoker()));
        window = std::make_unique<Window>(dialog, QSize(640, 800));
        settled();
    }
    // Also needed after a successful save, which is followed by a fresh list request whose rows
    // the checks then read.
    void settled() const { QVERIFY(spinUntil([&]() { return !dialog->isBusy(); })); }
    QStringList names() const {
        QStringList all;
        for (const Json &shop : dialog->shops()) all.append(json::string(shop.at("name")));
        return all;
    }
    // Gives -1 for a name that is not listed. Otherwise the position is also the row number that
    // renameButton() and shops() take, such as 1 for "Shopify Bonanjo".
    int indexOf(const QString &name) const { return int(names().indexOf(name)); }
};

standin::Response shopsReply(Json shops) { return standin::Response::json(Json{{"shops", std::move(shops)}}); }

} // namespace

// The workspace's shop list: its replies, and the dialog that creates and renames shops.
class ShopsDialogTest final : public QObject {
    Q_OBJECT
private slots:
    // An empty failure means the reply is accepted. A reply that names a workspace must name the
    // one asked for: the two ids differ in their last digit only, and the second is refused. A
    // missing workspace or an unknown key such as "extra" does no harm, while a wrong shape fails
    // at the top level, in the list or in a single shop.
    void theListIsTheWorkspaceOwn_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("failure");
        QTest::newRow("none named") << R"({"shops": [{"id": "s1", "name": "A", "extra": 1}]})" << "";
        QTest::newRow("this workspace") << R"({"workspace_id": "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001", "shops": []})" << "";
        QTest::newRow("other workspace") << R"({"workspace_id": "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002", "shops": []})"
                                         << "Boutiques hors périmètre.";
        QTest::newRow("no array") << R"({"shops": {"id": "s1"}})" << "shops is no array";
        QTest::newRow("no object") << R"([])" << "shops is no array";
        QTest::newRow("shop no object") << R"({"shops": ["s1"]})" << "shop is no object";
    }
    void theListIsTheWorkspaceOwn() {
        QFETCH(QString, reply);
        QFETCH(QString, failure);
        Fixture fx;
        // Parsed before the script is installed, so a mistyped row in the table breaks here and
        // cannot pass for a refusal by the repository.
        const Json answer = json::readOrThrow(reply.toUtf8());
        fx.script("kavelin_shops_list_v1", [answer](const standin::Request &) { return standin::Response::json(answer); });
        QCOMPARE(failureOfTask(KavelinShopRepository(fx.invoker()).list(QString::fromLatin1(kDouala))), failure);
        // Checked for refused replies too: one request goes out, with the workspace id alone, and
        // a bad reply is not asked for again.
        QCOMPARE(fx.bodies("kavelin_shops_list_v1"), QList<Json>{Json({{"p_workspace_id", kDouala}})});
    }

    void theRowsSayWhereEachShopComesFrom() {
        Fixture fx;
        ShopsDialog d(fx);
        QCOMPARE(d.names(), (QStringList{QStringLiteral("YouCan Akwa"), QStringLiteral("Shopify Bonanjo"), QStringLiteral("Boutique principale"),
                                         QStringLiteral("Stand du marché Mboppi")}));
        QStringList kinds;
        // The shop name "Boutique principale" begins like the kind labels, so the text alone is
        // not enough and only labels without an object name are taken. That leaves one kind per
        // row: two connected shops, then two local ones.
        for (QLabel *label : d.dialog->findChildren<QLabel *>())
            if (label->text().startsWith(QStringLiteral("Boutique ")) && label->objectName().isEmpty()) kinds.append(label->text());
        QCOMPARE(kinds, (QStringList{QStringLiteral("Boutique connectée"), QStringLiteral("Boutique connectée"),
                                     QStringLiteral("Boutique locale"), QStringLiteral("Boutique locale")}));
        // Shops already listed: nothing is proposed.
        QCOMPARE(d.dialog->nameField()->realText(), QString());
        QVERIFY(!d.dialog->saveButton()->isEnabled());
        QCOMPARE(d.dialog->renameButton(0)->toolTip(), QStringLiteral("Renommer"));
    }

    // With an empty list the field starts with the default name given to the constructor, and the
    // button is enabled at once, so a single click would create that shop.
    void aWorkspaceWithoutShopsIsOfferedTheDefault() {
        Fixture fx;
        fx.script("kavelin_shops_list_v1", [](const standin::Request &) { return shopsReply(Json::array()); });
        ShopsDialog d(fx);
        QCOMPARE(d.dialog->nameField()->realText(), QStringLiteral("Boutique principale"));
        QCOMPARE(d.dialog->saveButton()->text(), QStringLiteral("Créer la boutique"));
        QVERIFY(d.dialog->saveButton()->isEnabled());
        QCOMPARE(d.dialog->nameLabel()->text(), QStringLiteral("Nom de la nouvelle boutique"));
    }

    void theSaveButtonFollowsTheNameAndTheWork() {
        Fixture fx;
        fx.script("kavelin_shops_list_v1", [](const standin::Request &) { return shopsReply(Json::array()).withDelay(seconds(1)); });
        auto *dialog = new KavelinShopsDialog(QString::fromLatin1(kDouala), QStringLiteral("Boutique principale"),
                                              KavelinShopRepository(fx.invoker()));
        Window window(dialog, QSize(640, 800));
        QVERIFY(dialog->isBusy());
        // A usable name is set on purpose: the button stays disabled because of the running load,
        // not for want of a name.
        dialog->nameField()->setRealText(QStringLiteral("Kiosque"));
        QVERIFY(!dialog->saveButton()->isEnabled());
        QVERIFY(!dialog->closeButton()->isEnabled());
        // The request must have arrived before the clock moves. Otherwise its one-second delay
        // would begin after the advance and still be pending in the wait below.
        QVERIFY(spinUntil([&]() { return fx.bodies("kavelin_shops_list_v1").size() == 1; }));
        fx.clock.advance(seconds(1));
        QVERIFY(spinUntil([&]() { return !dialog->isBusy(); }));
        // Each keystroke decides the button.
        dialog->nameField()->selectAll();
        QTest::keyClicks(dialog->nameField(), QStringLiteral("   "));
        QCOMPARE(dialog->nameField()->realText(), QStringLiteral("   "));
        QVERIFY(!dialog->saveButton()->isEnabled());
        // Called directly, past the disabled button: save() makes its own check for a blank name
        // and ends without sending anything.
        await(dialog->save());
        QVERIFY(fx.bodies("kavelin_shop_save_v1").isEmpty());
        QTest::keyClicks(dialog->nameField(), QStringLiteral("K"));
        QVERIFY(dialog->saveButton()->isEnabled());
        QVERIFY(dialog->closeButton()->isEnabled());
    }

    // The first two typed names carry blanks at both ends to show that the sent name is trimmed.
    // The button column tells creating from renaming before anything is saved.
    void savingCreatesOrRenames_data() {
        QTest::addColumn<QString>("renamed"); // empty: a new shop
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("button");
        QTest::newRow("create") << "" << "  Kiosque Akwa  " << "Créer la boutique";
        QTest::newRow("rename local") << "Stand du marché Mboppi" << " Stand Mboppi " << "Enregistrer";
        QTest::newRow("rename connected") << "Shopify Bonanjo" << "Shopify Bonapriso" << "Enregistrer";
    }
    void savingCreatesOrRenames() {
        QFETCH(QString, renamed);
        QFETCH(QString, typed);
        QFETCH(QString, button);
        Fixture fx;
        ShopsDialog d(fx);
        // Stays an empty object for a new shop, so the request then holds a name and no id. For a
        // rename it becomes a copy of the listed shop, taken before the click, in which only the
        // name is replaced later.
        Json expected = Json::object();
        if (!renamed.isEmpty()) {
            const int index = d.indexOf(renamed);
            expected = d.dialog->shops().at(index);
            d.dialog->renameButton(index)->click();
            QCOMPARE(d.dialog->nameField()->realText(), renamed);
            QCOMPARE(d.dialog->nameLabel()->text(), QStringLiteral("Nom de la boutique"));
        }
        QCOMPARE(d.dialog->saveButton()->text(), button);
        d.dialog->nameField()->setRealText(typed);
        await(d.dialog->save());
        d.settled();
        expected["name"] = typed.trimmed();
        QCOMPARE(fx.bodies("kavelin_shop_save_v1"), QList<Json>{Json({{"p_workspace_id", kDouala}, {"p_shop", expected}})});
        // The whole stored map went back: its id and connection stay with the shop.
        QCOMPARE(fx.bodies("kavelin_shops_list_v1").size(), 2);
        QVERIFY(d.names().contains(typed.trimmed()));
        // For a new shop "renamed" is empty and no shop has an empty name, so one check serves
        // both kinds of row.
        QCOMPARE(d.names().contains(renamed), false);
        QCOMPARE(d.names().size(), renamed.isEmpty() ? 5 : 4);
        QCOMPARE(d.dialog->nameField()->realText(), QString());
        QVERIFY(!d.dialog->editing());
        QCOMPARE(d.dialog->saveButton()->text(), QStringLiteral("Créer la boutique"));
        if (!renamed.isEmpty()) {
            // Looked up again by the new name, since the reloaded list need not keep the order
            // that the earlier index came from.
            const Json &after = d.dialog->shops().at(d.indexOf(typed.trimmed()));
            QVERIFY(after.at("id") == expected.at("id"));
            QVERIFY(after.at("source_connection_id") == expected.at("source_connection_id"));
        }
    }

    // Both causes end in the same message. With true the seeded managers stay and the typed name
    // clashes with another shop; with false their table is emptied, so a free name is refused for
    // want of rights.
    void aRefusedSaveKeepsWhatWasTyped_data() {
        QTest::addColumn<bool>("manager");
        QTest::newRow("name already used") << true;
        QTest::newRow("no manager") << false;
    }
    void aRefusedSaveKeepsWhatWasTyped() {
        QFETCH(bool, manager);
        Fixture fx;
        if (!manager) fx.server().setTable(QStringLiteral("catalog_managers"), Json::array(), QStringLiteral("chat"));
        ShopsDialog d(fx);
        const int index = d.indexOf(QStringLiteral("Stand du marché Mboppi"));
        d.dialog->renameButton(index)->click();
        // Differs from the seeded "Boutique principale" in case only, so the refusal also shows
        // that names are compared without regard to case.
        const QString typed = manager ? QStringLiteral("boutique PRINCIPALE") : QStringLiteral("Stand Mboppi");
        d.dialog->nameField()->setRealText(typed);
        await(d.dialog->save());
        QCOMPARE(d.dialog->error(),
                 std::optional<QString>(QStringLiteral("Enregistrement refusé : nom déjà utilisé, droits insuffisants ou modification simultanée.")));
        QCOMPARE(d.dialog->nameField()->realText(), typed);
        // editing() still holds the stored shop with its old name, not the typed text, so another
        // try renames the same shop.
        QVERIFY(d.dialog->editing() == std::optional<Json>(d.dialog->shops().at(index)));
        QVERIFY(!d.dialog->isBusy());
        QVERIFY(d.dialog->saveButton()->isEnabled());
        // The first load only: a refused save asks for no new list.
        QCOMPARE(fx.bodies("kavelin_shops_list_v1").size(), 1);
        QVERIFY(d.names().contains(QStringLiteral("Stand du marché Mboppi")));
    }

    void aFailedListKeepsTheRowsShown() {
        Fixture fx;
        ShopsDialog d(fx);
        // Installed after the first load, so the save succeeds and the reload that follows it is
        // what fails.
        fx.script("kavelin_shops_list_v1",
                  [](const standin::Request &) { return standin::Response::postgrestError(503, "PGRST000", "unavailable"); });
        d.dialog->nameField()->setRealText(QStringLiteral("Kiosque"));
        await(d.dialog->save());
        d.settled();
        QCOMPARE(d.dialog->error(), std::optional<QString>(QStringLiteral("Boutiques indisponibles.")));
        // Still the four old rows, without "Kiosque": the dialog shows what it last read and does
        // not add the saved shop on its own.
        QCOMPARE(d.names().size(), 4);
        QCOMPARE(d.dialog->renameButton(3)->isEnabled(), true);
    }

    void escapeClosesOnlyAnIdleDialog_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("a load") << "load";
        QTest::newRow("a save") << "save";
        QTest::newRow("nothing") << "";
    }
    void escapeClosesOnlyAnIdleDialog() {
        QFETCH(QString, during);
        Fixture fx;
        if (during == QLatin1String("load"))
            fx.script("kavelin_shops_list_v1", [](const standin::Request &) { return shopsReply(Json::array()).withDelay(seconds(1)); });
        if (during == QLatin1String("save"))
            fx.script("kavelin_shop_save_v1", [](const standin::Request &) { return standin::Response::json(Json::object()).withDelay(seconds(1)); });
        Window window(new QWidget, QSize(900, 800));
        Task<void> shown = KavelinShopsDialog::open(&window.window, QString::fromLatin1(kDouala), QStringLiteral("Boutique principale"),
                                                    KavelinShopRepository(fx.invoker()));
        auto *dialog = window.overlay<KavelinShopsDialog>();
        QVERIFY(dialog);
        // Skipped for the load case, whose reply is held back until the clock moves further down.
        if (during != QLatin1String("load")) QVERIFY(spinUntil([&]() { return !dialog->isBusy(); }));
        // Declared outside the block so that the task still exists when Escape arrives in the
        // middle of the save.
        std::optional<Task<void>> saving;
        if (during == QLatin1String("save")) {
            dialog->nameField()->setRealText(QStringLiteral("Kiosque"));
            saving.emplace(dialog->save());
            QVERIFY(spinUntil([&]() { return fx.bodies("kavelin_shop_save_v1").size() == 1; }));
        }
        QTest::keyClick(dialog->nameField(), Qt::Key_Escape);
        settle();
        if (during.isEmpty()) {
            QCOMPARE(window.overlays(), 0);
            return;
        }
        // The work ends first; then Escape closes the dialog.
        QCOMPARE(window.overlays(), 1);
        QVERIFY(dialog->isBusy());
        const char *pending = during == QLatin1String("load") ? "kavelin_shops_list_v1" : "kavelin_shop_save_v1";
        // The load case has not yet waited for its request; without this the clock could move
        // before the delay has begun.
        QVERIFY(spinUntil([&]() { return fx.bodies(pending).size() == 1; }));
        fx.clock.advance(seconds(1));
        QVERIFY(spinUntil([&]() { return !dialog->isBusy(); }));
        QTest::keyClick(dialog->nameField(), Qt::Key_Escape);
        QCOMPARE(window.overlays(), 0);
    }

    // No window is built, so the test can delete the dialog itself. Nothing is compared after the
    // deletion: the test passes by reaching its end once the late reply has been processed.
    void aDialogClosedWithTheListInFlightIsLeftAlone() {
        Fixture fx;
        fx.script("kavelin_shops_list_v1", [](const standin::Request &) { return shopsReply(Json::array()).withDelay(seconds(1)); });
        auto *dialog = new KavelinShopsDialog(QString::fromLatin1(kDouala), QStringLiteral("Boutique principale"),
                                              KavelinShopRepository(fx.invoker()));
        QVERIFY(spinUntil([&]() { return fx.bodies("kavelin_shops_list_v1").size() == 1; }));
        delete dialog;
        // The answer finds the dialog gone and is dropped.
        fx.clock.advance(seconds(1));
        settle();
    }

    // Draws one picture per theme with the form in rename mode. The load has to end first, because
    // startRenaming(1) needs the second row to exist.
    void rendersInEveryLook() {
        using namespace kavelin::theme;
        Fixture fx;
        for (const KavelinThemeMode mode : {KavelinThemeMode::light, KavelinThemeMode::dark, KavelinThemeMode::grey}) {
            auto *surface = new kavelin::message::WorkspaceLabelsSurface(
                new KavelinShopsDialog(QString::fromLatin1(kDouala), QStringLiteral("Boutique principale"), KavelinShopRepository(fx.invoker())),
                600);
            auto *inner = surface->findChild<KavelinShopsDialog *>();
            QVERIFY(spinUntil([&]() { return !inner->isBusy(); }));
            inner->startRenaming(1);
            QVERIFY(offscreen_render::renderToPng(surface, QSize(660, 640), mode, renderPath(QStringLiteral("shops"), QString::number(int(mode)))));
        }
    }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included after the class, which is
// why that include closes the file.
KAVELIN_TEST(ShopsDialogTest)
#include "shops_dialog_test.moc"
