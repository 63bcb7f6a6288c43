/*
 * Checks how one incoming conversation row is merged over the copy a window already holds, from
 * single fields up to its place in the list. Rows start from one template, so a case only states
 * the fields it changes. The page filter and the field rules are tested by calling their functions
 * directly; the later slots go through the window merge, where the merged row must also land in
 * sorted order. The broadest order test takes the field carry-over plus a full stable sort as its
 * model, so read its failures after those of the field cases.
 */
#include "support/test_registry.h"
#include "support/test_services.h"

#include "inbox_sync/inbox_sync_rows.h"
#include "inbox_filters/kavelin_conversation_order.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/diagnostics/debug_log.h"

#include <QTest>
#include <algorithm>
#include <functional>

using namespace kavelin::message;

namespace {

// Counts minutes from a fixed base instant in microseconds, 60'000'000 to the minute, so
// mergeAt(10) is the base plus 600'000'000. Negative minutes lie before the base, which init()
// also makes the clock's present time.
Instant mergeAt(qint64 minutes) {
    return Instant::fromMicros(1'760'000'000'000'000LL + minutes * 60'000'000LL);
}

// Gives the same id on each call, so two of these rows are copies of one conversation until a test
// changes the id. Both times are equal and the text carries the minute, so copies of different age
// can be told apart by text as well.
InboxConversationLocalFields mergeRow(qint64 minutes) {
    InboxConversationLocalFields f;
    f.id = QStringLiteral("conv-1");
    f.source = QStringLiteral("teamSupport");
    f.channel = QStringLiteral("whatsapp");
    f.displayName = QStringLiteral("Jean Mbarga");
    f.phone = QStringLiteral("+237670000001");
    f.conversationStatus = QStringLiteral("open");
    f.lastTime = mergeAt(minutes);
    f.updateTime = mergeAt(minutes);
    f.lastText = QStringLiteral("message %1").arg(minutes);
    f.assignedToMemberId = QStringLiteral("agent-1");
    f.isAssignedToMe = true;
    return f;
}

// One carry-over rule. The setup receives two equal rows and changes only what the rule is about;
// the check sees only the merged result. The name is a bare pointer printed on failure, so it has
// to be a string that outlives the case, such as a literal.
struct CarryCase {
    const char *name;
    std::function<void(InboxConversationLocalFields &held, InboxConversationLocalFields &incoming)> setup;
    std::function<bool(const InboxConversationLocalFields &out)> check;
};

} // namespace

// One fetched or patched copy merged over the copy a window holds: which fields the incoming
// copy takes over from the held one, and which it keeps.
class MergeRowTest final : public QObject {
    Q_OBJECT

    std::optional<TestServices> _root;
    // Declared after _root and therefore destroyed before it; cleanup() has already ended the root
    // by then.
    FakeClock _clock;

    // Only source, status and week vary between filters. The viewer, the channel, the 30-day
    // preset, generation 1 and the anchor at mergeAt(0) stay fixed, so a different result comes
    // from one of the three arguments.
    static InboxSyncFilter filterOf(InboxSource source, const char *status, std::optional<int> week) {
        return buildInboxSyncFilter(QStringLiteral("uid:U"),
                                    {QStringLiteral("uid:U|role:agent"), mergeAt(0), QStringLiteral("all"),
                                     QStringLiteral("whatsapp"), SupportInboxDateFilter::byKey(QStringLiteral("last_30d")), 1,
                                     std::nullopt, source, QString::fromLatin1(status), week});
    }

private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }
    void init() {
        // The clock is set first, so the root is built with the base instant as its present time.
        _clock.setNow(mergeAt(0));
        _root.emplace(_clock, TestServices::Plugins::none);
    }
    void cleanup() { _root.reset(); }

    // The rows of a page a filter keeps: a week offset keeps that week's rows, a personal status
    // compares the row's own status.
    void pageFilterWeekAndPersonalStatus() {
        // The base falls on a Thursday morning in UTC, so one hour earlier is still the same week.
        InboxConversationLocalFields thisWeek = mergeRow(-60);
        thisWeek.id = QStringLiteral("this-week");
        // Nine days back, 12'960 minutes: too old for the current week but well inside the 30-day
        // range used below.
        InboxConversationLocalFields older = mergeRow(-60 * 24 * 9);
        older.id = QStringLiteral("older");
        InboxConversationLocalFields closed = mergeRow(-60);
        closed.id = QStringLiteral("closed");
        // Capitalised on purpose for the first check: the filter asks for "closed", so the row is
        // kept only if the comparison ignores case.
        closed.conversationStatus = QStringLiteral("Closed");
        const QList<InboxConversationLocal> rows{InboxConversationLocal(thisWeek), InboxConversationLocal(older),
                                                 InboxConversationLocal(closed)};
        // Runs from 43'200 minutes before the base to one minute after it. All three rows lie
        // inside, which leaves status and week as the only reasons to drop one.
        const KavelinResolvedRange month{mergeAt(-60 * 24 * 30), mergeAt(1)};
        const auto ids = [](const QList<InboxConversationLocal> &kept) {
            QStringList out;
            for (const InboxConversationLocal &row : kept) out << row.fields().id;
            return out;
        };
        // No week is given, so the status alone decides and the two open rows go.
        QCOMPARE(ids(inboxSyncApplyFilters(rows, filterOf(InboxSource::personal, "closed", std::nullopt), month)),
                 QStringList{QStringLiteral("closed")});
        // Week 0 is the current week and is not the same as no week: it drops the nine-day-old
        // row, while the status "all" lets the closed one stay.
        QCOMPARE(ids(inboxSyncApplyFilters(rows, filterOf(InboxSource::personal, "all", 0), month)),
                 (QStringList{QStringLiteral("this-week"), QStringLiteral("closed")}));
        // With neither limit the input order must survive too: "older" stays ahead of the newer
        // "closed", so the filter does not sort.
        QCOMPARE(ids(inboxSyncApplyFilters(rows, filterOf(InboxSource::personal, "all", std::nullopt), month)),
                 (QStringList{QStringLiteral("this-week"), QStringLiteral("older"), QStringLiteral("closed")}));
    }

    void heldFieldsCarriedOver() {
        const QList<CarryCase> cases = {
            {"blank sender values keep the held ones",
             [](auto &h, auto &in) {
                 // Two kinds of blank are covered: the profile code arrives as the word null with
                 // spaces around it, and the phone number id is not set at all. Both keep the held
                 // value, while the display name, which has real text, is taken from the incoming
                 // row.
                 h.senderProfileCode = QStringLiteral("WA2");
                 h.senderPhoneNumberId = QStringLiteral("1089");
                 in.senderProfileCode = QStringLiteral(" null ");
                 in.senderDisplayName = QStringLiteral("Boutique");
             },
             [](const auto &o) {
                 return o.senderProfileCode == QStringLiteral("WA2") && o.senderPhoneNumberId == QStringLiteral("1089") &&
                        o.senderDisplayName == QStringLiteral("Boutique");
             }},
            {"same assignee keeps its badge, colour and name",
             [](auto &h, auto &in) {
                 h.assignedBadgeText = QStringLiteral("AL");
                 h.assignedColorHex = QStringLiteral("#1e88e5");
                 h.assistantName = QStringLiteral("Agent Local");
                 // Spaces alone count as blank. The colour and the name are simply not set in the
                 // incoming row, and carrying all three is right only because both rows name
                 // agent-1.
                 in.assignedBadgeText = QStringLiteral("  ");
             },
             [](const auto &o) {
                 return o.assignedBadgeText == QStringLiteral("AL") && o.assignedColorHex == QStringLiteral("#1e88e5") &&
                        o.assistantName == QStringLiteral("Agent Local") && o.isAssignedToMe && !o.isUnassigned;
             }},
            {"another assignee does not take the held badge",
             [](auto &h, auto &in) {
                 h.assignedBadgeText = QStringLiteral("AL");
                 // The badge describes the member, not the conversation. Carried over, it would
                 // show agent-2 under the letters of agent-1.
                 in.assignedToMemberId = QStringLiteral("agent-2");
             },
             [](const auto &o) { return !o.assignedBadgeText && o.assignedToMemberId == QStringLiteral("agent-2"); }},
            {"no assignee: unassigned, badge and colour gone",
             [](auto &h, auto &in) {
                 h.assignedBadgeText = QStringLiteral("AL");
                 h.assignedColorHex = QStringLiteral("#1e88e5");
                 // Clearing the assignee must also clear the badge that the incoming row brings
                 // itself, not just stop the held one. Both rows come in with isAssignedToMe true,
                 // so copying that flag from either would fail the check.
                 in.assignedToMemberId.reset();
                 in.assignedBadgeText = QStringLiteral("AL");
             },
             [](const auto &o) { return !o.assignedBadgeText && !o.assignedColorHex && !o.isAssignedToMe && o.isUnassigned; }},
            {"a fresher held copy keeps its last message and blacklist",
             [](auto &h, auto &in) {
                 // The held row is at minute 10 and the incoming one at 0, so a late answer must
                 // not put back an older text or reset the unread count from 3 to 0. The blacklist
                 // flag and its reason stay as well.
                 h.lastTime = mergeAt(10);
                 h.lastText = QStringLiteral("le plus récent");
                 h.unreadCount = 3;
                 h.isBlacklisted = true;
                 h.blacklistedReason = QStringLiteral("spam");
                 in.unreadCount = 0;
             },
             [](const auto &o) {
                 return o.lastText == QStringLiteral("le plus récent") && o.unreadCount == 3 && o.isBlacklisted &&
                        o.blacklistedReason == QStringLiteral("spam") && o.lastTime == mergeAt(10);
             }},
            {"a fresher incoming copy brings its last message",
             [](auto &h, auto &in) {
                 h.unreadCount = 3;
                 // The mirror of the case before: minute 5 beats the held minute 0, so text and
                 // unread count both come from the incoming row.
                 in.lastTime = mergeAt(5);
                 in.lastText = QStringLiteral("nouveau");
                 in.unreadCount = 4;
             },
             [](const auto &o) { return o.lastText == QStringLiteral("nouveau") && o.unreadCount == 4; }},
            {"the later times of both",
             [](auto &h, auto &in) {
                 // Each time is chosen by itself, so the result mixes both rows: the message time
                 // 2 is incoming and beats 0, while the update time 20 is held because the
                 // incoming row has none.
                 h.updateTime = mergeAt(20);
                 h.latestMessageUpdatedAt = mergeAt(15);
                 in.lastTime = mergeAt(2);
                 in.updateTime.reset();
             },
             [](const auto &o) {
                 return o.lastTime == mergeAt(2) && o.updateTime == mergeAt(20) && o.latestMessageUpdatedAt == mergeAt(15);
             }},
            {"same label ids keep the held labels text, name and colour",
             [](auto &h, auto &in) {
                 h.labelIds = QStringList{QStringLiteral("l1"), QStringLiteral("l2")};
                 h.labels = QStringLiteral("[{\"id\":\"l1\"},{\"id\":\"l2\"}]");
                 h.labelName = QStringLiteral("VIP");
                 h.labelColor = QStringLiteral("#ff0000");
                 // The same two ids in another order count as the same labels. The incoming "[]"
                 // then must not replace the held text, which the check recognises by its opening
                 // "[{".
                 in.labelIds = QStringList{QStringLiteral("l2"), QStringLiteral("l1")};
                 in.labels = QStringLiteral("[]");
             },
             [](const auto &o) {
                 return o.labels.startsWith(QLatin1String("[{")) && o.labelName == QStringLiteral("VIP") &&
                        o.labelColor == QStringLiteral("#ff0000");
             }},
            {"other label ids keep only their own texts",
             [](auto &h, auto &in) {
                 h.labelIds = QStringList{QStringLiteral("l1")};
                 h.labelName = QStringLiteral("VIP");
                 // The held name belongs to l1. Next to l3 it would name the wrong label, so it is
                 // dropped even though the incoming row has no name to offer.
                 in.labelIds = QStringList{QStringLiteral("l3")};
             },
             [](const auto &o) { return !o.labelName; }},
            {"storage fields and archived messages",
             [](auto &h, auto &) {
                 // The incoming row is left as the template made it, so all three values can only
                 // come from the held row.
                 h.storageBucket = QStringLiteral("cold");
                 h.storageArchivedAt = mergeAt(-60);
                 h.hasArchivedMessages = true;
             },
             [](const auto &o) {
                 return o.storageBucket == QStringLiteral("cold") && o.storageArchivedAt == mergeAt(-60) && o.hasArchivedMessages;
             }},
        };
        for (const CarryCase &c : cases) {
            // Both start from the same minute, so neither is fresher unless the setup moves a
            // time.
            InboxConversationLocalFields held = mergeRow(0);
            InboxConversationLocalFields incoming = mergeRow(0);
            c.setup(held, incoming);
            // The field structs stay as they are after this and serve as the reference when the
            // two rows are compared again below.
            const InboxConversationLocal heldRow(held);
            const InboxConversationLocal incomingRow(incoming);
            const InboxConversationLocal out = inboxSyncCarryHeldFields(heldRow, incomingRow);
            QVERIFY2(c.check(out.fields()), c.name);
            // Neither copy is edited: a published window keeps what it showed.
            QVERIFY2(heldRow.fields() == held && incomingRow.fields() == incoming, c.name);
        }
    }

    // Through the window merge: the held row's place, visible order, a new row placed by its
    // update time when it has no message time.
    void windowMerge() {
        // The window is newest first: conv-2 at minute 3, then conv-1 at minute 0.
        InboxConversationLocalFields other = mergeRow(3);
        other.id = QStringLiteral("conv-2");
        InboxConversationLocalFields held = mergeRow(0);
        held.senderProfileCode = QStringLiteral("WA1");
        const QList<InboxConversationLocal> window{InboxConversationLocal(other), InboxConversationLocal(held)};
        InboxConversationLocalFields incoming = mergeRow(6);
        // At minute 6 conv-1 passes conv-2 and moves to the top. It is matched by id, so the size
        // stays 2, and the sender code missing from the incoming row is carried over on the way.
        const QList<InboxConversationLocal> merged = inboxSyncMergePatchedRow(window, InboxConversationLocal(incoming));
        QCOMPARE(merged.size(), 2);
        QCOMPARE(merged[0].fields().id, QStringLiteral("conv-1"));
        QCOMPARE(merged[0].fields().senderProfileCode, std::optional<QString>(QStringLiteral("WA1")));
        // The merge returns a new list; the old window must still show conv-1 second, at minute 0.
        QCOMPARE(window[1].fields().senderProfileCode, std::optional<QString>(QStringLiteral("WA1")));
        QCOMPARE(window[1].fields().lastTime, std::optional(mergeAt(0)));

        InboxConversationLocalFields fresh = mergeRow(0);
        fresh.id = QStringLiteral("conv-3");
        // With no message time the row would have nothing to be sorted by. The update time, minute
        // 9, is written into lastTime and puts it above minutes 3 and 0.
        fresh.lastTime.reset();
        fresh.updateTime = mergeAt(9);
        // Merged into the original window rather than the result above, hence three rows.
        const QList<InboxConversationLocal> joined = inboxSyncMergePatchedRow(window, InboxConversationLocal(fresh));
        QCOMPARE(joined.size(), 3);
        QCOMPARE(joined[0].fields().id, QStringLiteral("conv-3"));
        QCOMPARE(joined[0].fields().lastTime, std::optional(mergeAt(9)));
    }

    // The merged row lands where a full stable sort of the window would put it, whether the
    // window was in order or not (a row moved to the top by a send), with rows of equal times
    // around it, for a held row moving up, down or staying, and for a new row.
    void windowMergeKeepsTheSortedOrder() {
        // The id is the row's index in the window, so a target below the size hits a held row and
        // a target equal to the size hits none.
        const auto rowAt = [](int id, qint64 minutes) {
            InboxConversationLocalFields f = mergeRow(minutes);
            f.id = QStringLiteral("conv-%1").arg(id);
            return InboxConversationLocal(f);
        };
        // The slow reference answer. It takes the list by value, so the caller's order is
        // untouched, and rows that compare equal keep the order they were given in.
        const auto sortedCopy = [](QList<InboxConversationLocal> rows) {
            std::stable_sort(rows.begin(), rows.end(), [](const InboxConversationLocal &a, const InboxConversationLocal &b) {
                return compareInboxConversationStableDesc(a, b) < 0;
            });
            return rows;
        };
        const auto ids = [](const QList<InboxConversationLocal> &rows) {
            QStringList out;
            for (const InboxConversationLocal &row : rows) out << row.fields().id;
            return out;
        };
        // Minutes of each row in window order; ties at 5 and 2.
        const QList<QList<qint64>> windows{{9, 7, 5, 5, 5, 2, 2, 0}, {1, 9, 7, 5, 5, 2, 0}, {5, 5, 5, 5}, {}};
        for (const QList<qint64> &minutes : windows) {
            QList<InboxConversationLocal> window;
            for (qsizetype i = 0; i < minutes.size(); ++i) window << rowAt(int(i), minutes[i]);
            for (int target = 0; target <= int(minutes.size()); ++target) { // the last one is new
                // For the first window these fall below every row, on both ties, between 9 and 7,
                // and above every row. Row 5, held at minute 2 and patched at 8, ends up second,
                // between 9 and 7.
                for (const qint64 when : {qint64(-1), qint64(2), qint64(5), qint64(8), qint64(12)}) {
                    const InboxConversationLocal incoming = rowAt(target, when);
                    QList<InboxConversationLocal> expected = window;
                    // Calling begin() on the non-const list gives it its own storage, so writing
                    // through this iterator does not reach the window.
                    const auto held = std::find_if(expected.begin(), expected.end(), [&](const InboxConversationLocal &r) {
                        return r.fields().id == incoming.fields().id;
                    });
                    // A held row keeps its slot and a new one goes to the end before sorting,
                    // which settles where it falls among equals. The carry-over matters for
                    // position too: a row held at 9 and patched at 5 keeps 9 and does not move
                    // down.
                    if (held != expected.end()) *held = inboxSyncCarryHeldFields(*held, incoming);
                    else expected << incoming;
                    const QStringList got = ids(inboxSyncMergePatchedRow(window, incoming));
                    const QString label = QStringLiteral("window %1 row %2 at %3").arg(minutes.size()).arg(target).arg(when);
                    QVERIFY2(got == ids(sortedCopy(expected)), qPrintable(label + QStringLiteral(": ") + got.join(u',')));
                    // The same merge made in the window itself, where the window is in order.
                    if (ids(window) != ids(sortedCopy(window))) continue;
                    const QStringList windowIds = ids(window);
                    // Shares its storage with the window until the first write, which is what
                    // makes the later checks on the window meaningful.
                    QList<InboxConversationLocal> edited = window;
                    // This is -1 for a new row, and the in-place merge takes it as it is.
                    const qsizetype heldAt = windowIds.indexOf(incoming.fields().id);
                    const qsizetype landed = inboxSyncMergePatchedRowInPlace(edited, incoming, heldAt);
                    QVERIFY2(ids(edited) == got, qPrintable(label + QStringLiteral(" in place: ") + ids(edited).join(u',')));
                    // value() gives a default row for an index out of range, so a wrong landing
                    // place fails the comparison instead of reading past the end.
                    QCOMPARE(edited.value(landed).fields().id, incoming.fields().id);
                    QCOMPARE(ids(window), windowIds); // the shared copy is left as it was
                    // The id check above would miss a held row whose fields were changed in place,
                    // so its original time is rebuilt from the minutes and compared.
                    if (heldAt >= 0) QCOMPARE(window[heldAt].fields().lastTime, mergeRow(minutes[heldAt]).lastTime);
                }
            }
        }
    }
};

KAVELIN_TEST(MergeRowTest)
#include "merge_row_test.moc"
