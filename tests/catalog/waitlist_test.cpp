/*
 * Exercises the customer waitlist from a single row up to the whole dialog: status texts and card
 * actions, paging, history, withdrawal, and the editor that creates or changes an entry. Two
 * helpers open the dialog or the editor in a window and wait for its first data. A test then
 * clicks or calls a method, waits for a load count or a task, and compares the screen with the
 * recorded request bodies. An entry's updated_at serves as its revision and goes back with a
 * withdrawal or a change. Screens and replies share the fixture's clock, so dates can be compared
 * exactly.
 */
#include "support/test_registry.h"
#include "theme/kavelin_theme.h"

#include "catalog_fixture.h"

#include "commerce/kavelin_catalog_tile.h"
#include "commerce/kavelin_product_shop_field.h"
#include "commerce/kavelin_waitlist_dialog.h"
#include "commerce/kavelin_waitlist_editor.h"
#include "commerce/kavelin_waitlist_tile.h"
#include "queue_delay/queue_delay_product_search_dialog.h"
#include "management/kavelin_card_grid.h"
#include "management/kavelin_management_kit.h"
#include "popups/kavelin_popups.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "theme/offscreen_render.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTest>
#include <QStyleOptionSlider>
#include <QScrollBar>
#include <QTimeEdit>

using namespace catalogtest;
using namespace kavelin::commerce;
using kavelin::management::KavelinCardZone;
using kavelin::management::KavelinManagementButton;

namespace {

constexpr qint64 kDay = 86'400'000'000; // a day, in microseconds

// A waitlist dialog in a window, its first load awaited.
struct WaitlistDialog {
    KavelinWaitlistDialog *dialog;
    std::unique_ptr<Window> window;

    // std::nullopt as conversation lists the whole workspace and leaves the dialog without an add
    // button; an id narrows the list to one customer.
    WaitlistDialog(Fixture &fx, std::optional<QString> conversation) {
        dialog = new KavelinWaitlistDialog(QString::fromLatin1(kDouala), std::move(conversation), {fx.invoker(), &fx.clock});
        window = std::make_unique<Window>(dialog, QSize(900, 800));
        settled(1);
    }
    // isLoading() alone would also be false before a requested load has begun, so finished loads
    // are counted too. The count runs from the dialog's construction and includes failed loads:
    // the first load is 1, the one after a click 2.
    void settled(int loads) const { QVERIFY(spinUntil([&]() { return dialog->finishedLoads() >= loads && !dialog->isLoading(); })); }
    QStringList statuses() const {
        QStringList all;
        for (const Json &row : dialog->rows()) all.append(kavelinWaitlistStatus(row));
        return all;
    }
    // Asks the delegate for a row's click zones in a fixed rectangle, so neither painting nor a
    // mouse position is needed. The cast holds only while the grid uses a KavelinCardDelegate. The
    // numbers returned are KavelinWaitlistTileAction values.
    QList<int> actions(int row) const {
        QList<int> all;
        const QModelIndex index = dialog->grid()->model()->index(row, 0);
        auto *delegate = static_cast<kavelin::management::KavelinCardDelegate *>(dialog->grid()->itemDelegate());
        for (const KavelinCardZone &zone : delegate->zones(index, QRect(0, 0, 600, 100))) all.append(zone.action);
        return all;
    }
    // Gives the first row with that status, or -1 when there is none, so callers check first that
    // the status is present.
    int rowOf(const QString &status) const { return int(statuses().indexOf(status)); }
};

// An editor in a window, on the test's clock.
struct WaitlistEditor {
    KavelinWaitlistEditor *editor;
    std::unique_ptr<Window> window;

    // Without a row the editor creates an entry; with one it changes that entry. The shops come in
    // by a request of their own, and chooseShop() finds no name until they are there.
    WaitlistEditor(Fixture &fx, QString conversation, std::optional<Json> row) {
        editor = new KavelinWaitlistEditor(QString::fromLatin1(kDouala), std::move(conversation), std::move(row), {fx.invoker(), &fx.clock});
        window = std::make_unique<Window>(editor, QSize(700, 900));
        QVERIFY(spinUntil([&]() { return !editor->shopField()->shops().isEmpty(); }));
    }
    QDateTime now(const Fixture &fx) const { return fx.clock.now().toDateTime().toLocalTime(); }
    // Qt emits activated() for a user's choice but not for setCurrentIndex(), so the signal is
    // sent by hand to make the field react as it would to a click.
    void chooseShop(const QString &name) const {
        QComboBox *box = editor->shopField()->shopBox();
        const int index = box->findText(name);
        QVERIFY(index >= 0);
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
};

// QTest compares lists of JSON values, not single ones.
QList<Json> one(const Json &value) { return {value}; }

} // namespace

// The customer waitlist: its rows, pages and withdrawals, and the editor of one entry.
class WaitlistTest final : public QObject {
    Q_OBJECT
private slots:
    // Status and withdrawal hang on different fields. The string "true" does not count as active
    // and reads as expired, while a row can be withdrawn as long as it has no cancelled_at,
    // expired or not. Times without an offset are shown as they stand, with three decimals, or six
    // when the microseconds need them: .120 stays .120 and .000250 keeps its six digits. A text
    // that is no time, such as "soon", is shown unchanged.
    void aRowSaysHowItsWaitStands_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("until");
        QTest::addColumn<bool>("withdrawable");
        QTest::newRow("running") << R"({"active": true, "cancelled_at": null, "until_at": "2026-03-05T09:07:00"})" << "En attente"
                                 << "2026-03-05 09:07:00.000" << true;
        QTest::newRow("due") << R"({"active": false, "until_at": "2026-03-05T09:07:00.120"})" << "Expirée" << "2026-03-05 09:07:00.120"
                             << true;
        QTest::newRow("withdrawn") << R"({"active": false, "cancelled_at": "2026-02-01T10:00:00Z", "until_at": "2026-03-05T09:07:00.000250"})"
                                   << "Retirée" << "2026-03-05 09:07:00.000250" << false;
        QTest::newRow("active not a flag") << R"({"active": "true", "until_at": "soon"})" << "Expirée" << "soon" << true;
    }
    // Uses the free functions, the model and the delegate alone, without a dialog or a request.
    void aRowSaysHowItsWaitStands() {
        QFETCH(QString, row);
        QFETCH(QString, status);
        QFETCH(QString, until);
        QFETCH(bool, withdrawable);
        const Json read = json::readOrThrow(row.toUtf8());
        QCOMPARE(kavelinWaitlistStatus(read), status);
        QCOMPARE(kavelinWaitlistUntilText(read), until);
        KavelinWaitlistModel model;
        model.setRows({read});
        KavelinWaitlistTileDelegate delegate(&model);
        QList<int> actions;
        for (const KavelinCardZone &zone : delegate.zones(model.index(0), QRect(0, 0, 600, 100))) actions.append(zone.action);
        QCOMPARE(actions.contains(int(KavelinWaitlistTileAction::withdraw)), withdrawable);
        QVERIFY(actions.contains(int(KavelinWaitlistTileAction::edit)));
    }

    // Qt builds the expected text from the same moment, so the test holds in any time zone. On a
    // machine one hour ahead of UTC both sides read 2026-03-05 10:07:00.000.
    void aTimeWithItsOffsetIsShownInLocalTime() {
        const QDateTime utc(QDate(2026, 3, 5), QTime(9, 7), Qt::UTC);
        QCOMPARE(kavelinWaitlistUntilText(Json{{"until_at", "2026-03-05T09:07:00Z"}}),
                 utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    }

    void theWorkspaceListPagesOnFromTheLastRow() {
        Fixture fx;
        WaitlistDialog d(fx, std::nullopt);
        QCOMPARE(d.dialog->rows().size(), 20);
        QVERIFY(d.dialog->hasMore());
        QVERIFY(!d.dialog->addButton()); // no conversation: nothing to put on the list
        // Copied before the click, because rows() gives the longer list afterwards. A first page
        // of 20 out of 24 running entries leaves four for the second.
        const QList<Json> first = d.dialog->rows();
        d.dialog->moreButton()->click();
        d.settled(2);
        QCOMPARE(d.dialog->rows().mid(0, 20), first);
        QCOMPARE(d.dialog->rows().size(), 24); // the running entries only
        QVERIFY(!d.dialog->hasMore());
        QVERIFY(d.dialog->moreButton()->isHidden());
        const QList<Json> bodies = fx.bodies("kavelin_waitlist_list_v1");
        QCOMPARE(bodies.size(), 2);
        // A null conversation asks for the whole workspace, and a null p_after_id for the first
        // page.
        QCOMPARE(one(bodies.at(0)), one(Json({{"p_workspace_id", kDouala}, {"p_conversation_id", nullptr}, {"p_after_id", nullptr}, {"p_history", false}})));
        // The cursor is the id of the last row shown, here the twentieth.
        QCOMPARE(one(bodies.at(1).at("p_after_id")), one(first.last().at("id")));
    }

    void theHistorySwitchReloadsFromTheStart() {
        Fixture fx;
        const QString customer = fx.customers().first();
        WaitlistDialog d(fx, customer);
        // This customer has one entry in each state; without history only the running one is
        // listed.
        QCOMPARE(d.statuses(), QStringList{QStringLiteral("En attente")});
        d.dialog->historySwitch()->click();
        d.settled(2);
        QVERIFY(d.dialog->includesHistory());
        // p_after_id is null again: the switch starts a new list and does not add to the one
        // shown.
        QCOMPARE(one(fx.bodies("kavelin_waitlist_list_v1").last()),
                 one(Json({{"p_workspace_id", kDouala}, {"p_conversation_id", customer}, {"p_after_id", nullptr}, {"p_history", true}})));
        // Sorted so that the check does not depend on the order of the reply.
        QStringList statuses = d.statuses();
        statuses.sort();
        QCOMPARE(statuses, (QStringList{QStringLiteral("En attente"), QStringLiteral("Expirée"), QStringLiteral("Retirée")}));
        // A withdrawn entry can still be changed, not withdrawn again.
        QCOMPARE(d.actions(d.rowOf(QStringLiteral("Retirée"))), QList<int>{int(KavelinWaitlistTileAction::edit)});
        QCOMPARE(d.actions(d.rowOf(QStringLiteral("Expirée"))).size(), 2);
    }

    void whileALoadRunsNothingElseStarts() {
        Fixture fx;
        WaitlistDialog d(fx, fx.customers().first());
        // Replaces the reply after the first load, so there is a row on screen whose zones can be
        // examined while the delayed refresh runs.
        fx.script("kavelin_waitlist_list_v1", [](const standin::Request &) {
            return standin::Response::json(Json{{"rows", Json::array()}, {"has_more", false}}).withDelay(seconds(1));
        });
        d.dialog->refreshButton()->click();
        QVERIFY(d.dialog->isLoading());
        for (QWidget *control : {static_cast<QWidget *>(d.dialog->historySwitch()), static_cast<QWidget *>(d.dialog->refreshButton()),
                                 static_cast<QWidget *>(d.dialog->addButton()), static_cast<QWidget *>(d.dialog->moreButton())})
            QVERIFY(!control->isEnabled());
        // Closing stays possible during a load, whereas the shops dialog disables its close button
        // then.
        QVERIFY(d.dialog->closeButton()->isEnabled());
        auto *delegate = static_cast<kavelin::management::KavelinCardDelegate *>(d.dialog->grid()->itemDelegate());
        for (const KavelinCardZone &zone : delegate->zones(d.dialog->grid()->model()->index(0, 0), QRect(0, 0, 600, 100)))
            QVERIFY(!zone.enabled);
        // The first load and this refresh make two requests. The second must have arrived before
        // the clock moves, or its delay would start too late to be over.
        QVERIFY(spinUntil([&]() { return fx.bodies("kavelin_waitlist_list_v1").size() == 2; }));
        fx.clock.advance(seconds(1));
        d.settled(2);
        // A successful load replaces the rows even when it brings none; a failed one leaves them
        // alone.
        QVERIFY(d.dialog->rows().isEmpty());
        // isVisibleTo() asks whether the label would show if the dialog did, so the result does
        // not depend on the window being on screen.
        QVERIFY(d.dialog->emptyLabel()->isVisibleTo(d.dialog));
        QVERIFY(d.dialog->refreshButton()->isEnabled());
    }

    void aFailedListKeepsTheRowsShown() {
        Fixture fx;
        WaitlistDialog d(fx, std::nullopt);
        fx.script("kavelin_waitlist_list_v1",
                  [](const standin::Request &) { return standin::Response::postgrestError(503, "PGRST000", "unavailable"); });
        // The request that fails here is the one for the second page, and the 20 rows of the first
        // must survive it.
        d.dialog->moreButton()->click();
        d.settled(2);
        QCOMPARE(d.dialog->error(), std::optional<QString>(QStringLiteral("Liste indisponible. Réessayez.")));
        QCOMPARE(d.dialog->errorButton()->text(), QStringLiteral("Liste indisponible. Réessayez."));
        QCOMPARE(d.dialog->rows().size(), 20);
        // The message reloads from the start.
        standin::installCatalogRpcs(fx.server());
        d.dialog->errorButton()->click();
        // The third load, since the failed one was counted as the second.
        d.settled(3);
        QVERIFY(!d.dialog->error());
        // Null, not the id of the last row: the retry fetches the first page although the failure
        // came on the second.
        QCOMPARE(one(fx.bodies("kavelin_waitlist_list_v1").last().at("p_after_id")), one(Json()));
    }

    void withdrawingAsksFirst_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("error");
        QTest::newRow("dismissed") << "no" << "";
        QTest::newRow("confirmed") << "yes" << "";
        QTest::newRow("changed meanwhile") << "stale" << "Retrait refusé : rechargez la liste.";
    }
    void withdrawingAsksFirst() {
        QFETCH(QString, answer);
        QFETCH(QString, error);
        Fixture fx;
        WaitlistDialog d(fx, fx.customers().first());
        const Json row = d.dialog->rows().first();
        // Gives the stored entry another revision after the dialog has read it, so the updated_at
        // in the local copy no longer matches.
        if (answer == QLatin1String("stale"))
            fx.server().updateRows(QStringLiteral("waitlist_entries"), [&](const Json &r) { return r.at("id") == row.at("id"); },
                                   Json{{"updated_at", "2026-01-01T00:00:00.000001Z"}}, QStringLiteral("chat"));
        Task<void> withdrawing = d.dialog->withdraw(row);
        // The question is already open when withdraw() hands back its task, so the popup is looked
        // up without a wait. An invalid QVariant closes it as dismissed, true as confirmed.
        QVERIFY(kavelin::message::closeKavelinPopup(d.window->overlay<KavelinManagementButton>(),
                                                    answer == QLatin1String("no") ? QVariant() : QVariant(true)));
        await(std::move(withdrawing));
        const QList<Json> cancels = fx.bodies("kavelin_waitlist_cancel_v1");
        if (answer == QLatin1String("no")) {
            QVERIFY(cancels.isEmpty());
            QCOMPARE(d.dialog->rows().size(), 1);
            return;
        }
        // The revision sent is the one the dialog had read, in the stale case too, and that
        // mismatch is what gets the withdrawal refused.
        QCOMPARE(cancels, QList<Json>{Json({{"p_workspace_id", kDouala}, {"p_id", row.at("id")}, {"p_expected_updated_at", row.at("updated_at")}})});
        QCOMPARE(d.dialog->error().value_or(QString()), error);
        QVERIFY(!d.dialog->isLoading());
        // Withdrawn: the list is read again and the entry has left the running ones.
        QCOMPARE(d.dialog->rows().size(), error.isEmpty() ? 0 : 1);
        // A refusal starts no reload by itself; its message asks the user to do so.
        QCOMPARE(fx.bodies("kavelin_waitlist_list_v1").size(), error.isEmpty() ? 2 : 1);
    }

    // An entry that is already due does not keep its past date: the editor proposes 30 days from
    // now, as it does for a new entry.
    void theEditorStartsFromTheEntry_data() {
        QTest::addColumn<QString>("row");       // empty: a new entry
        QTest::addColumn<qint64>("untilDays");  // from now; 30: the default
        QTest::addColumn<bool>("productFixed");
        QTest::newRow("new") << "" << qint64(30) << false;
        QTest::newRow("running") << "in 12 days" << qint64(12) << true;
        QTest::newRow("due") << "3 days ago" << qint64(30) << true;
    }
    void theEditorStartsFromTheEntry() {
        QFETCH(QString, row);
        QFETCH(qint64, untilDays);
        QFETCH(bool, productFixed);
        Fixture fx;
        std::optional<Json> entry;
        const Instant now = fx.clock.now();
        if (!row.isEmpty()) {
            // Negative days put until_at before the clock's now: -3 gives a moment 259,200 seconds
            // in the past.
            const qint64 days = row == QLatin1String("in 12 days") ? 12 : -3;
            entry = Json{{"id", "e1"}, {"conversation_id", "c1"}, {"product_id", "p1"}, {"product_name", "Miel"}, {"shop_id", "s1"},
                         {"reason", nullptr}, {"until_at", now.plusMicros(days * kDay).toIsoUtcMicros()}, {"updated_at", "r1"}};
        }
        WaitlistEditor e(fx, QStringLiteral("c1"), entry);
        // kDay is in microseconds and addMSecs() takes milliseconds: 12 days make 12 ×
        // 86,400,000,000 / 1000 = 1,036,800,000 ms.
        QCOMPARE(e.editor->endTime(), e.now(fx).addMSecs(untilDays * kDay / 1000));
        // The product can be chosen for a new entry only; for an existing one the tile shows it
        // but is disabled.
        QCOMPARE(e.editor->productTile()->isEnabled(), !productFixed);
        QCOMPARE(e.editor->productTile()->title(), entry ? QStringLiteral("Miel") : QStringLiteral("Choisir un produit"));
        QCOMPARE(e.editor->productTile()->subtitle(),
                 entry ? QStringLiteral("Identifiant canonique Quendo/Harvolt") : QStringLiteral("Catalogue partagé du workspace"));
        // A new entry starts without a shop even though the shop list has been loaded, so the user
        // has to choose one before saving.
        QCOMPARE(e.editor->shopId(), entry ? std::optional<QString>(QStringLiteral("s1")) : std::nullopt);
        QCOMPARE(e.editor->commentField()->toPlainText(), QString());
        QStringList chips;
        for (KavelinManagementButton *chip : e.editor->quickChips()) chips.append(chip->text());
        QCOMPARE(chips, (QStringList{"+7 jours", "+14 jours", "+30 jours", "+60 jours", "+90 jours"}));
    }

    void theQuickChipsCountFromTheClock() {
        Fixture fx;
        WaitlistEditor e(fx, fx.customers().first(), std::nullopt);
        // Minutes, not days: the session's token lives on the same clock.
        fx.clock.advance(17 * 60'000'000);
        // The chip counts from the click, not from the editor's opening. Without the 17 minutes in
        // between, both would give the same end time and the check would not tell them apart.
        e.editor->quickChips().at(0)->click();
        QCOMPARE(e.editor->endTime(), e.now(fx).addDays(7));
        // The pattern writes day and month without leading zeros: 5 March 2026 at 09:07 becomes
        // 5/3/2026 à 09:07.
        QCOMPARE(e.editor->endTimeText(), QStringLiteral("Jusqu’au ") + e.now(fx).addDays(7).toString(QStringLiteral("d/M/yyyy à HH:mm")));
        QCOMPARE(e.editor->endTile()->title(), e.editor->endTimeText());
        // A comment longer than the cap is cut.
        e.editor->commentField()->setPlainText(QString(4000 + 5, QLatin1Char('a')));
        // 4,005 letters go in and 4,000 stay. The cap holds for text set from code as well, not
        // only for typed keys.
        QCOMPARE(e.editor->commentField()->toPlainText().size(), 4000);
    }

    void theEndTimeIsPickedAsADateThenATime() {
        Fixture fx;
        WaitlistEditor e(fx, fx.customers().first(), std::nullopt);
        const QDateTime now = e.now(fx);
        // One task covers both pickers: it is still running when the date is confirmed and ends
        // after the time is.
        Task<void> picking = e.editor->pickEndTime();
        auto *calendar = e.window->overlay<QCalendarWidget>();
        QVERIFY(calendar);
        // From today to 1,825 days ahead, opened at the end time.
        QCOMPARE(calendar->minimumDate(), now.date());
        QCOMPARE(calendar->maximumDate(), now.date().addDays(1825));
        // A new entry ends in 30 days by default, so the calendar opens on that day and not on
        // today.
        QCOMPARE(calendar->selectedDate(), e.editor->endTime().date());
        calendar->setSelectedDate(now.date().addDays(3));
        e.window->overlay<QWidget>()->findChild<QAbstractButton *>(QStringLiteral("kavelin.picker.confirm"))->click();
        // The time picker follows the confirmed date but need not be there at once, so it is
        // waited for.
        QVERIFY(spinUntil([&]() { return e.window->overlay<QTimeEdit>() != nullptr; }));
        auto *time = e.window->overlay<QTimeEdit>();
        // The end time can carry seconds from the clock. The picker starts at the whole minute, so
        // the expected value is rebuilt from hour and minute.
        QCOMPARE(time->time(), QTime(e.editor->endTime().time().hour(), e.editor->endTime().time().minute()));
        time->setTime(QTime(18, 45));
        e.window->overlay<QWidget>()->findChild<QAbstractButton *>(QStringLiteral("kavelin.picker.confirm"))->click();
        await(std::move(picking));
        // The picked time replaces the old one entirely, seconds included: the result is 18:45:00
        // on the third day after today.
        QCOMPARE(e.editor->endTime(), QDateTime(now.date().addDays(3), QTime(18, 45)));
    }

    void aSaveNeedsAProductAShopAndAFutureDate_data() {
        QTest::addColumn<bool>("product");
        QTest::addColumn<bool>("shop");
        QTest::addColumn<qint64>("later"); // clock moved on before the save
        QTest::addColumn<QString>("error");
        QTest::newRow("no product") << false << true << qint64(0) << "Choisissez un produit et une boutique.";
        QTest::newRow("no shop") << true << false << qint64(0) << "Choisissez un produit et une boutique.";
        // The entry ends one minute after the start and the clock moves on by two, so the save
        // comes one minute too late.
        QTest::newRow("date passed") << true << true << qint64(2 * 60'000'000) << "Choisissez une date future.";
    }
    void aSaveNeedsAProductAShopAndAFutureDate() {
        QFETCH(bool, product);
        QFETCH(bool, shop);
        QFETCH(qint64, later);
        QFETCH(QString, error);
        Fixture fx;
        std::optional<Json> entry;
        // A row is the short way to a chosen product. It has no shop_id, so the shop stays unset
        // unless chooseShop() is called below.
        if (product)
            entry = Json{{"id", "e1"}, {"product_id", "p1"}, {"product_name", "Miel"}, {"updated_at", "r1"},
                         {"until_at", fx.clock.now().plusMicros(60'000'000).toIsoUtcMicros()}};
        WaitlistEditor e(fx, fx.customers().first(), entry);
        if (shop) e.chooseShop(QStringLiteral("Boutique principale"));
        // Moves nothing in the first two cases. Their end time still lies ahead, so the missing
        // choice alone makes them fail.
        fx.clock.advance(later);
        await(e.editor->save());
        QCOMPARE(e.editor->error(), std::optional<QString>(error));
        // The form is checked before any request goes out, and saving is over again, so the user
        // can correct the entry and retry.
        QVERIFY(fx.bodies("kavelin_waitlist_save_v2").isEmpty());
        QVERIFY(!e.editor->isSaving());
    }

    void aChangedEntryIsSentAsTyped() {
        Fixture fx;
        WaitlistDialog d(fx, fx.customers().first());
        const Json row = d.dialog->rows().first();
        // The editor is on screen as soon as openEditor() returns, but its task ends only after
        // the editor has closed; it is therefore awaited after the save.
        Task<void> editing = d.dialog->openEditor(row);
        auto *editor = d.window->overlay<KavelinWaitlistEditor>();
        QVERIFY(editor);
        QVERIFY(spinUntil([&]() { return !editor->shopField()->shops().isEmpty(); }));
        QComboBox *box = editor->shopField()->shopBox();
        const int market = box->findText(QStringLiteral("Stand du marché Mboppi"));
        box->setCurrentIndex(market);
        emit box->activated(market);
        // The second chip, +14 jours. The clock does not move afterwards, so the request must hold
        // exactly now plus 14 days.
        editor->quickChips().at(1)->click();
        // The blanks at both ends are deliberate: unlike a shop's name, the comment is sent and
        // stored untrimmed.
        editor->commentField()->setPlainText(QStringLiteral("  rappeler samedi  "));
        Task<void> saving = editor->save();
        // Saving has begun by the time save() returns, so the locked state can be checked before
        // the reply is processed.
        QVERIFY(editor->isSaving());
        QCOMPARE(editor->saveButton()->text(), QStringLiteral("Enregistrement…"));
        QVERIFY(!editor->cancelButton()->isEnabled());
        // Escape does not close an editor that is saving.
        QTest::keyClick(editor->commentField(), Qt::Key_Escape);
        QCOMPARE(d.window->overlays(), 1);
        await(std::move(saving));
        await(std::move(editing));
        QCOMPARE(d.window->overlays(), 0);
        const QList<Json> saves = fx.bodies("kavelin_waitlist_save_v2");
        QCOMPARE(saves.size(), 1);
        // Conversation, product and revision come from the entry as it was read; shop, end time
        // and comment come from the form.
        QCOMPARE(one(saves.first()), one(Json({{"p_workspace_id", kDouala},
                                      {"p_conversation_id", row.at("conversation_id")},
                                      {"p_product_id", row.at("product_id")},
                                      {"p_shop_id", box->itemData(market).toString()},
                                      {"p_until_at", fx.clock.now().plusMicros(14 * kDay).toIsoUtc()},
                                      {"p_reason", "  rappeler samedi  "},
                                      {"p_expected_updated_at", row.at("updated_at")}})));
        // Saved: the dialog reads its list again and shows the change.
        d.settled(2);
        QCOMPARE(d.dialog->rows().size(), 1);
        QCOMPARE(one(d.dialog->rows().first().at("shop_name")), one(Json("Stand du marché Mboppi")));
        QCOMPARE(one(d.dialog->rows().first().at("reason")), one(Json("  rappeler samedi  ")));
    }

    void aRefusedSaveKeepsTheEditorOpen() {
        Fixture fx;
        WaitlistDialog d(fx, fx.customers().first());
        const Json running = d.dialog->rows().first();
        // std::nullopt opens an empty editor although the customer already has a running entry.
        // Choosing that entry's product again is what gets the save refused.
        Task<void> adding = d.dialog->openEditor(std::nullopt);
        auto *editor = d.window->overlay<KavelinWaitlistEditor>();
        QVERIFY(editor);
        QVERIFY(spinUntil([&]() { return !editor->shopField()->shops().isEmpty(); }));
        // The product is picked in the catalog search: the customer already waits for it.
        Task<void> choosing = editor->chooseProduct();
        auto *search = d.window->overlay<kavelin::relance::QueueDelayProductSearchDialog>();
        QVERIFY(search);
        QVERIFY(spinUntil([&]() { return !search->isLoading() && !search->products().isEmpty(); }));
        const QList<Json> searches = fx.bodies("kavelin_catalog_search_v3");
        QCOMPARE(searches.size(), 1);
        QCOMPARE(one(searches.first().at("p_workspace_id")), one(Json(kDouala)));
        // The key must be absent altogether; a null value would fail this check.
        QVERIFY(!searches.first().contains("p_source"));
        int index = -1;
        for (int i = 0; i < search->products().size(); ++i)
            if (search->products().at(i).id == json::string(running.at("product_id"))) index = i;
        if (index < 0) {
            // Not on the first page: search it by name.
            search->queryField()->setText(json::string(running.at("product_name")));
            // Typing a query does not search at once: the request waits on the fixture's clock,
            // and moving it by 300 ms releases it.
            fx.clock.advance(millis(300));
            // Both conditions are needed: once the second request is out its results may still be
            // loading, and the products could then be the old ones.
            QVERIFY(spinUntil([&]() { return fx.bodies("kavelin_catalog_search_v3").size() == 2 && !search->isLoading(); }));
            for (int i = 0; i < search->products().size(); ++i)
                if (search->products().at(i).id == json::string(running.at("product_id"))) index = i;
        }
        QVERIFY(index >= 0);
        search->pick(index);
        await(std::move(choosing));
        // The whole catalog map of the product, not only its id and name.
        QVERIFY(editor->product()->contains("currency_code"));
        // The box keeps each shop's id as item data, so the entry's own shop is found by id. As in
        // chooseShop(), the signal has to follow by hand.
        editor->shopField()->shopBox()->setCurrentIndex(editor->shopField()->shopBox()->findData(json::string(running.at("shop_id"))));
        emit editor->shopField()->shopBox()->activated(editor->shopField()->shopBox()->currentIndex());
        await(editor->save());
        QCOMPARE(editor->error(),
                 std::optional<QString>(
                     QStringLiteral("Enregistrement refusé. Une attente existe peut-être déjà : rechargez la liste puis modifiez-la.")));
        QCOMPARE(d.window->overlays(), 1);
        QVERIFY(!editor->isSaving());
        QVERIFY(editor->saveButton()->isEnabled());
        // A new entry has no earlier revision, so null is sent where a change sends the entry's
        // updated_at.
        QCOMPARE(one(fx.bodies("kavelin_waitlist_save_v2").first().at("p_expected_updated_at")), one(Json()));
        // Closes the editor without a save. This lets openEditor() finish, and its task is awaited
        // before the requests are counted, so a reload it started would show up.
        kavelin::message::closeKavelinPopup(editor);
        await(std::move(adding));
        QCOMPARE(fx.bodies("kavelin_waitlist_list_v1").size(), 1); // cancelled: no reload
    }

    void closedScreensLeaveTheirAnswersAlone() {
        Fixture fx;
        fx.script("kavelin_waitlist_list_v1", [](const standin::Request &) {
            return standin::Response::json(Json{{"rows", Json::array()}}).withDelay(seconds(1));
        });
        fx.script("kavelin_waitlist_save_v2", [](const standin::Request &) { return standin::Response::json(Json::object()).withDelay(seconds(1)); });
        auto *dialog = new KavelinWaitlistDialog(QString::fromLatin1(kDouala), std::nullopt, {fx.invoker(), &fx.clock});
        // The row supplies product and shop, so the save can go out without waiting for the shop
        // list.
        auto *editor = new KavelinWaitlistEditor(QString::fromLatin1(kDouala), fx.customers().first(),
                                                 Json{{"product_id", "p1"}, {"product_name", "Miel"}, {"shop_id", "s1"}}, {fx.invoker(), &fx.clock});
        Task<void> saving = editor->save();
        // Both requests must be out before the screens are deleted, or there would be no late
        // answer to test.
        QVERIFY(spinUntil([&]() { return fx.bodies("kavelin_waitlist_list_v1").size() == 1 && fx.bodies("kavelin_waitlist_save_v2").size() == 1; }));
        delete dialog;
        delete editor;
        fx.clock.advance(seconds(1));
        // The save's task has to finish although its editor is gone. Apart from that, the test
        // passes by reaching its end.
        await(std::move(saving));
        settle();
    }

    // The waitlist asks for 740 px: in a window 700 px wide it takes the window's width less its
    // margins instead of running off the right edge, and its own width again once there is room.
    void theDialogKeepsWithinANarrowWindow() {
        QWidget window;
        window.resize(700, 800);
        auto *surface = new kavelin::message::WorkspaceLabelsSurface(new QLabel(QStringLiteral("Liste d’attente")), 740, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // 700 px less 32 px of margins. At 1,280 px there is room for the 740 px asked for, and
        // the width no longer depends on the window.
        QCOMPARE(surface->width(), 668);
        window.resize(1280, 800);
        // The new width may come with later events, so it is polled. The 60,000 ms are an upper
        // limit; the check passes as soon as the width is right.
        QTRY_COMPARE_WITH_TIMEOUT(surface->width(), 740, 60000);
        // Shrinking after growing shows that the width is worked out again on a later resize, not
        // only at the start.
        window.resize(700, 800);
        QTRY_COMPARE_WITH_TIMEOUT(surface->width(), 668, 60000);
    }

    void rendersInEveryLook() {
        using namespace kavelin::theme;
        Fixture fx;
        auto &privacy = kavelin::privacy::KavelinPrivacyMaskingController::instance();
        // The masking controller is one shared instance, and a failed QVERIFY leaves the function
        // early. The guard turns masking off on such a return too, so it does not stay on for
        // later tests.
        const auto off = qScopeGuard([&] { await(privacy.setEnabled(false)); });
        for (const bool masked : {false, true}) {
            await(privacy.setEnabled(masked));
            for (const KavelinThemeMode mode : {KavelinThemeMode::light, KavelinThemeMode::dark, KavelinThemeMode::grey}) {
                // Theme number and masking suffix together give six different names, so no picture
                // replaces another of the same kind.
                const QString look = QString::number(int(mode)) + (masked ? QStringLiteral("-masked") : QString());
                auto *dialog = new KavelinWaitlistDialog(QString::fromLatin1(kDouala), fx.customers().first(), {fx.invoker(), &fx.clock});
                auto *surface = new kavelin::message::WorkspaceLabelsSurface(dialog, 740);
                QVERIFY(spinUntil([&]() { return !dialog->isLoading(); }));
                // Turning history on loads the list a second time, hence the wait for two finished
                // loads before a row is taken.
                dialog->setHistory(true);
                QVERIFY(spinUntil([&]() { return dialog->finishedLoads() >= 2 && !dialog->isLoading(); }));
                const Json first = dialog->rows().first();
                QVERIFY(offscreen_render::renderToPng(surface, QSize(760, 640), mode, renderPath(QStringLiteral("waitlist"), look)));
                if (!masked) {
                    // Shorter than its form: the editor scrolls, with the look's bar.
                    auto *shortEditor = new KavelinWaitlistEditor(QString::fromLatin1(kDouala), fx.customers().first(), first,
                                                                  {fx.invoker(), &fx.clock});
                    auto *shortSurface = new kavelin::message::WorkspaceLabelsSurface(shortEditor, 600);
                    QVERIFY(spinUntil([&]() { return !shortEditor->shopField()->shops().isEmpty(); }));
                    QStringList arrows;
                    int bars = 0;
                    // The callback receives the rendered window, and its findings leave through
                    // bars and arrows, which are checked after the call.
                    QVERIFY(offscreen_render::renderToPng(shortSurface, QSize(620, 560), mode,
                                                          renderPath(QStringLiteral("waitlist-editor-scrolled"), look), [&](QWidget *window) {
                                                              // A bar whose maximum is 0 has nothing to scroll and
                                                              // does not count.
                                                              for (QScrollBar *bar : window->findChildren<QScrollBar *>())
                                                                  if (bar->isVisible() && bar->maximum() > 0) ++bars;
                                                              arrows = catalogtest::scrollBarsWithArrows(window, kavelinTheme(mode).palette().color(QPalette::Base));
                                                          }));
                    // Guards the next check: with no scroll bar at all, the list of arrows would
                    // be empty too and prove nothing.
                    QVERIFY(bars > 0);
                    QVERIFY2(arrows.isEmpty(), qPrintable(arrows.join(QLatin1Char(','))));
                }
                // A second editor on the same row, drawn 820 px high against 560 px for the
                // scrolled one, and in the masked rounds as well.
                auto *editor = new KavelinWaitlistEditor(QString::fromLatin1(kDouala), fx.customers().first(), first,
                                                         {fx.invoker(), &fx.clock});
                auto *editorSurface = new kavelin::message::WorkspaceLabelsSurface(editor, 600);
                QVERIFY(spinUntil([&]() { return !editor->shopField()->shops().isEmpty(); }));
                editor->commentField()->setPlainText(QStringLiteral("Attend la taille M."));
                QVERIFY(offscreen_render::renderToPng(editorSurface, QSize(620, 820), mode, renderPath(QStringLiteral("waitlist-editor"), look)));
            }
        }
    }
};

KAVELIN_TEST(WaitlistTest)
#include "waitlist_test.moc"
