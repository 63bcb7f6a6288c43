#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "reconciliation/brissel_recent_repository.h"
#include "runtime/clock/clock.h"

#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace kavelin::ui {
class ForegroundState;
}

namespace kavelin::reconciliation {

// Who made the invoice and how long the warning has been outstanding, on the server's clock
// (redrawn every second, red from 4 hours on); it reports its display after its first frame and
// then every 10 s until the server accepts a report for its observation.
class BrisselAccountabilityPanel final : public QWidget {
    Q_OBJECT
public:
    using ReportAction = std::function<Task<std::optional<BrisselAccountability>>()>;
    using MayRecord = std::function<bool()>;
    static constexpr qint64 kRedrawMicros = seconds(1);
    static constexpr int kTicksPerReport = 10;
    static constexpr qint64 kOverdueMicros = seconds(4 * 3600);

    BrisselAccountabilityPanel(BrisselAccountability accountability, ReportAction report, MayRecord mayRecord,
                               Clock &clock, const ui::ForegroundState &foreground, QWidget *parent = nullptr);
    ~BrisselAccountabilityPanel() override;

    // New parameters from a later read of the same issue.
    void setParameters(BrisselAccountability accountability, ReportAction report, MayRecord mayRecord);

    const BrisselAccountability &shown() const { return _shown; }
    bool isRecorded() const { return _recorded; }
    bool isReporting() const { return _reporting; }
    bool isOverdue() const;
    // The ages line as drawn now.
    QString presentedLine() const;
    QString authorLine() const;

private:
    void redraw();
    void scheduleReport();
    Task<void> report();

    BrisselAccountability _parameter;
    BrisselAccountability _shown;
    ReportAction _report;
    MayRecord _mayRecord;
    Clock &_clock;
    const ui::ForegroundState &_foreground;
    Timer _timer;
    bool _reporting = false;
    bool _recorded = false;
    bool _reportScheduled = false;
    quint64 _generation = 0;
    int _ticks = 0;
    QWidget *_content = nullptr;
};

// The key of an issue's panel: the conversation, the contact and the invoice joined with ":".
QString brisselAccountabilityKey(const QvtrReconciliationIssue &issue);

// The panel of the issue's accountability (none without one), reporting through `presented`.
BrisselAccountabilityPanel *brisselAccountabilityBinding(const QvtrReconciliationIssue &issue,
                                                         BrisselRecentRepository repository, const QString &workspaceId,
                                                         BrisselAccountabilityPanel::MayRecord mayRecord, Clock &clock,
                                                         const ui::ForegroundState &foreground);

} // namespace kavelin::reconciliation
