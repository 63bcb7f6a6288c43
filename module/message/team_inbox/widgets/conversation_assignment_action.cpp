/*
 * Shows who holds a conversation and lets the agent take it or assign it to someone. The text
 * combines the widget's own assignment with the shared optimistic controller, whose change signal
 * redraws it. Taking marks the conversation as pending, runs the ownership check, then confirms or
 * fails the pending state; picking an agent confirms the result of the sheet. Both paths suspend
 * while the widget may be destroyed, so after a wait they reach it only through a guarded pointer
 * and work on values copied beforehand.
 */
#include "message/team_inbox/widgets/conversation_assignment_action.h"

#include "core/errors/error_sanitizer.h"
#include "message/chat/feedback/feedback_messenger.h"
#include "message/team_inbox/agents/support_agent_repository.h"
#include "message/team_inbox/assignment/conversation_ownership_preflight.h"
#include "message/team_inbox/assignment/kavelin_optimistic_assignment_controller.h"
#include "message/team_inbox/widgets/agent_picker_sheet.h"
#include "runtime/clock/clock.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_glass_button.h"

#include <QHBoxLayout>
#include <QLabel>

namespace kavelin::message {

using namespace kavelin::widgets;

namespace assignment_action_detail {

// Never returns an empty string: the first branch has a fallback and the second a fixed prefix.
// runTake relies on this, reading an empty failure as success.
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

// Takes the callback by value, so it stays alive in this coroutine while the reload runs, even if
// the widget that supplied it is gone.
Task<void> runChanged(std::function<Task<void>()> onChanged) {
    if (!onChanged) co_return;
    try {
        co_await onChanged();
    } catch (...) {
        // The reload keeps its own failure message; the change itself is confirmed.
    }
}

} // namespace assignment_action_detail

ConversationAssignmentAction::ConversationAssignmentAction(ConversationAssignment current,
                                                           std::shared_ptr<SupportAgentRepo> repository,
                                                           std::function<Task<void>()> onChanged, QWidget *parent)
    : QWidget(parent), _current(std::move(current)), _repository(std::move(repository)), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("conversation-assignment-action"));
    // Taking ownership dereferences the repository, so a null argument is replaced here.
    if (!_repository) _repository = std::make_shared<SupportAgentRepo>();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Created without a parent; the layout gives the label and the buttons to this widget when
    // they are added.
    _holder = new QLabel;
    _holder->setObjectName(QStringLiteral("conversation-assignment-holder"));
    _holder->setTextFormat(Qt::PlainText); // an agent's name is data, never markup
    row->addWidget(_holder);
    _take = new QzGlassButton(QStringLiteral("Prendre"), QzGlassButtonTone::primary);
    _take->setObjectName(QStringLiteral("conversation-assignment-take"));
    _take->setPadding(QMargins(12, 6, 12, 6));
    row->addWidget(_take);
    _assign = new QzGlassButton(QStringLiteral("Assigner…"), QzGlassButtonTone::surface);
    _assign->setObjectName(QStringLiteral("conversation-assignment-open"));
    _assign->setPadding(QMargins(12, 6, 12, 6));
    row->addWidget(_assign);
    connect(_take, &QAbstractButton::clicked, this, [this]() { take(); });
    connect(_assign, &QAbstractButton::clicked, this, [this]() { openPicker(); });
    // The controller is shared and can outlive this widget. Passing this as the context ends the
    // connection when the widget is destroyed.
    connect(&KavelinOptimisticAssignmentController::instance(), &KavelinOptimisticAssignmentController::changed, this,
            [this]() { refresh(); });
    refresh();
}

void ConversationAssignmentAction::setAssignment(const ConversationAssignment &current) {
    _current = current;
    refresh();
}

QString ConversationAssignmentAction::holderText() const {
    // A pending change wins over the stored assignment, so the text reacts before the backend has
    // answered. Without a name it reads "Assignation à Moi…".
    const auto state = KavelinOptimisticAssignmentController::instance().stateFor(_current.conversationId);
    if (state && state->status == KavelinOptimisticAssignmentStatus::pending)
        return QStringLiteral("Assignation à %1…").arg(state->assigneeName.value_or(QStringLiteral("Moi")));
    if (_current.isAssignedToMe) return QStringLiteral("Assignée à moi");
    if (_current.isUnassigned || !_current.assigneeId) return QStringLiteral("Non assignée");
    // The badge text is used only when assigneeName is absent. A name that is present but blank
    // gives "Assignée à un agent" below.
    const QString name = _current.assigneeName.value_or(_current.badgeText.value_or(QString())).trimmed();
    return name.isEmpty() ? QStringLiteral("Assignée à un agent") : QStringLiteral("Assignée à %1").arg(name);
}

void ConversationAssignmentAction::refresh() {
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    _holder->setFont(look.font(theme::KavelinTextRole::labelMedium, QFont::DemiBold));
    _holder->setText(holderText());
    const auto state = KavelinOptimisticAssignmentController::instance().stateFor(_current.conversationId);
    const bool pending = state && state->status == KavelinOptimisticAssignmentStatus::pending;
    // Hidden once the conversation is mine, except while a change is still pending. While a take
    // is running both buttons stay visible as this rule allows but are disabled.
    _take->setVisible(!_current.isAssignedToMe || pending);
    _take->setEnabled(!_running);
    _assign->setEnabled(!_running);
}

void ConversationAssignmentAction::showMessage(const QString &text) {
    // The text is recorded even when no messenger is found to display it.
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

Task<void> ConversationAssignmentAction::take() {
    // _running covers this widget; the controller check below also covers a change started
    // elsewhere for the same conversation.
    if (_running) co_return;
    // One backend confirmation per conversation at a time.
    const auto state = KavelinOptimisticAssignmentController::instance().stateFor(_current.conversationId);
    if (state && state->status == KavelinOptimisticAssignmentStatus::pending) co_return;
    // Everything is handed over as a copy, because this widget may be deleted before the run ends.
    // No member may be touched after this await.
    co_await runTake(this, _repository, _current, _onChanged, _guard);
}

Task<void> ConversationAssignmentAction::runTake(QPointer<ConversationAssignmentAction> self,
                                                 std::shared_ptr<SupportAgentRepo> repository,
                                                 ConversationAssignment current, std::function<Task<void>()> onChanged,
                                                 SupportGuardBlocker guard) {
    auto &optimistic = KavelinOptimisticAssignmentController::instance();
    const QString id = current.conversationId;
    // Disables both buttons until the end of the run, which includes the time the refusal dialog
    // is open.
    self->_running = true;
    self->refresh();
    // co_await is not allowed inside a catch handler, so the refusal is copied out and its dialog
    // is shown after the try block.
    std::optional<SupportAgentException> refusal;
    QString failure;
    try {
        // The member id is resolved before the pending state is applied, and stays on the shared
        // controller, so later takes skip the lookup.
        if (!optimistic.ownerMemberId()) optimistic.setOwnerMemberId(co_await repository->currentMemberResolver().resolve());
        optimistic.applyPendingMine(id, current);
        const ConversationOwnershipPreflightResult result = co_await ensureConversationOwnershipForIntent(
            *repository, id, ConversationOwnershipIntent::takeOwnershipAction,
            [&optimistic](ConversationAssignment assignment) -> Task<void> {
                optimistic.confirm(assignment);
                co_return;
            });
        // The check may have outlasted the widget. The reload below needs only the copied callback
        // and goes ahead either way.
        if (self) self->_current = result.assignment;
        // A noop decision changed nothing, so there is nothing to reload.
        if (result.decision != ConversationOwnershipDecision::noop) co_await assignment_action_detail::runChanged(onChanged);
    } catch (const SupportAgentException &e) {
        refusal = e;
        failure = assignment_action_detail::errorText(std::current_exception());
    } catch (...) {
        failure = assignment_action_detail::errorText(std::current_exception());
    }
    // Comes before the check on self: the pending state is shared, and has to be failed even when
    // this widget no longer exists.
    if (!failure.isEmpty()) optimistic.fail(id, failure);
    if (!self) co_return;
    // The code is compared in upper case, so its spelling in lower case matches too. This refusal
    // opens the dialog leading to the older conversation; other failures show a message.
    if (refusal && refusal->code && refusal->code->toUpper() == QLatin1String("OLDER_PENDING_CONVERSATION_FIRST"))
        co_await guard.showOlderPendingDialog(self.data(), refusal->blockerConversationId, refusal->blockerLabel, id);
    else if (!failure.isEmpty())
        self->showMessage(failure);
    // The dialog was a further wait, so the widget has to be checked again.
    if (!self) co_return;
    self->_running = false;
    self->refresh();
}

Task<void> ConversationAssignmentAction::openPicker() {
    if (_running) co_return;
    QPointer<ConversationAssignmentAction> self(this);
    AgentPickerSheetInputs inputs;
    inputs.conversationId = _current.conversationId;
    // The unassigned flag overrides a leftover assignee id, so the sheet does not preselect or
    // exclude an agent on the strength of stale data.
    inputs.currentAssigneeId = _current.isUnassigned ? std::nullopt : _current.assigneeId;
    inputs.repository = _repository;
    inputs.guard = _guard;
    // Copied before the wait, since the member disappears with the widget.
    const std::function<Task<void>()> onChanged = _onChanged;
    const std::optional<ConversationAssignment> result = co_await showAgentPickerSheet(this, std::move(inputs));
    if (!result) co_return;
    // The shared state is settled before the widget redraws, because holderText looks at the
    // controller first. It is also settled when the widget has gone.
    KavelinOptimisticAssignmentController::instance().confirm(*result);
    if (self) self->setAssignment(*result);
    co_await assignment_action_detail::runChanged(onChanged);
}

} // namespace kavelin::message
