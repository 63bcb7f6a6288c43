#include "support/async_test.h"
#include "support/test_registry.h"

#include "message/chat/models/quick_reply_cache.h"
#include "runtime/diagnostics/debug_log.h"
#include "shell/kavelin_runtime_gate.h"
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
};

KAVELIN_TEST(SessionChangeTest)
#include "session_change_test.moc"
