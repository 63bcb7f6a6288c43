#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "reconciliation/brissel_monitor_results.h"
#include "reconciliation/brissel_recent_repository.h"
#include "reconciliation/qvtr_reconciliation_card.h"
#include "reconciliation/reconciliation_overlay.h"
#include "reconciliation/reconciliation_surface.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

namespace kavelin::ui {
class ForegroundState;
}

namespace kavelin::reconciliation {

class BrisselAccountabilityPanel;

// The mark of a subtree under the Brissel monitor: the QVTR list check stands down inside it.
namespace BrisselGlobalScope {
bool active(const QWidget *context);
} // namespace BrisselGlobalScope

// The view of a pinned issue that is no longer open: corrected, under a new verification, or
// whose last verification failed.
class BrisselPinnedResult final : public ReconciliationSurface {
    Q_OBJECT
public:
    BrisselPinnedResult(BrisselPanelStatus status, std::function<void()> open, std::function<void()> dismiss,
                        std::function<void()> refresh, QWidget *parent = nullptr);
    BrisselPanelStatus status() const { return _status; }
    static QString lineOf(BrisselPanelStatus status);

private:
    BrisselPanelStatus _status;
};

// What the panel floating above the window holds: the correction card in its monitor form while
// the pinned issue is open, the result view otherwise.
class BrisselPanelOverlay final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QvtrReconciliationIssue issue;
        BrisselPanelStatus status = BrisselPanelStatus::active;
        int count = 0;
        std::function<void()> open, dismiss, refresh;
        // Makes the accountability panel of the issue (none without one).
        std::function<BrisselAccountabilityPanel *(const QvtrReconciliationIssue &)> makeAccountability;
        // Hands a kept panel the issue's newer record and report action.
        std::function<void(BrisselAccountabilityPanel &, const QvtrReconciliationIssue &)> refreshAccountability;
    };
    explicit BrisselPanelOverlay(QWidget *parent = nullptr);
    // The card is kept while the same conversation stays pinned, its accountability panel while
    // the same issue keeps its accountability; everything else is made anew.
    void update(Inputs inputs);
    QvtrReconciliationCard *card() const { return _card; }
    BrisselPinnedResult *result() const { return _result; }
    BrisselAccountabilityPanel *accountability() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::function<void()> _dismiss;
    QPointer<QvtrReconciliationCard> _card;
    QPointer<BrisselPinnedResult> _result;
    QString _cardKey;
};

// What the monitor reads with; empty fields take the composition root's.
struct BrisselMonitorDependencies {
    InvoiceCheckBackend backend;
    const ui::ForegroundState *foreground = nullptr;
    BrisselSnoozeBook *snoozes = nullptr;
};

// Wraps the inbox page's body: while an agent works in the workspace it sweeps the Brissel feed
// every poll interval (pages 250 ms apart), pins one open issue and shows its correction panel
// above the page's body until the agent closes it (with its controls or Escape): every anomaly
// it counted is then hidden for 30 minutes, in that user's and workspace's snoozes.
// After three complete sweeps that changed nothing it sweeps once a minute instead, until a
// sweep or a read changes something or the agent asks for "Vérifier à nouveau".
class BrisselGlobalMonitor final : public QWidget {
    Q_OBJECT
public:
    using OpenAction = std::function<Task<void>(QString conversationId)>;
    static constexpr qint64 kPageGapMicros = millis(250);
    static constexpr int kPanelMaxWidth = 480;
    static constexpr qint64 kQuietPollMicros = seconds(60);
    static constexpr int kQuietSweepsBeforeSlowing = 3;
    using Dependencies = BrisselMonitorDependencies;

    BrisselGlobalMonitor(QWidget *child, OpenAction open, QString workspaceId, qint64 pollIntervalMicros,
                         Dependencies dependencies = {}, QWidget *parent = nullptr);
    ~BrisselGlobalMonitor() override;

    // The page's new workspace; another scope empties everything.
    void setWorkspaceId(const QString &workspaceId);

    const BrisselMonitorResults &results() const { return _results; }
    bool isPanelShown() const { return _overlay.isShown(); }
    // A read or an open is in flight.
    bool isBusy() const { return _tickRunning || _refreshRunning || _openRunning; }
    BrisselPanelOverlay *panel() const;
    // The periodic timer's interval now: the poll interval, or the quiet one after unchanged sweeps.
    qint64 currentPollInterval() const { return _activeInterval; }
    QWidget *child() const { return _child; }

    // The actions behind the panel's controls.
    Task<void> open();
    void dismiss();
    Task<void> refreshVisible(bool userInitiated = false);
    Task<void> tick();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString currentScopeKey() const;
    bool canPoll(bool userInitiated) const;
    void reset();
    void syncPanel();
    void fillPanel(BrisselPanelOverlay &panel);
    Task<void> onPeriodic();
    void pace(qint64 interval);
    void sweepCompleted();
    void quicken();

    QWidget *_child;
    // The window whose unclaimed Escape closes the panel (the focus may lie outside the page).
    QPointer<QWidget> _watchedWindow;
    OpenAction _openAction;
    QString _workspaceId;
    qint64 _pollInterval;
    Dependencies _deps;
    BrisselRecentRepository _repository;
    BrisselMonitorResults _results;
    ReconciliationOverlay _overlay;
    Timer _periodic;
    qint64 _activeInterval = 0;
    int _quietSweeps = 0;
    std::optional<QString> _lastSweep; // what the last complete sweep left
    Timer _followUp;
    Subscription _auth;
    std::optional<QString> _cursor;
    QString _scopeKey;
    quint64 _generation = 0;
    bool _tickRunning = false, _refreshRunning = false, _openRunning = false;
    bool _firstTickDone = false;
    bool _firstTickPending = false;
};

} // namespace kavelin::reconciliation
