/*
 * Checks how an inbox query becomes a cache key and two sets of RPC parameters, and how the counts
 * answer of the backend is read or refused. Query tests start from a default query, change a few
 * fields and compare the built text or JSON with a literal. Counts tests start from one valid
 * answer and damage a single spot, so that the expected error code points at that spot. Accepted
 * and refused answers go through fromRpc in two forms, as a Json value and as a document read in
 * place, and both must agree.
 */
#include "support/test_registry.h"
#include "inbox_test_support.h"

#include "workspace_inbox/kavelin_workspace_inbox_counts.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"

using namespace kavelin::workspace_inbox;

namespace {

// Starts from a default-constructed query and lets the callback alter it, so a row spells out just
// the fields that differ from the defaults, such as the status "open".
KavelinWorkspaceInboxQuery queryWith(const std::function<void(KavelinWorkspaceInboxQuery &)> &change) {
    KavelinWorkspaceInboxQuery query;
    change(query);
    return query;
}

// The figures agree with each other: assigned 2 plus unassigned 3 gives total 5, and wa 2 plus
// messenger 3 gives all 5. Keep them so when editing, or rows that replace another value would
// fail on the sum first. The channel is written as the alias "wa", which the reader has to turn
// into "whatsapp".
const char *const kGoodCounts = R"({"ok":true,"contract_version":"kavelin_confidential_counts_v2",
  "plan_version":"direct_visible_v1",
  "counts":{"total":5,"unread":1,"assigned":2,"mine":1,"unassigned":3,"open":5,"archived":0,"blacklisted":0,
            "channels":{"all":5,"wa":2,"messenger":3}}})";

// The good answer with one part replaced: `path` names "counts" or "counts.channels" or "".
Json countsWith(const char *path, const char *key, const Json &value, bool remove = false) {
    // Parsed anew on each call, so a change made for one row can't reach another.
    Json answer = inboxJson(kGoodCounts);
    Json *target = &answer;
    const QString where = QString::fromLatin1(path);
    // Walks down one level per dotted name: "counts.channels" goes to counts, then to its channels
    // map. An empty path leaves the target on the whole answer.
    if (!where.isEmpty())
        for (const QString &part : where.split(QLatin1Char('.'))) target = &(*target)[part.toStdString()];
    // With remove set the value is ignored, which is why callers pass {} for it.
    if (remove) target->erase(key);
    else (*target)[key] = value;
    return answer;
}

} // namespace

// The functions ending in _data fill the rows for the slot of the same name, which Qt then runs
// once per row. None of the slots needs a server or a client.
class InboxQueryCountsTest final : public QObject {
    Q_OBJECT
private slots:
    // The keys are built here, while the rows are being filled, so cacheKeys() itself compares
    // plain strings. A key has nine fields split by "|": channel first, status second, labels
    // fourth, search sixth and the two range bounds last, with "null" for an open bound.
    void cacheKeys_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("root") << KavelinWorkspaceInboxQuery::root().cacheKey()
                              << "all|open|all||false||false|null|null";
        // Trimming, lower-casing and alias lookup all show in one value: " WA " ends up as
        // "whatsapp", so both spellings share a cache entry.
        QTest::newRow("alias wa") << queryWith([](auto &q) { q.channel = QStringLiteral(" WA "); }).cacheKey()
                                  << "whatsapp|open|all||false||false|null|null";
        // The key keeps case and trailing space of the status, while toRpcParams sends null for "
        // ALL ". Two spellings of one filter can therefore have different keys.
        QTest::newRow("status kept as written")
            << queryWith([](auto &q) { q.status = QStringLiteral("ALL "); }).cacheKey()
            << "all|ALL |all||false||false|null|null";
        // The single label and the list are merged, trimmed, stripped of blanks and duplicates,
        // then sorted: " b " with "b", " a" and "  " gives "a,b". The order in which labels were
        // picked thus doesn't change the key.
        QTest::newRow("labels, search, range")
            << queryWith([](auto &q) {
                   q.labelId = QStringLiteral(" b ");
                   q.labelIds = {QStringLiteral("b"), QStringLiteral(" a"), QStringLiteral("  ")};
                   q.search = QStringLiteral("  Jean ");
                   q.unreadOnly = true;
                   q.sortOldestFirst = true;
                   // Bounds are written in UTC, so 15:07:09+01:00 becomes 14:07:09.000Z. A whole
                   // second gets three decimals, while the microseconds of the upper bound stay as
                   // .000123.
                   q.from = inboxAt("2024-03-05T15:07:09+01:00");
                   q.to = inboxAt("2024-03-06T00:00:00.000123Z");
               }).cacheKey()
            << "all|open|all|a,b|true|jean|true|2024-03-05T14:07:09.000Z|2024-03-06T00:00:00.000123Z";
    }
    void cacheKeys() {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(key, expected);
    }

    // toRpcParams sends unset filters as explicit nulls instead of leaving them out, and the
    // expected objects list them all. The default status "open" is a real filter and is sent as
    // such.
    void counterParameters_data() {
        QTest::addColumn<KavelinWorkspaceInboxQuery>("query");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("root") << KavelinWorkspaceInboxQuery::root()
                              << QByteArray(R"({"p_workspace_id":"W","p_channel":null,"p_status":"open","p_assignment":null,"p_label_id":null,"p_unread_only":false,"p_search":null,"p_sort_oldest_first":false,"p_from":null,"p_to":null})");
        // Both "*" and " ALL " mean no filter and become null, and the assignment is trimmed and
        // lower-cased. A single label is sent as the text p_label_id even when it came from the
        // list; the inner space of the search text survives the trimming.
        QTest::newRow("one label, star channel, ALL status")
            << queryWith([](auto &q) {
                   q.channel = QStringLiteral("*");
                   q.status = QStringLiteral(" ALL ");
                   q.assignment = QStringLiteral(" Unassigned");
                   q.labelIds = {QStringLiteral(" l1 ")};
                   q.search = QStringLiteral("  +237 6  ");
               })
            << QByteArray(R"({"p_workspace_id":"W","p_channel":null,"p_status":null,"p_assignment":"unassigned","p_label_id":"l1","p_unread_only":false,"p_search":"+237 6","p_sort_oldest_first":false,"p_from":null,"p_to":null})");
        // From two labels on, the key p_label_ids takes the place of p_label_id, so the two never
        // appear together. "z" from labelId and "a" from the list arrive merged and sorted as
        // ["a","z"].
        QTest::newRow("two labels")
            << queryWith([](auto &q) {
                   q.channel = QStringLiteral("fb_messenger");
                   q.labelId = QStringLiteral("z");
                   q.labelIds = {QStringLiteral("a")};
                   q.from = inboxAt("2024-03-05T14:07:09Z");
               })
            << QByteArray(R"({"p_workspace_id":"W","p_channel":"messenger","p_status":"open","p_assignment":null,"p_label_ids":["a","z"],"p_unread_only":false,"p_search":null,"p_sort_oldest_first":false,"p_from":"2024-03-05T14:07:09.000Z","p_to":null})");
    }
    void counterParameters() {
        QFETCH(KavelinWorkspaceInboxQuery, query);
        QFETCH(QByteArray, expected);
        COMPARE_INBOX_JSON(query.toRpcParams(QStringLiteral("W")), inboxJson(expected));
    }

    // The window call has its own parameter set: it adds scope, limit and cursor, and always names
    // the labels p_label_ids, with null for none.
    void windowParameters_data() {
        QTest::addColumn<KavelinWorkspaceInboxQuery>("query");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("root, first page")
            << KavelinWorkspaceInboxQuery::root()
            << QByteArray(R"({"p_workspace_id":"W","p_scope":null,"p_channel":null,"p_from":null,"p_to":null,"p_status":"open","p_assignment":null,"p_label_ids":null,"p_unread_only":false,"p_limit":100,"p_cursor_last_created_at":null,"p_cursor_conv_id":null,"p_sort_oldest_first":false})");
        // The alias "visitors" resolves to "webvisitor" and fills both p_scope and p_channel. The
        // search text "jean" is set on the query yet has no parameter in the expected object.
        QTest::newRow("one label is a list here; search is not sent")
            << queryWith([](auto &q) {
                   q.channel = QStringLiteral("visitors");
                   q.labelId = QStringLiteral("l1");
                   q.search = QStringLiteral("jean");
                   q.unreadOnly = true;
               })
            << QByteArray(R"({"p_workspace_id":"W","p_scope":"webvisitor","p_channel":"webvisitor","p_from":null,"p_to":null,"p_status":"open","p_assignment":null,"p_label_ids":["l1"],"p_unread_only":true,"p_limit":100,"p_cursor_last_created_at":null,"p_cursor_conv_id":null,"p_sort_oldest_first":false})");
    }
    // The cursor id passed here is three spaces, and the expected p_cursor_conv_id is null: a
    // blank id counts as no cursor, not as an id to look for.
    void windowParameters() {
        QFETCH(KavelinWorkspaceInboxQuery, query);
        QFETCH(QByteArray, expected);
        COMPARE_INBOX_JSON(query.toConfidentialRpcParams(std::nullopt, QStringLiteral("   "), 100, QStringLiteral("W")),
                           inboxJson(expected));
    }

    // The cursor must keep its microseconds. If .123456 were cut to .123, rows between the two
    // instants could be skipped or repeated on the next page. The conversation id is trimmed, " c1
    // " to "c1".
    void windowCursor() {
        const Json params = KavelinWorkspaceInboxQuery::root().toConfidentialRpcParams(
            inboxAt("2026-01-10T09:15:00.123456Z"), QStringLiteral(" c1 "), 30, QStringLiteral("W"));
        QCOMPARE(json::string(params["p_cursor_last_created_at"]), QStringLiteral("2026-01-10T09:15:00.123456Z"));
        QCOMPARE(json::string(params["p_cursor_conv_id"]), QStringLiteral("c1"));
        QCOMPARE(params["p_limit"].get<int>(), 30);
    }

    // Setting an unknown channel is accepted; the refusal comes when a key or parameters are
    // built. All three builders must throw the same argument error, with the channel as it was
    // given.
    void unknownChannel() {
        const auto query = queryWith([](auto &q) { q.channel = QStringLiteral("telegram"); });
        for (const auto &build : std::vector<std::function<void()>>{
                 [&] { (void)query.cacheKey(); }, [&] { (void)query.toRpcParams(QStringLiteral("W")); },
                 [&] { (void)query.toConfidentialRpcParams(std::nullopt, std::nullopt, 1, QStringLiteral("W")); }}) {
            try {
                build();
                // Reached when a builder returns normally; QFAIL then leaves the test function, so
                // the remaining builders aren't tried. Exceptions of another type aren't caught
                // here and escape the loop.
                QFAIL("an unknown channel must be refused");
            } catch (const KavelinArgumentError &error) {
                QCOMPARE(error.name(), QStringLiteral("channel"));
                QCOMPARE(error.message(), QStringLiteral("Canal Kavelin inconnu"));
                QCOMPARE(error.invalidValue(), QStringLiteral("telegram"));
            }
        }
    }

    // copyWith hands a copy to the callback and leaves the source as it was. Fields the callback
    // doesn't touch must come through unchanged.
    void copies() {
        const auto query = queryWith([](auto &q) {
            q.from = inboxAt("2024-01-01T00:00:00Z");
            q.assignment = QStringLiteral("mine");
            q.labelIds = {QStringLiteral("x")};
        });
        QCOMPARE(query.copyWith([](KavelinWorkspaceInboxQuery &) {}), query);
        // Working through a callback lets an optional be emptied again, which a scheme reading
        // null as "keep the old value" couldn't express.
        const auto cleared = query.copyWith([](KavelinWorkspaceInboxQuery &q) { q.from.reset(); });
        QCOMPARE(cleared.from, std::nullopt);
        QCOMPARE(cleared.assignment, QStringLiteral("mine"));
        QCOMPARE(cleared.labelIds, QStringList{QStringLiteral("x")});
        const auto moved = query.copyWith([](KavelinWorkspaceInboxQuery &q) {
            q.channel = QStringLiteral("wa");
            q.unreadOnly = true;
        });
        // The channel field holds "wa" as written; the alias is resolved when a key or parameters
        // are built.
        QCOMPARE(moved.channel, QStringLiteral("wa"));
        QVERIFY(moved.unreadOnly);
        QCOMPARE(moved.from, query.from);
        QVERIFY(KavelinWorkspaceInboxQuery::root().isRoot());
        QVERIFY(!query.isRoot());
    }

    void countsAccepted() {
        const auto counts = KavelinWorkspaceInboxCounts::fromRpc(inboxJson(kGoodCounts));
        QCOMPARE(counts.total, 5);
        QCOMPARE(counts.unassigned, 3);
        // The map is keyed by the resolved name, so the count sent as "wa" is found under
        // "whatsapp". channelCount also resolves the name it is asked for, here "fb_messenger" to
        // "messenger".
        QCOMPARE(counts.channels.value(QStringLiteral("whatsapp")), 2);
        QCOMPARE(counts.channelCount(QStringLiteral("fb_messenger")), 3);
        // No count is returned both for a name that isn't a known channel and for a known one the
        // answer left out. Neither throws, and the second isn't reported as 0.
        QCOMPARE(counts.channelCount(QStringLiteral("telegram")), std::nullopt);
        QCOMPARE(counts.channelCount(QStringLiteral("webvisitor")), std::nullopt);
        // A list holding exactly one map is read like the bare map, since an RPC may answer with a
        // set of rows.
        const auto fromList = KavelinWorkspaceInboxCounts::fromRpc(Json::array({inboxJson(kGoodCounts)}));
        QCOMPARE(fromList, counts);
        // plan_version is optional.
        QCOMPARE(KavelinWorkspaceInboxCounts::fromRpc(countsWith("", "plan_version", {}, true)), counts);
        // Read in place from the answer's text, the same; a channel written twice counts once,
        // with its last value, where it first came.
        const json::Document document = json::readDocumentOrThrow(QByteArray(kGoodCounts));
        QCOMPARE(KavelinWorkspaceInboxCounts::fromRpc(document.root()), counts);
        // Keeping the first value would give 7 + 3 = 10, and adding both 7 + 2 + 3 = 12. With the
        // last value alone the sum is 2 + 3 = 5 and matches "all".
        const json::Document repeated =
            json::readDocumentOrThrow(QByteArray(kGoodCounts).replace(R"("wa":2,)", R"("wa":7,"wa":2,)"));
        QCOMPARE(KavelinWorkspaceInboxCounts::fromRpc(repeated.root()), counts);
        QCOMPARE(KavelinWorkspaceInboxCounts::fromRpc(repeated.root()).channelOrder, counts.channelOrder);
    }

    // Codes are matched exactly, so the rows also fix which check wins when an answer breaks
    // several rules.
    void countsRefused_data() {
        QTest::addColumn<Json>("answer");
        QTest::addColumn<QString>("code");
        const Json good = inboxJson(kGoodCounts);
        QTest::newRow("empty list") << Json::array() << "KAVELIN_COUNTS_RPC_ROW_COUNT_INVALID";
        QTest::newRow("two rows") << Json::array({good, good}) << "KAVELIN_COUNTS_RPC_ROW_COUNT_INVALID";
        // A single row that isn't a map gets the row count code, whereas bare text or null outside
        // a list gets the shape code.
        QTest::newRow("list of text") << Json::array({"x"}) << "KAVELIN_COUNTS_RPC_ROW_COUNT_INVALID";
        QTest::newRow("text") << Json("ok") << "KAVELIN_COUNTS_RPC_SHAPE_INVALID";
        QTest::newRow("null") << Json() << "KAVELIN_COUNTS_RPC_SHAPE_INVALID";
        // This answer breaks two rules at once, an extra key and no "ok". The expected code shows
        // that unknown keys are looked for before missing ones.
        Json extraAndMissing = countsWith("", "extra", 1);
        extraAndMissing.erase("ok");
        QTest::newRow("unknown before missing") << extraAndMissing << "KAVELIN_COUNTS_RPC_KEY_UNKNOWN";
        QTest::newRow("missing ok") << countsWith("", "ok", {}, true) << "KAVELIN_COUNTS_RPC_KEY_MISSING";
        QTest::newRow("ok is text") << countsWith("", "ok", "true") << "KAVELIN_COUNTS_RPC_NOT_OK";
        QTest::newRow("ok false") << countsWith("", "ok", false) << "KAVELIN_COUNTS_RPC_NOT_OK";
        QTest::newRow("old contract") << countsWith("", "contract_version", "kavelin_counts_v1")
                                      << "KAVELIN_COUNTS_RPC_VERSION_INVALID";
        // plan_version may be absent, as countsAccepted() shows, but when present it can't be
        // empty.
        QTest::newRow("empty plan") << countsWith("", "plan_version", "") << "KAVELIN_COUNTS_RPC_PLAN_VERSION_INVALID";
        QTest::newRow("counts not a map") << countsWith("", "counts", Json::array())
                                          << "KAVELIN_COUNTS_RPC_COUNTS_INVALID";
        QTest::newRow("payload extra key") << countsWith("counts", "pending", 0) << "KAVELIN_COUNTS_PAYLOAD_KEY_UNKNOWN";
        QTest::newRow("payload missing key") << countsWith("counts", "mine", {}, true)
                                             << "KAVELIN_COUNTS_PAYLOAD_KEY_MISSING";
        QTest::newRow("channels not a map") << countsWith("counts", "channels", "all")
                                            << "KAVELIN_COUNTS_CHANNELS_INVALID";
        // The count is 0, so the channel sum still equals "all"; the name alone causes the
        // refusal.
        QTest::newRow("channel unknown") << countsWith("counts.channels", "telegram", 0)
                                         << "KAVELIN_COUNTS_CHANNEL_UNKNOWN";
        // The sum would be right, 1 + 1 = 2, so only the check for two spellings of one channel
        // can catch this.
        QTest::newRow("alias duplicate") << countsWith("counts", "channels", inboxJson(R"({"whatsapp":1,"wa":1,"all":2})"))
                                         << "KAVELIN_COUNTS_CHANNEL_ALIAS_DUPLICATE";
        QTest::newRow("all missing") << countsWith("counts", "channels", inboxJson(R"({"whatsapp":0})"))
                                     << "KAVELIN_COUNTS_CHANNEL_ALL_MISSING";
        QTest::newRow("sum mismatch") << countsWith("counts", "channels", inboxJson(R"({"all":4,"whatsapp":3})"))
                                      << "KAVELIN_COUNTS_CHANNEL_SUM_MISMATCH";
        // The largest signed 64-bit value plus 2 doesn't fit. Adding has to notice that and report
        // a mismatch instead of relying on a signed overflow, which is undefined in C++.
        QTest::newRow("sum overflows") << countsWith("counts", "channels",
                                                     inboxJson(R"({"all":1,"whatsapp":9223372036854775807,"messenger":2})"))
                                       << "KAVELIN_COUNTS_CHANNEL_SUM_MISMATCH";
        QTest::newRow("channel real") << countsWith("counts", "channels", inboxJson(R"({"all":5.0})"))
                                      << "KAVELIN_COUNTS_CHANNEL_INVALID";
        QTest::newRow("channel negative") << countsWith("counts", "channels", inboxJson(R"({"all":-1})"))
                                          << "KAVELIN_COUNTS_CHANNEL_INVALID";
        // The value equals the valid total of 5, but counts must be integers in the JSON itself,
        // so the type is refused and not rounded.
        QTest::newRow("total real 5.0") << countsWith("counts", "total", 5.0) << "KAVELIN_COUNTS_TOTAL_INVALID";
        QTest::newRow("unread as text") << countsWith("counts", "unread", "1") << "KAVELIN_COUNTS_UNREAD_INVALID";
        QTest::newRow("blacklisted negative") << countsWith("counts", "blacklisted", -1)
                                              << "KAVELIN_COUNTS_BLACKLISTED_INVALID";
        // This is the largest unsigned 64-bit value. Converted to a signed one it would turn into
        // -1, so the range has to be checked before the conversion.
        QTest::newRow("too large for 64 bits") << countsWith("counts", "open", inboxJson("18446744073709551615"))
                                               << "KAVELIN_COUNTS_OPEN_INVALID";
    }
    void countsRefused() {
        QFETCH(Json, answer);
        QFETCH(QString, code);
        QCOMPARE(failureCode([&] { (void)KavelinWorkspaceInboxCounts::fromRpc(answer); }), code);
        // The same refusal of the answer read in place.
        const json::Document document = json::readDocumentOrThrow(json::dump(answer));
        QCOMPARE(failureCode([&] { (void)KavelinWorkspaceInboxCounts::fromRpc(document.root()); }), code);
    }
};

// Q_OBJECT is used in a .cpp file, so the generated .moc has to be included below the class for
// its slots to be found and linked.
KAVELIN_TEST(InboxQueryCountsTest)
#include "inbox_query_counts_test.moc"
