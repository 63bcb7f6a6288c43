#include "support/test_registry.h"

#include "signin_fixture.h"

#include "runtime/async/shared_completion.h"
#include "sso/kavelin_central_sso_entry_controller.h"

#include <QTest>

namespace {

Task<bool> answerOf(SharedCompletion<bool> answer) {
    co_return co_await answer;
}

// The sign-in stand-in, a browser whose every opening waits for an answer of its own, and the
// block under a 15 s watchdog on the fixture's clock.
struct EntryFixture {
    SigninFixture fx;
    QList<SharedCompletion<bool>> answers;
    KavelinCentralSsoEntryController controller{true, QStringLiteral("/inbox"), seconds(15), &fx.clock};

    EntryFixture() {
        browser::setOpener([this](QUrl) {
            answers.append(SharedCompletion<bool>());
            return answerOf(answers.last());
        });
    }
};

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
        EntryFixture f;
        f.controller.openCentralLogin();
        QVERIFY(f.controller.opening());
        f.controller.openCentralLogin(); // one opening at a time
        QCOMPARE(f.answers.size(), 1);
        if (disableFirst) f.controller.setEnabled(false);
        f.answers.first().complete(browserOpens);
        QVERIFY(!f.controller.opening());
        QCOMPARE(f.controller.failed(), failed);
        // The watchdog of an attempt that ended never fires later.
        f.fx.clock.advance(seconds(30));
        QCOMPARE(f.controller.failed(), failed);
    }

    void aLateAnswerLeavesTheNextAttemptRunning_data() {
        QTest::addColumn<bool>("lateAnswer");
        QTest::newRow("opened late") << true;
        QTest::newRow("refused late") << false;
    }

    void aLateAnswerLeavesTheNextAttemptRunning() {
        QFETCH(bool, lateAnswer);
        EntryFixture f;
        f.controller.openCentralLogin();
        f.fx.clock.advance(seconds(15) - 1);
        QVERIFY(f.controller.opening());
        f.fx.clock.advance(1);
        QVERIFY(!f.controller.opening());
        QVERIFY(f.controller.failed());
        // The agent tries again; then the first browser answers.
        f.controller.openCentralLogin();
        QCOMPARE(f.answers.size(), 2);
        QVERIFY(f.controller.opening());
        QVERIFY(!f.controller.failed());
        f.answers[0].complete(lateAnswer);
        QVERIFY(f.controller.opening());
        QVERIFY(!f.controller.failed());
        // The second attempt keeps its own watchdog.
        f.fx.clock.advance(seconds(15));
        QVERIFY(!f.controller.opening());
        QVERIFY(f.controller.failed());
    }
};

KAVELIN_TEST(CentralSsoEntryTest)
#include "central_sso_entry_test.moc"
