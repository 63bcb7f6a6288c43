#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "reconciliation/qvtr_reconciliation_repository.h"
#include "reconciliation/qvtr_reconciliation_card.h"
#include "reconciliation/reconciliation_overlay.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class PreferencesStore;

namespace kavelin::ui {
class ForegroundState;
}

namespace kavelin::reconciliation {


// The stored end of one user's QVTR snooze in one workspace, in epoch milliseconds, under
// "qvtr_warning_snooze_v1:{user}:{workspace}" (without the "kavelin." prefix of other keys).
namespace QvtrWarningSnooze {
QString key(const QString &userId, const QString &workspaceId);
std::optional<Instant> load(PreferencesStore *store, const QString &userId, const QString &workspaceId);
bool save(PreferencesStore *store, const QString &userId, const QString &workspaceId, Instant until);
} // namespace QvtrWarningSnooze

// What the boundary reads and keeps with; empty fields take the composition root's.
struct QvtrBoundaryDependencies {
    InvoiceCheckBackend backend;
    const ui::ForegroundState *foreground = nullptr;
    std::shared_ptr<PreferencesStore> preferences;
};

// Wrapped around a conversation list: at most every 300 s it asks the QVTR check about the
// conversations the list holds and, when some need attention, shows the correction card in its
// list form above the window for the first of them; "Plus tard", closing or opening puts it off
// for 30 minutes, kept across restarts. Only one boundary shows a card at a time, and none inside
// a Brissel monitor.
class QvtrReconciliationBoundary final : public QWidget {
    Q_OBJECT
public:
    using OpenAction = std::function<void(QString conversationId)>;
    static constexpr qint64 kTickMicros = seconds(5);
    static constexpr qint64 kSnoozeMicros = seconds(1800);
    static constexpr int kCardMaxWidth = 460;

    using Dependencies = QvtrBoundaryDependencies;
    struct Inputs {
        QStringList conversationIds;
        QString listIdentity;
        QString workspaceId;
        bool enabled = false;
    };

    QvtrReconciliationBoundary(QWidget *child, Inputs inputs, OpenAction open, qint64 horizonMicros,
                               Dependencies dependencies = {}, QWidget *parent = nullptr);
    ~QvtrReconciliationBoundary() override;

    // The list's new rows and state; another identity (user, workspace, list) starts over.
    void setInputs(Inputs inputs);

    const QList<QvtrReconciliationIssue> &warnings() const { return _warnings; }
    Instant nextCheck() const { return _nextCheck; }
    bool isCardShown() const { return _overlay.isShown(); }
    QvtrReconciliationCard *card() const;
    bool isSnoozeLoaded() const { return _snoozeLoaded; }
    bool isChecking() const { return _checking; }
    // The boundary whose card is shown, in the whole program.
    static QvtrReconciliationBoundary *currentHolder();

    Task<void> tick();
    Task<void> open();
    void dismiss();
    void refresh();

private:
    QString currentIdentity() const;
    bool mayRead() const;
    bool mayCheck() const;
    void reset();
    void clear();
    void loadSnooze();
    void showCard();
    Task<void> refreshWarnings();
    // The check of `ids`; none when it failed.
    Task<std::optional<QList<QvtrReconciliationIssue>>> checkQuietly(QStringList ids);
    PreferencesStore *preferences() const;

    QWidget *_child;
    Inputs _inputs;
    OpenAction _openAction;
    qint64 _horizon;
    Dependencies _deps;
    QvtrReconciliationRepository _repository;
    ReconciliationOverlay _overlay;
    QList<QvtrReconciliationIssue> _warnings;
    QString _identity;
    Instant _nextCheck;
    bool _checking = false;
    bool _snoozeLoaded = false;
    quint64 _generation = 0;
    Timer _timer;
    Subscription _auth;
};

} // namespace kavelin::reconciliation
