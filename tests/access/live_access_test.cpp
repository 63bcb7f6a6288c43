#include "support/test_registry.h"

#include "access_fixture.h"

#include "access/live_product_access_boundary.h"
#include "access/session_state_coordinator.h"
#include "plugin_api/memory/manual_platform_streams.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "ui/foreground_state.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace kavelin::access;
using namespace kavelin::shell;
using namespace kavelin::ui;

namespace {

// The product-access answer the stand-in gives, changed by the test between polls.
struct ProductAccessScript {
    // This reason counts as not managed, so one allowed answer ends the polling; a case that needs
    // polling sets another answer first.
    Json answer = Json{{"allowed", true}, {"reason", "workspace_membership"}};
    // Read per request: one that arrives while this is true stays held, and setting it back to
    // false changes later requests only.
    bool hold = false;
    // The handler captures this and reads the fields at each request, so edits need no reinstall,
    // but the script must stay at one address while the server can call it.
    void install(standin::StandinServer &server) {
        server.onRpc(QString::fromLatin1(AccessBackend::productRpc), [this](const standin::Request &) {
            if (hold) return standin::Response::held();
            return standin::Response::json(answer);
        });
    }
};

// Member order matters: the boundary is declared last and so destroyed first, while the clock and
// foreground state it points to still exist.
struct LiveFixture {
    AccessBackend backend;
    ProductAccessScript script;
    std::shared_ptr<ManualAppLifecycle> lifecycle = std::make_shared<ManualAppLifecycle>();
    ForegroundState foreground{lifecycle};
    QLineEdit *field = nullptr;
    std::unique_ptr<LiveProductAccessBoundary> boundary;

    LiveFixture() {
        script.install(backend.server);
        backend.signIn(QStringLiteral("agent@kavelin.test"));
    }
    // Kept apart from the constructor so that a case can set the script before mounting sends the
    // first check. Until then the field and the boundary are null.
    void mount() {
        auto *ui = new QWidget;
        auto *layout = new QVBoxLayout(ui);
        field = new QLineEdit;
        layout->addWidget(field);
        LiveProductAccessBoundary::Dependencies dependencies;
        dependencies.clock = &backend.clock;
        dependencies.foreground = &foreground;
        boundary = std::make_unique<LiveProductAccessBoundary>(QStringLiteral("kavelin"), ui, dependencies);
        boundary->resize(400, 300);
        boundary->show();
    }
    // Counts requests as the server receives them, held ones included, so the count can rise
    // before the boundary has its answer.
    int checks() const { return backend.callsTo(AccessBackend::productRpc); }
    LiveProductAccessState value() const { return boundary->controller()->value(); }
    QString coverTitle() const {
        return boundary->findChild<QLabel *>(QStringLiteral("team-access-live-title"))->text();
    }
    // Makes one poll due if the controller is polling and none if it has stopped; the answer comes
    // later, so callers wait for it.
    void poll() { backend.clock.advance(LiveProductAccessController::pollIntervalMicros); }
};

} // namespace

class LiveAccessTest final : public QObject {
    Q_OBJECT
private slots:
    // The managed flag follows the reason, not the verdict: a managed row can be allowed or
    // refused. Rows that expect an error never reach the two flags.
    void decisionReading_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error"); // "" when read
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("managed");
        QTest::newRow("allowed") << QByteArray(R"({"allowed": true, "reason": "direct"})") << "" << true << false;
        QTest::newRow("one-row list") << QByteArray(R"([{"allowed": false, "reason": "product_not_allowed_by_access_profile"}])")
                                      << "" << false << true;
        QTest::newRow("access_active") << QByteArray(R"({"access_active": true, "reason": "zephyrel_tracking_only"})") << ""
                                       << true << true;
        // A null allowed counts as absent, so can_access decides and the answer reads as refused.
        QTest::newRow("null allowed, can_access") << QByteArray(R"({"allowed": null, "can_access": false, "reason": "sales_workspace_inheritance"})")
                                                  << "" << false << true;
        // Only a JSON boolean decides; the text "true" is treated as no decision at all.
        QTest::newRow("text true") << QByteArray(R"({"allowed": "true"})") << "access_decision_missing" << false << false;
        QTest::newRow("nothing") << QByteArray(R"({"reason": "x"})") << "access_decision_missing" << false << false;
        QTest::newRow("empty list") << QByteArray("[]") << "access_response_invalid" << false << false;
        QTest::newRow("text") << QByteArray(R"("ok")") << "access_response_invalid" << false << false;
    }
    void decisionReading() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        QFETCH(bool, allowed);
        QFETCH(bool, managed);
        try {
            // A row that expects an error but is read fails on the isEmpty check; a row that
            // expects a reading but throws fails on the code comparison, against "".
            const auto decision = LiveProductAccessDecision::fromRpc(*json::parse(answer));
            QVERIFY(error.isEmpty());
            QCOMPARE(decision.allowed, allowed);
            QCOMPARE(decision.managed, managed);
        } catch (const LiveProductAccessError &failure) {
            QCOMPARE(failure.code(), error);
        }
    }

    void unmanagedMemberIsCheckedOnceUnlessRefused() {
        LiveFixture f;
        f.mount();
        QTRY_COMPARE(f.checks(), 1);
        // The request is counted before its answer is handled, so the state is read only once the
        // check has ended.
        QTRY_VERIFY(!f.boundary->controller()->isInFlight());
        QCOMPARE(f.value(), LiveProductAccessState::visible);
        QVERIFY(!f.boundary->controller()->isPolling()); // the first answer ends the watching
        f.poll();
        f.poll();
        QCoreApplication::processEvents();
        QCOMPARE(f.checks(), 1);
        const Json sent = *f.backend.server.requestsTo(QStringLiteral("/rest/v1/rpc/product_access_can_access_product_v3")).first().json();
        QCOMPARE(json::string(sent["p_product_key"]), QStringLiteral("kavelin"));

        // A refusal hides the interface for a member who is not managed too, and is watched.
        SessionStateCoordinator::instance();
        f.script.answer = Json{{"allowed", false}, {"reason", "no_membership"}};
        // Polling has stopped, so advancing the clock would send nothing; only an explicit refresh
        // can bring the refusal in.
        f.boundary->controller()->refresh(false, true);
        QTRY_COMPARE(f.value(), LiveProductAccessState::revoked);
        QVERIFY(f.boundary->isBlocked());
        QVERIFY(!f.boundary->child()->isVisible());
        QCOMPARE(f.coverTitle(), QStringLiteral("Accès mis à jour"));
        QVERIFY(f.boundary->controller()->isPolling());
        // The reason is unchanged and only the verdict flips, which shows that for an unmanaged
        // member it is the refusal that keeps polling alive.
        f.script.answer = Json{{"allowed", true}, {"reason", "no_membership"}};
        f.poll();
        QTRY_COMPARE(f.value(), LiveProductAccessState::visible);
        QVERIFY(f.boundary->child()->isVisible());
        QVERIFY(!f.boundary->controller()->isPolling());
    }

    void managedMemberIsWatchedEveryFiveSeconds() {
        LiveFixture f;
        // Allowed, but with a managed reason, so polling continues after the first answer.
        f.script.answer = Json{{"allowed", true}, {"reason", "product_not_allowed_by_access_profile"}};
        f.mount();
        QTRY_COMPARE(f.checks(), 1);
        QTRY_VERIFY(f.boundary->controller()->isManaged());
        f.field->setText(QStringLiteral("brouillon"));
        f.field->setFocus();

        // Withdrawn: hidden at the next poll, the interface's state kept.
        f.script.answer["allowed"] = false;
        // One microsecond short of the interval sends nothing; the single microsecond added below
        // makes the second check due.
        f.backend.clock.advance(LiveProductAccessController::pollIntervalMicros - 1);
        QCoreApplication::processEvents();
        QCOMPARE(f.checks(), 1);
        f.backend.clock.advance(1);
        QTRY_COMPARE(f.value(), LiveProductAccessState::revoked);
        QCOMPARE(f.checks(), 2);
        QVERIFY(!f.field->isVisible());
        QVERIFY(!f.field->hasFocus());
        QCOMPARE(f.coverTitle(), QStringLiteral("Accès mis à jour"));
        QVERIFY(kavelin::shell::texts(f.boundary.get()).contains(QStringLiteral("Votre équipe ne peut plus ouvrir cette application.")));

        // Given back: visible again at the next poll, with the draft intact.
        f.script.answer["allowed"] = true;
        f.poll();
        QTRY_COMPARE(f.value(), LiveProductAccessState::visible);
        QVERIFY(f.field->isVisible());
        QCOMPARE(f.field->text(), QStringLiteral("brouillon"));

        // A check that hangs for 8 s hides the interface as unavailable; polling goes on.
        f.script.hold = true;
        f.poll();
        // Mounting, the withdrawal and the return made three checks, and this held one is the
        // fourth. It must have reached the server before the clock runs towards its timeout.
        QTRY_COMPARE(f.checks(), 4);
        f.backend.clock.advance(LiveProductAccessController::fetchTimeoutMicros - 1);
        QCoreApplication::processEvents();
        QCOMPARE(f.value(), LiveProductAccessState::visible);
        f.backend.clock.advance(1);
        QTRY_COMPARE(f.value(), LiveProductAccessState::unavailable);
        QCOMPARE(f.coverTitle(), QStringLiteral("Vérification des accès…"));
        QVERIFY(f.boundary->controller()->isPolling());

        // Back in the foreground: verifying until the next answer.
        f.script.hold = false;
        // The hold is lifted first so that the check made on resuming gets an answer. Verifying is
        // compared without waiting, so it must be set during the state change itself.
        f.lifecycle->setState(AppLifecycleState::inactive);
        f.lifecycle->setState(AppLifecycleState::resumed);
        QCOMPARE(f.value(), LiveProductAccessState::verifying);
        QTRY_COMPARE(f.value(), LiveProductAccessState::visible);
    }

    void refreshDuringACheckRunsOneMoreAndSignOutShowsAtOnce() {
        LiveFixture f;
        f.script.answer = Json{{"allowed", false}, {"reason", "sales_workspace_inheritance"}};
        f.script.hold = true;
        f.mount();
        QTRY_COMPARE(f.checks(), 1);
        // Neither refresh sends a request while the first check is held; together they leave a
        // single follow-up.
        f.boundary->controller()->refresh();
        f.boundary->controller()->refresh();
        QCOMPARE(f.checks(), 1);
        f.script.hold = false;
        // Ends the held check by timeout, which lets the follow-up go out; with the hold lifted,
        // it is answered with the refusal.
        f.backend.clock.advance(LiveProductAccessController::fetchTimeoutMicros);
        QTRY_COMPARE(f.checks(), 2); // exactly one more
        QTRY_COMPARE(f.value(), LiveProductAccessState::revoked);
        QCoreApplication::processEvents();
        QCOMPARE(f.checks(), 2);

        // The interface is hidden by the refusal at this point, so the wait below proves that
        // signing out uncovers it.
        await(f.backend.client().auth().signOut());
        QTRY_COMPARE(f.value(), LiveProductAccessState::visible);
        QVERIFY(f.boundary->child()->isVisible());
    }
};

KAVELIN_TEST(LiveAccessTest)
#include "live_access_test.moc"
