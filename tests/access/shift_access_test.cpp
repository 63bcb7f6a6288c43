#include "support/test_registry.h"

#include "access_fixture.h"

#include "shell_kit/kavelin_shell_widgets.h"
#include "shift_access/kavelin_shift_access_reader.h"
#include "shift_access/kavelin_shift_access_watch.h"
#include "shift_access/kavelin_shift_closed_page.h"
#include "shift_access/kavelin_shift_time_labels.h"

#include <QAbstractButton>
#include <QLabel>

using namespace kavelin::shell;
using namespace kavelin::shift_access;

namespace {

// Leaves out timezone, today and next, so a test built on this item also relies on the decoder's
// defaults for them.
Json shiftItem(const char *workspace, bool allowed, const char *state = "off_shift") {
    return Json{{"workspace_id", workspace}, {"workspace_name", "Boutique"}, {"allowed", allowed}, {"state", state}};
}

// The version is the number 1; as snapshotDecoding shows, 2 or the text "1" makes the decoder drop
// all the items.
Json shiftAnswer(Json items) {
    return Json{{"contract_version", 1}, {"items", std::move(items)}};
}

} // namespace

class ShiftAccessTest final : public QObject {
    Q_OBJECT
private slots:
    // Six entries go in and three come out in their order: the empty id, the numeric id and the
    // bare string are dropped without spoiling their neighbours.
    void snapshotDecoding() {
        const auto snapshot = KavelinShiftAccessSnapshot::decode(*json::parse(R"({"contract_version": 1, "items": [
            {"workspace_id": "a", "allowed": "true", "state": "in_shift"},
            {"workspace_id": "b", "workspace_name": "  ", "allowed": true, "state": "IN_SHIFT",
             "today": [{"starts_local": "2025-03-03T09:05", "ends_local": "2025-03-03T12:00", "label": " "}, {"starts_local": 9}],
             "next_starts_local": "2025-03-04T09:05", "next_ends_local": "2025-03-04T12:00", "next_label": "Matin"},
            {"workspace_id": "", "allowed": true}, {"workspace_id": 7}, "x",
            {"workspace_id": "c", "state": "rest_day", "timezone": "Europe/Paris"}]})"));
        QCOMPARE(snapshot.items.size(), 3);
        const KavelinShiftAccessItem &a = snapshot.items[0];
        QVERIFY(!a.allowed); // the text "true" is no flag
        QCOMPARE(a.state, KavelinShiftAccessState::inShift);
        // A missing name and, for item b below, a name of spaces both fall back to the same text.
        QCOMPARE(a.workspaceName, QStringLiteral("Votre espace"));
        QCOMPARE(a.timezone, QStringLiteral("Africa/Douala"));
        QVERIFY(!a.next);
        const KavelinShiftAccessItem &b = snapshot.items[1];
        QVERIFY(b.allowed);
        QCOMPARE(b.workspaceName, QStringLiteral("Votre espace"));
        // State names match by exact case, so "IN_SHIFT" becomes unknown while the allowed flag of
        // the same item still counts.
        QCOMPARE(b.state, KavelinShiftAccessState::unknown);
        // The second entry has a number for starts_local and is left out; the first stays, and its
        // blank label becomes "Service".
        QCOMPARE(b.today.size(), 1);
        QCOMPARE(b.today[0].label, QStringLiteral("Service"));
        // The next shift is put together from three flat keys of the item, unlike today, which is
        // a list of objects.
        QCOMPARE(b.next->label, QStringLiteral("Matin"));
        QCOMPARE(snapshot.items[2].state, KavelinShiftAccessState::restDay);
        QCOMPARE(snapshot.items[2].timezone, QStringLiteral("Europe/Paris"));
        QVERIFY(snapshot.anyAllowed());
        // Blocked are a, whose flag is text, and c, which has no flag at all: an item is open only
        // with a real true.
        QCOMPARE(snapshot.blocked().size(), 2);
        QVERIFY(snapshot.blocks({QStringLiteral("a")}));
        // b is allowed and "A" is not "a", so ids are compared by exact case and an id without an
        // item blocks nothing.
        QVERIFY(!snapshot.blocks({QStringLiteral("b"), QStringLiteral("A")}));

        // A wrong version, a version given as text, items that are no list and a top-level array
        // each decode to the empty snapshot, not to an error or a partial list.
        for (const char *raw : {R"({"contract_version": 2, "items": [{"workspace_id": "a"}]})",
                                R"({"contract_version": "1", "items": [{"workspace_id": "a"}]})",
                                R"({"contract_version": 1, "items": {}})", R"([{"contract_version": 1}])"})
            QCOMPARE(KavelinShiftAccessSnapshot::decode(*json::parse(raw)), KavelinShiftAccessSnapshot());
    }

    void timeLabels_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("day");
        QTest::newRow("monday morning") << "2025-03-03T09:05" << "09:05" << "lundi 3 mars";
        QTest::newRow("sunday in august") << "2025-08-31T23:59" << "23:59" << "dimanche 31 août";
        // A leap day, and a month that is shortened, while mars and août are written in full.
        QTest::newRow("february") << "2024-02-29T00:00" << "00:00" << "jeudi 29 févr.";
        // From here on the text is not exactly date, T, hours and minutes, so both labels hand it
        // back unchanged instead of guessing.
        QTest::newRow("seconds") << "2025-03-03T09:05:00" << "2025-03-03T09:05:00" << "2025-03-03T09:05:00";
        QTest::newRow("zone") << "2025-03-03T09:05Z" << "2025-03-03T09:05Z" << "2025-03-03T09:05Z";
        QTest::newRow("not a time") << "demain" << "demain" << "demain";
    }
    void timeLabels() {
        QFETCH(QString, text);
        QFETCH(QString, time);
        QFETCH(QString, day);
        QCOMPARE(KavelinShiftTimeLabels::time(text), time);
        QCOMPARE(KavelinShiftTimeLabels::day(text), day);
        // Does not depend on the data row. The day is written once, from the start, and the end
        // adds only its time.
        QCOMPARE(KavelinShiftTimeLabels::next({QStringLiteral("Matin"), QStringLiteral("2025-03-03T09:05"),
                                               QStringLiteral("2025-03-03T12:30")}),
                 QStringLiteral("Prochain shift : lundi 3 mars, 09:05 – 12:30 (Matin)"));
    }

    void watchChecksEveryMinuteAndSkipsAHungRead() {
        AccessBackend backend;
        backend.signIn(QStringLiteral("agent@kavelin.test"));
        answerRpc(backend.server, AccessBackend::shiftRpc,
                  shiftAnswer(Json::array({shiftItem("other", false), shiftItem("mine", true)})));
        int blocked = 0;
        KavelinShiftAccessWatchController watch({QStringLiteral("mine")}, [&blocked]() { ++blocked; },
                                                {&backend.clock, nullptr});
        QVERIFY(watch.isRunning());
        // One microsecond short of the first tick; the single unit added below is what sets off
        // the read.
        backend.clock.advance(seconds(60) - 1);
        QCoreApplication::processEvents();
        QCOMPARE(backend.callsTo(AccessBackend::shiftRpc), 0); // no read at the start
        backend.clock.advance(1);
        QTRY_COMPARE(backend.callsTo(AccessBackend::shiftRpc), 1);
        // Idle means the answer has been dealt with; checking the blocked count any earlier would
        // prove nothing.
        QTRY_VERIFY(!watch.isBusy());
        QCOMPARE(blocked, 0); // another workspace's block does not close this page

        // A hung read is given up after 20 s: the guard goes on at the next tick.
        holdRpc(backend.server, AccessBackend::shiftRpc);
        backend.clock.advance(seconds(60));
        QTRY_COMPARE(backend.callsTo(AccessBackend::shiftRpc), 2);
        QVERIFY(watch.isBusy());
        // The clock now stands at 140 s: ticks at 60 and 120, then the 20 s limit of the second
        // read.
        backend.clock.advance(KavelinShiftAccessReader::timeoutMicros);
        QTRY_VERIFY(!watch.isBusy());
        answerRpc(backend.server, AccessBackend::shiftRpc, shiftAnswer(Json::array({shiftItem("mine", false)})));
        // 140 + 40 = 180 s, the third tick counted from the start. Giving up a read does not move
        // the schedule.
        backend.clock.advance(seconds(40));
        QTRY_COMPARE(backend.callsTo(AccessBackend::shiftRpc), 3);
        QTRY_COMPARE(blocked, 1);
        QVERIFY(!watch.isRunning());
        // Room for ten more ticks. The counts stay at 3 and 1, so a watch that has reported a
        // block stops for good and reports it once.
        backend.clock.advance(seconds(600));
        QCoreApplication::processEvents();
        QCOMPARE(backend.callsTo(AccessBackend::shiftRpc), 3);
        QCOMPARE(blocked, 1);
    }

    void watchWithoutWorkspaceRunsNoTimer() {
        // Declared before the watches, which are given its address, so it is destroyed after them.
        FakeClock clock;
        KavelinShiftAccessWatchController watch({}, [] {}, {&clock, nullptr});
        QVERIFY(!watch.isRunning());
        watch.setWorkspaceIds({QStringLiteral("a")});
        QVERIFY(!watch.isRunning()); // only dropping an id restarts it
        // Starting with two ids and dropping one leaves b to watch; dropping the last one stops
        // the timer.
        KavelinShiftAccessWatchController other({QStringLiteral("a"), QStringLiteral("b")}, [] {}, {&clock, nullptr});
        other.setWorkspaceIds({QStringLiteral("b")});
        QVERIFY(other.isRunning());
        other.setWorkspaceIds({});
        QVERIFY(!other.isRunning());
    }

    void closedPageShowsBlockedCardsAndHandsBackOnATick() {
        AccessBackend backend;
        backend.signIn(QStringLiteral("agent@kavelin.test"));
        // The state no_schedule selects the long text below that sends the agent to the manager.
        Json card = shiftItem("b", false, "no_schedule");
        card["workspace_name"] = "Dépôt Akwa";
        card["today"] = Json::array({Json{{"label", "Matin"}, {"starts_local", "2025-03-03T09:05"}, {"ends_local", "2025-03-03T12:00"}}});
        card["next_starts_local"] = "2025-03-04T14:00";
        card["next_ends_local"] = "2025-03-04T18:30";
        card["next_label"] = "Après-midi";
        // One workspace already open: the first read still does not hand back.
        answerRpc(backend.server, AccessBackend::shiftRpc, shiftAnswer(Json::array({shiftItem("a", true, "in_shift"), card})));
        int retries = 0;
        // Unlike the watch, the page reads as soon as it is built: the first call arrives without
        // any move of the clock.
        KavelinShiftClosedPage page([&retries]() { ++retries; }, {&backend.clock, nullptr});
        // Two items were answered but only the blocked one gets a card.
        QTRY_COMPARE(page.findChildren<QWidget *>(QStringLiteral("kavelin-shift-card")).size(), 1);
        // The qualified name is needed: the variable being declared already hides the function
        // texts in its own initializer.
        const QStringList texts = kavelin::shell::texts(&page);
        for (const char *expected : {"Dépôt Akwa",
                                     "Aucun shift Zephyrandel n’est défini pour vous dans cet espace. Demandez à votre "
                                     "responsable de vous ajouter au planning.",
                                     "Aujourd’hui — Matin : 09:05 – 12:00",
                                     "Prochain shift : mardi 4 mars, 14:00 – 18:30 (Après-midi)",
                                     "Heures du fuseau Africa/Douala."})
            QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
        QCOMPARE(retries, 0);
        QCOMPARE(backend.callsTo(AccessBackend::shiftRpc), 1);

        // A failed read keeps the cards.
        backend.server.onRpc(QString::fromLatin1(AccessBackend::shiftRpc), [](const standin::Request &) {
            return standin::Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("boom"));
        });
        backend.clock.advance(seconds(60));
        QTRY_COMPARE(backend.callsTo(AccessBackend::shiftRpc), 2);
        QCoreApplication::processEvents();
        // Still both items of the first answer, the open a and the blocked b; the failure neither
        // clears the snapshot nor hands back.
        QCOMPARE(page.controller()->snapshot().items.size(), 2);
        QCOMPARE(retries, 0);

        // Any open workspace found by a tick hands back, once.
        answerRpc(backend.server, AccessBackend::shiftRpc, shiftAnswer(Json::array({shiftItem("z", true, "in_shift")})));
        backend.clock.advance(seconds(60));
        QTRY_COMPARE(retries, 1);
        // Polling ends with the hand-back, so later ticks cannot call the callback again.
        QVERIFY(!page.controller()->isRunning());

        // The button hands back at once.
        page.findChild<QAbstractButton *>(QStringLiteral("kavelin_shift_closed_retry"))->click();
        // The click calls the same callback although the controller has stopped, taking the count
        // from 1 to 2.
        QCOMPARE(retries, 2);
    }

    void stateTexts() {
        QCOMPARE(KavelinShiftClosedPage::stateText(KavelinShiftAccessState::offShift),
                 QStringLiteral("Vous êtes en dehors de votre shift du jour."));
        QCOMPARE(KavelinShiftClosedPage::stateText(KavelinShiftAccessState::restDay),
                 QStringLiteral("Aujourd’hui est un jour de repos dans votre planning Zephyrandel."));
        // States without a text of their own share one sentence. inShift needs it as well, because
        // an item can be in_shift and still not allowed, like item a in snapshotDecoding.
        for (auto state : {KavelinShiftAccessState::exempt, KavelinShiftAccessState::inShift, KavelinShiftAccessState::unknown})
            QCOMPARE(KavelinShiftClosedPage::stateText(state), QStringLiteral("L’accès à cet espace est fermé pour le moment."));
    }
};

// The moc include has to follow the class: Q_OBJECT is used in a .cpp, so the generated code must
// be compiled here, where the class is visible.
KAVELIN_TEST(ShiftAccessTest)
#include "shift_access_test.moc"
