#include "message_actions_fixture.h"
#include "support/test_registry.h"

#include "inbox_outbox/kavelin_mature_composer_transport.h"
#include "standin/rpc/send_rpcs.h"

#include <QTest>

using namespace kavelin::mature_workspace;
using namespace kavelin::message_actions;
using namespace messageactionstest;

namespace forwardtest {

// A request to a path outside this list is not counted as a send, so a new send path must be added
// here or the counts below miss it.
const QStringList kRoads{QStringLiteral("/functions/v1/wa-send"), QStringLiteral("/functions/v1/meta-messenger-send"),
                         QStringLiteral("/rest/v1/rpc/kavelin_workspace_message_send_v1")};

// One send as a road received it.
struct Sent {
    QString conversationId, clientId, type, text;
    Json media;
};

// Returns the sends in the order the server logged them, which lets the tests check order by
// index. The log holds everything since the last clearRequests(), so tests clear it just before
// forwarding.
QList<Sent> sends(const ActionsFixture &f) {
    QList<Sent> sent;
    for (const standin::Request &request : f.server->requests()) {
        if (!kRoads.contains(request.path)) continue;
        const Json body = request.json().value_or(Json());
        // Typing signals use the same path as messages and differ only by their operation;
        // counted, they would inflate the number of sends.
        if (textOf(body, "operation") == QLatin1String("typing")) continue;
        // The RPC names its parameters with a p_ prefix and calls the client id p_message_id,
        // while the two functions use plain names. Both shapes end in the same Sent, so the
        // assertions need not know which road was taken.
        const bool rpc = request.path.contains(QLatin1String("/rpc/"));
        sent.append(Sent{textOf(body, rpc ? "p_conversation_id" : "conversation_id"),
                         textOf(body, rpc ? "p_message_id" : "client_message_id"), textOf(body, rpc ? "p_type" : "type"),
                         textOf(body, rpc ? "p_body" : "text"), json::member(body, rpc ? "p_media" : "media")});
    }
    return sent;
}

// Fills only what these tests need of an inbox row. A conversation without a customer name is
// titled with the first eight characters of its id; `hidden` marks the row as one the picker must
// not offer.
KavelinWorkspaceInboxItem row(const Json &conversation, bool hidden = false) {
    KavelinWorkspaceConversationFields fields;
    fields.id = textOf(conversation, "id");
    fields.channel = textOf(conversation, "channel");
    fields.title = textOf(conversation, "customer_name").isEmpty() ? fields.id.left(8) : textOf(conversation, "customer_name");
    fields.confidentialProjection.workspaceId = QString::fromLatin1(kDouala);
    fields.confidentialProjection.hiddenUntilReply = hidden;
    KavelinWorkspaceInboxItem item;
    item.conversation = KavelinWorkspaceConversation(fields);
    return item;
}

// The Douala conversations the local agent may write in (nobody's or theirs), of channels
// other than WhatsApp (whose window and pre-flight are the send road's own business).
QList<KavelinWorkspaceInboxItem> writableRows(const ActionsFixture &f, int count) {
    // The workspace must match as well as the email. If no agent row matches, the id stays empty
    // and only unassigned conversations pass the owner check below.
    QString agentId;
    for (const Json &agent : f.server->tableRows(QStringLiteral("agents"), QStringLiteral("chat")))
        if (textOf(agent, "email") == QLatin1String("agent@kavelin.test") && textOf(agent, "workspace_id") == QLatin1String(kDouala))
            agentId = textOf(agent, "id");
    QList<KavelinWorkspaceInboxItem> rows;
    for (const Json &c : f.server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat"))) {
        if (textOf(c, "workspace_id") != QLatin1String(kDouala) || textOf(c, "channel") == QLatin1String("whatsapp")) continue;
        const QString owner = textOf(c, "assigned_agent_id");
        if (!owner.isEmpty() && owner != agentId) continue;
        rows.append(row(c));
        if (rows.size() == count) break;
    }
    // May hold fewer rows than asked for; begin() turns that into a failure.
    return rows;
}

// Plain coroutines: a coroutine lambda taking a class by value is not safe with this compiler.
Task<bool> sendThrough(std::shared_ptr<KavelinWorkspaceComposerTransport> road, KavelinForwardSendRequest r) {
    // The braces fill the request by position, so this order has to follow the fields of
    // KavelinWorkspaceSendRequest.
    KavelinWorkspaceSendRequest send{r.channel, r.clientMessageId, r.conversationId, r.media, r.text, r.type, r.workspaceId};
    const KavelinWorkspaceSendOutcome outcome = co_await road->sendWithOutcome(std::move(send));
    co_return outcome.accepted;
}

// Stands in for a dialog: the choice is already made when the coroutine starts. The list is taken
// by value, so it lives in the coroutine's frame.
Task<QList<KavelinForwardTarget>> ready(QList<KavelinForwardTarget> targets) { co_return targets; }

// The environment's lambdas hold a pointer to this fixture, so it must stay in place for as long
// as the controller may call them.
struct ForwardFixture : ActionsFixture {
    QList<KavelinWorkspaceInboxItem> rows;
    std::shared_ptr<KavelinWorkspaceComposerTransport> transport;
    // How many of the offered targets the picker returns: with 2, three messages make six sends;
    // with 0, the picker behaves as if closed without a choice.
    int chooseFirst = 2;
    QList<QList<KavelinForwardTarget>> offered;

    // The order counts: the rows come from the started server, the transport takes the started
    // client, and forwardEnvironment() copies the transport pointer, so it must exist before
    // update(). Exactly six rows are required because tests index into them.
    bool begin() {
        if (!start()) return false;
        rows = writableRows(*this, 6);
        transport = std::make_shared<KavelinWorkspaceComposerTransport>(client.get(), clock);
        controller->update(forwardEnvironment());
        return rows.size() == 6;
    }
    KavelinMessageActionsEnvironment forwardEnvironment() {
        KavelinMessageActionsEnvironment e = environment();
        // Reads the member at each call rather than a copy, so a test that replaces a row after
        // begin() still has its change seen.
        e.inboxRows = [this]() { return rows; };
        // The send function keeps its own shared pointer, so the transport lives as long as the
        // environment that uses it.
        auto road = transport;
        e.send = [road](KavelinForwardSendRequest r) { return sendThrough(road, std::move(r)); };
        e.pickTargets = [this](QWidget *, QList<KavelinForwardTarget> targets, bool) {
            offered.append(targets);
            return ready(targets.mid(0, chooseFirst));
        };
        return e;
    }
    // Goes through the same toggle callback as a bubble, in list order. Since it toggles, a
    // message given twice would end up unselected.
    void select(const QList<KavelinWorkspaceMessage> &messages) {
        for (const auto &message : messages) controller->callbacksFor(&context, message).onToggleSelection();
    }
};

} // namespace forwardtest

// Forwarding the selection through the panel's send road.
class MessageForwardTest final : public QObject {
    Q_OBJECT
private slots:
    void sendsEachMessageToEachTargetInOrder() {
        forwardtest::ForwardFixture f;
        QVERIFY(f.begin());
        const auto messages = f.messagesOf(f.conversation(QStringLiteral("whatsapp"))).mid(0, 3);
        f.select({messages[2], messages[0], messages[1]}); // the selection's order is kept
        f.server->clearRequests();
        await(f.controller->forwardSelected(&f.context));
        const QList<forwardtest::Sent> sent = forwardtest::sends(f);
        QCOMPARE(sent.size(), 6);
        const QList<int> order{2, 0, 1};
        QSet<QString> ids;
        // Targets are the outer loop and messages the inner one. For i = 4, 4 / 3 gives the second
        // target and 4 % 3 gives place 1 of the order, which is messages[0].
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(sent[i].conversationId, f.rows[i / 3].conversation->id);
            const auto &message = messages[order[i % 3]];
            QCOMPARE(sent[i].text, message.copyText().value_or(QString()));
            ids.insert(sent[i].clientId);
        }
        // Six distinct ids: the same message sent to two targets must not share one.
        QCOMPARE(ids.size(), 6);
        QCOMPARE(f.notices, QStringList{QStringLiteral("Message transféré à 6 conversation(s).")});
        QCOMPARE(f.controller->selectedCount(), 0);

        // The same messages again: new client ids.
        f.select({messages[0]});
        f.server->clearRequests();
        await(f.controller->forwardSelected(&f.context));
        const QList<forwardtest::Sent> again = forwardtest::sends(f);
        QCOMPARE(again.size(), 2);
        // The first batch already sent this message to the same two targets, so only the batch can
        // make these ids differ.
        for (const auto &one : again) QVERIFY(!ids.contains(one.clientId));
    }

    void countsARefusedSendAndGoesOn() {
        forwardtest::ForwardFixture f;
        QVERIFY(f.begin());
        const QString refused = f.rows[1].conversation->id;
        standin::SendRpcsOptions options;
        int seen = 0;
        options.script = [refused, &seen](const QString &, const Json &request) {
            standin::SendScript script;
            const QString conversation = textOf(request, "p_conversation_id").isEmpty() ? textOf(request, "conversation_id")
                                                                                         : textOf(request, "p_conversation_id");
            // The counter moves only when the conversation matches, so just the first send to the
            // second target is rejected and its next two pass.
            if (conversation == refused && seen++ == 0) script.kind = standin::SendScript::Kind::reject;
            return script;
        };
        standin::installSendRpcs(*f.server, options);
        const auto messages = f.messagesOf(f.conversation(QStringLiteral("whatsapp"))).mid(0, 3);
        f.select(messages);
        f.server->clearRequests();
        await(f.controller->forwardSelected(&f.context));
        // Still six: the rejected send is neither repeated nor allowed to stop the ones after it.
        QCOMPARE(forwardtest::sends(f).size(), 6);
        QCOMPARE(f.notices, QStringList{QStringLiteral("5 transfert(s) réussi(s), 1 échec(s).")});
    }

    void aConfidentialMessageRefusesTheWholeForward() {
        forwardtest::ForwardFixture f;
        QVERIFY(f.begin());
        auto messages = f.messagesOf(f.conversation(QStringLiteral("whatsapp"))).mid(0, 2);
        // Only one of the two selected messages is protected, yet the plain one must not leave
        // either: the check covers the whole selection before the first send.
        messages[1].confidentialProjection.isProtected = true;
        f.select(messages);
        f.server->clearRequests();
        await(f.controller->forwardSelected(&f.context));
        QCOMPARE(forwardtest::sends(f).size(), 0);
        QCOMPARE(f.notices, QStringList{KavelinMatureMessageActionsController::confidentialForwardText()});
        QCOMPARE(f.controller->selectedCount(), 2); // kept for another try
    }

    void aClosedPickerSendsNothingAndKeepsTheSelection() {
        forwardtest::ForwardFixture f;
        QVERIFY(f.begin());
        f.chooseFirst = 0;
        // Same conversation id as before, but now hidden until a reply, so five of the six rows
        // should remain on offer.
        f.rows[3] = forwardtest::row(Json{{"id", f.rows[3].conversation->id.toStdString()}, {"channel", "messenger"}}, true);
        f.select(f.messagesOf(f.conversation(QStringLiteral("whatsapp"))).mid(0, 1));
        f.server->clearRequests();
        await(f.controller->forwardSelected(&f.context));
        QCOMPARE(forwardtest::sends(f).size(), 0);
        QVERIFY(f.notices.isEmpty());
        QCOMPARE(f.controller->selectedCount(), 1);
        // The targets are the rows in order, without the one its projection hides.
        QCOMPARE(f.offered.size(), 1);
        QCOMPARE(f.offered[0].size(), 5);
        for (const auto &target : f.offered[0]) QVERIFY(target.conversationId != f.rows[3].conversation->id);
    }

    void theSelectionHoldsTwentyMessages() {
        ActionsFixture f;
        QVERIFY(f.start());
        QList<KavelinWorkspaceMessage> messages;
        // Bare messages with only an id are enough, as nothing is sent here. There are 22, so two
        // stay available beyond the limit of 20.
        for (int i = 0; i < 22; ++i) {
            KavelinWorkspaceMessage message;
            message.id = QStringLiteral("m%1").arg(i);
            messages.append(message);
        }
        for (int i = 0; i < 20; ++i) f.controller->callbacksFor(&f.context, messages[i]).onToggleSelection();
        const int changes = f.changes;
        f.controller->callbacksFor(&f.context, messages[20]).onToggleSelection();
        QCOMPARE(f.controller->selectedCount(), 20);
        QCOMPARE(f.changes, changes + 1); // ignored, yet redrawn
        QVERIFY(!f.controller->callbacksFor(&f.context, messages[20]).isSelected);
        // Unselecting one frees a place: 20 - 1 + 1 is 20 again, and the newcomer goes to the end
        // of the order.
        f.controller->callbacksFor(&f.context, messages[3]).onToggleSelection();
        f.controller->callbacksFor(&f.context, messages[21]).onToggleSelection();
        QCOMPARE(f.controller->selectedCount(), 20);
        QVERIFY(f.controller->selectedIds().endsWith(QStringLiteral("m21")));
        QVERIFY(f.controller->callbacksFor(&f.context, messages[0]).selectionMode);
        // The menu's "Transférer" selects, never unselects.
        f.controller->callbacksFor(&f.context, messages[21]).onForward(kavelin::message::Message{kavelin::message::MessageFields{}});
        QVERIFY(f.controller->selectedIds().contains(QStringLiteral("m21")));
    }

    void mapsTypesAndMedia_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("sent");
        QTest::newRow("voice") << "voice" << "audio";
        // Shows that case and surrounding blanks are dropped before the type is matched.
        QTest::newRow("voice note") << " Voice_Note " << "audio";
        QTest::newRow("document") << "document" << "file";
        QTest::newRow("sticker") << "sticker" << "image";
        QTest::newRow("photo") << "photo" << "image";
        // Types with no media form of their own travel as plain text, and so does an empty type.
        QTest::newRow("location") << "location" << "text";
        QTest::newRow("contacts") << "contacts" << "text";
        QTest::newRow("reaction") << "reaction" << "text";
        QTest::newRow("empty") << "" << "text";
        QTest::newRow("video stays") << "VIDEO" << "video";
    }
    void mapsTypesAndMedia() {
        QFETCH(QString, type);
        QFETCH(QString, sent);
        QCOMPARE(KavelinMessageForwardService::transportType(type), sent);
    }

    void mediaTravelByBucketAndPathNeverSigned() {
        KavelinWorkspaceMediaDescriptor media;
        media.bucket = QStringLiteral("chat_media");
        media.storagePath = QStringLiteral("conv/ws/a.ogg");
        media.signedUrl = QStringLiteral("https://x.example/signed?token=secret");
        media.mimeType = QStringLiteral("audio/ogg");
        // A blank file name must leave no key in the payload. The comparison below is on the whole
        // object, so an extra key, such as the signed URL, would fail it too.
        media.fileName = QStringLiteral("  ");
        media.durationMs = 4200;
        const Json payload = KavelinMessageForwardService::mediaPayload(media);
        QVERIFY2(payload == Json::parse(R"({"bucket":"chat_media","path":"conv/ws/a.ogg","mime":"audio/ogg",
                                            "duration_ms":4200,"forwarded":true})"),
                 payload.dump().c_str());
        // One id per batch, message and target.
        const QString a = KavelinMessageForwardService::clientMessageId(QStringLiteral("b"), QStringLiteral("m"), QStringLiteral("c"));
        QCOMPARE(a, KavelinMessageForwardService::clientMessageId(QStringLiteral("b"), QStringLiteral("m"), QStringLiteral("c")));
        QVERIFY(a != KavelinMessageForwardService::clientMessageId(QStringLiteral("b"), QStringLiteral("m"), QStringLiteral("d")));
        // In a UUID written without braces, 8 + 1 + 4 + 1 characters come before the version
        // digit, which puts it at index 14. Version 5 is derived from a name, which is why equal
        // inputs give equal ids.
        QCOMPARE(a.mid(14, 1), QStringLiteral("5"));
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the class's meta-object code would be missing at link time.
KAVELIN_TEST(MessageForwardTest)
#include "forward_test.moc"
