/*
 * Drives the queue delay form dialog end to end in a real window, against a test server and a
 * clock that moves when the test moves it. A test opens the screen, launches the dialog as a
 * pending task, waits for its loads to settle, then works the widgets as a user would. Closing the
 * dialog completes the task, and awaiting it yields the outcome to compare with the server's
 * tables and recorded requests. The last tests also write PNG renders per look. The screen must be
 * opened before its repository or dialog is used.
 */
#include "support/test_registry.h"
#include "support/test_services.h"

#include "inbox_screen_fixture.h"

#include "queue_delay/queue_delay_form_dialog.h"
#include "queue_delay/queue_delay_launcher.h"
#include "queue_delay/queue_delay_reference_chip.h"
#include "queue_delay/queue_delay_sales_product_picker.h"
#include "queue_delay/queue_delay_selectors.h"
#include "inbox_screen/kavelin_mature_notice_controller.h"
#include "inbox_screen/kavelin_mature_notice_scope.h"
#include "inbox_screen/kavelin_mature_queue_actions.h"
#include "inbox_screen/kavelin_workspace_relances_repository.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/rpc/queue_rpcs.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "widgets/qz_popup_surface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

using namespace kavelin::relance;
using namespace kavelin::theme;

namespace qddialog {

// Full request paths, used to count requests and read their bodies. Handlers are overridden by the
// bare function name plus a schema instead, so the name appears in both forms.
const QString kActionPath = QStringLiteral("/rest/v1/rpc/kavelin_workspace_qdl_action_v1");
const QString kOrderPath = QStringLiteral("/rest/v1/rpc/queue_delay_sales_order_create_workspace_v1");

// The identity the conversation tests launch with. Its phone is the value expected later in the
// second chip and on the clipboard, so changing it here means changing those comparisons too.
QueueDelayConversationSeed awa() {
    return queueDelaySeedFromHeaderIdentity({}, QStringLiteral("c001"), std::nullopt, QStringLiteral("Awa Ngono"),
                                            QStringLiteral("+237670000001"), {}, {});
}

// A window with the look installed, the stand-in behind a workspace repository.
struct Screen : InboxScreenStandin {
    QWidget window;
    KavelinThemeController themes;

    // Must run before the other helpers, because start() sets up the server, client and clock they
    // dereference. The handlers and catalog go in before a dialog can send its first load, and the
    // theme scope is installed before the window is first shown. Returns false when the fixture
    // does not start.
    bool open() {
        if (!start(screenConversations(3))) return false;
        standin::installChatRpcs(*server);
        standin::installQueueRpcs(*server);
        seedCatalog();
        KavelinThemeScope::install(&window, &themes);
        window.resize(1280, 800);
        window.show();
        return true;
    }
    // The workspace sells the pricing product's training (priced by Galbern in Cameroon) and,
    // through its one shop, a pack: a conversation form and a prospect's order can both save.
    void seedCatalog() {
        // The tables live in two schemas: workspace_products goes in the chat one, the shop's two
        // tables in "relance". A table set under the wrong schema would not be the one the form's
        // queries address.
        server->setTable(QStringLiteral("workspace_products"),
                         Json::array({Json{{"id", "p1"}, {"workspace_id", kScreenWorkspace}, {"name", "Formation QVTR 2026"},
                                           {"prices", Json::array({Json{{"currency", "FCFA"}, {"amount", 990000}}})}}}),
                         kScreenChat);
        server->setTable(QStringLiteral("sales_stores"),
                         Json::array({Json{{"id", "s1"}, {"workspace_id", kScreenWs}, {"name", "Akwa"}, {"source", "kavelin"}}}),
                         QStringLiteral("relance"));
        // store_id "s1" ties this product to the store row above. It is the one row of the shop's
        // catalog, which is why the picker test expects a list of exactly 1 and picks index 0.
        server->setTable(QStringLiteral("sales_products"),
                         Json::array({Json{{"catalog_item_id", "i1"}, {"workspace_id", kScreenWs}, {"store_id", "s1"}, {"source", "kavelin"},
                                           {"name", "Pack Éclat"}, {"description", "Trois soins du visage"}, {"currency_code", "XAF"},
                                           {"sale_price_minor", 15000}, {"minor_scale", 0}}}),
                         QStringLiteral("relance"));
    }
    // Builds a new repository on each call over the same client and clock. The dependencies are
    // raw pointers into the fixture, so a dialog holding the repository must be done before the
    // screen is stopped.
    std::shared_ptr<RelancesRepository> repository() {
        kavelin::mature_workspace::KavelinWorkspaceRelancesRepository::Dependencies deps;
        deps.client = client.get();
        deps.clock = clock.get();
        return std::make_shared<kavelin::mature_workspace::KavelinWorkspaceRelancesRepository>(kScreenWs, deps);
    }
    // Looked up afresh on each call rather than cached, so it turns null once the dialog is
    // destroyed. With two dialogs under the window it would return whichever is found first, so a
    // test must see the old one gone before launching another.
    QueueDelayFormDialog *dialog() const { return window.findChild<QueueDelayFormDialog *>(); }
    // The dialog shown, its first frame drawn and every load answered.
    bool ready() {
        // The dialog may appear after the launch call has returned, so its existence is waited for
        // before the later steps dereference it.
        if (!spinUntil([this]() { return dialog() != nullptr; })) return false;
        // The first frame, the loads it starts, then the price asked for once they answered.
        clock->advance(0);
        // Waits for loads to end, not to succeed: a failed load also lowers its flag, so this
        // serves the tests where the server answers with errors. Leaving the loading view is part
        // of the condition, since the flags alone could be read before the first load has begun.
        if (!spinUntil([this]() {
                const QueueDelayFormStateFields &f = dialog()->controller().fields();
                return dialog()->view() != QueueDelayFormDialog::View::loading && !f.hydratingConversation && !f.loading;
            }))
            return false;
        // A second zero-length step fires what was scheduled when the first loads answered.
        // Without it the price request would stay queued and the test would go on with the price
        // missing.
        clock->advance(0);
        return spinUntil([this]() {
            const QueueDelayFormStateFields &f = dialog()->controller().fields();
            return !f.snapshotLoading && !f.salesCatalogLoading && !f.saving;
        });
    }
    // Searches by object name below the dialog and gives null when there is no dialog. The time
    // picker and the product picker are searched from the window instead, because they are not
    // looked for among the dialog's own children.
    template <typename T> T *find(const QString &key) const { return dialog() ? dialog()->findChild<T *>(key) : nullptr; }
    // Reads the server's row rather than the page, so it proves what was stored. An unknown
    // conversation and a row without label_ids both give an empty list.
    QStringList labelIdsOf(const QString &conversationId) const {
        QStringList ids;
        for (const Json &row : server->tableRows(QStringLiteral("conversations"), kScreenChat))
            if (json::string(row["id"]) == conversationId && row.contains("label_ids"))
                for (const Json &id : row["label_ids"]) ids << json::string(id);
        return ids;
    }
    void finish() {
        delete dialog();
        stop();
    }
    // The dialog closed and its overlay gone; a close from the test's own body posts the
    // overlay's deletion outside any event loop, so it is delivered here.
    bool closed() {
        // With a null receiver the pending deletions of every object are delivered, so the overlay
        // goes along with the dialog. The call is repeated on each poll because a deletion may be
        // posted after the wait has begun.
        return spinUntil([this]() {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return dialog() == nullptr;
        });
    }
};

// The privacy mode on for a scope, put back off at its end.
struct MaskingScope {
    // The controller is one instance shared by the whole process. Turning it off in the destructor
    // matters because a failed check returns from the test at once, and the mode would otherwise
    // leak into the tests that follow.
    MaskingScope() { await(kavelin::privacy::KavelinPrivacyMaskingController::instance().setEnabled(true)); }
    ~MaskingScope() { await(kavelin::privacy::KavelinPrivacyMaskingController::instance().setEnabled(false)); }
};

} // namespace qddialog

// QtTest runs each slot once per row of the matching _data slot, and each run builds its own
// screen, so server tables and requests do not carry over. A launch returns a task that stays
// pending while the dialog is open; a cancelled conversation form yields an empty optional, a
// cancelled manual entry yields false.
class QueueDelayFormDialogTest final : public QObject {
    Q_OBJECT
private slots:
    // A workspace row: the dialog over the launcher; once the server confirms, the row's label
    // is put on at once and the result carries the entry; an unconfirmed answer changes nothing
    // and keeps what was typed.
    void aWorkspaceRowIsLabelledOnceConfirmed_data() {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("confirmed") << true;
        QTest::newRow("not confirmed") << false;
    }
    void aWorkspaceRowIsLabelledOnceConfirmed() {
        QFETCH(bool, confirmed);
        qddialog::Screen s;
        QVERIFY(s.open());
        // Filled by the callback given to the launch, which captures it by reference, so it is
        // declared before the task and outlives it.
        QStringList labelled;
        std::optional<std::optional<QueueDelayFormResult>> result;
        Task<std::optional<QueueDelayFormResult>> launching =
            launchQueueDelayDialog(&s.window, QStringLiteral("c001"), qddialog::awa(), QStringLiteral("kavelin_workspace_mature_header"),
                                   s.repository(), [&labelled](const QueueDelayEntry &entry) {
                                       labelled << entry.queueDelayLabelId.value_or(QString());
                                   }, s.clock.get());
        // The override below is installed after this wait because the form's loads use the same
        // action as its save. Installed earlier, it would answer the loads as well.
        QVERIFY(s.ready());
        QCOMPARE(s.dialog()->view(), QueueDelayFormDialog::View::form);
        QCOMPARE(s.dialog()->chipLabels().value(1), QStringLiteral("+237670000001"));
        // This answer succeeds at the HTTP level and names the right conversation, but carries a
        // label called "Autre" and no label id. The form must treat it as unconfirmed, so a
        // successful status alone is not enough to label the row.
        if (!confirmed)
            s.server->onRpc(QStringLiteral("kavelin_workspace_qdl_action_v1"), [](const standin::Request &) {
                return standin::Response::json(Json{{"id", "e1"}, {"conversation_id", "c001"}, {"status", "active"},
                                                    {"queue_delay_label_payload", Json{{"name", "Autre"}}}});
            }, QStringLiteral("relance"));
        // Set after the loads have settled, so that no load answer arrives later and competes with
        // the typed text.
        s.find<QPlainTextEdit>(QStringLiteral("queue_delay_comment_field"))->setPlainText(QStringLiteral("Rappeler après la paie"));
        auto *save = s.find<QAbstractButton>(QStringLiteral("queue_delay_save_button"));
        QVERIFY(save && save->isEnabled());
        save->click();
        if (!confirmed) {
            // Waits on the saving flag rather than on the dialog going away, because a refused
            // save leaves it open. The error, the untouched label and the kept comment are then
            // read from that same dialog.
            QVERIFY(s.spinUntil([&s]() { return !s.dialog()->controller().fields().saving; }));
            QVERIFY(s.dialog()->controller().fields().formError.has_value());
            QVERIFY(labelled.isEmpty());
            QVERIFY(s.labelIdsOf(QStringLiteral("c001")).isEmpty());
            QCOMPARE(s.find<QPlainTextEdit>(QStringLiteral("queue_delay_comment_field"))->toPlainText(), QStringLiteral("Rappeler après la paie"));
            // Cancelling is what completes the pending task here, with no result. Awaiting it
            // before stop() lets the launch finish while the server is still there.
            s.find<QAbstractButton>(QStringLiteral("queue_delay_cancel_button"))->click();
            QCOMPARE(await(std::move(launching)).has_value(), false);
            s.stop();
            return;
        }
        // A confirmed save closes the dialog by itself, so the task completes without another
        // click.
        const std::optional<QueueDelayFormResult> answer = await(std::move(launching));
        QVERIFY(answer);
        QVERIFY(!answer->openFollowUp);
        // Exactly one callback is expected, and the id it reported must be the one label now on
        // the server's row. A callback fired twice, or a label added beside another, would fail
        // one of these two checks.
        QCOMPARE(labelled.size(), 1);
        QCOMPARE(s.labelIdsOf(QStringLiteral("c001")), QStringList{labelled.first()});
        QCOMPARE(answer->entry.conversationId, std::optional<QString>(QStringLiteral("c001")));
        // The action wraps its arguments: the body holds p_payload, and the form's values sit
        // inside it under their own p_ names.
        const Json payload = json::member(s.lastBody(qddialog::kActionPath), "p_payload");
        QCOMPARE(json::string(json::member(payload, "p_comment")), QStringLiteral("Rappeler après la paie"));
        // The result can arrive before the dialog has been destroyed, so its disappearance is
        // waited for separately, before the server is stopped.
        QVERIFY(s.spinUntil([&s]() { return !s.dialog(); }));
        s.stop();
    }

    // "Nouveau Queue Delay": a prospect typed in and saved through the manual action only; the
    // follow-up product opens only when asked, and the notice tells how it went (nothing when
    // the form is cancelled).
    void aProspectFromNouveauQueueDelay_data() {
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("followUpOpens");
        QTest::addColumn<QString>("notice");
        // Columns are the button pressed, what the follow-up opener answers, and the expected
        // notice. For the plain save and the cancel the opener's value has no effect, since it is
        // not called; the two "save and open" rows differ in that value alone.
        QTest::newRow("save") << "queue_delay_save_button" << true << "Prospect ajouté au Queue Delay.";
        QTest::newRow("save and open") << "queue_delay_save_open_button" << true << "Conversation ajoutée à Queue Delay.";
        QTest::newRow("save and open, unreachable") << "queue_delay_save_open_button" << false
                                                    << "Queue Delay enregistrée. Accès Tovardine indisponible.";
        QTest::newRow("cancel") << "queue_delay_cancel_button" << true << "";
    }
    void aProspectFromNouveauQueueDelay() {
        QFETCH(QString, press);
        QFETCH(bool, followUpOpens);
        QFETCH(QString, notice);
        qddialog::Screen s;
        QVERIFY(s.open());
        // Installed on the window before the form is opened, so the notice raised after closing
        // lands in a controller the test can read.
        kavelin::mature_workspace::KavelinMatureNoticeController notices(s.clock.get());
        kavelin::mature_workspace::KavelinMatureNoticeScope::install(&s.window, &notices, true);
        QStringList opened;
        // The opener records "workspace/entry" for each call, then answers with the row's value.
        // That lets one run check both that the product was opened and how a refusal is reported.
        Task<bool> opening = kavelin::mature_workspace::openKavelinManualQdl(
            &s.window, kScreenWs, s.clock.get(),
            [&opened, followUpOpens](QString workspaceId, QString entryId, QueueDelayReservedTab) -> Task<bool> {
                opened << workspaceId + QLatin1Char('/') + entryId;
                co_return followUpOpens;
            },
            s.repository());
        QVERIFY(s.ready());
        QVERIFY(s.dialog()->controller().isManualEntry());
        // The copy button belongs to a form with a known phone; a manual entry starts without one,
        // so the button must be absent, not merely disabled.
        QVERIFY(!s.find<QWidget>(QStringLiteral("queue_delay_copy_phone_button")));
        auto *save = s.find<QAbstractButton>(press);
        const bool saving = press != QStringLiteral("queue_delay_cancel_button");
        // One comparison covers both kinds of button. For a save row saving is true and the button
        // must start disabled; for the cancel row saving is false and the button must be enabled
        // from the start.
        QCOMPARE(save->isEnabled(), !saving); // no name, no number yet
        // Name and phone go in as key presses, so the path from the field to the controller is
        // exercised too. Setting the controller's text directly would pass even if the fields were
        // not connected to it.
        s.find<QLineEdit>(QStringLiteral("queue_delay_name_field"))->setFocus();
        QTest::keyClicks(s.find<QLineEdit>(QStringLiteral("queue_delay_name_field")), QStringLiteral("Awa Ngono"));
        QTest::keyClicks(s.find<QLineEdit>(QStringLiteral("queue_delay_phone_field")), QStringLiteral("+237670000009"));
        QCOMPARE(s.dialog()->controller().nameController().text(), QStringLiteral("Awa Ngono"));
        s.find<QPlainTextEdit>(QStringLiteral("queue_delay_comment_field"))->setPlainText(QStringLiteral("Veut le pack"));
        QVERIFY(save->isEnabled());
        save->click();
        // Ends on either outcome, so a refused save does not hang the wait. The next check then
        // fails with the form's own error text, or "open" when the dialog stayed without one.
        QVERIFY(s.spinUntil([&s]() { return !s.dialog() || !s.dialog()->controller().fields().saving; }));
        QVERIFY2(s.closed(), qPrintable(s.dialog() ? s.dialog()->controller().fields().formError.value_or(QStringLiteral("open")) : QString()));
        // The task tells whether an entry was saved, not whether the follow-up opened. In the
        // unreachable row the opener answers false, yet true is still expected here.
        QCOMPARE(await(std::move(opening)), saving);
        QCOMPARE(opened.size(), press == QStringLiteral("queue_delay_save_open_button") ? 1 : 0);
        // No current notice is read as an empty string, which is what the cancel row expects.
        QCOMPARE(notices.current() ? notices.current()->message : QString(), notice);
        // A prospect has no conversation, so the conversation action must not be called at all,
        // neither to load nor to save.
        QCOMPARE(s.requestCount(qddialog::kActionPath), 0);
        // The shop's product is sold: one order carries the entry.
        QCOMPARE(s.requestCount(qddialog::kOrderPath), saving ? 1 : 0);
        s.stop();
    }

    // The selectors drive the form: a country chosen in its popup becomes the form's (and its
    // price is read again), a lead source chosen names the prospect's origin chip, and the shop's
    // product comes from the filtered picker.
    void theSelectorsDriveTheForm() {
        qddialog::Screen s;
        QVERIFY(s.open());
        Task<std::optional<QueueDelayFormResult>> launching =
            launchQueueDelayDialog(&s.window, QStringLiteral("c001"), qddialog::awa(), QStringLiteral("kavelin_workspace_mature_header"),
                                   s.repository(), {}, s.clock.get());
        QVERIFY(s.ready());
        auto *country = s.find<QueueDelayCountrySelector>(QStringLiteral("queue_delay_country_selector"));
        QCOMPARE(country->current().text, QStringLiteral("Cameroun (CM)"));
        // The click creates or opens the popup, so popup() is read after it.
        country->click();
        QueueDelayGlassPopup *popup = country->popup();
        // The row is found by its key, so the order of the countries can change without breaking
        // the test. If the key is missing the index stays at -1 and the check stops the test
        // before choose() receives it.
        int ivory = -1;
        for (int i = 0; i < popup->rowCount(); ++i)
            if (popup->rowKey(i) == QStringLiteral("queue_delay_country_ci")) ivory = i;
        QVERIFY(ivory >= 0);
        popup->choose(ivory);
        QCOMPARE(s.dialog()->controller().fields().countryIso2, QStringLiteral("CI"));
        // Choosing a country starts a new price load. The same wait as at opening lets it finish
        // before the selector's text is read.
        QVERIFY(s.ready());
        // Only the ending is compared, so the spelling of the country's name is left free.
        QCOMPARE(country->current().text.endsWith(QStringLiteral("(CI)")), true);
        s.find<QAbstractButton>(QStringLiteral("queue_delay_cancel_button"))->click();
        QVERIFY(!await(std::move(launching)));
        // The old dialog must be destroyed before the next launch. Otherwise the lookup by type
        // could return it, and the second half of the test would drive the wrong form.
        QVERIFY(s.closed());

        // No opener is given; the form is cancelled below, so none is needed.
        Task<bool> opening = kavelin::mature_workspace::openKavelinManualQdl(&s.window, kScreenWs, s.clock.get(), {}, s.repository());
        QVERIFY(s.ready());
        auto *source = s.find<QueueDelaySourceSelector>(QStringLiteral("queue_delay_source_selector"));
        source->click();
        // The row number is taken from the position in the list of lead sources, which relies on
        // the popup showing them in that same order.
        source->popup()->choose(int(queueDelayLeadSources().indexOf(QueueDelayLeadSource::webVisitor)));
        QCOMPARE(s.dialog()->controller().fields().leadSource, QueueDelayLeadSource::webVisitor);
        QCOMPARE(s.dialog()->chipLabels().value(0), QStringLiteral("Site web"));
        auto *product = s.find<QAbstractButton>(QStringLiteral("queue_delay_sales_product_selector"));
        QVERIFY(product->isEnabled());
        // Visibility is asked relative to the dialog, so the answer concerns the indicator's own
        // hidden state and not whether the window is on screen.
        QVERIFY(!s.find<QWidget>(QStringLiteral("queue_delay_sales_progress"))->isVisibleTo(s.dialog())); // the catalog is loaded
        product->click();
        QueueDelaySalesProductPicker *picker = nullptr;
        // The picker opens over the window and may appear a little after the click, so it is
        // searched from the window until found. The assignment inside the condition keeps the
        // pointer for the lines below.
        QVERIFY(s.spinUntil([&]() { return (picker = s.window.findChild<QueueDelaySalesProductPicker *>()) != nullptr; }));
        QCOMPARE(picker->listed().size(), 1);
        picker->pick(0);
        // The choice reaches the form once the picker has returned it, so it is waited for and not
        // read straight after the pick.
        QVERIFY(s.spinUntil([&s]() { return s.dialog()->controller().fields().selectedSalesProduct.has_value(); }));
        QCOMPARE(product->text(), QStringLiteral("Pack Éclat"));
        s.find<QAbstractButton>(QStringLiteral("queue_delay_cancel_button"))->click();
        QVERIFY(!await(std::move(opening)));
        s.stop();
    }

    // While a save runs the close icon, "Annuler" and Escape are inert (the barrier never closes
    // the dialog); the bounded save gives them back, and the dialog then closes.
    void closableAgainAfterASaveTimeOut() {
        qddialog::Screen s;
        QVERIFY(s.open());
        Task<std::optional<QueueDelayFormResult>> launching =
            launchQueueDelayDialog(&s.window, QStringLiteral("c001"), qddialog::awa(), QStringLiteral("kavelin_workspace_mature_header"),
                                   s.repository(), {}, s.clock.get());
        QVERIFY(s.ready());
        // A held request is received but not answered, which keeps the save running for as long as
        // the test needs. It is installed after the loads, which use the same action and would
        // otherwise hang too.
        s.server->onRpc(QStringLiteral("kavelin_workspace_qdl_action_v1"), [](const standin::Request &) { return standin::Response::held(); },
                        QStringLiteral("relance"));
        s.find<QPlainTextEdit>(QStringLiteral("queue_delay_comment_field"))->setPlainText(QStringLiteral("Rappeler"));
        // The loads have already called this path, so the save is recognised by the count growing.
        // If the loads made 2 calls, the wait below is for the third.
        const int before = s.requestCount(qddialog::kActionPath);
        auto *save = s.find<QAbstractButton>(QStringLiteral("queue_delay_save_button"));
        QVERIFY(save->isEnabled());
        save->click();
        // The buttons are checked once the request has reached the server, so the save is
        // certainly under way and not merely about to start.
        QVERIFY(s.waitForRequests(qddialog::kActionPath, before + 1));
        auto *close = s.find<QAbstractButton>(QStringLiteral("queue_delay_close_button"));
        QVERIFY(!close->isEnabled());
        QVERIFY(!s.find<QAbstractButton>(QStringLiteral("queue_delay_cancel_button"))->isEnabled());
        // The key is sent straight to the dialog, so the check does not depend on which widget has
        // the focus.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(s.dialog(), &escape);
        QVERIFY(s.dialog());
        // Jumps the test's clock by the whole call limit, so the timeout fires without any real
        // waiting. The server still has not answered at this point.
        s.clock->advance(kRelanceCallTimeoutMicros);
        QVERIFY(s.spinUntil([&s]() { return !s.dialog()->controller().fields().saving; }));
        QVERIFY(close->isEnabled());
        QCOMPARE(s.dialog()->controller().fields().formError.value_or(QString()),
                 QStringLiteral("Le serveur met plus de temps que prévu. Réessayez."));
        // The timeout ended the save, not the dialog. Closing it by hand completes the task, with
        // no result since nothing was confirmed.
        close->click();
        QVERIFY(!await(std::move(launching)));
        s.stop();
    }

    // "Choisir l'heure": the hour and the minute typed in two fields on the look's surface at
    // 75 % over a light blur; "Valider" sets the time, "Annuler" leaves the schedule untouched,
    // and a blank field keeps "Valider" disabled.
    void theTimePickerTypesTheHourAndMinute_data() {
        QTest::addColumn<QString>("hour");
        QTest::addColumn<QString>("minute");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("badge");
        // The third row leaves the minute blank; as "Valider" is disabled there, the row goes out
        // through "Annuler" and expects the same untouched badge as the second.
        QTest::newRow("typed and confirmed") << "23" << "40" << true << "Heure 23h40";
        QTest::newRow("cancelled") << "07" << "15" << false << "Heure non définie";
        QTest::newRow("a blank minute") << "08" << "" << false << "Heure non définie";
    }
    void theTimePickerTypesTheHourAndMinute() {
        QFETCH(QString, hour);
        QFETCH(QString, minute);
        QFETCH(bool, confirm);
        QFETCH(QString, badge);
        qddialog::Screen s;
        QVERIFY(s.open());
        Task<std::optional<QueueDelayFormResult>> launching =
            launchQueueDelayDialog(&s.window, QStringLiteral("c001"), qddialog::awa(), QStringLiteral("chat header overflow menu"),
                                   s.repository(), {}, s.clock.get());
        QVERIFY(s.ready());
        QCOMPARE(s.find<QLabel>(QStringLiteral("queue_delay_due_time"))->text(), QStringLiteral("Heure non définie"));
        s.find<QAbstractButton>(QStringLiteral("queue_delay_due_pick_time_button"))->click();
        QLineEdit *hours = nullptr, *minutes = nullptr;
        // The picker sits in the window's overlay, outside the dialog, hence the search from the
        // window. Both fields must exist and the hour must be visible before keys are sent to
        // them.
        QVERIFY(s.spinUntil([&]() {
            hours = s.window.findChild<QLineEdit *>(QStringLiteral("kavelin.picker.hour"));
            minutes = s.window.findChild<QLineEdit *>(QStringLiteral("kavelin.picker.minute"));
            return hours && minutes && hours->isVisible();
        }));
        QCOMPARE(hours->text().size(), 2); // the current hour, two digits
        QCOMPARE(minutes->text(), QStringLiteral("00"));
        kavelin::widgets::QzPopupSurface *surface = nullptr;
        // Climbs from the hour field to the nearest enclosing popup surface and stops with null at
        // the top of the tree. The title and the buttons are then searched inside that surface
        // alone.
        for (QWidget *w = hours; w && !surface; w = w->parentWidget()) surface = qobject_cast<kavelin::widgets::QzPopupSurface *>(w);
        QVERIFY(surface);
        QCOMPARE(surface->blurSigma(), 1.0);
        QVERIFY(surface->surfaceColor().has_value());
        // 0.75 * 255 is 191.25, rounded to an alpha of 191.
        QCOMPARE(surface->surfaceColor()->alpha(), qRound(0.75 * 255));
        QCOMPARE(surface->findChild<QLabel *>(QStringLiteral("kavelin.picker.title"))->text(), QStringLiteral("Heure de relance (00:00–23:59)"));
        auto *valider = surface->findChild<QAbstractButton *>(QStringLiteral("kavelin.picker.confirm"));
        QCOMPARE(valider->text(), QStringLiteral("Valider"));
        // The fields are prefilled, so their text is selected first and the typing replaces it.
        // Without the selection "23" would be typed in beside the digits already there.
        hours->setFocus();
        hours->selectAll();
        QTest::keyClicks(hours, hour);
        minutes->setFocus();
        minutes->selectAll();
        // Typing an empty string sends no key at all and would leave the prefilled "00" in place.
        // Backspace on the selection is what really empties the field.
        if (minute.isEmpty()) QTest::keyClick(minutes, Qt::Key_Backspace);
        else QTest::keyClicks(minutes, minute);
        QCOMPARE(valider->isEnabled(), !minute.isEmpty());
        // The guarded pointer becomes null when the field is destroyed, which is how the picker's
        // removal is detected. The raw pointer would be left dangling and could not be tested.
        QPointer<QLineEdit> shown = hours;
        if (confirm) valider->click();
        else surface->findChild<QAbstractButton *>(QStringLiteral("kavelin.picker.cancel"))->click();
        QVERIFY(s.spinUntil([&shown]() {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return shown.isNull();
        }));
        // With 23 and 40 confirmed the badge reads "Heure 23h40". With 07 and 15 cancelled it
        // keeps its first text, and the schedule is not marked as touched.
        QCOMPARE(s.find<QLabel>(QStringLiteral("queue_delay_due_time"))->text(), badge);
        QCOMPARE(s.dialog()->controller().fields().dueScheduleTouched, confirm);
        s.dialog()->controller().cancel();
        QVERIFY(!await(std::move(launching)));
        s.stop();
    }

    // Enlarging a comment hides the identity fields and the schedule; only the customer's
    // comment hides the header's chips too.
    void theCommentsEnlarge_data() {
        QTest::addColumn<QString>("toggle");
        QTest::addColumn<bool>("chipsShown");
        // The second column is the one difference between the rows: whether the header's chips
        // remain while that comment is enlarged.
        QTest::newRow("the agents' comment") << "queue_delay_agent_comment_toggle" << true;
        QTest::newRow("the customer's comment") << "queue_delay_comment_toggle" << false;
    }
    void theCommentsEnlarge() {
        QFETCH(QString, toggle);
        QFETCH(bool, chipsShown);
        qddialog::Screen s;
        QVERIFY(s.open());
        Task<std::optional<QueueDelayFormResult>> launching =
            launchQueueDelayDialog(&s.window, QStringLiteral("c001"), qddialog::awa(), QStringLiteral("chat header overflow menu"),
                                   s.repository(), {}, s.clock.get());
        QVERIFY(s.ready());
        QWidget *schedule = s.find<QWidget>(QStringLiteral("queue_delay_schedule"));
        QWidget *name = s.find<QWidget>(QStringLiteral("queue_delay_name_field"));
        // Checked before the click as well, so that the hidden state found after it is known to
        // come from the toggle.
        QVERIFY(schedule->isVisibleTo(s.dialog()) && name->isVisibleTo(s.dialog()));
        s.find<QAbstractButton>(toggle)->click();
        QVERIFY(!schedule->isVisibleTo(s.dialog()));
        QVERIFY(!name->isVisibleTo(s.dialog()));
        // The two sides agree when the chips are present for the agents' comment and the list is
        // empty for the customer's.
        QCOMPARE(s.dialog()->chipLabels().isEmpty(), !chipsShown);
        QCOMPARE(s.find<QAbstractButton>(toggle)->toolTip(), QStringLiteral("Réduire"));
        // The same button works both ways. The second click must bring back the schedule and all 3
        // chips, whichever comment was enlarged.
        s.find<QAbstractButton>(toggle)->click();
        QVERIFY(schedule->isVisibleTo(s.dialog()));
        QCOMPARE(s.dialog()->chipLabels().size(), 3);
        s.dialog()->controller().cancel();
        QVERIFY(!await(std::move(launching)));
        s.stop();
    }

    // The privacy mode: the phone chip reads "Téléphone masqué" and "Copier" copies nothing.
    void thePrivacyModeMasksThePhone() {
        qddialog::Screen s;
        QVERIFY(s.open());
        TestServices root{*s.clock}; // the composition root whose privacy mode the dialog follows
        Task<std::optional<QueueDelayFormResult>> launching =
            launchQueueDelayDialog(&s.window, QStringLiteral("c001"), qddialog::awa(), QStringLiteral("chat header overflow menu"),
                                   s.repository(), {}, s.clock.get());
        QVERIFY(s.ready());
        // A known text is put on the clipboard first, so that a copy made in privacy mode would
        // show as a change.
        QApplication::clipboard()->setText(QStringLiteral("avant"));
        {
            // The mode is on for this block alone. Leaving it turns the mode off while the dialog
            // is still open, so the checks after it prove that the chip follows the change both
            // ways.
            qddialog::MaskingScope masking;
            QVERIFY(s.spinUntil([&s]() { return s.dialog()->chipLabels().value(1) == QStringLiteral("Téléphone masqué"); }));
            s.find<QAbstractButton>(QStringLiteral("queue_delay_copy_phone_button"))->click();
            QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("avant"));
        }
        // The chip may be refreshed after the mode has changed, so the real number is waited for
        // before the button is pressed again.
        QVERIFY(s.spinUntil([&s]() { return s.dialog()->chipLabels().value(1) == QStringLiteral("+237670000001"); }));
        s.find<QAbstractButton>(QStringLiteral("queue_delay_copy_phone_button"))->click();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("+237670000001"));
        s.dialog()->controller().cancel();
        QVERIFY(!await(std::move(launching)));
        s.stop();
    }

    // A conversation form without a conversation is the fatal view; failed loads with a seed
    // keep the form, with the incomplete-information warning.
    void aFormWithoutIdentityIsFatal_data() {
        // The expected view travels as an int and is compared as one, which spares the data table
        // a column of an enum type.
        QTest::addColumn<bool>("withConversation");
        QTest::addColumn<int>("view");
        QTest::newRow("no conversation") << false << int(QueueDelayFormDialog::View::fatal);
        QTest::newRow("failed loads, a seed") << true << int(QueueDelayFormDialog::View::form);
    }
    void aFormWithoutIdentityIsFatal() {
        QFETCH(bool, withConversation);
        QFETCH(int, view);
        qddialog::Screen s;
        QVERIFY(s.open());
        // Installed before the launch, unlike in the save tests, because here it is the form's
        // first loads that must fail.
        s.server->onRpc(QStringLiteral("kavelin_workspace_qdl_action_v1"), [](const standin::Request &) {
            return standin::Response::postgrestError(500, "XX000", "boom");
        }, QStringLiteral("relance"));
        // Without a conversation both the id and the seed are withheld, so nothing identifies the
        // customer. With one, the seed still gives a name and a phone although the server answers
        // with errors.
        Task<std::optional<QueueDelayFormResult>> launching = launchQueueDelayDialog(
            &s.window, withConversation ? QStringLiteral("c001") : QString(), withConversation ? std::optional(qddialog::awa()) : std::nullopt,
            QStringLiteral("kavelin_workspace_mature_header"), s.repository(), {}, s.clock.get());
        QVERIFY(s.ready());
        QCOMPARE(int(s.dialog()->view()), view);
        if (withConversation) QVERIFY(s.dialog()->controller().fields().conversationInfoError.has_value());
        else QVERIFY(s.find<QAbstractButton>(QStringLiteral("queue_delay_fatal_close_button")));
        // Cancelling through the controller works from either view, so the two rows share the same
        // ending.
        s.dialog()->controller().cancel();
        QVERIFY(!await(std::move(launching)));
        s.stop();
    }

    // The loading box, the fatal view, a conversation form in each price source and with its
    // comments enlarged, and a prospect's catalog form, in every look.
    void theDialogTakesThePagesLook_data() {
        QTest::addColumn<int>("look");
        QTest::addColumn<int>("switchedTo"); // while the dialog is open
        QTest::newRow("light, then dark") << int(KavelinThemeMode::light) << int(KavelinThemeMode::dark);
        QTest::newRow("grey, then light") << int(KavelinThemeMode::grey) << int(KavelinThemeMode::light);
        QTest::newRow("dark, then light") << int(KavelinThemeMode::dark) << int(KavelinThemeMode::light);
    }
    // Opened over the page as the inbox opens it, the dialog and its cards, pill and chips take
    // the page's look (their texts on their own surfaces), and follow a change of look.
    void theDialogTakesThePagesLook() {
        QFETCH(int, look);
        QFETCH(int, switchedTo);
        // Transitions are made instant so that colours are read and pictures taken in their final
        // state, not halfway through a change of look.
        kavelin::ui::motion::setInstant(true);
        qddialog::Screen s;
        // Set before the window is opened, so the dialog is created in this look; the change while
        // it is open is then tested apart.
        s.themes.setMode(KavelinThemeMode(look));
        QVERIFY(s.open());
        Task<bool> opening = kavelin::mature_workspace::openKavelinManualQdl(
            &s.window, kScreenWs, s.clock.get(), [](QString, QString, QueueDelayReservedTab) -> Task<bool> { co_return true; },
            s.repository());
        QVERIFY(s.ready());
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
        QDir().mkpath(dir);
        // The first pass checks the look the dialog was opened in, the second the look it is
        // switched to while open.
        for (const int shown : {look, switchedTo}) {
            const KavelinThemeMode mode = KavelinThemeMode(shown);
            s.themes.setMode(mode);
            // Transitions still running are completed first, then a few rounds of events let the
            // new palette reach the children and be repainted before it is read.
            kavelin::ui::motion::finishAll();
            for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
            // The expected colours come from the theme itself and not from the window, so a page
            // and a dialog both left in the old look would still fail.
            const QPalette wanted = kavelinTheme(mode).palette();
            QCOMPARE(s.dialog()->palette().color(QPalette::WindowText), wanted.color(QPalette::WindowText));
            QCOMPARE(s.dialog()->palette().color(QPalette::Base), wanted.color(QPalette::Base));
            for (const char *part : {"queue_delay_name_field", "queue_delay_comment_field"})
                QCOMPARE(s.find<QWidget>(QString::fromLatin1(part))->palette().color(QPalette::Text), wanted.color(QPalette::Text));
            // The suffix keeps a look reached by switching apart from the same look at opening.
            // The light row writes one plain picture, then a dark one ending in "-after-switch".
            const QString name = QStringLiteral("/queue-delay-dialog-in-window-%1%2.png")
                                     .arg(kavelinThemeModeName(mode), shown == look ? QString() : QStringLiteral("-after-switch"));
            QVERIFY(s.window.grab().save(dir + name));
        }
        s.find<QAbstractButton>(QStringLiteral("queue_delay_cancel_button"))->click();
        QVERIFY(s.closed());
        QCOMPARE(await(std::move(opening)), false);
        s.stop();
    }

    // Builds dialogs directly on a controller, without the launcher, and brings each to a chosen
    // state before rendering it. One row per look repeats the whole series, and the look's name in
    // each file name keeps the series apart.
    void rendersInEveryLook_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("light") << int(KavelinThemeMode::light);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
    }
    void rendersInEveryLook() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        qddialog::Screen s;
        QVERIFY(s.open());
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
        QDir().mkpath(dir);
        // Assembles the inputs for either kind of form. A manual entry drops the conversation id,
        // even the default one, so the fatal scene has to pass an empty id explicitly to get a
        // conversation form without a conversation.
        const auto make = [&s](bool manual, std::optional<QueueDelayConversationSeed> seed,
                               const QString &conversationId = QStringLiteral("c001")) {
            QueueDelayFormController::Inputs in;
            in.repository = s.repository();
            in.conversationId = manual ? QString() : conversationId;
            in.seed = std::move(seed);
            in.manualEntry = manual;
            in.leadSource = manual ? QueueDelayLeadSource::other : QueueDelayLeadSource::kavelin;
            in.source = manual ? QStringLiteral("kavelin_workspace_manual_qdl") : QStringLiteral("kavelin_workspace_mature_header");
            in.clock = s.clock.get();
            return new QueueDelayFormDialog(std::move(in));
        };
        // Plays the part of ready() for a dialog handed to it, since these are not created under
        // the screen's window where the lookup would find them. It also waits for the
        // conversation's offers, which the price taken from a message needs, and accepts any
        // resulting view, the fatal one included.
        const auto settle = [&s](QueueDelayFormDialog *dialog) {
            const auto done = [dialog]() {
                const QueueDelayFormStateFields &f = dialog->controller().fields();
                return !f.loading && !f.hydratingConversation && !f.snapshotLoading && !f.salesCatalogLoading &&
                       !f.conversationOffersLoading;
            };
            s.clock->advance(0);
            if (!s.spinUntil(done)) return false;
            s.clock->advance(0); // the price asked for once the first loads answered
            return s.spinUntil(done);
        };
        // Gives each scene its own file, such as "queue-delay-dialog-discount-" followed by the
        // look's name. The events run in the callback let pending layout and paint work finish.
        const auto shoot = [&](QueueDelayFormDialog *dialog, const QString &scene, QSize size = QSize(1100, 940)) {
            const QString path = dir + QStringLiteral("/queue-delay-dialog-") + scene + QLatin1Char('-') + kavelinThemeModeName(mode) +
                                 QStringLiteral(".png");
            return offscreen_render::renderToPng(dialog, size, mode, path, [](QWidget *) {
                for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
            });
        };
        // Loading: the first answer held.
        s.server->onRpc(QStringLiteral("kavelin_workspace_qdl_action_v1"), [](const standin::Request &) { return standin::Response::held(); },
                        QStringLiteral("relance"));
        s.server->onRpc(QStringLiteral("kavelin_workspace_manual_qdl_action_v1"),
                        [](const standin::Request &) { return standin::Response::held(); }, QStringLiteral("relance"));
        // Not settled on purpose: its requests are held, so waiting for the loads to end would run
        // out of time.
        QueueDelayFormDialog *loading = make(true, std::nullopt);
        QCOMPARE(loading->view(), QueueDelayFormDialog::View::loading);
        QVERIFY(shoot(loading, QStringLiteral("loading"), QSize(900, 480)));
        // Puts the answering handlers back in place of the held ones, then the catalog. This has
        // to come before the next dialog is made, as its loads would otherwise hang like those of
        // the first.
        standin::installQueueRpcs(*s.server);
        s.seedCatalog();
        QueueDelayFormDialog *fatal = make(false, std::nullopt, QString());
        QVERIFY(settle(fatal));
        QCOMPARE(fatal->view(), QueueDelayFormDialog::View::fatal);
        QVERIFY(shoot(fatal, QStringLiteral("fatal"), QSize(820, 420)));
        const std::pair<QueueDelayPriceSource, QString> sources[] = {
            {QueueDelayPriceSource::galbernAuto, QStringLiteral("galbern")},
            {QueueDelayPriceSource::conversationMessage, QStringLiteral("discussion")},
            {QueueDelayPriceSource::manualDiscount, QStringLiteral("discount")},
            {QueueDelayPriceSource::manualAmount, QStringLiteral("amount")},
        };
        // Each price source gets a fresh form, so a discount or an amount typed for one scene
        // cannot show in the next.
        for (const auto &[source, scene] : sources) {
            QueueDelayFormDialog *form = make(false, qddialog::awa());
            QVERIFY(settle(form));
            // The source is chosen after the first loads, and the form is settled again below
            // because the new source or value may start loads of its own.
            form->controller().selectPriceSource(source);
            if (source == QueueDelayPriceSource::manualDiscount) form->controller().manualDiscountController().setText(QStringLiteral("10"));
            if (source == QueueDelayPriceSource::manualAmount) form->controller().manualAmountController().setText(QStringLiteral("700 000"));
            QVERIFY(settle(form));
            QCOMPARE(form->view(), QueueDelayFormDialog::View::form);
            QVERIFY(shoot(form, scene));
        }
        // Reopened after a save with a typed 350 000: the pill and cards show it, not the
        // catalogue's 399 000 the entry's Galbern snapshot keeps.
        s.server->setTable(QStringLiteral("queue_delay_entries"),
                           Json::array({Json{{"id", "5e000000-0000-4000-8000-000000000001"},
                                             {"workspace_id", kScreenWorkspace},
                                             {"conversation_id", "c001"},
                                             {"phone_e164", "+237670000001"},
                                             {"display_name", "Awa Ngono"},
                                             {"country_iso2", "CM"},
                                             {"due_date", "2026-12-20"},
                                             {"comment", "Rappeler après la paie"},
                                             {"status", "active"},
                                             {"price_source", "manual_amount"},
                                             {"price_is_manual", true},
                                             {"manual_price_fcfa", 350000},
                                             {"manual_base_price_fcfa", 990000},
                                             {"galbern_snapshot",
                                              Json{{"product_name", "Formation QVTR 2026"}, {"country_iso2", "CM"}, {"price_fcfa", 399000},
                                                   {"old_price_fcfa", 450000}, {"discount_percent", 11.3}, {"currency", "FCFA"}}}}}),
                           QStringLiteral("relance"));
        // The entry is found through the conversation c001. Its snapshot is consistent in itself,
        // as 399 000 against 450 000 is a discount of about 11.3 %, so a form that trusted it
        // would look plausible while showing the wrong price.
        QueueDelayFormDialog *reopened = make(false, qddialog::awa());
        QVERIFY(settle(reopened));
        QCOMPARE(reopened->controller().fields().snapshot->priceFcfa, std::optional<double>(350000));
        QVERIFY(shoot(reopened, QStringLiteral("reopened-amount")));
        // The entry is removed so that the forms below open as new ones and do not take over its
        // comment and amount.
        s.server->setTable(QStringLiteral("queue_delay_entries"), Json::array(), QStringLiteral("relance"));
        // A final amount the save refuses: its French text over the buttons, the sign kept.
        QueueDelayFormDialog *refused = make(false, qddialog::awa());
        QVERIFY(settle(refused));
        // The comment is filled in so that the amount is what the save has to refuse.
        refused->controller().setCommentText(QStringLiteral("Rappeler"));
        refused->controller().selectPriceSource(QueueDelayPriceSource::manualAmount);
        auto *amountField = refused->findChild<QLineEdit *>(QStringLiteral("queue_delay_manual_amount_field"));
        QVERIFY(amountField);
        amountField->setFocus();
        // Typed as keys and not set on the controller, so that anything the field itself does to
        // its input is included. Were the minus dropped, the amount would become a valid 700 000
        // and the refusal would not be reached.
        QTest::keyClicks(amountField, QStringLiteral("-700000"));
        QCOMPARE(refused->controller().manualAmountController().text(), QStringLiteral("-700000"));
        // Awaited to its end, so the error is already in the fields when it is compared on the
        // next line.
        await(refused->controller().saveFromButton(false));
        QCOMPARE(refused->controller().fields().formError, std::optional<QString>(QStringLiteral("Le montant final ne peut pas être négatif.")));
        QVERIFY(shoot(refused, QStringLiteral("amount-refused")));
        QueueDelayFormDialog *comments = make(false, qddialog::awa());
        QVERIFY(settle(comments));
        // Two lines of text, so the enlarged field is rendered with a real line break.
        comments->controller().setCommentText(QStringLiteral("Veut le pack après la paie.\nRappeler vendredi."));
        comments->controller().setCommentExpanded(true);
        QVERIFY(shoot(comments, QStringLiteral("comments")));
        // The same inputs as the loading scene, but with the server answering. The store and
        // product seeded above are what lets this form work from the sales catalog.
        QueueDelayFormDialog *manual = make(true, std::nullopt);
        QVERIFY(settle(manual));
        QVERIFY(manual->controller().usesSalesCatalog());
        QVERIFY(shoot(manual, QStringLiteral("manual")));
        // "Choisir l'heure" over a form: the picker in the window's overlay.
        QueueDelayFormDialog *timed = make(false, qddialog::awa());
        QVERIFY(settle(timed));
        const QString pickerPath = dir + QStringLiteral("/queue-delay-time-picker-") + kavelinThemeModeName(mode) + QStringLiteral(".png");
        // The picker is opened inside the render callback, when the dialog is already in the
        // window being rendered and there is an overlay to hold it. Events run once so that the
        // picker appears, its opening animation is then completed, and a second round paints the
        // final state.
        QVERIFY(offscreen_render::renderToPng(timed, QSize(1100, 700), mode, pickerPath, [timed](QWidget *) {
            timed->findChild<QAbstractButton *>(QStringLiteral("queue_delay_due_pick_time_button"))->click();
            for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
            kavelin::ui::motion::finishAll();
            for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        }));
        s.stop();
    }
};

// Registers the class with the test runner. The moc file is included below because a class with
// Q_OBJECT defined in a .cpp needs its generated code compiled in the same unit.
KAVELIN_TEST(QueueDelayFormDialogTest)
#include "queue_delay_form_dialog_test.moc"
