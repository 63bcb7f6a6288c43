/*
 * Checks the queue rules as plain function calls: a test builds labels, entries or messages in
 * memory, hands them to a function and compares what comes back. The helpers in queuetest give
 * short label literals, a flat text form for comparing label lists, and one valid entry that the
 * save contract spoils a field at a time. Two of the tests are table driven: Qt Test runs the row
 * function first, then the body once per row. No state is kept between the tests, so their order
 * does not matter.
 */
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_queue_actions.h"

#include <QTest>

using namespace kavelin::mature_workspace;

namespace queuetest {

// Without a colour argument the colour stays unset, which is not the same as any colour value.
KavelinConversationLabel label(const QString &id, const QString &name, std::optional<QString> color = std::nullopt) {
    KavelinConversationLabel l;
    l.id = id;
    l.name = name;
    l.color = std::move(color);
    return l;
}

// Leaves the colour out, so a test that cares about it has to compare it separately. A label
// without an id still shows, as ":VIP" for example.
QStringList names(const QList<KavelinConversationLabel> &labels) {
    QStringList out;
    for (const KavelinConversationLabel &l : labels) out << l.id.value_or(QString()) + QLatin1Char(':') + l.name;
    return out;
}

// The baseline passes the save contract for conversation c1 in workspace w1, and it labels the row
// of c1. Its label payload has no workspace_id and removedAt is unset; the tests below rely on
// both, so changing a value here moves several expectations.
KavelinQueueDelayEntry entry() {
    KavelinQueueDelayEntry e;
    e.id = QStringLiteral("qdl-1");
    e.workspaceId = QStringLiteral("w1");
    e.conversationId = QStringLiteral("c1");
    e.status = QStringLiteral("active");
    e.queueDelayLabelId = QStringLiteral("lab-qdl");
    e.queueDelayLabelPayload = Json{{"name", "Queue Delay"}, {"color", "#F59E0B"}};
    return e;
}

} // namespace queuetest

// The inbox's rules around Queue Delay, Queue Form and Queue Payment.
class QueueActionsTest final : public QObject {
    Q_OBJECT
private slots:
    void theQueueDelayLabelOfASavedEntry() {
        using queuetest::label;
        const Json payload{{"name", "Queue Delay"}, {"color", "#F59E0B"}};
        // Already there alike: unchanged.
        const QList<KavelinConversationLabel> same{label("a", "VIP"), label("lab-qdl", "Queue Delay", "#F59E0B")};
        QCOMPARE(kavelinQdlLabels(same, "lab-qdl", payload), same);
        // An old "QDL" under another id and a stale copy of the same id give way to the new label.
        const QList<KavelinConversationLabel> old{label("a", "VIP"), label("old", " qdl "), label("lab-qdl", "Queue Delay", "#000000")};
        // "old" goes by its name, compared without blanks and letter case, and "lab-qdl" goes by
        // its id. "VIP" keeps its place and the new label is appended, so three labels become two.
        QCOMPARE(queuetest::names(kavelinQdlLabels(old, "lab-qdl", payload)), (QStringList{"a:VIP", "lab-qdl:Queue Delay"}));
        // names() drops the colour, so this is what shows that the stale #000000 was replaced by
        // the payload's colour.
        QCOMPARE(kavelinQdlLabels(old, "lab-qdl", payload).last().color, std::optional<QString>("#F59E0B"));
        // Without a colour in the payload the colour does not count.
        QCOMPARE(kavelinQdlLabels(same, "lab-qdl", Json{{"name", "Queue Delay"}}), same);
        // Another label, or no id at all: nothing to put on the row.
        QCOMPARE(kavelinQdlLabels(old, "lab-x", Json{{"name", "Relance"}}), old);
        // The list still holds an old " qdl " label here: without a replacement to put in, nothing
        // is cleaned out either.
        QCOMPARE(kavelinQdlLabels(old, "", Json::object()), old);
        // With an empty id argument the payload's label_id is used, and a payload without a name
        // gets "Queue Delay".
        QCOMPARE(queuetest::names(kavelinQdlLabels({}, "", Json{{"label_id", "lab-9"}})), QStringList{"lab-9:Queue Delay"});
    }

    // The change column names the field the body spoils. The empty string matches none of its
    // conditions, so that row tests the untouched baseline.
    void theSaveContract_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("confirmed") << "" << true;
        QTest::newRow("no id") << "id" << false;
        QTest::newRow("another workspace") << "workspace" << false;
        QTest::newRow("no workspace") << "no workspace" << false;
        QTest::newRow("another conversation") << "conversation" << false;
        QTest::newRow("no label id") << "label id" << false;
        QTest::newRow("another label name") << "label name" << false;
        QTest::newRow("label of another workspace") << "label workspace" << false;
        // A workspace_id in the label payload is optional, as the first row shows, but one that is
        // present has to match.
        QTest::newRow("label of this workspace") << "label this workspace" << true;
    }
    void theSaveContract() {
        QFETCH(QString, change);
        QFETCH(bool, accepted);
        KavelinQueueDelayEntry e = queuetest::entry();
        // Blanks instead of an empty string: an id has to hold something after trimming.
        if (change == "id") e.id = QStringLiteral("  ");
        if (change == "workspace") e.workspaceId = QStringLiteral("w2");
        if (change == "no workspace") e.workspaceId.reset();
        if (change == "conversation") e.conversationId = QStringLiteral("c2");
        if (change == "label id") e.queueDelayLabelId.reset();
        if (change == "label name") e.queueDelayLabelPayload["name"] = "Relance";
        if (change == "label workspace") e.queueDelayLabelPayload["workspace_id"] = "w2";
        if (change == "label this workspace") e.queueDelayLabelPayload["workspace_id"] = "w1";
        bool threw = false;
        try {
            // Both expected ids carry blanks while the entry holds plain "c1" and "w1", so the
            // accepted rows also prove that the arguments are trimmed before the comparison.
            requireConfirmedKavelinQdlEntry(QStringLiteral(" c1 "), e, QStringLiteral(" w1"));
        } catch (const KavelinQdlSaveContractException &error) {
            threw = true;
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("KAVELIN_QDL_SAVE_UNCONFIRMED"));
        }
        // The text check above runs only if something was thrown; this line catches a refusal that
        // did not come.
        QCOMPARE(!threw, accepted);
        // Only an active entry of the row's conversation labels it at once.
        KavelinQueueDelayEntry removed = queuetest::entry();
        // The status stays "active", so the removal date alone has to be enough to keep the label
        // off the row.
        removed.removedAt = QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC);
        QVERIFY(kavelinQdlEntryLabelsRow(queuetest::entry(), QStringLiteral("c1")));
        QVERIFY(!kavelinQdlEntryLabelsRow(removed, QStringLiteral("c1")));
        QVERIFY(!kavelinQdlEntryLabelsRow(queuetest::entry(), QStringLiteral("c2")));
    }

    // The called column is the expected schema and function joined by a dot. Upsert and products
    // share one action function, manual creation has its own, and a function outside these keeps
    // its name. The schema counts too: the same upsert asked for in "chat" passes through
    // unchanged.
    void theWorkspaceRoutesTheFormsCalls_data() {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("called");
        QTest::newRow("upsert") << "relance" << "queue_delay_upsert_from_conversation_v1" << "relance.kavelin_workspace_qdl_action_v1";
        QTest::newRow("products") << "relance" << "workspace_qdl_products_v1" << "relance.kavelin_workspace_qdl_action_v1";
        QTest::newRow("manual") << "relance" << "queue_delay_create_manual_v1" << "relance.kavelin_workspace_manual_qdl_action_v1";
        QTest::newRow("other function") << "relance" << "queue_delay_list_v1" << "relance.queue_delay_list_v1";
        QTest::newRow("chat fallback unrouted") << "chat" << "queue_delay_upsert_from_conversation_v1" << "chat.queue_delay_upsert_from_conversation_v1";
    }
    void theWorkspaceRoutesTheFormsCalls() {
        QFETCH(QString, schema);
        QFETCH(QString, function);
        QFETCH(QString, called);
        const Json params{{"p_conversation_id", "c1"}};
        const KavelinQdlRpcCall call = kavelinWorkspaceQdlRoute(QStringLiteral(" w1 "), schema, function, params);
        QCOMPARE(call.schema + QLatin1Char('.') + call.function, called);
        // A rerouted call wraps the request: the asked function becomes p_operation and the
        // original parameters move whole into p_payload. A call that is not rerouted must carry
        // its parameters exactly as given, with no workspace added.
        if (call.function.startsWith(QLatin1String("kavelin_workspace_"))) {
            QCOMPARE(json::string(call.params["p_workspace_id"]), QStringLiteral("w1"));
            QCOMPARE(json::string(call.params["p_operation"]), function);
            QVERIFY(call.params["p_payload"] == params);
            // Parameters that were not set go out as an empty object instead of null.
            QVERIFY(kavelinWorkspaceQdlRoute("w1", schema, function, Json()).params["p_payload"] == Json::object());
        } else {
            QVERIFY(call.params == params);
        }
    }

    // Message 1 is blank and message 2 is outbound, so 0 and 3 to 8 remain as candidates, in list
    // order. The texts carry blanks around them to show that the result is trimmed.
    void theCustomersRecentTexts() {
        QList<KavelinWorkspaceMessage> latest;
        for (int i = 0; i < 9; ++i) {
            KavelinWorkspaceMessage m;
            m.id = QStringLiteral("m%1").arg(i);
            m.setText(i == 1 ? QStringLiteral("   ") : QStringLiteral(" texte %1 ").arg(i));
            m.direction = i == 2 ? QStringLiteral("OUTBOUND") : QStringLiteral("inbound");
            latest << m;
        }
        // A count of 0 still gives one text.
        QCOMPARE(kavelinQdlRecentIncomingTexts(latest, 0), QStringList{"texte 0"});
        // A count of 9 is capped at five texts, which is why the list ends at "texte 6" although 7
        // and 8 qualify as well.
        QCOMPARE(kavelinQdlRecentIncomingTexts(latest, 9), (QStringList{"texte 0", "texte 3", "texte 4", "texte 5", "texte 6"}));
    }

    void theQueueFormEntryAndThePaymentLabel() {
        const QList<KavelinWorkspaceQuickAction> none{KavelinWorkspaceQuickAction("catalog", "Catalogue", "catalog", 1)};
        // With the catalogue as the sole action there is no place for the entry, and the list
        // comes back as it was.
        QCOMPARE(withPendingPaymentAction(none), none);
        const QList<KavelinWorkspaceQuickAction> actions{KavelinWorkspaceQuickAction("catalog", "Catalogue", "catalog", 1),
                                                         KavelinWorkspaceQuickAction("ombrevo", "Ombrevo", "ombrevo", 4),
                                                         KavelinWorkspaceQuickAction("voice", "Vocal", "voice", 5)};
        const QList<KavelinWorkspaceQuickAction> with = withPendingPaymentAction(actions);
        QCOMPARE(with.size(), 4);
        // The entry lands between "ombrevo" and "voice" and carries the sort order 4, the same as
        // "ombrevo", so its position in the list is what separates the two.
        QCOMPARE(with[2].code(), QStringLiteral("pending_payments"));
        QCOMPARE(with[2].tooltip(), QStringLiteral("Queue Form — Formulaires en attente"));
        QCOMPARE(with[2].sortOrder(), 4);
        QVERIFY(!with[2].shortcut());

        using queuetest::label;
        const QList<KavelinConversationLabel> row{label("pay", "Queue Payment", "#000000"), label("a", "VIP")};
        // Two labels in the answer bear the payment name in different letter case. The result must
        // hold just "pay", with the answer's colour in place of the row's #000000, and it moves
        // behind "VIP".
        const Json answer = Json::array({Json{{"id", "x"}, {"name", "queue payment"}}, Json{{"id", "pay"}, {"name", "Queue Payment"}, {"color", "#16A34A"}}});
        const QList<KavelinConversationLabel> merged = mergeQueuePaymentLabels(row, answer);
        QCOMPARE(queuetest::names(merged), (QStringList{"a:VIP", "pay:Queue Payment"}));
        QCOMPARE(merged.last().color, std::optional<QString>("#16A34A"));
        // An answer whose label has no id is an error, not a reason to keep the row's old label.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, mergeQueuePaymentLabels(row, Json::array({Json{{"name", "queue payment"}}})));

        // A Queue Form conversation comes first, once.
        const QStringList ids{"c1", "c2", "c3"};
        // The last argument reads the id from an item; the items are ids themselves here. A known
        // id moves to the front, an unknown one such as c9 is inserted there, and the others keep
        // their order.
        QCOMPARE(withConversationFirst(ids, QStringLiteral("c3"), [](const QString &id) { return id; }), (QStringList{"c3", "c1", "c2"}));
        QCOMPARE(withConversationFirst(ids, QStringLiteral("c9"), [](const QString &id) { return id; }), (QStringList{"c9", "c1", "c2", "c3"}));
    }
};

KAVELIN_TEST(QueueActionsTest)
#include "queue_actions_test.moc"
