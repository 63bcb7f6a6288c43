#include "support/async_test.h"
#include "support/test_registry.h"

#include "notification_standin.h"

#include "notifications/kavelin_provider_push_service.h"
#include "notifications/kavelin_push_delivery_scope.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/async/shared_completion.h"
#include "runtime/ids/uuid.h"

#include <QTest>

using namespace kavelin::notifications;

namespace {

// The three entries that a stored scope is checked against; leaseHeldBy() seeds exactly these.
const QString kScopeTestLease = QString::fromLatin1(KavelinPushEndpointLeaseStore::leaseKey);
const QString kScopeTestOwner = QString::fromLatin1(KavelinPushEndpointLeaseStore::ownerKey);
const QString kScopeTestActive = QString::fromLatin1(KavelinPushEndpointMutations::activeKey);

// A memory secure storage whose reads can be held, as a slow keychain's are, to show what a
// later call does to an earlier one still waiting.
class HeldSecureStorage final : public SecureStorage {
public:
    Task<std::optional<QString>> read(const QString &key) override {
        // The key is copied because the coroutine keeps only the reference, and the caller's
        // string may be gone by the time a held read resumes.
        const QString name = key;
        if (holding) {
            // Waits on a copy of the gate, which release() completes through the member; the
            // copies stand for one and the same completion.
            SharedCompletion<void> wait = gate;
            co_await wait;
        }
        // The value is fetched after the wait, so a held read sees the storage as it is on release
        // and not as it was at the call.
        std::optional<QString> value = co_await memory.read(name);
        co_return value;
    }
    // Only reads are held. Writes and removals go straight through, so a test can still change
    // keys while calls are waiting.
    Task<bool> write(const QString &key, const QString &value) override { return memory.write(key, value); }
    Task<bool> remove(const QString &key) override { return memory.remove(key); }

    void set(const QString &key, const QString &value) { await(memory.write(key, value)); }
    // Looks into the map directly and therefore works even while reads are held.
    std::optional<QString> value(const QString &key) const {
        const auto it = memory.values().constFind(key);
        return it == memory.values().constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    // The flag is cleared before the gate opens, so that a resumed caller which reads again at
    // once is not sent back to waiting.
    void release() {
        holding = false;
        gate.complete();
    }

    MemorySecureStorage memory;
    // Off by default, which makes this an ordinary memory storage until a test sets it.
    bool holding = false;
    SharedCompletion<void> gate;
};

// Leaves exactly three entries: lease, owner and an active flag of "true". The test that counts
// entries after a refused bind depends on that number.
std::shared_ptr<HeldSecureStorage> leaseHeldBy(const QString &member, const QString &lease = QStringLiteral("L")) {
    auto storage = std::make_shared<HeldSecureStorage>();
    storage->set(kScopeTestLease, lease);
    storage->set(kScopeTestOwner, member);
    storage->set(kScopeTestActive, QStringLiteral("true"));
    return storage;
}

// Only the recipient and the workspace vary. The product is the one scopeText() uses, so a refusal
// in these tests comes from the field that was changed.
KavelinNotificationEvent scopeEvent(const char *recipient, const char *workspace) {
    KavelinNotificationEvent event;
    event.eventId = QStringLiteral("ev-1");
    event.workspaceId = QString::fromUtf8(workspace);
    event.conversationId = QStringLiteral("conv-1");
    event.recipientUserId = QString::fromUtf8(recipient);
    event.product = QStringLiteral("kavelin_workspace");
    return event;
}

// Builds the expected entry through json::dump, because the tests compare the stored text as a
// whole. Passing the workspaces as Json also lets a row put something other than an array there.
QString scopeText(const char *actor, const char *lease, const Json &workspaces) {
    return QString::fromUtf8(json::dump(Json{{"product", "kavelin_workspace"}, {"actor", actor}, {"lease", lease}, {"workspaces", workspaces}}));
}

} // namespace

// Covers binding, reading and revoking a scope, and then how the preferences in a message are
// combined with the stored ones.
class PushDeliveryScopeTest final : public QObject {
    Q_OBJECT
private slots:
    void aBoundScopeAllowsItsMemberAndWorkspaces() {
        auto storage = leaseHeldBy(QStringLiteral("u1"));
        KavelinPushDeliveryScopeStore store(storage);
        await(store.bind(QStringLiteral("u1"), QStringLiteral("L"), {QStringLiteral("ws-b"), QStringLiteral("ws-a"), QStringLiteral("ws-b")}));
        // The workspaces are stored sorted and without repeats: "ws-b", "ws-a", "ws-b" becomes
        // "ws-a", "ws-b".
        QCOMPARE(storage->value(KavelinPushDeliveryScopeStore::keyFor(QStringLiteral("L"))),
                 std::optional<QString>(scopeText("u1", "L", Json{"ws-a", "ws-b"})));
        const std::optional<Json> scope = await(store.read());
        QVERIFY(scope);
        QCOMPARE(json::string((*scope)["actor"]), QStringLiteral("u1"));
        QVERIFY(await(store.allows(scopeEvent("u1", "ws-a"))));
        // Each of the three refusals differs from the allowed event in one field only: the
        // workspace, then the recipient, then the product.
        QVERIFY(!await(store.allows(scopeEvent("u1", "ws-c"))));
        QVERIFY(!await(store.allows(scopeEvent("u2", "ws-a"))));
        KavelinNotificationEvent otherProduct = scopeEvent("u1", "ws-a");
        otherProduct.product = QStringLiteral("support");
        QVERIFY(!await(store.allows(otherProduct)));
    }

    void aScopeThatNoLongerMatchesIsIgnored_data() {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("active");
        // Apart from the last, each row spoils one thing in an otherwise matching set: the type of
        // the workspaces, the lease inside the scope, the stored owner, or the active flag. A
        // missing flag counts as not active, the same as "false".
        QTest::newRow("workspaces not an array") << scopeText("u1", "L", "ws-a") << "u1" << "true";
        QTest::newRow("another lease inside") << scopeText("u1", "M", Json{"ws-a"}) << "u1" << "true";
        QTest::newRow("owner is another member") << scopeText("u1", "L", Json{"ws-a"}) << "u2" << "true";
        QTest::newRow("endpoint not active") << scopeText("u1", "L", Json{"ws-a"}) << "u1" << "false";
        QTest::newRow("active flag missing") << scopeText("u1", "L", Json{"ws-a"}) << "u1" << "";
        // Text that does not parse has to read as no scope at all, and must not let an exception
        // out of read() or allows().
        QTest::newRow("not JSON") << "{workspaces" << "u1" << "true";
    }
    void aScopeThatNoLongerMatchesIsIgnored() {
        QFETCH(QString, scope);
        QFETCH(QString, owner);
        QFETCH(QString, active);
        auto storage = leaseHeldBy(owner);
        // leaseHeldBy() has already written "true", so the row for a missing flag has to remove
        // the key; leaving it alone would test an active endpoint.
        if (active.isEmpty())
            await(storage->memory.remove(kScopeTestActive));
        else
            storage->set(kScopeTestActive, active);
        storage->set(KavelinPushDeliveryScopeStore::keyFor(QStringLiteral("L")), scope);
        KavelinPushDeliveryScopeStore store(storage);
        // The checks belong to read() itself, so a caller that wants only the scope is refused in
        // the same way as allows().
        QVERIFY(!await(store.read()));
        QVERIFY(!await(store.allows(scopeEvent("u1", "ws-a"))));
    }

    void aBindForALeaseNotTheMembersWritesNothing() {
        auto storage = leaseHeldBy(QStringLiteral("u2"));
        KavelinPushDeliveryScopeStore store(storage);
        // Here the lease matches but the member does not; in the next call the member matches but
        // the lease does not.
        await(store.bind(QStringLiteral("u1"), QStringLiteral("L"), {QStringLiteral("ws-a")}));
        await(store.bind(QStringLiteral("u2"), QStringLiteral("M"), {QStringLiteral("ws-a")}));
        // Three is the number of entries leaseHeldBy() put there, so neither bind added a scope
        // under any key.
        QCOMPARE(storage->memory.values().size(), 3);
    }

    // A later bind or revoke cancels a bind still waiting for its lease check.
    void aLaterCallCancelsAWaitingBind() {
        auto storage = leaseHeldBy(QStringLiteral("u1"));
        KavelinPushDeliveryScopeStore store(storage);
        // Set after the seeding and before the calls, so both binds stop at their first read of
        // the storage.
        storage->holding = true;
        auto first = store.bind(QStringLiteral("u1"), QStringLiteral("L"), {QStringLiteral("ws-a")});
        auto second = store.bind(QStringLiteral("u1"), QStringLiteral("L"), {QStringLiteral("ws-b")});
        // Both calls resume now. The first has to notice that a later one was made meanwhile and
        // drop its own workspaces.
        storage->release();
        await(std::move(first));
        await(std::move(second));
        const QString key = KavelinPushDeliveryScopeStore::keyFor(QStringLiteral("L"));
        QCOMPARE(storage->value(key), std::optional<QString>(scopeText("u1", "L", Json{"ws-b"})));

        // The second half needs a storage of its own, because the gate of the first is already
        // open.
        auto revokedStorage = leaseHeldBy(QStringLiteral("u1"));
        KavelinPushDeliveryScopeStore revoked(revokedStorage);
        revokedStorage->holding = true;
        auto bind = revoked.bind(QStringLiteral("u1"), QStringLiteral("L"), {QStringLiteral("ws-a")});
        // The bind is still waiting when the revoke comes in. If it went on regardless, it could
        // write the scope back after the revoke had deleted it.
        auto revoke = revoked.revoke(QStringLiteral("L"));
        revokedStorage->release();
        await(std::move(bind));
        await(std::move(revoke));
        QCOMPARE(revokedStorage->value(key), std::nullopt);
    }

    // The message may switch the sound, the vibration and the preview off, never on.
    void combineOnlySwitchesOff() {
        // The preview is switched on explicitly; sound and vibration keep their defaults, which
        // the first case below expects to be on.
        KavelinNotificationPreferences on;
        on.showMessagePreview = true;
        KavelinNotificationPreferences off = on;
        off.soundEnabled = false;
        off.vibrationEnabled = false;
        off.showMessagePreview = false;
        struct Case {
            const char *name;
            Json data;
            KavelinNotificationPreferences stored;
            bool sound, vibration, preview;
        };
        // A value counts only if it reads as off. Stored off stays off against "1", and " F " is
        // trimmed and read without regard to case. "peut-être" cannot be read and leaves the
        // stored setting. If both vibration keys are present, "vibration_enabled" decides and
        // "vibration" is not consulted.
        const Case cases[] = {
            {"nothing in the message", Json::object(), on, true, true, true},
            {"sound \"0\"", Json{{"sound_enabled", "0"}}, on, false, true, true},
            {"sound \"1\" over off", Json{{"sound_enabled", "1"}}, off, false, false, false},
            {"vibration alternate key", Json{{"vibration", "false"}}, on, true, false, true},
            {"vibration key wins", Json{{"vibration_enabled", "true"}, {"vibration", "false"}}, on, true, true, true},
            {"preview boolean", Json{{"show_preview", false}}, on, true, true, false},
            {"unreadable value", Json{{"sound_enabled", "peut-être"}, {"show_preview", " F "}}, on, true, true, false},
        };
        for (const Case &c : cases) {
            const KavelinNotificationPreferences combined = KavelinBackgroundNotificationPreferences::combine(c.data, c.stored);
            QVERIFY2(combined.soundEnabled == c.sound, c.name);
            QVERIFY2(combined.vibrationEnabled == c.vibration, c.name);
            QVERIFY2(combined.showMessagePreview == c.preview, c.name);
            // These three settings cannot be changed by a message, so they must come out as stored
            // in every case.
            QVERIFY2(combined.enabled && combined.incomingMessages && combined.systemNotifications, c.name);
        }
        // A stored dynamic sound lets the message choose. An unknown key then falls back to the
        // system default, while a message without a key leaves the choice dynamic.
        KavelinNotificationPreferences dynamic = on;
        dynamic.soundId = QString::fromLatin1(KavelinNotificationSound::dynamic);
        QCOMPARE(KavelinBackgroundNotificationPreferences::combine(Json{{"sound_key", "unknown"}}, dynamic).soundId,
                 QString::fromLatin1(KavelinNotificationSound::systemDefault));
        QCOMPARE(KavelinBackgroundNotificationPreferences::combine(Json::object(), dynamic).soundId,
                 QString::fromLatin1(KavelinNotificationSound::dynamic));
    }
};

KAVELIN_TEST(PushDeliveryScopeTest)

namespace {

// The stand-in with the signed-in agent; a push service over a memory secure storage and a
// scope store of its own, its signed-in member changeable by the test.
struct PushServiceFixture {
    // The order of the members matters on destruction: the service goes first, then the scope
    // store it points to, then the storage and the client.
    NotificationStandin s;
    std::shared_ptr<HeldSecureStorage> storage = std::make_shared<HeldSecureStorage>();
    std::unique_ptr<KavelinPushDeliveryScopeStore> scopes;
    std::unique_ptr<KavelinProviderPushService> service;
    // Read through a function whenever the service asks, so a test can switch the member or sign
    // out without building a new service.
    std::optional<QString> member;

    bool start() {
        if (!s.start()) return false;
        member = s.agent;
        scopes = std::make_unique<KavelinPushDeliveryScopeStore>(storage);
        supabase::SupabaseClient *raw = s.client.get();
        KavelinProviderPushService::Dependencies dependencies;
        dependencies.storage = storage;
        // Captures the fixture itself, which therefore has to stay where it is for as long as the
        // service lives.
        dependencies.currentUserId = [this]() { return member; };
        dependencies.clock = s.clock.get();
        dependencies.remote = KavelinPushEndpointRemoteMutations([raw]() { return raw; });
        dependencies.scopeStore = scopes.get();
        service = std::make_unique<KavelinProviderPushService>(std::move(dependencies));
        return true;
    }
    // Reads the stored lease, which the tests compare with the one the service holds in its
    // session.
    std::optional<QString> lease() const { return storage->value(kScopeTestLease); }
    std::optional<QString> owner() const { return storage->value(kScopeTestOwner); }
};

} // namespace

// Covers the service on a platform without push tokens: it manages a lease in the storage, and the
// tests that reconcile check that no endpoint function was called.
class ProviderPushServiceTest final : public QObject {
    Q_OBJECT
private slots:
    void initializeAndPermissionAnswerUnsupported() {
        PushServiceFixture f;
        QVERIFY(f.start());
        // The answer stays "unsupported" even though a workspace is passed, and the service does
        // not count as initialized afterwards.
        QCOMPARE(await(f.service->initialize({}, {QString::fromLatin1(kNotifWorkspace)})), QStringLiteral("unsupported"));
        QVERIFY(!f.service->isInitialized());
        QCOMPARE(await(f.service->requestPermission()), KavelinNotificationPermissionState::unsupported);
    }

    // One lease per program run: claimed by the first reconcile, kept by the next for the same
    // member, never handed to another; no endpoint function is called without a token.
    void reconcileClaimsOneLeasePerSession() {
        PushServiceFixture f;
        QVERIFY(f.start());
        await(f.service->reconcileAuthorizedWorkspaces({QString::fromLatin1(kNotifWorkspace)}));
        const std::optional<QString> lease = f.lease();
        QVERIFY(lease && uuid::isUuid(*lease));
        QCOMPARE(f.owner(), std::optional<QString>(f.s.agent));
        // The id in the session and the id in the storage have to agree, since later ownership
        // checks compare the two.
        QCOMPARE(f.service->leaseSession().leaseId(), lease);
        await(f.service->reconcileAuthorizedWorkspaces({QString::fromLatin1(kNotifWorkspace)}));
        QCOMPARE(f.lease(), lease);
        // Another member signs in without a revoke in between. The reconcile must leave lease and
        // owner alone and not rewrite the owner to the colleague.
        f.member = f.s.colleague;
        await(f.service->reconcileAuthorizedWorkspaces({QString::fromLatin1(kNotifWorkspace)}));
        QCOMPARE(f.lease(), lease);
        QCOMPARE(f.owner(), std::optional<QString>(f.s.agent));
        // Being signed out is handled the same way: with no member there is nobody to claim for,
        // and the existing lease stays.
        f.member.reset();
        await(f.service->reconcileAuthorizedWorkspaces({QString::fromLatin1(kNotifWorkspace)}));
        QCOMPARE(f.lease(), lease);
        QVERIFY(f.s.state->endpointCalls.empty());
    }

    void revokeReleasesTheLeaseAndTheNextReconcileClaimsANewOne() {
        PushServiceFixture f;
        QVERIFY(f.start());
        await(f.service->reconcileAuthorizedWorkspaces({QString::fromLatin1(kNotifWorkspace)}));
        const std::optional<QString> first = f.lease();
        QVERIFY(first);
        await(f.service->revoke());
        QCOMPARE(f.lease(), std::nullopt);
        QCOMPARE(f.owner(), std::nullopt);
        // The session has to forget the id as well. If it kept it, the next reconcile would have
        // an old lease to go on with and would not claim a new one.
        QVERIFY(!f.service->leaseSession().leaseId());
        await(f.service->reconcileAuthorizedWorkspaces({QString::fromLatin1(kNotifWorkspace)}));
        QVERIFY(f.lease() && *f.lease() != *first);
        QVERIFY(f.s.state->endpointCalls.empty());
    }

    void invalidationDeletesTheScopeKeyOfTheLease() {
        PushServiceFixture f;
        QVERIFY(f.start());
        f.service->invalidateDelivery(); // no lease yet: nothing to delete
        await(f.service->reconcileAuthorizedWorkspaces({QString::fromLatin1(kNotifWorkspace)}));
        // The scope key is derived from the lease, so it can only be built once the reconcile has
        // claimed one.
        const QString key = KavelinPushDeliveryScopeStore::keyFor(*f.lease());
        f.storage->set(key, QStringLiteral("{}"));
        const quint64 before = f.service->generation();
        f.service->invalidateDelivery();
        QVERIFY(f.service->generation() > before);
        // Checked directly after the call with nothing awaited in between, so the deletion must
        // already have reached this storage when invalidateDelivery() returns.
        QCOMPARE(f.storage->value(key), std::nullopt);
        QVERIFY(f.lease()); // the lease itself stays until a revoke
    }
};

KAVELIN_TEST(ProviderPushServiceTest)

namespace {

// The stand-in's agent may receive notifications for "ws-a" and "ws-b", not for "ws-z", whose
// attach the backend refuses; the secure storage holds that agent's lease "L".
struct SynchronizerFixture {
    NotificationStandin s;
    MemorySecureStorage storage;
    std::unique_ptr<KavelinPushEndpointRepository> endpoints;
    std::unique_ptr<KavelinPushTokenSynchronizer> synchronizer;
    // The waits the synchronizer asked for, in microseconds and in order.
    QList<qint64> delays;

    bool start() {
        if (!s.start()) return false;
        // Adds the agent to a second workspace, so that the backend accepts attaches for two of
        // the three ids used below.
        s.server->insertRow(QStringLiteral("agents"),
                            Json{{"id", "ag3"}, {"user_id", s.agent}, {"workspace_id", kNotifOtherWorkspace}},
                            QStringLiteral("chat"));
        await(storage.write(kScopeTestLease, QStringLiteral("L")));
        await(storage.write(kScopeTestOwner, s.agent));
        supabase::SupabaseClient *raw = s.client.get();
        endpoints = std::make_unique<KavelinPushEndpointRepository>(storage, KavelinPushEndpointRemoteMutations([raw]() { return raw; }));
        // The injected delay notes the requested time and returns a finished task, so repeated
        // passes follow each other without the clock being moved.
        synchronizer = std::make_unique<KavelinPushTokenSynchronizer>(*endpoints, *s.clock, [this](qint64 micros) {
            delays.append(micros);
            return settled();
        });
        return true;
    }
    static Task<void> settled() { co_return; }
    // The workspace of each attach and the workspace lists of each reconcile, in order.
    QStringList attaches() const {
        QStringList out;
        // Matching the end of the name keeps detaches out: "detach_v1" and "attach_v1" have the
        // same length but differ in their first two letters.
        for (const Json &call : s.state->endpointCalls)
            if (json::string(call["rpc"]).endsWith(QLatin1String("attach_v1"))) out.append(json::string(call["params"]["p_workspace_id"]));
        return out;
    }
    // Each element is the complete workspace list of one call, so the size of the result is the
    // number of passes that reconciled.
    QList<Json> reconciles() const {
        QList<Json> out;
        for (const Json &call : s.state->endpointCalls)
            if (json::string(call["rpc"]).endsWith(QLatin1String("reconcile_v1"))) out.append(call["params"]["p_workspace_ids"]);
        return out;
    }
};

} // namespace

// Follows the passes of the synchronizer through the recorded attaches and reconciles. Targets and
// lease are set by activate(), which has to come before synchronize().
class PushTokenSynchronizerTest final : public QObject {
    Q_OBJECT
private slots:
    void aWorkspaceStillRefusedAfterThreePassesLeavesItDeferred() {
        SynchronizerFixture f;
        QVERIFY(f.start());
        // Ids are trimmed and blank ones dropped here, so three targets remain of the four given.
        f.synchronizer->activate({QStringLiteral("ws-a"), QStringLiteral(" ws-b "), QStringLiteral("ws-z"), QString()}, QStringLiteral("L"));
        int ready = 0;
        const KavelinPushEndpointRepository::Action onReady = [&ready]() -> Task<void> { ++ready; co_return; };
        QCOMPARE(await(f.synchronizer->synchronize(onReady, QStringLiteral(" tok-1 "))), KavelinPushTokenSyncStatus::deferred);
        // The first pass tries all three workspaces, the two later ones only the one still
        // refused: 3 + 1 + 1 = 5 attaches.
        QCOMPARE(f.attaches(), (QStringList{"ws-a", "ws-b", "ws-z", "ws-z", "ws-z"}));
        const Json all{"ws-a", "ws-b", "ws-z"};
        // Unlike the attaches, each reconcile carries the full list, including the workspaces that
        // are already attached.
        QCOMPARE(f.reconciles(), (QList<Json>{all, all, all}));
        // Three passes have two waits between them, a quarter of a second and then one second;
        // nothing is waited for after the last pass.
        QCOMPARE(f.delays, (QList<qint64>{250'000, 1'000'000}));
        QCOMPARE(ready, 0);
    }

    void everyWorkspaceAttachedRunsTheReadyAction() {
        SynchronizerFixture f;
        QVERIFY(f.start());
        f.synchronizer->activate({QStringLiteral("ws-a"), QStringLiteral("ws-b")}, QStringLiteral("L"));
        int ready = 0;
        const KavelinPushEndpointRepository::Action onReady = [&ready]() -> Task<void> { ++ready; co_return; };
        QCOMPARE(await(f.synchronizer->synchronize(onReady, QStringLiteral("tok-1"))), KavelinPushTokenSyncStatus::ready);
        QCOMPARE(ready, 1);
        // One pass was enough, so no wait was ever asked for.
        QVERIFY(f.delays.isEmpty());
        // Without targets or token there is nothing to do.
        QCOMPARE(await(f.synchronizer->synchronize(onReady, QStringLiteral("  "))), KavelinPushTokenSyncStatus::deferred);
        // An empty target list leaves nothing to wait for, so even a usable token gives cancelled
        // and not deferred.
        f.synchronizer->activate({}, QStringLiteral("L"));
        QCOMPARE(await(f.synchronizer->synchronize(onReady, QStringLiteral("tok-1"))), KavelinPushTokenSyncStatus::cancelled);
    }

    void aPauseCancelsTheRunningPass() {
        SynchronizerFixture f;
        QVERIFY(f.start());
        f.synchronizer->activate({QStringLiteral("ws-a"), QStringLiteral("ws-b")}, QStringLiteral("L"));
        auto running = f.synchronizer->synchronize({}, QStringLiteral("tok-1"));
        // The pass has started and is waiting for the backend's answer to its first attach, which
        // is the moment the pause has to interrupt.
        QVERIFY(!running.isReady());
        auto paused = f.synchronizer->pause();
        // The pass still finishes by itself with a status, so its caller is not left waiting after
        // the pause.
        QCOMPARE(await(std::move(running)), KavelinPushTokenSyncStatus::cancelled);
        await(std::move(paused));
        QVERIFY(!f.synchronizer->isActive());
        // The attach for "ws-a" was already on its way and is recorded; the one for "ws-b" must
        // not follow.
        QCOMPARE(f.attaches().size(), 1);
    }
};

KAVELIN_TEST(PushTokenSynchronizerTest)
#include "push_service_test.moc"
