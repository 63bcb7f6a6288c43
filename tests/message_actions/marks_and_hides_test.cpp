/*
 * Checks how the message actions controller handles marks, personally hidden messages and typing
 * signals when the server is slow, refuses or answers nonsense. Tests mostly act through the
 * bubble callbacks and then spin until a state, a call count or a notice appears, since a callback
 * hands back nothing to await. A scripted answer with a delay is held until the fixture's clock is
 * advanced, which lets a test look at the controller between request and answer. A load asks for
 * the hidden ids first and for the marks only after a usable, still current answer, and several
 * tests count calls on that basis.
 */
#include "message_actions_fixture.h"
#include "support/test_registry.h"

#include "message_actions/kavelin_message_action_repository.h"
#include "standin/rpc/message_action_rpcs.h"

#include <QTest>

using namespace kavelin::message_actions;
using namespace messageactionstest;

namespace markstest {

// The bubble's callbacks of one message, as the panel builds them.
MessageActionCallbacks callbacks(ActionsFixture &f, const KavelinWorkspaceMessage &message) {
    return f.controller->callbacksFor(&f.context, message);
}

// The callbacks work on the message given to callbacksFor, so an empty bubble is enough as their
// argument. The static object keeps the returned reference valid for the whole run.
const kavelin::message::Message &anyBubble() {
    static const kavelin::message::Message bubble{kavelin::message::MessageFields{}};
    return bubble;
}

// `wa-send` as the stand-in answers it, `delay` later on the server's clock; `status` other
// than 0 refuses every signal with it.
void scriptWhatsapp(ActionsFixture &f, qint64 delay, int status = 0) {
    // A plain pointer is enough, because the handler is registered on this same server and runs
    // only when the server calls it.
    standin::StandinServer *server = f.server.get();
    server->onRoute("POST", kWhatsappPath, [server, delay, status](const standin::Request &request) {
        standin::Response answer = status ? standin::Response::json(Json{{"ok", false}}, status)
                                          : standin::answerWhatsappSignal(*server, request, request.json().value_or(Json()))
                                                .value_or(standin::Response::json(Json{{"ok", false}}, 400));
        // Set after either branch, so refusals are held back as long as successes.
        answer.delayMicros = delay;
        return answer;
    });
}

} // namespace markstest

// Stars, pins and reactions: the server decides every mark.
class MessageMarksTest final : public QObject {
    Q_OBJECT
private slots:
    void readsToggleAnswers_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("state"); // 1 marked, 0 unmarked, -1 unreadable
        QTest::newRow("true") << "true" << 1;
        QTest::newRow("false") << "false" << 0;
        QTest::newRow("object") << R"({"pinned":true})" << 1;
        QTest::newRow("object without the key") << R"({"other":true})" << 0;
        // A key holding the wrong type reads as unmarked, not as unreadable: only a JSON boolean
        // true marks.
        QTest::newRow("text true is no boolean") << R"({"pinned":"true"})" << 0;
        QTest::newRow("one-row list") << R"([{"pinned":false}])" << 0;
        QTest::newRow("one-row list, marked") << R"([{"pinned":true}])" << 1;
        // At the top level only a boolean, an object or a list of exactly one row can be read. The
        // rows from here on must give no answer at all, so that a caller can tell them from
        // "unmarked".
        QTest::newRow("number 1") << "1" << -1;
        QTest::newRow("text") << R"("pinned")" << -1;
        QTest::newRow("empty list") << "[]" << -1;
        QTest::newRow("two rows") << R"([{"pinned":true},{"pinned":true}])" << -1;
        QTest::newRow("null") << "null" << -1;
        // This object lacks the key just like the `other` row above, which reads as 0. It must
        // give -1 instead, so the refusal has to be recognised before the missing key is taken for
        // "unmarked".
        QTest::newRow("refusal told as data") << R"({"ok":false,"error":"message_not_found"})" << -1;
    }
    void readsToggleAnswers() {
        QFETCH(QString, answer);
        QFETCH(int, state);
        const std::optional<bool> read = KavelinMessageActionRepository::boolResult(Json::parse(answer.toStdString()), "pinned");
        // Folds the optional into one number, with -1 for no value, so the three outcomes fit one
        // column.
        QCOMPARE(read ? int(*read) : -1, state);
    }

    void readsMarkIdsAsTexts() {
        // Seven entries leave three ids: texts are trimmed, so \" a \" and \"a\" are one; the
        // number 7 becomes text; the two blanks and the null are dropped.
        const auto ids = KavelinMessageActionRepository::stringSet(Json::parse(R"([" a ", 7, "", "  ", null, "b", "a"])"));
        QCOMPARE(ids, (QSet<QString>{"a", "7", "b"}));
        // Anything but a list gives an empty set rather than an error.
        QVERIFY(KavelinMessageActionRepository::stringSet(Json::parse(R"({"a":1})")).isEmpty());
    }

    // A pin and a star confirmed by the server show after a reload by another controller.
    void marksComeFromTheServer() {
        ActionsFixture f;
        QVERIFY(f.start());
        const QString conversation = f.conversation(QStringLiteral("whatsapp"));
        const auto messages = f.messagesOf(conversation);
        await(f.controller->load(conversation));
        f.controller->clearSelection();
        const QSet<QString> starredBefore = f.controller->starredIds();
        // A precondition: the call is a toggle, so a message that was already pinned would be
        // unpinned by it.
        QVERIFY(!f.controller->pinnedIds().contains(messages[3].id));
        markstest::callbacks(f, messages[3]).onTogglePin(markstest::anyBubble());
        QVERIFY(spinUntil([&] { return f.controller->pinnedIds().contains(messages[3].id); }));
        markstest::callbacks(f, messages[3]).onToggleStar(markstest::anyBubble());
        // Also stops at a notice, so a refused star ends the wait at once and the failure prints
        // the notice text.
        QVERIFY2(spinUntil([&] { return f.controller->starredIds().contains(messages[3].id) || !f.notices.isEmpty(); }),
                 qPrintable(f.notices.join(QLatin1Char('|'))));
        QVERIFY2(f.controller->starredIds().contains(messages[3].id), qPrintable(f.notices.join(QLatin1Char('|'))));
        QVERIFY(markstest::callbacks(f, messages[3]).isPinned);
        // Starring belongs to the user: no conversation goes with it.
        const QList<Json> stars = f.bodiesTo(kStarPath);
        QCOMPARE(stars.size(), 1);
        QVERIFY(!stars[0].contains("p_conversation_id"));
        QCOMPARE(textOf(stars[0], "p_message_id"), messages[3].id);

        // A second controller starts with no marks of its own, so whatever it shows after load()
        // must have been stored by the server.
        KavelinMatureMessageActionsController again(f.environment());
        await(again.load(conversation));
        QVERIFY(again.pinnedIds().contains(messages[3].id));
        QVERIFY(again.starredIds().contains(messages[3].id));
        QCOMPARE(again.starredIds(), starredBefore + QSet<QString>{messages[3].id});
        QVERIFY(f.notices.isEmpty());
    }

    // The local marks move only with the server's answer, and an unreadable answer keeps them.
    void aToggleWaitsForTheServerAndAFailureKeepsTheMark_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("status");
        // Three of the four failures come with status 200, so the status alone cannot decide; the
        // body must be readable too.
        QTest::newRow("number") << "1" << 200;
        QTest::newRow("empty list") << "[]" << 200;
        QTest::newRow("refusal as data") << R"({"ok":false,"error":"message_not_found"})" << 200;
        QTest::newRow("server error") << R"({"message":"boom"})" << 500;
    }
    void aToggleWaitsForTheServerAndAFailureKeepsTheMark() {
        QFETCH(QString, answer);
        QFETCH(int, status);
        ActionsFixture f;
        QVERIFY(f.start());
        const QString conversation = f.conversation(QStringLiteral("whatsapp"));
        const auto messages = f.messagesOf(conversation);
        await(f.controller->load(conversation));
        // Pinned first, through a slow answer.
        f.server->onRpc(QStringLiteral("kavelin_message_pin_toggle_v1"), [](const standin::Request &) {
            standin::Response pinned = standin::Response::json(Json{{"pinned", true}});
            // Holds the answer for one second of the fixture's clock, which leaves time to see
            // that the pin is not shown early.
            pinned.delayMicros = seconds(1);
            return pinned;
        }, QStringLiteral("chat"));
        markstest::callbacks(f, messages[0]).onTogglePin(markstest::anyBubble());
        // Waits until the request has arrived. Without this, the next check could pass simply
        // because nothing had been sent yet.
        QVERIFY(spinUntil([&] { return f.callsTo(kPinPath) == 1; }));
        QVERIFY(!f.controller->pinnedIds().contains(messages[0].id));
        f.clock.advance(seconds(1));
        QVERIFY(spinUntil([&] { return f.controller->pinnedIds().contains(messages[0].id); }));

        // Replaces the slow handler, so from here each pin toggle gets the failing answer of the
        // current data row.
        f.server->onRpc(QStringLiteral("kavelin_message_pin_toggle_v1"), [answer, status](const standin::Request &) {
            standin::Response response = standin::Response::json(Json::parse(answer.toStdString()), status);
            return response;
        }, QStringLiteral("chat"));
        // A successful second toggle would remove the pin. That it is still there at the end shows
        // the failure left the local mark alone.
        markstest::callbacks(f, messages[0]).onTogglePin(markstest::anyBubble());
        QVERIFY(spinUntil([&] { return !f.notices.isEmpty(); }));
        QCOMPARE(f.notices, QStringList{KavelinMatureMessageActionsController::toggleFailedText()});
        QVERIFY(f.controller->pinnedIds().contains(messages[0].id));
    }

    // The stand-in refuses a message of another conversation: the pin is not done.
    void aMessageOfAnotherConversationIsRefused() {
        ActionsFixture f;
        QVERIFY(f.start());
        const QString conversation = f.conversation(QStringLiteral("whatsapp"));
        const QString other = f.conversation(QStringLiteral("messenger"));
        // The id is real, but the change below touches only this local copy: on the server the
        // message still belongs to the messenger conversation.
        KavelinWorkspaceMessage foreign = f.messagesOf(other).first();
        foreign.conversationId = conversation; // claimed for the wrong conversation
        markstest::callbacks(f, foreign).onTogglePin(markstest::anyBubble());
        QVERIFY(spinUntil([&] { return !f.notices.isEmpty(); }));
        QCOMPARE(f.notices, QStringList{KavelinMatureMessageActionsController::toggleFailedText()});
        QVERIFY(f.controller->pinnedIds().isEmpty() || !f.controller->pinnedIds().contains(foreign.id));
    }

    void reactsAndTellsTheAgent_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<int>("whatsappStatus"); // 0: accepted
        QTest::addColumn<int>("whatsappCalls");
        QTest::addColumn<QString>("notice");
        QTest::newRow("whatsapp") << "whatsapp" << 0 << 1 << QStringLiteral("Réaction 👍 ajoutée.");
        QTest::newRow("messenger: the RPC alone") << "messenger" << 0 << 0 << QStringLiteral("Réaction 👍 ajoutée.");
        // The RPC goes first and WhatsApp second, so this refusal comes after the reaction is
        // stored. The agent is told of a failure, while the RPC count and the table below still
        // show one reaction.
        QTest::newRow("whatsapp refused") << "whatsapp" << 502 << 1
                                          << KavelinMatureMessageActionsController::reactionFailedText();
    }
    void reactsAndTellsTheAgent() {
        QFETCH(QString, channel);
        QFETCH(int, whatsappStatus);
        QFETCH(int, whatsappCalls);
        QFETCH(QString, notice);
        ActionsFixture f;
        QVERIFY(f.start());
        markstest::scriptWhatsapp(f, 0, whatsappStatus);
        const QString conversation = f.conversation(channel);
        const KavelinWorkspaceMessage message = f.messagesOf(conversation).first();
        markstest::callbacks(f, message).onReact(markstest::anyBubble(), QStringLiteral("👍"));
        QVERIFY(spinUntil([&] { return !f.notices.isEmpty(); }));
        QCOMPARE(f.notices, QStringList{notice});
        QCOMPARE(f.callsTo(kReactionPath), 1);
        // The trailing underscore avoids Qt's `signals` keyword, which is a macro.
        const QList<Json> signals_ = f.bodiesTo(kWhatsappPath);
        QCOMPARE(signals_.size(), whatsappCalls);
        // On messenger the list is empty, so its first element may be read only when a WhatsApp
        // call is expected.
        if (whatsappCalls) {
            QCOMPARE(textOf(signals_[0], "operation"), QStringLiteral("reaction"));
            QCOMPARE(textOf(signals_[0], "source_message_id"), message.id);
            QCOMPARE(textOf(signals_[0], "emoji"), QStringLiteral("👍"));
            QCOMPARE(textOf(signals_[0], "conversation_id"), conversation);
        }
        // The stand-in keeps the reaction of the RPC.
        QCOMPARE(f.server->tableRows(QStringLiteral("message_reactions"), QStringLiteral("chat")).size(), size_t(1));
    }

    void aRefusedReactionRpcSendsNothingToWhatsapp() {
        ActionsFixture f;
        QVERIFY(f.start());
        // The refusal arrives as data in a successful response, so the controller has to read `ok`
        // and not just the status.
        f.server->onRpc(QStringLiteral("kavelin_message_reaction_set_v1"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", false}, {"error", "message_not_found"}});
        }, QStringLiteral("chat"));
        const KavelinWorkspaceMessage message = f.messagesOf(f.conversation(QStringLiteral("whatsapp"))).first();
        markstest::callbacks(f, message).onReact(markstest::anyBubble(), QStringLiteral("🙏"));
        QVERIFY(spinUntil([&] { return !f.notices.isEmpty(); }));
        QCOMPARE(f.notices, QStringList{KavelinMatureMessageActionsController::reactionFailedText()});
        // Checked after the notice, when the refusal has been handled: the signal to WhatsApp
        // depends on the RPC having succeeded.
        QCOMPARE(f.callsTo(kWhatsappPath), 0);
    }
};

// Hide for me: nothing shows before the hidden ids, late answers change nothing.
class PersonalVisibilityTest final : public QObject {
    Q_OBJECT
private slots:
    void nothingShowsBeforeTheHiddenIds() {
        ActionsFixture f;
        QVERIFY(f.start());
        const QString conversation = f.conversation(QStringLiteral("whatsapp"));
        const auto messages = f.messagesOf(conversation);
        // The second message is the hidden one; the checks further down rely on its index, 1.
        const QString hiddenId = messages[1].id;
        f.server->onRpc(QStringLiteral("kavelin_message_hidden_ids_v1"), [hiddenId](const standin::Request &) {
            standin::Response answer = standin::Response::json(Json{{"hidden_message_ids", Json::array({hiddenId.toStdString()})}});
            answer.delayMicros = seconds(2);
            return answer;
        });
        // The task is kept instead of awaited. It runs on by itself up to the delayed answer, as
        // the wait for its call shows, so the state in between can be examined.
        Task<void> load = f.controller->load(conversation);
        QVERIFY(spinUntil([&] { return f.callsTo(kHiddenPath) == 1; }));
        QVERIFY(!f.controller->deletionReady());
        // An empty list is deliberate while the hidden ids are unknown: showing everything would
        // briefly reveal messages this user has hidden.
        QVERIFY(f.controller->visibleMessages(messages).isEmpty());
        f.clock.advance(seconds(2));
        await(std::move(load));
        QVERIFY(f.controller->deletionReady());
        const auto shown = f.controller->visibleMessages(messages);
        QCOMPARE(shown.size(), messages.size() - 1);
        for (const auto &message : shown) QVERIFY(message.id != hiddenId);
        // With one message removed the result has to be a new list; the pointers differ because
        // QList shares its data only between unchanged copies.
        QVERIFY(shown.constData() != messages.constData());
        // With nothing of it hidden, the list shown is the one given, shared rather than copied
        // (the timeline's older pages rely on it), and the messages of another conversation in it
        // still leave it.
        auto kept = messages;
        // Takes out the hidden message itself, so the filter has nothing left to remove.
        kept.removeAt(1);
        const auto allShown = f.controller->visibleMessages(kept);
        // Compares addresses, not contents: equal pointers prove that the list was passed on
        // without a copy.
        QCOMPARE(allShown.constData(), kept.constData());
        auto mixed = kept;
        KavelinWorkspaceMessage foreign = kept.first();
        foreign.conversationId = QStringLiteral("another-conversation");
        // Placed in the middle, so the loop below also proves that the remaining messages keep
        // their order once it is gone.
        mixed.insert(2, foreign);
        const auto filtered = f.controller->visibleMessages(mixed);
        QCOMPARE(filtered.size(), kept.size());
        for (qsizetype i = 0; i < kept.size(); ++i) QCOMPARE(filtered[i].id, kept[i].id);
        // Another signed-in user sees nothing at once, before any reload.
        f.actor = QStringLiteral("someone-else");
        // The hidden ids count only for the user they were loaded for. A change of user therefore
        // makes the controller unready at once, without a call to load().
        QVERIFY(f.controller->visibleMessages(messages).isEmpty());
        QVERIFY(!f.controller->deletionReady());
    }

    void aLateAnswerOfAnotherConversationIsIgnored() {
        ActionsFixture f;
        QVERIFY(f.start());
        const QString a = f.conversation(QStringLiteral("whatsapp"));
        const QString b = f.conversation(QStringLiteral("messenger"));
        const QString foreignHidden = f.messagesOf(b).first().id;
        f.server->onRpc(QStringLiteral("kavelin_message_hidden_ids_v1"), [a, foreignHidden](const standin::Request &request) {
            // Only conversation A is slow, by three seconds. B answers at once with an empty list,
            // so B's load finishes while A's is still waiting.
            const bool slow = textOf(request.json().value_or(Json()), "p_conversation_id") == a;
            // A's late answer names B's first message: it must not hide it.
            standin::Response answer = standin::Response::json(
                Json{{"hidden_message_ids", slow ? Json::array({foreignHidden.toStdString()}) : Json::array()}});
            answer.delayMicros = slow ? seconds(3) : 0;
            return answer;
        });
        Task<void> first = f.controller->load(a);
        QVERIFY(spinUntil([&] { return f.callsTo(kHiddenPath) == 1; }));
        await(f.controller->load(b));
        QVERIFY(f.controller->deletionReady());
        // Taken after B is fully loaded, so any later change can come only from A's late answer.
        const int changesBefore = f.changes;
        f.clock.advance(seconds(3));
        // A's task must still finish normally; being out of date is no error.
        await(std::move(first));
        QCOMPARE(f.changes - changesBefore, 0);
        QCOMPARE(f.callsTo(kMarksPath), 1); // A's marks are never asked after its late answer
        // All of B's messages stay visible, including the one A's answer named.
        QCOMPARE(f.controller->visibleMessages(f.messagesOf(b)).size(), f.messagesOf(b).size());
    }

    void anUnreadableListIsAnErrorAndTheNextLoadRetries() {
        ActionsFixture f;
        QVERIFY(f.start());
        const QString conversation = f.conversation(QStringLiteral("whatsapp"));
        f.server->onRpc(QStringLiteral("kavelin_message_hidden_ids_v1"), [](const standin::Request &) {
            // A text where a list belongs. Taken as an empty list, it would show messages the user
            // has hidden.
            return standin::Response::json(Json{{"hidden_message_ids", "m1"}});
        });
        await(f.controller->load(conversation));
        QCOMPARE(f.controller->deletionError(), std::optional<QString>(QStringLiteral("KAVELIN_PERSONAL_MESSAGE_VISIBILITY_UNAVAILABLE")));
        // After a failed load the view stays empty, just as before one.
        QVERIFY(f.controller->visibleMessages(f.messagesOf(conversation)).isEmpty());
        standin::installMessageActionRpcs(*f.server);
        await(f.controller->load(conversation));
        QVERIFY(!f.controller->deletionError());
        QVERIFY(f.controller->deletionReady());
    }

    void twoQuickHidesMakeOneCall() {
        ActionsFixture f;
        QVERIFY(f.start());
        const QString conversation = f.conversation(QStringLiteral("messenger"));
        const auto messages = f.messagesOf(conversation);
        await(f.controller->load(conversation));
        // Counts from here, so only the calls made by the two hides are compared.
        const int before = f.callsTo(kHidePath);
        markstest::callbacks(f, messages[2]).onDeleteForMe(markstest::anyBubble());
        // Fired before the first call can be answered. It must join or drop out, because the
        // single call and the absence of a notice are both checked.
        markstest::callbacks(f, messages[2]).onDeleteForMe(markstest::anyBubble());
        QVERIFY(spinUntil([&] { return f.controller->visibleMessages(messages).size() == messages.size() - 1; }));
        QCOMPARE(f.callsTo(kHidePath) - before, 1);
        QVERIFY(f.notices.isEmpty());
        // The stand-in keeps it for this user: a new controller hides it too.
        KavelinMatureMessageActionsController again(f.environment());
        await(again.load(conversation));
        QCOMPARE(again.visibleMessages(messages).size(), messages.size() - 1);
    }

    void aConfidentialPlaceholderOrAnUnconfirmedHideHidesNothing() {
        ActionsFixture f;
        QVERIFY(f.start());
        const QString conversation = f.conversation(QStringLiteral("messenger"));
        const auto messages = f.messagesOf(conversation);
        await(f.controller->load(conversation));
        KavelinWorkspaceMessage placeholder = messages[0];
        // The flag is set on a copy, so `messages` still holds the normal message for the checks
        // after it.
        placeholder.confidentialProjection.isProtected = true;
        markstest::callbacks(f, placeholder).onDeleteForMe(markstest::anyBubble());
        // Answered at once, with no call and no notice.
        QCOMPARE(f.callsTo(kHidePath), 0);

        f.server->onRpc(QStringLiteral("kavelin_message_delete_for_me_v1"), [](const standin::Request &) {
            // The text \"true\" is no confirmation. The hide counts only with a real boolean, and
            // until then the message stays visible.
            return standin::Response::json(Json{{"hidden", "true"}});
        });
        markstest::callbacks(f, messages[1]).onDeleteForMe(markstest::anyBubble());
        QVERIFY(spinUntil([&] { return !f.notices.isEmpty(); }));
        QCOMPARE(f.notices, QStringList{KavelinMatureMessageActionsController::hideFailedText()});
        // Nothing was hidden locally ahead of the answer, so there is nothing to bring back after
        // the failure.
        QCOMPARE(f.controller->visibleMessages(messages).size(), messages.size());
        // Outside the loaded conversation: refused before any call.
        const int calls = f.callsTo(kHidePath);
        // The messenger conversation is the loaded one, so this WhatsApp message lies outside it.
        // Unlike the placeholder, this refusal does give a notice.
        markstest::callbacks(f, f.messagesOf(f.conversation(QStringLiteral("whatsapp"))).first()).onDeleteForMe(markstest::anyBubble());
        QVERIFY(spinUntil([&] { return f.notices.size() == 2; }));
        QCOMPARE(f.callsTo(kHidePath), calls);
    }

    void disposalDropsALateLoad() {
        ActionsFixture f;
        QVERIFY(f.start());
        const QString conversation = f.conversation(QStringLiteral("whatsapp"));
        f.server->onRpc(QStringLiteral("kavelin_message_hidden_ids_v1"), [](const standin::Request &) {
            standin::Response answer = standin::Response::json(Json{{"hidden_message_ids", Json::array()}});
            answer.delayMicros = seconds(1);
            return answer;
        });
        Task<void> load = f.controller->load(conversation);
        QVERIFY(spinUntil([&] { return f.callsTo(kHiddenPath) == 1; }));
        // Disposed while the hidden ids are still on their way, so the answer arrives at a
        // controller that must no longer change or redraw anything.
        f.controller->dispose();
        const int changes = f.changes;
        f.clock.advance(seconds(1));
        await(std::move(load));
        QCOMPARE(f.changes, changes);
        QVERIFY(!f.controller->deletionReady());
        // The marks are asked for only after the hidden ids have been accepted, so a dropped
        // answer also ends the rest of the load.
        QCOMPARE(f.callsTo(kMarksPath), 0);
    }
};

// The typing signal: one per conversation every 5 s, one at a time, WhatsApp only.
class TypingSignalTest final : public QObject {
    Q_OBJECT
private slots:
    void signalsAtMostOncePerIntervalWithASlowSend() {
        ActionsFixture f;
        QVERIFY(f.start());
        markstest::scriptWhatsapp(f, seconds(3));
        const QString conversation = f.conversation(QStringLiteral("whatsapp"));
        const auto messages = f.messagesOf(conversation);
        QString lastInbound;
        // Each match overwrites the one before, so the last inbound message with an external id
        // wins. That is the message the typing signal must name.
        for (const auto &message : messages)
            if (message.direction == QLatin1String("inbound") && message.externalMessageId()) lastInbound = message.id;
        QVERIFY(!lastInbound.isEmpty());
        KavelinMatureMessageActionsController &c = *f.controller;
        const QString channel = QStringLiteral("whatsapp");
        // The first letter signals at once, because no earlier signal is recorded for this
        // conversation.
        c.composerTextChanged(channel, conversation, QStringLiteral("B"), messages);
        QVERIFY(spinUntil([&] { return f.callsTo(kWhatsappPath) == 1; }));
        QVERIFY(c.typingInFlight(conversation));
        // Still under way: no second signal.
        c.composerTextChanged(channel, conversation, QStringLiteral("Bo"), messages);
        // The interval runs from the answer, not from the request. Sent at 0 s and answered at 3
        // s, the signal blocks the keystroke at 7 s and allows the one at 8 s; counted from the
        // request, 7 s would already have been enough.
        f.clock.advance(seconds(3));
        QVERIFY(spinUntil([&] { return !c.typingInFlight(conversation); }));
        f.clock.advance(seconds(4)); // 4 s after the recorded signal
        c.composerTextChanged(channel, conversation, QStringLiteral("Bon"), messages);
        QCOMPARE(f.callsTo(kWhatsappPath), 1);
        f.clock.advance(seconds(1)); // 5 s after it
        c.composerTextChanged(channel, conversation, QStringLiteral("Bonj"), messages);
        QVERIFY(spinUntil([&] { return f.callsTo(kWhatsappPath) == 2; }));
        // Lets the second signal finish, at 11 s. With one still under way, the next keystroke
        // would be held back whatever the interval says.
        f.clock.advance(seconds(3));
        QVERIFY(spinUntil([&] { return !c.typingInFlight(conversation); }));
        // A blank draft resets: the next keystroke signals at once.
        c.composerTextChanged(channel, conversation, QStringLiteral("  "), messages);
        c.composerTextChanged(channel, conversation, QStringLiteral("S"), messages);
        // The clock has not moved since the second signal ended. Without the reset by the blank
        // draft, the next one would have had to wait until 16 s.
        QVERIFY(spinUntil([&] { return f.callsTo(kWhatsappPath) == 3; }));
        // Covers all three signals, so each must name the same customer message and workspace.
        for (const Json &body : f.bodiesTo(kWhatsappPath)) {
            QCOMPARE(textOf(body, "operation"), QStringLiteral("typing"));
            QCOMPARE(textOf(body, "source_message_id"), lastInbound);
            QCOMPARE(textOf(body, "workspace_id"), QString::fromLatin1(kDouala));
        }
    }

    void aFailedSignalIsTriedAgainAtTheNextKeystroke() {
        ActionsFixture f;
        QVERIFY(f.start());
        markstest::scriptWhatsapp(f, 0, 500);
        const QString conversation = f.conversation(QStringLiteral("whatsapp"));
        const auto messages = f.messagesOf(conversation);
        QVERIFY(awaitError(f.controller->notifyTyping(QStringLiteral("whatsapp"), conversation, messages)));
        // The clock stands still between the two calls, so the second can go out only if a failed
        // signal does not start the five-second interval.
        QVERIFY(awaitError(f.controller->notifyTyping(QStringLiteral("whatsapp"), conversation, messages)));
        QCOMPARE(f.callsTo(kWhatsappPath), 2);
    }

    void noSignalOutsideWhatsappOrWithoutACustomerMessage() {
        ActionsFixture f;
        QVERIFY(f.start());
        const QString messenger = f.conversation(QStringLiteral("messenger"));
        // Awaited directly, so the call has ended before the count at the bottom; a skipped signal
        // completes without an error.
        await(f.controller->notifyTyping(QStringLiteral("messenger"), messenger, f.messagesOf(messenger)));
        const QString whatsapp = f.conversation(QStringLiteral("whatsapp"));
        QList<KavelinWorkspaceMessage> outbound = f.messagesOf(whatsapp);
        // With every message outbound there is no customer message to name as the source, so the
        // signal is skipped even though the channel is WhatsApp.
        for (auto &message : outbound) message.direction = QStringLiteral("outbound");
        await(f.controller->notifyTyping(QStringLiteral("whatsapp"), whatsapp, outbound));
        QCOMPARE(f.callsTo(kWhatsappPath), 0);
    }
};

KAVELIN_TEST(MessageMarksTest)
KAVELIN_TEST(PersonalVisibilityTest)
KAVELIN_TEST(TypingSignalTest)
#include "marks_and_hides_test.moc"
