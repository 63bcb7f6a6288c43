#include "support/test_registry.h"

#include "reconciliation_fixture.h"

#include "reconciliation/brissel_accountability_panel.h"
#include "reconciliation/brissel_global_monitor.h"
#include "popups/kavelin_movable_popup.h"
#include "popups/kavelin_popup_drag_handle.h"
#include "popups/kavelin_popups.h"
#include "theme/offscreen_render.h"
#include "ui/overlay_host.h"
#include "widgets/qz_popup_surface.h"

#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QScrollBar>
#include <QTest>

using namespace kavelin::reconciliation;
using namespace kavelin::theme;
using namespace reconciliationtest;
using namespace Qt::StringLiterals;

namespace monitortest {

// The monitor's figures as the product must keep them, written out so that a changed constant fails here.
constexpr qint64 kPageGapMicros = millis(250);   // the pages of one sweep, 250 ms apart
constexpr qint64 kSnoozeMicros = seconds(1800);  // a closed panel hides its issues for 30 minutes
constexpr qint64 kQuietPollMicros = seconds(60); // a quiet feed is read once a minute

// The seeded stand-in, the inbox page's window and its monitor.
struct Monitor {
    Backend b;
    LeasedWindow w;
    QPointer<BrisselGlobalMonitor> monitor;
    QStringList opened;
    // This process's snoozes, shared by the monitors of one case only.
    std::shared_ptr<BrisselSnoozeBook> snoozes = std::make_shared<BrisselSnoozeBook>();
    // A page like the inbox's: a top bar above the monitored body, both of buttons.
    bool withTopBar = false;
    QPointer<QPushButton> topBar, body;

    BrisselGlobalMonitor *make() {
        BrisselMonitorDependencies deps;
        deps.backend = b.backend();
        deps.foreground = &w.foreground;
        deps.snoozes = snoozes.get();
        auto open = [this](QString id) -> Task<void> {
            opened.append(id);
            co_return;
        };
        QWidget *child = new QLabel(u"corps"_s);
        if (withTopBar) child = body = new QPushButton(u"corps"_s);
        return new BrisselGlobalMonitor(child, open, QString::fromLatin1(kDouala), seconds(10), deps);
    }
    bool start() {
        if (!b.start()) return false;
        w.open([this]() -> QWidget * {
            monitor = make();
            if (!withTopBar) return monitor;
            auto *page = new QWidget;
            auto *column = new QVBoxLayout(page);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            topBar = new QPushButton(u"barre"_s);
            topBar->setFixedHeight(56);
            column->addWidget(topBar);
            column->addWidget(monitor, 1);
            return page;
        });
        return monitor && idle();
    }
    bool idle() {
        settle();
        return spinUntil([this] { return !monitor || !monitor->isBusy(); });
    }
    // The follow-up pages of a sweep, 250 ms apart.
    bool sweep() {
        if (!idle()) return false;
        for (int i = 0; i < 4; ++i) {
            b.clock.advance(monitortest::kPageGapMicros);
            if (!idle()) return false;
        }
        return true;
    }
    // The next periodic firing and the sweep it starts.
    bool poll() {
        b.clock.advance(seconds(10) - 4 * monitortest::kPageGapMicros);
        return sweep();
    }
    QString pinned() const { return monitor->results().pinned() ? monitor->results().pinned()->conversationId : QString(); }
    int count() const { return int(monitor->results().visible(b.clock.now()).size()); }
    QString closeText() const {
        auto *card = monitor->panel() ? monitor->panel()->card() : nullptr;
        auto *button = card ? card->findChild<QAbstractButton *>(u"qvtr-card-dismiss"_s) : nullptr;
        return button ? button->text() : QString();
    }
    QString resultLine() const {
        auto *result = monitor->panel() ? monitor->panel()->result() : nullptr;
        auto *line = result ? result->findChild<QLabel *>(u"brissel-result-line"_s) : nullptr;
        return line ? line->text() : QString();
    }
    QString conversationOf(const char *state, bool matching = false) const {
        for (const Json &row : b.issues()) {
            if (json::string(json::member(row, "state")) != QLatin1String(state)) continue;
            const bool same = json::member(row, "invoice_phone") == json::member(row, "conversation_phone");
            if (same == matching) return json::string(json::member(row, "conversation_id"));
        }
        return {};
    }
};

// What of the shown panel is cut: the panel given less than the height it needs at its width (up
// to the window's height less 48 px), a text given less height than it needs at its width, a
// part outside the box that holds it, or a taller content the card cannot scroll through.
QString cutParts(const BrisselGlobalMonitor &monitor, const QWidget &window) {
    QWidget *panel = monitor.panel();
    if (!panel || !panel->isVisible()) return u"no panel"_s;
    QStringList cut;
    const int needed = std::min(panel->heightForWidth(panel->width()), window.height() - 48);
    if (panel->height() < needed) cut.append(u"panel %1 px high, %2 needed"_s.arg(panel->height()).arg(needed));
    auto *scroll = panel->findChild<QScrollArea *>(); // the card's or the result view's
    QWidget *content = scroll ? scroll->widget() : panel;
    if (scroll) {
        if (content->height() < content->heightForWidth(content->width()))
            cut.append(u"content %1 px high, %2 needed"_s.arg(content->height()).arg(content->heightForWidth(content->width())));
        if (content->width() > scroll->viewport()->width())
            cut.append(u"content %1 px wide in %2"_s.arg(content->width()).arg(scroll->viewport()->width()));
        if (scroll->verticalScrollBar()->maximum() < content->height() - scroll->viewport()->height())
            cut.append(u"content not scrollable"_s);
        if (panel->height() >= panel->heightForWidth(panel->width()) && scroll->verticalScrollBar()->maximum() > 0)
            cut.append(u"scrolls though it fits"_s);
    }
    for (QWidget *part : content->findChildren<QWidget *>()) {
        if (!part->isVisible()) continue;
        auto *label = qobject_cast<QLabel *>(part);
        if (part->objectName().isEmpty() && !label) continue;
        const QString what = part->objectName() + u" "_s + (label ? label->text() : QString());
        if (!content->rect().contains(QRect(part->mapTo(content, QPoint(0, 0)), part->size())))
            cut.append(what + u": outside"_s);
        else if ((part->minimumHeight() != part->maximumHeight() && part->height() < part->minimumSizeHint().height()) ||
                 (label && label->wordWrap() && part->height() < label->heightForWidth(part->width())))
            cut.append(what + u": squeezed"_s);
    }
    return cut.join(u"; "_s);
}

} // namespace monitortest

// The Brissel monitor over the seeded feed: the sweep, the pin, snoozes, the pinned issue's
// fate, access refusals, scope changes, the poll gate and the display reports.
class MonitorTest final : public QObject {
    Q_OBJECT
private slots:
    // The first frame starts a sweep: pages 250 ms apart until the last, then one sweep per poll.
    void sweepsThePagesBehindTheCursor() {
        monitortest::Monitor m;
        QVERIFY(m.start());
        QCOMPARE(m.b.callsTo("kavelin_brissel_recent_v1"), 1);
        QVERIFY(m.monitor->isPanelShown());
        QVERIFY(m.sweep());
        const int pages = m.b.callsTo("kavelin_brissel_recent_v1");
        QCOMPARE(pages, (int(m.b.issues().size()) + standin::reconciliation_rpcs::kPageSize - 1) /
                            standin::reconciliation_rpcs::kPageSize);
        QVERIFY(m.poll());
        QCOMPARE(m.b.callsTo("kavelin_brissel_recent_v1"), 2 * pages);
        const QList<Json> bodies = m.b.bodiesTo("kavelin_brissel_recent_v1");
        QVERIFY(json::member(bodies[pages], "p_after_id").is_null()); // the new sweep starts at the first page
        // Phone states whose numbers match never show; an unregistered contact with matching
        // numbers does.
        const QStringList ids = m.monitor->results().issueIds();
        QVERIFY(!ids.contains(m.conversationOf("phone_mismatch", true)));
        QVERIFY(ids.contains(m.conversationOf("contact_unregistered", true)));
    }

    // The first issue seen is pinned; one close ("Fermer (N anomalies)", its icon or Escape)
    // hides every anomaly it counted; a changed invoice shows again at once, the others after
    // 30 minutes.
    void pinSnoozeAndReappearance_data() {
        QTest::addColumn<QString>("closing");
        QTest::newRow("Fermer (N anomalies)") << u"qvtr-card-dismiss"_s;
        QTest::newRow("Escape in the panel") << u"escape-panel"_s;
        QTest::newRow("Escape in the page") << u"escape-page"_s;
        // The focus outside the monitored body: on the top bar's workspace field after its
        // picker closed, or nowhere at all after a sign-in.
        QTest::newRow("Escape in the top bar") << u"escape-top-bar"_s;
        QTest::newRow("Escape with no focus") << u"escape-window"_s;
    }
    void pinSnoozeAndReappearance() {
        QFETCH(QString, closing);
        monitortest::Monitor m;
        m.withTopBar = closing == u"escape-top-bar"_s;
        QVERIFY(m.start());
        QVERIFY(m.sweep());
        const QString first = m.b.issueConversation(0);
        QCOMPARE(m.pinned(), first);
        const int total = m.count();
        QVERIFY(total >= 3);
        QCOMPARE(m.closeText(), QStringLiteral("Fermer (%1 anomalies)").arg(total));
        QCOMPARE(m.monitor->panel()->card()->objectName(), u"pinned:"_s + first);
        if (closing == u"escape-panel"_s) {
            QTest::keyClick(m.monitor->panel()->card()->findChild<QAbstractButton *>(u"qvtr-card-dismiss"_s), Qt::Key_Escape);
        } else if (closing == u"escape-page"_s) {
            m.monitor->child()->setFocusPolicy(Qt::StrongFocus);
            m.monitor->child()->setFocus();
            QTest::keyClick(m.monitor->child(), Qt::Key_Escape);
        } else if (closing == u"escape-top-bar"_s) {
            m.topBar->setFocus();
            QTest::keyClick(m.topBar.data(), Qt::Key_Escape);
        } else if (closing == u"escape-window"_s) {
            QTest::keyClick(&m.w.window, Qt::Key_Escape);
        } else {
            m.monitor->panel()->card()->findChild<QAbstractButton *>(closing)->click();
        }
        settle();
        QVERIFY(!m.monitor->isPanelShown());
        // Hidden for 30 minutes to the microsecond, then all of them visible again.
        const Instant closedAt = m.b.clock.now();
        QCOMPARE(int(m.monitor->results().visible(closedAt.plusMicros(monitortest::kSnoozeMicros - 1)).size()), 0);
        QCOMPARE(int(m.monitor->results().visible(closedAt.plusMicros(monitortest::kSnoozeMicros)).size()), total);
        QCOMPARE(m.pinned(), QString());
        QCOMPARE(m.count(), 0);
        QVERIFY(m.poll());
        QVERIFY(!m.monitor->isPanelShown());
        // A changed invoice number shows again before its snooze ends, alone.
        const QString second = m.b.issueConversation(1);
        m.b.patchIssue(second, Json{{"invoice_phone", "+237 6 00 00 00 01"}});
        QVERIFY(m.poll());
        QCOMPARE(m.count(), 1);
        QCOMPARE(m.pinned(), second);
        QCOMPARE(m.closeText(), u"Fermer"_s);
        m.monitor->dismiss();
        QVERIFY(!m.monitor->isPanelShown());
        // Thirty minutes later they are all back, the first pinned.
        m.b.clock.advance(monitortest::kSnoozeMicros);
        QVERIFY(m.poll());
        QCOMPARE(m.count(), total);
        QCOMPARE(m.pinned(), first);
    }

    // Closed panels stay closed for their 30 minutes across a change of workspace and back, a
    // new sign-in of the same user, and a page built again; another user has snoozes of their own.
    void snoozesOutliveTheScopeAndThePage() {
        monitortest::Monitor m;
        QVERIFY(m.start());
        QVERIFY(m.sweep());
        QVERIFY(m.monitor->isPanelShown());
        m.monitor->dismiss();
        QVERIFY(!m.monitor->isPanelShown());
        m.monitor->setWorkspaceId(QString::fromLatin1(kYaounde));
        m.monitor->setWorkspaceId(QString::fromLatin1(kDouala));
        QVERIFY(m.poll());
        QVERIFY(!m.monitor->results().issueIds().isEmpty());
        QVERIFY(!m.monitor->isPanelShown());
        // The page built again (back from a settings page): a new monitor, the same snoozes.
        m.w.navigator->pushNamed(u"/other"_s);
        settle();
        m.w.navigator->pop();
        m.w.navigator->pushNamed(u"/inbox"_s);
        settle();
        QVERIFY(m.idle());
        QVERIFY(m.sweep());
        QVERIFY(!m.monitor->results().issueIds().isEmpty());
        QVERIFY(!m.monitor->isPanelShown());
        // Another user: their own snoozes, so the panel shows.
        await(m.b.client->auth().signInWithPassword(u"horaires@kavelin.test"_s, QString::fromLatin1(kPassword)));
        QVERIFY(m.idle());
        QVERIFY(m.poll());
        if (!m.monitor->results().issueIds().isEmpty()) QVERIFY(m.monitor->isPanelShown());
        // Half an hour after the close, the first user's panel is back.
        await(m.b.client->auth().signInWithPassword(u"agent@kavelin.test"_s, QString::fromLatin1(kPassword)));
        QVERIFY(m.idle());
        QVERIFY(m.poll());
        QVERIFY(!m.monitor->isPanelShown());
        m.b.clock.advance(monitortest::kSnoozeMicros);
        QVERIFY(m.poll());
        QVERIFY(m.monitor->isPanelShown());
    }

    // Below the page's top bar, whatever its height; a click outside its frame reaches what lies
    // beneath, on the top bar and on the body.
    void thePanelLeavesTheTopBarAndItsClicks() {
        monitortest::Monitor m;
        m.withTopBar = true;
        m.w.size = QSize(1280, 720); // a card taller than the room: the panel is as tall as it may be
        QVERIFY(m.start());
        QVERIFY(m.sweep());
        QVERIFY(m.monitor->isPanelShown());
        settle();
        auto *surface = m.monitor->panel()->findChild<kavelin::widgets::QzPopupSurface *>();
        QVERIFY(surface && surface->isVisible());
        const QRect frame(surface->mapTo(&m.w.window, QPoint(0, 0)), surface->size());
        const QRect bar(m.topBar->mapTo(&m.w.window, QPoint(0, 0)), m.topBar->size());
        QVERIFY2(frame.top() >= bar.bottom(), qPrintable(u"panel from %1, top bar to %2"_s.arg(frame.top()).arg(bar.bottom())));
        QSignalSpy barClicks(m.topBar.data(), &QAbstractButton::clicked);
        QSignalSpy bodyClicks(m.body.data(), &QAbstractButton::clicked);
        const auto clickAt = [&](QPoint at) {
            QWidget *target = m.w.window.childAt(at);
            QVERIFY(target);
            QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&m.w.window, at));
        };
        clickAt(QPoint(frame.center().x(), bar.center().y()));
        QCOMPARE(barClicks.size(), 1);
        clickAt(QPoint(frame.left() / 2, frame.center().y()));
        QCOMPARE(bodyClicks.size(), 1);
        QVERIFY(m.monitor->isPanelShown());
        QVERIFY(m.w.window.grab().save(renderPath(u"panel-below-top-bar"_s, KavelinThemeMode::dark)));
    }

    // The feed stops listing the pinned conversation: "Vérification en attente", its current read,
    // then "Aucune anomalie actuelle"; the feed does not reopen it, a current read with an issue does.
    void pinnedConversationLeavesTheFeed() {
        monitortest::Monitor m;
        QVERIFY(m.start());
        QVERIFY(m.sweep());
        const QString pinned = m.pinned();
        const Json row = m.b.issues()[0];
        m.b.removeIssue(pinned);
        const int currents = m.b.callsTo("kavelin_brissel_current_v1");
        QVERIFY(m.poll());
        QVERIFY(m.b.callsTo("kavelin_brissel_current_v1") > currents);
        QCOMPARE(m.monitor->results().status(), BrisselPanelStatus::resolved);
        QCOMPARE(m.resultLine(), u"Aucune anomalie actuelle"_s);
        QCOMPARE(m.pinned(), pinned);
        // Listed again: the feed leaves the resolved pin as it is.
        m.b.server->insertRow(u"invoice_phone_issues"_s, row, u"chat"_s);
        m.b.clock.advance(seconds(10) - 4 * monitortest::kPageGapMicros);
        QCOMPARE(m.monitor->results().status(), BrisselPanelStatus::resolved);
        QVERIFY(m.sweep());
        // The periodic current read (or "Vérifier à nouveau") brings the card back.
        if (m.monitor->results().status() == BrisselPanelStatus::resolved) {
            auto again = m.monitor->refreshVisible(true);
            QVERIFY(m.idle());
        }
        QCOMPARE(m.monitor->results().status(), BrisselPanelStatus::active);
        QVERIFY(m.monitor->panel()->card());
    }

    // Three complete sweeps that change nothing slow the feed to once a minute; a change the
    // feed shows, or the agent's "Vérifier à nouveau", brings the 10-second pace back.
    void aQuietFeedIsReadOnceAMinute() {
        monitortest::Monitor m;
        QVERIFY(m.start());
        QVERIFY(m.sweep());
        // The clock driven in the sweep's steps, each answer taken before the next.
        const auto run = [&m](qint64 span) {
            for (qint64 passed = 0; passed < span; passed += monitortest::kPageGapMicros) {
                m.b.clock.advance(monitortest::kPageGapMicros);
                if (!m.idle()) return false;
            }
            return true;
        };
        const auto pages = [&m] { return m.b.callsTo("kavelin_brissel_recent_v1"); };
        const auto currents = [&m] { return m.b.callsTo("kavelin_brissel_current_v1"); };
        QVERIFY(run(seconds(21)));
        QCOMPARE(m.monitor->currentPollInterval(), seconds(10));
        QVERIFY(run(seconds(11)));
        QCOMPARE(m.monitor->currentPollInterval(), monitortest::kQuietPollMicros);
        int read = pages();
        int pinRead = currents();
        QVERIFY(run(seconds(55)));
        QCOMPARE(pages(), read);
        QCOMPARE(currents(), pinRead);
        // The minute's firing sweeps the feed and reads the pin, as the 10-second one did.
        QVERIFY(run(seconds(6)));
        QVERIFY(pages() > read);
        QVERIFY(currents() > pinRead);
        QCOMPARE(m.monitor->currentPollInterval(), monitortest::kQuietPollMicros);

        // Another issue's invoice reference changes: the next sweep sees it and speeds up.
        QString other;
        for (const QString &id : m.monitor->results().issueIds())
            if (id != m.pinned() && other.isEmpty()) other = id;
        QVERIFY(!other.isEmpty());
        m.b.patchIssue(other, Json{{"bill_ref", "FAC-2026-0999"}});
        QVERIFY(run(seconds(61)));
        QCOMPARE(m.monitor->currentPollInterval(), seconds(10));
        read = pages();
        QVERIFY(run(seconds(11)));
        QVERIFY(pages() > read);

        QVERIFY(run(seconds(32)));
        QCOMPARE(m.monitor->currentPollInterval(), monitortest::kQuietPollMicros);
        auto again = m.monitor->refreshVisible(true);
        QVERIFY(m.idle());
        QCOMPARE(m.monitor->currentPollInterval(), seconds(10));
        read = pages();
        QVERIFY(run(seconds(11)));
        QVERIFY(pages() > read);
    }

    void failingCurrentReadShowsUnavailable() {
        monitortest::Monitor m;
        QVERIFY(m.start());
        QVERIFY(m.sweep());
        standin::reconciliation_rpcs::setCurrentFailing(*m.b.server, true);
        m.b.removeIssue(m.pinned());
        QVERIFY(m.poll());
        QCOMPARE(m.monitor->results().status(), BrisselPanelStatus::unavailable);
        QCOMPARE(m.resultLine(), u"Contrôle indisponible"_s);
        settle();
        QCOMPARE(monitortest::cutParts(*m.monitor, m.w.window), QString()); // its paragraph whole at the panel's width
        standin::reconciliation_rpcs::setCurrentFailing(*m.b.server, false);
        auto again = m.monitor->refreshVisible(true);
        QVERIFY(m.idle());
        QCOMPARE(m.resultLine(), u"Aucune anomalie actuelle"_s);
    }

    // A refusal empties everything and removes the panel; 10 s later polling starts over.
    void accessRefusalClearsEverything() {
        monitortest::Monitor m;
        QVERIFY(m.start());
        QVERIFY(m.sweep());
        QVERIFY(m.monitor->isPanelShown());
        standin::reconciliation_rpcs::setRefused(*m.b.server, true);
        QVERIFY(m.poll());
        QVERIFY(!m.monitor->isPanelShown());
        QVERIFY(m.monitor->results().issueIds().isEmpty());
        QVERIFY(!m.monitor->results().pinned());
        standin::reconciliation_rpcs::setRefused(*m.b.server, false);
        QVERIFY(m.poll());
        QVERIFY(m.monitor->isPanelShown());
    }

    // Another user or another workspace: the former scope's panel goes before anything shows.
    void scopeChangesClearFirst() {
        monitortest::Monitor m;
        QVERIFY(m.start());
        QVERIFY(m.sweep());
        QVERIFY(m.monitor->isPanelShown());
        m.monitor->setWorkspaceId(QString::fromLatin1(kYaounde));
        QVERIFY(!m.monitor->isPanelShown());
        QVERIFY(m.monitor->results().issueIds().isEmpty());
        m.monitor->setWorkspaceId(QString::fromLatin1(kDouala));
        QVERIFY(m.poll());
        QVERIFY(m.monitor->isPanelShown());
        // A sign-in as another user: nothing of the former user's results survives the change.
        await(m.b.client->auth().signInWithPassword(u"horaires@kavelin.test"_s, QString::fromLatin1(kPassword)));
        QVERIFY(m.idle());
        QVERIFY(!m.monitor->isPanelShown());
        QVERIFY(m.monitor->results().issueIds().isEmpty());
    }

    void pollGate_data() {
        QTest::addColumn<QString>("cover");
        QTest::addColumn<bool>("agentMayCheck");
        QTest::newRow("another page") << u"page"_s << false;
        QTest::newRow("dialog above") << u"dialog"_s << true;
        QTest::newRow("background") << u"background"_s << false;
        QTest::newRow("offstage") << u"hidden"_s << true; // the panel floats above it
    }
    // Polls stop while the page is covered, in the background or hidden; "Vérifier à nouveau"
    // still reads under a dialog while the panel is shown.
    void pollGate() {
        QFETCH(QString, cover);
        QFETCH(bool, agentMayCheck);
        monitortest::Monitor m;
        QVERIFY(m.start());
        QVERIFY(m.sweep());
        std::optional<Task<QVariant>> dialog;
        std::optional<Task<void>> pushed;
        if (cover == u"page"_s) m.w.navigator->pushNamed(u"/other"_s);
        if (cover == u"dialog"_s)
            dialog = kavelin::message::showKavelinDialog(m.monitor->child(), [](QWidget *) {
                auto *surface = new kavelin::widgets::QzPopupSurface(new QLabel(u"dialogue"_s));
                surface->setFixedSize(300, 120);
                return surface;
            });
        if (cover == u"background"_s) m.w.lifecycle->setState(AppLifecycleState::paused);
        if (cover == u"hidden"_s) m.w.body->hide();
        settle();
        m.b.server->clearRequests();
        QVERIFY(m.poll());
        QVERIFY(m.poll());
        QCOMPARE(m.b.callsTo("kavelin_brissel_recent_v1"), 0);
        QCOMPARE(m.b.callsTo("kavelin_brissel_current_v1"), 0);
        QCOMPARE(m.b.callsTo("kavelin_brissel_presented_v1"), 0);
        auto again = m.monitor->refreshVisible(true);
        QVERIFY(m.idle());
        QCOMPARE(m.b.callsTo("kavelin_brissel_current_v1"), agentMayCheck ? 1 : 0);
        if (dialog) {
            kavelin::message::closeKavelinPopup(kavelin::ui::OverlayHost::of(&m.w.window)->topContent());
            settle();
        }
    }

    // While a dialog is open above the page the panel reports nothing; within 10 s of its closing
    // it does.
    void displayIsReportedOnlyUncovered() {
        monitortest::Monitor m;
        QVERIFY(m.start());
        QVERIFY(m.sweep());
        // A pinned issue with an accountability: the seed gives every issue one.
        QVERIFY(m.monitor->panel()->accountability());
        QVERIFY(spinUntil([&] { return m.monitor->panel()->accountability()->isRecorded(); }));
        auto dialog = kavelin::message::showKavelinDialog(m.monitor->child(), [](QWidget *) {
            auto *surface = new kavelin::widgets::QzPopupSurface(new QLabel(u"dialogue"_s));
            surface->setFixedSize(300, 120);
            return surface;
        });
        settle();
        m.b.server->clearRequests();
        // Under the dialog the agent checks again and the pinned issue names another invoice: a
        // new accountability to report.
        m.b.patchIssue(m.pinned(), Json{{"bill_ref", "FAC-2026-0999"}});
        auto again = m.monitor->refreshVisible(true);
        QVERIFY(m.idle());
        QVERIFY(m.monitor->panel() && m.monitor->panel()->accountability());
        QVERIFY(!m.monitor->panel()->accountability()->isRecorded());
        for (int i = 0; i < 12; ++i) {
            m.b.clock.advance(seconds(1));
            settle();
        }
        QCOMPARE(m.b.callsTo("kavelin_brissel_presented_v1"), 0);
        kavelin::message::closeKavelinPopup(kavelin::ui::OverlayHost::of(&m.w.window)->topContent());
        settle();
        for (int i = 0; i < 10; ++i) {
            m.b.clock.advance(seconds(1));
            QVERIFY(m.idle());
        }
        QVERIFY(spinUntil([&] { return m.b.callsTo("kavelin_brissel_presented_v1") == 1; }));
    }

    void theNextAnomalyShowsWhole_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("scrolls"); // one of the cards is taller than the room
        QTest::newRow("the program's first size") << QSize(1280, 720) << true;
        QTest::newRow("tall") << QSize(1280, 1000) << false;
        QTest::newRow("short") << QSize(900, 480) << true;
    }
    // The panel is whole, or scrolls, on the first anomaly and on the next ones that come back
    // after a close, before and after their display is reported.
    void theNextAnomalyShowsWhole() {
        QFETCH(QSize, window);
        QFETCH(bool, scrolls);
        monitortest::Monitor m;
        m.w.size = window;
        QVERIFY(m.start());
        QVERIFY(m.sweep());
        bool scrolled = false;
        for (int step = 0; step < 3; ++step) {
            QVERIFY(m.monitor->panel() && m.monitor->panel()->accountability());
            settle();
            QCOMPARE(monitortest::cutParts(*m.monitor, m.w.window), QString());
            scrolled = scrolled || m.monitor->panel()->findChild<QScrollArea *>()->verticalScrollBar()->maximum() > 0;
            // The display is reported at the latest at the tenth redraw.
            for (int tick = 0; tick < 12 && !m.monitor->panel()->accountability()->isRecorded(); ++tick) {
                m.b.clock.advance(seconds(1));
                QVERIFY(m.idle());
            }
            QVERIFY2(m.monitor->panel()->accountability()->isRecorded(), qPrintable(QString::number(step)));
            settle();
            QCOMPARE(monitortest::cutParts(*m.monitor, m.w.window), QString());
            // The close hides them all; the next one comes back with a changed invoice number.
            m.monitor->dismiss();
            QVERIFY(!m.monitor->isPanelShown());
            m.b.patchIssue(m.b.issueConversation(step + 1), Json{{"invoice_phone", "+237 6 00 00 00 0"_L1 + QString::number(step)}});
            QVERIFY(m.poll());
        }
        QCOMPARE(scrolled, scrolls);
    }

    void thePanelTakesThePagesLook_data() {
        QTest::addColumn<KavelinThemeMode>("look");
        QTest::addColumn<KavelinThemeMode>("switchedTo"); // while the panel is open
        QTest::newRow("light, then dark") << KavelinThemeMode::light << KavelinThemeMode::dark;
        QTest::newRow("grey, then light") << KavelinThemeMode::grey << KavelinThemeMode::light;
        QTest::newRow("dark, then grey") << KavelinThemeMode::dark << KavelinThemeMode::grey;
    }
    // The panel and its "Déplacer" handle lie in the window's overlay, outside the page's look:
    // both are drawn in the look of the page, and follow a switch of look while the panel is open.
    void thePanelTakesThePagesLook() {
        QFETCH(KavelinThemeMode, look);
        QFETCH(KavelinThemeMode, switchedTo);
        KavelinThemeController looks;
        looks.setMode(look);
        monitortest::Monitor m;
        m.w.look = &looks;
        QVERIFY(m.start());
        QVERIFY(m.sweep());
        QVERIFY(m.monitor->panel());
        auto *frame = kavelin::message::kavelinPopupOf(m.monitor->panel());
        QVERIFY(frame);
        auto *surface = m.monitor->panel()->findChild<kavelin::widgets::QzPopupSurface *>();
        QVERIFY(surface);
        for (KavelinThemeMode shown : {look, switchedTo}) {
            looks.setMode(shown);
            settle();
            QVERIFY(frame->isHandleShown());
            const KavelinTheme wanted = kavelinTheme(shown);
            for (const QWidget *part : {static_cast<const QWidget *>(surface), static_cast<const QWidget *>(frame->handle())}) {
                QCOMPARE(kavelinThemeOf(part).scheme.dark, wanted.scheme.dark);
                QCOMPARE(kavelinThemeOf(part).scheme.surface, wanted.scheme.surface);
            }
            // What is drawn: the panel's background and the handle's, beside their left edges.
            const QImage drawn = m.w.window.grab().toImage();
            const auto lightAt = [&](const QWidget *widget, QPoint at) {
                return colors::relativeLuminance(drawn.pixelColor(widget->mapTo(&m.w.window, at))) > 0.5;
            };
            const QRect box = surface->rect().marginsRemoved(kavelin::widgets::QzPopupSurface::shadowMargins());
            QCOMPARE(lightAt(surface, QPoint(box.left() + 6, box.center().y())), !wanted.isDark());
            QCOMPARE(lightAt(frame->handle(), QPoint(5, frame->handle()->height() / 2)), !wanted.isDark());
            QVERIFY(drawn.save(renderPath(shown == look ? u"panel-in-window"_s : u"panel-in-window-after-switch"_s, shown)));
        }
    }

    void resultRenders() {
        for (KavelinThemeMode look : {KavelinThemeMode::light, KavelinThemeMode::dark, KavelinThemeMode::grey})
            for (BrisselPanelStatus status : {BrisselPanelStatus::resolved, BrisselPanelStatus::checking, BrisselPanelStatus::unavailable}) {
                auto *result = new BrisselPinnedResult(status, {}, {}, {});
                result->setFixedWidth(480);
                const QString name = status == BrisselPanelStatus::resolved   ? u"result-resolved"_s
                                     : status == BrisselPanelStatus::checking ? u"result-checking"_s
                                                                              : u"result-unavailable"_s;
                QVERIFY(offscreen_render::renderToPng(result, QSize(520, result->sizeHint().height() + 40), look, renderPath(name, look)));
            }
    }
};

KAVELIN_TEST(MonitorTest)
#include "monitor_test.moc"
