#include "actions_fixture.h"
#include "support/test_registry.h"

#include "supabase/errors.h"
#include "workspace_actions/kavelin_label_catalog.h"

#include <QTest>
#include <functional>

using namespace actionstest;
using namespace kavelin::workspace_actions;

namespace commandstest {

const QString kHerve = QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000007");   // legacy member, Yaoundé
const QString kSandrine = QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000008"); // profile, Yaoundé
// The signed-in agent's own id in Yaoundé, which taking over a conversation there has to return.
const QString kMineYaounde = QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000002");
const QString kUrgent = QStringLiteral("5b1e0c1a-0000-4000-8000-000000000001");
const QString kCommande = QStringLiteral("5b1e0c1a-0000-4000-8000-000000000002");
// Well formed, so it passes the local id check, but it matches no stored row. It serves both as an
// unknown conversation and as an unknown label.
const QString kMissing = QStringLiteral("5b1e0c1a-0000-4000-8000-0000000000ff");

// Turns the outcome of awaitError() into text: a null pointer gives "ok", an HTTP refusal gives
// its status, such as "http 403", a database error gives "rpc " and its code, and other standard
// exceptions give their message.
QString failure(std::exception_ptr error) {
    if (!error) return QStringLiteral("ok");
    try {
        // The handlers go from specific to general. With std::exception first, an exception
        // derived from it would lose its status or code.
        std::rethrow_exception(error);
    } catch (const supabase::FunctionException &failure) {
        return QStringLiteral("http %1").arg(failure.status);
    } catch (const supabase::PostgrestException &failure) {
        return QStringLiteral("rpc ") + failure.code;
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    }
}

// Keeps the object's own order. The expected lists run mode, workspace_id, conversation_id, which
// is not alphabetical, so comparing them checks the order of the fields as well.
QStringList keys(const Json &object) {
    QStringList out;
    for (auto it = object.begin(); it != object.end(); ++it) out << QString::fromStdString(it.key());
    return out;
}

// Gives every kind of value a text, so one expected string fits all columns: true becomes "true",
// 1 becomes "1" and a list becomes its JSON. A stored null and the string "null" look the same
// here.
QString column(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    if (value.is_null()) return QStringLiteral("null");
    if (value.is_string()) return json::string(value);
    return QString::fromUtf8(json::dump(value));
}

QStringList labelNames(const QList<KavelinWorkspaceLabel> &labels) {
    QStringList out;
    for (const KavelinWorkspaceLabel &label : labels) out << label.name;
    return out;
}

} // namespace commandstest

// Every conversation command and catalogue write against the seeded stand-in: the request it
// sends, the rights the backend checks and what it changes.
class CommandsTest final : public QObject {
    Q_OBJECT
private slots:
    // The cases share one conversation and run in order, so a case starts from what the earlier
    // ones left: unarchive finds the conversation archived, and unblock finds it blocked. Moving a
    // case changes what it proves.
    void eachCommandSendsItsRequestAndChangesTheConversation() {
        using namespace commandstest;
        struct Case {
            const char *name;
            // The commands differ in argument order: archiveConversation takes the workspace
            // first, deleteConversationRequest the conversation. Both are QString, so a swap still
            // compiles.
            std::function<Task<void>(KavelinWorkspaceActionsService &, QString conversation)> run;
            const char *path; // where the request goes
            QStringList sent; // its keys
            // Null for a command that must change no row, as with purge.
            const char *column;
            // The text "set" accepts any value except null, for a column whose exact value the
            // case does not fix.
            QString after; // the conversation's column afterwards
        };
        const QString ws = QString::fromLatin1(kYaounde);
        // Bodies sent to the function name their operation in mode. The RPC bodies have no such
        // key, because there the path names the operation.
        const QStringList command{QStringLiteral("mode"), QStringLiteral("workspace_id"), QStringLiteral("conversation_id")};
        const QStringList rpc{QStringLiteral("p_workspace_id"), QStringLiteral("p_conversation_id")};
        // The third argument of assignConversation picks the route. A blank one sends agent_id to
        // the function and sets assigned_agent_id, while a profile id goes to the RPC as
        // p_profile_id and sets assigned_profile_id.
        const QList<Case> cases{
            {"assign a member", [ws](auto &s, QString c) { return s.assignConversation(kHerve, c, QStringLiteral("  "), ws); },
             kFunctionPath, command + QStringList{QStringLiteral("agent_id")}, "assigned_agent_id", kHerve},
            {"assign a profile", [ws](auto &s, QString c) { return s.assignConversation(kSandrine, c, kSandrine, ws); },
             "/rest/v1/rpc/kavelin_uid_assign_conversation_v2", rpc + QStringList{QStringLiteral("p_profile_id")},
             "assigned_profile_id", kSandrine},
            {"unassign", [ws](auto &s, QString c) { return s.unassignConversation(ws, c); }, kFunctionPath, command,
             "assigned_agent_id", QStringLiteral("null")},
            {"archive", [ws](auto &s, QString c) { return s.archiveConversation(ws, c); }, kFunctionPath, command, "archived",
             QStringLiteral("true")},
            {"unarchive", [ws](auto &s, QString c) { return s.unarchiveConversation(ws, c); }, kFunctionPath, command,
             "archived", QStringLiteral("false")},
            {"block", [ws](auto &s, QString c) { return s.blockWhatsappNumber(ws, c); }, kFunctionPath, command, "is_blocked",
             QStringLiteral("true")},
            {"unblock", [ws](auto &s, QString c) { return s.unblockWhatsappNumber(ws, c); }, kFunctionPath, command,
             "is_blocked", QStringLiteral("false")},
            {"deletion request", [ws](auto &s, QString c) { return s.deleteConversationRequest(c, ws); }, kFunctionPath,
             command + QStringList{QStringLiteral("confirm")}, "deletion_requested_at", QStringLiteral("set")},
            {"blacklist", [ws](auto &s, QString c) { return s.blacklistAdd(ws, c); },
             "/rest/v1/rpc/kavelin_confidential_support_blacklist_conversation_v2", rpc + QStringList{QStringLiteral("p_reason")},
             "is_blacklisted", QStringLiteral("true")},
            {"unblacklist", [ws](auto &s, QString c) { return s.blacklistRemove(ws, c); },
             "/rest/v1/rpc/kavelin_confidential_support_unblacklist_conversation_v2", rpc + QStringList{QStringLiteral("p_reason")},
             "is_blacklisted", QStringLiteral("false")},
            {"unread", [ws](auto &s, QString c) { return s.setConversationUnread(c, true, ws); },
             "/rest/v1/rpc/kavelin_workspace_conversation_unread_set_v1", rpc + QStringList{QStringLiteral("p_unread")},
             "unread_count", QStringLiteral("1")},
            {"read", [ws](auto &s, QString c) { return s.setConversationUnread(c, false, ws); },
             "/rest/v1/rpc/kavelin_workspace_conversation_unread_set_v1", rpc + QStringList{QStringLiteral("p_unread")},
             "unread_count", QStringLiteral("0")},
            {"finish expired", [ws](auto &s, QString c) { return s.finishExpiredWhatsappConversation(c, ws); },
             "/rest/v1/rpc/kavelin_workspace_finish_expired_v1", rpc, "status", QStringLiteral("done")},
            {"purge", [ws](auto &s, QString c) { return s.purgeConversationCache(ws, c); }, kFunctionPath, command, nullptr, {}},
        };
        ActionsFixture fx;
        QVERIFY(fx.start());
        // Finishing an expired conversation is refused outside the whatsapp channel, and an unread
        // count of 0 gives the unread case a known start.
        const QString conversation = fx.conversation(kYaounde, [](const Json &row) {
            return json::string(json::member(row, "channel")) == QLatin1String("whatsapp") && json::member(row, "unread_count") == Json(0);
        });
        QVERIFY(!conversation.isEmpty());
        for (const Case &c : cases) {
            // Both logs are emptied for each case, so the counts below belong to this command
            // alone.
            fx.server->clearRequests();
            fx.changes.clear();
            QVERIFY2(!awaitError(c.run(*fx.service, conversation)), c.name);
            const QList<Json> bodies = fx.bodiesTo(c.path);
            QVERIFY2(bodies.size() == 1, c.name);
            QCOMPARE(keys(bodies.first()), c.sent);
            // Together with the single body found at c.path, a total of one shows that the command
            // makes no follow-up read or second write.
            QCOMPARE(fx.server->requests().size(), 1); // one request and nothing else
            if (!c.column) {
                // Checks the changes of every table, not only those of conversations.
                QCOMPARE(fx.changes.size(), 0);
                continue;
            }
            // Exactly one change to conversations is expected; changes to other tables are not
            // counted here.
            QVERIFY2(fx.changesOf("conversations") == 1, c.name);
            const QString now = column(fx.row("conversations", conversation), c.column);
            QVERIFY2(c.after == QLatin1String("set") ? now != QLatin1String("null") : now == c.after,
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), column(fx.row("conversations", conversation), c.column))));
        }
        // The loop compared only the keys. This sends the deletion request again, for the same
        // conversation, to check two values: confirm has to be the boolean true, and mode has to
        // name the deletion request.
        const QList<Json> deletion = [&fx, &conversation]() {
            fx.server->clearRequests();
            await(fx.service->deleteConversationRequest(conversation, QString::fromLatin1(kYaounde)));
            return fx.bodiesTo(kFunctionPath);
        }();
        QVERIFY((json::member(deletion.first(), "confirm")) == (Json(true)));
        QVERIFY((json::member(deletion.first(), "mode")) == (Json("delete_conversation_request")));
    }

    // takeConversation() is given no agent id, so the agent it returns has to come from the
    // backend's answer. The seeded server names the caller's membership in Yaoundé, and the stored
    // row has to agree with it.
    void theTakeOverNamesTheCallerAndRefusesAnAgentWhoMayNotOwn() {
        using namespace commandstest;
        ActionsFixture fx;
        QVERIFY(fx.start());
        const QString conversation = fx.conversation(kYaounde);
        const KavelinSupportAgent agent = await(fx.service->takeConversation(QString::fromLatin1(kYaounde), conversation));
        QCOMPARE(agent.agentId, kMineYaounde);
        QCOMPARE(column(fx.row("conversations", conversation), "assigned_agent_id"), kMineYaounde);

        // An ok of true does not suffice. A missing agent, an inactive one and one with an
        // archived_at date all end in the same error, the last even though is_active is true.
        for (const char *answer : {R"({"ok":true})", R"({"ok":true,"agent":{"agent_id":"a","is_active":false}})",
                                   R"({"ok":true,"agent":{"agent_id":"a","is_active":true,"archived_at":"2026-01-01"}})"}) {
            const Json body = Json::parse(answer);
            // The handler keeps its own copy of the body, because it stays on the server after
            // this pass of the loop ends.
            fx.server->onFunction(QString::fromLatin1(KavelinWorkspaceActionTransport::kFunction),
                                  [body](const standin::Request &) { return standin::Response::json(body); });
            QCOMPARE(failure(awaitError(fx.service->takeConversation(QString::fromLatin1(kYaounde), conversation))),
                     QStringLiteral("Current workspace agent unavailable"));
        }
    }

    // An agent of Douala may take, label (and so write the workspace's labels, as its `can_label`
    // says) and unassign; archive, block and deletion are for managers, and another workspace's
    // counts are refused. A bad id is refused before anything is sent.
    void rightsAndIdsAreChecked() {
        using namespace commandstest;
        ActionsFixture fx;
        QVERIFY(fx.start());
        const QString ws = QString::fromLatin1(kDouala);
        const QString conversation = fx.conversation(kDouala);
        // The three manager commands reach the server, which refuses them with status 403; the
        // service does not stop them beforehand.
        QCOMPARE(failure(awaitError(fx.service->archiveConversation(ws, conversation))), QStringLiteral("http 403"));
        QCOMPARE(failure(awaitError(fx.service->blockWhatsappNumber(ws, conversation))), QStringLiteral("http 403"));
        QCOMPARE(failure(awaitError(fx.service->deleteConversationRequest(conversation, ws))), QStringLiteral("http 403"));
        QCOMPARE(failure(awaitError(fx.service->labelUpsert(QStringLiteral("#22D3EE"), QStringLiteral("Neuve"), ws))),
                 QStringLiteral("ok"));
        QCOMPARE(failure(awaitError(fx.service->unassignConversation(ws, conversation))), QStringLiteral("ok"));
        // The same agent gets 403 for an existing conversation but conversation_not_found for an
        // unknown one, so existence is checked before the right to archive. The text has no "http"
        // prefix, so it did not come from a FunctionException.
        QCOMPARE(failure(awaitError(fx.service->archiveConversation(ws, kMissing))), QStringLiteral("conversation_not_found"));
        // This id is well formed, so it passes the local check and the refusal comes from the
        // server.
        QCOMPARE(failure(awaitError(fx.service->labelCounts(QString::fromLatin1("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a00ff")))),
                 QStringLiteral("http 403"));

        // Emptied here so that the last check of the test can prove that none of the bad ids below
        // caused a request.
        fx.server->clearRequests();
        const QString invalid = QString::fromLatin1(KavelinWorkspaceActionsService::kInvalidId);
        QCOMPARE(failure(awaitError(fx.service->archiveConversation(ws, QStringLiteral("c-1")))), invalid);
        QCOMPARE(failure(awaitError(fx.service->capabilities(QStringLiteral("ws"), std::nullopt))), invalid);
        QCOMPARE(failure(awaitError(fx.service->assignConversation(QStringLiteral("a 1"), conversation, std::nullopt, ws))), invalid);
        // A bad label id refuses the whole call even though the conversation and workspace ids are
        // valid.
        QCOMPARE(failure(awaitError(fx.service->setConversationLabelsConfirmed(conversation, {QStringLiteral("x")}, ws))), invalid);
        QCOMPARE(failure(awaitError(fx.service->finishExpiredWhatsappConversation(QString(), ws))), invalid);
        // A blank conversation id given to blacklistAdd fails with its own message, not with
        // kInvalidId as in the calls above.
        QCOMPARE(failure(awaitError(fx.service->blacklistAdd(ws, QStringLiteral("  ")))), QStringLiteral("value: must not be empty"));
        QVERIFY(fx.server->requests().isEmpty());
    }

    void readsOfTheSeededWorkspace() {
        using namespace commandstest;
        ActionsFixture fx;
        QVERIFY(fx.start());
        // A blank conversation id counts as none: the keys checked below hold only mode and
        // workspace_id.
        const KavelinActionCapabilities agent = await(fx.service->capabilities(QString::fromLatin1(kDouala), QStringLiteral("  ")));
        const KavelinActionCapabilities owner = await(fx.service->capabilities(QString::fromLatin1(kYaounde)));
        // One user is behind both answers. The rights follow the role in the workspace asked
        // about: agent in Douala, owner in Yaoundé.
        QVERIFY(agent.canReply && agent.canLabel && !agent.canArchive && !agent.canDeleteRequest);
        QVERIFY(owner.canArchive && owner.canBlock && owner.canDeleteRequest);
        // The Douala request is the first in the log, because its answer was awaited before the
        // Yaoundé call was made.
        QCOMPARE(commandstest::keys(fx.bodiesTo(kFunctionPath).first()),
                 (QStringList{QStringLiteral("mode"), QStringLiteral("workspace_id")}));

        const QList<KavelinSupportAgent> agents = await(fx.service->agentsList(QString::fromLatin1(kYaounde)));
        QStringList keys;
        for (const KavelinSupportAgent &a : agents) keys << a.identityKey();
        // The agent with a profile is keyed with the prefix "profile:", the legacy member by the
        // bare id, so the two kinds of id stay apart in one list.
        QVERIFY(keys.contains(QStringLiteral("profile:") + kSandrine));
        QVERIFY(keys.contains(kHerve));
        for (const KavelinSupportAgent &a : agents) QVERIFY(a.isSelectable());

        // The counts are those of the model, every label of the workspace included.
        const QHash<QString, qint64> counts = await(fx.service->labelCounts(QString::fromLatin1(kDouala)));
        // Counts the label again from the stored conversations, so the expected number follows the
        // seed. The loop takes rows of every workspace and so relies on this label being used in
        // Douala alone.
        qint64 urgent = 0;
        for (const Json &row : fx.server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat")))
            for (const Json &id : json::member(row, "label_ids"))
                if (json::string(id) == kUrgent) ++urgent;
        // The default of -1 keeps a missing entry from passing as a count of zero.
        QCOMPARE(counts.value(kUrgent, -1), urgent);
        QCOMPARE(counts.size(), int(await(fx.service->labelsList(QString::fromLatin1(kDouala))).size()));
    }

    // A label write succeeds only if the answer lists the labels that are now set. The seeded
    // server shows the normal path first, then replaced answers show what counts as confirmation.
    void labelsAreSetOnlyWhenConfirmed() {
        using namespace commandstest;
        ActionsFixture fx;
        QVERIFY(fx.start());
        const QString ws = QString::fromLatin1(kDouala);
        const QString conversation = fx.conversation(kDouala);
        const QList<KavelinWorkspaceLabel> set =
            await(fx.service->setConversationLabelsConfirmed(conversation, {kCommande, kUrgent}, ws));
        QCOMPARE(labelNames(set), (QStringList{QStringLiteral("Commande"), QStringLiteral("Urgent")}));
        // The column holds compact JSON, so the expected text has no spaces, and the ids have to
        // be stored in the order in which they were given.
        QCOMPARE(column(fx.row("conversations", conversation), "label_ids"),
                 QStringLiteral(R"(["%1","%2"])").arg(kCommande, kUrgent));
        QCOMPARE(labelNames(await(fx.service->conversationLabelsGet(conversation, ws))), labelNames(set));
        // An unknown but well-formed label id goes to the server, and its reason becomes the error
        // text.
        QCOMPARE(failure(awaitError(fx.service->setConversationLabelsConfirmed(conversation, {kMissing}, ws))),
                 QStringLiteral("label_not_found"));

        struct Answer {
            const char *body;
            const char *outcome;
        };
        // Confirmation means that labels is an array. A missing one or an object fails despite the
        // ok, while an empty array confirms an empty set.
        for (const Answer &a : {Answer{R"({"ok":true})", "LABEL_WRITE_UNCONFIRMED"},
                                Answer{R"({"ok":true,"labels":{"label_id":"x"}})", "LABEL_WRITE_UNCONFIRMED"},
                                Answer{R"({"ok":true,"labels":[]})", "ok"}}) {
            const Json body = Json::parse(a.body);
            fx.server->onFunction(QString::fromLatin1(KavelinWorkspaceActionTransport::kFunction),
                                  [body](const standin::Request &) { return standin::Response::json(body); });
            QCOMPARE(failure(awaitError(fx.service->setConversationLabelsConfirmed(conversation, {}, ws))),
                     QString::fromLatin1(a.outcome));
        }
        // Reading is more lenient than writing: the same wrong shape, an object instead of an
        // array, gives an empty list here and no error.
        fx.server->onFunction(QString::fromLatin1(KavelinWorkspaceActionTransport::kFunction), [](const standin::Request &) {
            return standin::Response::json(Json::parse(R"({"ok":true,"labels":{"a":1}})"));
        });
        QVERIFY(await(fx.service->conversationLabelsGet(conversation, ws)).isEmpty());
    }

    void theCatalogueIsConfirmedByItsContract() {
        using namespace commandstest;
        ActionsFixture fx;
        QVERIFY(fx.start());
        // The catalogue is read by a free function over the transport, not through the service,
        // which is why the fixture exposes the transport.
        const QList<KavelinWorkspaceLabel> catalogue =
            await(kavelinWorkspaceLabelCatalog(*fx.transport, QString::fromLatin1(kDouala)));
        const QStringList names = labelNames(catalogue);
        QVERIFY(names.contains(QStringLiteral("Urgent")));
        QVERIFY(!names.contains(QStringLiteral("urgent "))); // the workspace's own hides it
        QVERIFY(names.contains(QStringLiteral("Queue Delay")));
        QVERIFY(kavelinQueueDelayLabelId(catalogue).has_value());

        // Each answer breaks one condition: an older contract version, no version, ok as a string,
        // labels as an object, and an array around the whole answer. All five give the same error,
        // so an empty catalogue cannot be confused with an unconfirmed one.
        for (const char *answer : {R"({"ok":true,"catalog_contract_version":"kavelin_label_catalog_v1","labels":[]})",
                                   R"({"ok":true,"labels":[]})",
                                   R"({"ok":"true","catalog_contract_version":"kavelin_label_catalog_v2","labels":[]})",
                                   R"({"ok":true,"catalog_contract_version":"kavelin_label_catalog_v2","labels":{}})",
                                   R"([{"ok":true}])"}) {
            const Json body = Json::parse(answer);
            // This RPC is replaced under the schema chat, named explicitly, while the
            // finish_expired replacements further down use the default.
            fx.server->onRpc(
                QStringLiteral("kavelin_workspace_labels_catalog_v2"),
                [body](const standin::Request &) { return standin::Response::json(body); }, QStringLiteral("chat"));
            QCOMPARE(failure(awaitError(kavelinWorkspaceLabelCatalog(*fx.transport, QString::fromLatin1(kDouala)))),
                     QStringLiteral("LABEL_CATALOG_UNCONFIRMED"));
        }
        // Once the envelope is confirmed, bad entries are skipped one at a time: the label with an
        // empty id and the bare 7 drop out, and Kept remains.
        const Json confirmed = Json::parse(
            R"({"ok":true,"catalog_contract_version":"kavelin_label_catalog_v2",
                "labels":[{"label_id":"","name":"Sans id"},{"label_id":"k1","name":"Kept","source":"kavelin"},7]})");
        fx.server->onRpc(
            QStringLiteral("kavelin_workspace_labels_catalog_v2"),
            [confirmed](const standin::Request &) { return standin::Response::json(confirmed); }, QStringLiteral("chat"));
        QCOMPARE(labelNames(await(kavelinWorkspaceLabelCatalog(*fx.transport, QString::fromLatin1(kDouala)))),
                 QStringList{QStringLiteral("Kept")});
    }

    void countsAreAllOrNothing() {
        ActionsFixture fx;
        // No seed is needed, since the replaced handler answers every call this test makes to the
        // function.
        QVERIFY(fx.start(false));
        // The handler shares this pointer and reads it at each request, so assigning a new value
        // changes the next reply without replacing the handler.
        auto answer = std::make_shared<Json>();
        fx.server->onFunction(QString::fromLatin1(KavelinWorkspaceActionTransport::kFunction),
                              [answer](const standin::Request &) { return standin::Response::json(*answer); });
        *answer = Json::parse(R"({"ok":true,"labels":[{"label_id":"a","conversation_count":3},
                                                      {"label_id":"b","conversation_count":2.0},
                                                      {"label_id":"c","conversation_count":7.9}]})");
        // Fractions are cut, not rounded: 2.0 becomes 2 and 7.9 becomes 7.
        const QHash<QString, qint64> counts = await(fx.service->labelCounts(QString::fromLatin1(kDouala)));
        QCOMPARE(counts, (QHash<QString, qint64>{{QStringLiteral("a"), 3}, {QStringLiteral("b"), 2}, {QStringLiteral("c"), 7}}));
        // One unusable count discards the whole answer, the valid 3 for label a included. A number
        // written as a string is refused just like null.
        for (const char *bad : {R"("4")", "null"}) {
            *answer = Json::parse(std::string(R"({"ok":true,"labels":[{"label_id":"a","conversation_count":3},{"label_id":"d","conversation_count":)") +
                                  bad + "}]}");
            QCOMPARE(commandstest::failure(awaitError(fx.service->labelCounts(QString::fromLatin1(kDouala)))),
                     QStringLiteral("KAVELIN_LABEL_COUNTS_UNAVAILABLE"));
        }
        *answer = Json::parse(R"({"ok":true,"labels":[{"label_id":"a"}]})");
        // An absent count fails too, rather than being read as 0.
        QCOMPARE(commandstest::failure(awaitError(fx.service->labelCounts(QString::fromLatin1(kDouala)))),
                 QStringLiteral("KAVELIN_LABEL_COUNTS_UNAVAILABLE"));
    }

    // A refusal the function answers instead of raising does not count as done.
    void finishingAnExpiredConversationReadsItsAnswer() {
        ActionsFixture fx;
        QVERIFY(fx.start());
        // A conversation from another channel makes the seeded server itself refuse, and the
        // reason it gives becomes the error text.
        const QString web = fx.conversation(kYaounde, [](const Json &row) {
            return json::string(json::member(row, "channel")) != QLatin1String("whatsapp");
        });
        QCOMPARE(commandstest::failure(awaitError(fx.service->finishExpiredWhatsappConversation(web, QString::fromLatin1(kYaounde)))),
                 QStringLiteral("not_whatsapp"));
        // The stored row is read as well, to show that the refusal left the status short of done.
        QVERIFY(commandstest::column(fx.row("conversations", web), "status") != QLatin1String("done"));
        // A refusal that gives no reason falls back to a fixed text.
        fx.server->onRpc(QStringLiteral("kavelin_workspace_finish_expired_v1"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", false}});
        });
        QCOMPARE(commandstest::failure(awaitError(fx.service->finishExpiredWhatsappConversation(web, QString::fromLatin1(kYaounde)))),
                 QStringLiteral("Action refusee"));
        // A null answer carries no refusal, so it counts as done.
        fx.server->onRpc(QStringLiteral("kavelin_workspace_finish_expired_v1"),
                         [](const standin::Request &) { return standin::Response::json(nullptr); });
        QCOMPARE(commandstest::failure(awaitError(fx.service->finishExpiredWhatsappConversation(web, QString::fromLatin1(kYaounde)))),
                 QStringLiteral("ok"));
    }

    void catalogueWrites() {
        using namespace commandstest;
        ActionsFixture fx;
        QVERIFY(fx.start());
        const QString ws = QString::fromLatin1(kYaounde);
        await(fx.service->labelUpsert(QStringLiteral("#14B8A6"), QStringLiteral("Nouveau"), ws));
        // Without an id the request's label_id reads as null, and the server creates a label.
        QVERIFY((json::member(fx.bodiesTo(kFunctionPath).last(), "label_id")) == (Json(nullptr)));
        QList<KavelinWorkspaceLabel> labels = await(fx.service->labelsList(ws));
        // The later calls need the new label's id, so the label is looked up by name in a fresh
        // list.
        const auto created = std::find_if(labels.begin(), labels.end(),
                                          [](const KavelinWorkspaceLabel &l) { return l.name == QLatin1String("Nouveau"); });
        // Checked before it is dereferenced. The iterator points into labels, so that list must
        // not be reassigned until the label has been deleted.
        QVERIFY(created != labels.end());
        // With an id, the same call edits the existing label instead of adding one.
        await(fx.service->labelUpsert(QStringLiteral("#000000"), QStringLiteral("Renommé"), ws, created->id));
        QCOMPARE(column(fx.row("labels", created->id), "name"), QStringLiteral("Renommé"));
        await(fx.service->labelDelete(created->id, ws));
        QVERIFY(fx.row("labels", created->id).is_null());

        // A new reply goes everywhere, first and active; an edit keeps its own.
        await(fx.service->quickReplyUpsert(QStringLiteral("Merci pour votre commande."), {}, std::nullopt,
                                           QStringLiteral("/merci-cmd"), QStringLiteral("Merci commande"), ws));
        // The log is not cleared in this test, so last() is the newest body sent to the function
        // and is read before the next service call.
        Json sent = fx.bodiesTo(kFunctionPath).last();
        QVERIFY((json::member(sent, "channel")) == (Json("all")));
        QVERIFY((json::member(sent, "sort_order")) == (Json(0)));
        QVERIFY((json::member(sent, "is_active")) == (Json(true)));
        // The search finds the reply by its shortcut without the leading slash, and the size check
        // makes sure that first() has an element.
        QList<KavelinQuickReply> replies = await(fx.service->quickRepliesList(ws, QStringLiteral("merci-cmd")));
        QCOMPARE(replies.size(), 1);
        KavelinQuickReply existing = replies.first();
        // The three values differ from the defaults all, 0 and true, so an edit that fell back to
        // the defaults would show up below.
        existing.channel = QStringLiteral("members");
        existing.sortOrder = 5;
        existing.isActive = false;
        const Json media = Json{{"bucket", "kavelin-workspace-media"}, {"path", "a/b/ready.jpg"}, {"type", "image"}};
        // The channel, sort order and active flag have no arguments of their own here; they travel
        // in the existing reply passed last.
        await(fx.service->quickReplyUpsert(QStringLiteral("Merci !"), {media}, existing.id, existing.shortcut, existing.title,
                                           ws, existing));
        sent = fx.bodiesTo(kFunctionPath).last();
        QVERIFY((json::member(sent, "channel")) == (Json("members")));
        QVERIFY((json::member(sent, "sort_order")) == (Json(5)));
        QVERIFY((json::member(sent, "is_active")) == (Json(false)));
        // The reply is read back from the server, so the checks cover what was stored as well as
        // what was sent.
        const KavelinQuickReply saved = await(fx.service->quickRepliesList(ws, QStringLiteral("merci-cmd"))).first();
        QCOMPARE(saved.body, QStringLiteral("Merci !"));
        QCOMPARE(saved.channel, QStringLiteral("members"));
        QVERIFY(!saved.isActive);
        QCOMPARE(saved.media.size(), 1);
        await(fx.service->quickReplyDelete(saved.id, ws));
        QVERIFY(await(fx.service->quickRepliesList(ws, QStringLiteral("merci-cmd"))).isEmpty());
    }
};

KAVELIN_TEST(CommandsTest)
#include "commands_test.moc"
