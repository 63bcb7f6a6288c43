/*
 * Merges the pages of a feed into an ordered set of open issues and keeps at most one of them
 * pinned, with a status. A sweep runs through acceptPage until a page carries no next cursor, and
 * only then are unlisted issues dropped. pinFirst takes the first issue that is not snoozed,
 * acceptCurrent updates the pin from a direct read, and dismiss snoozes and unpins. The revision
 * counters only grow: pinRevision moves when a pin is set or cleared.
 */
#include "reconciliation/brissel_monitor_results.h"

namespace kavelin::reconciliation {

BrisselSnoozeBook &BrisselSnoozeBook::shared() {
    static BrisselSnoozeBook book;
    return book;
}

// Callers with the same key share one set, so a snooze written through one pointer shows through
// the others.
std::shared_ptr<BrisselSnoozes> BrisselSnoozeBook::forScope(const QString &scopeKey) {
    std::shared_ptr<BrisselSnoozes> &snoozes = _scopes[scopeKey];
    if (!snoozes) snoozes = std::make_shared<BrisselSnoozes>();
    return snoozes;
}

void BrisselMonitorResults::store(const QvtrReconciliationIssue &issue) {
    // An issue already stored keeps its place: with A, B in order, a newer A replaces the record
    // and stays first.
    if (!_issues.contains(issue.conversationId)) _order.append(issue.conversationId);
    _issues.insert(issue.conversationId, issue);
}

void BrisselMonitorResults::removeStored(const QString &conversationId) {
    if (_issues.remove(conversationId)) _order.removeOne(conversationId);
}

bool BrisselMonitorResults::acceptPage(const BrisselRecentPage &page) {
    for (const QvtrReconciliationIssue &issue : page.issues) {
        // A skipped issue is not marked as seen, so a stored copy goes at the end of the sweep
        // unless an earlier page listed it.
        if (_denied.contains(issue.conversationId) || issue.settledByPhones()) continue;
        _seen.insert(issue.conversationId);
        // The feed does not reopen a resolved pin.
        if (_pinned && _pinned->conversationId == issue.conversationId && _status == BrisselPanelStatus::resolved) continue;
        store(issue);
    }
    if (page.nextCursor) return false;
    // Iterates over a copy, because removeStored changes _order.
    const QStringList stored = _order;
    for (const QString &id : stored)
        if (!_seen.contains(id)) removeStored(id);
    _seen.clear();
    const bool gone = _pinned && !_issues.contains(_pinned->conversationId);
    if (gone && _status == BrisselPanelStatus::active) _status = BrisselPanelStatus::checking;
    // Also true while the status is checking or unavailable, so each further complete sweep
    // without the pin asks for another read.
    return gone && _status != BrisselPanelStatus::resolved;
}

void BrisselMonitorResults::acceptCurrent(const std::optional<QvtrReconciliationIssue> &issue) {
    if (!_pinned) return;
    const QString id = _pinned->conversationId;
    if (issue && !issue->settledByPhones()) {
        QvtrReconciliationIssue open = *issue;
        open.conversationId = id;
        store(open);
        // A read that finds the same fingerprint under an active status replaces the record
        // without moving the revision.
        if (_status != BrisselPanelStatus::active || fingerprint(open) != fingerprint(*_pinned)) ++_revision;
        _pinned = open;
        _status = BrisselPanelStatus::active;
        return;
    }
    removeStored(id);
    _seen.remove(id);
    if (_status != BrisselPanelStatus::resolved) ++_revision;
    _status = BrisselPanelStatus::resolved;
}

QList<QvtrReconciliationIssue> BrisselMonitorResults::visible(Instant now) const {
    QList<QvtrReconciliationIssue> shown;
    for (const QString &id : _order) {
        const QvtrReconciliationIssue &issue = _issues[id];
        const auto until = _snoozed->constFind(fingerprint(issue));
        // The end is exclusive: snoozed at 10:00 for 30 minutes, an issue shows again at exactly
        // 10:30.
        if (until != _snoozed->constEnd() && *until > now) continue;
        shown.append(issue);
    }
    return shown;
}

void BrisselMonitorResults::pinFirst(Instant now) {
    if (_pinned) return;
    const QList<QvtrReconciliationIssue> shown = visible(now);
    if (shown.isEmpty()) return;
    _pinned = shown.first();
    _status = BrisselPanelStatus::active;
    ++_revision;
    ++_pinRevision;
}

// Snoozes are keyed by this, so a change in one of these fields, such as the state, brings a
// hidden issue back early.
QString BrisselMonitorResults::fingerprint(const QvtrReconciliationIssue &issue) {
    return QStringList{issue.conversationId, issue.billRef, issue.state, issue.invoicePhone, issue.conversationPhone}.join(u'|');
}

QString BrisselMonitorResults::sweepSignature() const {
    QStringList parts;
    parts.reserve(_order.size() + 2);
    for (const QString &id : _order) parts.append(fingerprint(_issues[id]));
    parts.append(_pinned ? _pinned->conversationId : QString());
    parts.append(QString::number(int(_status)));
    return parts.join(u'\n');
}

void BrisselMonitorResults::dismiss(Instant now) {
    if (!_pinned) return;
    const Instant until = now.plusMicros(kSnoozeMicros);
    for (const QvtrReconciliationIssue &issue : visible(now)) _snoozed->insert(fingerprint(issue), until);
    // The pin needs its own entry: once resolved it is no longer stored, so visible() does not
    // return it.
    _snoozed->insert(fingerprint(*_pinned), until);
    // Ended snoozes go, so that a long day does not keep every fingerprint it met.
    for (auto it = _snoozed->begin(); it != _snoozed->end();) it = it.value() > now ? std::next(it) : _snoozed->erase(it);
    _pinned.reset();
    ++_revision;
    ++_pinRevision;
}

void BrisselMonitorResults::deny(const QString &conversationId) { _denied.insert(conversationId); }

void BrisselMonitorResults::setStatus(BrisselPanelStatus status) {
    if (status == _status) return;
    _status = status;
    ++_revision;
}

void BrisselMonitorResults::reset() {
    _order.clear();
    _issues.clear();
    _seen.clear();
    _denied.clear();
    _pinned.reset();
    _status = BrisselPanelStatus::active;
    ++_revision;
    ++_pinRevision;
}

} // namespace kavelin::reconciliation
