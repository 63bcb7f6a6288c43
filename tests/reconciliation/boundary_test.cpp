#include "support/test_registry.h"

#include "reconciliation_fixture.h"

#include "reconciliation/brissel_global_monitor.h"
#include "reconciliation/qvtr_reconciliation_boundary.h"
#include "plugin_api/memory/memory_preferences_store.h"

#include <QTest>

using namespace kavelin::reconciliation;
using namespace reconciliationtest;
using namespace Qt::StringLiterals;

namespace boundarytest {

// The seeded stand-in and a conversation list wrapped in the boundary, on the inbox page.
struct Boundary {
    Backend b;
    LeasedWindow w;
    std::shared_ptr<MemoryPreferencesStore> preferences = std::make_shared<MemoryPreferencesStore>();
    QPointer<QvtrReconciliationBoundary> boundary;
    QPointer<BrisselGlobalMonitor> monitor;
    QStringList opened;
    QStringList ids;
    bool underMonitor = false;

    QvtrReconciliationBoundary *make() {
        QvtrBoundaryDependencies deps;
        deps.backend = b.backend();
        deps.foreground = &w.foreground;
        deps.preferences = preferences;
        return new QvtrReconciliationBoundary(new QLabel(u"liste"_s), {ids, u"liste-1"_s, QString::fromLatin1(kDouala), true},
                                              [this](QString id) { opened.append(id); }, seconds(300), deps);
    }
    bool start(int conversations = 230) {
        if (!b.start()) return false;
        ids = b.conversations(conversations);
        w.open([this]() -> QWidget * {
            boundary = make();
            if (!underMonitor) return boundary;
            BrisselMonitorDependencies deps;
            deps.backend = b.backend();
            deps.foreground = &w.foreground;
            monitor = new BrisselGlobalMonitor(boundary, {}, QString::fromLatin1(kDouala), seconds(10), deps);
            return monitor;
        });
        return boundary != nullptr;
    }
    bool idle() {
        settle();
        return spinUntil([this] { return !boundary || !boundary->isChecking(); });
    }
    // Time passes in the boundary's 5 s steps.
    bool pass(qint64 micros) {
        for (qint64 done = 0; done < micros; done += seconds(5)) {
            b.clock.advance(seconds(5));
            if (!idle()) return false;
        }
        return true;
    }
    int checks() const { return b.callsTo("kavelin_qvtr_reconciliation_v2"); }
    QString closeText() const {
        auto *button = boundary->card() ? boundary->card()->findChild<QAbstractButton *>(u"qvtr-card-dismiss"_s) : nullptr;
        return button ? button->text() : QString();
    }
};

} // namespace boundarytest

// The QVTR boundary around a conversation list: its wait, its chunked check, the card, the
// snooze kept in the preferences, the open check, sign-out and its standing down under the monitor.
class BoundaryTest final : public QObject {
    Q_OBJECT
private slots:
    // 300 s after insertion the loaded rows go to the backend in chunks of 100; the card shows the
    // first issue with the count of flagged contacts.
    void checksTheLoadedRowsAfterItsWait() {
        boundarytest::Boundary t;
        QVERIFY(t.start());
        QVERIFY(t.ids.size() > 200);
        QVERIFY(t.pass(seconds(295)));
        QCOMPARE(t.checks(), 0);
        QVERIFY(t.pass(seconds(5)));
        QCOMPARE(t.checks(), int((t.ids.size() + 99) / 100));
        QVERIFY(t.boundary->isCardShown());
        const int flagged = int(t.boundary->warnings().size());
        QVERIFY(flagged >= 3);
        QCOMPARE(t.closeText(), QStringLiteral("Plus tard (%1 contacts)").arg(flagged));
        QCOMPARE(QvtrReconciliationBoundary::currentHolder(), t.boundary.data());
        // A warning whose conversation left the list (a filter change) is gone after the next check.
        const QString first = t.boundary->warnings().first().conversationId;
        QStringList fewer = t.ids;
        fewer.removeAll(first);
        t.boundary->setInputs({fewer, u"liste-filtre"_s, QString::fromLatin1(kDouala), true});
        QVERIFY(!t.boundary->isCardShown());
        QVERIFY(t.pass(seconds(300)));
        QVERIFY(t.boundary->isCardShown());
        for (const QvtrReconciliationIssue &issue : t.boundary->warnings()) QVERIFY(issue.conversationId != first);
    }

    // Inside the Brissel monitor the boundary never asks and never shows.
    void standsDownInsideTheMonitor() {
        boundarytest::Boundary t;
        t.underMonitor = true;
        QVERIFY(t.start(20));
        QVERIFY(t.pass(seconds(320)));
        QCOMPARE(t.checks(), 0);
        QVERIFY(!t.boundary->isCardShown());
    }

    // "Plus tard" stores the end of the delay; a boundary made again 10 minutes later waits for it.
    void snoozeSurvivesARestart() {
        boundarytest::Boundary t;
        QVERIFY(t.start(40));
        QVERIFY(t.pass(seconds(300)));
        QVERIFY(t.boundary->isCardShown());
        const Instant closedAt = t.b.clock.now();
        t.boundary->dismiss();
        QVERIFY(!t.boundary->isCardShown());
        QVERIFY(!QvtrReconciliationBoundary::currentHolder());
        const QString user = t.b.backend().userId().value();
        const QString key = u"qvtr_warning_snooze_v1:"_s + user + u':' + QString::fromLatin1(kDouala);
        QCOMPARE(t.preferences->getInt(key), std::optional<qint64>(closedAt.plusMicros(seconds(1800)).millis()));
        // The program starts again ten minutes later, with the same preferences.
        boundarytest::Boundary restarted;
        restarted.preferences = t.preferences;
        restarted.b.clock.setNow(closedAt.plusMicros(seconds(600)));
        QVERIFY(restarted.start(40));
        QCOMPARE(restarted.boundary->nextCheck(), closedAt.plusMicros(seconds(1800)));
        QVERIFY(restarted.pass(seconds(1195)));
        QCOMPARE(restarted.checks(), 0);
        QVERIFY(restarted.pass(seconds(10)));
        QVERIFY(restarted.checks() >= 1);
    }

    void storedSnooze_data() {
        QTest::addColumn<qint64>("storedAhead"); // µs after now
        QTest::addColumn<qint64>("firstCheck");
        QTest::newRow("none ahead: the wait") << -seconds(60) << seconds(300);
        QTest::newRow("later than the wait") << seconds(900) << seconds(900);
        QTest::newRow("beyond one snooze: clamped") << seconds(7200) << seconds(1800);
    }
    void storedSnooze() {
        QFETCH(qint64, storedAhead);
        QFETCH(qint64, firstCheck);
        boundarytest::Boundary t;
        QVERIFY(t.b.start());
        const QString user = t.b.backend().userId().value();
        QvtrWarningSnooze::save(t.preferences.get(), user, QString::fromLatin1(kDouala), t.b.clock.now().plusMicros(storedAhead));
        t.ids = t.b.conversations(10);
        std::unique_ptr<QvtrReconciliationBoundary> boundary(t.make());
        QCOMPARE(boundary->nextCheck(), t.b.clock.now().plusMicros(firstCheck));
    }

    // "Ouvrir la conversation" when the check no longer lists it: nothing opens, and the warning
    // is still put off for 30 minutes.
    void openChecksFirst() {
        boundarytest::Boundary t;
        QVERIFY(t.start(40));
        QVERIFY(t.pass(seconds(300)));
        QVERIFY(t.boundary->isCardShown());
        const QString first = t.boundary->warnings().first().conversationId;
        t.b.removeIssue(first);
        auto opening = t.boundary->open();
        QVERIFY(t.idle());
        QVERIFY(t.opened.isEmpty());
        QVERIFY(!t.boundary->isCardShown());
        QCOMPARE(t.boundary->nextCheck(), t.b.clock.now().plusMicros(seconds(1800)));
        // Listed: it opens, and is put off as well (the next 5 s tick after the delay checks).
        QVERIFY(t.pass(seconds(1800) + seconds(5)));
        QVERIFY(t.boundary->isCardShown());
        const QString next = t.boundary->warnings().first().conversationId;
        auto openingNext = t.boundary->open();
        QVERIFY(t.idle());
        QCOMPARE(t.opened, QStringList{next});
        QVERIFY(!t.boundary->isCardShown());
    }

    // Signing out removes the card at the authentication event; no check runs until a user is back.
    void signOutClears() {
        boundarytest::Boundary t;
        QVERIFY(t.start(40));
        QVERIFY(t.pass(seconds(300)));
        QVERIFY(t.boundary->isCardShown());
        await(t.b.client->auth().signOut());
        QVERIFY(spinUntil([&] { return !t.boundary->isCardShown(); }));
        t.b.server->clearRequests();
        QVERIFY(t.pass(seconds(900)));
        QCOMPARE(t.checks(), 0);
    }

    // A new list identity (the list restoring its place) starts the 300 s wait over.
    void listIdentityResets() {
        boundarytest::Boundary t;
        QVERIFY(t.start(40));
        QVERIFY(t.pass(seconds(200)));
        t.boundary->setInputs({t.ids, u"liste-2"_s, QString::fromLatin1(kDouala), true});
        QCOMPARE(t.boundary->nextCheck(), t.b.clock.now().plusMicros(seconds(300)));
        QVERIFY(t.pass(seconds(200)));
        QCOMPARE(t.checks(), 0);
    }
};

KAVELIN_TEST(BoundaryTest)
#include "boundary_test.moc"
