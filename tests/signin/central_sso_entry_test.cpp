#include "support/test_registry.h"

#include "signin_fixture.h"

#include "runtime/async/shared_completion.h"
#include "sso/kavelin_central_sso_entry_controller.h"

#include <QTest>

namespace {

Task<bool> answerOf(SharedCompletion<bool> answer) {
    co_return co_await answer;
}

} // namespace

// The "Continuer avec Norvane" block: one browser opening at a time under a 15 s watchdog; an
// answer of an attempt that already ended (watchdog, disabling) changes nothing.
class CentralSsoEntryTest final : public QObject {
    Q_OBJECT

private slots:
    void anAttemptEndsOnceItsBrowserAnswers_data() {
        QTest::addColumn<bool>("disableFirst"); // the block is disabled before the browser answers
        QTest::addColumn<bool>("browserOpens");
        QTest::addColumn<bool>("failed");
        QTest::newRow("opened") << false << true << false;
        QTest::newRow("not opened") << false << false << true;
        QTest::newRow("not opened after disabling") << true << false << false;
    }

    void anAttemptEndsOnceItsBrowserAnswers() {
        QFETCH(bool, disableFirst);
        QFETCH(bool, browserOpens);
        QFETCH(bool, failed);
        SigninFixture fx;
        QList<SharedCompletion<bool>> answers;
        browser::setOpener([&](QUrl) {
            answers.append(SharedCompletion<bool>());
            return answerOf(answers.last());
        });
        KavelinCentralSsoEntryController controller(true, QStringLiteral("/inbox"), seconds(15), &fx.clock);
        controller.openCentralLogin();
        QVERIFY(controller.opening());
        controller.openCentralLogin(); // one opening at a time
        QCOMPARE(answers.size(), 1);
        if (disableFirst) controller.setEnabled(false);
        answers.first().complete(browserOpens);
        QVERIFY(!controller.opening());
        QCOMPARE(controller.failed(), failed);
        // The watchdog of an attempt that ended never fires later.
        fx.clock.advance(seconds(30));
        QCOMPARE(controller.failed(), failed);
    }

    void aLateAnswerLeavesTheNextAttemptRunning_data() {
        QTest::addColumn<bool>("lateAnswer");
        QTest::newRow("opened late") << true;
        QTest::newRow("refused late") << false;
    }

    void aLateAnswerLeavesTheNextAttemptRunning() {
        QFETCH(bool, lateAnswer);
        SigninFixture fx;
        QList<SharedCompletion<bool>> answers;
        browser::setOpener([&](QUrl) {
            answers.append(SharedCompletion<bool>());
            return answerOf(answers.last());
        });
        KavelinCentralSsoEntryController controller(true, QStringLiteral("/inbox"), seconds(15), &fx.clock);
        controller.openCentralLogin();
        fx.clock.advance(seconds(15) - 1);
        QVERIFY(controller.opening());
        fx.clock.advance(1);
        QVERIFY(!controller.opening());
        QVERIFY(controller.failed());
        // The agent tries again; then the first browser answers.
        controller.openCentralLogin();
        QCOMPARE(answers.size(), 2);
        QVERIFY(controller.opening());
        QVERIFY(!controller.failed());
        answers[0].complete(lateAnswer);
        QVERIFY(controller.opening());
        QVERIFY(!controller.failed());
        // The second attempt keeps its own watchdog.
        fx.clock.advance(seconds(15));
        QVERIFY(!controller.opening());
        QVERIFY(controller.failed());
    }
};

KAVELIN_TEST(CentralSsoEntryTest)
#include "central_sso_entry_test.moc"
