#include "support/async_test.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "message/chat/models/quick_reply_cache.h"
#include "runtime/diagnostics/debug_log.h"
#include "shell/kavelin_runtime_gate.h"
#include "shell/hooks/kavelin_session_hooks.h"
#include "signin_fixture.h"

#include <QTest>

using namespace kavelin::message;
using namespace kavelin::shell;

// What the shell does when the signed-in account goes away, whatever screen is open.
class SessionChangeTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // Quick replies live in one process-wide memory store keyed by account; with no composer
    // open to hear the sign-out, they must still be gone once the account has left.
    void signOutForgetsTheQuickReplies() {
        SigninFixture fx;
        await(fx.auth().signInWithPassword(fx.agentEmail, fx.agentPassword));
        KavelinRuntimeGate gate(KavelinBootstrapResult::supabaseReady(), QStringLiteral("/"), std::nullopt,
                                [](const KavelinGatedPageInputs &) { return new QWidget; });
        QVERIFY(spinUntil([&gate]() { return gate.shown() == KavelinRuntimeGate::Shown::page; }));

        const auto store = createQuickRepliesCacheStore();
        const QString scope = QStringLiteral("user:agent|ws:w1");
        store->write(scope, QuickReplyRows{Json{{"id", "r1"}, {"shortcut", "merci"}}});
        QVERIFY(store->read(scope));

        await(fx.auth().signOut());
        // With no session the gate waits for one a few times on the clock before it shows the form.
        QVERIFY(spinUntil([&]() {
            fx.clock.advance(KavelinRuntimeGate::sessionWaitMicros);
            return gate.shown() == KavelinRuntimeGate::Shown::signIn;
        }));
        QCOMPARE(gate.revocations(), 1);
        QVERIFY(!store->read(scope));
    }

    // A wait for a session that began before a sign-in and a sign-out runs out first: the form
    // waits for the end of the wait the sign-out began.
    void onlyTheNewestWaitForASessionShowsTheForm() {
        SigninFixture fx;
        const auto steps = [&](int waits) {
            for (int i = 0; i < waits; ++i) {
                fx.clock.advance(KavelinRuntimeGate::sessionWaitMicros);
                QCoreApplication::processEvents();
            }
        };
        KavelinRuntimeGate gate(KavelinBootstrapResult::supabaseReady(), QStringLiteral("/"), std::nullopt,
                                [](const KavelinGatedPageInputs &) { return new QWidget; });
        QCOMPARE(gate.shown(), KavelinRuntimeGate::Shown::loading);
        steps(KavelinRuntimeGate::sessionWaits / 2);
        await(fx.auth().signInWithPassword(fx.agentEmail, fx.agentPassword));
        QVERIFY(spinUntil([&gate]() { return gate.shown() == KavelinRuntimeGate::Shown::page; }));
        await(fx.auth().signOut());
        QCOMPARE(gate.shown(), KavelinRuntimeGate::Shown::loading);
        steps(KavelinRuntimeGate::sessionWaits / 2 + 1); // the first wait has run out
        QCOMPARE(gate.shown(), KavelinRuntimeGate::Shown::loading);
        QVERIFY(spinUntil([&]() {
            fx.clock.advance(KavelinRuntimeGate::sessionWaitMicros);
            return gate.shown() == KavelinRuntimeGate::Shown::signIn;
        }));
    }

    // The steps a subsystem installs belong to the root it ran in: a later root (the next test,
    // a second sign-in flow) runs none of them, so none reaches an ended root's objects.
    void aLaterRootRunsNoneOfTheEarlierSessionSteps() {
        int revoked = 0;
        int synchronized = 0;
        int cleared = 0;
        {
            TestServices first;
            session_hooks::setRevokeNotifications([&revoked]() -> Task<void> {
                ++revoked;
                co_return;
            });
            session_hooks::setSynchronizeMessagePages([&synchronized](QString) -> Task<bool> {
                ++synchronized;
                co_return false;
            });
            session_hooks::setClearAccessMemo([&cleared]() { ++cleared; });
            await(session_hooks::revokeNotifications());
            QCOMPARE(await(session_hooks::synchronizeMessagePages(QStringLiteral("actor"))), false);
            session_hooks::clearAccessMemo();
            QCOMPARE(revoked + synchronized + cleared, 3);
        }
        TestServices second;
        await(session_hooks::revokeNotifications());
        QCOMPARE(await(session_hooks::synchronizeMessagePages(QStringLiteral("actor"))), true); // nothing to hand over
        session_hooks::clearAccessMemo();
        QCOMPARE(revoked, 1);
        QCOMPARE(synchronized, 1);
        QCOMPARE(cleared, 1);
    }
};

KAVELIN_TEST(SessionChangeTest)
#include "session_change_test.moc"
