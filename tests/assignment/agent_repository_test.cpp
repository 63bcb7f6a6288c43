#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "agents/support_agent_repository.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "standin/rpc/assignment_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QTest>
#include <memory>
#include <optional>

using namespace kavelin::message;

namespace {

namespace repotest {

// These ids tie the tables together: the agents rows use them as id, the conversations rows as
// assigned_agent_id, and the assertions compare against them.
const char *const kWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
const char *const kMe = "a0000000-0000-4000-8000-000000000001";
const char *const kColleague = "a0000000-0000-4000-8000-000000000002";
const char *const kOffShift = "a0000000-0000-4000-8000-000000000003";
// Both accounts share this password, which lets memberResolver switch to the colleague's account
// in mid-read.
const char *const kPassword = "motdepasse-local";

// A null `assigned` becomes JSON null, which is how a free conversation is stored; the null
// pointer itself is not handed to the Json text constructor.
Json conversationRow(const char *id, const char *status, const char *lastAt, const char *assigned) {
    return Json{{"id", id},
                {"workspace_id", kWorkspace},
                {"channel", "whatsapp"},
                {"status", status},
                {"last_message_at", lastAt},
                {"assigned_agent_id", assigned ? Json(assigned) : Json()},
                {"unread_count", 2}};
}

// Awaits the task and turns a SupportAgentException into a value, so a test can inspect its code,
// message and blocker. The task's own result is dropped, and an exception of another type passes
// through to the caller.
template<typename T>
std::optional<SupportAgentException> refusalOf(Task<T> task) {
    try {
        await(std::move(task));
    } catch (const SupportAgentException &e) {
        // The copy placed in the optional outlives the caught exception, which ends with the catch
        // block.
        return e;
    }
    // Reached when the task completed normally, so an empty optional means the operation was not
    // refused.
    return std::nullopt;
}

} // namespace repotest

} // namespace

// The assignment operations against the stand-in's assignment functions: the paths they take,
// re-reads after an empty answer, guard refusals as French errors, and the member resolver.
class AgentRepositoryTest final : public QObject {
    Q_OBJECT
    FakeClock _clock;
    // Optional, as are the two pointers below, so that init can build a fresh one for each test.
    // The clock above them is a plain member: it is declared first and outlives them, and time
    // advanced in one test is not wound back for the next.
    std::optional<TestServices> _root;
    std::unique_ptr<standin::StandinServer> _server;
    // Repositories receive this as a raw pointer. They are locals of the test methods and are gone
    // before cleanup resets the client.
    std::unique_ptr<supabase::SupabaseClient> _client;
    QString _userId;

    // Requests to one function since the log was last cleared, in full, so that callers can count
    // them or read a body. Calls answered by an onRpc script are recorded too.
    QList<standin::Request> calls(const char *rpc) const {
        return _server->requestsTo(QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(rpc));
    }

    // Reads the holder from the server's own table, independently of what the repository reported.
    // A free conversation gives an empty string, while an unknown id gives "<missing>", so a
    // mistyped id can't pass for a released conversation.
    QString holderOf(const char *id) const {
        for (const Json &row : _server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat")))
            if (json::string(row["id"]) == QLatin1String(id)) return json::string(row["assigned_agent_id"]);
        return QStringLiteral("<missing>");
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // The order matters: user ids must exist before the agents rows that refer to them, and the
    // server must be listening before the client options are taken from it.
    void init() {
        using namespace repotest;
        _root.emplace(_clock, TestServices::Plugins::none);
        _server = std::make_unique<standin::StandinServer>(_clock);
        // A failed QVERIFY returns from init, and Qt Test then does not run the test method.
        QVERIFY(_server->listen(0));
        // The server hands out the user id, and the agents row below links it to kMe. That link
        // makes the signed-in account count as that member.
        _userId = _server->addUser(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword));
        const QString colleague = _server->addUser(QStringLiteral("awa@kavelin.test"), QString::fromLatin1(kPassword));
        // The third agent has no user account and is off shift; guardRefusals assigns to it to
        // provoke AGENT_OFF_SHIFT.
        _server->setTable(QStringLiteral("agents"),
                          Json::array({Json{{"id", kMe}, {"user_id", _userId}, {"workspace_id", kWorkspace}, {"display_name", "Agent Local"}},
                                       Json{{"id", kColleague}, {"user_id", colleague}, {"workspace_id", kWorkspace}, {"display_name", "Awa Ndiaye"}},
                                       Json{{"id", kOffShift}, {"user_id", nullptr}, {"workspace_id", kWorkspace}, {"display_name", "Boris"},
                                            {"on_shift", false}}}),
                          QStringLiteral("chat"));
        // The three rows share status and time and differ only in their holder, so the holder
        // alone decides which path assignConversation takes.
        _server->setTable(QStringLiteral("conversations"),
                          Json::array({conversationRow("c-free", "open", "2026-01-01T10:00:00Z", nullptr),
                                       conversationRow("c-mine", "open", "2026-01-01T10:00:00Z", kMe),
                                       conversationRow("c-theirs", "open", "2026-01-01T10:00:00Z", kColleague)}),
                          QStringLiteral("chat"));
        // Installs the default assignment functions. An onRpc call made later in a test replaces
        // one of them and leaves the others working.
        standin::installAssignmentRpcs(*_server);
        _client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*_server, _clock));
        await(_client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kPassword)));
        // Must stay last: it drops the sign-in traffic, so counts in the tests start at zero.
        _server->clearRequests();
    }

    // Reverse order of init: the client goes before the server it talks to, and the services go
    // last.
    void cleanup() {
        _client.reset();
        _server.reset();
        _root.reset();
    }

    void assignmentPaths_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("write");
        QTest::addColumn<QString>("holderAfter");
        QTest::addColumn<bool>("mine");
        // The target already holds c-mine, so reading the state is enough and the repository
        // writes nothing.
        QTest::newRow("already held: no write") << "c-mine" << QString::fromLatin1(repotest::kMe) << "" << repotest::kMe << true;
        QTest::newRow("free: assign") << "c-free" << QString::fromLatin1(repotest::kColleague) << "assign_conversation_v5"
                                      << repotest::kColleague << false;
        // Same kind of target as a plain assignment, but c-theirs has another holder, which
        // switches the write to the function that replaces one.
        QTest::newRow("held by another: takeover") << "c-theirs" << QString::fromLatin1(repotest::kMe)
                                                   << "set_conversation_assignee_v5" << repotest::kMe << true;
        QTest::newRow("release") << "c-theirs" << "<none>" << "support_unassign_conversation_core_v5" << "" << false;
    }

    // Checks each path from both ends: the returned assignment and the stored row must name the
    // same holder, and exactly the expected write function must have been called.
    void assignmentPaths() {
        QFETCH(QString, conversation);
        QFETCH(QString, target);
        QFETCH(QString, write);
        QFETCH(QString, holderAfter);
        QFETCH(bool, mine);
        SupportAgentRepo repo(_client.get());
        // The text column can't hold an absent value, so the marker is turned into nullopt here,
        // which assignConversation takes as a release.
        const std::optional<QString> assignee = target == QLatin1String("<none>") ? std::nullopt : std::optional(target);
        const auto result = await(repo.assignConversation(assignee, conversation));
        QVERIFY(result);
        // An absent assignee becomes an empty string, which matches the empty holderAfter of the
        // release row.
        QCOMPARE(result->assigneeId.value_or(QString()), holderAfter);
        QCOMPARE(result->isAssignedToMe, mine);
        QCOMPARE(holderOf(conversation.toLatin1().constData()), holderAfter);
        // Sums the calls of all three write functions, so a second write through another path also
        // fails the test. For "free: assign" the counts are 1, 0 and 0, giving 1; for "already
        // held" they are 0, 0 and 0.
        int writes = 0;
        for (const char *rpc : {"assign_conversation_v5", "set_conversation_assignee_v5", "support_unassign_conversation_core_v5"}) {
            writes += int(calls(rpc).size());
            if (!write.isEmpty() && write == QLatin1String(rpc)) QCOMPARE(calls(rpc).size(), 1);
        }
        QCOMPARE(writes, write.isEmpty() ? 0 : 1);
        // The release names the holder it replaces. c-theirs starts with kColleague, and that id
        // is known only from the state read before the write.
        if (write == QLatin1String("support_unassign_conversation_core_v5")) {
            const Json body = calls("support_unassign_conversation_core_v5").first().json().value_or(Json());
            QCOMPARE(json::string(body["p_previous_assigned_to"]), QString::fromLatin1(repotest::kColleague));
            QCOMPARE(json::string(body["p_reason"]), QStringLiteral("manual_unassign"));
        }
    }

    // The state cannot be read before the write: the assign path is taken even though someone
    // holds the conversation, and a release sends no previous holder.
    void prefetchFailureTakesTheAssignPath() {
        int reads = 0;
        // From here each state read fails, both the one before a write and the one after it. The
        // write functions stay as installed, so the server's guard still sees the colleague on
        // c-theirs.
        _server->onRpc(QStringLiteral("support_assignment_state_v5"),
                       [&reads](const standin::Request &) {
                           ++reads;
                           return standin::Response::postgrestError(503, QStringLiteral("PGRST002"), QStringLiteral("schema cache"));
                       },
                       QStringLiteral("chat"));
        SupportAgentRepo repo(_client.get());
        const auto refusal = repotest::refusalOf(repo.assignConversation(QString::fromLatin1(repotest::kMe), QStringLiteral("c-theirs")));
        // With a readable state this request would go to set_conversation_assignee_v5, as the
        // takeover row of assignmentPaths shows.
        QCOMPARE(calls("assign_conversation_v5").size(), 1);
        QVERIFY(refusal); // the stand-in's guard: someone holds it
        QCOMPARE(refusal->code.value_or(QString()), QStringLiteral("ALREADY_ASSIGNED"));
        // For this code the blocker field carries the id of the agent who holds the conversation,
        // not the id of a conversation.
        QCOMPARE(refusal->blockerConversationId.value_or(QString()), QString::fromLatin1(repotest::kColleague));
        QVERIFY(!refusal->message.contains(QLatin1String("ALREADY_ASSIGNED"))); // the French text, not the code

        // The release is written; the fresh read after it fails like the prefetch did.
        const auto release = repotest::refusalOf(repo.assignConversation(std::nullopt, QStringLiteral("c-theirs")));
        // An exception here does not mean the release was undone: the code comes from the read
        // after the write, and the table check below finds c-theirs already free.
        QCOMPARE(release->code.value_or(QString()), QStringLiteral("PGRST002"));
        const Json body = calls("support_unassign_conversation_core_v5").first().json().value_or(Json());
        // The key is sent as null because the holder was never learned.
        QVERIFY(body["p_previous_assigned_to"].is_null());
        QCOMPARE(holderOf("c-theirs"), QString());
    }

    void emptyAnswerIsReadAgain() {
        // The scripted function answers an empty list and does not touch the table, so c-free
        // stays free although the call succeeds.
        _server->onRpc(QStringLiteral("assign_conversation_v5"), [](const standin::Request &) { return standin::Response::json(Json::array()); },
                       QStringLiteral("chat"));
        SupportAgentRepo repo(_client.get());
        const auto result = await(repo.assignConversation(QString::fromLatin1(repotest::kColleague), QStringLiteral("c-free")));
        QVERIFY(result);
        QVERIFY(result->isUnassigned); // nothing was written: the re-read says so
        // One read before the write to choose the path, and one after it because the answer held
        // no row.
        QCOMPARE(calls("support_assignment_state_v5").size(), 2);
    }

    // Guard refusals: the code, the blocking conversation and its label, the French text; a
    // refusal without a guard code shows the backend's message sanitised.
    void guardRefusals() {
        // c-old (08:00) and c-new (09:00) are both pending, so c-old blocks a claim of c-new.
        // c-free is older still (07:00) but open, and must not be reported as the blocker.
        _server->setTable(QStringLiteral("conversations"),
                          Json::array({repotest::conversationRow("c-old", "pending", "2026-01-01T08:00:00Z", nullptr),
                                       repotest::conversationRow("c-new", "pending", "2026-01-01T09:00:00Z", nullptr),
                                       repotest::conversationRow("c-free", "open", "2026-01-01T07:00:00Z", nullptr)}),
                          QStringLiteral("chat"));
        QStringList labelled;
        // The second constructor argument looks up a label for a blocking conversation. It records
        // the ids it is asked for; the list is declared before the repository, so the captured
        // reference stays valid for the repository's whole life.
        SupportAgentRepo repo(_client.get(), [&labelled](QString id) -> Task<std::optional<QString>> {
            labelled.append(id);
            co_return QStringLiteral("Bonjour · Jean Mbarga");
        });
        const auto older = repotest::refusalOf(repo.claimConversation(QStringLiteral("c-new")));
        QVERIFY(older);
        QCOMPARE(older->code.value_or(QString()), QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST"));
        QCOMPARE(older->blockerConversationId.value_or(QString()), QStringLiteral("c-old"));
        QCOMPARE(older->blockerLabel.value_or(QString()), QStringLiteral("Bonjour · Jean Mbarga"));
        // The label is looked up once, and for the blocker c-old rather than for the claimed
        // c-new.
        QCOMPARE(labelled, QStringList{QStringLiteral("c-old")});
        QVERIFY(!older->message.isEmpty());

        // c-free has no holder, so this takes the assign path and the refusal comes from the
        // target agent's shift alone. No conversation stands in the way, hence no blocker id.
        const auto offShift = repotest::refusalOf(repo.assignConversation(QString::fromLatin1(repotest::kOffShift), QStringLiteral("c-free")));
        QCOMPARE(offShift->code.value_or(QString()), QStringLiteral("AGENT_OFF_SHIFT"));
        QCOMPARE(offShift->message, QStringLiteral("Agent hors shift ou inactif. Prends la main ou choisis un autre agent."));
        QVERIFY(!offShift->blockerConversationId);

        // A database error instead of a guard code. Its text carries a host name and an address,
        // which must not reach the message shown to the agent.
        _server->onRpc(QStringLiteral("support_claim_conversation_v5"),
                       [](const standin::Request &) {
                           return standin::Response::postgrestError(
                               409, QStringLiteral("23505"),
                               QStringLiteral("duplicate key at https://abcdefghijklmnop.supabase.co/rest/v1/rpc on 10.0.0.7:5432"));
                       },
                       QStringLiteral("chat"));
        const auto plain = repotest::refusalOf(repo.claimConversation(QStringLiteral("c-free")));
        // The code is passed on unchanged; only the message is cleaned.
        QCOMPARE(plain->code.value_or(QString()), QStringLiteral("23505"));
        QVERIFY(!plain->message.contains(QLatin1String("supabase.co")));
        QVERIFY(!plain->message.contains(QLatin1String("10.0.0.7")));
        QVERIFY(!plain->blockerLabel);
    }

    // A claim of a conversation someone else holds answers that row, not a refusal.
    void claimOfAHeldConversation() {
        SupportAgentRepo repo(_client.get());
        // Callers can't rely on an exception to learn that a claim failed to win the conversation:
        // they must look at isAssignedToMe or the assignee.
        const auto held = await(repo.claimConversation(QStringLiteral("c-theirs")));
        QCOMPARE(held->assigneeId.value_or(QString()), QString::fromLatin1(repotest::kColleague));
        QVERIFY(!held->isAssignedToMe);
        // None of the default rows is pending, so no older conversation blocks this claim.
        const auto claimed = await(repo.claimConversation(QStringLiteral("c-free")));
        QVERIFY(claimed->isAssignedToMe);
        QCOMPARE(holderOf("c-free"), QString::fromLatin1(repotest::kMe));
    }

    // Follows the member id through a normal read, an account switch during the read, a null
    // answer and a signed-out session. The steps share one repository and one client, so their
    // order matters.
    void memberResolver() {
        SupportAgentRepo repo(_client.get());
        QCOMPARE(await(repo.currentMemberResolver().resolve()), QString::fromLatin1(repotest::kMe));
        const auto taken = await(repo.takeoverConversation(QStringLiteral("c-theirs")));
        QVERIFY(taken->isAssignedToMe);

        // The account changes while the member id is read.
        _server->onRpc(QStringLiteral("current_member_id"),
                       [](const standin::Request &) { return standin::Response::json(Json(repotest::kMe)).withDelay(seconds(1)); },
                       QStringLiteral("chat"));
        // The task is kept without being awaited, so that the account can change while its request
        // is still open.
        auto changed = repo.currentMemberResolver().resolve();
        // Wait until the server has logged the request before switching accounts; a switch made
        // earlier would not fall inside the read.
        QVERIFY(spinUntil([&]() { return calls("current_member_id").size() == 2; }));
        await(_client->auth().signInWithPassword(QStringLiteral("awa@kavelin.test"), QString::fromLatin1(repotest::kPassword)));
        // The answer is held back by one second of the fake clock, so it arrives only now, after
        // the second sign-in. Advancing before the sign-in would let the read finish under the old
        // account.
        _clock.advance(seconds(1));
        const auto identity = repotest::refusalOf(std::move(changed));
        // The answer itself was a valid id, yet it is refused because it was asked for under
        // another account.
        QCOMPARE(identity->code.value_or(QString()), QStringLiteral("AUTH_IDENTITY_CHANGED"));

        // A null answer means the account has no member. Getting this error also shows that the id
        // found earlier is not reused for the new account.
        _server->onRpc(QStringLiteral("current_member_id"), [](const standin::Request &) { return standin::Response::json(Json()); },
                       QStringLiteral("chat"));
        QCOMPARE(repotest::refusalOf(repo.currentMemberResolver().resolve())->code.value_or(QString()),
                 QStringLiteral("CURRENT_MEMBER_NOT_FOUND"));

        // Signed out: refused before any write.
        await(_client->auth().signOut());
        // The takeover earlier in this test has already been logged, so the check compares with
        // the count at this point instead of with zero.
        const int writes = int(calls("set_conversation_assignee_v5").size());
        QCOMPARE(repotest::refusalOf(repo.takeoverConversation(QStringLiteral("c-free")))->code.value_or(QString()),
                 QStringLiteral("AUTH_REQUIRED"));
        QCOMPARE(int(calls("set_conversation_assignee_v5").size()), writes);
    }

    // The directory reads the newest overview, then the older one, then the view; a row it
    // cannot read sends it to the view.
    void directoryFallbacks_data() {
        // `source` names the place that finally supplies the list. The older function is asked
        // only once the newest is missing, which is why the unreadable case sets both flags.
        QTest::addColumn<bool>("latestMissing");
        QTest::addColumn<bool>("olderUnreadable");
        QTest::addColumn<QString>("source");
        QTest::newRow("newest") << false << false << "support_agents_overview_v6";
        QTest::newRow("older after a missing function") << true << false << "support_agents_overview_v5";
        QTest::newRow("view after an unreadable row") << true << true << "support_agents_directory_v1";
    }

    void directoryFallbacks() {
        QFETCH(bool, latestMissing);
        QFETCH(bool, olderUnreadable);
        QFETCH(QString, source);
        if (latestMissing)
            _server->onRpc(QStringLiteral("support_agents_overview_v6"),
                           [](const standin::Request &) {
                               // PGRST202 with status 404 is PostgREST's answer for a function it
                               // can't find, and it moves the directory on to the older function.
                               return standin::Response::postgrestError(404, QStringLiteral("PGRST202"),
                                                                        QStringLiteral("Could not find the function in the schema cache"));
                           },
                           QStringLiteral("chat"));
        if (olderUnreadable)
            _server->onRpc(QStringLiteral("support_agents_overview_v5"),
                           [](const standin::Request &) {
                               // member_id is a number here, while the agent reader accepts only
                               // text. One such row discards the whole answer, and the view is
                               // read instead.
                               return standin::Response::json(Json::array({Json{{"member_id", 12}, {"full_name", "Bad"}}}));
                           },
                           QStringLiteral("chat"));
        SupportAgentRepo repo(_client.get());
        const QList<SupportAgent> agents = await(repo.fetchDirectory());
        // The three agents set up by init come back whichever source serves them; the scripted
        // "Bad" row must not appear among them.
        QCOMPARE(agents.size(), 3);
        QStringList names;
        for (const SupportAgent &agent : agents) names.append(agent.fullName);
        if (source == QLatin1String("support_agents_directory_v1")) {
            QCOMPARE(names, (QStringList{"Agent Local", "Awa Ndiaye", "Boris"}));
            // The view is read as a table, so its path has no rpc/ part and the `calls` helper
            // can't count it.
            QCOMPARE(_server->requestsTo(QStringLiteral("/rest/v1/support_agents_directory_v1")).size(), 1);
        } else {
            QCOMPARE(calls(source.toLatin1().constData()).size(), 1);
            QCOMPARE(_server->requestsTo(QStringLiteral("/rest/v1/support_agents_directory_v1")).size(), 0);
        }
        // The off-shift agent comes last in each of the three cases.
        QVERIFY(!agents[2].onShift);
    }

    void queueReadsFallBackAndNeverFail() {
        // Leaves two pending conversations and nothing else, so the expected order is c-old
        // (08:00), then c-new (09:00).
        _server->setTable(QStringLiteral("conversations"),
                          Json::array({repotest::conversationRow("c-old", "pending", "2026-01-01T08:00:00Z", nullptr),
                                       repotest::conversationRow("c-new", "pending", "2026-01-01T09:00:00Z", nullptr)}),
                          QStringLiteral("chat"));
        SupportAgentRepo repo(_client.get());
        QCOMPARE(await(repo.fetchOldestPendingConversationId()).value_or(QString()), QStringLiteral("c-old"));
        // The id passed in is the conversation to skip: leaving out c-old makes c-new the next
        // one.
        QCOMPARE(await(repo.fetchNextActionableConversationId(QStringLiteral("c-old"))).value_or(QString()), QStringLiteral("c-new"));
        _server->onRpc(QStringLiteral("support_oldest_pending_hot_v1"),
                       [](const standin::Request &) { return standin::Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("boom")); },
                       QStringLiteral("chat"));
        QCOMPARE(await(repo.fetchOldestPendingConversationId()).value_or(QString()), QStringLiteral("c-old"));
        // The count covers the whole test, so a value of 1 also shows that the first read,
        // answered by the hot function, never asked this one.
        QCOMPARE(calls("support_oldest_pending_actor_v1").size(), 1);
        // The first function still fails, and the second now answers blanks. Blank text counts as
        // no id, so the result is empty rather than three spaces.
        _server->onRpc(QStringLiteral("support_oldest_pending_actor_v1"),
                       [](const standin::Request &) { return standin::Response::json(Json("   ")); }, QStringLiteral("chat"));
        QVERIFY(!await(repo.fetchOldestPendingConversationId()));

        // A blank conversation id ends the call without an error and without a request.
        await(repo.markSupportConversationDone(QStringLiteral("  "), QStringLiteral("manual")));
        QCOMPARE(calls("support_mark_done_v5").size(), 0);
        await(repo.markSupportConversationDone(QStringLiteral("c-new"), QStringLiteral("whatsapp_window_expired")));
        // The reason given by the caller is sent on as it is.
        QCOMPARE(json::string(calls("support_mark_done_v5").first().json().value_or(Json())["p_reason"]),
                 QStringLiteral("whatsapp_window_expired"));
    }
};

KAVELIN_TEST(AgentRepositoryTest)
#include "agent_repository_test.moc"
