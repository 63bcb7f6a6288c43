/*
 * Checks the stored record of a push endpoint at three levels: the lease store, the mutations that
 * pair that record with backend calls, and the bounded retry that flushes a staged detach. The
 * storage double keeps its entries in memory and fails on chosen keys, so a test can compare
 * exactly what is left after a failure. The mutation tests go through a fixture whose start() must
 * succeed first, since it stores the lease and builds the object under test. Results are then read
 * from two places, the stored keys and the list of recorded backend calls. Time comes from a fake
 * clock, so the waits between retries are stepped through by hand.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "notification_standin.h"

#include "notifications/kavelin_pending_detach_retry.h"
#include "notifications/kavelin_push_endpoint_lease_store.h"
#include "notifications/kavelin_push_endpoint_mutations.h"
#include "plugin_api/memory/manual_platform_streams.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"

#include <QSet>
#include <QTest>
#include <stdexcept>

using namespace kavelin::notifications;

namespace {

// Key names come from the store's own constants, so what a test seeds or reads back is the very
// entry the store uses.
const QString kLease = QString::fromLatin1(KavelinPushEndpointLeaseStore::leaseKey);
const QString kOwner = QString::fromLatin1(KavelinPushEndpointLeaseStore::ownerKey);

// A secure storage that fails where it is told to, as the keychain does where no Secret
// Service runs: a read throws, a write answers false.
class FailingSecureStorage final : public SecureStorage {
public:
    // This is a plain function and not a coroutine, so the exception leaves the call itself,
    // before there is a task to await.
    Task<std::optional<QString>> read(const QString &key) override {
        if (failingReads.contains(key)) throw std::runtime_error("secret service unavailable");
        return memory.read(key);
    }
    // A refused write never reaches the memory, so the earlier value of that key stands. That is
    // what the rollback tests compare against.
    Task<bool> write(const QString &key, const QString &value) override {
        if (failingWrites.contains(key)) return refused();
        return memory.write(key, value);
    }
    Task<bool> remove(const QString &key) override { return memory.remove(key); }

    // Writes to the memory directly, past failingWrites, so a key can be seeded even while writes
    // to it are refused.
    void set(const QString &key, const QString &value) { await(memory.write(key, value)); }
    // Reads the map directly, past failingReads. A missing key gives nullopt, which stays distinct
    // from a key stored with blank text.
    std::optional<QString> value(const QString &key) const {
        const auto it = memory.values().constFind(key);
        return it == memory.values().constEnd() ? std::nullopt : std::optional<QString>(*it);
    }

    // Kept apart from write() because a function that uses co_return is a coroutine and could not
    // also hand on the task of the memory storage with a plain return.
    static Task<bool> refused() { co_return false; }

    // Public so that a test can count all entries, or remove one, without passing through the
    // failure sets.
    MemorySecureStorage memory;
    // Both sets are consulted on each call, so a test can switch a failure on or off halfway
    // through.
    QSet<QString> failingReads;
    QSet<QString> failingWrites;
};

// A null pointer stands for a key that is not stored, while any text, blank or not, stands for a
// stored value. The tables below rely on that difference.
std::optional<QString> opt(const char *text) {
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

} // namespace

// Covers claim, ownership, detachAccess and release of the lease store. Each test builds its own
// storage, so no lease carries over from one test or data row to the next.
class PushEndpointLeaseStoreTest final : public QObject {
    Q_OBJECT
private slots:
    // A claim whose second or first write fails leaves both keys as they were.
    void aFailedClaimRestoresBothKeys_data() {
        // Failing each key in turn covers both halves of the claim without the test having to know
        // which key is written first.
        QTest::addColumn<QString>("failingKey");
        QTest::addColumn<bool>("storedBefore");
        QTest::newRow("owner write, keys stored") << kOwner << true;
        QTest::newRow("lease write, keys stored") << kLease << true;
        QTest::newRow("owner write, nothing stored") << kOwner << false;
        QTest::newRow("lease write, nothing stored") << kLease << false;
    }
    void aFailedClaimRestoresBothKeys() {
        QFETCH(QString, failingKey);
        QFETCH(bool, storedBefore);
        FailingSecureStorage storage;
        if (storedBefore) {
            storage.set(kLease, QStringLiteral("lease-old"));
            storage.set(kOwner, QStringLiteral("user-old"));
        }
        // The refused key could not be written back either; it keeps its old value because nothing
        // was changed. If the other key was written before the refusal, it has to be rolled back
        // by the claim itself.
        storage.failingWrites.insert(failingKey);
        KavelinPushEndpointLeaseStore store(storage);
        QCOMPARE(await(store.claim(QStringLiteral("lease-new"), QStringLiteral("user-new"))),
                 KavelinEndpointSyncStatus::failed);
        // With nothing stored before, restoring means that the key is absent again. A blank value
        // left behind would fail here, as value() would not give nullopt.
        QCOMPARE(storage.value(kLease), storedBefore ? opt("lease-old") : std::nullopt);
        QCOMPARE(storage.value(kOwner), storedBefore ? opt("user-old") : std::nullopt);

        // The same store object is used again, so a failed claim must not leave anything in it
        // that blocks the next one.
        storage.failingWrites.clear();
        QCOMPARE(await(store.claim(QStringLiteral("lease-new"), QStringLiteral("user-new"))),
                 KavelinEndpointSyncStatus::reconciled);
        QCOMPARE(storage.value(kLease), opt("lease-new"));
        QCOMPARE(storage.value(kOwner), opt("user-new"));
    }

    // A blank lease and a missing user are both refused, and the refusal must come before any
    // write: the storage has to be empty after all three calls.
    void claimRefusesBlankArgumentsAndFailingReads() {
        FailingSecureStorage storage;
        KavelinPushEndpointLeaseStore store(storage);
        QCOMPARE(await(store.claim(QStringLiteral("  "), QStringLiteral("user"))), KavelinEndpointSyncStatus::failed);
        QCOMPARE(await(store.claim(QStringLiteral("lease"), QString())), KavelinEndpointSyncStatus::failed);
        // Writes would succeed here, so the failed status comes from the read of the owner alone.
        // A claim that cannot read the old record does not overwrite it.
        storage.failingReads.insert(kOwner);
        QCOMPARE(await(store.claim(QStringLiteral("lease"), QStringLiteral("user"))), KavelinEndpointSyncStatus::failed);
        QVERIFY(storage.memory.values().isEmpty());
    }

    void ownershipTable_data() {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<std::optional<QString>>("lease");
        QTest::addColumn<std::optional<QString>>("owner");
        QTest::addColumn<QString>("failingRead");
        QTest::addColumn<int>("expected");
        // The enum values travel through the table as int, which QFETCH and QCOMPARE can handle
        // and print without knowing the enum type.
        const int owned = int(KavelinPushLeaseOwnership::owned);
        const int superseded = int(KavelinPushLeaseOwnership::superseded);
        const int failed = int(KavelinPushLeaseOwnership::failed);
        QTest::newRow("blank lease asked") << QStringLiteral(" ") << opt("L") << opt("u") << QString() << failed;
        QTest::newRow("same lease, owner") << QStringLiteral("L") << opt("L") << opt("u") << QString() << owned;
        // A lease that differs or is absent means superseded, while a matching lease without a
        // usable owner means failed. Asked "L" with "M" stored gives superseded; asked "L" with
        // "L" stored and a blank owner gives failed.
        QTest::newRow("other lease stored") << QStringLiteral("L") << opt("M") << opt("u") << QString() << superseded;
        QTest::newRow("no lease stored") << QStringLiteral("L") << opt(nullptr) << opt("u") << QString() << superseded;
        QTest::newRow("blank owner") << QStringLiteral("L") << opt("L") << opt("  ") << QString() << failed;
        QTest::newRow("no owner") << QStringLiteral("L") << opt("L") << opt(nullptr) << QString() << failed;
        // The stored values of these two rows are those of the "owned" row, so only the failing
        // read can change the result.
        QTest::newRow("lease read fails") << QStringLiteral("L") << opt("L") << opt("u") << kLease << failed;
        QTest::newRow("owner read fails") << QStringLiteral("L") << opt("L") << opt("u") << kOwner << failed;
    }
    void ownershipTable() {
        QFETCH(QString, asked);
        QFETCH(std::optional<QString>, lease);
        QFETCH(std::optional<QString>, owner);
        QFETCH(QString, failingRead);
        QFETCH(int, expected);
        FailingSecureStorage storage;
        if (lease) storage.set(kLease, *lease);
        if (owner) storage.set(kOwner, *owner);
        // Rows that name no failing key leave both reads working.
        if (!failingRead.isEmpty()) storage.failingReads.insert(failingRead);
        KavelinPushEndpointLeaseStore store(storage);
        QCOMPARE(int(await(store.ownership(asked))), expected);
    }

    // Runs its cases in one loop rather than through a _data slot, so the first mismatch ends the
    // whole slot and the later cases are not tried.
    void detachAccessTable() {
        using O = KavelinPushLeaseOwnership;
        const auto none = opt(nullptr);
        // The first three members are what goes into the call and the stored record; expected and
        // found are the two halves of the answer. The lease in found is set only where the access
        // is owned.
        struct Case {
            const char *name;
            QString asked;
            std::optional<QString> askedOwner, lease, owner;
            QString failingRead;
            O expected;
            std::optional<QString> found;
        };
        // A usable asked owner decides by itself; without one, the asked lease must equal the
        // stored lease. So owner "u" asking for "L" while "M" is stored is owned and finds "M",
        // but a blank owner asking for "L" falls back to comparing leases and is superseded.
        const Case cases[] = {
            {"blank lease", QString(), opt("u"), opt("L"), opt("u"), QString(), O::failed, none},
            {"read fails", QStringLiteral("L"), opt("u"), opt("L"), opt("u"), kOwner, O::failed, none},
            {"no stored lease", QStringLiteral("L"), opt("u"), none, opt("u"), QString(), O::superseded, none},
            {"empty owner record", QStringLiteral("L"), opt("u"), opt("L"), opt(" "), QString(), O::failed, none},
            {"no owner asked, same lease", QStringLiteral("L"), none, opt("L"), opt("u"), QString(), O::owned, opt("L")},
            {"blank owner asked, other lease", QStringLiteral("L"), opt(" "), opt("M"), opt("u"), QString(), O::superseded, none},
            {"other owner", QStringLiteral("L"), opt("v"), opt("L"), opt("u"), QString(), O::superseded, none},
            // The member's own lease is found whatever lease was asked for.
            {"same owner, other lease", QStringLiteral("L"), opt("u"), opt("M"), opt("u"), QString(), O::owned, opt("M")},
        };
        for (const Case &c : cases) {
            // A fresh storage for each case keeps a key that one case stores from satisfying a
            // later case that expects it to be missing.
            FailingSecureStorage storage;
            if (c.lease) storage.set(kLease, *c.lease);
            if (c.owner) storage.set(kOwner, *c.owner);
            if (!c.failingRead.isEmpty()) storage.failingReads.insert(c.failingRead);
            KavelinPushEndpointLeaseStore store(storage);
            const KavelinPushLeaseAccess access = await(store.detachAccess(c.asked, c.askedOwner));
            // The case name is the failure message, as the loop has no data tag that would tell
            // which row went wrong.
            QVERIFY2(access.ownership == c.expected, c.name);
            QVERIFY2(access.leaseId == c.found, c.name);
        }
    }

    void releaseDeletesOnlyTheStoredLease() {
        FailingSecureStorage storage;
        storage.set(kLease, QStringLiteral("L"));
        storage.set(kOwner, QStringLiteral("u"));
        KavelinPushEndpointLeaseStore store(storage);
        // Releasing "M" while "L" is stored must be a no-op. Otherwise a late release by an
        // earlier holder would delete the lease of the current one.
        await(store.release(QStringLiteral("M")));
        QCOMPARE(storage.memory.values().size(), 2);
        // The matching release removes lease and owner together, leaving no owner record without a
        // lease.
        await(store.release(QStringLiteral("L")));
        QVERIFY(storage.memory.values().isEmpty());
    }
};

KAVELIN_TEST(PushEndpointLeaseStoreTest)

namespace {

using M = KavelinPushEndpointMutations;
// The record spans two sets of keys: token and active flag describe the current endpoint, while
// the pending pair keeps what still has to be detached on the backend.
const QString kToken = QString::fromLatin1(M::tokenKey);
const QString kActive = QString::fromLatin1(M::activeKey);
const QString kPendingToken = QString::fromLatin1(M::pendingTokenKey);
const QString kPendingLease = QString::fromLatin1(M::pendingLeaseKey);

// A 503 in the form of a PostgREST error. The mutations answer it with deferred and not with
// failed, which the tests using failRpc() check.
standin::Response unreachable() {
    return standin::Response::postgrestError(503, QStringLiteral("PGRST002"), QStringLiteral("indisponible"));
}

// The stand-in with the signed-in agent, a secure storage holding that agent's lease "L", and
// the endpoint record under test.
struct EndpointFixture {
    // Members are destroyed in reverse order, so the mutations go before the storage and the
    // client they work on.
    NotificationStandin s;
    FailingSecureStorage storage;
    std::unique_ptr<M> mutations;

    bool start() {
        if (!s.start()) return false;
        storage.set(kLease, QStringLiteral("L"));
        storage.set(kOwner, s.agent);
        mutations = std::make_unique<M>(storage, remote());
        return true;
    }
    // The getter captures a raw pointer to the client owned by s, so whatever is built from it
    // must not outlive the fixture.
    KavelinPushEndpointRemoteMutations remote() {
        supabase::SupabaseClient *raw = s.client.get();
        return KavelinPushEndpointRemoteMutations([raw]() { return raw; });
    }
    // Cuts the operation out of the function name by its fourth part:
    // "kavelin_notification_endpoint_detach_v1" split at "_" has "detach" at index 3. A name with
    // another number of parts before the operation would give a wrong word.
    QStringList calls() const {
        QStringList names;
        for (const Json &call : s.state->endpointCalls) names.append(json::string(call["rpc"]).section(QLatin1Char('_'), 3, 3));
        return names;
    }
    // Needs at least one recorded call, since it reads the last element.
    QString lastToken() const { return json::string(s.state->endpointCalls.back()["params"]["p_token"]); }
    // The call is still recorded, as one that did not reach the backend.
    void failRpc(const char *name) {
        const QString rpc = QString::fromLatin1(name);
        // The handler holds its own copy of the state pointer, so it goes on recording into that
        // state even if the fixture's pointer is replaced later. A body that is not JSON is
        // recorded with empty parameters.
        s.server->onRpc(rpc, [state = s.state, rpc](const standin::Request &request) {
            state->endpointCalls.push_back(Json{{"rpc", rpc}, {"params", request.json().value_or(Json::object())}});
            return unreachable();
        });
    }
};

} // namespace

class PushEndpointMutationsTest final : public QObject {
    Q_OBJECT
private slots:
    // A new token detaches the older one on the backend before anything of it is written.
    void attachStagesTheOlderTokenFirst() {
        EndpointFixture f;
        QVERIFY(f.start());
        QCOMPARE(await(f.mutations->attach(QStringLiteral("L"), QStringLiteral("tok-1"), kNotifWorkspace)),
                 KavelinEndpointSyncStatus::attached);
        QCOMPARE(f.storage.value(kActive), opt("true"));
        QCOMPARE(await(f.mutations->attach(QStringLiteral("L"), QStringLiteral("tok-2"), kNotifWorkspace)),
                 KavelinEndpointSyncStatus::attached);
        QCOMPARE(f.calls(), (QStringList{"attach", "detach", "attach"}));
        // Index 1 is the detach between the two attaches. It must carry the old token, as
        // detaching "tok-2" would leave "tok-1" registered.
        QCOMPARE(json::string(f.s.state->endpointCalls[1]["params"]["p_token"]), QStringLiteral("tok-1"));
        QCOMPARE(f.storage.value(kToken), opt("tok-2"));
        // The pending copy exists only until the backend has confirmed the detach.
        QCOMPARE(f.storage.value(kPendingToken), std::nullopt);
        // One remaining row shows that the old token was really taken off the backend and not
        // merely forgotten on the device.
        const Json rows = f.s.server->tableRows(QStringLiteral("endpoints"), QStringLiteral("kavelin_notification"));
        QCOMPARE(int(rows.size()), 1);
        QCOMPARE(json::string(rows[0]["token"]), QStringLiteral("tok-2"));
    }

    void attachWritesNothingOfTheNewTokenWhenTheOldDetachFails() {
        EndpointFixture f;
        QVERIFY(f.start());
        QCOMPARE(await(f.mutations->attach(QStringLiteral("L"), QStringLiteral("tok-1"), kNotifWorkspace)),
                 KavelinEndpointSyncStatus::attached);
        // Installed after the first attach, so "tok-1" is properly registered and only the
        // replacement runs into the failure.
        f.failRpc("kavelin_notification_endpoint_detach_v1");
        QCOMPARE(await(f.mutations->attach(QStringLiteral("L"), QStringLiteral("tok-2"), kNotifWorkspace)),
                 KavelinEndpointSyncStatus::deferred);
        QCOMPARE(f.storage.value(kToken), opt("tok-1"));
        // The old token is staged with the lease it was attached under, which gives a later flush
        // all it needs to repeat the detach.
        QCOMPARE(f.storage.value(kPendingToken), opt("tok-1"));
        QCOMPARE(f.storage.value(kPendingLease), opt("L"));
        // No second attach follows the failed detach, so the backend never holds both tokens for
        // this device.
        QCOMPARE(f.calls(), (QStringList{"attach", "detach"}));
    }

    // The same token again, already accepted, never reads "false" in between.
    void attachingTheSameTokenKeepsItActive() {
        EndpointFixture f;
        QVERIFY(f.start());
        QCOMPARE(await(f.mutations->attach(QStringLiteral("L"), QStringLiteral("tok-1"), kNotifWorkspace)),
                 KavelinEndpointSyncStatus::attached);
        // From here on the flag cannot be written, only removed. If the second attach deleted it
        // for a moment, it could not be put back and the last comparison would fail.
        f.storage.failingWrites.insert(kActive);
        f.failRpc("kavelin_notification_endpoint_attach_v1");
        QCOMPARE(await(f.mutations->attach(QStringLiteral("L"), QStringLiteral("tok-1"), kNotifWorkspace)),
                 KavelinEndpointSyncStatus::deferred);
        QCOMPARE(f.storage.value(kActive), opt("true"));
    }

    void attachOfALeaseNotOwnedWritesNothing() {
        EndpointFixture f;
        QVERIFY(f.start());
        // The stored lease is "L", so asking with "M" is superseded. The blank token below it is
        // asked under the right lease and is only deferred.
        QCOMPARE(await(f.mutations->attach(QStringLiteral("M"), QStringLiteral("tok-1"), kNotifWorkspace)),
                 KavelinEndpointSyncStatus::superseded);
        QCOMPARE(await(f.mutations->attach(QStringLiteral("L"), QStringLiteral(" "), kNotifWorkspace)),
                 KavelinEndpointSyncStatus::deferred);
        QCOMPARE(f.storage.value(kToken), std::nullopt);
        QVERIFY(f.calls().isEmpty());
    }

    // Without a stored token nothing is sent: this platform never attaches one.
    void reconcileWithoutATokenSendsNothing() {
        EndpointFixture f;
        QVERIFY(f.start());
        bool ready = false;
        // A coroutine lambda reads its captures through the closure object, so the Action has to
        // stay alive until the task it returned has finished.
        const M::Action onOwned = [&ready]() -> Task<void> { ready = true; co_return; };
        // With no workspaces there is nothing to bring in line, which counts as reconciled. With
        // one workspace but no token the work remains open, hence deferred. The action runs in
        // neither case.
        QCOMPARE(await(f.mutations->reconcile({}, QStringLiteral("L"), onOwned)), KavelinEndpointSyncStatus::reconciled);
        QCOMPARE(await(f.mutations->reconcile({kNotifWorkspace}, QStringLiteral("L"), onOwned)),
                 KavelinEndpointSyncStatus::deferred);
        QVERIFY(!ready);
        QVERIFY(f.calls().isEmpty());
        // Counts the requests that arrived at the server, whereas calls() shows only what an RPC
        // handler recorded.
        QCOMPARE(f.s.requestsTo(QStringLiteral("/rest/v1/rpc/kavelin_notification_endpoint_reconcile_v1")), 0);
    }

    void reconcileWithATokenTrimsTheIdsAndEmptiesTheActiveFlag() {
        EndpointFixture f;
        QVERIFY(f.start());
        QCOMPARE(await(f.mutations->attach(QStringLiteral("L"), QStringLiteral("tok-1"), kNotifWorkspace)),
                 KavelinEndpointSyncStatus::attached);
        // Ids are trimmed, blank ones dropped and repeats removed, with the first occurrence
        // keeping its place: " ws-b ", blank, "ws-b", "ws-a" is sent as "ws-b", "ws-a".
        QCOMPARE(await(f.mutations->reconcile({QStringLiteral(" ws-b "), QString(), QStringLiteral("ws-b"), QStringLiteral("ws-a")},
                                              QStringLiteral("L"), {})),
                 KavelinEndpointSyncStatus::reconciled);
        QVERIFY(f.s.state->endpointCalls.back()["params"]["p_workspace_ids"] == (Json{"ws-b", "ws-a"}));
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // exception is therefore kept in the task and appears when the task is awaited.
        const M::Action throwing = []() -> Task<void> { throw std::runtime_error("not ready"); co_return; };
        QCOMPARE(await(f.mutations->reconcile({}, QStringLiteral("L"), throwing)), KavelinEndpointSyncStatus::deferred);
        // The flag is gone although the action failed, so a deferred result here does not leave
        // the endpoint marked active.
        QCOMPARE(f.storage.value(kActive), std::nullopt);
    }

    // The steps share one fixture and build on each other: each starts from the keys and counters
    // the previous one left, so they cannot be reordered.
    void detachCases() {
        EndpointFixture f;
        QVERIFY(f.start());
        int owned = 0, failedCleanups = 0;
        const M::Action onOwned = [&owned]() -> Task<void> { ++owned; co_return; };
        const M::Action onFailure = [&failedCleanups]() -> Task<void> { ++failedCleanups; co_return; };
        // Another member's lease: nothing is touched.
        QCOMPARE(await(f.mutations->detach(QStringLiteral("L"), onOwned, onFailure, QStringLiteral("someone-else"))),
                 KavelinEndpointSyncStatus::superseded);
        // Both counters only grow, so a sum of zero proves that neither action ran.
        QCOMPARE(owned + failedCleanups, 0);
        QCOMPARE(f.storage.value(kLease), opt("L"));
        // An empty owner record runs the failure cleanup.
        f.storage.set(kOwner, QStringLiteral(" "));
        QCOMPARE(await(f.mutations->detach(QStringLiteral("L"), onOwned, onFailure, std::nullopt)), KavelinEndpointSyncStatus::failed);
        QCOMPARE(failedCleanups, 1);
        // The owner has to be valid again, or the following attach would not be accepted for lease
        // "L".
        f.storage.set(kOwner, f.s.agent);
        QCOMPARE(await(f.mutations->attach(QStringLiteral("L"), QStringLiteral("tok-1"), kNotifWorkspace)),
                 KavelinEndpointSyncStatus::attached);
        // A detach that cannot reach the backend keeps the staged copy but releases the lease.
        f.failRpc("kavelin_notification_endpoint_detach_v1");
        QCOMPARE(await(f.mutations->detach(QStringLiteral("L"), onOwned, onFailure, f.s.agent)), KavelinEndpointSyncStatus::deferred);
        // The action for an owned lease runs even though the backend call failed, because giving
        // up the lease locally does not wait for the network.
        QCOMPARE(owned, 1);
        QCOMPARE(f.storage.value(kPendingToken), opt("tok-1"));
        // The lease id is staged as well, since the stored lease is released in the same step and
        // could not be looked up later.
        QCOMPARE(f.storage.value(kPendingLease), opt("L"));
        QCOMPARE(f.storage.value(kLease), std::nullopt);
        QCOMPARE(f.storage.value(kActive), std::nullopt);
        // The flush with no lease stored detaches it under its staged lease.
        f.s.state = standin::installNotificationRpcs(*f.s.server);
        QCOMPARE(await(f.mutations->flushPendingDetach()), KavelinEndpointSyncStatus::detached);
        // Installing the RPCs again replaced the failing handler and the recorded state, so the
        // list starts empty and holds the flush alone.
        QCOMPARE(f.calls(), QStringList{"detach"});
        QCOMPARE(f.lastToken(), QStringLiteral("tok-1"));
        QCOMPARE(f.storage.value(kPendingToken), std::nullopt);
        QCOMPARE(f.storage.value(kToken), std::nullopt);
    }

    void flushCases_data() {
        QTest::addColumn<std::optional<QString>>("pendingLease");
        QTest::addColumn<std::optional<QString>>("storedLease");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("leaseReleased");
        const int detached = int(KavelinEndpointSyncStatus::detached);
        const int superseded = int(KavelinEndpointSyncStatus::superseded);
        const auto none = opt(nullptr);
        // The staged lease decides whether the detach may be sent. "L" staged is sent when nothing
        // or "L" is stored, but with "N" stored the endpoint belongs to a newer holder, so nothing
        // is sent and "N" stays.
        QTest::newRow("staged lease, none stored") << opt("L") << none << detached << true << false;
        QTest::newRow("staged lease is the stored one") << opt("L") << opt("L") << detached << true << true;
        QTest::newRow("another lease claimed since") << opt("L") << opt("N") << superseded << false << false;
        // A staged token without a lease is accepted only against the legacy context id; any other
        // stored lease supersedes it.
        QTest::newRow("no staged lease, legacy stored") << none << opt(M::legacyContextId) << detached << true << true;
        QTest::newRow("no staged lease, a real lease stored") << none << opt("N") << superseded << false << false;
    }
    void flushCases() {
        QFETCH(std::optional<QString>, pendingLease);
        QFETCH(std::optional<QString>, storedLease);
        QFETCH(int, expected);
        QFETCH(bool, sent);
        QFETCH(bool, leaseReleased);
        EndpointFixture f;
        QVERIFY(f.start());
        // The fixture has already stored lease "L". It is taken out so that the row alone decides
        // which lease is present.
        f.storage.memory.remove(kLease);
        if (storedLease) f.storage.set(kLease, *storedLease);
        f.storage.set(kPendingToken, QStringLiteral("tok-old"));
        if (pendingLease) f.storage.set(kPendingLease, *pendingLease);
        QCOMPARE(int(await(f.mutations->flushPendingDetach())), expected);
        QCOMPARE(f.calls(), sent ? QStringList{"detach"} : QStringList{});
        // The staged pair is cleared in the superseded rows too, so a detach that may no longer be
        // sent is not tried again.
        QCOMPARE(f.storage.value(kPendingToken), std::nullopt);
        QCOMPARE(f.storage.value(kPendingLease), std::nullopt);
        // Without a stored lease there is nothing to release, so the leaseReleased column is
        // ignored for such a row.
        if (storedLease) QCOMPARE(!f.storage.value(kLease), leaseReleased);
    }

    // Every mutation of the process runs after the ones handed in before it, failed or not.
    void theSerializerKeepsCallOrder() {
        FakeClock clock;
        QStringList order;
        // The name is captured by value because step() returns before a queued mutation starts,
        // when its own parameter no longer exists. The clock and the order list outlive both tasks
        // and are captured by reference.
        auto step = [&](QString name, qint64 micros, bool fails) {
            return KavelinPushMutationSerializer::run([&, name, micros, fails]() -> Task<KavelinEndpointSyncStatus> {
                order.append(name + QStringLiteral(":start"));
                co_await clock.sleep(micros);
                order.append(name + QStringLiteral(":end"));
                if (fails) throw std::runtime_error("lost");
                co_return KavelinEndpointSyncStatus::reconciled;
            });
        };
        auto first = step(QStringLiteral("a"), 2'000, true);
        auto second = step(QStringLiteral("b"), 1'000, false);
        // The first mutation starts at the call, without being awaited, while the second is only
        // queued behind it.
        QCOMPARE(order, QStringList{"a:start"});
        clock.advance(2'000);
        // The exception comes back as a failed status, and the queue goes on to the next mutation.
        QCOMPARE(await(std::move(first)), KavelinEndpointSyncStatus::failed);
        // The second sleep begins only when "b" starts, after the 2,000 microseconds of "a", so it
        // needs an advance of its own.
        clock.advance(1'000);
        QCOMPARE(await(std::move(second)), KavelinEndpointSyncStatus::reconciled);
        QCOMPARE(order, (QStringList{"a:start", "a:end", "b:start", "b:end"}));
    }
};

KAVELIN_TEST(PushEndpointMutationsTest)

class PendingDetachRetryTest final : public QObject {
    Q_OBJECT
private slots:
    // Three attempts 1 s then 2 s apart; a network change meanwhile starts no second loop.
    void flushBoundedMakesThreeAttempts() {
        FakeClock clock;
        FailingSecureStorage storage;
        // The staged token cannot be read, so no attempt succeeds and the loop has to use up its
        // full number of tries.
        storage.failingReads.insert(kPendingToken);
        // Declared before the retry, which is given its address, so that it is destroyed after it.
        ManualConnectivity connectivity;
        KavelinPendingDetachRetry retry(storage, &connectivity, clock, KavelinPushEndpointRemoteMutations([]() {
                                            return static_cast<supabase::SupabaseClient *>(nullptr);
                                        }));
        retry.start();
        QVERIFY(retry.isFlushing());
        // The first attempt has already failed inside start(); the one timer is the wait before
        // the second.
        QCOMPARE(clock.pendingTimers(), 1);
        connectivity.setOnline(false);
        connectivity.setOnline(true);
        QCOMPARE(clock.pendingTimers(), 1);
        auto extra = retry.flushBounded(); // returns at once while the loop runs
        QVERIFY(extra.isReady());
        // One microsecond short of the first wait of 1,000,000, so the second attempt is not due
        // yet.
        clock.advance(999'999);
        QVERIFY(retry.isFlushing());
        // Completes the first second. The second attempt fails as well and leaves one timer again,
        // now for two seconds.
        clock.advance(1);
        QCOMPARE(clock.pendingTimers(), 1);
        // The third attempt falls at three seconds in total. After it the loop ends with no timer
        // left, although the token was never flushed.
        clock.advance(2'000'000);
        QVERIFY(!retry.isFlushing());
        QCOMPARE(clock.pendingTimers(), 0);
    }

    // The staged lease equals the stored one, so a successful flush also releases the lease. The
    // test never advances the clock, so the first attempt has to do the work.
    void aReachableBackendFlushesAtOnce() {
        EndpointFixture f;
        QVERIFY(f.start());
        f.storage.set(kPendingToken, QStringLiteral("tok-old"));
        f.storage.set(kPendingLease, QStringLiteral("L"));
        ManualConnectivity connectivity;
        KavelinPendingDetachRetry retry(f.storage, &connectivity, *f.s.clock, f.remote());
        await(retry.flushBounded());
        QCOMPARE(f.calls(), QStringList{"detach"});
        QCOMPARE(f.storage.value(kPendingToken), std::nullopt);
        QCOMPARE(f.storage.value(kLease), std::nullopt);
    }
};

KAVELIN_TEST(PendingDetachRetryTest)
#include "push_endpoint_test.moc"
