#include "support/test_registry.h"

#include "queue_forms_fixture.h"

#include "queue_forms/kavelin_queue_payment_selection.h"
#include "chat_models/inbox_conversation_local.h"
#include "labels/queue_form_label_revision.h"
#include "inbox_mutations/conversation_mutation_lane.h"

#include <QTest>

using namespace kavelin::queue_forms;
using namespace queueformstest;
using kavelin::message::ConversationMutationLane;
using kavelin::message::InboxConversationLocalFields;
using kavelin::message::QFormLabelRevision;

namespace queuepaymenttest {

// The codes, notice and bound the selection must keep, written out so that a changed constant fails here.
const QString kIdentityRequired = QStringLiteral("QUEUE_PAYMENT_IDENTITY_REQUIRED");
const QString kResponseScope = QStringLiteral("QUEUE_PAYMENT_RESPONSE_SCOPE");
const QString kLabelsRequired = QStringLiteral("QUEUE_PAYMENT_LABELS_REQUIRED");
const QString kUnconfirmed = QStringLiteral("QUEUE_PAYMENT_UNCONFIRMED");
const QString kScopeRequired = QStringLiteral("QUEUE_PAYMENT_SCOPE_REQUIRED");
const QString kNotConfirmed = QStringLiteral("Ajout de Queue Payment non confirmé. Sélectionnez le pays à nouveau.");
constexpr qint64 kCallBoundMicros = 15'000'000; // the mark runs out after 15 s

// The call of `inner`, with `during` run once it is on its way.
Task<Json> callThen(std::function<Task<Json>(Json)> inner, Json params, std::function<void()> during) {
    // Calling `inner` before `during` and awaiting it after puts the change between the call and
    // its answer. Awaiting first would run `during` too late. The parameters are taken by value,
    // so they live in the coroutine's own frame and outlast the lambda that called it.
    Task<Json> call = inner(std::move(params));
    during();
    co_return co_await std::move(call);
}

QStringList namesOf(const QString &labelsText) {
    // Text that doesn't parse, or isn't a list, gives no names. An entry may be an object or a
    // bare text: `["x",{"name":"Form"}]` gives x and Form.
    QStringList names;
    const std::optional<Json> list = json::parse(labelsText.toUtf8());
    if (list && list->is_array())
        for (const Json &entry : *list) names << (entry.is_object() ? json::string(json::member(entry, "name")) : json::string(entry));
    return names;
}

} // namespace queuepaymenttest

// A sent payment block's label: the backend's answer checked strictly, the attempt dropped once
// anything newer happened, the confirmed label applied to a row.
class QueuePaymentTest final : public QObject {
    Q_OBJECT
    Backend _fx;

private slots:
    // When this check fails Qt Test skips the test function, so no test runs with a null server.
    void init() { QVERIFY(_fx.start()); }

    void markChecksTheAnswerStrictly_data() {
        QTest::addColumn<QString>("answer"); // the stand-in's hostile answer, empty: as labelled
        QTest::addColumn<bool>("workspaceMode");
        QTest::addColumn<bool>("signedIn");
        // Expected error text; empty means the mark must succeed.
        QTest::addColumn<QString>("failure");
        QTest::newRow("integrated") << "" << false << true << "";
        QTest::newRow("workspace") << "" << true << true << "";
        QTest::newRow("no actor") << "" << false << false << queuepaymenttest::kIdentityRequired;
        QTest::newRow("not an object") << "not_object" << false << true << queuepaymenttest::kResponseScope;
        QTest::newRow("another conversation") << "other_conversation" << true << true << queuepaymenttest::kResponseScope;
        QTest::newRow("another workspace") << "other_workspace" << true << true << queuepaymenttest::kResponseScope;
        // The same answer fails a workspace mark one row above. It passes here because an
        // integrated mark sends no workspace to compare the answer with.
        QTest::newRow("another workspace, integrated: not read") << "other_workspace" << false << true << "";
        QTest::newRow("a list missing") << "labels_missing" << false << true << queuepaymenttest::kLabelsRequired;
        QTest::newRow("an element not an object") << "label_not_object" << true << true << queuepaymenttest::kLabelsRequired;
        // The service wants the exact name. Applying a label to a row is looser and takes " queue
        // payment " too, as the row test further down shows.
        QTest::newRow("the name's case") << "lower_case" << false << true << queuepaymenttest::kUnconfirmed;
        QTest::newRow("the name's case, workspace") << "lower_case" << true << true << queuepaymenttest::kUnconfirmed;
    }
    void markChecksTheAnswerStrictly() {
        QFETCH(QString, answer);
        QFETCH(bool, workspaceMode);
        QFETCH(bool, signedIn);
        QFETCH(QString, failure);
        standin::queue_rpcs::setPaymentAnswer(*_fx.server, answer);
        QueuePaymentSelectionService service = QueuePaymentSelectionService::client(_fx.client, &_fx.clock);
        // With no user the mark has to fail before it sends anything, which the call count of 0
        // below confirms.
        if (!signedIn) service.identity = []() { return std::optional<QString>(); };
        const QString id = _fx.conversations(2).at(1);
        const QString workspace = workspaceMode ? QString::fromLatin1(kDouala) : QString();
        // Stays empty when `mark` throws, so it may be read only past the early return below.
        std::optional<QueuePaymentSelectionResult> result;
        // The coroutine reads its captures through this temporary closure, which lives to the end
        // of the full expression. That is long enough because `awaitError` finishes the task
        // before it returns.
        const std::exception_ptr error = awaitError([&]() -> Task<void> {
            result = co_await service.mark(id, []() { return true; }, workspace);
        }());
        QCOMPARE(failureOf(error), failure);
        // A wrong answer is rejected after the call, so those rows still count one request.
        QCOMPARE(_fx.callsTo("kavelin_queue_payment_selected_v1"), signedIn ? 1 : 0);
        if (signedIn) {
            const Json sent = _fx.bodiesTo("kavelin_queue_payment_selected_v1").first();
            QCOMPARE(json::string(sent["p_conversation_id"]), id);
            QCOMPARE(sent["p_integrated"].get<bool>(), !workspaceMode);
            // Integrated sends null here, which reads as an empty text. This line alone can't tell
            // null from "", so the next one checks for null itself.
            QCOMPARE(json::string(sent["p_workspace_id"]), workspace);
            QCOMPARE(sent["p_workspace_id"].is_null(), !workspaceMode);
        }
        // The failing rows end here, since they have no result to look at.
        if (!failure.isEmpty()) return;
        const QList<Json> payment = workspaceMode ? result->paymentWorkspace() : result->paymentLegacy();
        QCOMPARE(payment.size(), 1);
        QCOMPARE(json::string(payment.first()["name"]), QStringLiteral("Queue Payment"));
        // The id is kept apart for each mode. If it is absent it compares as an empty text, which
        // fails against the label's real id.
        QCOMPARE(json::string(payment.first()["id"]),
                 (workspaceMode ? result->workspacePaymentLabelId : result->legacyPaymentLabelId).value_or(QString()));
        // Both lists must be filled in either mode, not just the one the mark was made for.
        QVERIFY(result->legacyLabels.size() >= 1 && result->workspaceLabels.size() >= 1);
    }

    // One attempt from the composer: what it answers, whether its label reached the host and
    // whether the Queue Form lists were told, as the world moves on while the call runs.
    void anAttemptProjectsOnlyWhileItIsTheLatest_data() {
        // What happens while the call is on its way; "no scope" and "blank id" change the request
        // itself instead.
        QTest::addColumn<QString>("event");
        // The text handed back to the composer. Empty with `projected` false is an attempt dropped
        // in silence.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("projected");
        QTest::newRow("nothing newer") << "" << "" << true;
        QTest::newRow("another change on the lane's revision key") << "lane" << "" << false;
        QTest::newRow("the labels sheet saves") << "labels sheet" << "" << false;
        QTest::newRow("another user signs in") << "user" << "" << false;
        QTest::newRow("the host lets go") << "inactive" << "" << false;
        QTest::newRow("the write fails") << "fails" << queuepaymenttest::kNotConfirmed << false;
        // A failure that is no longer the latest attempt says nothing, unlike the plain failure
        // above.
        QTest::newRow("the write fails, then the labels sheet saves") << "fails, labels sheet" << "" << false;
        QTest::newRow("the call hangs") << "hangs" << queuepaymenttest::kNotConfirmed << false;
        QTest::newRow("no scope") << "no scope" << queuepaymenttest::kScopeRequired << false;
        // A blank id ends quietly, while an absent scope in the row above gives an error code.
        QTest::newRow("a blank conversation id") << "blank id" << "" << false;
    }
    void anAttemptProjectsOnlyWhileItIsTheLatest() {
        QFETCH(QString, event);
        QFETCH(QString, answer);
        QFETCH(bool, projected);
        const QString id = _fx.conversations(3).at(2);
        // Read through a reference by `identity`, so the "user" event can change who is signed in
        // after the call has started.
        QString user = _fx.standin.agentId;
        bool active = true;
        QStringList shown;
        QueuePaymentSelectionScope scope;
        scope.conversationId = id;
        scope.isActive = [&active]() { return active; };
        // Records the label only if the attempt is still the latest at this moment. `value(0)`
        // gives a default value on an empty list, so a lost label fails the comparison and not the
        // index.
        scope.onConfirmed = [&shown](QueuePaymentSelectionResult result, std::function<bool()> isLatest) -> Task<void> {
            if (isLatest()) shown << json::string(result.paymentLegacy().value(0)["name"]);
            co_return;
        };
        QueuePaymentSelectionService service = QueuePaymentSelectionService::client(_fx.client, &_fx.clock);
        service.identity = [&user]() { return std::optional<QString>(user); };
        // The prefix covers "fails" and "fails, labels sheet". An answer about another
        // conversation makes the mark throw, which the composer gets as the "non confirmé" notice.
        if (event.startsWith(QLatin1String("fails"))) standin::queue_rpcs::setPaymentAnswer(*_fx.server, QStringLiteral("other_conversation"));
        // A held response never arrives, so nothing but the clock can end this call. The next
        // `prepare` installs the real handler over this one.
        if (event == QLatin1String("hangs"))
            _fx.server->onRpc(QStringLiteral("kavelin_queue_payment_selected_v1"),
                              [](const standin::Request &) { return standin::Response::held(); }, QStringLiteral("chat"));
        const std::function<void()> during = [&]() {
            // An action that does nothing is enough: being queued under this conversation's
            // revision key is what makes the running attempt stale.
            if (event == QLatin1String("lane"))
                ConversationMutationLane::instance().run<void>(QStringLiteral("conversation-labels:") + id, id,
                                                               []() -> Task<void> { co_return; });
            // The suffix matches both the event where the call succeeds and the one where it
            // fails.
            if (event.endsWith(QLatin1String("labels sheet"))) QFormLabelRevision::saved();
            if (event == QLatin1String("user")) user = QStringLiteral("b0000000-0000-4000-8000-00000000beef");
            if (event == QLatin1String("inactive")) active = false;
        };
        // The original function is copied out first. A wrapper that read `service.rpc` when called
        // would call itself.
        const std::function<Task<Json>(Json)> inner = service.rpc;
        service.rpc = [inner, during](Json params) { return queuepaymenttest::callThen(inner, std::move(params), during); };

        const int revisionBefore = queuePaymentRevision(&scope, id);
        const int savesBefore = QFormLabelRevision::instance().changed();
        std::optional<QueuePaymentSelectionScope> given;
        if (event != QLatin1String("no scope")) given = scope;
        const QString asked = event == QLatin1String("blank id") ? QStringLiteral("  ") : id;
        // The outer optional tells whether the task has finished, the inner one holds its answer,
        // if it has one.
        const auto result = started(queuePaymentSelected(given, service, asked, []() { return true; }));
        if (event == QLatin1String("hangs")) {
            // The clock may move only once the request has arrived; otherwise the time could pass
            // before the call's bound has begun to run.
            QVERIFY(spinUntil([&]() { return _fx.callsTo("kavelin_queue_payment_selected_v1") == 1; }));
            // One microsecond short of the bound, 14,999,999, must leave the call waiting. The
            // single one added afterwards must end it.
            _fx.clock.advance(queuepaymenttest::kCallBoundMicros - 1);
            QCoreApplication::processEvents();
            QVERIFY(!result->has_value());
            _fx.clock.advance(1);
        }
        QVERIFY(spinUntil([&]() { return result->has_value(); }));
        // No answer and an empty answer count as the same here.
        QCOMPARE(result->value().value_or(QString()), answer);
        QCOMPARE(shown, projected ? QStringList{"Queue Payment"} : QStringList());
        // Only a confirmed label tells the lists; the labels sheet's own save counts once.
        const int sheetSaves = event.endsWith(QLatin1String("labels sheet")) ? 1 : 0;
        // A plain success gives 1 + 0, a sheet saved during the call gives 0 + 1, and a plain
        // failure gives 0.
        QCOMPARE(QFormLabelRevision::instance().changed() - savesBefore, (projected ? 1 : 0) + sheetSaves);
        // These two are turned away before the lane, so they neither call the backend nor raise
        // the revision.
        const bool ran = !event.contains(QLatin1String("scope")) && event != QLatin1String("blank id");
        QCOMPARE(_fx.callsTo("kavelin_queue_payment_selected_v1"), ran ? 1 : 0);
        // The attempt raises the revision itself, even when it fails. With the "lane" event the
        // difference is 1 + 1 = 2.
        QCOMPARE(queuePaymentRevision(&scope, id) - revisionBefore, (ran ? 1 : 0) + (event == QLatin1String("lane") ? 1 : 0));
        // The lanes are shared by the whole program, so a lane left busy here would hold up later
        // tests that use it.
        QVERIFY(spinUntil([]() { return ConversationMutationLane::instance().busyLanes() == 0; })); // a hung call let go
    }

    // The workspace screen's lane and revision key: a selection waits behind the controller's
    // other actions and goes stale when one of them is queued meanwhile.
    void theWorkspaceLaneMakesAnAttemptStale() {
        const QString id = _fx.conversations(4).at(3);
        QueuePaymentSelectionScope scope;
        scope.workspaceId = QString::fromLatin1(kDouala);
        scope.conversationId = id;
        scope.laneKey = QStringLiteral("workspace-controller:7");
        // The key is the workspace and not the conversation, so an action on any conversation
        // under this key makes the attempt stale.
        scope.revisionKey = scope.workspaceId;
        int shown = 0;
        // Doesn't ask whether it is the latest, so the count shows that the selection itself
        // withholds a stale result.
        scope.onConfirmed = [&shown](QueuePaymentSelectionResult, std::function<bool()>) -> Task<void> {
            ++shown;
            co_return;
        };
        const QueuePaymentSelectionService service = QueuePaymentSelectionService::client(_fx.client, &_fx.clock);
        // The undisturbed attempt comes first. Without it, a count that doesn't rise later could
        // just mean that nothing is ever shown.
        QCOMPARE(await(queuePaymentSelected(scope, service, id, []() { return true; })), std::optional<QString>());
        QCOMPARE(shown, 1);
        // Another action of the same controller, on another conversation, queued while the call runs.
        const auto stale = started(queuePaymentSelected(scope, service, id, []() { return true; }));
        // Queued behind the attempt on the same lane, before the event loop has had a turn to
        // bring the answer in.
        ConversationMutationLane::instance().run<void>(*scope.laneKey, scope.workspaceId, []() -> Task<void> { co_return; });
        QVERIFY(spinUntil([&]() { return stale->has_value(); }));
        QCOMPARE(stale->value(), std::optional<QString>());
        QCOMPARE(shown, 1);
        // A scope with a workspace id makes a workspace mark, hence `p_integrated` false.
        QCOMPARE(_fx.bodiesTo("kavelin_queue_payment_selected_v1").last()["p_integrated"].get<bool>(), false);
    }

    void theConfirmedLabelOnARow_data() {
        QTest::addColumn<QString>("labels");     // the row's labels text
        QTest::addColumn<QStringList>("ids");    // the row's label ids
        QTest::addColumn<QString>("labelName");  // "-": none
        QTest::addColumn<QString>("labelColor"); // "-": none
        QTest::addColumn<Json>("maps");
        QTest::addColumn<QStringList>("wantNames");
        QTest::addColumn<QStringList>("wantIds");
        QTest::addColumn<QString>("wantName");
        QTest::addColumn<QString>("wantColor");
        // Carries both colour fields with different values: the rows below want #22C55E, so
        // `color_hex` must win over `color`.
        const Json paid{{"id", "qp"}, {"name", "Queue Payment"}, {"color_hex", "#22C55E"}, {"color", "#000000"}};
        QTest::newRow("an empty row") << "" << QStringList() << "-" << "-" << Json::array({paid})
                                      << QStringList{"Queue Payment"} << QStringList{"qp"} << "Queue Payment" << "#22C55E";
        // Unreadable labels text counts as an empty list, but the label ids are a separate field
        // and keep "a".
        QTest::newRow("labels text not JSON") << "{oops" << QStringList{"a"} << "-" << "-" << Json::array({paid})
                                              << QStringList{"Queue Payment"} << QStringList{"a", "qp"} << "Queue Payment" << "#22C55E";
        // The payment label joins the list, but the row's own primary label keeps its name and
        // colour.
        QTest::newRow("another primary label") << R"([{"id":"a","name":"Commande"}])" << QStringList{"a"} << "Commande" << "#111111"
                                               << Json::array({paid}) << QStringList{"Commande", "Queue Payment"}
                                               << QStringList{"a", "qp"} << "Commande" << "#111111";
        // The old entry is recognised by `label_id`, taken out and put back at the end. The ids
        // keep their order and lose the repeat: qp, a, a becomes qp, a. The primary name matches
        // whatever its case, so it takes the confirmed spelling and colour.
        QTest::newRow("already there by label_id") << R"([{"label_id":"qp","name":"Queue Payment"},{"id":"a","name":"Commande"}])"
                                                   << QStringList{"qp", "a", "a"} << "queue PAYMENT" << "-" << Json::array({paid})
                                                   << QStringList{"Commande", "Queue Payment"} << QStringList{"qp", "a"}
                                                   << "Queue Payment" << "#22C55E";
        // A bare text equal to the label's id is that label too, so it is replaced and not kept
        // beside the new entry.
        QTest::newRow("a text entry of its id") << R"(["qp","x"])" << QStringList() << "-" << "-" << Json::array({paid})
                                                << QStringList{"x", "Queue Payment"} << QStringList{"qp"} << "Queue Payment" << "#22C55E";
        // A numeric id is turned into text, 12 into "12". The name is matched without its case and
        // outer spaces but stored as it came.
        QTest::newRow("colour only as color")
            << "" << QStringList() << "-" << "-" << Json::array({Json{{"id", 12}, {"name", " queue payment "}, {"color", "#123456"}}})
            << QStringList{" queue payment "} << QStringList{"12"} << " queue payment " << "#123456";
        // The earlier #111111 must go: a label without a colour may not borrow the colour of the
        // one before it.
        QTest::newRow("no colour") << "" << QStringList() << "-" << "#111111" << Json::array({Json{{"id", "qp"}, {"name", "Queue Payment"}}})
                                   << QStringList{"Queue Payment"} << QStringList{"qp"} << "Queue Payment" << "-";
        // With no payment label among the confirmed ones the row stays as it was.
        QTest::newRow("no payment label") << R"([{"id":"a","name":"Commande"}])" << QStringList{"a"} << "Commande" << "-"
                                          << Json::array({Json{{"id", "b"}, {"name", "Form"}}}) << QStringList{"Commande"}
                                          << QStringList{"a"} << "Commande" << "-";
    }
    void theConfirmedLabelOnARow() {
        QFETCH(QString, labels);
        QFETCH(QStringList, ids);
        QFETCH(QString, labelName);
        QFETCH(QString, labelColor);
        QFETCH(Json, maps);
        QFETCH(QStringList, wantNames);
        QFETCH(QStringList, wantIds);
        QFETCH(QString, wantName);
        QFETCH(QString, wantColor);
        // The data columns hold plain texts, so "-" stands for an absent value, which must stay
        // distinct from an empty one.
        const auto optional = [](const QString &text) { return text == QLatin1String("-") ? std::nullopt : std::optional<QString>(text); };
        InboxConversationLocalFields row;
        row.labels = labels;
        row.labelIds = ids;
        row.labelName = optional(labelName);
        row.labelColor = optional(labelColor);
        QList<Json> given;
        for (const Json &map : maps) given.append(map);
        applyQueuePaymentSelectionLabels(row, given);
        QCOMPARE(queuepaymenttest::namesOf(row.labels.isEmpty() ? QStringLiteral("[]") : row.labels), wantNames);
        QCOMPARE(row.labelIds, wantIds);
        QCOMPARE(row.labelName, optional(wantName));
        QCOMPARE(row.labelColor, optional(wantColor));
    }
};

KAVELIN_TEST(QueuePaymentTest)
#include "queue_payment_test.moc"
