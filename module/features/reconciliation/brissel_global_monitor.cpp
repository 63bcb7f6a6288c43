/*
 * Polls the workspace's feed of reconciliation issues and pins one of them in a movable panel over
 * the page. tick() reads the feed page by page through _cursor, refreshVisible() re-reads only the
 * pinned conversation, and both hand their answers to _results before syncPanel() shows, refills
 * or removes the panel. Each read notes the scope key, the generation and a revision before it
 * waits and drops its answer when one of them has moved. reset() starts over for another user or
 * workspace. The polling slows down while complete sweeps bring nothing new and speeds up again on
 * a change or a manual re-check.
 */
#include "reconciliation/brissel_global_monitor.h"

#include "reconciliation/brissel_accountability_panel.h"
#include "reconciliation/brissel_poll_gate.h"
#include "reconciliation/qvtr_reconciliation_card.h"
#include "popups/kavelin_movable_popup.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "ui/foreground_state.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace kavelin::reconciliation {

using namespace kavelin::shell;
using namespace kavelin::theme;

namespace monitor_parts {

constexpr const char *scopeProperty = "kavelin.brisselGlobalScope";

// Gives the owner a borderless layout. With a null child the layout stays empty, ready for the
// widgets that BrisselPanelOverlay::update() adds later.
void fill(QWidget *owner, QWidget *child) {
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
}

} // namespace monitor_parts

namespace BrisselGlobalScope {

bool active(const QWidget *context) {
    for (const QWidget *w = context; w; w = message::KavelinMovablePopup::contextParent(w))
        if (w->property(monitor_parts::scopeProperty).toBool()) return true;
    return false;
}

} // namespace BrisselGlobalScope

// ---- result view ----

QString BrisselPinnedResult::lineOf(BrisselPanelStatus status) {
    // The default also takes in `active`, but the overlay shows a card for that status and never
    // builds this view with it.
    switch (status) {
    case BrisselPanelStatus::resolved: return QStringLiteral("Aucune anomalie actuelle");
    case BrisselPanelStatus::checking: return QStringLiteral("Vérification en attente");
    default: return QStringLiteral("Contrôle indisponible");
    }
}

// The status is fixed for the life of the view: texts and icon are chosen here, and the overlay
// builds a new view when the status changes.
BrisselPinnedResult::BrisselPinnedResult(BrisselPanelStatus status, std::function<void()> open, std::function<void()> dismiss,
                                         std::function<void()> refresh, QWidget *parent)
    : ReconciliationSurface(QStringLiteral("brissel-result"), parent), _status(status) {
    setObjectName(QStringLiteral("brissel-pinned-result"));
    setAccessibleName(QStringLiteral("Brissel — Résultat du contrôle"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(8);
    // Only a resolved check gets the check mark; a pending one and a failed one share the sync
    // icon in the error tone, so neither looks like a confirmed result.
    const bool resolved = status == BrisselPanelStatus::resolved;
    heading->addWidget(new KavelinIconView(resolved ? KavelinShellIcon::checkCircle : KavelinShellIcon::sync, 22,
                                           resolved ? KavelinIconView::Tone::primary : KavelinIconView::Tone::error));
    heading->addWidget(new KavelinShellLabel(QStringLiteral("Brissel — Résultat du contrôle"), KavelinTextRole::titleMedium, QFont::Bold), 1);
    auto *close = new KavelinShellButton(QStringLiteral("Fermer"), KavelinShellButton::Kind::icon, KavelinShellIcon::close);
    close->setObjectName(QStringLiteral("brissel-result-close-icon"));
    connect(close, &QAbstractButton::clicked, this, [dismiss]() {
        if (dismiss) dismiss();
    });
    heading->addWidget(close);
    column->addLayout(heading);
    auto *line = new KavelinShellLabel(lineOf(status), KavelinTextRole::bodyLarge, QFont::DemiBold);
    line->setObjectName(QStringLiteral("brissel-result-line"));
    column->addWidget(line);
    QString paragraph;
    switch (status) {
    case BrisselPanelStatus::resolved:
        paragraph = QStringLiteral("Cette conversation ne présente plus d’anomalie au dernier contrôle réussi. Le panneau reste ouvert "
                                   "jusqu’à sa fermeture.");
        break;
    case BrisselPanelStatus::checking:
        paragraph = QStringLiteral("Le contrôle de cette conversation doit être actualisé. Aucun correctif n’est confirmé. Le panneau "
                                   "reste ouvert.");
        break;
    default:
        paragraph = QStringLiteral("La dernière vérification n’a pas abouti. Vérifiez à nouveau avant toute correction. Le panneau "
                                   "reste ouvert.");
        break;
    }
    auto *text = new KavelinShellLabel(paragraph, KavelinTextRole::bodyMedium);
    text->setWordWrap(true);
    column->addWidget(text);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    auto *openButton = new KavelinShellButton(QStringLiteral("Ouvrir la conversation"), KavelinShellButton::Kind::filled,
                                              KavelinShellIcon::openInNew);
    openButton->setObjectName(QStringLiteral("brissel-result-open"));
    connect(openButton, &QAbstractButton::clicked, this, [open]() {
        if (open) open();
    });
    auto *again = new KavelinShellButton(QStringLiteral("Vérifier à nouveau"), KavelinShellButton::Kind::outlined);
    again->setObjectName(QStringLiteral("brissel-result-refresh"));
    connect(again, &QAbstractButton::clicked, this, [refresh]() {
        if (refresh) refresh();
    });
    auto *closeButton = new KavelinShellButton(QStringLiteral("Fermer"), KavelinShellButton::Kind::text);
    closeButton->setObjectName(QStringLiteral("brissel-result-dismiss"));
    connect(closeButton, &QAbstractButton::clicked, this, [dismiss]() {
        if (dismiss) dismiss();
    });
    actions->addWidget(openButton);
    actions->addStretch();
    column->addLayout(actions);
    // The re-check beside the close control, as on the card: the two actions on one line are
    // wider than the panel.
    auto *closing = new QHBoxLayout;
    closing->setSpacing(8);
    closing->addWidget(again);
    closing->addStretch();
    closing->addWidget(closeButton);
    column->addLayout(closing);
    setContent(content);
}

// ---- panel ----

BrisselPanelOverlay::BrisselPanelOverlay(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("brissel-panel-overlay"));
    monitor_parts::fill(this, nullptr);
}

BrisselAccountabilityPanel *BrisselPanelOverlay::accountability() const {
    // Null without a card, and also when the card holds no panel of this type.
    return _card ? qobject_cast<BrisselAccountabilityPanel *>(_card->accountabilityPanel()) : nullptr;
}

void BrisselPanelOverlay::keyPressEvent(QKeyEvent *event) {
    // Only a bare Escape counts. Escape with a modifier, or before a dismiss action is set, goes
    // on to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && _dismiss) {
        event->accept();
        const std::function<void()> dismiss = _dismiss; // the panel may go with it
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BrisselPanelOverlay::update(Inputs inputs) {
    _dismiss = inputs.dismiss;
    // The card and the result view exclude each other: whichever does not fit the status is
    // deleted before the other is added to the layout.
    if (inputs.status != BrisselPanelStatus::active) {
        if (_card) {
            delete _card.data();
            _cardKey.clear();
        }
        // With an unchanged status the view stays, along with the callbacks it was built with.
        // They remain good because they look up the monitor's pinned issue when clicked, not when
        // created.
        if (!_result || _result->status() != inputs.status) {
            delete _result.data();
            _result = new BrisselPinnedResult(inputs.status, inputs.open, inputs.dismiss, inputs.refresh);
            layout()->addWidget(_result);
        }
        return;
    }
    if (_result) delete _result.data();
    // The key names the conversation alone, for example "pinned:c1", so a new bill in the same
    // conversation updates the card while its accountability panel is judged separately below.
    const QString key = QStringLiteral("pinned:") + inputs.issue.conversationId;
    // The accountability panel survives a poll of the same issue; another issue gets a new one.
    BrisselAccountabilityPanel *panel = _card && _cardKey == key ? accountability() : nullptr;
    // The missing accountability has to be ruled out first, because the refresh callback
    // dereferences it. A different contact or bill changes the key, and the old panel is then not
    // reused.
    if (panel && (!inputs.issue.accountability ||
                  panel->property("kavelin.accountabilityKey").toString() != brisselAccountabilityKey(inputs.issue)))
        panel = nullptr;
    if (panel && inputs.refreshAccountability) inputs.refreshAccountability(*panel, inputs.issue);
    QWidget *accountabilityPanel = panel;
    // The maker answers null for an issue without accountability, and the card then gets no such
    // panel.
    if (!panel && inputs.makeAccountability) accountabilityPanel = inputs.makeAccountability(inputs.issue);
    QvtrReconciliationCard::Inputs card{inputs.open, inputs.dismiss, inputs.refresh, inputs.count, inputs.issue, true,
                                        accountabilityPanel};
    // Updating in place keeps the same card widget across polls; only another conversation gets a
    // new one.
    if (_card && _cardKey == key) {
        _card->update(std::move(card));
        return;
    }
    delete _card.data();
    _card = new QvtrReconciliationCard(std::move(card));
    _card->setObjectName(key);
    _cardKey = key;
    layout()->addWidget(_card);
}

// ---- monitor ----

BrisselGlobalMonitor::BrisselGlobalMonitor(QWidget *child, OpenAction open, QString workspaceId, qint64 pollIntervalMicros,
                                           Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _child(child), _openAction(std::move(open)), _workspaceId(std::move(workspaceId)),
      _pollInterval(pollIntervalMicros), _deps(dependencies), _repository(dependencies.backend) {
    setObjectName(QStringLiteral("brissel-global-monitor"));
    setProperty(monitor_parts::scopeProperty, true);
    monitor_parts::fill(this, child);
    // The defaults must be in place before the lines below: the snoozes are used at once and the
    // foreground state is connected to.
    if (!_deps.foreground) _deps.foreground = &ui::ForegroundState::shared();
    if (!_deps.snoozes) _deps.snoozes = &BrisselSnoozeBook::shared();
    // The snoozes are kept per user and workspace, so the key is worked out before they are
    // fetched.
    _scopeKey = currentScopeKey();
    _results.useSnoozes(_deps.snoozes->forScope(_scopeKey));
    // Coming back to the foreground reads the pinned issue and the feed at once instead of waiting
    // for the next period.
    connect(_deps.foreground, &ui::ForegroundState::foregroundChanged, this, [this](bool foreground) {
        if (!foreground) return;
        auto refreshing = refreshVisible();
        auto ticking = tick();
    });
    QPointer self = this;
    // An auth event that leaves the user the same gives the same key and keeps the panel and the
    // cursor.
    _auth = _deps.backend.onAuthChange([self]() {
        if (self && self->currentScopeKey() != self->_scopeKey) self->reset();
    });
    pace(_pollInterval);
}

BrisselGlobalMonitor::~BrisselGlobalMonitor() {
    ++_generation;
    _periodic.cancel();
    _followUp.cancel();
    _auth.reset();
    _overlay.remove();
}

BrisselPanelOverlay *BrisselGlobalMonitor::panel() const { return qobject_cast<BrisselPanelOverlay *>(_overlay.content()); }

void BrisselGlobalMonitor::setWorkspaceId(const QString &workspaceId) {
    if (workspaceId == _workspaceId) return;
    _workspaceId = workspaceId;
    if (currentScopeKey() != _scopeKey) reset();
}

void BrisselGlobalMonitor::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The filter follows the page when it is shown in another top-level window, and is taken off
    // the old one so that Escape there no longer closes this panel. A monitor that is itself the
    // window needs no filter.
    if (QWidget *top = window(); top != this && top != _watchedWindow) {
        if (_watchedWindow) _watchedWindow->removeEventFilter(this);
        _watchedWindow = top;
        top->installEventFilter(this);
    }
    // Later shows, such as a return to the page, do not start another first tick; the periodic
    // timer is already running.
    if (_firstTickDone) return;
    _firstTickDone = true;
    // The page is shown before the navigator reports it, so its lease may become active a turn
    // later: the first tick waits for the first frame at which the gate opens.
    _firstTickPending = true;
    QPointer self = this;
    connect(&message::KavelinConversationPopupRegistry::instance(), &message::KavelinConversationPopupRegistry::notified, this,
            [this]() {
                // Each notification tries again until tick() passes its gate and clears the flag;
                // after that the connection has no effect.
                if (_firstTickPending) auto ticking = tick();
            });
    QTimer::singleShot(0, this, [self]() {
        if (self) auto ticking = self->tick();
    });
}

void BrisselGlobalMonitor::keyPressEvent(QKeyEvent *event) {
    // An Escape no control of the page took closes the panel, as its close control does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && _overlay.isShown()) {
        dismiss();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool BrisselGlobalMonitor::eventFilter(QObject *watched, QEvent *event) {
    // An Escape that reached the window unclaimed (the focus on the top bar, or nowhere after a
    // sign-in) closes the panel too: it never got to the page, whose key handler is below.
    if (watched == _watchedWindow && event->type() == QEvent::KeyPress && _overlay.isShown() && isVisible()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            dismiss();
            // The event ends here, so the window does not act on the same Escape as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString BrisselGlobalMonitor::currentScopeKey() const {
    // User u1 in workspace w1 gives "u1|w1"; signed out it is "|w1". Signing in or out therefore
    // changes the key just as a change of workspace does.
    return _deps.backend.userId().value_or(QString()) + QLatin1Char('|') + _workspaceId;
}

bool BrisselGlobalMonitor::canPoll(bool userInitiated) const { return brisselCanPoll(this, *_deps.foreground, userInitiated); }

void BrisselGlobalMonitor::pace(qint64 interval) {
    // Each complete sweep calls this, usually with the interval already in force. Starting the
    // timer anew each time would keep pushing the next poll back.
    if (interval == _activeInterval && _periodic.isActive()) return;
    _activeInterval = interval;
    QPointer self = this;
    _periodic = _deps.backend.timeSource().periodic(interval, [self]() {
        if (self) auto running = self->onPeriodic();
    });
}

// A sweep that left what the one before left counts as quiet; after three in a row the feed
// is read once a minute, which is most of the idle page's work.
void BrisselGlobalMonitor::sweepCompleted() {
    QString signature = _results.sweepSignature();
    // With a limit of three, four equal sweeps in a row are needed to slow down: the first only
    // stores its signature, and the next three raise the count to 1, 2 and 3.
    if (_lastSweep && *_lastSweep == signature) {
        ++_quietSweeps;
    } else {
        _quietSweeps = 0;
        _lastSweep = std::move(signature);
    }
    // The larger interval wins, so a monitor set up to poll more slowly than the quiet pace is not
    // sped up by being quiet.
    pace(_quietSweeps >= kQuietSweepsBeforeSlowing ? std::max(kQuietPollMicros, _pollInterval) : _pollInterval);
}

void BrisselGlobalMonitor::quicken() {
    _quietSweeps = 0;
    // Forgetting the signature makes the next sweep the first of a new series, even if it finds
    // the same issues.
    _lastSweep.reset();
    pace(_pollInterval);
}

Task<void> BrisselGlobalMonitor::onPeriodic() {
    QPointer self = this;
    // The pinned issue is read before the feed, one after the other; the monitor may be destroyed
    // in between, hence the check before tick().
    co_await refreshVisible();
    if (self) co_await self->tick();
}

void BrisselGlobalMonitor::reset() {
    // Raised first so that reads and opens already waiting see a different generation and leave
    // the new scope's state alone.
    ++_generation;
    _scopeKey = currentScopeKey();
    // Without a cursor the next tick asks for the first page; a cursor of the old scope must not
    // be used with the new one.
    _cursor.reset();
    _followUp.cancel();
    _results.reset();
    _results.useSnoozes(_deps.snoozes->forScope(_scopeKey));
    _overlay.remove();
    quicken();
}

Task<void> BrisselGlobalMonitor::tick() {
    if (currentScopeKey() != _scopeKey) reset();
    // A tick already running makes the others return at once, so two calls never read with the
    // same cursor side by side.
    if (_tickRunning || !_deps.backend.userId() || !canPoll(false)) co_return;
    // Cleared only past the gate above. A first tick that came too early leaves it set and is
    // repeated at the next registry notification.
    _firstTickPending = false;
    _tickRunning = true;
    // Taken before the wait and compared after it. The revision catches a change to the results,
    // such as a dismissal, that happens while the page is on its way.
    const QString key = _scopeKey;
    const quint64 generation = _generation;
    const int revision = _results.revision();
    QPointer self = this;
    std::optional<BrisselRecentPage> page;
    std::exception_ptr failure;
    try {
        page = co_await _repository.page(_workspaceId, _cursor);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    const bool valid = key == _scopeKey && generation == _generation && revision == _results.revision() &&
                       message::KavelinConversationPopupScope::allows(this);
    bool accepted = false;
    bool readPinned = false;
    if (page && valid) {
        readPinned = _results.acceptPage(*page);
        // The cursor moves only with an accepted page. After a failure that is not about access it
        // stays, and the next periodic tick asks for the same page again.
        _cursor = page->nextCursor;
        syncPanel();
        accepted = true;
        // No next cursor means the last page was read; only then can the whole feed be compared
        // with the sweep before.
        if (!_cursor) sweepCompleted();
    } else if (failure && valid) {
        // Lost access clears everything that was shown. Any other failure keeps the pinned issue
        // and marks it unavailable, and with nothing pinned it passes unseen.
        if (brisselAccessFailure(failure)) {
            reset();
        } else if (_results.pinned()) {
            _results.setStatus(BrisselPanelStatus::unavailable);
            syncPanel();
        }
    }
    // Released before the follow-up and the refresh below, so that neither holds back the next
    // tick.
    _tickRunning = false;
    if (!accepted || key != _scopeKey || generation != _generation) co_return;
    // Further pages follow after a short gap instead of a full period. reset() cancels the timer,
    // so an old sweep does not run on in a new scope.
    if (_cursor)
        _followUp = _deps.backend.timeSource().singleShot(kPageGapMicros, [self]() {
            if (self) auto ticking = self->tick();
        });
    if (readPinned) co_await refreshVisible();
}

Task<void> BrisselGlobalMonitor::refreshVisible(bool userInitiated) {
    // The agent's "Vérifier à nouveau" brings the quick pace back.
    if (userInitiated) quicken();
    if (_refreshRunning || !_results.pinned() || !_deps.backend.userId() || currentScopeKey() != _scopeKey) co_return;
    // The user's click counts as such only while the panel is shown; otherwise the call has to
    // pass the same gate as a timer.
    if (!canPoll(userInitiated && _overlay.isShown())) co_return;
    _refreshRunning = true;
    const QString key = _scopeKey;
    const quint64 generation = _generation;
    // The pin has its own revision, compared later together with the conversation id, so the
    // answer is applied only to the pin it was asked for.
    const int pinRevision = _results.pinRevision();
    const QString id = _results.pinned()->conversationId;
    QPointer self = this;
    std::optional<QvtrReconciliationIssue> current;
    std::exception_ptr failure;
    try {
        current = co_await _repository.current(id, _workspaceId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Released before the answer is judged, so that an outdated one does not block later
    // refreshes.
    _refreshRunning = false;
    const bool wanted = message::KavelinConversationPopupScope::allows(this) && key == _scopeKey &&
                        generation == _generation && pinRevision == _results.pinRevision() && _results.pinned() &&
                        _results.pinned()->conversationId == id;
    if (!wanted) co_return;
    // Read before the answer is applied, so the comparison at the end sees only what this refresh
    // changed.
    const int revision = _results.revision();
    if (!failure) {
        _results.acceptCurrent(current);
        syncPanel();
    } else if (brisselAccessFailure(failure)) {
        // reset() clears the results too, so the denial of this conversation is recorded after it,
        // not before.
        reset();
        _results.deny(id);
    } else {
        _results.setStatus(BrisselPanelStatus::unavailable);
        syncPanel();
    }
    // A change in the pinned issue suggests that more is moving, so the feed goes back to the
    // quick pace.
    if (_results.revision() != revision) quicken();
}

Task<void> BrisselGlobalMonitor::open() {
    // One opening at a time: a second click during the wait does nothing.
    if (_openRunning || !_results.pinned() || !message::KavelinConversationPopupScope::allows(this)) co_return;
    _openRunning = true;
    const QString id = _results.pinned()->conversationId;
    const QString key = _scopeKey;
    const quint64 generation = _generation;
    const int revision = _results.revision();
    QPointer self = this;
    // Used before the action and again after a failure. It holds the monitor by QPointer, so it
    // can be called even when the monitor was destroyed meanwhile.
    const auto stillValid = [self, id, key, generation, revision]() {
        return self && message::KavelinConversationPopupScope::allows(self) && key == self->_scopeKey &&
               generation == self->_generation && revision == self->_results.revision() && self->_results.pinned() &&
               self->_results.pinned()->conversationId == id;
    };
    std::exception_ptr failure;
    if (stillValid() && _openAction) {
        try {
            // The copy keeps the callable alive in the coroutine's frame until the action ends,
            // even if the monitor goes first.
            const OpenAction action = _openAction;
            co_await action(id);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self) co_return;
    // A failure matters only while the same issue is still pinned and unchanged; otherwise the
    // error would be shown on an issue it does not belong to.
    if (failure && stillValid()) {
        if (brisselAccessFailure(failure)) {
            reset();
            _results.deny(id);
        } else {
            _results.setStatus(BrisselPanelStatus::unavailable);
            syncPanel();
        }
    }
    _openRunning = false;
}

void BrisselGlobalMonitor::dismiss() {
    // Only the results change here. syncPanel() then asks for a new pin and either refills the
    // panel with it or removes the overlay when there is none.
    _results.dismiss(_deps.backend.timeSource().now());
    syncPanel();
}

void BrisselGlobalMonitor::syncPanel() {
    if (currentScopeKey() != _scopeKey) {
        _overlay.remove();
        return;
    }
    // A panel already on screen is still updated while polling is not allowed, but a new one is
    // not opened then.
    if (!_overlay.isShown() && !canPoll(false)) return;
    _results.pinFirst(_deps.backend.timeSource().now());
    if (!_results.pinned()) {
        _overlay.remove();
        return;
    }
    if (BrisselPanelOverlay *shown = panel()) {
        // The shown panel is refilled in place, then laid out again because a card and a result
        // view may differ in height.
        fillPanel(*shown);
        _overlay.relayout();
        return;
    }
    auto *content = new BrisselPanelOverlay;
    // Filled before it is shown, so the popup never appears empty.
    fillPanel(*content);
    _overlay.show(this, content, kPanelMaxWidth, message::KavelinConversationPopupScope::leaseOf(this),
                  QStringLiteral("kavelin.popup.brissel_panel"), this);
}

// Needs a pinned issue, which it dereferences without a check; syncPanel() returns before calling
// it when there is none.
void BrisselGlobalMonitor::fillPanel(BrisselPanelOverlay &panel) {
    QPointer self = this;
    BrisselPanelOverlay::Inputs inputs;
    inputs.issue = *_results.pinned();
    inputs.status = _results.status();
    inputs.count = int(_results.visible(_deps.backend.timeSource().now()).size());
    // The callbacks live in the panel's widgets and may outlast the monitor, so each checks its
    // QPointer before it acts.
    inputs.open = [self]() {
        if (self) auto opening = self->open();
    };
    inputs.dismiss = [self]() {
        if (self) self->dismiss();
    };
    inputs.refresh = [self]() {
        if (self) auto refreshing = self->refreshVisible(true);
    };
    // Fixed at the time of filling: a panel made for "u1|w1" may no longer record once the current
    // key is "u2|w1", even before reset() has removed it.
    const QString key = _scopeKey;
    const BrisselRecentRepository repository(_deps.backend);
    const QString workspaceId = _workspaceId;
    // Held as a bare pointer and passed on by reference, so the backend's clock has to outlive the
    // accountability panel; the same holds for the foreground state below.
    Clock *clock = &_deps.backend.timeSource();
    const ui::ForegroundState *foreground = _deps.foreground;
    inputs.makeAccountability = [self, key, repository, workspaceId, clock, foreground](const QvtrReconciliationIssue &issue) {
        const auto mayRecord = [self, key, foreground]() {
            return self && self->currentScopeKey() == key && brisselCanRecordPresentation(self, *foreground);
        };
        return brisselAccountabilityBinding(issue, repository, workspaceId, mayRecord, *clock, *foreground);
    };
    // Called for a panel that update() keeps. The new report carries the issue as just read, and
    // the panel itself decides whether it is a new episode that has to be reported again.
    inputs.refreshAccountability = [self, key, repository, workspaceId, foreground](BrisselAccountabilityPanel &panel,
                                                                                    const QvtrReconciliationIssue &issue) {
        const auto mayRecord = [self, key, foreground]() {
            return self && self->currentScopeKey() == key && brisselCanRecordPresentation(self, *foreground);
        };
        auto report = [repository, issue, workspaceId]() { return repository.presented(issue, workspaceId); };
        // Safe to dereference only because update() drops the panel first when the issue has no
        // accountability.
        panel.setParameters(*issue.accountability, report, mayRecord);
    };
    panel.update(std::move(inputs));
}

} // namespace kavelin::reconciliation
