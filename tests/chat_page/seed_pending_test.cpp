#include "support/async_test.h"
#include "support/standin_client.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "message/team_inbox/agents/support_agent_repository.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/json/json_lenient.h"
#include "standin/seed_pending.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QTest>

using namespace kavelin::message;

namespace {

const QString kNewestDouala = QStringLiteral("c0a80001-0000-4000-8000-0000000000a3");
const QString kOldestDouala = QStringLiteral("c0a80001-0000-4000-8000-0000000000a1");
const QString kNewestYaounde = QStringLiteral("c0a80001-0000-4000-8000-0000000000b2");
const QString kOldestYaounde = QStringLiteral("c0a80001-0000-4000-8000-0000000000b1");

std::optional<SupportAgentException> refusalOf(Task<std::optional<ConversationAssignment>> task) {
    try {
        await(std::move(task));
    } catch (const SupportAgentException &e) {
        return e;
    }
    return std::nullopt;
}

QString fifoModeOf(supabase::SupabaseClient &client) {
    supabase::RpcOptions options;
    options.schema = QStringLiteral("chat");
    const Json rows = await(client.rpc(QStringLiteral("support_inbox_settings_v1"), Json::object(), options));
    return rows.is_array() && !rows.empty() ? json::string(rows.front()["support_fifo_mode"]) : QString();
}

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

        const auto refused = refusalOf(repo.claimConversation(newest));
        QVERIFY(refused);
        QCOMPARE(refused->code.value_or(QString()), QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST"));
        QCOMPARE(refused->blockerConversationId.value_or(QString()), oldest);
        // The oldest one is the queue's head and can be taken.
        QCOMPARE(await(repo.fetchOldestPendingConversationId()).value_or(QString()), oldest);
        const std::optional<ConversationAssignment> taken = await(repo.claimConversation(oldest));
        QVERIFY(taken);
        QVERIFY(taken->isAssignedToMe);
        QCOMPARE(fifoModeOf(*client), fifoMode);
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
            threw = true;
        }
        QVERIFY(threw);
        const Json rows = server.tableRows(QStringLiteral("conversations"), QStringLiteral("chat"));
        for (const Json &row : rows)
            if (json::string(row["id"]) == kNewestDouala) QVERIFY(row["assigned_agent_id"].is_null());
    }
};

KAVELIN_TEST(SeedPendingTest)
#include "seed_pending_test.moc"
