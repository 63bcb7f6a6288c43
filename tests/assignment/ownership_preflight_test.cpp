/*
 * Runs the ownership preflight against a scripted backend and checks three things together: the
 * decision it reports, the RPCs it sent and who holds the conversation afterwards. The preflight
 * reads the assignment state, writes a claim or a takeover if needed, then hands the confirmed
 * assignment to an optional callback. The last two tests drive the optimistic register, a single
 * shared instance that goes from pending to confirmed or failed and is emptied when the session's
 * user changes. They set the owner's member id before making a pending state, since that id
 * becomes the assignee.
 */
#include "assignment_fixture.h"
#include "support/test_registry.h"

#include "agents/support_agent_repository.h"
#include "assignment/conversation_ownership_preflight.h"
#include "assignment/kavelin_optimistic_assignment_controller.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/session_user_source.h"

#include <QSignalSpy>
#include <QTest>

using namespace kavelin::message;
namespace fx = assignment_fixture;

namespace {

namespace preflighttest {

// Gives back a copy of the refusal so that its message, code and blocker can be compared after the
// task is gone. Success gives nullopt, and an exception of another type passes through and fails
// the test.
template<typename T>
std::optional<SupportAgentException> refusalOf(Task<T> task) {
    try {
        await(std::move(task));
    } catch (const SupportAgentException &e) {
        return e;
    }
    return std::nullopt;
}

} // namespace preflighttest

} // namespace

// The ownership preflight against the stand-in's assignment functions, and the register of
// optimistic assignments the screen shows before the backend answers.
class OwnershipPreflightTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // Qt Test runs triggers() once per row. The rows cover trimming and case folding ("
    // SEND_Message " becomes sendMessage) and the fallback: a trigger that is not recognised
    // counts as a composer tap instead of being an error.
    void triggers_data() {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("intent");
        QTest::newRow("send with blanks and capitals") << "  SEND_Message " << "sendMessage";
        QTest::newRow("voice inline") << "send_voice_inline" << "sendVoiceInline";
        QTest::newRow("country automation") << "country_automation" << "countryAutomation";
        QTest::newRow("text edit") << "text_edit" << "textEdit";
        QTest::newRow("unknown: a composer tap") << "swipe" << "composerTap";
        QTest::newRow("the take action has no trigger") << "take_ownership_action" << "composerTap";
    }

    void triggers() {
        QFETCH(QString, trigger);
        QFETCH(QString, intent);
        QCOMPARE(conversationOwnershipIntentName(conversationOwnershipIntentForTrigger(trigger)), intent);
        QCOMPARE(conversationOwnershipIntentText(ConversationOwnershipIntent::takeOwnershipAction),
                 QStringLiteral("ConversationOwnershipIntent.takeOwnershipAction"));
        QCOMPARE(conversationOwnershipDecisionText(ConversationOwnershipDecision::takeover),
                 QStringLiteral("ConversationOwnershipDecision.takeover"));
    }

    // One row per outcome of the first state read. An empty write column means that no assignment
    // RPC may be sent, as for a conversation the agent already holds.
    void decisions_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("decision");
        QTest::addColumn<QString>("write");
        QTest::addColumn<QString>("holderAfter");
        QTest::newRow("mine: nothing written") << "c-mine" << "noop" << "" << fx::kMe;
        QTest::newRow("free: claimed") << "c-free" << "claim" << "support_claim_conversation_v5" << fx::kMe;
        QTest::newRow("a colleague's: taken over") << "c-theirs" << "takeover" << "set_conversation_assignee_v5" << fx::kMe;
    }

    void decisions() {
        QFETCH(QString, conversation);
        QFETCH(QString, decision);
        QFETCH(QString, write);
        QFETCH(QString, holderAfter);
        fx::Backend backend;
        SupportAgentRepo repo(backend.client.get());
        QList<ConversationAssignment> handed;
        // The id is padded with blanks on purpose: the backend knows "c-free", so the lookups
        // succeed only if the preflight trims it first.
        const auto result = await(ensureConversationOwnershipForIntent(
            repo, QStringLiteral("  ") + conversation, ConversationOwnershipIntent::sendMessage,
            [&handed](ConversationAssignment a) -> Task<void> {
                handed.append(a);
                co_return;
            }));
        QCOMPARE(conversationOwnershipDecisionName(result.decision), decision);
        QVERIFY(result.assignment.isAssignedToMe);
        // Comparing whole lists proves two things at once: the callback ran exactly once, and it
        // received the same assignment the caller gets. This holds for the noop row too, where
        // nothing was written.
        QCOMPARE(handed, QList<ConversationAssignment>{result.assignment});
        QCOMPARE(backend.holderOf(conversation.toLatin1().constData()), holderAfter);
        // Calls to all three writing RPCs are added up, so a write through the wrong one, or a
        // second write beside the right one, also breaks the count. The check below then pins down
        // which RPC it was.
        int writes = 0;
        for (const char *rpc : {"support_claim_conversation_v5", "set_conversation_assignee_v5", "assign_conversation_v5"})
            writes += backend.calls(rpc);
        QCOMPARE(writes, write.isEmpty() ? 0 : 1);
        if (!write.isEmpty()) QCOMPARE(backend.calls(write.toLatin1().constData()), 1);
    }

    // A state that says taken but names nobody is free to claim.
    void heldByNobodyIsClaimed() {
        fx::Backend backend;
        // The canned row has is_unassigned false but carries no assignee, so the decision has to
        // rest on the missing holder and not on the flag.
        backend.answer("support_assignment_state_v5", Json{{"conversation_id", "c-free"}, {"is_unassigned", false}});
        SupportAgentRepo repo(backend.client.get());
        const auto result = await(ensureConversationOwnershipForIntent(repo, QStringLiteral("c-free"),
                                                                       ConversationOwnershipIntent::composerTap));
        QCOMPARE(result.decision, ConversationOwnershipDecision::claim);
        QCOMPARE(backend.calls("support_claim_conversation_v5"), 1);
    }

    // The state read said free, but a colleague claimed it first: the claim answers their row,
    // and the same preflight takes it over.
    void lostClaimEndsAsTakeover() {
        fx::Backend backend;
        // Only the state answer is overridden. The backend still has a colleague holding c-theirs,
        // so the claim that follows meets the real holder.
        backend.answer("support_assignment_state_v5", Json{{"conversation_id", "c-theirs"}, {"is_unassigned", true}});
        SupportAgentRepo repo(backend.client.get());
        const auto result = await(ensureConversationOwnershipForIntent(repo, QStringLiteral("c-theirs"),
                                                                       ConversationOwnershipIntent::sendMessage));
        // The decision reported is the one that finally succeeded, not the claim tried first; both
        // writes show up in the counts below.
        QCOMPARE(result.decision, ConversationOwnershipDecision::takeover);
        QCOMPARE(backend.calls("support_claim_conversation_v5"), 1);
        QCOMPARE(backend.calls("set_conversation_assignee_v5"), 1);
        QCOMPARE(result.assignment.assigneeId.value_or(QString()), QString::fromLatin1(fx::kMe));
        QCOMPARE(backend.holderOf("c-theirs"), QString::fromLatin1(fx::kMe));
    }

    void failuresSkipTheCallback() {
        fx::Backend backend;
        SupportAgentRepo repo(backend.client.get());
        int handed = 0;
        // Shared by the three refusals below, so the final zero covers each of them.
        const auto count = [&handed](ConversationAssignment) -> Task<void> {
            ++handed;
            co_return;
        };

        // A blank id: refused before any call.
        const auto blank = preflighttest::refusalOf(
            ensureConversationOwnershipForIntent(repo, QStringLiteral("  "), ConversationOwnershipIntent::composerTap, count));
        // The text is compared literally, so rewording the message in the preflight means changing
        // it here as well.
        QCOMPARE(blank->message, QStringLiteral("Conversation introuvable."));
        QVERIFY(!blank->code);
        QCOMPARE(backend.calls("support_assignment_state_v5"), 0);

        // Neither the claim nor the fresh read names a holder.
        backend.answer("support_assignment_state_v5", Json::array());
        backend.answer("support_claim_conversation_v5", Json::array());
        const auto unconfirmed = preflighttest::refusalOf(
            ensureConversationOwnershipForIntent(repo, QStringLiteral("c-free"), ConversationOwnershipIntent::composerTap, count));
        QCOMPARE(unconfirmed->message, QStringLiteral("Assignation non confirmee. Reessayez ou rafraichissez."));
        // The blank id above sent no read, so all three belong to this one attempt.
        QCOMPARE(backend.calls("support_assignment_state_v5"), 3); // the first read, the claim's re-read, the last one

        // A guard refusal reaches the caller as it is.
        backend.server->onRpc(QStringLiteral("support_claim_conversation_v5"),
                              [](const standin::Request &) {
                                  return standin::Response::postgrestError(400, QStringLiteral("P0001"),
                                                                           QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST"),
                                                                           QStringLiteral("c-old"));
                              },
                              QStringLiteral("chat"));
        const auto guard = preflighttest::refusalOf(
            ensureConversationOwnershipForIntent(repo, QStringLiteral("c-free"), ConversationOwnershipIntent::composerTap, count));
        // The code comes from the error's message text and not from its P0001 field, and the
        // blocking conversation comes from the last text, "c-old".
        QCOMPARE(guard->code.value_or(QString()), QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST"));
        QCOMPARE(guard->blockerConversationId.value_or(QString()), QStringLiteral("c-old"));
        QCOMPARE(handed, 0);
    }

    void optimisticStates() {
        fx::Backend backend;
        auto &register_ = KavelinOptimisticAssignmentController::instance();
        QSignalSpy changed(&register_, &KavelinOptimisticAssignmentController::changed);
        register_.setOwnerMemberId(QString::fromLatin1(fx::kMe));

        // No current record and no name: "Moi" everywhere.
        const ConversationAssignment bare = register_.applyPendingMine(QStringLiteral(" c-1 "), std::nullopt);
        QCOMPARE(bare.conversationId, QStringLiteral("c-1"));
        QCOMPARE(bare.assigneeName.value_or(QString()), QStringLiteral("Moi"));
        QCOMPARE(bare.badgeText.value_or(QString()), QStringLiteral("Moi"));
        QCOMPARE(bare.assigneeId.value_or(QString()), QString::fromLatin1(fx::kMe));
        QVERIFY(bare.isAssignedToMe && !bare.isUnassigned);
        QCOMPARE(register_.stateFor(QStringLiteral("c-1"))->status, KavelinOptimisticAssignmentStatus::pending);

        // The current record lends its badge, colour and counters; a blank name is skipped.
        ConversationAssignment current;
        current.conversationId = QStringLiteral("c-2");
        current.assigneeName = QStringLiteral("   ");
        current.badgeText = QStringLiteral(" AL ");
        current.colorHex = QStringLiteral("#112233");
        current.unreadCount = 4;
        // Three candidates for the name are tried here: the argument " " and the record's "   "
        // are both blank, so the badge " AL " is used, trimmed to "AL". The badge itself is lent
        // unchanged, blanks included.
        const ConversationAssignment lent = register_.applyPendingMine(QStringLiteral("c-2"), current, QStringLiteral(" "));
        QCOMPARE(lent.assigneeName.value_or(QString()), QStringLiteral("AL"));
        QCOMPARE(lent.badgeText.value_or(QString()), QStringLiteral(" AL "));
        QCOMPARE(lent.colorHex.value_or(QString()), QStringLiteral("#112233"));
        QCOMPARE(lent.unreadCount.value_or(0), 4);

        register_.confirm(lent);
        QCOMPARE(register_.stateFor(QStringLiteral("c-2"))->status, KavelinOptimisticAssignmentStatus::confirmed);
        // A failure keeps the holder and the name of the pending state and changes only its
        // status.
        register_.fail(QStringLiteral("c-1"), QStringLiteral("refus"));
        // The extra parentheses keep the commas inside the braces from being read as separators
        // between macro arguments.
        QCOMPARE(*register_.stateFor(QStringLiteral("c-1")),
                 (KavelinOptimisticAssignmentState{QString::fromLatin1(fx::kMe), QStringLiteral("Moi"),
                                                   KavelinOptimisticAssignmentStatus::failed}));
        // Failing a conversation never made pending keeps no holder; blank ids do nothing.
        register_.fail(QStringLiteral("c-3"), QStringLiteral("refus"));
        QCOMPARE(*register_.stateFor(QStringLiteral("c-3")),
                 (KavelinOptimisticAssignmentState{std::nullopt, std::nullopt, KavelinOptimisticAssignmentStatus::failed}));
        const int before = int(changed.size());
        register_.fail(QStringLiteral("  "), QStringLiteral("x"));
        // A default assignment has a blank conversation id, so there is no entry to confirm.
        register_.confirm(ConversationAssignment{});
        QVERIFY(!register_.stateFor(QStringLiteral(" ")));
        QCOMPARE(int(changed.size()), before);
        // Two applyPendingMine, one confirm and two fail calls make five. Setting the owner also
        // ran under the spy and added nothing.
        QCOMPARE(before, 5); // one notification per change
    }

    // The register belongs to the agent who made its states: a sign-out or another account
    // empties it, a refresh of the same session does not.
    void registerFollowsTheSession() {
        auto users = std::make_shared<kavelin::services::ManualSessionUserSource>();
        users->setUser(QStringLiteral("user-1"));
        // The backend is built on this user source, which is how the setUser calls below reach the
        // register.
        fx::Backend backend(users);
        auto &register_ = KavelinOptimisticAssignmentController::instance();
        register_.setOwnerMemberId(QString::fromLatin1(fx::kMe));
        register_.applyPendingMine(QStringLiteral("c-1"), std::nullopt);
        // Setting the same user again stands for a session refresh, so the entry and the owner
        // must both survive.
        users->setUser(QStringLiteral("user-1"));
        QCOMPARE(register_.size(), 1);
        QVERIFY(register_.ownerMemberId());
        users->setUser(QStringLiteral("user-2"));
        QCOMPARE(register_.size(), 0);
        QVERIFY(!register_.ownerMemberId());
        // Puts an entry back, because the register is already empty and the sign-out below would
        // otherwise have nothing to clear.
        register_.applyPendingMine(QStringLiteral("c-1"), std::nullopt);
        users->setUser(std::nullopt);
        QCOMPARE(register_.size(), 0);
    }
};

KAVELIN_TEST(OwnershipPreflightTest)
#include "ownership_preflight_test.moc"
