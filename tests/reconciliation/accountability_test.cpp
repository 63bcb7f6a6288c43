#include "support/test_registry.h"

#include "reconciliation_fixture.h"

#include "reconciliation/brissel_accountability_panel.h"
#include "reconciliation/brissel_poll_gate.h"
#include "plugin_api/memory/manual_platform_streams.h"
#include "ui/foreground_state.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::reconciliation;
using namespace reconciliationtest;
using namespace Qt::StringLiterals;

namespace accountabilitytest {

Json record(Instant serverNow, std::optional<int> firstMinutesAgo, const char *observation = "00112233445566778899aabbccddeeff",
            const char *episode = "ep-1") {
    Json value{{"server_now", serverNow.toIsoUtc().toStdString()}, {"observation", observation}, {"episode_id", episode},
               {"author", Json{{"label", "Paul Mbarga"}, {"status", "mapped"}}}};
    value["first_presented_at"] =
        firstMinutesAgo ? Json(serverNow.plusMicros(-qint64(*firstMinutesAgo) * 60'000'000).toIsoUtc().toStdString()) : Json();
    return value;
}

// A shown window holding the panel, and the reports it made.
struct Shown {
    FakeClock clock;
    std::shared_ptr<ManualAppLifecycle> lifecycle = std::make_shared<ManualAppLifecycle>();
    kavelin::ui::ForegroundState foreground{lifecycle};
    QWidget window;
    BrisselAccountabilityPanel *panel = nullptr;
    int reports = 0;
    bool mayRecord = true;
    // What the server answers to a report: the record with the given observation, or none.
    std::optional<QString> accepts;
    bool fails = false;

    BrisselAccountabilityPanel::ReportAction action() {
        return [this]() -> Task<std::optional<BrisselAccountability>> {
            ++reports;
            if (fails) throw std::runtime_error("network");
            if (!accepts) co_return std::nullopt;
            co_return BrisselAccountability::decode(record(clock.now(), 5, accepts->toLatin1().constData()), clock);
        };
    }
    void open(Json value) {
        auto *layout = new QVBoxLayout(&window);
        panel = new BrisselAccountabilityPanel(*BrisselAccountability::decode(value, clock), action(), [this] { return mayRecord; },
                                               clock, foreground);
        layout->addWidget(panel);
        window.resize(420, 260);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();
    }
    void seconds(int count) {
        for (int i = 0; i < count; ++i) {
            clock.advance(::seconds(1));
            settle();
        }
    }
};

} // namespace accountabilitytest

// The accountability panel: ages on the server's clock, red from 4 hours, and the report of its
// display, gated and repeated until the server accepts it.
class AccountabilityTest final : public QObject {
    Q_OBJECT
private slots:
    // 3 h 59 min outstanding reads normally, one minute later red with its warning line, whatever
    // the machine's clock says meanwhile.
    void turnsRedAfterFourHours() {
        accountabilitytest::Shown s;
        s.mayRecord = false;
        s.open(accountabilitytest::record(s.clock.now(), 239));
        auto *line = s.panel->findChild<kavelin::shell::KavelinShellLabel *>(u"brissel-presented-line"_s);
        QCOMPARE(line->text(), u"Signalé depuis 03 h 59 min"_s);
        QVERIFY(!s.panel->isOverdue());
        QVERIFY(s.panel->findChild<QWidget *>(u"brissel-overdue-line"_s)->isHidden());
        s.clock.setNow(Instant::fromMicros(0));
        s.seconds(60);
        QCOMPARE(line->text(), u"Signalé depuis 04 h 00 min"_s);
        QVERIFY(s.panel->isOverdue());
        QVERIFY(!s.panel->findChild<QWidget *>(u"brissel-overdue-line"_s)->isHidden());
        QCOMPARE(s.panel->authorLine(), u"Affichage à l’auteur non confirmé"_s);
    }

    // After the first frame, then every tenth second until the server accepts this observation.
    void reportsUntilAccepted() {
        accountabilitytest::Shown s;
        s.open(accountabilitytest::record(s.clock.now(), std::nullopt));
        QCOMPARE(s.reports, 1); // refused: nothing recorded
        QCOMPARE(s.panel->presentedLine(), u"Horodatage du signalement en attente"_s);
        s.seconds(9);
        QCOMPARE(s.reports, 1);
        s.fails = true;
        s.seconds(1);
        QCOMPARE(s.reports, 2);
        QVERIFY(!s.panel->isRecorded());
        s.fails = false;
        s.accepts = u"ffffffffffffffffffffffffffffffff"_s; // another observation is not adopted
        s.seconds(10);
        QCOMPARE(s.reports, 3);
        QVERIFY(!s.panel->isRecorded());
        s.accepts = u"00112233445566778899aabbccddeeff"_s;
        s.seconds(10);
        QCOMPARE(s.reports, 4);
        QVERIFY(s.panel->isRecorded());
        QCOMPARE(s.panel->presentedLine(), u"Signalé depuis 00 h 05 min"_s);
        s.seconds(30);
        QCOMPARE(s.reports, 4);
        // A new episode starts reporting again.
        s.panel->setParameters(*BrisselAccountability::decode(accountabilitytest::record(s.clock.now(), 1, "00112233445566778899aabbccddeeff", "ep-2"), s.clock),
                               s.action(), [&s] { return s.mayRecord; });
        settle();
        QCOMPARE(s.reports, 5);
        QVERIFY(s.panel->isRecorded());
    }

    // Nothing is reported while the gate says no (a dialog above the page, the background); the
    // next tenth tick after it opens reports.
    void reportWaitsForTheGate() {
        accountabilitytest::Shown s;
        s.mayRecord = false;
        s.accepts = u"00112233445566778899aabbccddeeff"_s;
        s.open(accountabilitytest::record(s.clock.now(), 30));
        s.seconds(20);
        QCOMPARE(s.reports, 0);
        s.mayRecord = true;
        s.lifecycle->setState(AppLifecycleState::paused);
        s.seconds(10);
        QCOMPARE(s.reports, 0);
        s.lifecycle->setState(AppLifecycleState::resumed);
        s.seconds(10);
        QCOMPARE(s.reports, 1);
        QVERIFY(s.panel->isRecorded());
    }

    // A poll that brings the same observation without a first presentation keeps the one shown.
    void keepsTheFirstPresentation() {
        accountabilitytest::Shown s;
        s.mayRecord = false;
        s.open(accountabilitytest::record(s.clock.now(), 90));
        s.panel->setParameters(*BrisselAccountability::decode(accountabilitytest::record(s.clock.now(), std::nullopt), s.clock),
                               s.action(), [] { return false; });
        QCOMPARE(s.panel->presentedLine(), u"Signalé depuis 01 h 30 min"_s);
    }

    void paintedInViewport_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("scrolledAway"); // px of the panel above the viewport's top
        QTest::addColumn<bool>("painted");
        QTest::newRow("120 px, 40 visible") << 120 << 80 << false;
        QTest::newRow("120 px, 64 visible") << 120 << 56 << true;
        QTest::newRow("50 px, all visible") << 50 << 0 << true;
        QTest::newRow("50 px, 40 visible") << 50 << 10 << false;
    }
    void paintedInViewport() {
        QFETCH(int, height);
        QFETCH(int, scrolledAway);
        QFETCH(bool, painted);
        QWidget window;
        auto *area = new QScrollArea(&window);
        area->setGeometry(0, 0, 300, 200);
        area->setFrameShape(QFrame::NoFrame);
        auto *content = new QWidget;
        content->setFixedSize(280, 600);
        auto *probe = new QWidget(content);
        probe->setGeometry(0, 300, 280, height);
        area->setWidget(content);
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        area->verticalScrollBar()->setValue(300 + scrolledAway);
        settle();
        QCOMPARE(brisselPaintedInViewport(probe), painted);
    }

    // In a card as narrow as the correction overlay's, the author row keeps every text whole:
    // nothing runs past the panel's edge, nothing is squeezed under its own height, and a name
    // too long for the row is elided in its chip with the whole name in the tooltip.
    void theAuthorRowFitsANarrowCard_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width");
        QTest::newRow("ambiguous") << u"ambiguous"_s << u"Paul Mbarga"_s << 340;
        QTest::newRow("unconfirmed") << u"unmapped"_s << u"Paul Mbarga"_s << 340;
        QTest::newRow("mapped") << u"mapped"_s << u"Awa Ndiaye"_s << 340;
        QTest::newRow("a long name") << u"ambiguous"_s << u"Marie-Thérèse Ngo Bassogog Épouse Ndjock-Mbappé"_s << 300;
    }
    void theAuthorRowFitsANarrowCard() {
        QFETCH(QString, status);
        QFETCH(QString, name);
        QFETCH(int, width);
        accountabilitytest::Shown shown;
        Json value = accountabilitytest::record(shown.clock.now(), 21);
        value["author"] = Json{{"label", name}, {"status", status}};
        shown.open(value);
        shown.window.setFixedWidth(width);
        shown.window.setFixedHeight(shown.window.heightForWidth(width) > 0 ? shown.window.heightForWidth(width)
                                                                           : shown.window.sizeHint().height());
        settle();
        const QRect card(QPoint(0, 0), shown.window.size());
        for (QWidget *part : shown.panel->findChildren<QWidget *>()) {
            if (!part->isVisible() || (part->objectName().isEmpty() && !qobject_cast<QLabel *>(part))) continue;
            const QRect inCard(part->mapTo(&shown.window, QPoint(0, 0)), part->size());
            const QString what = part->objectName() + u" "_s + (qobject_cast<QLabel *>(part) ? qobject_cast<QLabel *>(part)->text() : QString());
            QVERIFY2(card.contains(inCard), qPrintable(what));
            QVERIFY2(part->height() >= part->minimumSizeHint().height(), qPrintable(what));
            if (auto *label = qobject_cast<QLabel *>(part); label && !label->wordWrap())
                QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()), qPrintable(what));
            else if (label)
                QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(what));
            // The author row's texts hold on one line at these widths: a row that wraps asks a
            // height of the card the overlay does not give, and its texts were cut there.
            if (auto *label = qobject_cast<QLabel *>(part);
                label && (part->objectName() == u"brissel-author-caption"_s || part->objectName() == u"brissel-author-status"_s))
                QVERIFY2(label->heightForWidth(label->width()) <= label->heightForWidth(QWIDGETSIZE_MAX), qPrintable(what));
        }
        QWidget *chip = shown.panel->findChild<QWidget *>(u"brissel-author-chip"_s);
        QVERIFY(chip);
        QCOMPARE(chip->toolTip(), name);
        QVERIFY(chip->accessibleName().endsWith(name));
        QWidget *statusLine = shown.panel->findChild<QWidget *>(u"brissel-author-status"_s);
        QCOMPARE(statusLine != nullptr, status != u"mapped"_s);
    }
};

KAVELIN_TEST(AccountabilityTest)
#include "accountability_test.moc"
