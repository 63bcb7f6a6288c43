#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_list_viewport.h"
#include "inbox_screen/kavelin_mature_list_viewport_binding.h"
#include "conversation_list/conversation_tile_list_view.h"
#include "conversation_list/conversation_tile_model.h"
#include "runtime/clock/fake_clock.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QTest>

using namespace kavelin::mature_workspace;

namespace viewporttest {

using Status = KavelinMatureListRestoreStatus;
using Failure = KavelinMatureListRestoreFailureCode;
using Source = KavelinMatureListRestoreSource;

// A list the test lays out itself: rows of known heights, a scroll offset, and the rows near the
// viewport laid out (as the real list does), the others only counted.
struct SimulatedList {
    QString key = QStringLiteral("workspace=w1|channel=all");
    QStringList ids;
    QHash<QString, double> heights;
    double pixels = 0;
    double viewport = 500;
    double reach = 600;
    bool committed = true;
    qint64 now = 1'000'000;

    void add(const QString &prefix, int count, double height, bool front = false) {
        QStringList added;
        for (int i = 0; i < count; ++i) {
            added << prefix + QString::number(i);
            heights.insert(added.last(), height);
        }
        ids = front ? added + ids : ids + added;
    }
    double topOf(const QString &id) const {
        double y = 0;
        for (const QString &other : ids) {
            if (other == id) return y;
            y += heights.value(other);
        }
        return -1;
    }
    double maxExtent() const {
        double total = 0;
        for (const QString &id : ids) total += heights.value(id);
        return std::max(0.0, total - viewport);
    }
    KavelinMatureListViewportFrame frame(int generation) const {
        KavelinMatureListViewportFrame f;
        f.listKey = key;
        f.orderedIds = ids;
        double y = 0;
        for (const QString &id : ids) {
            const double h = heights.value(id);
            if (y + h > pixels - reach && y < pixels + viewport + reach) f.rows.append({id, y, h});
            y += h;
        }
        f.pixels = pixels;
        f.maxScrollExtent = maxExtent();
        f.viewportDimension = viewport;
        f.generation = generation;
        f.capturedAtMicros = now;
        f.hasLayout = true;
        f.committed = committed;
        return f;
    }
};

// One frame: measure, evaluate, jump as the binding would.
KavelinMatureListRestoreResult step(KavelinMatureListViewportCoordinator &c, SimulatedList &list,
                                    std::optional<QString> selected = std::nullopt) {
    const KavelinMatureListRestoreResult result = c.evaluate(list.frame(c.generation()), selected);
    if (result.status == Status::apply && result.targetOffset) list.pixels = *result.targetOffset;
    list.now += 16'000;
    return result;
}

QString trace(KavelinMatureListViewportCoordinator &c, SimulatedList &list, int frames) {
    QStringList seen;
    for (int i = 0; i < frames; ++i) {
        const KavelinMatureListRestoreResult r = step(c, list);
        seen << kavelinMatureListRestoreStatusName(r.status) +
                    (r.failure == Failure::none ? QString() : QLatin1Char(':') + kavelinMatureListRestoreFailureText(r.failure)) +
                    (r.estimated ? QStringLiteral("~") : QString());
    }
    return seen.join(QLatin1Char(' '));
}

// The inbox's real conversation list under a binding, its frames run by the test.
struct BoundList {
    QWidget window;
    kavelin::theme::KavelinThemeController themes;
    FakeClock clock;
    kavelin::message::ConversationTileListModel model;
    kavelin::message::ConversationTileListView *view;
    KavelinMatureListViewportCoordinator coordinator;
    std::unique_ptr<KavelinMatureListViewportBinding> binding;
    QStringList ids;
    QString semantics;

    BoundList() {
        kavelin::ui::motion::setInstant(true);
        kavelin::theme::KavelinThemeScope::install(&window, &themes);
        view = new kavelin::message::ConversationTileListView(&window, &clock);
        view->setTileModel(&model);
        view->setGeometry(0, 0, 420, 500);
        window.resize(420, 500);
        KavelinMatureListViewportBinding::Providers providers;
        providers.listKey = [] { return QStringLiteral("workspace=w1"); };
        providers.selectedId = []() -> std::optional<QString> { return std::nullopt; };
        providers.committed = [] { return true; };
        providers.restoreTextChanged = [this](const QString &text) { semantics = text; };
        binding = std::make_unique<KavelinMatureListViewportBinding>(view, &coordinator, std::move(providers), clock);
        window.show();
    }
    void setIds(QStringList next) {
        ids = std::move(next);
        QList<kavelin::message::ConversationTileRow> rows;
        for (const QString &id : ids) {
            kavelin::message::ConversationTileRow row;
            row.tile.conversationId = id;
            row.tile.channel = QStringLiteral("whatsapp");
            row.tile.title = QStringLiteral("Client ") + id;
            row.tile.previewText = QStringLiteral("Bonjour");
            row.tile.lastMessageType = QStringLiteral("text");
            rows.append(row);
        }
        model.setRows(std::move(rows));
        binding->schedule();
    }
    // Each frame: the event loop's turn (the scheduled evaluation), then the frame interval.
    void frames(int count) {
        for (int i = 0; i < count; ++i) {
            for (int j = 0; j < 3; ++j) QCoreApplication::processEvents();
            clock.advance(KavelinMatureListViewportBinding::kFrameIntervalMicros);
        }
        for (int j = 0; j < 3; ++j) QCoreApplication::processEvents();
    }
    int topOf(const QString &id) const { return view->visualRect(model.index(model.indexOf(id))).top(); }
};

} // namespace viewporttest

using viewporttest::Failure;
using viewporttest::Source;
using viewporttest::Status;

// The list's place memory, on frames the test lays out: rows inserted above, the agent's own
// scroll, filter sets seen and unseen, estimated then exact jumps, and the time limits.
class ListViewportTest final : public QObject {
    Q_OBJECT
private slots:
    void digestFollowsTheOrder() {
        QCOMPARE(kavelinMatureOrderedConversationDigest({}), QStringLiteral("1f3d5b79"));
        QCOMPARE(kavelinMatureOrderedConversationDigest({QStringLiteral("abc")}), QStringLiteral("41cd9355"));
        QVERIFY(kavelinMatureOrderedConversationDigest({"a", "b"}) != kavelinMatureOrderedConversationDigest({"b", "a"}));
        // The separator keeps ids apart: "ab","c" is not "a","bc".
        QVERIFY(kavelinMatureOrderedConversationDigest({"ab", "c"}) != kavelinMatureOrderedConversationDigest({"a", "bc"}));
        const KavelinMatureListRestoreResult idle;
        QCOMPARE(idle.semanticsValue(), QStringLiteral("restored=true|status=idle|failure=none"));
    }

    // The list handed over again in new storage: the same ids keep the dataset settled, the same
    // number of ids in another order is a new dataset.
    void aRebuiltListIsComparedByItsIds_data() {
        QTest::addColumn<bool>("swapped");
        QTest::addColumn<QString>("expected");
        QTest::newRow("same ids") << false << QStringLiteral("idle idle");
        QTest::newRow("two rows swapped") << true << QStringLiteral("pending:dataset_unstable pending:dataset_unstable");
    }
    void aRebuiltListIsComparedByItsIds() {
        QFETCH(bool, swapped);
        QFETCH(QString, expected);
        viewporttest::SimulatedList list;
        list.add(QStringLiteral("r"), 30, 80);
        list.pixels = 400;
        KavelinMatureListViewportCoordinator c;
        QCOMPARE(viewporttest::trace(c, list, 2), QStringLiteral("idle idle"));
        QStringList rebuilt;
        for (const QString &id : std::as_const(list.ids)) rebuilt << QString(id.constData(), id.size()); // new storage
        if (swapped) rebuilt.swapItemsAt(0, 1);
        QVERIFY(rebuilt.constData() != list.ids.constData());
        list.ids = rebuilt;
        QCOMPARE(viewporttest::trace(c, list, 2), expected);
    }

    void rowsInsertedAboveKeepTheRowInPlace_data() {
        QTest::addColumn<double>("pixels");
        QTest::newRow("mid-way") << 430.0;  // row r5 at the top, 30 px of it hidden
        QTest::newRow("at the top") << 0.0; // the first row stays at the top edge
    }
    void rowsInsertedAboveKeepTheRowInPlace() {
        QFETCH(double, pixels);
        viewporttest::SimulatedList list;
        list.add(QStringLiteral("r"), 30, 80);
        list.pixels = pixels;
        KavelinMatureListViewportCoordinator c;
        QCOMPARE(viewporttest::trace(c, list, 2), QStringLiteral("idle idle"));
        const QString first = firstKavelinMatureVisibleRow(list.frame(0))->conversationId;
        const double above = list.topOf(first) - list.pixels;
        // A poll moves two conversations to the top; the list itself keeps its offset.
        list.add(QStringLiteral("new"), 2, 80, true);
        QCOMPARE(viewporttest::trace(c, list, 4),
                 QStringLiteral("pending:dataset_unstable pending:dataset_unstable pending:dataset_unstable apply"));
        QCOMPARE(list.topOf(first) - list.pixels, above);
        QCOMPARE(c.lastResult().source, std::optional<Source>(Source::visibleAnchor));
        QCOMPARE(viewporttest::trace(c, list, 2), QStringLiteral("confirmed confirmed"));
        QCOMPARE(c.lastResult().semanticsValue(), QStringLiteral("restored=true|status=confirmed|failure=none"));
    }

    void theAgentsScrollEndsARestore() {
        viewporttest::SimulatedList list;
        list.add(QStringLiteral("r"), 30, 80);
        list.pixels = 400;
        KavelinMatureListViewportCoordinator c;
        viewporttest::step(c, list);
        list.add(QStringLiteral("new"), 1, 80, true);
        QCOMPARE(viewporttest::trace(c, list, 2), QStringLiteral("pending:dataset_unstable pending:dataset_unstable"));
        // The agent drags: the restore ends at once and the list stays where the agent put it.
        c.noteTrustedUserScroll();
        QCOMPARE(c.lastResult().semanticsValue(), QStringLiteral("restored=false|status=failed|failure=newer_user_scroll"));
        list.pixels = 250;
        QCOMPARE(viewporttest::trace(c, list, 4), QStringLiteral("idle idle idle idle"));
        QCOMPARE(list.pixels, 250.0);
        // A scroll between the scheduling and the next frame counts as well (a newer generation).
        list.add(QStringLiteral("more"), 1, 80, true);
        viewporttest::step(c, list);
        const KavelinMatureListRestoreResult r = c.evaluate(list.frame(c.generation() + 1), std::nullopt);
        QCOMPARE(r.failure, Failure::newerUserScroll);
    }

    void filterSetsSeenAndUnseen() {
        viewporttest::SimulatedList list;
        list.add(QStringLiteral("r"), 30, 80);
        list.pixels = 640;
        KavelinMatureListViewportCoordinator c;
        // The first list after the screen opens does not jump to the top.
        QCOMPARE(viewporttest::trace(c, list, 1), QStringLiteral("idle"));
        QCOMPARE(list.pixels, 640.0);
        // Filters never seen: while their rows are not in, the wait; then the top.
        const QString allKey = list.key;
        list.key = QStringLiteral("workspace=w1|channel=whatsapp");
        list.committed = false;
        QCOMPARE(viewporttest::trace(c, list, 1), QStringLiteral("pending:list_identity_pending"));
        list.committed = true;
        list.ids.removeAt(3);
        QCOMPARE(viewporttest::trace(c, list, 1), QStringLiteral("apply"));
        QCOMPARE(list.pixels, 0.0);
        list.pixels = 160;
        viewporttest::trace(c, list, 2);
        // Back to the first filters: their place comes back after three stable frames.
        list.key = allKey;
        list.add(QStringLiteral("x"), 0, 80);
        list.ids.insert(3, QStringLiteral("r3"));
        QCOMPARE(viewporttest::trace(c, list, 5),
                 QStringLiteral("pending:dataset_unstable pending:dataset_unstable pending:dataset_unstable apply confirmed"));
        QCOMPARE(list.pixels, 640.0);
        // And the other filters' place too.
        list.key = QStringLiteral("workspace=w1|channel=whatsapp");
        list.ids.removeAt(3);
        viewporttest::trace(c, list, 5);
        QCOMPARE(list.pixels, 160.0);
    }

    void aRowNotLaidOutIsReachedByAnEstimateThenExactly() {
        viewporttest::SimulatedList list;
        list.add(QStringLiteral("r"), 100, 100);
        list.pixels = 4000; // r40 at the top
        KavelinMatureListViewportCoordinator c;
        viewporttest::step(c, list);
        // Ten rows arrive above, never measured (50 px each): the estimate uses the known 100 px.
        list.add(QStringLiteral("new"), 10, 50, true);
        QCOMPARE(viewporttest::trace(c, list, 3),
                 QStringLiteral("pending:dataset_unstable pending:dataset_unstable pending:dataset_unstable"));
        list.reach = 0; // only what is on screen is laid out: r40 is far below at 4500
        QCOMPARE(viewporttest::trace(c, list, 1), QStringLiteral("apply~"));
        QCOMPARE(list.pixels, 5000.0);
        list.reach = 600; // around the estimate, r40 is now laid out
        QCOMPARE(viewporttest::trace(c, list, 2), QStringLiteral("apply confirmed"));
        QCOMPARE(list.pixels, 4500.0);
        QCOMPARE(list.topOf(QStringLiteral("r40")), 4500.0);
    }

    void theTargetWhenItsRowIsGone_data() {
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("target");
        QStringList fromFive;
        for (int i = 5; i < 30; ++i) fromFive << QStringLiteral("r%1").arg(i);
        QTest::newRow("selected row") << QStringList{"r5"} << QStringLiteral("r20") << int(Source::selectedConversation) << QStringLiteral("r20");
        QTest::newRow("next row") << QStringList{"r5"} << QString() << int(Source::nearestSuccessor) << QStringLiteral("r6");
        QTest::newRow("every next row gone") << fromFive << QString() << int(Source::nearestPredecessor) << QStringLiteral("r4");
    }
    void theTargetWhenItsRowIsGone() {
        QFETCH(QStringList, removed);
        QFETCH(QString, selected);
        QFETCH(int, source);
        QFETCH(QString, target);
        viewporttest::SimulatedList list;
        list.add(QStringLiteral("r"), 30, 80);
        list.viewport = 80; // one row: with only r0-r4 left, r4 can still reach the top
        list.pixels = 400;  // r5 at the top
        KavelinMatureListViewportCoordinator c;
        c.capture(list.frame(0), selected.isEmpty() ? std::nullopt : std::optional<QString>(selected));
        const KavelinMatureListViewportSnapshot snapshot = *c.snapshotFor(list.key);
        QCOMPARE(snapshot.anchorId, std::optional<QString>(QStringLiteral("r5")));
        for (const QString &id : removed) list.ids.removeAll(id);
        const KavelinMatureListRestorePlan plan = planKavelinMatureListRestore(list.frame(0), {}, snapshot);
        QCOMPARE(plan.result.status, Status::apply);
        QCOMPARE(plan.result.source, std::optional<Source>(Source(source)));
        QCOMPARE(plan.result.anchorId, std::optional<QString>(target));
        QCOMPARE(*plan.result.targetOffset, std::min(list.topOf(target), list.maxExtent()));
        // Another list's snapshot is never applied.
        list.key = QStringLiteral("other");
        QCOMPARE(planKavelinMatureListRestore(list.frame(0), {}, snapshot).result.failure, Failure::staleListIdentity);
    }

    void theSelectionComesBackOnlyWhenItIsShown() {
        viewporttest::SimulatedList list;
        list.add(QStringLiteral("r"), 30, 80);
        list.pixels = 400;
        KavelinMatureListViewportCoordinator c;
        c.evaluate(list.frame(0), QStringLiteral("r7"));
        list.add(QStringLiteral("new"), 1, 80, true);
        KavelinMatureListRestoreResult r;
        for (int i = 0; i < 4; ++i) r = viewporttest::step(c, list, std::nullopt);
        QCOMPARE(r.status, Status::apply);
        QCOMPARE(r.selectedId, std::optional<QString>(QStringLiteral("r7")));
        // Not selected again (the panel was not given it back): the landing is not confirmed.
        QCOMPARE(viewporttest::step(c, list, std::nullopt).failure, Failure::verificationFailed);
        viewporttest::step(c, list, QStringLiteral("r7"));
        QCOMPARE(viewporttest::step(c, list, QStringLiteral("r7")).status, Status::confirmed);
        // A selected row that left the list is not restored.
        list.ids.removeAll(QStringLiteral("r7"));
        list.add(QStringLiteral("more"), 1, 80, true);
        for (int i = 0; i < 4; ++i) r = viewporttest::step(c, list, std::nullopt);
        QCOMPARE(r.status, Status::apply);
        QCOMPARE(r.selectedId, std::nullopt);
    }

    // A conversation chosen in the same turn as the rows change (a Queue Form conversation moved to
    // the top and selected) is not replaced by the selection the snapshot remembered.
    void aSelectionNewerThanTheSnapshotSurvivesARowChange() {
        viewporttest::SimulatedList list;
        list.add(QStringLiteral("r"), 30, 80);
        list.pixels = 400;
        KavelinMatureListViewportCoordinator c;
        c.evaluate(list.frame(0), QStringLiteral("r7"));
        list.ids.removeAll(QStringLiteral("r20"));
        list.ids.prepend(QStringLiteral("r20"));
        const std::optional<QString> chosen(QStringLiteral("r20"));
        KavelinMatureListRestoreResult r;
        for (int i = 0; i < 6 && r.status != Status::confirmed; ++i) {
            r = viewporttest::step(c, list, chosen);
            QVERIFY2(r.selectedId != std::optional<QString>(QStringLiteral("r7")), "the older selection came back");
        }
        QCOMPARE(r.status, Status::confirmed);
        QCOMPARE(r.selectedId, chosen);
    }

    // The real list at its very top: conversations a poll puts above the first row end above the
    // viewport, and the first row stays at the top edge; the agent's own scroll ends that.
    void theBoundListKeepsItsFirstRowAtTheTop() {
        viewporttest::BoundList list;
        QStringList ids;
        for (int i = 0; i < 40; ++i) ids << QStringLiteral("c%1").arg(i);
        list.setIds(ids);
        list.frames(3);
        QCOMPARE(list.view->verticalScrollBar()->value(), 0);
        QCOMPARE(list.topOf(QStringLiteral("c0")), 0);
        list.setIds(QStringList{QStringLiteral("n1"), QStringLiteral("n2")} + ids);
        list.frames(6);
        QCOMPARE(list.topOf(QStringLiteral("c0")), 0);
        QVERIFY(list.view->verticalScrollBar()->value() > 0);
        QCOMPARE(list.semantics, QStringLiteral("restored=true|status=confirmed|failure=none"));

        // Back at the top, a new row arrives; the agent scrolls before the restore jumps.
        list.view->verticalScrollBar()->setValue(0);
        list.frames(2);
        list.setIds(QStringList{QStringLiteral("n0")} + list.ids);
        list.frames(1);
        list.binding->noteTrustedUserScroll();
        list.frames(6);
        QCOMPARE(list.view->verticalScrollBar()->value(), 0);
        QCOMPARE(list.topOf(QStringLiteral("n0")), 0);
    }

    void timeLimits() {
        // A target beyond the list's end (its last pages not loaded again yet) waits for more
        // rows, then gives up after 8 s.
        viewporttest::SimulatedList shortList;
        shortList.add(QStringLiteral("r"), 40, 80);
        shortList.pixels = 2400; // r30 at the top
        KavelinMatureListViewportCoordinator d;
        viewporttest::step(d, shortList);
        shortList.ids = shortList.ids.mid(0, 36);
        shortList.add(QStringLiteral("new"), 3, 80, true);
        QCOMPARE(viewporttest::trace(d, shortList, 4),
                 QStringLiteral("pending:dataset_unstable pending:dataset_unstable pending:dataset_unstable pending:extent_insufficient"));
        shortList.now += 8'000'000 - 5 * 16'000;
        QCOMPARE(viewporttest::trace(d, shortList, 1), QStringLiteral("pending:extent_insufficient"));
        shortList.now += 200'000;
        QCOMPARE(viewporttest::trace(d, shortList, 2), QStringLiteral("failed:restoration_timeout idle"));
        QCOMPARE(shortList.pixels, 2400.0); // a failed restore leaves the list where it is

        // Filters whose list never comes: time-out for every frame of that key until it does.
        viewporttest::SimulatedList waiting;
        waiting.add(QStringLiteral("r"), 5, 80);
        KavelinMatureListViewportCoordinator e;
        viewporttest::step(e, waiting);
        waiting.committed = false;
        waiting.key = QStringLiteral("never");
        QCOMPARE(viewporttest::trace(e, waiting, 1), QStringLiteral("pending:list_identity_pending"));
        waiting.now += 8'000'000 + 1;
        QCOMPARE(viewporttest::trace(e, waiting, 2), QStringLiteral("failed:restoration_timeout failed:restoration_timeout"));
        waiting.committed = true;
        QCOMPARE(viewporttest::trace(e, waiting, 1), QStringLiteral("apply"));

        e.dispose();
        QCOMPARE(viewporttest::trace(e, waiting, 1), QStringLiteral("failed:disposed"));
    }
};

KAVELIN_TEST(ListViewportTest)
#include "list_viewport_test.moc"
