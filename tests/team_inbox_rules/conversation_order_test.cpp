/*
 * Checks how conversations are ordered by freshness, matched against a date range and compared for
 * a changed last message. The helpers build rows from minute offsets, and the tests feed them to
 * the comparators singly, as mirrored pairs and as whole lists. A comparator result of -1 means
 * the first argument comes first, so the fresher conversation gets the negative value. Workspace
 * conversations, which use other field names, go through the same functions and must follow the
 * same order.
 */
#include "support/test_registry.h"

#include "inbox_filters/kavelin_conversation_order.h"

#include <QTest>
#include <algorithm>

using namespace kavelin::message;
using namespace Qt::StringLiterals;

// Lets the type be stored in test columns and fetched again. The macro has to stand outside any
// namespace, hence the fully qualified name.
Q_DECLARE_METATYPE(kavelin::message::InboxConversationLocal)

namespace ordertest {

// Minutes after a fixed instant; -1 leaves the time absent.
std::optional<Instant> at(int minutes) {
    // Zero is a real time, so `at(0)` and an absent time are different cases; tests that
    // dereference the result must pass a non-negative offset.
    if (minutes < 0) return std::nullopt;
    // The unit is the microsecond: a minute adds 60'000'000, so `at(10)` lies 600'000'000 after
    // `at(0)`.
    return Instant::fromMicros(1'780'000'000'000'000LL + qint64(minutes) * 60'000'000LL);
}

// Arguments follow the order last message, message update, update, creation. `row("a", 10, -1,
// 20)` therefore has a last message at 10 and an update at 20, with no message update and no
// creation time.
InboxConversationLocal row(const char *id, int last, int messageUpdate = -1, int updated = -1, int created = -1) {
    InboxConversationLocalFields f;
    f.id = QString::fromLatin1(id);
    f.lastTime = at(last);
    f.latestMessageUpdatedAt = at(messageUpdate);
    f.updateTime = at(updated);
    f.firstTime = at(created);
    return InboxConversationLocal(f);
}

// Takes the list by value so that sorting leaves the caller's rows in their own order for a second
// comparison.
QStringList sortedIds(QList<InboxConversationLocal> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
        // The sort needs a strict "comes before". Using `<= 0` would put equal rows before each
        // other and break the algorithm's precondition.
        return compareInboxConversationStableDesc(a, b) < 0;
    });
    QStringList ids;
    for (const auto &r : rows) ids << r.fields().id;
    return ids;
}

} // namespace ordertest

class ConversationOrderTest final : public QObject {
    Q_OBJECT
private slots:
    // Each key decides only when the ones before it tie.
    void freshnessKeyByKey_data() {
        using ordertest::row;
        QTest::addColumn<InboxConversationLocal>("a");
        QTest::addColumn<InboxConversationLocal>("b");
        QTest::addColumn<int>("freshness");
        QTest::addColumn<int>("stable");
        // The fresher row carries the later id here and in the next four rows, so an id comparison
        // would give 1 and could not pass for the expected -1.
        QTest::newRow("newer last message") << row("b", 10) << row("a", 5) << -1 << -1;
        QTest::newRow("last message beats a later update") << row("b", 10) << row("a", 5, 50, 50) << -1 << -1;
        // Message update 20 beats 15, and the other row's update time of 90 is not reached.
        QTest::newRow("same last message, newer message update") << row("b", 10, 20) << row("a", 10, 15, 90) << -1 << -1;
        QTest::newRow("message update later than last message") << row("b", 10, 12) << row("a", 10) << -1 << -1;
        // Last messages tie and both message updates are absent, so the newest time, 30 against
        // 20, decides.
        QTest::newRow("then the newest of the three") << row("b", 10, -1, 30) << row("a", 10, -1, 20) << -1 << -1;
        QTest::newRow("no time sorts last") << row("b", -1) << row("a", 0) << 1 << 1;
        // Times run from newest to oldest but ids run upwards: with all times tied, `b` comes
        // after `a` and the result is 1.
        QTest::newRow("all equal, id decides") << row("b", 10, 11, 12) << row("a", 10, 11, 12) << 0 << 1;
        QTest::newRow("all absent, id decides") << row("a", -1) << row("b", -1) << 0 << -1;
    }
    void freshnessKeyByKey() {
        QFETCH(InboxConversationLocal, a);
        QFETCH(InboxConversationLocal, b);
        QFETCH(int, freshness);
        QFETCH(int, stable);
        QCOMPARE(compareInboxConversationFreshness(a, b), freshness);
        // Swapping the arguments must flip the sign; a comparator without this symmetry could not
        // be used for sorting. A tie stays 0 both ways.
        QCOMPARE(compareInboxConversationFreshness(b, a), -freshness);
        QCOMPARE(inboxConversationIsFresher(a, b), freshness < 0);
        QCOMPARE(compareInboxConversationStableDesc(a, b), stable);
        QCOMPARE(compareInboxConversationStableDesc(b, a), -stable);
    }

    void entityFreshnessTakesThePresentLatest() {
        using ordertest::at;
        const auto times = kavelinConversationTimes(ordertest::row("a", 10, -1, 25));
        QCOMPARE(inboxConversationEntityFreshness(times), *at(25));
        // An absent time is reported as a default-built Instant, not as an optional.
        QCOMPARE(inboxConversationLatestMessageUpdatedAtValue(times), Instant());
        // A message update at 5 without a last message does not count as activity.
        QCOMPARE(inboxConversationEffectiveLatestActivity(kavelinConversationTimes(ordertest::row("a", -1, 5))), Instant());
        QCOMPARE(inboxConversationEntityFreshness(kavelinConversationTimes(ordertest::row("a", -1))), Instant());
    }

    void stableOrderOfAList() {
        using ordertest::row;
        // Four rows share last message 10. `b` leads them through its message update at 11, which
        // is compared before the update at 40 that puts `d` next; `a` and `c` tie on every time
        // and fall back to their ids.
        const QList<InboxConversationLocal> rows{row("c", 10),        row("none-b", -1), row("a", 10),    row("newest", 30),
                                                 row("b", 10, 11),    row("none-a", -1), row("d", 10, -1, 40)};
        QCOMPARE(ordertest::sortedIds(rows),
                 (QStringList{u"newest"_s, u"b"_s, u"d"_s, u"a"_s, u"c"_s, u"none-a"_s, u"none-b"_s}));
        // The same order whatever order the rows came in.
        QList<InboxConversationLocal> reversed = rows;
        // Reversing swaps the tied pairs `a`/`c` and `none-a`/`none-b`. A stable sort would keep
        // them swapped, so equal results prove that the id breaks the tie.
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(ordertest::sortedIds(reversed), ordertest::sortedIds(rows));
    }

    void workspaceRowsShareTheOrder() {
        using kavelin::workspace_inbox::KavelinWorkspaceConversation;
        using kavelin::workspace_inbox::KavelinWorkspaceConversationFields;
        const auto conversation = [](const char *id, int last, int updated) {
            KavelinWorkspaceConversationFields f;
            f.id = QString::fromLatin1(id);
            f.lastMessageAt = ordertest::at(last);
            f.updatedAt = ordertest::at(updated);
            return KavelinWorkspaceConversation(f);
        };
        // Last messages tie at 10, so the update at 9 beats the one at 5, although both lie before
        // the last message.
        QCOMPARE(compareInboxConversationStableDesc(conversation("a", 10, 5), conversation("b", 10, 9)), 1);
        QCOMPARE(compareInboxConversationStableDesc(conversation("a", 10, 9), conversation("b", 10, 9)), -1);
        // The newer last message wins over both the other row's update at 90 and its smaller id.
        QCOMPARE(compareInboxConversationStableDesc(conversation("z", 11, -1), conversation("b", 10, 90)), -1);
        const KavelinDateRange range{*ordertest::at(0), *ordertest::at(60)};
        QVERIFY(conversationMatchesKavelinDateRange(conversation("a", -1, 30), range));
        QVERIFY(!conversationMatchesKavelinDateRange(conversation("a", -1, -1), range));
    }

    // The row text doubles as the instruction for the test body, which matches it against its `if`
    // lines. A name without a branch leaves both sides equal, as "nothing" intends, so a new name
    // needs its own branch.
    void lastMessageChange_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("changed");
        for (const char *c : {"text", "type", "duration", "unread", "from customer", "last time", "message update"})
            QTest::newRow(c) << QString::fromLatin1(c) << true;
        for (const char *c : {"nothing", "assignment", "labels", "status", "absent text as empty"})
            QTest::newRow(c) << QString::fromLatin1(c) << false;
    }
    void lastMessageChange() {
        QFETCH(QString, change);
        QFETCH(bool, changed);
        InboxConversationLocalFields base;
        base.id = u"c1"_s;
        base.lastText = u"Bonjour"_s;
        base.lastType = u"text"_s;
        base.lastDurationMs = 1200;
        base.unreadCount = 2;
        base.lastTime = ordertest::at(10);
        base.latestMessageUpdatedAt = ordertest::at(11);
        // Copied before the branches run, so each of them introduces one difference against an
        // otherwise equal base.
        InboxConversationLocalFields next = base;
        if (change == u"text") next.lastText = u"Bonsoir"_s;
        if (change == u"type") next.lastType = u"image"_s;
        if (change == u"duration") next.lastDurationMs.reset();
        if (change == u"unread") next.unreadCount = 0;
        if (change == u"from customer") next.lastMessageFromCustomer = true;
        // A single microsecond is enough to count as a change; times are not rounded.
        if (change == u"last time") next.lastTime = ordertest::at(10).value().plusMicros(1);
        if (change == u"message update") next.latestMessageUpdatedAt.reset();
        // The comma keeps both assignments under the one `if`. As two statements, the second would
        // run for every row.
        if (change == u"assignment") next.assignedToMemberId = u"m1"_s, next.isAssignedToMe = true;
        if (change == u"labels") next.labelIds = {u"l1"_s};
        if (change == u"status") next.conversationStatus = u"archived"_s;
        // The one branch that edits both sides: the base has no type at all, the other a present
        // but empty one, and the two must count as equal.
        if (change == u"absent text as empty") {
            base.lastType.reset();
            next.lastType = QString();
        }
        QCOMPARE(inboxConversationLastMessageSnapshotChanged(InboxConversationLocal(base), InboxConversationLocal(next)),
                 changed);
    }

    void dateRange_data() {
        using ordertest::row;
        QTest::addColumn<InboxConversationLocal>("conversation");
        QTest::addColumn<bool>("inside");
        // The range is [60, 120) minutes.
        QTest::newRow("at the start") << row("a", 60) << true;
        QTest::newRow("just before the end") << row("a", 119) << true;
        QTest::newRow("at the end") << row("a", 120) << false;
        QTest::newRow("before the start") << row("a", 59) << false;
        // The update at 90 lies inside the range but is not consulted, because a last message
        // exists and its 10 lies outside.
        QTest::newRow("last message decides over update") << row("a", 10, -1, 90) << false;
        QTest::newRow("update time without a last message") << row("a", -1, -1, 90) << true;
        QTest::newRow("creation time last") << row("a", -1, 100, -1, 61) << true;
        // The message update at 100 would fit the range but is no substitute: last message, update
        // and creation time are tried in that order, and all three are absent.
        QTest::newRow("no time at all") << row("a", -1, 100) << false;
    }
    void dateRange() {
        QFETCH(InboxConversationLocal, conversation);
        QFETCH(bool, inside);
        const KavelinDateRange range{*ordertest::at(60), *ordertest::at(120)};
        QCOMPARE(conversationMatchesKavelinDateRange(conversation, range), inside);
    }
};

KAVELIN_TEST(ConversationOrderTest)

#include "conversation_order_test.moc"
