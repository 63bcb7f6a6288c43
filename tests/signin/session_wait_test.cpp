#include "support/async_test.h"
#include "support/prompting_keychain.h"
#include "support/test_registry.h"

#include "app_services/session_keychain.h"

#include "plugin_api/secure_storage.h"
#include "runtime/diagnostics/debug_log.h"
#include "product/kavelin_runtime_gate.h"
#include "signin_fixture.h"

#include <QHash>
#include <QScopeGuard>
#include <QTest>

using namespace kavelin::shell;

namespace {

// A keychain that answers its reads `delayMicros` late on the clock, as a slow or absent
// Secret Service does.
class SlowKeychain final : public SecureStorage {
public:
    SlowKeychain(Clock &clock, qint64 delayMicros) : _clock(clock), _delayMicros(delayMicros) {}

    Task<std::optional<QString>> read(const QString &key) override {
        if (_delayMicros > 0) co_await _clock.sleep(_delayMicros);
        const auto found = _values.constFind(key);
        co_return found == _values.constEnd() ? std::nullopt : std::optional<QString>(*found);
    }
    Task<bool> write(const QString &key, const QString &value) override {
        _values.insert(key, value);
        co_return true;
    }
    Task<bool> remove(const QString &key) override {
        _values.remove(key);
        co_return true;
    }

    void setDelay(qint64 micros) { _delayMicros = micros; }
    bool holds(const QString &key) const { return _values.contains(key); }

private:
    Clock &_clock;
    qint64 _delayMicros;
    QHash<QString, QString> _values;
};

const QString kSessionKey = QStringLiteral("kavelin.auth.session");

// The fixture's client made again on `storage`, as a start of the program makes it.
void restartClientOn(SigninFixture &fx, std::shared_ptr<SecureStorage> storage) {
    delete supabase::SupabaseClient::shared();
    supabase::ClientOptions options;
    options.url = fx.server->url();
    options.publishableKey = fx.server->publishableKey();
    options.clock = &fx.clock;
    options.sessionStorage = std::move(storage);
    options.sessionStorageKey = kSessionKey;
    supabase::SupabaseClient::initialize(options);
}

KavelinRuntimeGate *gateOn(std::unique_ptr<KavelinRuntimeGate> &gate) {
    gate = std::make_unique<KavelinRuntimeGate>(KavelinBootstrapResult::supabaseReady(), QStringLiteral("/"), std::nullopt,
                                                [](const KavelinGatedPageInputs &) { return new QWidget; });
    return gate.get();
}

// Lets queued events run with the clock standing still.
void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

} // namespace

// How long the gate in front of every page waits before it shows the sign-in page: only for the
// stored session's read, never for time to pass.
class SessionWaitTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // No stored session: the sign-in page at once, with the clock standing still.
    void noStoredSessionShowsTheSignInPageAtOnce() {
        SigninFixture fx;
        restartClientOn(fx, std::make_shared<SlowKeychain>(fx.clock, 0));
        std::unique_ptr<KavelinRuntimeGate> gate;
        gateOn(gate);
        QVERIFY(spinUntil([&]() { return gate->shown() == KavelinRuntimeGate::Shown::signIn; }));
        settle();
        QCOMPARE(gate->shown(), KavelinRuntimeGate::Shown::signIn);
    }

    // A sign-out leads to the sign-in page at once, whatever page was open.
    void signOutShowsTheSignInPageAtOnce() {
        SigninFixture fx;
        std::unique_ptr<KavelinRuntimeGate> gate;
        gateOn(gate);
        await(fx.auth().signInWithPassword(fx.agentEmail, fx.agentPassword));
        QVERIFY(spinUntil([&]() { return gate->shown() == KavelinRuntimeGate::Shown::page; }));
        await(fx.auth().signOut());
        QVERIFY(spinUntil([&]() { return gate->shown() == KavelinRuntimeGate::Shown::signIn; }));
        QCOMPARE(gate->revocations(), 1);
    }

    // A slow keychain holds the gate on its loading page, never on the sign-in page, until the
    // stored session is read; then the page opens.
    void aSlowKeychainIsWaitedFor() {
        SigninFixture fx;
        auto keychain = std::make_shared<SlowKeychain>(fx.clock, 0);
        restartClientOn(fx, keychain);
        await(fx.auth().signInWithPassword(fx.agentEmail, fx.agentPassword));
        QVERIFY(spinUntil([&]() { return keychain->holds(kSessionKey); }));

        keychain->setDelay(KavelinRuntimeGate::storedSessionWaitMicros / 2);
        restartClientOn(fx, keychain);
        std::unique_ptr<KavelinRuntimeGate> gate;
        gateOn(gate);
        settle();
        QCOMPARE(gate->shown(), KavelinRuntimeGate::Shown::loading);
        fx.clock.advance(KavelinRuntimeGate::storedSessionWaitMicros / 2);
        QVERIFY(spinUntil([&]() { return gate->shown() == KavelinRuntimeGate::Shown::page; }));
    }

    // A keychain that answers after the longest wait: the sign-in page shows meanwhile, and the
    // session it reads at last still opens the page.
    void aKeychainLaterThanTheWaitStillOpensThePage() {
        SigninFixture fx;
        auto keychain = std::make_shared<SlowKeychain>(fx.clock, 0);
        restartClientOn(fx, keychain);
        await(fx.auth().signInWithPassword(fx.agentEmail, fx.agentPassword));
        QVERIFY(spinUntil([&]() { return keychain->holds(kSessionKey); }));

        keychain->setDelay(3 * KavelinRuntimeGate::storedSessionWaitMicros);
        restartClientOn(fx, keychain);
        std::unique_ptr<KavelinRuntimeGate> gate;
        gateOn(gate);
        settle();
        QCOMPARE(gate->shown(), KavelinRuntimeGate::Shown::loading);
        fx.clock.advance(KavelinRuntimeGate::storedSessionWaitMicros);
        QVERIFY(spinUntil([&]() { return gate->shown() == KavelinRuntimeGate::Shown::signIn; }));
        fx.clock.advance(2 * KavelinRuntimeGate::storedSessionWaitMicros);
        QVERIFY(spinUntil([&]() { return gate->shown() == KavelinRuntimeGate::Shown::page; }));
    }

    // A keychain prompt (no default collection yet) never holds the sign-in: the page opens
    // while it is up. Cancelled, it is not raised again in the run: a refresh keeps the session
    // in memory only.
    void aKeychainPromptNeverHoldsTheSignIn() {
        SigninFixture fx;
        auto keychain = std::make_shared<PromptingKeychain>();
        const auto answerAll = qScopeGuard([&]() { keychain->cancelAll(); });
        restartClientOn(fx, SessionKeychain::over(keychain));
        std::unique_ptr<KavelinRuntimeGate> gate;
        gateOn(gate);
        QVERIFY(spinUntil([&]() { return gate->shown() == KavelinRuntimeGate::Shown::signIn; }));
        auto signingIn = fx.auth().signInWithPassword(fx.agentEmail, fx.agentPassword);
        QVERIFY(spinUntil([&]() { return gate->shown() == KavelinRuntimeGate::Shown::page; }, 10000));
        QVERIFY(keychain->promptOpen());
        keychain->answer(false);
        const QString before = fx.auth().currentSession()->accessToken;
        fx.clock.advance(1'000'000);
        await(fx.auth().refreshSession());
        QVERIFY(fx.signedIn());
        QVERIFY(fx.auth().currentSession()->accessToken != before);
        QCOMPARE(keychain->prompts(), 1);
        QVERIFY(!keychain->holds(kSessionKey));
        QCOMPARE(gate->shown(), KavelinRuntimeGate::Shown::page);
    }

    // An authentication event that leaves the agent signed out (the initial session, a refresh
    // asked for) keeps the sign-in page as it is, with what was typed in it.
    void theSignInPageStaysThroughAnEventThatChangesNothing() {
        SigninFixture fx;
        std::unique_ptr<KavelinRuntimeGate> gate;
        gateOn(gate);
        QVERIFY(spinUntil([&]() { return gate->shown() == KavelinRuntimeGate::Shown::signIn; }));
        settle();
        const QPointer<QWidget> form = gate->current();
        gate->refreshSessionState();
        settle();
        QCOMPARE(gate->shown(), KavelinRuntimeGate::Shown::signIn);
        QVERIFY(form);
        QCOMPARE(gate->current(), form.data());
    }

    // A wait for the stored session that began before a sign-in and a sign-out runs out first:
    // the form waits for the end of the wait the sign-out began.
    void onlyTheNewestWaitForASessionShowsTheForm() {
        SigninFixture fx;
        restartClientOn(fx, std::make_shared<SlowKeychain>(fx.clock, 4 * KavelinRuntimeGate::storedSessionWaitMicros));
        const qint64 half = KavelinRuntimeGate::storedSessionWaitMicros / 2;
        std::unique_ptr<KavelinRuntimeGate> gate;
        gateOn(gate);
        QCOMPARE(gate->shown(), KavelinRuntimeGate::Shown::loading);
        fx.clock.advance(half);
        settle();
        await(fx.auth().signInWithPassword(fx.agentEmail, fx.agentPassword));
        QVERIFY(spinUntil([&]() { return gate->shown() == KavelinRuntimeGate::Shown::page; }));
        await(fx.auth().signOut());
        settle();
        QCOMPARE(gate->shown(), KavelinRuntimeGate::Shown::loading);
        fx.clock.advance(half + 1000); // the first wait has run out
        settle();
        QCOMPARE(gate->shown(), KavelinRuntimeGate::Shown::loading);
        fx.clock.advance(half);
        QVERIFY(spinUntil([&]() { return gate->shown() == KavelinRuntimeGate::Shown::signIn; }));
    }
};

KAVELIN_TEST(SessionWaitTest)
#include "session_wait_test.moc"
