#pragma once

#include "reconciliation/qvtr_reconciliation_issue.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <memory>
#include <optional>

namespace kavelin::reconciliation {

// The state of the panel of the pinned issue.
enum class BrisselPanelStatus {
    active,      // the issue is open: the correction card shows
    checking,    // a complete sweep no longer listed it; its current state is being read
    resolved,    // the last successful read found nothing to correct
    unavailable, // the last read or action for it failed
};

// Issues hidden until a time (fingerprint → until), one set per signed-in user and workspace,
// kept for the life of the process: a closed panel stays closed across a change of workspace, a
// new sign-in or a page built again, and what it hid comes back when its 30 minutes are over.
using BrisselSnoozes = QHash<QString, Instant>;
class BrisselSnoozeBook final {
public:
    static BrisselSnoozeBook &shared();
    std::shared_ptr<BrisselSnoozes> forScope(const QString &scopeKey);

private:
    QHash<QString, std::shared_ptr<BrisselSnoozes>> _scopes;
};

// What the Brissel monitor knows: the open issues in first-seen order, the sweep in progress,
// the snoozes of its scope, denied conversations, the pin and its status.
class BrisselMonitorResults final {
public:
    static constexpr qint64 kSnoozeMicros = seconds(1800);

    // Yes when the pinned conversation must be read again (a complete sweep lost it).
    bool acceptPage(const BrisselRecentPage &page);
    void acceptCurrent(const std::optional<QvtrReconciliationIssue> &issue);
    void pinFirst(Instant now);
    QList<QvtrReconciliationIssue> visible(Instant now) const;
    static QString fingerprint(const QvtrReconciliationIssue &issue);
    // Hides every visible issue (the pinned one included) for 30 minutes: one close sends the
    // panel away, however many anomalies it counted.
    void dismiss(Instant now);
    // The snoozes of the scope now served; a reset keeps them.
    void useSnoozes(std::shared_ptr<BrisselSnoozes> snoozes) { _snoozed = std::move(snoozes); }
    void deny(const QString &conversationId);
    void setStatus(BrisselPanelStatus status);
    void reset();

    const std::optional<QvtrReconciliationIssue> &pinned() const { return _pinned; }
    BrisselPanelStatus status() const { return _status; }
    int revision() const { return _revision; }
    int pinRevision() const { return _pinRevision; }
    QStringList issueIds() const { return _order; }
    bool isDenied(const QString &conversationId) const { return _denied.contains(conversationId); }
    // What a sweep may change: the stored issues' fingerprints in order, the pin and its status.
    QString sweepSignature() const;

private:
    void store(const QvtrReconciliationIssue &issue);
    void removeStored(const QString &conversationId);

    QStringList _order;                            // first-seen order of the stored issues
    QHash<QString, QvtrReconciliationIssue> _issues;
    QSet<QString> _seen;
    std::shared_ptr<BrisselSnoozes> _snoozed = std::make_shared<BrisselSnoozes>();
    QSet<QString> _denied;
    std::optional<QvtrReconciliationIssue> _pinned;
    BrisselPanelStatus _status = BrisselPanelStatus::active;
    int _revision = 0;
    int _pinRevision = 0;
};

} // namespace kavelin::reconciliation
