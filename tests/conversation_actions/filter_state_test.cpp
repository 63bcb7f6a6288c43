/*
 * Checks how the inbox filters and the last opened conversation are stored, read back and turned
 * into queries. Filter values go through `KavelinMatureFilterState` into a preferences store under
 * keys that carry the workspace id, and a second state object on the same store must find them
 * after `restore()`. `KavelinMatureFilterObserver` listens to a state and sorts its changes into
 * redraws and delayed reloads, which the fake clock makes exact to the millisecond. The last
 * conversation goes through a coordinator whose key adds the signed-in user to the workspace.
 */
#include "support/test_registry.h"

#include "inbox_screen/kavelin_last_conversation.h"
#include "inbox_screen/kavelin_mature_filter_state.h"
#include "plugin_api/memory/memory_preferences_store.h"
#include "runtime/clock/fake_clock.h"

#include <QSignalSpy>
#include <QTest>

using namespace kavelin::mature_workspace;

namespace filterstatetest {
// Two ids, so a value leaking from one workspace into the other shows up.
const QString kWsA = QStringLiteral("6a1d0c2e-52f4-4c8e-9d11-3b0f0000a001");
const QString kWsB = QStringLiteral("6a1d0c2e-52f4-4c8e-9d11-3b0f0000b002");
// Spells out the stored key by hand, which lets tests plant raw values and read them back without
// the state object. A change of key format in the state must be made here too.
QString key(const QString &ws, const char *name) { return QStringLiteral("kavelin.mature.") + ws + QLatin1Char('.') + QLatin1String(name); }
} // namespace filterstatetest

// The list filters found again at the next start, per workspace, and the observer that tells a
// redraw from a reload.
class FilterStateTest final : public QObject {
    Q_OBJECT
private slots:
    void savedFiltersComeBackPerWorkspace() {
        using namespace filterstatetest;
        auto store = std::make_shared<MemoryPreferencesStore>();
        FakeClock clock;
        {
            // The inner scope destroys this object before the next is built, so the store is the
            // only way the values can reach `again`.
            KavelinMatureFilterState a(kWsA, store, &clock);
            a.setChannel(QStringLiteral("messenger"));
            a.setStatus(QStringLiteral("closed"));
            a.setLocalFilter(QStringLiteral("unread"));
            // Ids are trimmed, then blanks and repeats are dropped in order of first appearance: "
            // l1 ", "l2", "l1" and an empty text leave l1, l2.
            a.setLabels({QStringLiteral(" l1 "), QStringLiteral("l2"), QStringLiteral("l1"), QString()});
            a.setSort(true);
            a.setDateFilter(QStringLiteral("today"));
            a.cycleTintMode();
            a.toggleSearch();
        }
        KavelinMatureFilterState again(kWsA, store, &clock);
        again.restore();
        QCOMPARE(again.channel(), QStringLiteral("messenger"));
        QCOMPARE(again.status(), QStringLiteral("closed"));
        QCOMPARE(again.localFilter(), QStringLiteral("unread"));
        QCOMPARE(again.labelIds(), (QStringList{QStringLiteral("l1"), QStringLiteral("l2")}));
        // The single label is the first of the list.
        QCOMPARE(again.labelId(), std::optional<QString>(QStringLiteral("l1")));
        QVERIFY(again.sortOldestFirst());
        QCOMPARE(again.datePreset(), QStringLiteral("today"));
        // One step of the cycle from the default "all".
        QCOMPARE(again.tintMode(), QStringLiteral("solo"));
        QVERIFY(again.searchVisible());
        // The other workspace keeps its own (here: none, the defaults).
        KavelinMatureFilterState other(kWsB, store, &clock);
        other.restore();
        QCOMPARE(other.channel(), QStringLiteral("all"));
        QCOMPARE(other.status(), QStringLiteral("open"));
        QCOMPARE(other.datePreset(), QString::fromLatin1(KavelinMatureFilterState::kDefaultDatePreset));
        QCOMPARE(other.tintMode(), QStringLiteral("all"));
    }

    // Each row plants one raw text and gives both the value read and the text left in the store.
    // Reading can be lenient without touching the store: "wa" is understood as "whatsapp" and
    // stays "wa", while "livechat" is replaced by "webvisitor". Unknown status and date texts fall
    // back to the default but stay stored as they were.
    void storedValuesFallBack_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("restored");
        QTest::addColumn<QString>("afterwards"); // the stored text after the restore
        QTest::newRow("alias kept") << "channel" << "wa" << "whatsapp" << "wa";
        QTest::newRow("norvane rewritten") << "channel" << "livechat" << "webvisitor" << "webvisitor";
        QTest::newRow("unknown channel rewritten") << "channel" << "fax" << "all" << "all";
        // Blanks and case are ignored when reading, and the stored text keeps both.
        QTest::newRow("status upper case") << "status" << " CLOSED " << "closed" << " CLOSED ";
        QTest::newRow("status unknown") << "status" << "done" << "open" << "done";
        QTest::newRow("date unknown") << "date_filter" << "yesterday-ish" << QString::fromLatin1(KavelinMatureFilterState::kDefaultDatePreset) << "yesterday-ish";
        QTest::newRow("tint tous") << "tint_mode" << "Tous" << "all" << "Tous";
        QTest::newRow("tint defaut") << "tint_mode" << "defaut" << "off" << "defaut";
    }
    void storedValuesFallBack() {
        using namespace filterstatetest;
        QFETCH(QString, name);
        QFETCH(QString, stored);
        QFETCH(QString, restored);
        QFETCH(QString, afterwards);
        auto store = std::make_shared<MemoryPreferencesStore>();
        store->setString(key(kWsA, name.toLatin1().constData()), stored);
        KavelinMatureFilterState filters(kWsA, store);
        filters.restore();
        // Picks the getter that matches the planted key; a name not listed here falls through to
        // the tint mode, so a row for another key needs its own branch.
        const QString value = name == QLatin1String("channel")       ? filters.channel()
                              : name == QLatin1String("status")      ? filters.status()
                              : name == QLatin1String("date_filter") ? filters.datePreset()
                                                                     : filters.tintMode();
        QCOMPARE(value, restored);
        // A key that the restore removed would read as an empty text and fail the comparison.
        QCOMPARE(store->getString(key(kWsA, name.toLatin1().constData())).value_or(QString()), afterwards);
    }

    void restoreRules() {
        using namespace filterstatetest;
        auto store = std::make_shared<MemoryPreferencesStore>();
        // The two stored values contradict each other on purpose: the local filter "unassigned"
        // wins over the stored assignment "assigned_to_me".
        store->setString(key(kWsA, "local_filter"), QStringLiteral("unassigned"));
        store->setString(key(kWsA, "assignment"), QStringLiteral("assigned_to_me"));
        // A lone label id is restored as a list of one, trimmed.
        store->setString(key(kWsA, "label_id"), QStringLiteral(" l9 "));
        KavelinMatureFilterState filters(kWsA, store);
        filters.restore();
        QCOMPARE(filters.assignment(), QStringLiteral("unassigned"));
        QCOMPARE(filters.labelIds(), QStringList{QStringLiteral("l9")});
        // Leaving "unassigned" puts the assignment back to all.
        filters.setLocalFilter(QStringLiteral("all"));
        QCOMPARE(filters.assignment(), QStringLiteral("all"));
        // The setter writes through to the store at once, with no separate save.
        QCOMPARE(store->getString(key(kWsA, "assignment")), std::optional<QString>(QStringLiteral("all")));
    }

    void queryAndReset() {
        using namespace filterstatetest;
        FakeClock clock;
        // The store may be null: the filters then live in memory only. The clock is still given
        // because "today" has to be turned into a start time.
        KavelinMatureFilterState filters(kWsA, nullptr, &clock);
        filters.setDateFilter(QStringLiteral("today"));
        QVERIFY(filters.toQuery().from.has_value());
        filters.setStatus(QStringLiteral("blacklist"));
        QVERIFY(!filters.toQuery().from.has_value()); // the blacklist ignores the date
        // The date was only left out of the query, not erased: back on "open", the start time
        // returns below.
        filters.setStatus(QStringLiteral("open"));
        filters.setSearch(QStringLiteral("   "));
        QCOMPARE(filters.toQuery().search, QStringLiteral("   ")); // blanks: the normal query
        QVERIFY(filters.toQuery().from.has_value());
        filters.setSearch(QStringLiteral(" Awa "));
        // Text that isn't blank is trimmed and searched across every status and date here,
        // although the filters still hold "open" and "today".
        const KavelinWorkspaceInboxQuery search = filters.toQuery(true, true);
        QCOMPARE(search.search, QStringLiteral("Awa"));
        QCOMPARE(search.status, QStringLiteral("all"));
        QVERIFY(!search.from.has_value());
        // Moves the tint off its default first, otherwise the check after `reset()` couldn't tell
        // kept from cleared.
        filters.cycleTintMode();
        filters.reset();
        QCOMPARE(filters.search(), QString());
        QCOMPARE(filters.datePreset(), QString::fromLatin1(KavelinMatureFilterState::kDefaultDatePreset));
        QCOMPARE(filters.tintMode(), QStringLiteral("solo")); // kept
        // Opens the search field; the second toggle closes it, and closing drops the typed text so
        // a hidden search can't go on filtering the list.
        filters.toggleSearch();
        filters.setSearch(QStringLiteral("x"));
        filters.toggleSearch();
        QCOMPARE(filters.search(), QString());
        // all → solo → off → all
        KavelinMatureFilterState cycle(kWsA);
        cycle.cycleTintMode();
        QCOMPARE(cycle.tintMode(), QStringLiteral("solo"));
        cycle.cycleTintMode();
        QCOMPARE(cycle.tintMode(), QStringLiteral("off"));
        cycle.cycleTintMode();
        QCOMPARE(cycle.tintMode(), QStringLiteral("all"));
    }

    void localChangesRedrawRemoteOnesReload() {
        using namespace filterstatetest;
        FakeClock clock;
        KavelinMatureFilterState filters(kWsA, nullptr, &clock);
        int publishes = 0, remote = 0, reloads = 0;
        // The callbacks are, in order, redraw, remote change and reload. The observer is built on
        // the filters and the clock, so both are declared before it and outlive it.
        KavelinMatureFilterObserver observer(filters,
                                             {[&]() { ++publishes; }, [&]() { ++remote; }, [&]() { ++reloads; }}, clock);
        observer.start();
        // These three narrow what is already loaded: each publishes once and none counts as a
        // remote change.
        filters.setLocalFilter(QStringLiteral("unread"));
        filters.setAssignment(QStringLiteral("assigned"));
        filters.setLabels({QStringLiteral("l1")});
        QCOMPARE(publishes, 3);
        QCOMPARE(remote, 0);
        // Far beyond the 180 ms delay, so a reload wrongly scheduled by a local change would have
        // fired by now.
        clock.advance(millis(1000));
        QCOMPARE(reloads, 0);
        // Remote changes: the poller restarts at once, one reload 180 ms after the last.
        filters.setChannel(QStringLiteral("whatsapp"));
        clock.advance(millis(100));
        filters.setSearch(QStringLiteral("ab"));
        // The channel changed at 0 ms and the search at 100 ms. This reaches 279 ms, past the
        // first change's deadline of 180 but 1 ms short of the second's 280, so no reload yet
        // proves that the delay restarted.
        clock.advance(millis(179));
        QCOMPARE(remote, 2);
        QCOMPARE(reloads, 0);
        clock.advance(millis(1));
        QCOMPARE(reloads, 1);
        // A search change that leaves the trimmed text alone only redraws.
        filters.setSearch(QStringLiteral("ab "));
        clock.advance(millis(500));
        QCOMPARE(remote, 2);
        QCOMPARE(reloads, 1);
        // After `dispose()` a status change, which would otherwise need a reload, schedules none.
        observer.dispose();
        filters.setStatus(QStringLiteral("closed"));
        clock.advance(millis(500));
        QCOMPARE(reloads, 1);
    }

    // The last conversation per signed-in user and workspace: two users of one machine keep
    // theirs apart, nobody signed in reads and writes nothing, blank texts count as none.
    void lastConversationPerUserAndWorkspace() {
        auto store = std::make_shared<MemoryPreferencesStore>();
        std::optional<QString> user = QStringLiteral("user a");
        // The user is asked for through the lambda at each operation, so changing `user` below
        // acts as signing in as someone else with the same coordinator.
        const KavelinLastConversationCoordinator coordinator(KavelinSharedPreferencesLastConversationStore(store),
                                                             [&user]() { return user; });
        coordinator.save(filterstatetest::kWsA, QStringLiteral(" c1 "));
        // The user is percent-encoded in the key, "user a" giving "user%20a", and the conversation
        // id is trimmed before it is stored.
        QCOMPARE(store->getString(QStringLiteral("kavelin.last_conversation.user%20a.") + filterstatetest::kWsA), QStringLiteral("c1"));
        user = QStringLiteral("b");
        QCOMPARE(coordinator.restore(filterstatetest::kWsA), std::nullopt);
        coordinator.save(filterstatetest::kWsA, QStringLiteral("c2"));
        coordinator.save(filterstatetest::kWsB, QStringLiteral("   "));
        QCOMPARE(coordinator.restore(filterstatetest::kWsB), std::nullopt);
        // The user is trimmed before the key is built, so this finds what "user a" saved.
        user = QStringLiteral("  user a ");
        QCOMPARE(coordinator.restore(filterstatetest::kWsA), std::optional<QString>(QStringLiteral("c1")));
        // Removes the entry of the current user only; the next lines check that the other user's
        // c2 survives.
        coordinator.discard(filterstatetest::kWsA);
        QCOMPARE(coordinator.restore(filterstatetest::kWsA), std::nullopt);
        user = QStringLiteral("b");
        QCOMPARE(coordinator.restore(filterstatetest::kWsA), std::optional<QString>(QStringLiteral("c2")));
        // Nobody signed in: nothing read, nothing written, nothing removed.
        user = QStringLiteral(" ");
        // Snapshot of the keys, to show that saving and discarding without a user neither add nor
        // remove an entry.
        const QStringList before = store->keys();
        coordinator.save(filterstatetest::kWsA, QStringLiteral("c3"));
        coordinator.discard(filterstatetest::kWsA);
        QCOMPARE(coordinator.restore(filterstatetest::kWsA), std::nullopt);
        QCOMPARE(store->keys(), before);
        // Written straight to the store, past the coordinator's own handling of blanks, so that
        // the reading side is tested on its own.
        store->setString(QStringLiteral("kavelin.last_conversation.b.") + filterstatetest::kWsB, QStringLiteral("  "));
        user = QStringLiteral("b");
        QCOMPARE(coordinator.restore(filterstatetest::kWsB), std::nullopt);
    }
};

KAVELIN_TEST(FilterStateTest)
#include "filter_state_test.moc"
