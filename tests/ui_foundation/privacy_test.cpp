/*
 * Drives the masking controller, its notification reader and its session gate over in-memory
 * preferences and a user set by hand. A load picks its key from the current user, reads it, copies
 * the result to the "active" key and runs the notification steps; a save writes the value and runs
 * a revoke step too. Tasks start at the call and run up to their first real wait, so a test can
 * start several and look at the state between them. Holding the revoke steps stops a load or save
 * halfway, and the order in which the gates are completed decides which one ends first. Failures
 * are expected to leave masking on.
 */
#include "support/async_test.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "plugin_api/memory/memory_preferences_store.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "privacy/kavelin_tutorial_session_gate.h"
#include "runtime/async/shared_completion.h"
#include "app_services/session_user_source.h"

#include <QTest>
#include <stdexcept>

using namespace kavelin::privacy;
using namespace kavelin::services;

namespace {

// A controller over in-memory preferences and a hand-driven user, counting the notification steps.
// While `holdRevokes` is set, each revoke step waits for a gate of its own (in `revokeGates`).
struct Fixture {
    std::shared_ptr<MemoryPreferencesStore> store = std::make_shared<MemoryPreferencesStore>();
    // Read at each call of the store provider, so a test can take the store away after the
    // controller is built.
    bool storeMissing = false;
    ManualSessionUserSource users;
    int revokes = 0;
    int clears = 0;
    bool holdRevokes = false;
    // Gates in the order the steps started. Copies share one completion, so completing an entry
    // here resumes the step that waits on its own copy.
    QList<SharedCompletion<void>> revokeGates;
    // Declared last: the lambdas and `&users` refer to the members above, which must exist before
    // the controller and outlive it.
    KavelinPrivacyMaskingController controller{{
        [this]() -> std::shared_ptr<PreferencesStore> { return storeMissing ? nullptr : store; },
        &users,
        [this]() -> Task<void> {
            ++revokes;
            // The flag is read once, as the step begins. Clearing it later does not free a step
            // already waiting; its gate must still be completed.
            if (!holdRevokes) co_return;
            SharedCompletion<void> gate;
            revokeGates.append(gate);
            co_await gate;
        },
        [this]() -> Task<void> { ++clears; co_return; },
    }};

    std::optional<bool> stored(const char *account) const {
        return store->getBool(QStringLiteral("kavelin.tutorial.v1.") + QLatin1String(account));
    }
};

// Needs a non-null error, since rethrowing a null one is undefined; callers check it first.
// Anything not derived from std::exception passes through to the caller.
QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

class PrivacyTest : public QObject {
    Q_OBJECT
private slots:
    void loadReadsTheAccountKeyAndMirrorsIt() {
        Fixture f;
        f.users.setUser(QStringLiteral("u1"));
        f.store->setBool(QStringLiteral("kavelin.tutorial.v1.u1"), true);
        // Counted apart from the two steps, to show that one load notifies its observers once.
        int notified = 0;
        auto sub = f.controller.onChanged([&](bool) { ++notified; });
        await(f.controller.ensureLoaded());
        QVERIFY(f.controller.enabled());
        QCOMPARE(f.store->getBool(QStringLiteral("kavelin.tutorial.active.v1")), std::optional<bool>(true));
        QCOMPARE(f.revokes, 1);
        QCOMPARE(f.clears, 1);
        QCOMPARE(notified, 1);
        await(f.controller.ensureLoaded()); // same key, loaded: nothing happens
        QCOMPARE(notified, 1);
    }

    void signedOutUsesTheAnonymousKey() {
        Fixture f;
        // An unavailable source must not fail the load: the controller falls back to the anonymous
        // key, and with nothing stored there the mode is off.
        f.users.setUnavailable(true);
        await(f.controller.ensureLoaded());
        QCOMPARE(f.controller.storageKey(), std::optional<QString>("kavelin.tutorial.v1.anonymous"));
        QVERIFY(!f.controller.enabled());
    }

    void unreadableStoreFailsClosed() {
        Fixture f;
        // The provider now returns null. The load still ends without an error and counts as
        // loaded, with masking on, so callers waiting for it are not stuck.
        f.storeMissing = true;
        await(f.controller.ensureLoaded());
        QVERIFY(f.controller.enabled());
        QVERIFY(f.controller.isLoaded());
    }

    // The mode code reads without waiting is the root's controller: loaded on, failed closed,
    // and none of it seen by another root.
    void theSharedModeIsTheRootsController() {
        TestServices root; // memory preferences, signed out
        root.preferences()->setBool(QStringLiteral("kavelin.tutorial.v1.anonymous"), true);
        // The stored value is already true, yet the answer is off: the plain read does not load
        // anything, it reports what the controller holds so far.
        QVERIFY(!tutorialMaskingActive());
        await(root.services().privacyMasking().ensureLoaded());
        QVERIFY(tutorialMaskingActive());
        {
            // While this root lives, its own unloaded controller answers, hence off. Once the
            // scope ends the first root answers again with its loaded "on".
            TestServices second;
            QVERIFY(!tutorialMaskingActive());
        }
        QVERIFY(tutorialMaskingActive());
        await(root.services().privacyMasking().setEnabled(false));
        QVERIFY(!tutorialMaskingActive());

        // With no plugins there is no readable store. Before the load the mode is off, afterwards
        // on, as in unreadableStoreFailsClosed.
        TestServices unreadable(TestServices::Options{.plugins = TestServices::Plugins::none});
        QVERIFY(!tutorialMaskingActive());
        await(unreadable.services().privacyMasking().ensureLoaded());
        QVERIFY(tutorialMaskingActive());
    }

    void refusedSaveFailsClosedWithItsMessage() {
        Fixture f;
        await(f.controller.ensureLoaded());
        QVERIFY(!f.controller.enabled());
        f.store->failWrites(true);
        // "Off" is asked while the mode is already off, so the "on" checked below can come only
        // from the handling of the failed write.
        const auto error = awaitError(f.controller.setEnabled(false));
        QVERIFY(error);
        QCOMPARE(errorText(error), QStringLiteral("Préférence locale non enregistrée"));
        QVERIFY(f.controller.enabled()); // masked although "off" was asked
        // A later save still runs once the store works again.
        f.store->failWrites(false);
        await(f.controller.setEnabled(false));
        QVERIFY(!f.controller.enabled());
        QCOMPARE(f.store->getBool(QStringLiteral("kavelin.tutorial.v1.anonymous")), std::optional<bool>(false));
    }

    void savesRunInOrderAndTheLastWins() {
        Fixture f;
        await(f.controller.ensureLoaded());
        // Both saves are started before either is awaited, so their order comes from the
        // controller and not from the test. The account key and the active key must both end at
        // the second value.
        auto first = f.controller.setEnabled(true);
        auto second = f.controller.setEnabled(false);
        await(std::move(first));
        await(std::move(second));
        QCOMPARE(f.store->getBool(QStringLiteral("kavelin.tutorial.v1.anonymous")), std::optional<bool>(false));
        QCOMPARE(f.store->getBool(QStringLiteral("kavelin.tutorial.active.v1")), std::optional<bool>(false));
    }

    // A save waits for the one still running, whose notification steps are not over.
    void aSaveWaitsForTheRunningOne() {
        Fixture f;
        await(f.controller.ensureLoaded());
        f.holdRevokes = true;
        auto first = f.controller.setEnabled(true);
        auto second = f.controller.setEnabled(false);
        // The first save has written true and stands at its revoke step; a second gate here would
        // mean that the second save had overtaken it.
        QCOMPARE(f.revokeGates.size(), 1);
        QCOMPARE(f.stored("anonymous"), std::optional<bool>(true)); // the second has not written yet
        // Cleared before the gate is completed: otherwise the second save would stop at a new gate
        // that nobody completes, and awaiting it would not end.
        f.holdRevokes = false;
        f.revokeGates[0].complete();
        await(std::move(first));
        await(std::move(second));
        QCOMPARE(f.stored("anonymous"), std::optional<bool>(false));
        QCOMPARE(f.store->getBool(QStringLiteral("kavelin.tutorial.active.v1")), std::optional<bool>(false));
    }

    // The next account's load waits for the save still running and is shared by its callers.
    void aLoadWaitsForQueuedSavesAndIsShared() {
        Fixture f;
        f.users.setUser(QStringLiteral("u1"));
        await(f.controller.ensureLoaded());
        // Held only after u1's load has finished, so gate 0 belongs to the save.
        f.holdRevokes = true;
        auto save = f.controller.setEnabled(false);
        f.users.setUser(QStringLiteral("u2"));
        f.store->setBool(QStringLiteral("kavelin.tutorial.v1.u2"), true);
        auto load = f.controller.ensureLoaded();
        auto joined = f.controller.ensureLoaded();
        QCOMPARE(f.revokeGates.size(), 1); // only the save's step: the load has not read yet
        // Changing the user is enough to drop the loaded state: u1's result must not pass for u2's
        // while the new load waits.
        QVERIFY(!f.controller.isLoaded());
        f.holdRevokes = false;
        f.revokeGates[0].complete();
        await(std::move(save));
        await(std::move(load));
        await(std::move(joined));
        // Two loads of u2 would make this 4, so the count proves that the second call joined the
        // first.
        QCOMPARE(f.revokes, 3); // u1's load, the save, one load of u2
        QVERIFY(f.controller.isLoaded());
        QVERIFY(f.controller.enabled());
        QCOMPARE(f.store->getBool(QStringLiteral("kavelin.tutorial.active.v1")), std::optional<bool>(true));
    }

    // A load of the account left meanwhile ends after the new one started: it marks nothing loaded.
    void anEarlierAccountsLoadLeavesTheNewOneLoading() {
        Fixture f;
        f.users.setUser(QStringLiteral("u1"));
        f.store->setBool(QStringLiteral("kavelin.tutorial.v1.u2"), true);
        f.holdRevokes = true;
        auto first = f.controller.ensureLoaded();
        f.users.setUser(QStringLiteral("u2"));
        auto second = f.controller.ensureLoaded();
        // Unlike a load behind a save, a load does not wait for another account's load: u1's
        // stands at gate 0 and u2's at gate 1, both at once.
        QCOMPARE(f.revokeGates.size(), 2);
        f.revokeGates[0].complete(); // u1's load ends first
        await(std::move(first));
        QVERIFY(!f.controller.isLoaded());
        f.revokeGates[1].complete();
        await(std::move(second));
        QVERIFY(f.controller.isLoaded());
        QVERIFY(f.controller.enabled());
        QCOMPARE(f.controller.storageKey(), std::optional<QString>("kavelin.tutorial.v1.u2"));
    }

    void notificationReaderHidesOnFailure() {
        // Without a store the answer is "masked", so a notification shows nothing by mistake.
        QVERIFY(await(KavelinTutorialNotificationPreference::isMasked(nullptr)));
        Fixture f;
        await(f.controller.ensureLoaded());
        // Written behind the controller's back, which still says off: the reader goes by the
        // active key in the store, not by the controller.
        f.store->setBool(QStringLiteral("kavelin.tutorial.active.v1"), true);
        QVERIFY(await(KavelinTutorialNotificationPreference::isMasked(f.store)));
    }

    void gateFollowsTheSignedInUser() {
        Fixture f;
        f.users.setUser(QStringLiteral("u1"));
        f.store->setBool(QStringLiteral("kavelin.tutorial.v1.u2"), true);
        auto *content = new QWidget;
        // The gate starts the load itself; nothing here calls ensureLoaded. Since no step is held,
        // the load ends inside the constructor and no event loop is needed before the checks.
        KavelinTutorialSessionGate gate(content, &f.controller, &f.users);
        gate.resize(300, 200);
        gate.show();
        QVERIFY(gate.isReady());
        QVERIFY(content->isVisible());
        QVERIFY(!f.controller.enabled());

        // The gate reloads on the user's change. It is ready again at once, now with u2's stored
        // "on" in place of u1's "off".
        f.users.setUser(QStringLiteral("u2"));
        QVERIFY(gate.isReady());
        QVERIFY(f.controller.enabled());
        QCOMPARE(f.controller.storageKey(), std::optional<QString>("kavelin.tutorial.v1.u2"));
    }

    // The load of the account left meanwhile ends first: the cover stays until the new one's ends.
    void theGateWaitsForTheNewAccountsLoad() {
        Fixture f;
        f.users.setUser(QStringLiteral("u1"));
        f.holdRevokes = true;
        KavelinTutorialSessionGate gate(new QWidget, &f.controller, &f.users);
        QVERIFY(!gate.isReady());
        // Starts u2's load while u1's still waits at gate 0, which gives the second gate.
        f.users.setUser(QStringLiteral("u2"));
        QCOMPARE(f.revokeGates.size(), 2);
        // Completing a gate resumes its load within this call, so the checks can follow directly.
        // The gate must look at whether the current account is loaded, not merely at the end of
        // the load it began with.
        f.revokeGates[0].complete();
        QVERIFY(!f.controller.isLoaded());
        QVERIFY(!gate.isReady());
        f.revokeGates[1].complete();
        QVERIFY(f.controller.isLoaded());
        QVERIFY(gate.isReady());
    }
};

KAVELIN_TEST(PrivacyTest)
#include "privacy_test.moc"
