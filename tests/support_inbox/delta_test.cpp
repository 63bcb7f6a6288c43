#include "support/test_registry.h"

#include "support_inbox_fixture.h"

#include "support_inbox/support_remote_updated_since.h"

#include <QTest>

using namespace kavelin::message;
using namespace supportinboxtest;
using namespace Qt::StringLiterals;

namespace {

using DeltaOutcome = std::shared_ptr<std::optional<kavelin::services::Result<QList<SupportInboxDeltaRow>>>>;

// Pads the number to twelve digits, so 2 ends in 000000000002 and the text keeps the length of a
// UUID.
QString deltaConversationId(int i) { return QStringLiteral("b0000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')); }

} // namespace

// Which conversations of a filter changed after a watermark: the parameters sent, the limit and
// its smaller retries, the rows in answer order with their match flag and hydrated rows, and
// the tolerant reading of each row.
class SupportDeltaTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    // Both the end of the range and the time the clock shows, which a row without an update time
    // is stamped with.
    const Instant _now = at("2026-03-02T12:00:00Z");

    // Channel and status are given in mixed case on purpose: the sent parameters are expected in
    // lower case. Limit and fallback are left at their defaults, which the tests below show to be
    // 400 and allowed.
    SupportInboxUpdatedSinceRequest todayRequest() const {
        SupportInboxUpdatedSinceRequest request;
        request.channel = u"WhatsApp"_s;
        request.from = at("2026-03-01T23:00:00Z");
        request.to = _now;
        request.status = u"Open"_s;
        request.updatedAfter = at("2026-03-02T10:30:00Z");
        return request;
    }

    // Starts the read and returns a shared slot that stays empty until the read has ended, retries
    // included.
    DeltaOutcome fetch(SupportInboxUpdatedSinceRequest request) {
        DeltaOutcome outcome = started(fetchSupportRemoteUpdatedSince(_fx.client.get(), &_fx.clock, std::move(request)));
        return outcome;
    }
    bool settled(const DeltaOutcome &outcome) {
        return spinUntil([&] { return outcome->has_value(); });
    }
    // One entry for each request, so the list shows both how many attempts were made and in which
    // order. A body without p_limit would appear as 0.
    QList<int> limitsSent() const {
        QList<int> limits;
        for (const Json &body : _fx.bodies("support_inbox_updated_since_v2")) limits << body.value("p_limit", 0);
        return limits;
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    void init() { _fx.clock.setNow(_now); }
    void cleanup() { _fx.stop(); }

    // Changed rows after the watermark, oldest change first, whether they still match (a done
    // conversation no longer does), with their rows; rows of other channels and older changes
    // are not sent.
    void changedRowsComeWithTheirMatchAndRow() {
        // With the watermark at 10:30, conversations 1 (11:00) and 2 (10:45) are the changed ones.
        // Number 3 changed at 09:00, too early, and number 4 is recent but belongs to another
        // channel.
        Json rows = Json::array();
        rows.push_back(conversation(deltaConversationId(1), u"whatsapp"_s, "2026-03-02T11:00:00Z"));
        rows.push_back(conversation(deltaConversationId(2), u"whatsapp"_s, "2026-03-02T10:45:00Z", Json{{"status", "done"}}));
        rows.push_back(conversation(deltaConversationId(3), u"whatsapp"_s, "2026-03-02T09:00:00Z"));
        rows.push_back(conversation(deltaConversationId(4), u"webvisitor"_s, "2026-03-02T11:30:00Z"));
        QVERIFY(_fx.start(rows));
        const DeltaOutcome outcome = fetch(todayRequest());
        QVERIFY(settled(outcome));
        QVERIFY((*outcome)->isSuccess());
        const QList<SupportInboxDeltaRow> delta = *(*outcome)->data();
        QCOMPARE(delta.size(), 2);
        QCOMPARE(delta[0].convId, deltaConversationId(2));
        // The done conversation is reported instead of left out, so that a list still showing it
        // under "open" can learn to drop it.
        QVERIFY(!delta[0].matchesQuery);
        QCOMPARE(delta[0].updatedAt, at("2026-03-02T10:45:00Z"));
        QCOMPARE(delta[1].convId, deltaConversationId(1));
        QVERIFY(delta[1].matchesQuery);
        // Checked before the next line reads through it, since a row may come without its
        // conversation.
        QVERIFY(delta[1].conversation);
        QCOMPARE(delta[1].conversation->convId(), deltaConversationId(1));
        QCOMPARE(delta[1].lastMessageAt, std::optional<Instant>(at("2026-03-02T11:00:00Z")));
        const QList<Json> bodies = _fx.bodies("support_inbox_updated_since_v2");
        QCOMPARE(int(bodies.size()), 1);
        // The channel goes out both as scope and as channel, with the same value. The watermark is
        // separate from the range: p_updated_after is later than p_from here. No label filter is
        // sent as an explicit null.
        SAME_JSON(bodies[0], (Json{{"p_scope", "whatsapp"},
                                   {"p_channel", "whatsapp"},
                                   {"p_updated_after", "2026-03-02T10:30:00.000000Z"},
                                   {"p_from", "2026-03-01T23:00:00.000000Z"},
                                   {"p_to", "2026-03-02T12:00:00.000000Z"},
                                   {"p_assignment", "all"},
                                   {"p_label_ids", nullptr},
                                   {"p_status", "open"},
                                   {"p_unread_only", false},
                                   {"p_limit", 400}}));
        // The default request uses only the active function; the history one is not called
        // alongside it.
        QVERIFY(_fx.calls("support_inbox_history_updated_since_v1").isEmpty());
    }

    void limitsAndSmallerRetries_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<QList<int>>("sent");
        // The limit is brought into 50 to 2000 before sending: 20 is raised to 50, and the next
        // row's 5000 is lowered to 2000.
        QTest::newRow("20 goes as 50") << 20 << false << true << QList<int>{50};
        QTest::newRow("5000 goes as 2000") << 5000 << false << true << QList<int>{2000};
        // The retries are fixed steps, 200 and then 100, and not halves of the limit asked for.
        QTest::newRow("a failed 400: 200 then 100") << 400 << true << true << QList<int>{400, 200, 100};
        // Only steps below the limit are tried. 200 would ask for more than the 150 that just
        // failed, so it is skipped.
        QTest::newRow("a failed 150: then 100") << 150 << true << true << QList<int>{150, 100};
        // No step lies below 100, so the first failure is final even though the fallback is
        // allowed.
        QTest::newRow("a failed 100: no retry") << 100 << true << true << QList<int>{100};
        QTest::newRow("no fallback asked") << 400 << true << false << QList<int>{400};
    }
    void limitsAndSmallerRetries() {
        QFETCH(int, limit);
        QFETCH(bool, fails);
        QFETCH(bool, fallback);
        QFETCH(QList<int>, sent);
        QVERIFY(_fx.start(Json::array()));
        if (fails)
            _fx.server->onRpc(u"support_inbox_updated_since_v2"_s,
                              [](const standin::Request &) { return standin::Response::postgrestError(500, u"57014"_s, u"canceling statement"_s); },
                              QString::fromLatin1(kChat));
        SupportInboxUpdatedSinceRequest request = todayRequest();
        request.limit = limit;
        request.allowLimitFallback = fallback;
        const DeltaOutcome outcome = fetch(request);
        QVERIFY(settled(outcome));
        // Running out of smaller limits gives a failure, not an empty success that would look like
        // nothing had changed.
        QCOMPARE((*outcome)->isSuccess(), !fails);
        QCOMPARE(limitsSent(), sent);
    }

    // A payload sent as JSON text is read like a map, one that is no JSON leaves the row
    // without conversation; "true" and 1 match; a row without update time is stamped now; a
    // retry at a smaller limit that succeeds is the answer.
    void rowsAreReadTolerantly() {
        QVERIFY(_fx.start(Json::array()));
        // The handler keeps a reference to this local, so no read may still be running when the
        // function returns; waiting for the outcome below sees to that.
        int calls = 0;
        _fx.server->onRpc(u"support_inbox_updated_since_v2"_s,
                          [&calls](const standin::Request &) {
                              // Only the first attempt, at 400, fails. The rows below therefore
                              // answer the second one, at 200.
                              if (++calls == 1) return standin::Response::postgrestError(500, u"57014"_s, u"canceling statement"_s);
                              // The conversation is turned into text and put in as a string, so
                              // the reader has to parse it a second time to reach the map.
                              const std::string text =
                                  json::dump(Json{{"conv_id", "b0000000-0000-4000-8000-000000000009"}, {"channel", "webvisitor"},
                                                  {"display_name", "Visiteur"}, {"status", "open"}})
                                      .toStdString();
                              return standin::Response::json(Json::array(
                                  {Json{{"conv_id", "b0000000-0000-4000-8000-000000000009"},
                                        {"updated_at", "2026-03-02T11:00:00Z"},
                                        {"matches_query", "true"},
                                        {"payload", text}},
                                   Json{{"conv_id", "b0000000-0000-4000-8000-000000000008"}, {"matches_query", 1},
                                        {"payload", "{pas du json"}}}));
                          },
                          QString::fromLatin1(kChat));
        const DeltaOutcome outcome = fetch(todayRequest());
        QVERIFY(settled(outcome));
        QVERIFY((*outcome)->isSuccess());
        const QList<SupportInboxDeltaRow> delta = *(*outcome)->data();
        QCOMPARE(delta.size(), 2);
        // One flag came as the text "true" and the other as the number 1; neither was a JSON
        // boolean.
        QVERIFY(delta[0].matchesQuery && delta[1].matchesQuery);
        QVERIFY(delta[0].conversation);
        QCOMPARE(delta[0].conversation->convId(), u"b0000000-0000-4000-8000-000000000009"_s);
        // An unreadable payload costs the row its conversation but not its place: id and match
        // flag are still delivered, and the other row is unaffected.
        QVERIFY(!delta[1].conversation);
        // This row had no updated_at. The clock has not moved since init(), so the stamp equals
        // the fixed now exactly.
        QCOMPARE(delta[1].updatedAt, _now);
        // The failed attempt leaves no trace in the result, only here: success at 200 ends the
        // series, and 100 is not tried.
        QCOMPARE(limitsSent(), (QList<int>{400, 200}));
    }

    // A refusal is not read again at smaller limits.
    void aCallerWhoIsNoAgentIsRefusedAtOnce() {
        QVERIFY(_fx.start(Json::array(), false));
        const DeltaOutcome outcome = fetch(todayRequest());
        QVERIFY(settled(outcome));
        QVERIFY(!(*outcome)->isSuccess());
        // The same request did go on to 200 in the test above, so the fallback is allowed here
        // too. It is the kind of failure that stops the retries: fewer rows would not change a
        // refusal.
        QCOMPARE(limitsSent(), (QList<int>{400}));
    }
};

KAVELIN_TEST(SupportDeltaTest)
#include "delta_test.moc"
