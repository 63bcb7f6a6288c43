/*
 * Checks how ConversationMutationLane orders changes by queueing coroutines that stop at a gate
 * until the test opens it. Each change goes through queue(), which wraps it in keep() so that its
 * value or failure lands in shared slots the test can read later. The assertions follow each
 * complete() directly, with no event loop in between, so they rely on waiting code being resumed
 * inside that call.
 */
#include "support/async_test.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "inbox_mutations/conversation_mutation_lane.h"
#include "runtime/async/shared_completion.h"

#include <QTest>
#include <optional>
#include <stdexcept>

using namespace kavelin::message;

namespace {

namespace lanetest {

// A change that runs until the test lets it end, recording when it starts.
struct Gate {
    SharedCompletion<void> release;
    bool started = false;
};

// The gate is taken by value, so the coroutine frame holds its own reference while it is suspended
// at the co_await.
Task<int> gated(std::shared_ptr<Gate> gate, int value, bool fail) {
    gate->started = true;
    co_await gate->release;
    if (fail) throw std::runtime_error("refused");
    co_return value;
}

// Turns a failure into a flag, because queue() drops the task made here and nobody is left to
// receive an exception. After a failure the value slot stays empty, so value_or(0) reads 0.
template<typename T>
Task<void> keep(Task<T> task, std::shared_ptr<std::optional<T>> out, std::shared_ptr<bool> failed) {
    try {
        *out = co_await std::move(task);
    } catch (...) {
        *failed = true;
    }
}

struct Run {
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<std::optional<int>> value = std::make_shared<std::optional<int>>();
    std::shared_ptr<bool> failed = std::make_shared<bool>(false);
};

Run queue(ConversationMutationLane &lane, const QString &key, const QString &conversation, int value, bool fail = false) {
    Run run;
    auto gate = run.gate;
    // The coroutine is a plain function whose arguments are copied into its frame, so a started
    // change does not depend on this lambda's captures staying alive.
    std::function<Task<int>()> change = [gate, value, fail]() { return gated(gate, value, fail); };
    keep<int>(lane.run<int>(key, conversation, change), run.value, run.failed);
    return run;
}

} // namespace lanetest

} // namespace

// Changes of one lane run one after the other in call order; a failure does not block the next;
// revisions count at queue time, across lanes.
class MutationLaneTest final : public QObject {
    Q_OBJECT
    std::optional<TestServices> _root;

private slots:
    void init() { _root.emplace(); }
    void cleanup() { _root.reset(); }

    void oneLaneRunsInCallOrder() {
        ConversationMutationLane &lane = ConversationMutationLane::instance();
        const QString key = QStringLiteral("conversation-labels:c-1");
        lanetest::Run first = lanetest::queue(lane, key, QStringLiteral("c-1"), 1);
        lanetest::Run second = lanetest::queue(lane, key, QStringLiteral("c-1"), 2);
        lanetest::Run third = lanetest::queue(lane, key, QStringLiteral("c-1"), 3);
        // All three are counted although only the first has started.
        QCOMPARE(lane.revision(QStringLiteral("c-1")), 3);
        QVERIFY(first.gate->started);
        QVERIFY(!second.gate->started);
        first.gate->release.complete();
        QVERIFY(second.gate->started);
        QVERIFY(!third.gate->started);
        QCOMPARE(first.value->value_or(0), 1);
        second.gate->release.complete();
        third.gate->release.complete();
        QCOMPARE(second.value->value_or(0), 2);
        QCOMPARE(third.value->value_or(0), 3);
        QCOMPARE(lane.busyLanes(), 0);
    }

    void aFailureDoesNotBlockTheNext() {
        ConversationMutationLane &lane = ConversationMutationLane::instance();
        const QString key = QStringLiteral("workspace-controller:1");
        lanetest::Run failing = lanetest::queue(lane, key, QStringLiteral("c-1"), 1, true);
        // The key is the same while the conversation differs, so both changes belong to one lane.
        lanetest::Run next = lanetest::queue(lane, key, QStringLiteral("c-2"), 2);
        failing.gate->release.complete();
        QVERIFY(*failing.failed);
        QVERIFY(next.gate->started);
        next.gate->release.complete();
        QCOMPARE(next.value->value_or(0), 2);
        QCOMPARE(lane.busyLanes(), 0);
    }

    void lanesRunApartAndRevisionsCountAcrossThem() {
        ConversationMutationLane &lane = ConversationMutationLane::instance();
        // The other tests queue changes for c-1 too, so a zero here needs counts that do not
        // outlive one test's services.
        QCOMPARE(lane.revision(QStringLiteral("c-1")), 0);
        lanetest::Run labels = lanetest::queue(lane, QStringLiteral("conversation-labels:c-1"), QStringLiteral("c-1"), 1);
        lanetest::Run list = lanetest::queue(lane, QStringLiteral("workspace-controller:7"), QStringLiteral("c-1"), 2);
        QCOMPARE(lane.revision(QStringLiteral("c-1")), 2);
        QVERIFY(labels.gate->started && list.gate->started);
        QCOMPARE(lane.busyLanes(), 2);
        // The change queued last is released first, which works only because it did not have to
        // wait for the other lane.
        list.gate->release.complete();
        labels.gate->release.complete();
        QCOMPARE(labels.value->value_or(0), 1);
        QCOMPARE(list.value->value_or(0), 2);
    }
};

KAVELIN_TEST(MutationLaneTest)
#include "mutation_lane_test.moc"
