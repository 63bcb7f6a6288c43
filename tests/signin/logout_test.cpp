/*
 * Runs the logout service with recorded steps in place of the real ones, so that a test can see
 * which steps ran and in what order. The service receives its steps as a set of callbacks from
 * LogoutSteps, whose fields decide whether the sign-out removes the session, waits or throws. What
 * the service does next depends on the session that remains, and not on the exception alone.
 */
#include "support/test_registry.h"
#include "support/async_test.h"

#include "identity/kavelin_logout_service.h"
#include "runtime/async/shared_completion.h"
#include "runtime/clock/fake_clock.h"

#include <QStringList>
#include <QTest>
#include <stdexcept>

using namespace kavelin::identity;

namespace {

// The five steps of one logout, recorded in the order they ran; the sign-out can be held or fail.
struct LogoutSteps {
    QStringList ran;
    bool session = true;
    bool signOutRemovesSession = true;
    std::optional<QString> signOutFails;
    std::optional<SharedCompletion<void>> signOutHeld;

    // The callbacks hold this, so the steps have to outlive the service; each test declares them
    // first.
    KavelinLogoutService::Operations operations() {
        KavelinLogoutService::Operations ops;
        ops.mark = [this]() { ran << QStringLiteral("mark"); };
        ops.signOut = [this]() -> Task<void> {
            ran << QStringLiteral("signOut");
            // The session goes before the wait and before the throw, which makes it possible to
            // have a sign-out that fails although the session is already gone.
            if (signOutRemovesSession) session = false;
            if (signOutHeld) {
                // The copy lives in the coroutine's own frame, so the wait does not depend on the
                // optional member staying as it was.
                SharedCompletion<void> held = *signOutHeld;
                co_await held;
            }
            if (signOutFails) throw std::runtime_error(signOutFails->toStdString());
        };
        ops.hasSession = [this]() { return session; };
        ops.cleanUp = [this]() -> Task<void> {
            ran << QStringLiteral("cleanUp");
            co_return;
        };
        ops.after = [this]() -> Task<void> {
            ran << QStringLiteral("after");
            co_return;
        };
        return ops;
    }
};

// Runs the task to its end and turns its outcome into a text that can be compared; an empty one
// means that it did not throw.
QString failureOf(Task<void> task) {
    try {
        await(std::move(task));
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace

// Signing out: the steps in order, one logout at a time, and a logout that fails only while a
// session remains.
class LogoutTest final : public QObject {
    Q_OBJECT
private slots:
    void theStepsRunInOrder() {
        FakeClock clock;
        LogoutSteps steps;
        KavelinLogoutService service(steps.operations(), clock);
        QCOMPARE(failureOf(service.logout()), QString());
        QCOMPARE(steps.ran, (QStringList{QStringLiteral("mark"), QStringLiteral("signOut"), QStringLiteral("cleanUp"),
                                         QStringLiteral("after")}));
        QVERIFY(!service.inFlight());
    }

    void twoCallersShareTheLogoutInFlight() {
        FakeClock clock;
        LogoutSteps steps;
        steps.signOutHeld = SharedCompletion<void>();
        KavelinLogoutService service(steps.operations(), clock);
        Task<void> first = service.logout();
        Task<void> second = service.logout();
        QVERIFY(service.inFlight());
        // Nothing was awaited yet, so this shows that logout() runs at once up to the held
        // sign-out, and that the second call added no step.
        QCOMPARE(steps.ran, (QStringList{QStringLiteral("mark"), QStringLiteral("signOut")}));
        steps.signOutHeld->complete();
        QCOMPARE(failureOf(std::move(first)), QString());
        QCOMPARE(failureOf(std::move(second)), QString());
        QCOMPARE(steps.ran.count(QStringLiteral("signOut")), 1);
        QCOMPARE(steps.ran.count(QStringLiteral("after")), 1);
        // Over, so the next press starts a new one.
        steps.session = true;
        // The hold is still set but already completed, so this sign-out passes straight through
        // it.
        QCOMPARE(failureOf(service.logout()), QString());
        QCOMPARE(steps.ran.count(QStringLiteral("signOut")), 2);
    }

    // With the session gone, the error is dropped and the logout succeeds. With the session still
    // there, the sign-out's own error comes through, or KAVELIN_LOGOUT_INCOMPLETE if it threw
    // none.
    void aFailedSignOutGoesOnOnlyWhenNoSessionRemains_data() {
        QTest::addColumn<bool>("removesSession");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("failure");
        QTest::newRow("server unreachable, session already gone") << true << true << QString();
        QTest::newRow("fails with the session still there") << false << true << QStringLiteral("réseau coupé");
        QTest::newRow("returns but the session stays") << false << false << QStringLiteral("KAVELIN_LOGOUT_INCOMPLETE");
    }
    void aFailedSignOutGoesOnOnlyWhenNoSessionRemains() {
        QFETCH(bool, removesSession);
        QFETCH(bool, fails);
        QFETCH(QString, failure);
        FakeClock clock;
        LogoutSteps steps;
        steps.signOutRemovesSession = removesSession;
        if (fails) steps.signOutFails = QStringLiteral("réseau coupé");
        KavelinLogoutService service(steps.operations(), clock);
        QCOMPARE(failureOf(service.logout()), failure);
        // A failed logout leaves the agent signed in: nothing is cleaned and no page opens.
        const bool finished = failure.isEmpty();
        QCOMPARE(steps.ran.contains(QStringLiteral("cleanUp")), finished);
        QCOMPARE(steps.ran.contains(QStringLiteral("after")), finished);
        // The mark comes before the sign-out, so it is made even when the logout then fails.
        QCOMPARE(steps.ran.first(), QStringLiteral("mark"));
    }
};

KAVELIN_TEST(LogoutTest)
#include "logout_test.moc"
