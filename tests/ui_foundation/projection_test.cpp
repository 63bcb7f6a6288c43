/*
 * Checks how a payload becomes a verdict on a confidential client, how verdicts are cached, and
 * what the mutation gateway sends. A projection is built from the payload's workspace fields and
 * the expected workspace, and is protected when the two cannot be shown to agree. The cache then
 * keeps projections by scope and conversation id, with a revision that stops an older read from
 * replacing a newer verdict. The gateway is tested apart from these, with a recording function in
 * place of the backend.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "privacy/kavelin_confidential_client_projection.h"
#include "privacy/kavelin_confidential_mutation_gateway.h"
#include "privacy/kavelin_confidential_projection_cache.h"

#include <QTest>

using namespace kavelin::privacy;

namespace {
using Projection = KavelinConfidentialClientProjection;

// A null `expected` means that no workspace is known, which is a different case from an empty
// text.
Projection projection(const char *json, const char *expected) {
    return Projection::fromPayload(Json::parse(json),
                                   expected ? std::optional<QString>(QString::fromUtf8(expected)) : std::nullopt);
}
} // namespace

class ProjectionTest : public QObject {
    Q_OBJECT
private slots:
    void verdicts_data() {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("expected"); // "-" for none
        QTest::addColumn<bool>("isProtected");
        QTest::addColumn<QString>("workspaceId");
        // Ids are compared trimmed and without regard to case, and the result keeps the expected
        // spelling: " ws-1 " against "WS-1" gives "WS-1".
        QTest::newRow("same workspace, other case") << R"({"workspace_id":" ws-1 "})" << "WS-1" << false << "WS-1";
        QTest::newRow("other workspace") << R"({"kavelin_workspace_id":"ws-2"})" << "ws-1" << true << "ws-1";
        // With nothing expected, two fields that contradict each other are enough to protect; the
        // id reported is that of `workspace_id`.
        QTest::newRow("two workspaces, none expected")
            << R"({"workspace_id":"ws-1","confidential_client_workspace_id":"ws-2"})" << "-" << true << "ws-1";
        QTest::newRow("empty payload, none expected") << "{}" << "-" << false << "";
        // A missing field protects once a workspace is known, whereas the empty payload above,
        // with none known, does not.
        QTest::newRow("no workspace field, workspace known") << R"({"id":"c1"})" << "ws-1" << true << "ws-1";
        QTest::newRow("blank fields, workspace known") << R"({"workspace_id":"  "})" << "ws-1" << true << "ws-1";
        QTest::newRow("numeric id matches its text") << R"({"workspace_id":42})" << "42" << false << "42";
    }

    void verdicts() {
        QFETCH(QString, payload);
        QFETCH(QString, expected);
        QFETCH(bool, isProtected);
        QFETCH(QString, workspaceId);
        // The column holds a plain text, so "-" stands in for the absent value and is turned back
        // here.
        const auto p = Projection::fromPayload(Json::parse(payload.toStdString()),
                                               expected == "-" ? std::nullopt : std::optional<QString>(expected));
        QCOMPARE(p.isProtected, isProtected);
        QCOMPARE(p.workspaceMatches, !isProtected);
        QCOMPARE(p.workspaceId.value_or(QString()), workspaceId);
        QCOMPARE(p.policyVersion, QStringLiteral("kavelin_confidential_v1"));
    }

    void securityRevisionAndMessageFlag() {
        const auto p = projection(R"({"workspace_id":"ws-1"})", "ws-1");
        // A zero character separates the two parts. With no workspace the first part is the word
        // "null", not an empty text.
        QCOMPARE(p.securityRevision(), QStringLiteral("ws-1") + QChar(0) + QStringLiteral("false"));
        QCOMPARE(Projection{}.securityRevision(), QStringLiteral("null") + QChar(0) + QStringLiteral("false"));
        // The status is matched after trimming and lowering its case, and the flag is set on a
        // returned copy, as `p` is const.
        const auto hidden = p.withMessagePayload(Json::parse(R"({"metadata":{"visibility_status":" Hidden_Pending_Reply "}})"));
        QVERIFY(hidden.hiddenUntilReply);
        // Hiding a message does not change the revision, so the two states must be told apart by
        // the flag.
        QCOMPARE(hidden.securityRevision(), p.securityRevision());
        QVERIFY(!p.withMessagePayload(Json::parse(R"({"text":"Bonjour"})")).hiddenUntilReply);
    }

    // The seven texts held out of line behave as values: a copy changed leaves the original, and
    // two projections compare by what they hold, not by where.
    void unfilledTextsAreValues() {
        Projection a;
        Projection b = a;
        QVERIFY(a == b);
        // Valid indexes are 0 to 6. Writing to `b` must first part it from `a`, with which it was
        // equal until now.
        b.values9To15.set(2, QStringLiteral("x"));
        QVERIFY(!(a == b));
        QVERIFY(!a.values9To15.at(2));
        QCOMPARE(b.values9To15.at(2), std::optional<QString>(QStringLiteral("x")));
        Projection c = b;
        c.values9To15.set(0, QStringLiteral("y"));
        QVERIFY(!b.values9To15.at(0));
        a.values9To15.set(2, QStringLiteral("x"));
        QVERIFY(a == b); // held apart, equal texts
        b.values9To15.set(2, std::nullopt);
        QVERIFY(b == Projection{}); // all empty again equals never set
        // Reading just outside the range, on either side, gives no value instead of failing.
        QVERIFY(!Projection{}.values9To15.at(7) && !Projection{}.values9To15.at(-1));
    }

    void cacheRefusesOlderReads() {
        KavelinConfidentialProjectionCache cache;
        // The scope joins user and workspace with "::".
        const QString scope = QStringLiteral("user-1::ws-1");
        const auto clear = projection(R"({"workspace_id":"ws-1"})", "ws-1");
        const auto guarded = projection(R"({"workspace_id":"ws-2"})", "ws-1");
        cache.remember("c1", clear, 7, scope);
        cache.remember(" C1 ", clear, 5, scope); // older read, same verdict: accepted, revision stays 7
        // Revision 5 is below the 7 kept and the verdict differs, so the read is refused and the
        // cached projection stays clear.
        QVERIFY_THROWS_EXCEPTION(ConfidentialProjectionSuperseded, cache.remember("c1", guarded, 5, scope));
        QVERIFY(!cache.projectionOrNull("c1", scope)->isProtected);
        QVERIFY_THROWS_EXCEPTION(ConfidentialProjectionSuperseded, cache.validateRevision("c1", 5, scope));
        // A newer revision may change the verdict: 9 is above 7.
        cache.remember("c1", guarded, 9, scope);
        // A write without a revision is accepted but leaves 9 in place, which is why 8 is still
        // refused below.
        cache.remember("c1", guarded, std::nullopt, scope);
        QVERIFY_THROWS_EXCEPTION(ConfidentialProjectionSuperseded, cache.validateRevision("c1", 8, scope));
        QVERIFY(cache.differsFromCached("c1", clear, scope));
        // An id never remembered counts as clear: a guarded projection differs from it, a clear
        // one does not.
        QVERIFY(cache.differsFromCached("c2", guarded, scope));
        QVERIFY(!cache.differsFromCached("c2", clear, scope));
        // The projection made for an unknown id takes its workspace from the scope, here the part
        // after "::".
        QCOMPARE(cache.projectionFor("c2", scope).workspaceId, std::optional<QString>("ws-1"));
        QVERIFY(!cache.projectionFor("c2", scope).isProtected);

        // Revision 1 is accepted although c1 stands at 9 in the other scope: revisions are kept
        // per scope.
        cache.remember("c1", clear, 1, QStringLiteral("user-2::ws-1"));
        // The scope is trimmed and its case ignored, and the other user's entry for the same
        // workspace must survive.
        cache.clearWorkspace(QStringLiteral(" USER-1::ws-1 "));
        QVERIFY(!cache.projectionOrNull("c1", scope));
        QVERIFY(cache.projectionOrNull("c1", QStringLiteral("user-2::ws-1")));
    }

    void gatewaySendsTheManualReasonAndRefusesBlankIds() {
        QStringList sent;
        KavelinConfidentialMutationGateway gateway([&](const QString &name, const Json &params) -> Task<Json> {
            sent << name + QLatin1Char(' ') + QString::fromStdString(params.dump());
            co_return Json();
        });
        await(gateway.blacklist(" c1 ", " ws-1 "));
        // The comparison is on the dumped text, so the order of the parameters counts as well as
        // their trimmed values.
        QCOMPARE(sent, QStringList{"kavelin_confidential_support_blacklist_conversation_v2 "
                                   R"({"p_workspace_id":"ws-1","p_conversation_id":"c1","p_reason":"manual_blacklist"})"});
        QVERIFY(awaitError(gateway.unblacklist("c1", "  ")));
        // Still the one earlier call: a blank id must be refused before anything reaches the
        // sender.
        QCOMPARE(sent.size(), 1);
    }
};

KAVELIN_TEST(ProjectionTest)
#include "projection_test.moc"
