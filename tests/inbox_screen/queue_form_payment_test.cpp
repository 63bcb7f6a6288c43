#include "support/test_registry.h"

#include "inbox_page_fixture.h"

#include "queue_forms/pending_payment_dialog.h"
#include "queue_forms/pending_payment_tile.h"
#include "queue_forms/queue_form_navigation_scope.h"
#include "labels/queue_form_label_revision.h"
#include "queue_delay/relances_repository.h"
#include "inbox_screen/kavelin_mature_action_coordinator.h"
#include "inbox_screen/kavelin_mature_queue_actions.h"
#include "standin/rpc/queue_rpcs.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"

#include <QDir>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::queue_forms;
using namespace kavelin::theme;

namespace formtest {

// Reads the controller's rows, not the server's. An unknown id and an unlabelled row both give an
// empty list, and names from two rows with the same id would be joined, so comparing with a
// one-name list also catches a doubled row.
QStringList labelNames(const KavelinMatureWorkspaceController &controller, const QString &id) {
    QStringList names;
    for (const KavelinWorkspaceInboxItem &item : controller.items)
        if (item.conversation->id == id)
            for (const auto &label : item.conversation->labels) names << label.name;
    return names;
}

// Turns the outcome of a task into text a data row can hold: a null pointer, meaning no failure,
// becomes a null string, which compares equal to "". An exception not derived from std::exception
// is not caught here and leaves the function.
QString failureOf(const std::exception_ptr &error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace formtest

// The Queue Form's pending forms opening their conversation in the pane, and the Queue Payment
// label projected on the row.
class QueueFormPaymentTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init and cleanup around each data row, not just once per test function, so
    // rows share no page or server state.
    void init() { kavelin::ui::motion::setInstant(true); }
    // The order matters. The window's layout makes the page a child of the window, so destroying
    // the window first would delete the page and leave _page dangling. The fixture stops last
    // because the page works with its data and clock.
    void cleanup() {
        _page.reset();
        _window.reset();
        _fx.stop();
    }

    void aChosenPendingFormOpensItsConversation_data() {
        QTest::addColumn<QString>("backend"); // "seeded" or "gone": the form's conversation is no longer returned
        QTest::newRow("seeded") << "seeded";
        QTest::newRow("gone") << "gone";
    }
    void aChosenPendingFormOpensItsConversation() {
        QFETCH(QString, backend);
        KavelinMatureWorkspaceController &controller = startPage();
        // Put in place after the page has loaded and before the dialog opens, so the dialog builds
        // its cards from this answer.
        if (backend == QLatin1String("gone"))
            _fx.server->onRpc(QStringLiteral("kavelin_queue_form_v1"), [](const standin::Request &) {
                return standin::Response::json(Json{{"workspace_id", kScreenWs.toStdString()}, {"total", 1},
                                                    {"rows", Json::array({Json{{"conversation_id", "c999"}, {"display_name", "Ancien client"},
                                                                               {"has_form_label", true}}})}});
            }, kScreenChat);
        // Text and duration are joined into one entry, "message|micros", so a single comparison
        // checks both, along with the number of snacks shown.
        QStringList snacks;
        supabase::SupabaseClient *client = _fx.client.get();
        Clock *clock = _fx.clock.get();
        // Kept as a running task rather than awaited here: it ends only once the dialog has been
        // answered, and the test has to do that itself further down. The callback holds a
        // reference to snacks, which therefore has to outlive the task.
        Task<void> opening = openWorkspacePendingPayments(
            _page->findChild<QWidget *>(), kScreenWs, [&snacks](QString message, qint64 micros) { snacks << message + QLatin1Char('|') + QString::number(micros); },
            [client, clock](QWidget *context, QString workspaceId) { return showPendingPayments(context, workspaceId, client, clock); });
        PendingPaymentDialog *dialog = nullptr;
        // The dialog is looked up again on each turn, since the overlay host and its content may
        // not exist yet. Waiting for the cards body means the list has arrived before a card is
        // opened.
        QVERIFY(_fx.spinUntil([&]() {
            auto *host = kavelin::ui::OverlayHost::of(_window.get());
            dialog = host && host->count() ? host->topContent()->findChild<PendingPaymentDialog *>() : nullptr;
            return dialog && dialog->body() == PendingPaymentDialog::Body::cards;
        }));
        if (backend == QLatin1String("seeded")) {
            // The forms of the workspace's conversations, each pending.
            QStringList ids;
            for (const PendingPayment &row : dialog->cards().rows()) ids << row.conversationId;
            QVERIFY(ids.contains(QStringLiteral("c003")));
            // The card is opened first, then the outer task is awaited to its end; the controller
            // is looked at only after both.
            await(dialog->openCard(QStringLiteral("c003")));
            await(std::move(opening));
            QCOMPARE(controller.items.first().conversation->id, QStringLiteral("c003"));
            // A row put on top while its old place was kept would give 2 here.
            QCOMPARE(screenIds(controller.items).count(QStringLiteral("c003")), 1);
            QCOMPARE(controller.selectedConversationId, std::optional<QString>(QStringLiteral("c003")));
            QVERIFY(snacks.isEmpty());
        } else {
            await(dialog->openCard(QStringLiteral("c999")));
            await(std::move(opening));
            // Exactly one snack is expected, shown for 4,000,000 microseconds, that is 4 seconds.
            QCOMPARE(snacks, QStringList{kQueueFormOpenFailed + QStringLiteral("|4000000")});
        }
    }

    void theNavigationScopeRefusesWhatItCannotOpen_data() {
        QTest::addColumn<QString>("where");
        // The expected exception text; an empty one means that the open must succeed.
        QTest::addColumn<QString>("failure");
        QTest::newRow("no scope above") << "outside" << "Kavelin pane unavailable";
        QTest::newRow("another workspace") << "other workspace" << "Kavelin pane unavailable";
        QTest::newRow("inactive pane") << "inactive" << "Inactive Kavelin context";
        QTest::newRow("nobody signed in") << "signed out" << "Inactive Kavelin context";
        QTest::newRow("active pane") << "inside" << "";
    }
    void theNavigationScopeRefusesWhatItCannotOpen() {
        QFETCH(QString, where);
        QFETCH(QString, failure);
        QWidget pane;
        auto *inner = new QWidget(&pane);
        // A separate top-level widget, so walking up its parents never meets the scope installed
        // on the pane.
        QWidget outside;
        QStringList opened;
        // The workspace is given as " w1 " while the opens ask for "w1"; the "active pane" row
        // succeeds only if the surrounding spaces don't count.
        QueueFormNavigationScope::install(
            &pane, QStringLiteral(" w1 "),
            [&opened](QString id, std::function<bool()> isCurrent) -> Task<void> {
                opened << id + (isCurrent() ? QStringLiteral(":current") : QString());
                co_return;
            },
            [where]() { return where != QLatin1String("inactive"); },
            [where]() { return where == QLatin1String("signed out") ? std::nullopt : std::optional<QString>(QStringLiteral("u1")); });
        QWidget *context = where == QLatin1String("outside") ? &outside : inner;
        const QString workspace = where == QLatin1String("other workspace") ? QStringLiteral("w2") : QStringLiteral("w1");
        QCOMPARE(formtest::failureOf(awaitError(QueueFormNavigationScope::open(context, QStringLiteral("c1"), workspace))), failure);
        // A refused open must fail before the callback runs, so nothing is recorded; an accepted
        // one runs it once, with its check already true.
        QCOMPARE(opened, failure.isEmpty() ? QStringList{"c1:current"} : QStringList());
    }

    // A newer open, another user or the workspace leaving makes an open under way stale.
    void aNewerOpenMakesAnOlderOneStale_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QStringList>("current"); // what each open's check says once both ran
        QTest::newRow("nothing") << "" << QStringList{"c1:current"};
        QTest::newRow("a newer open") << "open" << QStringList{"c1:stale", "c2:current"};
        QTest::newRow("another user") << "user" << QStringList{"c1:stale"};
        QTest::newRow("the pane let go") << "inactive" << QStringList{"c1:stale"};
    }
    void aNewerOpenMakesAnOlderOneStale() {
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, current);
        QWidget pane;
        QString user = QStringLiteral("u1");
        bool active = true;
        // Keeps each open's check after the open has ended, so that it can be asked again once the
        // situation has changed.
        QList<std::pair<QString, std::function<bool()>>> opens;
        QueueFormNavigationScope::install(
            &pane, QStringLiteral("w1"),
            [&opens](QString id, std::function<bool()> isCurrent) -> Task<void> {
                opens.append({id, isCurrent});
                co_return;
            },
            [&active]() { return active; }, [&user]() { return std::optional<QString>(user); });
        await(QueueFormNavigationScope::open(&pane, QStringLiteral("c1"), QStringLiteral("w1")));
        if (meanwhile == QLatin1String("open")) await(QueueFormNavigationScope::open(&pane, QStringLiteral("c2"), QStringLiteral("w1")));
        if (meanwhile == QLatin1String("user")) user = QStringLiteral("u2");
        if (meanwhile == QLatin1String("inactive")) active = false;
        QStringList seen;
        // The checks are asked only now, after the change. In the "open" row c1 was started before
        // c2, which gives c1:stale, c2:current.
        for (const auto &[id, isCurrent] : opens) seen << id + (isCurrent() ? QStringLiteral(":current") : QStringLiteral(":stale"));
        QCOMPARE(seen, current);
    }

    void aConfirmedQueuePaymentLabelsTheRowOnce() {
        KavelinMatureWorkspaceController &controller = startPage();
        const QString id = QStringLiteral("c002");
        // Captured by reference: setting it to false further down puts both scopes out of date
        // without building them again.
        bool current = true;
        const std::function<bool()> isCurrent = [&current]() { return current; };
        const QueuePaymentSelectionScope scope = workspaceQueuePaymentScope(&controller, id, isCurrent, kScreenWs);
        QCOMPARE(scope.laneKey, std::optional<QString>(KavelinMatureActionRunner::laneKey(&controller)));
        QCOMPARE(scope.revisionKey, std::optional<QString>(kScreenWs));
        const QueuePaymentSelectionService service = QueuePaymentSelectionService::client(_fx.client.get(), _fx.clock.get());
        const auto select = [&]() { return await(service.mark(id, isCurrent, kScreenWs)); };
        const QueuePaymentSelectionResult result = select();
        QCOMPARE(result.paymentWorkspace().size(), 1);
        await(scope.onConfirmed(result, isCurrent));
        QCOMPARE(formtest::labelNames(controller, id), QStringList{"Queue Payment"});
        // Confirmed again: the label replaces itself, the backend's row holds it once too.
        await(scope.onConfirmed(select(), isCurrent));
        QCOMPARE(formtest::labelNames(controller, id), QStringList{"Queue Payment"});
        QStringList stored;
        // The server's row holds label ids, not names, hence the comparison with the id from the
        // answer.
        for (const Json &row : _fx.server->tableRows(QStringLiteral("conversations"), kScreenChat))
            if (json::string(row["id"]) == id)
                for (const Json &label : row["label_ids"]) stored << json::string(label);
        QCOMPARE(stored, QStringList{result.workspacePaymentLabelId.value_or(QString())});
        // Out of scope, or an answer without the exact label: the row stays as it is.
        QueuePaymentSelectionResult lowerCase = result;
        // The id is the right one and only the case of the name differs, so a matching id alone
        // must not be enough.
        lowerCase.workspaceLabels = {Json{{"id", result.workspacePaymentLabelId.value_or(QString()).toStdString()}, {"name", "queue payment"}}};
        const QString other = QStringLiteral("c003");
        const QueuePaymentSelectionScope otherRow = workspaceQueuePaymentScope(&controller, other, isCurrent, kScreenWs);
        QCOMPARE(formtest::failureOf(awaitError(otherRow.onConfirmed(lowerCase, isCurrent))), QStringLiteral("QUEUE_PAYMENT_UNCONFIRMED"));
        QVERIFY(formtest::labelNames(controller, other).isEmpty());
        // The answer used next carries the exact label name, so this refusal comes from the scope
        // check and has its own error text.
        current = false;
        QCOMPARE(formtest::failureOf(awaitError(otherRow.onConfirmed(result, isCurrent))), QStringLiteral("QUEUE_PAYMENT_PROJECTION_SCOPE"));
        QVERIFY(formtest::labelNames(controller, other).isEmpty());
        QVERIFY(controller.isIdleForRealtime()); // every mutation begun was ended
    }

    // The composer's Queue Payment selection: the backend labels the conversation and the row
    // shows it; a failed write says so only while the attempt is still the latest.
    void aSentPaymentBlockSelectsQueuePayment_data() {
        QTest::addColumn<QString>("backend"); // "seeded", "refused"
        QTest::addColumn<bool>("stale");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("confirmed") << "seeded" << false << "" << QStringList{"Queue Payment"};
        QTest::newRow("refused") << "refused" << false << kQueuePaymentNotConfirmed << QStringList{};
        QTest::newRow("refused, stale") << "refused" << true << "" << QStringList{};
        // The write is let through, yet the row stays unlabelled and no message is returned,
        // because the attempt is no longer the latest when the answer comes.
        QTest::newRow("confirmed, stale") << "seeded" << true << "" << QStringList{};
    }
    void aSentPaymentBlockSelectsQueuePayment() {
        QFETCH(QString, backend);
        QFETCH(bool, stale);
        QFETCH(QString, answer);
        QFETCH(QStringList, labels);
        KavelinMatureWorkspaceController &controller = startPage();
        if (backend == QLatin1String("refused"))
            _fx.server->onRpc(QStringLiteral("kavelin_queue_payment_selected_v1"), [](const standin::Request &) {
                return standin::Response::postgrestError(403, QStringLiteral("42501"), QStringLiteral("permission denied"));
            }, kScreenChat);
        const QString id = QStringLiteral("c002");
        bool current = true;
        // This scope's own check stays true, so in the stale rows the staleness comes only from
        // the callback handed to queuePaymentSelected.
        const QueuePaymentSelectionScope scope = workspaceQueuePaymentScope(&controller, id, []() { return true; }, kScreenWs);
        // The counter belongs to a shared instance that other tests may already have moved, so
        // only the difference is compared.
        const int before = kavelin::message::QFormLabelRevision::instance().changed();
        QueuePaymentSelectionService service = QueuePaymentSelectionService::client(_fx.client.get(), _fx.clock.get());
        // A copy taken before the member is replaced; calling service.rpc from within the wrapper
        // would make it call itself.
        const std::function<Task<Json>(Json)> inner = service.rpc;
        service.rpc = [inner, stale, &current](Json params) {
            Task<Json> running = inner(std::move(params));
            // Flipped between the call and its answer: a check made before the call still sees
            // true, one made after the answer sees false.
            if (stale) current = false; // the composer moved on while the write ran
            return running;
        };
        const std::optional<QString> result = await(queuePaymentSelected(scope, service, id, [&current]() { return current; }));
        QCOMPARE(result.value_or(QString()), answer);
        QCOMPARE(formtest::labelNames(controller, id), labels);
        // One step for a labelled row and none otherwise: from 4, the confirmed row ends at 5 and
        // the three others stay at 4.
        QCOMPARE(kavelin::message::QFormLabelRevision::instance().changed(), before + (labels.isEmpty() ? 0 : 1));
        QVERIFY(controller.isIdleForRealtime());
    }

private:
    // Builds server, window and page in that order and returns once the first load is over, so
    // callers can use the items directly. The reference is valid until cleanup destroys the page.
    KavelinMatureWorkspaceController &startPage() {
        // QVERIFY contains a plain return, which does not compile in a function that returns a
        // reference, hence the lambda. On a failure it leaves only the lambda: the failure is
        // recorded and startPage goes on.
        [&]() { QVERIFY(_fx.start(screenConversations(30))); }();
        standin::installQueueRpcs(*_fx.server);
        _window = std::make_unique<QWidget>();
        KavelinThemeScope::install(_window.get(), &_themes);
        auto *column = new QVBoxLayout(_window.get());
        KavelinMatureWorkspaceServices services;
        // Captured by value below, so the repository factory shares ownership of the data instead
        // of reaching back into the fixture.
        std::shared_ptr<KavelinMatureInboxData> data = _fx.data;
        services.makeRepository = [data]() { return data; };
        services.clock = _fx.clock.get();
        _page = makeScreenPage(screenAccessContext(), std::move(services));
        column->addWidget(_page.get());
        _window->resize(1280, 720);
        _window->show();
        KavelinMatureWorkspaceController &controller = *_page->controller();
        [&]() { QVERIFY(_fx.spinUntil([&]() { return !controller.loading; })); }();
        return controller;
    }

    // Members are destroyed in reverse order, so the page goes before the window, and both before
    // the theme controller and the fixture they use.
    InboxScreenStandin _fx;
    KavelinThemeController _themes;
    std::unique_ptr<QWidget> _window;
    std::unique_ptr<KavelinMatureWorkspacePage> _page;
};

KAVELIN_TEST(QueueFormPaymentTest)
#include "queue_form_payment_test.moc"
