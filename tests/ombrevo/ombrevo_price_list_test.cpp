#include "support/test_registry.h"

#include "ombrevo_fixture.h"

#include "offers/ombrevo_controller.h"
#include "offer_widgets/ombrevo_composer_sheet.h"
#include "offer_widgets/ombrevo_price_list.h"
#include "theme/offscreen_render.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>

using namespace kavelin::ombrevo;
using kavelin::theme::KavelinThemeMode;

namespace ombrevopricelist {

// A bootstrapped controller on a Douala conversation, the local agent in `role`, and a window
// the list opens over.
struct ListHarness {
    OmbrevoStandin s;
    std::unique_ptr<OmbrevoController> controller;
    QWidget window;

    explicit ListHarness(const char *role) {
        // The role has to be set before the bootstrap, so that the controller's first calls
        // already run under it.
        s.setRole(role);
        controller = std::make_unique<OmbrevoController>(false, s.repository(s.douala()), *s.clock);
        await(controller->bootstrap(false, s.douala()));
        // The size leaves the corner at (4, 4) outside the list, which the tap test relies on.
        window.resize(900, 800);
        window.show();
    }
    ~ListHarness() { controller->dispose(); }
    // Opens the list and waits for it; the opening task ends when it closes.
    OmbrevoPriceListPanel *open(std::shared_ptr<OmbrevoRunning<void>> &closed) {
        closed = ombrevoStart(showOmbrevoPriceList(&window, controller.get()));
        // The wait ends when the panel appears or when the task finishes without one. A null
        // result therefore needs a look at `closed->done` to tell a list that refused to open from
        // a wait that ran out.
        if (!spinUntil([this, &closed] { return closed->done || window.findChild<OmbrevoPriceListPanel *>() != nullptr; })) return nullptr;
        return window.findChild<OmbrevoPriceListPanel *>();
    }
    int saves() const { return s.calls(QStringLiteral("ombrevo_save_price_ladder_v1")); }
};

} // namespace ombrevopricelist

// The shared price list against the stand-in: read-only for an agent, edited and saved by an
// owner, its refusals, and the price taken as the offer's manual base price.
class OmbrevoPriceListTest final : public QObject {
    Q_OBJECT
private slots:
    void anAgentOnlyPicksAPrice() {
        ombrevopricelist::ListHarness h("agent");
        std::shared_ptr<OmbrevoRunning<void>> closed;
        OmbrevoPriceListPanel *list = h.open(closed);
        QVERIFY(list);
        QVERIFY(!list->canEdit());
        // For an agent the editing widgets do not exist at all, so their accessors return null;
        // code that uses them must check `canEdit()` first.
        QVERIFY(!list->newPriceField() && !list->addButton() && !list->saveButton());
        QCOMPARE(list->rowTexts(), (QStringList{"350000", "400000", "450000"}));
        const QModelIndex price = list->model()->index(1, OmbrevoPriceListPanel::priceColumn);
        QVERIFY(!(list->model()->flags(price) & Qt::ItemIsEditable));
        // The currency suffix belongs to the column's delegate, not to the row text: `rowTexts()`
        // gives 400000 where the delegate shows 400000 FCFA.
        auto *delegate = qobject_cast<QStyledItemDelegate *>(list->rows()->itemDelegateForColumn(OmbrevoPriceListPanel::priceColumn));
        QCOMPARE(delegate->displayText(price.data(), QLocale()), QStringLiteral("400000 FCFA"));
        // A tap beside the list leaves it open.
        QWidget *outside = h.window.childAt(4, 4);
        QVERIFY(outside && !list->isAncestorOf(outside));
        // `mouseClick` takes a position local to the widget it is given, so the window's point is
        // mapped into the child first.
        QTest::mouseClick(outside, Qt::LeftButton, {}, outside->mapFrom(&h.window, QPoint(4, 4)));
        QCoreApplication::processEvents();
        QVERIFY(!closed->done && h.window.findChild<OmbrevoPriceListPanel *>());
        // Taking a row: the manual base price, and the list closes.
        list->use(1);
        QVERIFY(spinUntil([&] { return closed->done; }));
        QCOMPARE(h.controller->sitePriceOverrideFcfa, std::optional<double>(400000));
    }

    void anOwnerAddsAPrice_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("added"); // empty: refused
        // Spaces group thousands and × multiplies, so the field yields 75800 × 2 = 151600.
        QTest::newRow("arithmetic") << "75 800 × 2" << "151600";
        QTest::newRow("decimal") << "1250,5" << "1250.5";
        QTest::newRow("zero") << "0" << "";
        // One above 1 000 000 000, refused with the same text as zero and as text that cannot be
        // read.
        QTest::newRow("above a billion") << "1 000 000 001" << "";
        QTest::newRow("unreadable") << "beaucoup" << "";
    }
    void anOwnerAddsAPrice() {
        QFETCH(QString, typed);
        QFETCH(QString, added);
        ombrevopricelist::ListHarness h("owner");
        std::shared_ptr<OmbrevoRunning<void>> closed;
        OmbrevoPriceListPanel *list = h.open(closed);
        QVERIFY(list && list->canEdit());
        list->newPriceField()->setText(typed);
        // The Return key alone adds the price; the add button is not pressed.
        QTest::keyClick(list->newPriceField(), Qt::Key_Return);
        if (added.isEmpty()) {
            QCOMPARE(list->error(), std::optional<QString>(QStringLiteral("Saisissez un prix positif en FCFA.")));
            QCOMPARE(list->rowTexts().size(), 3);
            // Refused input stays in the field so that it can be corrected, while an accepted one
            // clears it.
            QCOMPARE(list->newPriceField()->text(), typed);
        } else {
            QVERIFY(!list->error());
            // A new price goes to the end and is not sorted in: 151600 stands after 450000 until
            // the list is saved.
            QCOMPARE(list->rowTexts().last(), added);
            QVERIFY(list->newPriceField()->text().isEmpty());
        }
        list->closeButton()->click();
        QVERIFY(spinUntil([&] { return closed->done; }));
        // Adding changes only the panel's model. Closing without saving sends nothing.
        QCOMPARE(h.saves(), 0);
    }

    void anOwnerSavesTheListOnce_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("sent"); // empty: refused, nothing sent
        QTest::newRow("repeats dropped, sorted") << QStringList{"75000", "50000", "75000"} << "[50000,75000]";
        QTest::newRow("an expression") << QStringList{"2×60 000"} << "[120000]";
        // One bad row refuses the whole list; the valid 50000 is not sent on its own.
        QTest::newRow("an emptied row") << QStringList{"50000", ""} << "";
        QTest::newRow("a price of zero") << QStringList{"0", "50000"} << "";
    }
    void anOwnerSavesTheListOnce() {
        QFETCH(QStringList, rows);
        QFETCH(QString, sent);
        ombrevopricelist::ListHarness h("owner");
        std::shared_ptr<OmbrevoRunning<void>> closed;
        OmbrevoPriceListPanel *list = h.open(closed);
        QVERIFY(list);
        // The rows as edited in place.
        QStandardItemModel *model = list->model();
        // The seeded prices are removed first, otherwise they would be part of what is sent.
        model->removeRows(0, model->rowCount());
        for (const QString &row : rows) {
            // `add()` refuses an invalid price, so each row is created with a valid 1 and its cell
            // is then overwritten. This gets an empty text or a 0 into the model, which the save
            // has to catch by itself.
            list->newPriceField()->setText(QStringLiteral("1"));
            list->add();
            model->item(model->rowCount() - 1, OmbrevoPriceListPanel::priceColumn)->setText(row);
        }
        list->saveButton()->click();
        if (sent.isEmpty()) {
            // The refusal is there as soon as the click returns, without any spin, because the
            // rows are checked before a request is made.
            QCOMPARE(list->error(), std::optional<QString>(QStringLiteral("La liste doit contenir des prix positifs.")));
            QCOMPARE(h.saves(), 0);
            return;
        }
        // Read before the event loop runs again: the click itself must put the panel into its
        // saving state, with closing blocked as well.
        QVERIFY(list->saving());
        QCOMPARE(list->saveButton()->text(), QStringLiteral("Enregistrement…"));
        QVERIFY(!list->saveButton()->isEnabled() && !list->closeButton()->isEnabled());
        // A second press while saving sends nothing more.
        list->save();
        QVERIFY(spinUntil([&] { return closed->done; }));
        QCOMPARE(h.saves(), 1);
        // Compared as JSON text, so order, repeats and number format all count: 75000, 50000,
        // 75000 must arrive as [50000,75000].
        QCOMPARE(QString::fromUtf8(json::dump(json::member(h.s.lastBody(QStringLiteral("ombrevo_save_price_ladder_v1")), "p_prices"))), sent);
        QCOMPARE(h.controller->notice, std::optional<QString>(QStringLiteral("Price ladder saved.")));
    }

    void aRefusedSaveKeepsTheListOpen() {
        ombrevopricelist::ListHarness h("owner");
        std::shared_ptr<OmbrevoRunning<void>> closed;
        OmbrevoPriceListPanel *list = h.open(closed);
        QVERIFY(list && list->canEdit());
        // The owner lost the right meanwhile: the backend refuses the save.
        h.s.setRole("agent");
        // The seeded prices are untouched and valid, so the panel's own check passes and the
        // refusal can only come from the backend.
        list->saveButton()->click();
        // Waits on `saving()` and not on `closed->done`, because a refused save does not end the
        // opening task.
        QVERIFY(spinUntil([&] { return !list->saving(); }));
        QCOMPARE(list->error(), std::optional<QString>(QStringLiteral("Liste non enregistrée. Vérifiez votre accès et réessayez.")));
        QVERIFY(!closed->done && list->saveButton()->isEnabled());
    }

    void theListOpensOnlyWhenNothingIsPendingAndFollowsTheKind() {
        ombrevopricelist::ListHarness h("agent");
        // Sub-modules have no ladder: an empty list.
        h.controller->setTargetKind(OmbrevoTargetKind::submodule);
        // The change of kind leads to a new preview; the list is opened only once the controller
        // has settled.
        QVERIFY(spinUntil([&] { return !h.controller->previewLoading; }));
        std::shared_ptr<OmbrevoRunning<void>> closed;
        OmbrevoPriceListPanel *list = h.open(closed);
        QVERIFY(list);
        QVERIFY(list->rowTexts().isEmpty());
        list->closeButton()->click();
        // The old panel must be gone too, or the next `open()` would find it and return it as if a
        // list had opened.
        QVERIFY(spinUntil([&] { return closed->done && !h.window.findChild<OmbrevoPriceListPanel *>(); }));
        // An input still being typed: nothing opens, the owner check is not asked.
        const int asked = h.s.calls(QStringLiteral("ombrevo_settings_v1"));
        h.controller->setInputPending(OmbrevoControllerState::kDiscountKey, true);
        OmbrevoPriceListPanel *none = h.open(closed);
        QVERIFY(!none && closed->done);
        QCOMPARE(h.s.calls(QStringLiteral("ombrevo_settings_v1")), asked);
    }

    void theSheetOffersTheListWithItsCount() {
        OmbrevoStandin s;
        OmbrevoComposerSheet::Config config;
        config.conversationId = s.douala();
        config.client = s.client.get();
        config.clock = s.clock.get();
        config.close = [] {};
        OmbrevoComposerSheet sheet(config);
        // The sheet makes its own controller from the config, so the test has to wait for that one
        // to be ready before reading the count.
        QVERIFY(spinUntil([&] { return sheet.controller()->canUsePreview(); }));
        auto *action = sheet.findChild<QPushButton *>(QStringLiteral("ombrevo-price-list"));
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("▦ Price List · 3 tarifs"));
        QVERIFY(action->isEnabled());
        sheet.controller()->setInputPending(OmbrevoControllerState::kAdvanceKey, true);
        // The button follows the pending input at once, with no spin in between.
        QVERIFY(!action->isEnabled());
    }

    void rendersInEveryLook() {
        const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/ombrevo"));
        QDir().mkpath(dir);
        for (const KavelinThemeMode mode : {KavelinThemeMode::light, KavelinThemeMode::dark, KavelinThemeMode::grey}) {
            const QString look = mode == KavelinThemeMode::light ? QStringLiteral("light") : mode == KavelinThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("grey");
            for (const char *role : {"owner", "agent"}) {
                ombrevopricelist::ListHarness h(role);
                const bool canEdit = QByteArray(role) == "owner";
                // No task opens the panel here, so the role and `canEdit` are passed separately
                // and must agree.
                auto *list = new OmbrevoPriceListPanel(*h.controller, canEdit);
                list->setFixedSize(420, 560);
                if (canEdit) {
                    // A zero is refused, which puts the error text into the owner's pictures.
                    list->newPriceField()->setText(QStringLiteral("0"));
                    list->add();
                }
                // Three looks and two roles give six files, such as price-list-owner-dark.png.
                // Only the success of each render is checked.
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(list, QSize(460, 600), mode,
                                                                     dir + QStringLiteral("/price-list-%1-%2.png").arg(QLatin1String(role), look)));
            }
        }
    }
};

KAVELIN_TEST(OmbrevoPriceListTest)
#include "ombrevo_price_list_test.moc"
