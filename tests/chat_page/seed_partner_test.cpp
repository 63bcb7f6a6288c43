#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"
#include "support/test_registry.h"

#include "partner_loader/partner_resolver.h"
#include "runtime/clock/fake_clock.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QTest>

using namespace kavelin::message;

// The partner reads in the seeded stand-in: the row security of a member of the workspace,
// so the header of the real program reaches every conversation of the agent's workspaces and
// nothing of another.
class SeedPartnerTest final : public QObject {
    Q_OBJECT
private slots:
    void theSeededAgentReadsItsWorkspacesConversations() {
        FakeClock clock(Instant::fromMicros(1'797'000'000'000'000)); // 2026-12-10
        standin::StandinServer server(clock);
        QVERIFY(server.listen(0));
        server.loadSeed();
        // One conversation per channel and workspace, as stored.
        QHash<QString, QString> byKey;
        QString douala;
        for (const Json &row : server.tableRows(QStringLiteral("conversations"), QStringLiteral("chat"))) {
            const QString key = json::string(row["workspace_id"]) + QLatin1Char('|') + json::string(row["channel"]);
            if (!byKey.contains(key)) byKey.insert(key, json::string(row["id"]));
        }
        QVERIFY(byKey.size() >= 4);

        const auto resolverFor = [&](const char *email) {
            auto client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(server, clock));
            await(client->auth().signInWithPassword(QString::fromLatin1(email), QStringLiteral("kavelin-local")));
            return client;
        };
        auto agent = resolverFor("agent@kavelin.test");
        PartnerResolver reads(agent.get(), [] { return QDate(2026, 12, 10); });
        QSet<QString> channels;
        for (auto it = byKey.cbegin(); it != byKey.cend(); ++it) {
            const PartnerConversationInfo info = await(reads.loadConversation(it.value()));
            QVERIFY2(info.channel, qPrintable(it.key()));
            QCOMPARE(*info.channel, it.key().section(QLatin1Char('|'), 1));
            channels.insert(*info.channel);
        }
        QCOMPARE(channels, (QSet<QString>{QStringLiteral("whatsapp"), QStringLiteral("messenger"), QStringLiteral("webvisitor")}));

        // An agent of one workspace reads nothing of the other.
        auto closed = resolverFor("horaires@kavelin.test");
        PartnerResolver closedReads(closed.get(), [] { return QDate(2026, 12, 10); });
        int seen = 0, hidden = 0;
        for (auto it = byKey.cbegin(); it != byKey.cend(); ++it) {
            const PartnerConversationInfo info = await(closedReads.loadConversation(it.value()));
            (info.channel ? seen : hidden) += 1;
        }
        QVERIFY(seen > 0);
        QVERIFY(hidden > 0);
    }
};

KAVELIN_TEST(SeedPartnerTest)
#include "seed_partner_test.moc"
