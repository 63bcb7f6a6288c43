/*
 * Wraps a list widget and, on a periodic tick, checks its conversations and shows a card for the
 * first one that needs attention. A tick passes the gates, awaits the check, then tests again that
 * the boundary still exists and that its identity, generation and gates still hold before it
 * changes what is shown. `_nextCheck` is the single time that pacing, snoozing and manual refresh
 * all move. A program-wide holder pointer keeps a second boundary from starting a check while one
 * has warnings.
 */
#include "reconciliation/qvtr_reconciliation_boundary.h"

#include "reconciliation/brissel_global_monitor.h"
#include "reconciliation/qvtr_reconciliation_card.h"
#include "popups/kavelin_conversation_popup_lease.h"
#include "popups/kavelin_popup_routes.h"
#include "plugin_api/preferences_store.h"
#include "app_services/host_plugins.h"
#include "ui/foreground_state.h"

#include <QSet>
#include <QVBoxLayout>

namespace kavelin::reconciliation {

namespace boundary_parts {

// The guarded pointer turns null by itself when the boundary it names is destroyed, so a dead
// holder cannot block the others.
QPointer<QvtrReconciliationBoundary> &holder() {
    static QPointer<QvtrReconciliationBoundary> current;
    return current;
}

// The issues whose conversation is one of `ids`, in their order.
QList<QvtrReconciliationIssue> among(const QList<QvtrReconciliationIssue> &issues, const QStringList &ids) {
    // The set makes each lookup cheap whatever the length of the list. For issues on c3, c1, c2
    // and ids c1, c3 the result is c3, c1: the order of the issues wins, not that of the ids.
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    QList<QvtrReconciliationIssue> kept;
    for (const QvtrReconciliationIssue &issue : issues)
        if (wanted.contains(issue.conversationId)) kept.append(issue);
    return kept;
}

} // namespace boundary_parts

namespace QvtrWarningSnooze {

QString key(const QString &userId, const QString &workspaceId) {
    return QStringLiteral("qvtr_warning_snooze_v1:") + userId + QLatin1Char(':') + workspaceId;
}

std::optional<Instant> load(PreferencesStore *store, const QString &userId, const QString &workspaceId) {
    if (!store) return std::nullopt;
    const std::optional<qint64> millis = store->getInt(key(userId, workspaceId));
    if (!millis) return std::nullopt;
    // Stored milliseconds become the microseconds `Instant` is built from: 5000 gives 5000000.
    // `save` goes the other way, so the part below a millisecond is not kept.
    return Instant::fromMicros(*millis * 1000);
}

bool save(PreferencesStore *store, const QString &userId, const QString &workspaceId, Instant until) {
    return store && store->setInt(key(userId, workspaceId), until.millis());
}

} // namespace QvtrWarningSnooze

QvtrReconciliationBoundary *QvtrReconciliationBoundary::currentHolder() { return boundary_parts::holder(); }

QvtrReconciliationBoundary::QvtrReconciliationBoundary(QWidget *child, Inputs inputs, OpenAction open, qint64 horizonMicros,
                                                       Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _child(child), _inputs(std::move(inputs)), _openAction(std::move(open)), _horizon(horizonMicros),
      _deps(std::move(dependencies)), _repository(_deps.backend) {
    setObjectName(QStringLiteral("qvtr-reconciliation-boundary"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
    if (!_deps.foreground) _deps.foreground = &ui::ForegroundState::shared();
    _identity = currentIdentity();
    // The first check waits one full horizon. This must be set before `loadSnooze`, which compares
    // the stored end with it and only moves it later.
    _nextCheck = _deps.backend.timeSource().now().plusMicros(_horizon);
    loadSnooze();
    QPointer self = this;
    _timer = _deps.backend.timeSource().periodic(kTickMicros, [self]() {
        if (self) auto ticking = self->tick();
    });
    // Authentication events that leave the user unchanged keep the card and the pacing, because
    // only a different identity resets.
    _auth = _deps.backend.onAuthChange([self]() {
        if (self && self->currentIdentity() != self->_identity) self->reset();
    });
}

QvtrReconciliationBoundary::~QvtrReconciliationBoundary() {
    // The timer and the subscription are stopped before `clear`, so neither can call in during
    // teardown. `clear` also gives up the holder slot if this boundary has it.
    ++_generation;
    _timer.cancel();
    _auth.reset();
    clear();
}

QvtrReconciliationCard *QvtrReconciliationBoundary::card() const {
    return qobject_cast<QvtrReconciliationCard *>(_overlay.content());
}

PreferencesStore *QvtrReconciliationBoundary::preferences() const {
    if (_deps.preferences) return _deps.preferences.get();
    return services::host_plugins::get<PreferencesStore>().get();
}

void QvtrReconciliationBoundary::setInputs(Inputs inputs) {
    _inputs = std::move(inputs);
    // New rows alone start no check and drop no card. They count from the next due tick, and a
    // check already under way is filtered against them when it returns.
    if (currentIdentity() != _identity) reset();
}

QString QvtrReconciliationBoundary::currentIdentity() const {
    // For user u1, workspace w1 and list l1 this gives "u1|w1|l1". Signed out it gives "|w1|l1",
    // so signing in or out also changes the identity.
    return _deps.backend.userId().value_or(QString()) + QLatin1Char('|') + _inputs.workspaceId + QLatin1Char('|') +
           _inputs.listIdentity;
}

// The gate for any request made by a tick, be it a new check or a refresh of shown warnings. A
// widget outside any route passes the last test.
bool QvtrReconciliationBoundary::mayRead() const {
    if (!message::KavelinConversationPopupScope::allows(this)) return false;
    if (BrisselGlobalScope::active(this)) return false;
    if (!_deps.backend.userId()) return false;
    if (!_deps.foreground->isForeground()) return false;
    if (!isVisible()) return false;
    const auto route = message::popup_routes::routeOf(this);
    return !route || message::popup_routes::isCurrent(*route);
}

// Needed to start a check but not to refresh: warnings already shown go on being refreshed when
// the list is disabled or becomes empty.
bool QvtrReconciliationBoundary::mayCheck() const {
    return mayRead() && _inputs.enabled && !_inputs.conversationIds.isEmpty();
}

void QvtrReconciliationBoundary::loadSnooze() {
    const std::optional<QString> user = _deps.backend.userId();
    if (user) {
        const Instant now = _deps.backend.timeSource().now();
        if (std::optional<Instant> until = QvtrWarningSnooze::load(preferences(), *user, _inputs.workspaceId)) {
            // A stored end further than one snooze ahead (a wrong clock, a foreign write) counts as one snooze.
            const Instant latest = now.plusMicros(kSnoozeMicros);
            if (*until > latest) until = latest;
            // A stored end only delays. At 12:00 with the next check at 12:05, an end of 12:03
            // changes nothing, 12:20 moves the check to 12:20, and 15:00 was first cut to 12:30.
            if (*until > now && *until > _nextCheck) _nextCheck = *until;
        }
    }
    // Set even when nobody is signed in, where there is nothing to load. `tick` does nothing until
    // this is true.
    _snoozeLoaded = true;
}

void QvtrReconciliationBoundary::reset() {
    // The new generation makes a check still under way discard its result. `_checking` is left
    // alone: that check clears it on return, so two never overlap.
    ++_generation;
    _identity = currentIdentity();
    clear();
    _nextCheck = _deps.backend.timeSource().now().plusMicros(_horizon);
    _snoozeLoaded = false;
    loadSnooze();
}

void QvtrReconciliationBoundary::clear() {
    _warnings.clear();
    _overlay.remove();
    // The slot is released only by its owner, otherwise clearing an idle boundary would free the
    // one whose card is showing.
    if (boundary_parts::holder() == this) boundary_parts::holder() = nullptr;
}

// One step of the cycle: a changed identity resets first, then the gates and the due time are
// tested. With warnings present it refreshes them, otherwise it looks for new ones.
Task<void> QvtrReconciliationBoundary::tick() {
    if (currentIdentity() != _identity) reset();
    Clock &clock = _deps.backend.timeSource();
    if (!_snoozeLoaded || !mayRead() || _checking || clock.now() < _nextCheck) co_return;
    if (!_warnings.isEmpty()) {
        co_await refreshWarnings();
        co_return;
    }
    QvtrReconciliationBoundary *holder = boundary_parts::holder();
    // While another boundary holds the slot no request is made, and `_nextCheck` stays due, so a
    // later tick tries again.
    if (!mayCheck() || (holder && holder != this)) co_return;
    _checking = true;
    // Taken before the wait to recognise a stale answer. The generation also catches an identity
    // that changed and changed back meanwhile.
    const quint64 generation = _generation;
    const QString identity = _identity;
    const QStringList ids = _inputs.conversationIds;
    QPointer self = this;
    const std::optional<QList<QvtrReconciliationIssue>> issues = co_await checkQuietly(ids);
    // The boundary may have been destroyed during the wait, so no member may be touched before
    // this test.
    if (!self) co_return;
    // Cleared before the staleness test: returning first would leave the flag set and stop later
    // checks.
    _checking = false;
    if (generation != _generation || identity != _identity) co_return;
    if (!issues) {
        clear();
        _nextCheck = clock.now().plusMicros(_horizon);
        co_return;
    }
    // The page may have been hidden or another boundary may have taken the slot during the wait.
    // The answer is then dropped without moving `_nextCheck`, so the question is asked again soon
    // after the gates reopen.
    if (!mayCheck()) co_return;
    holder = boundary_parts::holder();
    if (holder && holder != this) co_return;
    _nextCheck = clock.now().plusMicros(_horizon);
    // Filtered by the ids the list holds now, not those sent: a conversation that left the list
    // during the wait gets no card.
    const QList<QvtrReconciliationIssue> kept = boundary_parts::among(*issues, _inputs.conversationIds);
    clear();
    _warnings = kept;
    // The slot is taken only for a non-empty result, so a boundary with nothing to show does not
    // hold back the others.
    if (!_warnings.isEmpty()) boundary_parts::holder() = this;
    showCard();
}

Task<std::optional<QList<QvtrReconciliationIssue>>> QvtrReconciliationBoundary::checkQuietly(QStringList ids) {
    // Local copies keep the repository and the workspace alive in the frame even if the boundary
    // goes away during the call.
    const QvtrReconciliationRepository repository = _repository;
    const QString workspaceId = _inputs.workspaceId;
    try {
        co_return co_await repository.check(ids, workspaceId);
    } catch (...) {
        // None stands for failure and is kept apart from an empty list, which means that no
        // conversation needs attention.
        co_return std::nullopt;
    }
}

// Asks again only about the conversations already warned of, so it can shrink the warnings but not
// add a conversation. When none is left the card goes and the holder slot is freed.
Task<void> QvtrReconciliationBoundary::refreshWarnings() {
    const QString identity = _identity;
    const quint64 generation = _generation;
    QStringList ids;
    for (const QvtrReconciliationIssue &issue : _warnings) ids.append(issue.conversationId);
    if (ids.isEmpty()) co_return;
    _checking = true;
    QPointer self = this;
    // A failure leaves the card as it was.
    const std::optional<QList<QvtrReconciliationIssue>> issues = co_await checkQuietly(ids);
    if (!self) co_return;
    _checking = false;
    if (generation != _generation || identity != _identity) co_return;
    if (issues) {
        const QList<QvtrReconciliationIssue> kept = boundary_parts::among(*issues, ids);
        if (kept.isEmpty()) {
            clear();
        } else {
            _warnings = kept;
            showCard();
        }
    }
    // Reached after a failure as well, so a failing server is asked once per horizon rather than
    // at each tick.
    _nextCheck = _deps.backend.timeSource().now().plusMicros(_horizon);
}

void QvtrReconciliationBoundary::showCard() {
    if (_warnings.isEmpty()) return;
    // The card's callbacks hold a guarded pointer, so a click that arrives after the boundary is
    // gone does nothing.
    QPointer self = this;
    QvtrReconciliationCard::Inputs inputs;
    inputs.open = [self]() {
        if (self) auto opening = self->open();
    };
    inputs.dismiss = [self]() {
        if (self) self->dismiss();
    };
    inputs.refresh = [self]() {
        if (self) self->refresh();
    };
    // The first warning is the one displayed, and the total goes into the label of the close
    // button.
    inputs.count = int(_warnings.size());
    inputs.issue = _warnings.first();
    inputs.monitorForm = false;
    // The card is keyed by the contact shown: another contact starts with no answer.
    QvtrReconciliationCard *shown = card();
    if (shown && shown->issue().contactKey == inputs.issue.contactKey) {
        shown->update(std::move(inputs));
        // The update rebuilt the card's content, which may have another height, so the overlay is
        // laid out again.
        _overlay.relayout();
        return;
    }
    _overlay.show(this, new QvtrReconciliationCard(std::move(inputs)), kCardMaxWidth,
                  message::KavelinConversationPopupScope::leaseOf(this), QStringLiteral("kavelin.popup.qvtr_card"));
}

Task<void> QvtrReconciliationBoundary::open() {
    // Does nothing while a check runs. Setting `_checking` below in turn keeps ticks and a second
    // click out until the opening is over.
    if (_checking || _warnings.isEmpty() || !_deps.backend.userId()) co_return;
    const QString identity = _identity;
    const QString id = _warnings.first().conversationId;
    _checking = true;
    QPointer self = this;
    try {
        const bool listed = co_await _repository.canOpen(id, _inputs.workspaceId);
        // All of this is tested after the wait: the server may no longer list the conversation,
        // the popup lease may have ended, or the user or list may have changed.
        if (self && listed && message::KavelinConversationPopupScope::allows(self) && identity == self->_identity &&
            self->_openAction)
            self->_openAction(id);
    } catch (...) {
    }
    // The open action may itself destroy the boundary, so the pointer is tested again. The snooze
    // then starts even when opening was refused or failed.
    if (!self) co_return;
    dismiss();
    _checking = false;
}

void QvtrReconciliationBoundary::dismiss() {
    clear();
    _nextCheck = _deps.backend.timeSource().now().plusMicros(kSnoozeMicros);
    // Signed out, the delay holds in memory only, since the stored key needs a user id.
    if (const std::optional<QString> user = _deps.backend.userId())
        QvtrWarningSnooze::save(preferences(), *user, _inputs.workspaceId, _nextCheck);
}

void QvtrReconciliationBoundary::refresh() {
    // Making the check due now is what lets `tick` through its time test. The other gates still
    // apply, so a hidden or busy boundary sends nothing at once.
    _nextCheck = _deps.backend.timeSource().now();
    auto ticking = tick();
}

} // namespace kavelin::reconciliation
