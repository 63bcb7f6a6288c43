#include "support/test_registry.h"

#include "../support_inbox/support_inbox_fixture.h"

#include "support_inbox/support_inbox_by_id.h"
#include "support_inbox/support_inbox_remote.h"
#include "standin/rpc/support_by_id_rpcs.h"
#include "supabase/errors.h"

#include <QTest>

using namespace kavelin::message;
using namespace supportinboxtest;

namespace {

const QString kRpcPrefix = QStringLiteral("/rest/v1/rpc/");
const QString kHeaders = QStringLiteral("support_conversation_headers_by_ids_v1");
const QString kHeaderV3 = QStringLiteral("support_conversation_header_v3");
const QString kHeaderV2 = QStringLiteral("support_conversation_header_v2");
const QString kLight = QStringLiteral("support_inbox_get_light_by_conv_id_v1");
const QString kFull = QStringLiteral("support_inbox_get_by_conv_id_v1");
const QString kState = QStringLiteral("support_assignment_state_v5");
const QString kLightRows = QStringLiteral("support_inbox_light_rows_by_ids_v1");
const QString kLegacyRows = QStringLiteral("support_inbox_rows_by_ids_v1");

QString byIdConv(int i) { return QStringLiteral("c-%1").arg(i, 4, 10, QLatin1Char('0')); }

QStringList convIdsOf(const SupportInboxRemote::Rows &rows) {
    QStringList ids;
    for (const SupportInboxConversation &row : rows) ids << row.convId();
    return ids;
}

standin::Response byIdServerFault() {
    return standin::Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("internal error at 10.0.0.7"));
}

} // namespace

// Conversations read by id and light rows by ids against the stand-in, on the fake clock: the
// chain of functions as newer ones are missing, the assignment decorations, the 2 s memos and
// their caps, shared reads, failure kinds, the request order and the rows kept through an outage.
class ByIdTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    const Instant _now = at("2026-03-02T12:00:00Z");
    std::unique_ptr<SupportInboxRemote> _remote;

    // `count` conversations of the workspace, one of the other workspace where the caller is no
    // agent ("c-foreign"), and "c-assigned", assigned to the caller.
    bool startWith(int count) {
        Json rows = Json::array();
        for (int i = 0; i < count; ++i)
            rows.push_back(conversation(byIdConv(i), QStringLiteral("whatsapp"), _now.plusMicros(-seconds(60) * (i + 1)).toIsoUtcMicros()));
        Json foreign = conversation(QStringLiteral("c-foreign"), QStringLiteral("whatsapp"), _now.toIsoUtcMicros());
        foreign["workspace_id"] = "9f0c2f64-3b7e-4a59-9c39-1d6a5b0a0009";
        rows.push_back(foreign);
        rows.push_back(conversation(QStringLiteral("c-assigned"), QStringLiteral("messenger"), _now.toIsoUtcMicros(),
                                    Json{{"assigned_agent_id", _fx.agentId}}));
        if (!_fx.start(rows)) return false;
        standin::installSupportByIdRpcs(*_fx.server);
        _remote = std::make_unique<SupportInboxRemote>(_fx.client.get(), &_fx.clock);
        return true;
    }

    // The functions called since the last clear, in order (the identity look-ups left out).
    QStringList calledRpcs() const {
        QStringList names;
        for (const standin::Request &request : _fx.server->requests()) {
            if (!request.path.startsWith(kRpcPrefix)) continue;
            const QString name = request.path.mid(kRpcPrefix.size());
            if (name.startsWith(QLatin1String("support_sender_identity")) || name.startsWith(QLatin1String("support_external")))
                continue;
            names << name;
        }
        return names;
    }

    SupportInboxFetchByIdResult read(const QString &id, qint64 timeout = seconds(1)) {
        return await(_remote->fetchByIdDetailed(id, timeout));
    }

    SupportInboxRemote::Rows lightRows(const QStringList &ids) {
        const kavelin::services::Result<SupportInboxRemote::Rows> result = await(_remote->fetchLightRowsByIds(ids));
        if (!result.isSuccess() || !result.data()) return {};
        return *result.data();
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    void init() { _fx.clock.setNow(_now); }
    void cleanup() {
        _remote.reset();
        _fx.stop();
    }

    // Each function the backend lacks moves the read on to the next, older one.
    void chainPerAbsentFunction() {
        struct Case {
            const char *name;
            QStringList absent;
            QStringList called;
        };
        const Case cases[] = {
            {"all there", {}, {kHeaders}},
            {"no headers by ids", {kHeaders}, {kHeaders, kHeaderV3}},
            {"no header v3 either", {kHeaders, kHeaderV3}, {kHeaders, kHeaderV3, kHeaderV2}},
            {"no header at all", {kHeaders, kHeaderV3, kHeaderV2}, {kHeaders, kHeaderV3, kHeaderV2, kLight}},
            {"only the full read", {kHeaders, kHeaderV3, kHeaderV2, kLight}, {kHeaders, kHeaderV3, kHeaderV2, kLight, kFull}},
        };
        QVERIFY(startWith(3));
        for (const Case &c : cases) {
            standin::installSupportByIdRpcs(*_fx.server);
            for (const QString &rpc : c.absent) standin::makeSupportRpcAbsent(*_fx.server, rpc);
            _fx.server->clearRequests();
            _fx.clock.advance(seconds(3)); // past the memo
            const SupportInboxFetchByIdResult result = read(byIdConv(1));
            QVERIFY2(result.row.has_value(), c.name);
            QCOMPARE(result.row->convId(), byIdConv(1));
            QCOMPARE(result.row->displayName(), QStringLiteral("Client c-0001"));
            QVERIFY2(!result.failureKind.has_value(), c.name);
            QCOMPARE(calledRpcs(), c.called);
        }
    }

    // Why a read has no row: what it sends, what kind, what message (never a raw server text).
    void failureKinds() {
        QVERIFY(startWith(2));
        struct Case {
            const char *name;
            QString id;
            SupportInboxFetchFailureKind kind;
            std::optional<QString> message;
            bool sends;
        };
        const Case cases[] = {
            {"empty", QString(), SupportInboxFetchFailureKind::invalidData, QStringLiteral("Conversation id is empty"), false},
            {"one blank", QStringLiteral(" "), SupportInboxFetchFailureKind::invalidData,
             QStringLiteral("Conversation id is malformed"), false},
            {"pasted filter", QStringLiteral("c-0001,or(id.neq.x)"), SupportInboxFetchFailureKind::invalidData,
             QStringLiteral("Conversation id is malformed"), false},
            {"unknown", QStringLiteral("c-9999"), SupportInboxFetchFailureKind::missing, QStringLiteral("missing"), true},
            {"another workspace", QStringLiteral("c-foreign"), SupportInboxFetchFailureKind::missing, QStringLiteral("missing"), true},
        };
        for (const Case &c : cases) {
            _fx.server->clearRequests();
            const SupportInboxFetchByIdResult result = read(c.id);
            QVERIFY2(!result.row.has_value(), c.name);
            QVERIFY2(result.failureKind == c.kind, c.name);
            QCOMPARE(result.message, c.message);
            QCOMPARE(!calledRpcs().isEmpty(), c.sends);
        }
        // The full read fails: a query error with the sanitised message; the others only move on.
        _fx.server->onRpc(kFull, [](const standin::Request &) { return byIdServerFault(); }, QString::fromLatin1(kChat));
        const SupportInboxFetchByIdResult failed = read(QStringLiteral("c-9999"));
        QVERIFY(failed.failureKind == SupportInboxFetchFailureKind::sqlError);
        QVERIFY(failed.message.has_value());
        QVERIFY(!failed.message->contains(QStringLiteral("10.0.0.7")));
        // A first answer slower than the whole bound: a time-out, without a message.
        _fx.server->onRpc(kHeaders, [](const standin::Request &) { return standin::Response::json(Json::array()).withDelay(1'200'000); },
                          QString::fromLatin1(kChat));
        const auto slow = started(_remote->fetchByIdDetailed(byIdConv(1), seconds(1)));
        QVERIFY(_fx.waitForCalls(kHeaders.toLatin1().constData(), 1));
        _fx.clock.advance(seconds(1));
        QVERIFY(spinUntil([&] { return slow->has_value(); }));
        QVERIFY((*slow)->failureKind == SupportInboxFetchFailureKind::timeout);
        QVERIFY(!(*slow)->message.has_value());
    }

    // A row assigned to a member without its badge gets name, badge and colour from the
    // assignment state; a row that has them is not decorated again.
    void assignmentDecorations() {
        QVERIFY(startWith(1));
        const SupportInboxFetchByIdResult assigned = read(QStringLiteral("c-assigned"));
        QVERIFY(assigned.row.has_value());
        QCOMPARE(assigned.row->assignedToMemberId(), std::optional<QString>(_fx.agentId));
        QCOMPARE(assigned.row->assignedBadgeText(), std::optional<QString>(QStringLiteral("A")));
        QCOMPARE(assigned.row->assignedColorHex(), std::optional<QString>(QStringLiteral("#3B82F6")));
        QCOMPARE(calledRpcs(), (QStringList{kHeaders, kState}));

        _fx.server->clearRequests();
        const SupportInboxFetchByIdResult plain = read(byIdConv(0));
        QVERIFY(plain.row.has_value());
        QCOMPARE(calledRpcs(), QStringList{kHeaders});
    }

    // A row read in the last 2 s costs no call; 256 newer ids push the oldest out; two reads
    // of one id at once make one call.
    void memoAndSharedReads() {
        QVERIFY(startWith(260));
        QVERIFY(read(byIdConv(0)).row.has_value());
        _fx.clock.advance(1'500'000);
        QVERIFY(read(byIdConv(0)).row.has_value());
        QCOMPARE(calledRpcs().size(), 1);
        _fx.clock.advance(1'000'000);
        QVERIFY(read(byIdConv(0)).row.has_value());
        QCOMPARE(calledRpcs().size(), 2);

        // 256 other ids, all within 2 s of fake time: the first id is gone from the memo.
        for (int i = 1; i <= 256; ++i) QVERIFY(read(byIdConv(i)).row.has_value());
        _fx.server->clearRequests();
        QVERIFY(read(byIdConv(256)).row.has_value());
        QCOMPARE(calledRpcs().size(), 0);
        QVERIFY(read(byIdConv(0)).row.has_value());
        QCOMPARE(calledRpcs().size(), 1);

        _fx.clock.advance(seconds(3));
        _fx.server->clearRequests();
        const auto first = started(_remote->fetchByIdDetailed(byIdConv(5)));
        SupportInboxRemote other(_fx.client.get(), &_fx.clock);
        const auto second = started(other.fetchByIdDetailed(byIdConv(5), seconds(5)));
        QVERIFY(spinUntil([&] { return first->has_value() && second->has_value(); }));
        QVERIFY((*first)->row && (*second)->row);
        QCOMPARE(calledRpcs(), QStringList{kHeaders});
    }

    // Light rows come back in the order asked (a repeated id at its last place) whatever the
    // backend's order; fresh rows cost no call; during an outage the known rows still answer.
    void lightRowsOrderMemoAndOutage() {
        QVERIFY(startWith(6));
        QCOMPARE(convIdsOf(lightRows({byIdConv(0)})), QStringList{byIdConv(0)});
        _fx.server->clearRequests();
        const SupportInboxRemote::Rows rows = lightRows({QStringLiteral(" ") + byIdConv(0), byIdConv(1), QString(), byIdConv(0)});
        QCOMPARE(convIdsOf(rows), (QStringList{byIdConv(1), byIdConv(0)}));
        QCOMPARE(calledRpcs(), QStringList{kHeaders});
        SAME_JSON(_fx.server->requests().first().json()->at("p_conv_ids"), Json::array({byIdConv(1)}));
        _fx.server->clearRequests();
        QCOMPARE(convIdsOf(lightRows({byIdConv(1), byIdConv(0)})), (QStringList{byIdConv(1), byIdConv(0)}));
        QCOMPARE(calledRpcs().size(), 0);

        // An outage: uncached ids fail; with a fresh id among them, that row answers.
        for (const QString &rpc : {kHeaders, kLightRows, kLegacyRows})
            _fx.server->onRpc(rpc, [](const standin::Request &) { return byIdServerFault(); }, QString::fromLatin1(kChat));
        const kavelin::services::Result<SupportInboxRemote::Rows> down = await(_remote->fetchLightRowsByIds({byIdConv(4), byIdConv(5)}));
        QVERIFY(!down.isSuccess());
        const kavelin::services::Result<SupportInboxRemote::Rows> partly =
            await(_remote->fetchLightRowsByIds({byIdConv(4), byIdConv(1)}));
        QVERIFY(partly.isSuccess());
        QCOMPARE(convIdsOf(*partly.data()), QStringList{byIdConv(1)});
        // Blank and malformed ids send nothing.
        _fx.server->clearRequests();
        const kavelin::services::Result<SupportInboxRemote::Rows> none = await(_remote->fetchLightRowsByIds({QStringLiteral("  "), QStringLiteral("a b")}));
        QVERIFY(none.isSuccess());
        QCOMPARE(none.data()->size(), 0);
        QCOMPARE(calledRpcs().size(), 0);
    }

    // Without the headers function every batch reads the light rows next, then the legacy one.
    void lightRowsFallbacks() {
        QVERIFY(startWith(3));
        standin::makeSupportRpcAbsent(*_fx.server, kHeaders);
        QCOMPARE(convIdsOf(lightRows({byIdConv(2), byIdConv(0)})), (QStringList{byIdConv(2), byIdConv(0)}));
        QCOMPARE(calledRpcs(), (QStringList{kHeaders, kLightRows}));
        standin::makeSupportRpcAbsent(*_fx.server, kLightRows);
        _fx.server->clearRequests();
        QCOMPARE(convIdsOf(lightRows({byIdConv(1)})), QStringList{byIdConv(1)});
        QCOMPARE(calledRpcs(), (QStringList{kHeaders, kLightRows, kLegacyRows}));
    }

    // 750 rows at most are kept: after 751 the first one stored is read again.
    void lightRowsCap() {
        QVERIFY(startWith(751));
        QStringList ids;
        for (int i = 0; i < 751; ++i) ids << byIdConv(i);
        QCOMPARE(lightRows(ids).size(), 751);
        _fx.server->clearRequests();
        QCOMPARE(convIdsOf(lightRows({byIdConv(750)})), QStringList{byIdConv(750)});
        QCOMPARE(calledRpcs().size(), 0);
        QCOMPARE(convIdsOf(lightRows({byIdConv(0)})), QStringList{byIdConv(0)});
        QCOMPARE(calledRpcs().size(), 1);
    }

    // The error tests the fallbacks rely on.
    void schemaCacheMissTests() {
        using E = supabase::PostgrestException;
        QVERIFY(supportRemoteIsSchemaCacheMiss(E("PGRST202", "x", "", "", 404), kHeaders));
        QVERIFY(supportRemoteIsSchemaCacheMiss(E("XX000", "y", "Not in the Schema Cache", "", 400), kHeaders));
        QVERIFY(supportRemoteIsSchemaCacheMiss(E("XX000", "function chat.support_conversation_headers_by_ids_v1 does not exist", "", "", 400), kHeaders));
        QVERIFY(!supportRemoteIsSchemaCacheMiss(E("42883", "other", "", "", 400), kHeaders));
        QVERIFY(supportConversationHeaderV3Unavailable(E("42883", "other", "", "", 400)));
        QVERIFY(supportConversationHeaderV3Unavailable(E("XX000", "", "", "see support_conversation_header_v3", 400)));
        QVERIFY(!supportConversationHeaderV3Unavailable(E("XX000", "boom", "", "", 500)));
    }
};

KAVELIN_TEST(ByIdTest)
#include "by_id_test.moc"
