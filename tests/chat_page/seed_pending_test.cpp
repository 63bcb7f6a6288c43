#include "support/async_test.h"
#include "support/standin_client.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "queue_delay/queue_delay_form_controller.h"
#include "queue_delay/relances_repository.h"
#include "agents/support_agent_repository.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/json/json_lenient.h"
#include "standin/seed_pending.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"
#include "supabase/errors.h"
#include "supabase/supabase_client.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// These must equal the ids that loadSeed() stores: the newest ones are what the tests try to claim
// or answer, the oldest ones what a refusal is expected to name.
const QString kNewestDouala = QStringLiteral("c0a80001-0000-4000-8000-0000000000a3");
const QString kOldestDouala = QStringLiteral("c0a80001-0000-4000-8000-0000000000a1");
const QString kNewestYaounde = QStringLiteral("c0a80001-0000-4000-8000-0000000000b2");
const QString kOldestYaounde = QStringLiteral("c0a80001-0000-4000-8000-0000000000b1");

// Runs a claim that is expected to fail. Only a SupportAgentException becomes a value; another
// exception type passes through to the caller, and nullopt means the claim went through.
std::optional<SupportAgentException> refusalOf(Task<std::optional<ConversationAssignment>> task) {
    try {
        await(std::move(task));
    } catch (const SupportAgentException &e) {
        return e;
    }
    return std::nullopt;
}

// Reads the mode from the first settings row the signed-in account gets. An answer with no rows
// gives an empty string, which equals neither "soft" nor "strict", so the comparison fails instead
// of reading past the end.
QString fifoModeOf(supabase::SupabaseClient &client) {
    supabase::RpcOptions options;
    options.schema = QStringLiteral("chat");
    const Json rows = await(client.rpcAnswer(QStringLiteral("support_inbox_settings_v1"), Json::object(), options)).value.toJson();
    return rows.is_array() && !rows.empty() ? json::string(rows.front()["support_fifo_mode"]) : QString();
}

// The WhatsApp pre-flight of a reply: its answer, or the refusal's code and details.
QString replyPreflight(supabase::SupabaseClient &client, const char *workspace, const QString &conversation) {
    try {
        const Json answer = await(client.rpcAnswer(QStringLiteral("kavelin_workspace_whatsapp_send_preflight_v1"),
                                                   Json{{"p_workspace_id", workspace}, {"p_conversation_id", conversation}}))
                                .value.toJson();
        // Only a JSON true counts as permission; null, an object or any other answer reads as
        // "false".
        return answer == Json(true) ? QStringLiteral("true") : QStringLiteral("false");
    } catch (const supabase::PostgrestException &e) {
        // Code and details are joined by one space, so a refusal reads as the code followed by the
        // blocking conversation's id. The expected text in the strict test is built in the same
        // shape.
        return e.code + QLatin1Char(' ') + e.details;
    }
}

// The options carry a pointer to the clock, so each test declares its clock before the service
// root and thus destroys it after.
TestServices::Options servicesOn(FakeClock &clock) {
    TestServices::Options options;
    options.clock = &clock;
    options.plugins = TestServices::Plugins::none;
    return options;
}

} // namespace

// The road the real program takes to the chat page: in each seeded workspace, taking the newest
// conversation nobody holds is refused with the guard code naming that workspace's oldest pending
// one; the second workspace's own account works there only, under its strict oldest-first rule.
class SeedPendingTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this first, then the test body once per row. Column names and types must match
    // the QFETCH lines there.
    void takingANewerPendingConversationLeadsToTheOldest_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("newest");
        QTest::addColumn<QString>("oldest");
        QTest::addColumn<QString>("fifoMode");
        QTest::newRow("agent, first workspace") << QStringLiteral("agent@kavelin.test") << kNewestDouala << kOldestDouala
                                                << QStringLiteral("soft");
        QTest::newRow("second workspace's account") << QString::fromLatin1(standin::seed::yaoundeEmail) << kNewestYaounde
                                                    << kOldestYaounde << QStringLiteral("strict");
    }
    void takingANewerPendingConversationLeadsToTheOldest() {
        QFETCH(QString, email);
        QFETCH(QString, newest);
        QFETCH(QString, oldest);
        QFETCH(QString, fifoMode);
        FakeClock clock(Instant::fromMicros(1'797'000'000'000'000)); // 2026-12-10
        TestServices root(servicesOn(clock));
        standin::StandinServer server(clock);
        QVERIFY(server.listen(0));
        server.loadSeed();
        auto client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(server, clock));
        await(client->auth().signInWithPassword(email, QStringLiteral("kavelin-local")));
        SupportAgentRepo repo(client.get());

        // The newest has to be tried while the oldest is still free: claiming the oldest first
        // would remove the blocker that this refusal should name.
        const auto refused = refusalOf(repo.claimConversation(newest));
        // A failed QVERIFY returns from the test, which keeps the dereferences below off an empty
        // optional.
        QVERIFY(refused);
        QCOMPARE(refused->code.value_or(QString()), QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST"));
        QCOMPARE(refused->blockerConversationId.value_or(QString()), oldest);
        // The oldest one is the queue's head and can be taken.
        QCOMPARE(await(repo.fetchOldestPendingConversationId()).value_or(QString()), oldest);
        const std::optional<ConversationAssignment> taken = await(repo.claimConversation(oldest));
        QVERIFY(taken);
        QVERIFY(taken->isAssignedToMe);
        // Ties the row to its workspace's mode. Since one row is soft and the other strict, the
        // two together show that the claim guard applies under both, unlike the reply guard tested
        // next.
        QCOMPARE(fifoModeOf(*client), fifoMode);
    }

    // Under the second workspace's strict rule a reply to a newer conversation is refused while
    // the oldest pending one waits for anybody, naming it, and nothing is taken; once the agent
    // took that one the reply may go. The first workspace's soft rule refuses no reply.
    void aReplyWaitsForTheOldestUnderTheStrictRule_data() {
        // The rows differ in the expected outcome through the strict column: false expects "true"
        // from both pre-flights, true expects a refusal each time.
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("newest");
        QTest::addColumn<QString>("oldest");
        QTest::addColumn<bool>("strict");
        QTest::newRow("soft rule") << QStringLiteral("agent@kavelin.test") << QString::fromLatin1(standin::seed_workspace::kBoutiqueDouala)
                                   << kNewestDouala << kOldestDouala << false;
        QTest::newRow("strict rule") << QString::fromLatin1(standin::seed::yaoundeEmail)
                                     << QString::fromLatin1(standin::seed_workspace::kServiceClientYaounde) << kNewestYaounde
                                     << kOldestYaounde << true;
    }
    void aReplyWaitsForTheOldestUnderTheStrictRule() {
        QFETCH(QString, email);
        QFETCH(QString, workspace);
        QFETCH(QString, newest);
        QFETCH(QString, oldest);
        QFETCH(bool, strict);
        // The trailing space is the separator replyPreflight() puts between code and details, so
        // appending an id gives the full expected text.
        const QString refusal = QStringLiteral("OLDER_UNASSIGNED_PENDING_FIRST ");
        FakeClock clock(Instant::fromMicros(1'797'000'000'000'000));
        TestServices root(servicesOn(clock));
        standin::StandinServer server(clock);
        QVERIFY(server.listen(0));
        server.loadSeed();
        auto client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(server, clock));
        await(client->auth().signInWithPassword(email, QStringLiteral("kavelin-local")));
        // Kept in a local because constData() points into its buffer, which both pre-flights use.
        const QByteArray ws = workspace.toLatin1();
        QCOMPARE(replyPreflight(*client, ws.constData(), newest), strict ? refusal + oldest : QStringLiteral("true"));
        // Looks at the stored row, since a pre-flight must not assign the conversation whether it
        // allows the reply or refuses it.
        for (const Json &row : server.tableRows(QStringLiteral("conversations"), QStringLiteral("chat")))
            if (json::string(row["id"]) == newest) QVERIFY(row["assigned_agent_id"].is_null());
        // Taken, the oldest no longer holds the reply back: the next one in the queue does.
        SupportAgentRepo repo(client.get());
        QVERIFY(await(repo.claimConversation(oldest)));
        // The second blocker is asked of the queue, not written as a constant. In the strict row
        // the claim removes the id ending in b1, and the expected refusal then ends with whatever
        // id this returns.
        const QString next = await(repo.fetchOldestPendingConversationId()).value_or(QString());
        QVERIFY(next != oldest);
        QCOMPARE(replyPreflight(*client, ws.constData(), newest), strict ? refusal + next : QStringLiteral("true"));
    }

    void theSecondWorkspacesAccountReachesNothingOfTheFirst() {
        FakeClock clock(Instant::fromMicros(1'797'000'000'000'000));
        TestServices root(servicesOn(clock));
        standin::StandinServer server(clock);
        QVERIFY(server.listen(0));
        server.loadSeed();
        auto client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(server, clock));
        await(client->auth().signInWithPassword(QString::fromLatin1(standin::seed::yaoundeEmail), QStringLiteral("kavelin-local")));
        SupportAgentRepo repo(client.get());
        bool threw = false;
        try {
            await(repo.claimConversation(kNewestDouala));
        } catch (...) {
            // Whatever the exception type, it counts: the test fixes that the claim fails, not how
            // the failure is reported.
            threw = true;
        }
        QVERIFY(threw);
        // Read from the server's table and not through the signed-in client, so the check does not
        // depend on what this account may see.
        const Json rows = server.tableRows(QStringLiteral("conversations"), QStringLiteral("chat"));
        for (const Json &row : rows)
            if (json::string(row["id"]) == kNewestDouala) QVERIFY(row["assigned_agent_id"].is_null());
    }

    // The oldest pending conversation is the one the refusal's dialog opens on the chat page; its
    // header's Queue Delay form saves through the conversation's own number.
    void theOldestPendingOneCanBeGivenAQueueDelay() {
        FakeClock clock(Instant::fromMicros(1'797'000'000'000'000));
        TestServices root(servicesOn(clock));
        standin::StandinServer server(clock);
        QVERIFY(server.listen(0));
        server.loadSeed();
        auto client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(server, clock));
        // This account, also used for the first workspace, works here on a conversation of the
        // second one.
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("kavelin-local")));
        // The repository is handed raw pointers to the client and the clock, both declared earlier
        // so that they outlive it.
        kavelin::relance::RelancesRepository repository(kavelin::relance::RelancesRepository::Dependencies{client.get(), &clock, {}, {}});
        // The form's own read of the conversation finds her number.
        const std::optional<kavelin::relance::QueueDelayConversationSeed> seed = await(repository.fetchConversationSeed(kOldestYaounde));
        QVERIFY(seed);
        QCOMPARE(seed->phone, QStringLiteral("+237622441020"));
        // The form must find the seed complete as fetched, with nothing left to fill in by hand.
        QVERIFY(!kavelin::relance::QueueDelayFormController::isSeedIncomplete(*seed));
        // No phone is set in these values, so the number checked on the saved entry has to come
        // from the conversation.
        kavelin::relance::QueueDelayUpsertValues values;
        values.conversationId = kOldestYaounde;
        // The fake clock stands at 1,797,000,000 s, which is 2026-12-11 14:40 UTC, so this
        // midnight is 9 h 20 min ahead and the due date lies in the future.
        values.dueDate = QDateTime(QDate(2026, 12, 12), QTime(0, 0), Qt::UTC);
        values.comment = QStringLiteral("Rappeler pour le remboursement");
        values.countryIso2 = QStringLiteral("CM");
        const kavelin::relance::QueueDelayEntry entry = await(repository.upsertQueueDelayFromConversation(values));
        QCOMPARE(entry.conversationId.value_or(QString()), kOldestYaounde);
        QCOMPARE(entry.phoneE164, QStringLiteral("+237622441020"));
    }
};

// Registers the class with the test runner. The .moc include after it is needed because a Q_OBJECT
// class defined in a .cpp has its meta-object code compiled in the same file.
KAVELIN_TEST(SeedPendingTest)
#include "seed_pending_test.moc"
