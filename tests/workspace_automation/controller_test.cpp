/*
 * Checks how the controller orders and discards work when answers come late, twice, wrongly or
 * after its end. The script delays or rewrites a handler's answer, the fake clock decides when a
 * delayed answer is released, and the count of requests tells whether a call reached the server.
 * Watch records the change notifications, so a case can also show that a stale answer caused none.
 * In the delayed cases a test waits until a request has arrived before it starts the next or moves
 * the clock, since the order of arrival decides which delay a request gets.
 */
#include "automation_fixture.h"
#include "support/test_registry.h"

#include "automation/kavelin_workspace_automation_access.h"
#include "automation/kavelin_workspace_automation_controller.h"

#include <QTest>

using namespace automationtest;
using namespace kavelin::workspace_automation;

namespace controllertest {

using Controller = KavelinWorkspaceAutomationController;
inline constexpr const char *kEnabledPath = "/rest/v1/rpc/kavelin_workspace_automation_enabled_set_v1";
inline constexpr const char *kArchivePath = "/rest/v1/rpc/kavelin_workspace_automation_sequence_archive_v1";
const QString kSnapshot = QStringLiteral("kavelin_workspace_automation_snapshot_v2");
// One second in microseconds, the unit of the fake clock and of the script's delays.
constexpr qint64 kSecond = 1000 * 1000;

// Every notification, as "loading/saving/snapshot workspace".
struct Watch {
    QStringList seen;
    // The connection captures the address of this Watch, so it must not be copied or moved and has
    // to exist for as long as the controller can still notify.
    explicit Watch(Controller &controller) {
        QObject::connect(&controller, &Controller::changed, [this, &controller]() {
            // The flags print as 1 or 0, so "1/0/7f0c2f64" means loading, not saving, with a
            // snapshot present. The ids of Douala and Yaoundé share these first eight characters,
            // so the record cannot tell the two apart; compare the snapshot's full id for that.
            seen << QStringLiteral("%1/%2/%3")
                        .arg(controller.loading())
                        .arg(controller.saving())
                        .arg(controller.snapshot() ? controller.snapshot()->workspaceId.left(8) : QStringLiteral("-"));
        });
    }
};

void setEnabledInModel(AutomationFixture &fx, const char *workspace, bool enabled) {
    // Changes the server's table directly, without a request or a notification, so the controller
    // learns of it at its next load.
    fx.server->updateRows(
        QStringLiteral("kavelin_workspace_automation_settings"),
        [workspace](const Json &row) { return json::string(json::member(row, "workspace_id")) == QLatin1String(workspace); },
        Json{{"enabled", enabled}}, QStringLiteral("chat"));
}

} // namespace controllertest

using namespace controllertest;

// The controller drops every stale answer: a second selection, a double reload, disposal; it
// runs one change at a time behind the ready gate, keeps a change's failure apart from a load's
// and reloads after a change whose acknowledgement was refused.
class AutomationControllerTest final : public QObject {
    Q_OBJECT
private slots:
    void aSecondSelectionDropsTheFirstAnswer() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        Controller controller(*fx.repository);
        // Delays are used up in order of arrival: the first snapshot read waits two seconds, and
        // later ones are answered at once.
        fx.script->delays[kSnapshot] = {2 * kSecond};
        Task<void> first = controller.select(QString::fromLatin1(kDouala), true);
        // The first request must have arrived before the second selection, or the delay would fall
        // on Yaoundé.
        QVERIFY(spinUntil([&fx]() { return fx.requestsTo(kSnapshotPath) == 1; }));
        // The id is given in capitals to show that the controller brings it to lower case before
        // keeping it.
        await(controller.select(QString::fromLatin1(kYaounde).toUpper(), true));
        QCOMPARE(controller.workspaceId(), QString::fromLatin1(kYaounde));
        QCOMPARE(controller.snapshot()->workspaceId, QString::fromLatin1(kYaounde));
        // Begins after the second load is finished, so anything it records comes from the late
        // answer for Douala.
        Watch watch(controller);
        fx.clock.advance(2 * kSecond);
        await(std::move(first));
        QCOMPARE(controller.snapshot()->workspaceId, QString::fromLatin1(kYaounde));
        QVERIFY(!controller.loading());
        QCOMPARE(watch.seen, QStringList());
    }

    void aDoubleReloadKeepsTheSecondAnswer() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        Controller controller(*fx.repository);
        await(controller.select(QString::fromLatin1(kDouala), true));
        QVERIFY(controller.snapshot()->enabled);
        // The first reload waits two seconds and the second one, so their answers arrive in
        // reverse order.
        fx.script->delays[kSnapshot] = {2 * kSecond, kSecond};
        Watch watch(controller);
        Task<void> firstReload = controller.reload(); // answered with "enabled"
        // Request 1 was the selection, so this is the first reload's arrival; its answer must be
        // settled as enabled before the table changes below.
        QVERIFY(spinUntil([&fx]() { return fx.requestsTo(kSnapshotPath) == 2; }));
        setEnabledInModel(fx, kDouala, false);
        Task<void> secondReload = controller.reload(); // answered with "disabled"
        QVERIFY(spinUntil([&fx]() { return fx.requestsTo(kSnapshotPath) == 3; }));
        // After one second the later reload is answered, and after another the earlier one, which
        // now carries outdated content.
        fx.clock.advance(kSecond);
        await(std::move(secondReload));
        fx.clock.advance(kSecond);
        await(std::move(firstReload));
        QVERIFY(!controller.snapshot()->enabled);
        // Each reload announces its start, and the second one's answer ends the loading. The first
        // one's answer adds no fourth entry. The snapshot's id stays in the list because a reload
        // keeps the old snapshot while it waits.
        QCOMPARE(watch.seen, (QStringList{"1/0/7f0c2f64", "1/0/7f0c2f64", "0/0/7f0c2f64"}));
    }

    void anAnswerAfterDisposalChangesNothing() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        Controller controller(*fx.repository);
        fx.script->delays[kSnapshot] = {kSecond};
        Task<void> selecting = controller.select(QString::fromLatin1(kDouala), true);
        QVERIFY(spinUntil([&fx]() { return fx.requestsTo(kSnapshotPath) == 1; }));
        Watch watch(controller);
        // Disposed while the load is still under way, so the answer released below finds a
        // controller that has ended.
        controller.dispose();
        fx.clock.advance(kSecond);
        await(std::move(selecting));
        QVERIFY(!controller.snapshot());
        QVERIFY(controller.loading()); // frozen as it was when disposed
        QCOMPARE(watch.seen, QStringList());
        // The task still completes, but the request count stays at 1: a disposed controller asks
        // for nothing.
        await(controller.reload());
        QCOMPARE(fx.requestsTo(kSnapshotPath), 1);
    }

    void anUnchangedSelectionDoesNothing() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        Controller controller(*fx.repository);
        await(controller.select(QString::fromLatin1(kDouala), true));
        const int scope = controller.scopeGeneration();
        // Blanks around the id and capitals are not a change, so the generation stays the same and
        // no second snapshot is read.
        await(controller.select(QStringLiteral(" %1 ").arg(QString::fromLatin1(kDouala).toUpper()), true));
        QCOMPARE(controller.scopeGeneration(), scope);
        QCOMPARE(fx.requestsTo(kSnapshotPath), 1);
        // Without the right, nothing is loaded.
        await(controller.select(QString::fromLatin1(kDouala), false));
        QVERIFY(!controller.snapshot());
        QCOMPARE(fx.requestsTo(kSnapshotPath), 1);
    }

    // Switching on needs a ready dispatcher and studio; switching off is always sent.
    void theReadyGate() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        Controller controller(*fx.repository);
        // Yaoundé is chosen because its snapshot comes with a dispatcher that is not ready, which
        // the next check makes sure of.
        await(controller.select(QString::fromLatin1(kYaounde), true));
        QVERIFY(!controller.snapshot()->dispatcherReady);
        // The gate drops the request quietly: the task ends normally and nothing reaches the
        // server.
        await(controller.setEnabled(true));
        QCOMPARE(fx.requestsTo(kEnabledPath), 0);
        await(controller.setEnabled(false));
        QCOMPARE(fx.requestsTo(kEnabledPath), 1);
        QCOMPARE(fx.requestsTo(kSnapshotPath), 2); // the reload that ends the change
        QVERIFY(!controller.saving() && !controller.changeError());
    }

    // These refusals leave the task as exceptions, which is why outcome can read them. An argument
    // error carries the argument's name in front; the workspace mismatch is a bare code.
    void sequenceActionRefusals_data() {
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("expected");
        QTest::newRow("delete") << QString::fromLatin1(kDouala) << "delete" << "action: AUTOMATION_ACTION_INVALID";
        QTest::newRow("another workspace") << QString::fromLatin1(kYaounde) << "archive" << "AUTOMATION_WORKSPACE_MISMATCH";
        QTest::newRow("archive") << QString::fromLatin1(kDouala) << "archive" << "ok";
    }
    void sequenceActionRefusals() {
        QFETCH(QString, workspace);
        QFETCH(QString, action);
        AutomationFixture fx;
        QVERIFY(fx.start());
        Controller controller(*fx.repository);
        await(controller.select(QString::fromLatin1(kDouala), true));
        // A copy of a real sequence, changed in its workspace alone, so nothing else can be the
        // cause of a refusal.
        KavelinWorkspaceAutomationSequence sequence = controller.snapshot()->sequences[0];
        sequence.workspaceId = workspace;
        QTEST(outcome(controller.sequenceAction(sequence, action)), "expected");
        // A request is expected only when both the action and the workspace are right; the other
        // rows must be refused before sending.
        QCOMPARE(fx.requestsTo(kArchivePath), action == QLatin1String("archive") && workspace == QLatin1String(kDouala) ? 1 : 0);
    }

    // A change's failure stays apart from the snapshot: refused acknowledgements are followed by
    // a reload, a refusal of the database is not.
    void changeFailures_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("ackOfAnotherWorkspace");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("snapshotReads");
        // Reads count the first load as well: 2 means that a reload followed the change, 1 that
        // none did.
        QTest::newRow("acknowledgement of another workspace") << "admin" << true << "AUTOMATION_MUTATION_ACK_INVALID" << 2;
        QTest::newRow("refused by the database") << "supervisor" << false << "42501" << 1;
        // An empty failure text stands for no change error.
        QTest::newRow("accepted") << "owner" << false << "" << 2;
    }
    void changeFailures() {
        QFETCH(QString, role);
        QFETCH(bool, ackOfAnotherWorkspace);
        AutomationFixture fx;
        // The temporary byte array lives until this whole statement is finished, so the pointer
        // stays good throughout start.
        QVERIFY(fx.start(role.toLatin1().constData()));
        Controller controller(*fx.repository);
        await(controller.select(QString::fromLatin1(kDouala), true));
        if (ackOfAnotherWorkspace)
            fx.script->rewrite[QStringLiteral("kavelin_workspace_automation_sequence_archive_v1")] = [](Json r) {
                // The answer stays well formed and names the wrong workspace, so it is the
                // controller's check of the acknowledgement that fails, not the database.
                r["workspace_id"] = kYaounde;
                return r;
            };
        // Here the failure does not leave the task; it is kept in changeError, apart from error,
        // which belongs to loading.
        await(controller.sequenceAction(controller.snapshot()->sequences[0], QStringLiteral("archive")));
        QTEST(Controller::failureCode(controller.changeError()), "failure");
        QVERIFY(!controller.error());
        QVERIFY(controller.snapshot().has_value());
        QVERIFY(!controller.saving() && !controller.loading());
        QTEST(fx.requestsTo(kSnapshotPath), "snapshotReads");
    }

    void aLoadFailureClearsTheSnapshot() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        Controller controller(*fx.repository);
        await(controller.select(QString::fromLatin1(kDouala), true));
        // A null where a boolean is required breaks the snapshot's format, so the load fails
        // although the server answered.
        fx.script->rewrite[kSnapshot] = [](Json r) {
            r["enabled"] = nullptr;
            return r;
        };
        await(controller.reload());
        QVERIFY(!controller.snapshot());
        QCOMPARE(Controller::failureCode(controller.error()), QStringLiteral("AUTOMATION_CONTRACT_INVALID"));
        // Further answers are correct again, which lets the last reload show that a good load
        // brings the snapshot back and clears the error.
        fx.script->rewrite.clear();
        await(controller.setEnabled(false)); // no snapshot: ignored
        QCOMPARE(fx.requestsTo(kEnabledPath), 0);
        await(controller.reload());
        QVERIFY(controller.snapshot() && !controller.error());
    }

    // The role is compared without regard to case but is not trimmed: "OWNER" passes and " admin"
    // does not. Either flag is enough without a managing role, and with no workspace the answer is
    // no.
    void accessRule_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("owner");
        QTest::addColumn<bool>("appOwner");
        QTest::addColumn<bool>("manages");
        QTest::newRow("no workspace") << false << "owner" << false << false << false;
        QTest::newRow("Admin") << true << "Admin" << false << false << true;
        QTest::newRow("OWNER") << true << "OWNER" << false << false << true;
        QTest::newRow("admin with blanks") << true << " admin" << false << false << false;
        QTest::newRow("member") << true << "member" << false << false << false;
        QTest::newRow("owner flag") << true << "member" << true << false << true;
        QTest::newRow("app-owner mode") << true << "agent" << false << true << true;
    }
    void accessRule() {
        QFETCH(bool, present);
        QFETCH(QString, role);
        QFETCH(bool, owner);
        QFETCH(bool, appOwner);
        std::optional<kavelin::access::KavelinWorkspaceContext> workspace;
        if (present) {
            // Without this the optional stays empty, so the role named in the "no workspace" row
            // has no effect.
            workspace.emplace();
            workspace->role = role;
            workspace->isOwner = owner;
            workspace->appOwnerMode = appOwner;
        }
        QTEST(canManageKavelinWorkspaceAutomation(workspace), "manages");
    }
};

KAVELIN_TEST(AutomationControllerTest)
#include "controller_test.moc"
