#include "support/test_registry.h"
#include "inbox_route_fixture.h"

#include <QTest>

namespace switchtest {
using namespace inboxroute;
using SwitchFixture = InboxRouteFixture;
} // namespace switchtest

// A workspace switch in the program's own road (the access gate reads the decision again and
// builds a new inbox page): the new list paints what this agent's window cache holds for that
// workspace before the backend answers any list read.
class WorkspaceSwitchTest final : public QObject {
    Q_OBJECT
private slots:
    void theNewListPaintsTheCacheBeforeTheBackendAnswers_data() {
        QTest::addColumn<QStringList>("before"); // the workspaces opened before, in order
        QTest::addColumn<QString>("target");
        QTest::newRow("a workspace not opened yet") << QStringList{switchtest::kDouala} << switchtest::kYaounde;
        QTest::newRow("back to a workspace opened before")
            << QStringList{switchtest::kDouala, switchtest::kYaounde} << switchtest::kDouala;
    }
    void theNewListPaintsTheCacheBeforeTheBackendAnswers() {
        using namespace switchtest;
        QFETCH(QStringList, before);
        QFETCH(QString, target);
        SwitchFixture f;
        QVERIFY(f.start(before.first()));
        QVERIFY(f.settle(before.first()));
        for (const QString &workspace : before.mid(1)) QVERIFY(f.switchAndSettle(workspace));

        f.holdListReads();
        f.gate->controller()->changeWorkspace(target);
        QVERIFY2(spinUntil([&]() { return !SwitchFixture::listed(f.screen(target)).isEmpty(); }),
                 "the list stayed empty while the backend did not answer");
        KavelinMatureWorkspacePage *page = f.screen(target);
        QVERIFY(!page->controller()->loading);
        const QSet<QString> own = f.conversationsOf(target);
        for (const QString &id : SwitchFixture::listed(page)) QVERIFY2(own.contains(id), qPrintable(id));

        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
        QDir().mkpath(dir);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        QVERIFY(f.window.grab().save(dir + QStringLiteral("/workspace-switch-") + tag + QStringLiteral(".png")));
    }

    // Back to a workspace opened before, while the backend answers no list read: each row painted
    // from the cache is the row that workspace showed (its title, phone line and labels), and the
    // channel pills are the ones it showed, never a channel it has no row of.
    void cachedRowsAreTheRowsTheWorkspaceShowed() {
        using namespace switchtest;
        SwitchFixture f;
        QVERIFY(f.start(kDouala));
        QVERIFY(f.settle(kDouala));
        QHash<QString, QString> shown;
        QStringList pills;
        QVERIFY(spinUntil([&]() {
            KavelinMatureWorkspacePage *page = f.screen(kDouala);
            if (!page) return false;
            shown = SwitchFixture::rowTexts(page);
            pills = SwitchFixture::pillTexts(page);
            return !shown.isEmpty() && !pills.isEmpty() && !pills.join(QString()).contains(QStringLiteral("…"));
        }));
        QVERIFY(f.switchAndSettle(kYaounde));

        f.holdListReads();
        f.gate->controller()->changeWorkspace(kDouala);
        QVERIFY(spinUntil([&]() { return !SwitchFixture::listed(f.screen(kDouala)).isEmpty(); }));
        KavelinMatureWorkspacePage *page = f.screen(kDouala);
        const QHash<QString, QString> restored = SwitchFixture::rowTexts(page);
        QCOMPARE(restored.size(), shown.size());
        for (auto it = restored.cbegin(); it != restored.cend(); ++it) {
            QVERIFY2(shown.contains(it.key()), qPrintable(it.key()));
            QCOMPARE(it.value(), shown.value(it.key()));
        }
        QCOMPARE(SwitchFixture::pillTexts(page), pills);

        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
        QDir().mkpath(dir);
        for (const KavelinThemeMode look : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            f.themes.setMode(look);
            QCoreApplication::processEvents();
            QVERIFY(f.window.grab().save(dir + QStringLiteral("/workspace-switch-back-cached-") + kavelinThemeModeName(look) +
                                         QStringLiteral(".png")));
        }
    }

    // A colleague's row painted before the agents list arrives names its assignee when an earlier
    // read of this workspace's agents named them, and otherwise waits ("…"): it never reads
    // "Agent assigné", which would pass for a name.
    void aRowNamesItsAssigneeBeforeTheAgentsArrive_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<bool>("remembered");
        QTest::newRow("back to a workspace whose agents were read")
            << QStringList{switchtest::kDouala, switchtest::kYaounde} << true;
        QTest::newRow("a workspace whose agents were never read") << QStringList{switchtest::kYaounde} << false;
    }
    void aRowNamesItsAssigneeBeforeTheAgentsArrive() {
        using namespace switchtest;
        QFETCH(QStringList, before);
        QFETCH(bool, remembered);
        SwitchFixture f;
        QVERIFY(f.start(before.first()));
        QVERIFY(f.settle(before.first()));
        QHash<QString, QString> named; // what the first visit showed once its agents were read
        if (remembered) {
            QVERIFY(spinUntil([&]() {
                KavelinMatureWorkspacePage *page = f.screen(kDouala);
                if (!page || !page->controller()->agentsRead) return false;
                named = SwitchFixture::agentLabels(page);
                return !named.isEmpty();
            }));
        }
        for (const QString &workspace : before.mid(1)) QVERIFY(f.switchAndSettle(workspace));

        f.holdWorkspaceActions();
        if (remembered) f.holdListReads(); // the list comes from the cache alone
        f.gate->controller()->changeWorkspace(kDouala);
        QVERIFY(spinUntil([&]() { return !SwitchFixture::listed(f.screen(kDouala)).isEmpty(); }));
        KavelinMatureWorkspacePage *page = f.screen(kDouala);
        QVERIFY(!page->controller()->agentsRead);
        const QHash<QString, QString> shown = SwitchFixture::agentLabels(page);
        QVERIFY(!shown.isEmpty());
        int compared = 0;
        for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
            QVERIFY2(it.value() != QStringLiteral("Agent assigné"), qPrintable(it.key()));
            if (remembered && named.contains(it.key())) {
                QCOMPARE(it.value(), named.value(it.key()));
                ++compared;
            } else {
                QVERIFY2(it.value() == QStringLiteral("…") || isKavelinVisibleAssignmentText(it.value()),
                         qPrintable(it.value()));
            }
        }
        if (remembered) QVERIFY(compared > 0);
    }
};

KAVELIN_TEST(WorkspaceSwitchTest)

#include "workspace_switch_test.moc"
