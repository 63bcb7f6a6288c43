#include "support/test_registry.h"

#include "support_inbox_fixture.h"

#include "support_inbox/support_inbox_counts.h"

#include <QTest>

using namespace kavelin::message;
using namespace supportinboxtest;
using namespace Qt::StringLiterals;

namespace {

using CountsOutcome = std::shared_ptr<std::optional<kavelin::services::Result<SupportInboxCountsResult>>>;

// Seven counters written "total,live,wa,messenger,members,mine,unassigned", "-" for absent.
QString specOf(const SupportInboxCountsResult &r) {
    QStringList parts;
    // The order of these pointers is the order of every expected text below. An absent counter and
    // a zero stay distinct: "-" against "0".
    for (const std::optional<int> *value : {&r.totalCount, &r.liveChatCount, &r.whatsappCount, &r.messengerCount,
                                            &r.memberCount, &r.assignedToMeCount, &r.unassignedCount})
        parts << (*value ? QString::number(**value) : u"-"_s);
    return parts.join(u',');
}

// Pads the number to twelve digits, so 1 ends in 000000000001 and the text keeps the length of a
// UUID.
QString countsConversationId(int i) { return QStringLiteral("d0000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')); }

} // namespace

// The support inbox's counters: every answer shape read into the same counters, the
// per-channel fan-out when scope "all" gives nothing, shared reads, and what sends nothing.
class SupportCountsTest final : public QObject {
    Q_OBJECT
    SupportInboxStandin _fx;
    // Fixed, so that the seeded times below stay inside or outside the queried range whenever the
    // tests run.
    const Instant _now = at("2026-03-02T12:00:00Z");

    // The range starts at 23:00 UTC, which is midnight in a zone one hour ahead, and ends at the
    // fixed now. Status, assignment and mode keep the query's defaults.
    SupportInboxCountsService::Query todayQuery(const QString &channel = u"all"_s) const {
        SupportInboxCountsService::Query query;
        query.channel = channel;
        query.from = at("2026-03-01T23:00:00Z");
        query.to = _now;
        return query;
    }

    // Two WhatsApp, one web visitor and one Messenger conversation today (one assigned to the
    // agent), one WhatsApp conversation of yesterday, one archived.
    bool startSeeded() {
        // Rows 1 to 4 are the ones counted: total 4, WhatsApp 2, web 1, messenger 1, and with only
        // row 1 assigned, mine 1 and unassigned 3. Row 5 is dated before the start of the range
        // and row 6 isn't open, so counting either would raise the WhatsApp figure to 3.
        Json rows = Json::array();
        rows.push_back(conversation(countsConversationId(1), u"whatsapp"_s, "2026-03-02T11:00:00Z",
                                    Json{{"assigned_agent_id", _fx.agentId.toStdString()}}));
        rows.push_back(conversation(countsConversationId(2), u"whatsapp"_s, "2026-03-02T10:00:00Z"));
        rows.push_back(conversation(countsConversationId(3), u"webvisitor"_s, "2026-03-02T09:00:00Z"));
        rows.push_back(conversation(countsConversationId(4), u"messenger"_s, "2026-03-02T08:00:00Z"));
        rows.push_back(conversation(countsConversationId(5), u"whatsapp"_s, "2026-02-28T08:00:00Z"));
        rows.push_back(conversation(countsConversationId(6), u"whatsapp"_s, "2026-03-02T07:00:00Z", Json{{"status", "done"}}));
        return _fx.start(rows);
    }

    // Each scope answers the row given for it; a scope of `failing` answers a server fault.
    void scriptScopes(const QHash<QString, Json> &answers, const QString &failing = QString(),
                      const char *rpc = "support_inbox_counts_v1") {
        // The handler holds its own copies of the answers and the failing scope, because it runs
        // after this method has returned and its arguments are gone.
        _fx.server->onRpc(QString::fromLatin1(rpc),
                          [answers, failing](const standin::Request &request) {
                              const QString scope =
                                  QString::fromStdString(request.json().value_or(Json::object()).value("p_scope", std::string()));
                              if (scope == failing)
                                  return standin::Response::postgrestError(500, u"XX000"_s, u"boom"_s);
                              // A scope without an entry gets an empty array, which is a
                              // successful answer without counters and not a fault.
                              return standin::Response::json(answers.value(scope, Json::array()));
                          },
                          QString::fromLatin1(kChat));
    }

    // Starts the read and returns at once. The shared slot stays empty until the read ends, which
    // lets a test hold two reads in flight or look at one before its timeout.
    CountsOutcome fetch(SupportInboxCountsService &service, SupportInboxCountsService::Query query) {
        CountsOutcome outcome = started(service.fetch(std::move(query)));
        return outcome;
    }
    bool settled(const CountsOutcome &outcome) {
        return spinUntil([&] { return outcome->has_value(); });
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    // Some tests advance the clock, so each case, data rows included, begins again from the same
    // now.
    void init() { _fx.clock.setNow(_now); }
    void cleanup() { _fx.stop(); }

    void answerShapes_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("counts");
        // The plain case: one row under the counters' own names, each with a value that lands in
        // its place in the text.
        QTest::newRow("one counter row") << QByteArray(R"([{"total_count":9,"live_chat_count":2,"whatsapp_count":5,)"
                                                       R"("messenger_count":1,"member_count":1,"assigned_to_me_count":3,)"
                                                       R"("unassigned_count":4}])")
                                         << u"9,2,5,1,1,3,4"_s;
        // Within a counter row "count" isn't a name for the total. Taking it would give 99
        // conversations where only the WhatsApp figure 5 is known.
        QTest::newRow("a row's total only under its own names")
            << QByteArray(R"([{"whatsapp_count":5,"count":99}])") << u"-,-,5,-,-,-,-"_s;
        // Other accepted names and number forms: the text "4" and the fraction-free 2.0 are read
        // as integers, and support_count fills the members counter. Its 0 stays a 0 and doesn't
        // turn into "-".
        QTest::newRow("plain map under other names") << QByteArray(R"({"count":7,"visitors_count":1,"wa_count":"4",)"
                                                                   R"("page_messenger_count":2.0,"support_count":0,)"
                                                                   R"("assigned_count":1,"unassigned":5})")
                                                     << u"7,1,4,2,0,1,5"_s;
        // With no total among the buckets it becomes the sum of the channels, 3 + 2 = 5.
        QTest::newRow("bucket rows without a total") << QByteArray(R"([{"channel":"whatsapp","count":3},)"
                                                                   R"({"channel":"web","count":2}])")
                                                     << u"5,2,3,-,-,-,-"_s;
        // Bucket names ignore case, so "WA" and "wa" are one bucket and the later 6 replaces the 1
        // instead of adding to it. A total that is given is kept: 8, although the only known
        // channel holds 6. The 40 of the unknown bucket enters neither.
        QTest::newRow("buckets: a later row wins, unknown names ignored")
            << QByteArray(R"([{"bucket":"WA","conversation_count":1},{"bucket":"wa","value":"6"},)"
                          R"({"bucket":"nowhere","count":40},{"bucket":"unassigned","count":2},{"bucket":"total","count":8}])")
            << u"8,-,6,-,-,-,2"_s;
        // A number with a fraction is cut, not rounded: 12.9 gives 12. A text that can't be read
        // leaves its counter absent, not zero.
        QTest::newRow("a text that is no integer") << QByteArray(R"({"total_count":"douze","wa_count":12.9})")
                                                   << u"-,-,12,-,-,-,-"_s;
        // 2147483648 is one above the largest 32-bit int, so it is dropped like the two huge
        // values and neither wraps nor clamps. A negative number that fits is kept as it is.
        QTest::newRow("numbers no int holds") << QByteArray(R"({"total_count":1e308,"wa_count":2147483648,"visitors_count":-1e300,"unassigned":-3})")
                                              << u"-,-,-,-,-,-,-3"_s;
        // Each channel fits by itself, but 2147483647 + 2 doesn't fit an int. Only the derived
        // total is left out; both channels keep their values.
        QTest::newRow("a channel sum past an int") << QByteArray(R"([{"channel":"whatsapp","count":2147483647},{"channel":"web","count":2}])")
                                                   << u"-,2,2147483647,-,-,-,-"_s;
        // A single map in an array is read like a plain map when it is neither a counter row nor a
        // bucket, so its one known name still counts.
        QTest::newRow("one unknown map as it is") << QByteArray(R"([{"total_count_x":1,"unassigned_count":3}])")
                                                  << u"-,-,-,-,-,-,3"_s;
        // With more than one such map nothing is read, even though the second holds a known name:
        // there is no telling which map would be the answer.
        QTest::newRow("several unknown maps") << QByteArray(R"([{"a":1},{"unassigned_count":3}])") << u"-,-,-,-,-,-,-"_s;
        QTest::newRow("no map at all") << QByteArray(R"([1,"2",null])") << u"-,-,-,-,-,-,-"_s;
        QTest::newRow("a number") << QByteArray("12") << u"-,-,-,-,-,-,-"_s;
    }
    void answerShapes() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, counts);
        const Json parsed = Json::parse(answer.toStdString());
        QCOMPARE(specOf(supportInboxCountsOf(json::View(parsed))), counts);
    }

    void scopes_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("scope");
        // Blanks around the name and its case don't matter, and the empty name, "total" and "*"
        // all mean every channel. A name without a mapping, such as instagram, passes through as
        // its own scope and isn't turned into "all".
        const std::initializer_list<std::pair<const char *, const char *>> cases{
            {"", "all"},           {" Total ", "all"},      {"*", "all"},           {"Visitors", "webvisitor"},
            {"fb_messenger", "messenger"}, {"support", "members"}, {"WhatsApp", "whatsapp"}, {"instagram", "instagram"}};
        // The quotes give the empty channel a visible row name and show the blanks around " Total
        // ".
        for (const auto &[channel, scope] : cases)
            QTest::newRow(qPrintable(u"'"_s + QString::fromLatin1(channel) + u"'"_s)) << QString::fromLatin1(channel)
                                                                                   << QString::fromLatin1(scope);
    }
    void scopes() {
        QFETCH(QString, channel);
        QFETCH(QString, scope);
        QCOMPARE(supportInboxCountsScope(channel), scope);
    }

    // The stand-in's answers in each of its shapes come to the same counters (buckets give no
    // total of their own: the channels' sum).
    void theStandinsShapesReadAlike_data() {
        QTest::addColumn<int>("shape");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("counts");
        QTest::newRow("counter row") << int(standin::SupportCountsShape::counterRow) << u"all"_s << u"4,1,2,1,0,1,3"_s;
        QTest::newRow("plain map") << int(standin::SupportCountsShape::plainMap) << u"all"_s << u"4,1,2,1,0,1,3"_s;
        QTest::newRow("bucket rows") << int(standin::SupportCountsShape::bucketRows) << u"all"_s << u"4,1,2,1,0,1,3"_s;
        // A WhatsApp scope narrows every counter, not just the channel's own: of its 2
        // conversations 1 is the agent's and 1 is unassigned, and the other channels read 0, not
        // absent.
        QTest::newRow("one channel") << int(standin::SupportCountsShape::counterRow) << u"whatsapp"_s << u"2,0,2,0,0,1,1"_s;
    }
    void theStandinsShapesReadAlike() {
        QFETCH(int, shape);
        QFETCH(QString, channel);
        QFETCH(QString, counts);
        QVERIFY(startSeeded());
        // Follows startSeeded() because the server it installs on is the one started there. The
        // shape travels through the data table as an int and is cast back here.
        standin::installSupportCountsRpcs(*_fx.server, standin::SupportCountsShape(shape));
        SupportInboxCountsService service(_fx.client.get(), &_fx.clock);
        const CountsOutcome outcome = fetch(service, todayQuery(channel));
        QVERIFY(settled(outcome));
        QVERIFY((*outcome)->isSuccess());
        QCOMPARE(specOf(*(*outcome)->data()), counts);
        const QList<Json> bodies = _fx.bodies("support_inbox_counts_v1");
        // One request is the whole read: an "all" answer that holds counters doesn't lead to
        // channel reads.
        QCOMPARE(int(bodies.size()), 1);
        // Pins the defaults a query sends when only channel and range are set. Times go out with
        // six decimals, and no label filter is an explicit null, not a missing key.
        SAME_JSON(bodies[0], (Json{{"p_scope", supportInboxCountsScope(channel).toStdString()},
                                   {"p_from", "2026-03-01T23:00:00.000000Z"},
                                   {"p_to", "2026-03-02T12:00:00.000000Z"},
                                   {"p_assignment", "all"},
                                   {"p_status", "open"},
                                   {"p_unread_only", false},
                                   {"p_label_ids", nullptr}}));
    }

    // Scope "all" without any counter reads the four channels; one failing leaves the totals
    // that need all four absent and sums the others.
    void anEmptyAllReadFansOutToTheChannels_data() {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("counts");
        // Sums of the four rows below: total 1 + 5 + 3 + 1 = 10, mine 0 + 3 + 1 + 0 = 4,
        // unassigned 1 + 2 + 2 + 1 = 6.
        QTest::newRow("all four answer") << QString() << u"10,1,5,3,1,4,6"_s;
        // A partial sum would pass for a real figure: without WhatsApp the total would read 5
        // instead of 10. So total, mine and unassigned are absent, while the channels that
        // answered keep their own counters. The read as a whole still succeeds.
        QTest::newRow("whatsapp fails") << u"whatsapp"_s << u"-,1,-,3,1,-,-"_s;
    }
    void anEmptyAllReadFansOutToTheChannels() {
        QFETCH(QString, failing);
        QFETCH(QString, counts);
        QVERIFY(startSeeded());
        const auto row = [](int total, const char *channelKey, int mine, int unassigned) {
            return Json::array({Json{{"total_count", total}, {channelKey, total}, {"assigned_to_me_count", mine},
                                     {"unassigned_count", unassigned}}});
        };
        // The "all" row is a successful answer whose only key is no counter, so it is the lack of
        // counters and not an error that starts the channel reads.
        scriptScopes({{u"all"_s, Json::array({Json{{"note", "no counters"}}})},
                      {u"webvisitor"_s, row(1, "live_chat_count", 0, 1)},
                      {u"whatsapp"_s, row(5, "whatsapp_count", 3, 2)},
                      {u"messenger"_s, row(3, "messenger_count", 1, 2)},
                      {u"members"_s, row(1, "member_count", 0, 1)}},
                     failing);
        SupportInboxCountsService service(_fx.client.get(), &_fx.clock);
        const CountsOutcome outcome = fetch(service, todayQuery());
        QVERIFY(settled(outcome));
        QVERIFY((*outcome)->isSuccess());
        QCOMPARE(specOf(*(*outcome)->data()), counts);
        QStringList scopes;
        for (const Json &body : _fx.bodies("support_inbox_counts_v1"))
            scopes << QString::fromStdString(body.value("p_scope", std::string()));
        // Sorted because the order in which the channel requests arrive isn't part of what is
        // checked, only that each scope is read once.
        scopes.sort();
        QCOMPARE(scopes, (QStringList{u"all"_s, u"members"_s, u"messenger"_s, u"webvisitor"_s, u"whatsapp"_s}));
    }

    // A failed "all" read falls back in the active mode (2 s a read), never in history (8 s).
    void aFailedAllReadPerMode_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("calls");
        QTest::addColumn<qint64>("timeout");
        // Five calls are the "all" read and the four channel reads after it; history stops at its
        // single call.
        QTest::newRow("active") << u"active"_s << 5 << seconds(2);
        QTest::newRow("history") << u"history"_s << 1 << seconds(8);
    }
    void aFailedAllReadPerMode() {
        QFETCH(QString, mode);
        QFETCH(int, calls);
        QFETCH(qint64, timeout);
        QVERIFY(startSeeded());
        const char *rpc = mode == u"history"_s ? "support_inbox_history_counts_v1" : "support_inbox_counts_v1";
        // A held request gets no answer, so only the service's own timeout can end the read.
        _fx.server->onRpc(QString::fromLatin1(rpc), [](const standin::Request &) { return standin::Response::held(); },
                          QString::fromLatin1(kChat));
        SupportInboxCountsService service(_fx.client.get(), &_fx.clock);
        SupportInboxCountsService::Query query = todayQuery();
        query.visibilityMode = mode;
        const CountsOutcome outcome = fetch(service, query);
        // The request must have reached the server before the clock moves, or the timeout might
        // not be running yet and the advance would be lost on it.
        QVERIFY(_fx.waitForCalls(rpc, 1));
        // One tick short of the limit the read must still be open. The next tick ends it, which
        // pins the exact length for each mode.
        _fx.clock.advance(timeout - 1);
        QVERIFY(!outcome->has_value());
        _fx.clock.advance(1);
        if (calls > 1) {
            // The fallback reads have timeouts of their own that begin after the first one
            // expired. Waiting for all five calls first lets a single advance end the four channel
            // reads together.
            QVERIFY(_fx.waitForCalls(rpc, calls));
            _fx.clock.advance(timeout);
        }
        QVERIFY(settled(outcome));
        QVERIFY(!(*outcome)->isSuccess());
        // When the fallback fails as well, the caller gets a timeout failure and not a success
        // without counters.
        QCOMPARE((*outcome)->failure()->code, u"timeout"_s);
        QCOMPARE(int(_fx.calls(rpc).size()), calls);
    }

    // Identical reads in flight share one call; an assignment the backend does not filter sends
    // nothing; a caller who is no agent gets the refusal.
    void sharedReadsAndWhatSendsNothing() {
        QVERIFY(startSeeded());
        SupportInboxCountsService service(_fx.client.get(), &_fx.clock);
        const CountsOutcome first = fetch(service, todayQuery(u"whatsapp"_s));
        // Starts before the first is settled, which sharing needs. The different spelling shows
        // that reads are matched by their resolved scope, not by the text given.
        const CountsOutcome second = fetch(service, todayQuery(u"WhatsApp"_s));
        QVERIFY(settled(first) && settled(second));
        QCOMPARE(specOf(*(*second)->data()), specOf(*(*first)->data()));
        QCOMPARE(int(_fx.calls("support_inbox_counts_v1").size()), 1);

        // Drops the shared call from the record, so that the emptiness check below speaks only of
        // the "mine" query.
        _fx.server->clearRequests();
        SupportInboxCountsService::Query mine = todayQuery();
        mine.assignment = u"mine"_s;
        const CountsOutcome clientSide = fetch(service, mine);
        QVERIFY(settled(clientSide));
        QVERIFY((*clientSide)->isSuccess());
        // The result is a success with all counters absent, which a caller has to tell from zeros.
        QVERIFY(!(*clientSide)->data()->hasAnyCounter());
        QVERIFY(_fx.calls("support_inbox_counts_v1").isEmpty());
    }

    void aCallerWhoIsNoAgentIsRefused() {
        QVERIFY(_fx.start(Json::array(), false));
        SupportInboxCountsService service(_fx.client.get(), &_fx.clock);
        const CountsOutcome outcome = fetch(service, todayQuery(u"whatsapp"_s));
        QVERIFY(settled(outcome));
        QVERIFY(!(*outcome)->isSuccess());
        QCOMPARE(int(_fx.calls("support_inbox_counts_v1").size()), 1);
    }
};

KAVELIN_TEST(SupportCountsTest)
#include "counts_test.moc"
