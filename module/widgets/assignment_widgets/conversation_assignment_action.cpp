/*
 * Shows who holds a conversation and offers two ways to change it: taking it over directly, or
 * choosing an agent in the picker. Both run as coroutines and report to one shared optimistic
 * assignment controller, whose changed signal makes this widget refresh its text and buttons. A
 * take-over is entered there as pending, then confirmed or failed. The widget can be destroyed
 * during an await, so the code after one works on copies and tests a QPointer before it touches
 * the widget, while the controller and the owner's callback are still served.
 */
#include "assignment_widgets/conversation_assignment_action.h"

#include "errors/error_sanitizer.h"
#include "feedback/feedback_messenger.h"
#include "agents/support_agent_repository.h"
#include "chat_services/support_blocker_lookup.h"
#include "assignment/conversation_ownership_preflight.h"
#include "assignment/kavelin_optimistic_assignment_controller.h"
#include "assignment_widgets/agent_picker_sheet.h"
#include "runtime/clock/clock.h"
#include "theme/kavelin_theme_scope.h"

#include <QHBoxLayout>
#include <QAbstractButton>
#include <QLabel>
#include <QPainter>

namespace kavelin::message {

namespace assignment_action_detail {

// A compact pill that fits the header's action row: filled in the look's primary colour, or
// outlined.
class PillButton final : public QAbstractButton {
public:
    PillButton(const QString &text, bool filled) : _filled(filled) {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    // The height is at least 28: a 16 px font gives 28, a 20 px font gives 30. The measure uses
    // the widget's own font, which refresh sets to the one paintEvent draws with; if the two
    // differed, the text could outgrow the pill.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 24, std::max(28, metrics.height() + 10)};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override {
        const theme::KavelinTheme look = theme::kavelinThemeOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled()) p.setOpacity(0.5);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor border = look.scheme.onSurface;
        border.setAlphaF(0.25);
        p.setPen(_filled ? Qt::NoPen : QPen(border, 1));
        QColor fill = look.scheme.onSurface;
        fill.setAlphaF(underMouse() ? 0.10 : 0.04);
        p.setBrush(_filled ? look.scheme.primary : fill);
        // Half the height as the radius gives fully round ends: 13.5 for a 28 px button, whose box
        // is 27 high after the inset.
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        p.setFont(look.font(theme::KavelinTextRole::labelMedium, QFont::Bold));
        p.setPen(_filled ? look.scheme.onPrimary : look.scheme.onSurface);
        p.drawText(box, Qt::AlignCenter, text());
    }
    // The outlined pill's fill depends on underMouse, so entering and leaving have to ask for a
    // repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    bool _filled;
};

// Rethrows the stored exception to sort it by type, so the pointer must not be null. Neither
// branch returns an empty text, which lets runTake read an empty failure as success.
QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const SupportAgentException &e) {
        const QString text = core::ErrorSanitizer::sanitize(e.message);
        return text.isEmpty() ? QStringLiteral("Assignation impossible.") : text;
    } catch (...) {
        return QStringLiteral("Assignation impossible: ") + SupportAgentRepo::describeSupabaseError(error);
    }
}

// The callback is taken by value, so it lives in this coroutine's frame for as long as the reload
// runs, even if the widget that held it is gone. An empty callback is allowed and does nothing.
Task<void> runChanged(std::function<Task<void>()> onChanged) {
    if (!onChanged) co_return;
    try {
        co_await onChanged();
    } catch (...) {
        // The reload keeps its own failure message; the change itself is confirmed.
    }
}

} // namespace assignment_action_detail

// A null repository is allowed and is replaced by a default one, so the code below can use
// _repository without a test. The buttons are made without a parent and get one when the layout
// takes them.
ConversationAssignmentAction::ConversationAssignmentAction(ConversationAssignment current,
                                                           std::shared_ptr<SupportAgentRepo> repository,
                                                           std::function<Task<void>()> onChanged, QWidget *parent)
    : QWidget(parent), _current(std::move(current)), _repository(std::move(repository)), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("conversation-assignment-action"));
    // A refusal's dialog names the older conversation by its customer and time.
    if (!_repository)
        _repository = std::make_shared<SupportAgentRepo>(nullptr, [](QString blocker) {
            return SupportBlockerLookup().resolveBlockerLabel(std::move(blocker));
        });
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    _holder = new QLabel;
    _holder->setObjectName(QStringLiteral("conversation-assignment-holder"));
    _holder->setTextFormat(Qt::PlainText); // an agent's name is data, never markup
    row->addWidget(_holder);
    _take = new assignment_action_detail::PillButton(QStringLiteral("Prendre"), true);
    _take->setObjectName(QStringLiteral("conversation-assignment-take"));
    row->addWidget(_take);
    _assign = new assignment_action_detail::PillButton(QStringLiteral("Assigner…"), false);
    _assign->setObjectName(QStringLiteral("conversation-assignment-open"));
    row->addWidget(_assign);
    connect(_take, &QAbstractButton::clicked, this, [this]() { take(); });
    connect(_assign, &QAbstractButton::clicked, this, [this]() { openPicker(); });
    // The signal names no conversation here, so refresh looks up the state of its own conversation
    // again on each change.
    connect(&KavelinOptimisticAssignmentController::instance(), &KavelinOptimisticAssignmentController::changed, this,
            [this]() { refresh(); });
    refresh();
}

void ConversationAssignmentAction::setAssignment(const ConversationAssignment &current) {
    _current = current;
    refresh();
}

// The unassigned flag is tested first and wins over a holder id that is still filled in. With no
// signed-in member id known yet, the last comparison gives false.
bool ConversationAssignmentAction::heldByMe() const {
    if (_current.isUnassigned) return false;
    if (_current.isAssignedToMe) return true;
    // A row read without the caller's view of it: the holder is the signed-in agent's member id.
    const auto &owner = KavelinOptimisticAssignmentController::instance().ownerMemberId();
    return owner && _current.assigneeId && *owner == *_current.assigneeId;
}

// A pending assignment hides the stored holder until it is settled. After that the name comes from
// the assignment, then the badge text, then the looked-up directory, and blanks count as missing:
// a name of two spaces with an empty badge falls through to the directory.
QString ConversationAssignmentAction::holderText() const {
    const auto state = KavelinOptimisticAssignmentController::instance().stateFor(_current.conversationId);
    if (state && state->status == KavelinOptimisticAssignmentStatus::pending)
        return QStringLiteral("Assignation à %1…").arg(state->assigneeName.value_or(QStringLiteral("Moi")));
    if (heldByMe()) return QStringLiteral("Assignée à moi");
    if (_current.isUnassigned || !_current.assigneeId) return QStringLiteral("Non assignée");
    QString name = _current.assigneeName.value_or(QString()).trimmed();
    if (name.isEmpty()) name = _current.badgeText.value_or(QString()).trimmed();
    if (name.isEmpty()) name = _names.value(*_current.assigneeId).trimmed();
    return name.isEmpty() ? QStringLiteral("Assignée à un agent") : QStringLiteral("Assignée à %1").arg(name);
}

void ConversationAssignmentAction::refresh() {
    const bool nameless = !_current.isUnassigned && _current.assigneeId && !_current.isAssignedToMe &&
                          _current.assigneeName.value_or(QString()).trimmed().isEmpty() &&
                          _current.badgeText.value_or(QString()).trimmed().isEmpty();
    if (nameless && !_namesRequested) {
        // Set before the call and not cleared later, so the widget asks for the directory once,
        // even if the lookup fails. Without it, the refresh that ends lookUpNames could start the
        // next lookup whenever the holder's name stays unknown.
        _namesRequested = true;
        lookUpNames(this, _repository);
    }
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    _holder->setFont(look.font(theme::KavelinTextRole::labelMedium, QFont::DemiBold));
    QPalette palette = _holder->palette();
    palette.setColor(QPalette::WindowText, look.muted());
    _holder->setPalette(palette);
    const QFont buttons = look.font(theme::KavelinTextRole::labelMedium, QFont::Bold);
    _take->setFont(buttons);
    _assign->setFont(buttons);
    _holder->setText(holderText());
    const auto state = KavelinOptimisticAssignmentController::instance().stateFor(_current.conversationId);
    const bool pending = state && state->status == KavelinOptimisticAssignmentStatus::pending;
    // The button stays visible during a pending assignment, even when the conversation already
    // counts as held by this agent, and goes once that is settled.
    _take->setVisible(!heldByMe() || pending);
    _take->setEnabled(!_running);
    _assign->setEnabled(!_running);
}

// Works through self instead of this, and its own shared pointer keeps the repository alive during
// the fetch. The whole directory is stored, so a later holder can be named without another
// request.
Task<void> ConversationAssignmentAction::lookUpNames(QPointer<ConversationAssignmentAction> self,
                                                    std::shared_ptr<SupportAgentRepo> repository) {
    QList<SupportAgent> agents;
    try {
        agents = co_await repository->fetchDirectory();
    } catch (...) {
        co_return; // the generic text stays
    }
    if (!self) co_return;
    for (const SupportAgent &agent : agents) self->_names.insert(agent.memberId, agent.fullName);
    self->refresh();
}

// The text is recorded first, so it is kept even when no messenger is found to show it.
void ConversationAssignmentAction::showMessage(const QString &text) {
    _messages.append(text);
    if (FeedbackMessenger *messenger = feedback::messengerOf(this)) {
        SnackBar bar;
        bar.key = QStringLiteral("conversation-assignment-message");
        bar.text = text;
        bar.showCloseIcon = true;
        bar.durationMicros = seconds(4);
        messenger->showSnackBar(bar);
    }
}

// _running covers this widget's own take-over; the pending state also covers one begun elsewhere
// for the same conversation. No member is touched after the await, because the widget may be gone
// by then.
Task<void> ConversationAssignmentAction::take() {
    if (_running) co_return;
    // One backend confirmation per conversation at a time.
    const auto state = KavelinOptimisticAssignmentController::instance().stateFor(_current.conversationId);
    if (state && state->status == KavelinOptimisticAssignmentStatus::pending) co_return;
    co_await runTake(this, _repository, _current, _onChanged, _guard);
}

// The new holder is stored before the controller is told, so a refresh set off by its changed
// signal already reads the right assignment. The controller is told even if the widget no longer
// exists.
Task<void> ConversationAssignmentAction::confirmed(QPointer<ConversationAssignmentAction> self,
                                                   ConversationAssignment assignment) {
    if (self) self->_current = assignment; // shown with the confirmation, not after it
    KavelinOptimisticAssignmentController::instance().confirm(assignment);
    co_return;
}

Task<void> ConversationAssignmentAction::runTake(QPointer<ConversationAssignmentAction> self,
                                                 std::shared_ptr<SupportAgentRepo> repository,
                                                 ConversationAssignment current, std::function<Task<void>()> onChanged,
                                                 SupportGuardBlocker guard) {
    auto &optimistic = KavelinOptimisticAssignmentController::instance();
    const QString id = current.conversationId;
    // Used without a test, since nothing has been awaited yet and take has just passed a live
    // widget.
    self->_running = true;
    self->refresh();
    // C++ allows no co_await inside a catch handler, so the handlers just note what happened and
    // the dialog is shown after them.
    std::optional<SupportAgentException> refusal;
    QString failure;
    try {
        // The member id is resolved once and then kept in the shared controller. If this throws,
        // no pending entry has been made yet and the error takes the same path as the others.
        if (!optimistic.ownerMemberId()) optimistic.setOwnerMemberId(co_await repository->currentMemberResolver().resolve());
        optimistic.applyPendingMine(id, current);
        // Named before the await: g++ 12 destroys a capturing lambda written inside it twice.
        std::function<Task<void>(ConversationAssignment)> onAssignment = [self](ConversationAssignment assignment) {
            // The lambda is no coroutine itself: it passes self as an argument, which confirmed
            // keeps in its own frame, so nothing depends on how long the capture lives.
            return confirmed(self, std::move(assignment));
        };
        const ConversationOwnershipPreflightResult result = co_await ensureConversationOwnershipForIntent(
            *repository, id, ConversationOwnershipIntent::takeOwnershipAction, std::move(onAssignment));
        if (self) self->_current = result.assignment;
        // A noop decision changed nothing, so the owner's reload is spared. Otherwise it runs even
        // if this widget is gone.
        if (result.decision != ConversationOwnershipDecision::noop) co_await assignment_action_detail::runChanged(onChanged);
    } catch (const SupportAgentException &e) {
        refusal = e;
        failure = assignment_action_detail::errorText(std::current_exception());
    } catch (...) {
        failure = assignment_action_detail::errorText(std::current_exception());
    }
    // Comes before the test of self, because the controller is shared and has to hear of the
    // failure even without this widget.
    if (!failure.isEmpty()) optimistic.fail(id, failure);
    if (!self) co_return;
    // The code is compared without regard to case. This one refusal opens a dialog about the older
    // conversation instead of the short message; other failures get the message.
    if (refusal && refusal->code && refusal->code->toUpper() == QLatin1String("OLDER_PENDING_CONVERSATION_FIRST"))
        co_await guard.showOlderPendingDialog(self.data(), refusal->blockerConversationId, refusal->blockerLabel, id);
    else if (!failure.isEmpty())
        self->showMessage(failure);
    // The dialog is awaited too, so the widget has to be tested again. Until this point _running
    // keeps both buttons disabled.
    if (!self) co_return;
    self->_running = false;
    self->refresh();
}

Task<void> ConversationAssignmentAction::openPicker() {
    if (_running) co_return;
    QPointer<ConversationAssignmentAction> self(this);
    AgentPickerSheetInputs inputs;
    inputs.conversationId = _current.conversationId;
    // The flag wins over an id that may still be filled in, so the picker marks no agent as holder
    // of an unassigned conversation.
    inputs.currentAssigneeId = _current.isUnassigned ? std::nullopt : _current.assigneeId;
    inputs.repository = _repository;
    inputs.guard = _guard;
    // Copied before the await, since the member goes with the widget if it is destroyed while the
    // picker is open.
    const std::function<Task<void>()> onChanged = _onChanged;
    const std::optional<ConversationAssignment> result = co_await showAgentPickerSheet(this, std::move(inputs));
    // No result means no assignment was made, so neither the controller nor the owner is told.
    if (!result) co_return;
    // The controller and the owner's callback are served in either case; just the widget's own
    // update depends on self.
    KavelinOptimisticAssignmentController::instance().confirm(*result);
    if (self) self->setAssignment(*result);
    co_await assignment_action_detail::runChanged(onChanged);
}

} // namespace kavelin::message
