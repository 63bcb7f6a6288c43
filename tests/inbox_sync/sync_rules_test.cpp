/*
 * Feeds hand-made conversation rows and filters to the inbox sync functions and compares the
 * results with fixed expectations. Rows come from rowAt() and filters from filterOf(), both dated
 * from one instant, so ages such as 120 and 121 minutes fall exactly on either side of a limit.
 * Slots with cases read them from the slot of the same name ending in _data, which QTest runs
 * first. The time zone sits in a process-wide object that influences the filter keys, so init()
 * sets it again before each case, and a filter must be built after the zone it is meant for.
 */
#include "support/test_registry.h"

#include "../support_inbox/support_inbox_fixture.h"

#include "support_inbox/kavelin_timezone_contract.h"
#include "inbox_sync/inbox_delta_policy.h"
#include "inbox_sync/inbox_sync_rows.h"
#include "inbox_filters/kavelin_conversation_order.h"
#include "inbox_sync/support_sync_status.h"

#include <QTest>
#include <random>

using namespace kavelin::message;
using namespace supportinboxtest;

namespace {

// One minute in microseconds, the unit plusMicros() takes. Ages are negated multiples of it.
constexpr qint64 kRulesMinute = seconds(60);

// Builds an open, unassigned WhatsApp row whose last message and last update share one instant. A
// test names just the fields that matter to it in edit, which runs after the defaults and so can
// override or clear them, the times included.
InboxConversationLocal rowAt(const QString &id, Instant last, std::function<void(InboxConversationLocalFields &)> edit = {}) {
    InboxConversationLocalFields f;
    f.id = id;
    f.source = QStringLiteral("teamSupport");
    f.channel = QStringLiteral("whatsapp");
    f.displayName = QStringLiteral("Client ") + id;
    f.conversationStatus = QStringLiteral("open");
    f.lastTime = last;
    f.updateTime = last;
    f.isUnassigned = true;
    // Calling an empty std::function throws, so the default edit has to be skipped.
    if (edit) edit(f);
    return InboxConversationLocal(std::move(f));
}

// Keeps the order of the rows, so comparing two id lists checks order as well as membership.
QStringList ruleIdsOf(const QList<InboxConversationLocal> &rows) {
    QStringList ids;
    for (const auto &row : rows) ids.append(row.fields().id);
    return ids;
}

} // namespace

// The engine's pure rules: keys and their parts, the filter a row must pass, the merge of a
// page into a window, the keyset order and the split of a failing range.
class SyncRulesTest final : public QObject {
    Q_OBJECT
    std::optional<TestServices> _root;
    // Declared after _root and therefore destroyed before it. cleanup() has emptied _root by then,
    // so the services do not outlive the clock they were built with.
    FakeClock _clock;
    const Instant _now = at("2026-03-10T08:30:00Z");

    // The defaults describe an open WhatsApp window with any assignment and no week offset. The
    // zone is not an argument: the same call gives another key once the current zone has changed,
    // as keys() shows.
    InboxSyncFilter filterOf(const QString &preset, const QString &channel = QStringLiteral("whatsapp"),
                             std::optional<QString> status = QStringLiteral("open"), QString assignment = QStringLiteral("all"),
                             std::optional<int> week = std::nullopt) {
        return buildInboxSyncFilter(QStringLiteral("uid:U"), {QStringLiteral("uid:U|role:agent"), _now, assignment, channel,
                                                              SupportInboxDateFilter::byKey(preset), 1, std::nullopt,
                                                              InboxSource::teamSupport, status, week});
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    // QTest calls this before each slot and before each data row, so no case inherits services,
    // time or zone from the one before.
    void init() {
        _root.emplace(_clock, TestServices::Plugins::none);
        _clock.setNow(_now);
        // keys() leaves the process-wide zone at Europe/Paris. Without this line the slots after
        // it would run in that zone.
        KavelinTimezoneContract::instance().updateCurrent(QStringLiteral("Africa/Douala"));
    }
    void cleanup() { _root.reset(); }

    void channels_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("normalised");
        QTest::newRow("case") << "WhatsApp" << "whatsapp";
        QTest::newRow("empty") << "" << "all";
        QTest::newRow("visitors") << "visitors" << "webvisitor";
        QTest::newRow("member") << "member" << "members";
        QTest::newRow("support") << "support" << "members";
        QTest::newRow("fb") << "fb_messenger" << "messenger";
        // Blanks are not trimmed from a channel, unlike the status in keys(), where " Blacklisted
        // " is still recognised.
        QTest::newRow("a blank is kept") << " whatsapp" << " whatsapp";
    }
    void channels() {
        QFETCH(QString, raw);
        QFETCH(QString, normalised);
        QCOMPARE(inboxSyncNormalizeChannel(raw), normalised);
        // Normalising twice must change nothing more: "support" gives "members", and "members"
        // must stay "members". An alias that pointed at another alias would fail here.
        QCOMPARE(inboxSyncNormalizeChannel(inboxSyncNormalizeChannel(raw)), normalised);
        // A personal inbox has one channel, so even "WhatsApp" has to come out as "members".
        QCOMPARE(inboxSyncEffectiveChannel(InboxSource::personal, raw), QStringLiteral("members"));
    }

    void keys() {
        // The whole key is compared, so a change in the order or the separators of its parts fails
        // here. The status asked for was "open", yet with a bounded preset it appears as
        // status:all with visibility:active.
        QCOMPARE(filterOf(QStringLiteral("last_2h")).key,
                 QStringLiteral("viewer:uid:U::teamSupport::whatsapp::all::label:all::status:all::visibility:active::"
                                "date:last_2h::tz:Africa/Douala::week:all"));
        // "open" keeps its name only for the unbounded preset.
        QVERIFY(filterOf(QStringLiteral("all")).key.contains(QStringLiteral("::status:open::visibility:history::date:all::")));
        // A blacklist window is the whole history, whatever preset and week were asked for.
        const InboxSyncFilter blacklist = filterOf(QStringLiteral("last_2h"), QStringLiteral("whatsapp"),
                                                   QStringLiteral(" Blacklisted "), QStringLiteral("all"), 2);
        // The status was given with a capital and blanks around it and must still count as the
        // blacklist. Preset last_2h and week 2 may leave no trace in the key.
        QVERIFY(blacklist.key.contains(QStringLiteral("::date:all::")));
        QVERIFY(blacklist.key.endsWith(QStringLiteral("::week:all")));
        // The filter's own fields have to follow the key, or the window's name and the range it
        // reads would disagree.
        QCOMPARE(blacklist.dateFilter.key, QStringLiteral("all"));
        QCOMPARE(blacklist.weekOffset, std::nullopt);
        // Signed out, the viewer is anonymous; another zone names another window.
        QCOMPARE(inboxSyncViewerKey(std::nullopt), QStringLiteral("anonymous"));
        // Taken before the zone changes. The second key uses the same instant and preset, so the
        // zone is the one thing that can make them differ.
        const QString douala = filterOf(QStringLiteral("today")).key;
        KavelinTimezoneContract::instance().updateCurrent(QStringLiteral("Europe/Paris"));
        QVERIFY(filterOf(QStringLiteral("today")).key != douala);
        // The run id carries the generation, the signature the range.
        const InboxSyncFilter f = filterOf(QStringLiteral("last_2h"));
        QVERIFY(f.queryRunId.contains(QStringLiteral("|gen:1|")));
        // The expected start is read from the filter's own range, so the check holds although the
        // zone is still Europe/Paris here.
        QVERIFY(f.windowSignature.contains(QStringLiteral("start:") + f.range.start.toIsoUtc()));
    }

    // Rows differ from a passing case in as few columns as possible, so a failure points at one
    // rule. QTest checks each value's type against its column, which is why the minutes are
    // written as qint64.
    void filterPassing_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("assignment");
        QTest::addColumn<qint64>("minutesAgo");
        QTest::addColumn<int>("kind"); // 0 plain, 1 messenger, 2 archived, 3 blacklisted, 4 cold, 5 assigned, 6 unknown channel
        QTest::addColumn<bool>("passes");
        QTest::newRow("in range") << "last_2h" << "whatsapp" << "open" << "all" << qint64(30) << 0 << true;
        // The range includes its start and excludes its end. At 08:30 a two-hour window runs from
        // 06:30: 120 minutes old passes, 121 does not, and a row dated exactly now does not
        // either.
        QTest::newRow("range start belongs") << "last_2h" << "whatsapp" << "open" << "all" << qint64(120) << 0 << true;
        QTest::newRow("older than the range") << "last_2h" << "whatsapp" << "open" << "all" << qint64(121) << 0 << false;
        QTest::newRow("range end does not") << "last_2h" << "whatsapp" << "open" << "all" << qint64(0) << 0 << false;
        QTest::newRow("messenger in all") << "last_2h" << "all" << "open" << "all" << qint64(30) << 1 << true;
        QTest::newRow("messenger not in whatsapp") << "last_2h" << "whatsapp" << "open" << "all" << qint64(30) << 1 << false;
        // Channel "all" is a known set and no wildcard: WhatsApp and Messenger rows pass, a
        // Telegram row does not.
        QTest::newRow("unknown channel not in all") << "last_2h" << "all" << "open" << "all" << qint64(30) << 6 << false;
        QTest::newRow("whatsapp in all") << "last_2h" << "all" << "open" << "all" << qint64(30) << 0 << true;
        QTest::newRow("archived not active") << "last_2h" << "whatsapp" << "open" << "all" << qint64(30) << 2 << false;
        QTest::newRow("archived in closed") << "all" << "whatsapp" << "closed" << "all" << qint64(30) << 2 << true;
        // This row's conversation status is still "open". Its storage bucket alone makes it count
        // as closed.
        QTest::newRow("cold storage is archived") << "all" << "whatsapp" << "closed" << "all" << qint64(30) << 4 << true;
        QTest::newRow("blacklisted hidden") << "last_2h" << "whatsapp" << "open" << "all" << qint64(30) << 3 << false;
        // The row is 576,000 minutes old, 400 days, against a window of two hours. It passes
        // because a blacklist window covers the whole history.
        QTest::newRow("blacklist ignores range") << "last_2h" << "whatsapp" << "blacklist" << "all" << qint64(60 * 24 * 400) << 3 << true;
        // This row and the next use the same conversation, assigned to the viewer, so the
        // assignment filter alone turns the result round.
        QTest::newRow("unassigned only") << "last_2h" << "whatsapp" << "open" << "unassigned" << qint64(30) << 5 << false;
        QTest::newRow("assigned to me") << "last_2h" << "whatsapp" << "open" << "assigned_to_me" << qint64(30) << 5 << true;
    }
    void filterPassing() {
        QFETCH(QString, preset);
        QFETCH(QString, channel);
        QFETCH(QString, status);
        QFETCH(QString, assignment);
        QFETCH(qint64, minutesAgo);
        QFETCH(int, kind);
        QFETCH(bool, passes);
        // Kind 0 matches none of the conditions and leaves the plain row of rowAt(). Each other
        // kind changes one property, so the outcome can be put down to it.
        const InboxConversationLocal row = rowAt(QStringLiteral("c1"), _now.plusMicros(-kRulesMinute * minutesAgo), [&](auto &f) {
            if (kind == 1) f.channel = QStringLiteral("messenger");
            if (kind == 6) f.channel = QStringLiteral("telegram");
            if (kind == 2) f.conversationStatus = QStringLiteral("closed");
            if (kind == 3) f.isBlacklisted = true;
            if (kind == 4) f.storageBucket = QStringLiteral("cold");
            // Both flags have to change together, since rowAt() starts from an unassigned row and
            // one flag alone would describe a contradictory state.
            if (kind == 5) {
                f.isUnassigned = false;
                f.isAssignedToMe = true;
            }
        });
        QCOMPARE(inboxSyncPassesFilter(row, filterOf(preset, channel, status, assignment)), passes);
    }

    // A page merge keeps the held copy unless the incoming one brings something newer, and
    // publishes in visible order; the held rows are never edited.
    void pageMerge() {
        const InboxConversationLocal a = rowAt(QStringLiteral("a"), _now.plusMicros(-kRulesMinute * 10));
        const InboxConversationLocal b = rowAt(QStringLiteral("b"), _now.plusMicros(-kRulesMinute * 5));
        // The base is in visible order, newest first: b is 5 minutes old and a is 10.
        const QList<InboxConversationLocal> base{b, a};
        // The same copy again: nothing changes, the held row stays (same object).
        const auto same = inboxSyncMergePage(base, {rowAt(QStringLiteral("a"), _now.plusMicros(-kRulesMinute * 10))});
        QVERIFY(inboxSyncSameSnapshot(same, base));
        // The incoming row is a separate object with equal content, so comparing fields could not
        // tell which copy was kept. identity() can. Index 1 is a, the older of the two.
        QVERIFY(same[1].identity() == a.identity());
        // A newer message moves the conversation to the top.
        const auto newer = inboxSyncMergePage(base, {rowAt(QStringLiteral("a"), _now.plusMicros(-kRulesMinute))});
        QCOMPARE(ruleIdsOf(newer), (QStringList{"a", "b"}));
        // The handle a was taken before the merge and still reads 10 minutes, which shows that the
        // newer time arrived with another object and was not written into the shared one.
        QCOMPARE(a.fields().lastTime, std::optional(_now.plusMicros(-kRulesMinute * 10)));
        // A copy that brings a sender identity replaces one without.
        const auto sender = inboxSyncMergePage(base, {rowAt(QStringLiteral("b"), _now.plusMicros(-kRulesMinute * 5), [](auto &f) {
                                                   f.senderProfileCode = QStringLiteral("WA2");
                                               })});
        // Both copies of b carry the same time, so the sender code alone has to be reason enough
        // to replace the held one. Its place at index 0 does not change.
        QCOMPARE(sender[0].fields().senderProfileCode, std::optional<QString>(QStringLiteral("WA2")));
        // New ids join in visible order; equal times order by id.
        const auto joined = inboxSyncMergePage(base, {rowAt(QStringLiteral("c"), _now.plusMicros(-kRulesMinute * 5))});
        // c ties with b at 5 minutes and follows it by id. Both stay ahead of a at 10 minutes.
        QCOMPARE(ruleIdsOf(joined), (QStringList{"b", "c", "a"}));
    }

    // A window in visible order takes a page by merging only the changed and new rows in; the
    // outcome is the one a full sort gives (checked against the same window out of order), for
    // pages of new rows, newer and older copies, ties and ids repeated within the page.
    void aSortedWindowMergesLikeAFullSort_data() {
        QTest::addColumn<int>("seed");
        for (int seed = 1; seed <= 6; ++seed) QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    void aSortedWindowMergesLikeAFullSort() {
        QFETCH(int, seed);
        // The standard fixes the numbers mt19937 gives for a seed, and the draws below use a plain
        // remainder, so the window and the page of a failing seed can be built again. Just the
        // shuffle may differ between standard libraries.
        std::mt19937 random(seed);
        // Padding to four digits makes text order equal number order: c-0010 sorts after c-0002,
        // where c-10 would sort before c-2.
        const auto idOf = [](int n) { return QStringLiteral("c-%1").arg(n, 4, 10, QLatin1Char('0')); };
        QList<InboxConversationLocal> window;
        // The window holds the even ids from 0 to 398. With 200 rows spread over 120 possible
        // minutes, some times must be equal, so the tie rule is exercised in each run.
        for (int i = 0; i < 200; ++i)
            window << rowAt(idOf(i * 2), _now.plusMicros(-kRulesMinute * qint64(random() % 120)));
        // The merge under test needs a window already in visible order. A negative result from the
        // comparison puts the first row nearer the top.
        std::stable_sort(window.begin(), window.end(),
                         [](const auto &x, const auto &y) { return compareInboxConversationStableDesc(x, y) < 0; });
        QList<InboxConversationLocal> page;
        // An even number below 400 hits a held row, an odd one or one from 400 up is new, and 40
        // draws from 420 may repeat an id. Times are drawn afresh, so a copy can be older or newer
        // than the held one.
        for (int j = 0; j < 40; ++j) {
            const int n = int(random() % 420);
            page << rowAt(idOf(n), _now.plusMicros(-kRulesMinute * qint64(random() % 120)), [&](auto &f) {
                // Some rows also bring a new text or a sender code, so the merge has to weigh more
                // than the time. Draws 0 and 35 bring both.
                if (j % 5 == 0) f.lastText = QStringLiteral("Nouveau %1").arg(j);
                if (j % 7 == 0) f.senderProfileCode = QStringLiteral("WA1");
            });
        }
        // QList shares its data until written to. The shuffle detaches this copy, so window keeps
        // its order.
        QList<InboxConversationLocal> shuffled = window;
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        const QList<InboxConversationLocal> merged = inboxSyncMergePage(window, page);
        const QList<InboxConversationLocal> reference = inboxSyncMergePage(shuffled, page);
        // Ids are compared first because a mismatch there prints which lists differ. The snapshot
        // check after it covers the content of the rows.
        QCOMPARE(ruleIdsOf(merged), ruleIdsOf(reference));
        QVERIFY(inboxSyncSameSnapshot(merged, reference));
        // Two merges that agree could still both be out of order, so the order is checked on its
        // own.
        QVERIFY(std::is_sorted(merged.cbegin(), merged.cend(),
                               [](const auto &x, const auto &y) { return compareInboxConversationStableDesc(x, y) < 0; }));
        // Nothing new: the window itself comes back.
        const QList<InboxConversationLocal> again = inboxSyncMergePage(merged, merged.mid(10, 5));
        QCOMPARE(ruleIdsOf(again), ruleIdsOf(merged));
    }

    void keysetOrder() {
        const Instant t = _now.plusMicros(-kRulesMinute);
        QList<InboxConversationLocal> rows{rowAt(QStringLiteral("z"), t), rowAt(QStringLiteral("none"), t, [](auto &f) {
                                               // Both times are cleared, so neither is left to
                                               // place this row, and it must end up last.
                                               f.lastTime.reset();
                                               f.updateTime.reset();
                                           }),
                                           rowAt(QStringLiteral("a"), t), rowAt(QStringLiteral("new"), _now)};
        // z stands before a in the input and has the same time. A stable sort would keep it there
        // if the comparison called them equal, so the result a, z proves that the comparison
        // itself breaks ties by id.
        std::stable_sort(rows.begin(), rows.end(), [](const auto &x, const auto &y) {
            return supportKeysetRowBefore(x, y, QStringLiteral("open"));
        });
        QCOMPARE(ruleIdsOf(rows), (QStringList{"new", "a", "z", "none"}));
        // A missing time and a missing id are each spelled out, so a cursor without a position
        // still has a key.
        QCOMPARE(supportDrainCursorKey(std::nullopt, std::nullopt), QStringLiteral("none|none"));
    }

    void splits_data() {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<int>("parts");
        QTest::addColumn<qint64>("oldest");
        QTest::newRow("15 min cannot be split") << kRulesMinute * 15 << 0 << qint64(0);
        // Parts are cut from the new end backwards and the remainder falls to the oldest: 16
        // minutes give 5, 5, 5 and 1.
        QTest::newRow("16 min: four parts of 5, the oldest 1") << kRulesMinute * 16 << 4 << kRulesMinute;
        QTest::newRow("1 h of 20 min") << kRulesMinute * 60 << 3 << kRulesMinute * 20;
        QTest::newRow("3 h of 45 min") << kRulesMinute * 180 << 4 << kRulesMinute * 45;
        // The part length grows with the range. A week is 168 hours, which 12-hour parts divide
        // evenly into 14.
        QTest::newRow("a week of 12 h") << kRulesMinute * 60 * 24 * 7 << 14 << kRulesMinute * 60 * 12;
    }
    void splits() {
        QFETCH(qint64, length);
        QFETCH(int, parts);
        QFETCH(qint64, oldest);
        const KavelinResolvedRange range{_now.plusMicros(-length), _now};
        const auto subranges = supportSegmentSubranges(range);
        QCOMPARE(subranges.size(), parts);
        // A range too short to split gives an empty list, and first() and last() may not be called
        // on one.
        if (parts == 0) return;
        QCOMPARE(subranges.first().end, _now);
        QCOMPARE(subranges.last().start, range.start);
        QCOMPARE(subranges.last().end.microsSince(subranges.last().start), oldest);
        // Parts run from newest to oldest. Each one ends where the newer one before it starts, so
        // no instant is missed and none is read twice.
        for (qsizetype i = 1; i < subranges.size(); ++i) QCOMPARE(subranges[i].end, subranges[i - 1].start);
    }

    // An older gap is read before the delta only when it is 4 hours long or more, for the
    // presets that reach back a day or longer.
    void olderGapFirst_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("first");
        QTest::newRow("last_7d, 4 h") << QStringLiteral("last_7d") << seconds(4 * 3600) << true;
        // The subtraction binds tighter than the stream operator, so the gap is one microsecond
        // short of four hours.
        QTest::newRow("last_7d, under 4 h") << QStringLiteral("last_7d") << seconds(4 * 3600) - 1 << false;
        // A six-hour gap is over the length limit, so here and in the last two rows the preset
        // alone decides: last_16h qualifies, today and last_12h do not.
        QTest::newRow("last_16h") << QStringLiteral("last_16h") << seconds(6 * 3600) << true;
        QTest::newRow("all") << QStringLiteral("all") << seconds(48 * 3600) << true;
        QTest::newRow("today") << QStringLiteral("today") << seconds(6 * 3600) << false;
        QTest::newRow("last_12h") << QStringLiteral("last_12h") << seconds(6 * 3600) << false;
    }
    void olderGapFirst() {
        QFETCH(QString, preset);
        QFETCH(qint64, length);
        QFETCH(bool, first);
        QCOMPARE(inboxShouldPreferOlderFirstGapDrain(preset, KavelinResolvedRange{_now.plusMicros(-length), _now}), first);
    }

    // The total that may stop a drain: only a positive one of the window's generation and
    // signature that the rows shown have not passed.
    void trustedTotal_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<qint64>("totalGeneration"); // 0: none recorded, the status's own
        QTest::addColumn<QString>("totalSignature"); // empty: none recorded, the status's own
        QTest::addColumn<int>("visible");
        QTest::addColumn<int>("trusted"); // -1: none
        QTest::newRow("above the rows shown") << 40 << qint64(3) << "sig-a" << 12 << 40;
        // A total equal to the rows shown is still believed: 12 of 12 means the window is full. At
        // 11 the rows have passed it and it is dropped.
        QTest::newRow("reached") << 12 << qint64(3) << "sig-a" << 12 << 12;
        QTest::newRow("below the rows shown") << 11 << qint64(3) << "sig-a" << 12 << -1;
        // No rows are shown here, so the total is not below them. It is refused for being zero.
        QTest::newRow("zero") << 0 << qint64(3) << "sig-a" << 0 << -1;
        QTest::newRow("another generation") << 40 << qint64(2) << "sig-a" << 12 << -1;
        QTest::newRow("another signature") << 40 << qint64(3) << "sig-b" << 12 << -1;
        QTest::newRow("the status's own generation and signature") << 40 << qint64(0) << "" << 12 << 40;
    }
    void trustedTotal() {
        QFETCH(int, total);
        QFETCH(qint64, totalGeneration);
        QFETCH(QString, totalSignature);
        QFETCH(int, visible);
        QFETCH(int, trusted);
        // The window asked about has generation 3 and signature sig-a in each case. The rows vary
        // what was recorded with the total.
        SupportSyncStatus status;
        status.generation = 3;
        status.windowSignature = QStringLiteral("sig-a");
        status.totalCount = total;
        // Left unset, the total's own generation and signature give way to those of the status,
        // which match the window, so the last row still trusts its 40.
        if (totalGeneration > 0) status.totalCountGeneration = totalGeneration;
        if (!totalSignature.isEmpty()) status.totalCountWindowSignature = totalSignature;
        const std::optional<int> got = supportTrustedTotal(status, 3, QStringLiteral("sig-a"), visible);
        // No row records a negative total, so -1 can stand for "no trusted total" without being
        // mistaken for one.
        QCOMPARE(got.value_or(-1), trusted);
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it. That output
// holds the meta-object through which QTest finds the private slots by name.
KAVELIN_TEST(SyncRulesTest)
#include "sync_rules_test.moc"
