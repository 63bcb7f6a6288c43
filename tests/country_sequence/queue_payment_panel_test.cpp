#include "support/test_registry.h"

#include "country_fixture.h"

#include "ai_tray/support_ai_queue_payment_panel.h"
#include "runtime/diagnostics/debug_log.h"
#include "theme/offscreen_render.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

namespace qp = kavelin::message::queue_payment_panel;
// One text covers several refusals below: a stale version on save, a user who is not the owner,
// and settings whose hour is not an integer.
const QString kUnavailable = QStringLiteral("Réglages indisponibles ou droits modifiés. Rechargez.");
const QString kRead = QStringLiteral("owner_support_ai_queue_payment_read_v1");
const QString kSave = QStringLiteral("owner_support_ai_queue_payment_save_v1");

// The fixture's agent as the owner of its workspace, with reminder settings of `hour`.
struct PanelFixture : CountryFixture {
    // With `owner` false the agent keeps the role CountryFixture gave it, which is how the refusal
    // case is set up. The default hour 22 matters to the opening test, which looks for the choice
    // by that value.
    explicit PanelFixture(bool owner = true, int hour = 22) {
        if (owner)
            server->updateRows(QStringLiteral("agents"), [](const Json &) { return true; }, Json{{"role", "owner"}},
                               QStringLiteral("chat"));
        // The row leaves out the planned count on purpose, so the card has to fill it in, while
        // `accepted` is given as 2. Version 7 is the base for the save test, and the gap of 24 is
        // the value that must survive a refused save.
        server->setTable(QStringLiteral("support_ai_queue_payment_settings"),
                         Json::array({Json{{"id", "s-1"},
                                           {"workspace_id", SendFixture::workspace},
                                           {"version", 7},
                                           {"enabled", false},
                                           {"daily_hour", hour},
                                           {"max_followups", 3},
                                           {"minimum_gap_hours", 24},
                                           {"time_zone", "Africa/Douala"},
                                           {"transport_verified", true},
                                           {"accepted", 2},
                                           {"plans", Json::array({Json{{"reason", "READY"}, {"promise_kind", "TOMORROW"}}})}}}));
    }
    // Reads the server's row rather than the panel, so a check on it proves what was saved and not
    // merely what the card displays.
    Json stored() const { return server->tableRows(QStringLiteral("support_ai_queue_payment_settings")).at(0); }
    // Call it after the step that starts a request: a panel that is not busy satisfies the
    // condition at once.
    void waitLoaded(kavelin::message::SupportAiQueuePaymentPanel &panel) {
        QVERIFY(spinUntilOutbox([&] { return !panel.busy(); }));
    }
};

} // namespace

// The owner's "Relance Queue Payment" card over the stand-in: read on opening, save with the
// version read, the refusals, the user change.
class QueuePaymentPanelTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void texts() {
        // A stored value missing from the list is added, so 22 joins 6, 7, 8 and 20; in the next
        // check 48 is already listed and is not repeated.
        QCOMPARE(qp::choices({6, 7, 8, 20}, 22), (QList<int>{6, 7, 8, 20, 22}));
        QCOMPARE(qp::choices({24, 48, 72, 168}, 48), (QList<int>{24, 48, 72, 168}));
        QCOMPARE(qp::hourText(6), QStringLiteral("06 h"));
        QCOMPARE(qp::followUpText(1), QStringLiteral("1 rappel"));
        QCOMPARE(qp::followUpText(2), QStringLiteral("2 rappels"));
        QCOMPARE(qp::gapText(168), QStringLiteral("168 heures"));
        QCOMPARE(qp::templateStateLabel(QStringLiteral("pending")), QStringLiteral("Validation Meta en cours"));
        // An unknown template state or plan reason gets a cautious fallback label, whereas an
        // unknown promise kind gives an empty string.
        QCOMPARE(qp::templateStateLabel(QStringLiteral("other")), QStringLiteral("À vérifier"));
        QCOMPARE(qp::promiseKindLabel(QStringLiteral("TODAY")), QStringLiteral("Promesse pour le jour même"));
        QCOMPARE(qp::promiseKindLabel(QStringLiteral("LATER")), QString());
        QCOMPARE(qp::planReasonLabel(QStringLiteral("OPT_OUT")), QStringLiteral("Rappels refusés"));
        QCOMPARE(qp::planReasonLabel(QStringLiteral("NEW_REASON")), QStringLiteral("Vérification nécessaire"));
    }

    // Nothing is read until opened; the stored hour of 22 is offered; missing metrics count 0.
    void openingReadsAndShows() {
        PanelFixture fx;
        kavelin::message::SupportAiQueuePaymentPanel panel(fx.client);
        QCOMPARE(fx.rpcCalls(kRead), 0);
        panel.setExpanded(true);
        fx.waitLoaded(panel);
        QCOMPARE(fx.rpcCalls(kRead), 1);
        QVERIFY(panel.showsData());
        QCOMPARE(panel.dailyHour(), 22);
        QVERIFY(!panel.message());
        // The choice's object name joins the row label and the value, so finding it shows that 22
        // is offered and not only stored in the panel.
        QVERIFY(panel.findChild<QWidget *>(QStringLiteral("Horaire quotidien:22")));
        QStringList chips;
        for (QLabel *chip : panel.findChildren<QLabel *>(QStringLiteral("support_ai_queue_payment_panel.chip"))) chips << chip->text();
        QVERIFY2(chips.contains(QStringLiteral("Planifiés : 0")) && chips.contains(QStringLiteral("Acceptés : 2")),
                 qPrintable(chips.join(QLatin1Char('|'))));
        // Folding reads nothing; opening again reads again.
        panel.setExpanded(false);
        panel.setExpanded(true);
        fx.waitLoaded(panel);
        QCOMPARE(fx.rpcCalls(kRead), 2);
    }

    // A save sends the version read and shows the stored settings read back; a stale version is
    // refused and empties the card.
    void saveAndStaleVersion() {
        PanelFixture fx;
        kavelin::message::SupportAiQueuePaymentPanel panel(fx.client);
        panel.setExpanded(true);
        fx.waitLoaded(panel);
        panel.setRemindersEnabled(true);
        panel.setDailyHour(8);
        panel.setMaxFollowUps(5);
        panel.save();
        fx.waitLoaded(panel);
        QCOMPARE(panel.message().value_or(QString()), QStringLiteral("Réglages enregistrés et relus."));
        // The row started at version 7 and one accepted save raises it by one, giving 8.
        QVERIFY(fx.stored().value("version", Json()) == Json(8));
        QVERIFY(fx.stored().value("daily_hour", Json()) == Json(8));
        QVERIFY(fx.stored().value("max_followups", Json()) == Json(5));
        QVERIFY(fx.stored().value("enabled", Json()) == Json(true));
        QCOMPARE(panel.dailyHour(), 8);
        // Someone else saved meanwhile.
        fx.server->updateRows(QStringLiteral("support_ai_queue_payment_settings"), [](const Json &) { return true; },
                              Json{{"version", 12}});
        // The panel still holds version 8 from its last read while the server is now at 12, so
        // this save must be refused.
        panel.setMinimumGapHours(72);
        panel.save();
        fx.waitLoaded(panel);
        QCOMPARE(panel.message().value_or(QString()), kUnavailable);
        QVERIFY(!panel.showsData());
        // Widgets released with deleteLater stay findable until their deferred delete event is
        // delivered; without this the old save button could still be found.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the rebuilt card's old rows
        QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("support_ai_queue_payment_panel.save")));
        // The refused save wrote nothing: the gap is still the seeded 24, not 72.
        QVERIFY(fx.stored().value("minimum_gap_hours", Json()) == Json(24));
        // Without data a save does nothing.
        panel.save();
        // The accepted save and the stale one make two calls; the last save, made on an emptied
        // card, adds none.
        QCOMPARE(fx.rpcCalls(kSave), 2);
    }

    void refusals_data() {
        QTest::addColumn<QString>("setup");
        QTest::newRow("not the owner") << "agent";
        QTest::newRow("no integer hour") << "hour";
    }
    void refusals() {
        QFETCH(QString, setup);
        PanelFixture fx(setup != QLatin1String("agent"));
        // The hour becomes the string "10", which looks like a number but is not a JSON integer,
        // and the whole read is refused rather than converted.
        if (setup == QLatin1String("hour"))
            fx.server->updateRows(QStringLiteral("support_ai_queue_payment_settings"), [](const Json &) { return true; },
                                  Json{{"daily_hour", "10"}});
        kavelin::message::SupportAiQueuePaymentPanel panel(fx.client);
        panel.setExpanded(true);
        fx.waitLoaded(panel);
        QCOMPARE(panel.message().value_or(QString()), kUnavailable);
        QVERIFY(!panel.showsData());
    }

    // Two quick refreshes read once.
    void aSecondRefreshWhileBusyIsIgnored() {
        PanelFixture fx;
        kavelin::message::SupportAiQueuePaymentPanel panel(fx.client);
        panel.setExpanded(true);
        // Opening marks the panel busy before control returns to the event loop, which lets the
        // refresh below be ignored.
        QVERIFY(panel.busy());
        panel.refresh();
        fx.waitLoaded(panel);
        QCOMPARE(fx.rpcCalls(kRead), 1);
    }

    // Another user signs in while a read is on its way: the card empties and the late answer is
    // dropped; the next opening reads for the new user.
    void aUserChangeEmptiesTheCard() {
        PanelFixture fx;
        // The second account must exist before the sign-in further down; it is given no owner role
        // here.
        const QString other = fx.server->addUser(QStringLiteral("autre@kavelin.test"), QStringLiteral("kavelin-local"));
        kavelin::message::SupportAiQueuePaymentPanel panel(fx.client);
        panel.setExpanded(true);
        fx.waitLoaded(panel);
        QVERIFY(panel.showsData());
        panel.refresh();
        // Confirms the read is still pending, otherwise the sign-in would not test a late answer.
        QVERIFY(panel.busy());
        fx.value(fx.client->auth().signInWithPassword(QStringLiteral("autre@kavelin.test"), QStringLiteral("kavelin-local")));
        QVERIFY(spinUntilOutbox([&] { return !panel.busy(); }));
        QVERIFY(!panel.showsData());
        // A change of user leaves the card blank without the refusal text, unlike a failed read.
        QVERIFY(!panel.message());
        Q_UNUSED(other);
        panel.setExpanded(false);
        panel.setExpanded(true);
        fx.waitLoaded(panel);
        QCOMPARE(panel.message().value_or(QString()), kUnavailable); // the new user owns nothing
    }

    void rendersInEveryLook() {
        using namespace kavelin::theme;
        PanelFixture fx;
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../country-sequence-renders");
        QDir().mkpath(dir);
        // Each look gets a fresh panel that is loaded before rendering, and the look's name goes
        // into the file name. The check is that rendering reports success; the pixels are not
        // compared.
        for (KavelinThemeMode look : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            auto *panel = new kavelin::message::SupportAiQueuePaymentPanel(fx.client);
            panel->setExpanded(true);
            fx.waitLoaded(*panel);
            const QString path = dir + QStringLiteral("/queue-payment-panel-%1.png").arg(kavelinThemeModeName(look));
            QVERIFY(offscreen_render::renderToPng(panel, QSize(720, 760), look, path));
        }
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included after its
// definition.
KAVELIN_TEST(QueuePaymentPanelTest)
#include "queue_payment_panel_test.moc"
