#include "support/test_registry.h"

#include "inbox_screen_fixture.h"

#include "queue_delay/relances_repository.h"
#include "inbox_screen/kavelin_workspace_relances_repository.h"
#include "runtime/diagnostics/debug_log.h"
#include "standin/rpc/queue_rpcs.h"
#include "standin/rpc/workspace_action_rpcs.h"
#include "workspace_actions/kavelin_label_catalog.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"

#include <QDir>
#include <QTest>

using namespace kavelin::relance;
using namespace kavelin::workspace_actions;
using namespace kavelin::theme;

namespace qdlflow {

// A save can use either path. Counting the requests on each one tells which route was taken.
const QString kActionPath = QStringLiteral("/rest/v1/rpc/kavelin_workspace_qdl_action_v1");
const QString kWrapperPath = QStringLiteral("/rest/v1/rpc/queue_delay_upsert_from_conversation_v1");

// The screen's stand-in with the follow-up queue and a few products of the test workspace.
struct QueueStandin : InboxScreenStandin {
    bool startQueue() {
        if (!start(screenConversations(3))) return false;
        standin::installQueueRpcs(*server);
        const auto product = [](const char *id, const char *name, double amount) {
            return Json{{"id", id}, {"workspace_id", kScreenWorkspace}, {"name", name},
                        {"prices", Json::array({Json{{"currency", "FCFA"}, {"amount", amount}}})}};
        };
        // The rows are deliberately out of name order (Crème, Pack, Coffret), so a sorted result
        // cannot come from the table order by chance.
        server->setTable(QStringLiteral("workspace_products"),
                         Json::array({product("p2", "Crème Karité", 6500), product("p1", "Pack Éclat", 15000),
                                      product("p3", "Coffret Oud", 24000)}),
                         kScreenChat);
        return true;
    }
    std::shared_ptr<KavelinWorkspaceRelancesRepository> repository() {
        KavelinWorkspaceRelancesRepository::Dependencies deps;
        deps.client = client.get();
        deps.clock = clock.get();
        // The blanks around the workspace id are there on purpose: the request body is later
        // compared with the plain id, which holds only if the repository trims it.
        return std::make_shared<KavelinWorkspaceRelancesRepository>(QStringLiteral(" %1 ").arg(kScreenWs), deps);
    }
    QStringList labelIdsOf(const QString &conversationId) const {
        QStringList ids;
        for (const Json &row : server->tableRows(QStringLiteral("conversations"), kScreenChat))
            if (json::string(row["id"]) == conversationId && row.contains("label_ids"))
                for (const Json &id : row["label_ids"]) ids << json::string(id);
        return ids;
    }
};

// Everything except the conversation is fixed, so two calls for the same conversation describe the
// same save. The test for a repeated save depends on that.
QueueDelayUpsertValues upsert(const QString &conversationId) {
    QueueDelayUpsertValues values;
    values.conversationId = conversationId;
    values.dueDate = QDateTime(QDate(2026, 12, 18), QTime(10, 0), Qt::UTC);
    values.comment = QStringLiteral("Rappeler pour le pack");
    values.countryIso2 = QStringLiteral("CM");
    values.metadata = Json{{"source", "kavelin_workspace_mature_header"}};
    return values;
}

} // namespace qdlflow

// The Queue Delay form and the workspace's follow-up repository against the stand-in.
class QueueDelayFlowTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and data row, so the setting holds even when
    // one test is run alone.
    void init() { kavelin::ui::motion::setInstant(true); }

    void aSaveGoesThroughTheWorkspaceRouteAndLabelsTheConversation() {
        qdlflow::QueueStandin s;
        QVERIFY(s.startQueue());
        const auto repository = s.repository();
        const QueueDelayEntry entry = await(repository->upsertQueueDelayFromConversation(qdlflow::upsert(QStringLiteral("c001"))));
        // One call, routed with the trimmed workspace and the operation's own parameters.
        QCOMPARE(s.requestCount(qdlflow::kActionPath), 1);
        // The outer fields belong to the route; the operation's own parameters sit one level down
        // in p_payload.
        const Json body = s.lastBody(qdlflow::kActionPath);
        QCOMPARE(json::string(body["p_workspace_id"]), kScreenWs);
        QCOMPARE(json::string(body["p_operation"]), QStringLiteral("queue_delay_upsert_from_conversation_v1"));
        QCOMPARE(json::string(body["p_payload"]["p_conversation_id"]), QStringLiteral("c001"));
        QCOMPARE(entry.conversationId, QStringLiteral("c001"));
        QCOMPARE(entry.workspaceId, std::optional<QString>(kScreenWs));
        QCOMPARE(json::string(entry.queueDelayLabelPayload["name"]), QStringLiteral("Queue Delay"));
        // The backend put its label on the conversation, and a second save keeps one entry.
        QCOMPARE(s.labelIdsOf(QStringLiteral("c001")), QStringList{entry.queueDelayLabelId.value_or(QString())});
        // The same conversation is saved again: the entry keeps its id, and the label list must
        // still have one element and not two.
        const QueueDelayEntry again = await(repository->upsertQueueDelayFromConversation(qdlflow::upsert(QStringLiteral("c001"))));
        QCOMPARE(again.id, entry.id);
        QCOMPARE(s.labelIdsOf(QStringLiteral("c001")), QStringList{entry.queueDelayLabelId.value_or(QString())});
        s.stop();
    }

    // The label catalogue names the Queue Delay and Queue Payment labels by the ids their
    // functions put on a conversation, before the first save and after it (once each), so a
    // label editor opened from either catalogue keeps them out of its hands.
    void theCatalogueNamesTheQueueLabelsAsTheirFunctionsPutThem() {
        qdlflow::QueueStandin s;
        QVERIFY(s.startQueue());
        // The catalogue is read through the workspace action functions, which startQueue does not
        // install.
        standin::installWorkspaceActionRpcs(*s.server);
        const KavelinWorkspaceActionTransport transport(s.client.get(), s.clock.get());
        // Returns ids and not a yes or no, so the same helper shows how often a name is listed and
        // under which id. Blanks around the name are ignored, letter case is not.
        const auto named = [](const QList<KavelinWorkspaceLabel> &labels, const QString &name) {
            QStringList ids;
            for (const KavelinWorkspaceLabel &label : labels)
                if (label.name.trimmed() == name) ids << label.id;
            return ids;
        };
        // Read before anything is saved, and kept: the later checks compare ids created afterwards
        // with this early list.
        const QList<KavelinWorkspaceLabel> before = await(kavelinWorkspaceLabelCatalog(transport, kScreenWs));
        QCOMPARE(named(before, QStringLiteral("Queue Delay")).size(), 1);
        QCOMPARE(named(before, QStringLiteral("Queue Payment")).size(), 1);

        const QueueDelayEntry entry = await(s.repository()->upsertQueueDelayFromConversation(qdlflow::upsert(QStringLiteral("c001"))));
        const QStringList labelled = s.labelIdsOf(QStringLiteral("c001"));
        QCOMPARE(labelled, QStringList{entry.queueDelayLabelId.value_or(QString())});
        // The id the save put on the conversation must equal the one listed earlier. If it
        // differed, an editor holding the early catalogue would not recognise the label.
        QCOMPARE(kavelinQueueDelayLabelId(before), std::optional<QString>(entry.queueDelayLabelId));
        // Taking the label off through the editor is refused, with the catalogue read before the save.
        QVERIFY(kavelinQueueDelayLabelMembershipChanged(labelled, before, {}));

        // The payment function is called directly in the chat schema, and on c002, so the delay
        // label on c001 stays out of this part.
        supabase::RpcOptions inChat;
        inChat.schema = kScreenChat;
        Json params = Json::object();
        params["p_conversation_id"] = "c002";
        const Json paid = await(s.client->rpcAnswer(QStringLiteral("kavelin_queue_payment_selected_v1"), params, inChat)).value.toJson();
        // The id in the answer is compared with the early catalogue, so the payment label too must
        // have been listed under its final id in advance.
        QCOMPARE(named(before, QStringLiteral("Queue Payment")), QStringList{json::string(paid["legacy_payment_label_id"])});

        // Once made, each is listed once, under the same id.
        const QList<KavelinWorkspaceLabel> after = await(kavelinWorkspaceLabelCatalog(transport, kScreenWs));
        // Comparing whole lists checks two things at once: the id is unchanged, and the saved
        // label did not add a second entry beside the listed one.
        QCOMPARE(named(after, QStringLiteral("Queue Delay")), QStringList{entry.queueDelayLabelId.value_or(QString())});
        QCOMPARE(named(after, QStringLiteral("Queue Payment")), named(before, QStringLiteral("Queue Payment")));
        // The prefix with its trailing blank picks out the queue labels; other labels may be
        // editable or not without failing here.
        for (const KavelinWorkspaceLabel &label : after)
            if (label.name.startsWith(QStringLiteral("Queue "))) QVERIFY(!label.canEdit);
        s.stop();
    }

    void withoutTheFollowUpSchemaTheChatWrapperAnswers() {
        qdlflow::QueueStandin s;
        QVERIFY(s.startQueue());
        // Hides the follow-up schema before the save, so the routed call is the one that meets the
        // refusal.
        standin::queue_rpcs::setRelanceExposed(*s.server, false);
        // Has to exist before the save, since the fallback message is written while the save runs.
        LogCapture log;
        const QueueDelayEntry entry = await(s.repository()->upsertQueueDelayFromConversation(qdlflow::upsert(QStringLiteral("c002"))));
        QCOMPARE(s.requestCount(qdlflow::kActionPath), 1);  // refused with PGRST106
        QCOMPARE(s.requestCount(qdlflow::kWrapperPath), 1); // then unrouted, in schema "chat"
        // The wrapper takes the parameters at the top level, without the p_payload envelope of the
        // routed call.
        QCOMPARE(json::string(s.lastBody(qdlflow::kWrapperPath)["p_conversation_id"]), QStringLiteral("c002"));
        QCOMPARE(entry.conversationId, QStringLiteral("c002"));
        QVERIFY(log.contains(QStringLiteral(
            "[RelanceAPI] relance schema unavailable through PostgREST, using chat wrapper fallback (queue_delay_upsert_from_conversation_v1)")));
        s.stop();
    }

    // Each row spoils one half of the label: the first has an id under the wrong name, the second
    // the right name without an id.
    void anAnswerTheBackendDidNotConfirmIsRefused_data() {
        QTest::addColumn<QString>("labelName");
        QTest::addColumn<QString>("labelId");
        QTest::newRow("another label") << "Relance" << "lab-1";
        QTest::newRow("no label id") << "Queue Delay" << "";
    }
    void anAnswerTheBackendDidNotConfirmIsRefused() {
        QFETCH(QString, labelName);
        QFETCH(QString, labelId);
        qdlflow::QueueStandin s;
        QVERIFY(s.startQueue());
        // Takes the place of the action function in the "relance" schema, so the answer below
        // reaches the repository instead of a real save.
        s.server->onRpc(
            QStringLiteral("kavelin_workspace_qdl_action_v1"),
            [labelName, labelId](const standin::Request &) {
                // Id, workspace, conversation and status all fit the request, which leaves the
                // label as the one reason to refuse.
                Json answer{{"id", "e1"}, {"workspace_id", kScreenWorkspace}, {"conversation_id", "c001"}, {"status", "active"},
                            {"queue_delay_label_payload", Json{{"name", labelName}}}};
                // An empty column leaves the key out of the answer altogether instead of sending
                // an empty id.
                if (!labelId.isEmpty()) answer["queue_delay_label_id"] = labelId;
                return standin::Response::json(answer);
            },
            QStringLiteral("relance"));
        const std::exception_ptr error = awaitError(s.repository()->upsertQueueDelayFromConversation(qdlflow::upsert(QStringLiteral("c001"))));
        // A null pointer here would mean the save was accepted. It has to be ruled out before the
        // rethrow, because rethrowing a null exception_ptr is undefined.
        QVERIFY(error);
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("KAVELIN_QDL_SAVE_UNCONFIRMED"));
        }
        s.stop();
    }

    void productsComeFromTheWorkspaceCatalogueOrThePricingProduct() {
        qdlflow::QueueStandin s;
        QVERIFY(s.startQueue());
        const auto repository = s.repository();
        QStringList names;
        for (const QueueDelayProductOption &o : await(repository->fetchProductOptions(QStringLiteral("c001"), false))) names << o.name;
        // The names come back sorted, although the table lists Crème Karité first.
        QCOMPARE(names, (QStringList{"Coffret Oud", "Crème Karité", "Pack Éclat"}));
        // The lower-case "pack" finds "Pack Éclat", so the search ignores letter case. One of
        // three products matches, and with no further hits the page reports no more.
        const QueueDelayProductSearchPage page = await(repository->searchProductOptions(QStringLiteral("pack"), std::nullopt, QStringLiteral("c001"), false));
        QCOMPARE(page.products.size(), 1);
        QCOMPARE(page.products.first().name, QStringLiteral("Pack Éclat"));
        // The label is built from the product's price row: the amount 15000 is grouped in
        // thousands and followed by its currency.
        QCOMPARE(page.products.first().unitPriceLabel(), QStringLiteral("15 000 FCFA"));
        QVERIFY(!page.hasMore);
        // A "galbern" catalogue hands over to the pricing product's list, through the routed call.
        s.server->setTable(QStringLiteral("workspace_catalog_settings"),
                           Json::array({Json{{"workspace_id", kScreenWorkspace}, {"catalog_mode", "galbern"}}}), kScreenChat,
                           {QStringLiteral("workspace_id")});
        // The list is reused, and without clearing it the three names from the first part would
        // still be in it.
        names.clear();
        // No workspace product contains "forma", so a hit can come only from the other list.
        for (const QueueDelayProductOption &o : await(repository->searchProductOptions(QStringLiteral("forma"), std::nullopt, QStringLiteral("c001"), false)).products)
            names << o.name;
        QCOMPARE(names, QStringList{"Formation QVTR 2026"});
        // The recorded operation shows that this search went out as a routed call and was not
        // answered from the workspace's product table.
        QCOMPARE(json::string(s.lastBody(qdlflow::kActionPath)["p_operation"]), QStringLiteral("workspace_qdl_products_v1"));
        s.stop();
    }
};

KAVELIN_TEST(QueueDelayFlowTest)
#include "queue_delay_flow_test.moc"
