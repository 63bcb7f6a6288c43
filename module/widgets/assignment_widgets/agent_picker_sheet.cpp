/*
 * Runs the agent picker for one conversation, from reading the directory to handing back the
 * confirmed assignment. showAgentPickerSheet() opens a popup whose builder creates the sheet,
 * connects it and starts load(); the surface then reports choices to select(), which leads to
 * runAssign(). The two coroutines share the _loading, _busy and _closed flags, and redraw() copies
 * the first two to the surface. Both can outlast the sheet, so after a co_await they test the
 * QPointer and _closed before touching it again.
 */
#include "assignment_widgets/agent_picker_sheet.h"

#include "errors/error_sanitizer.h"
#include "feedback/feedback_messenger.h"
#include "popups/kavelin_popups.h"
#include "agents/support_agent_repository.h"
#include "assignment_widgets/agent_picker_surface.h"
#include "runtime/clock/clock.h"
#include "runtime/diagnostics/debug_log.h"

#include <QVBoxLayout>

namespace kavelin::message {

namespace agent_sheet_detail {

// The error as shown: the assignment error's own French text, else the sanitised description.
QString errorText(std::exception_ptr error) {
    // An exception_ptr doesn't reveal its type, so it is thrown again here to let the catch
    // clauses sort it.
    try {
        std::rethrow_exception(error);
    } catch (const SupportAgentException &e) {
        return core::ErrorSanitizer::sanitize(e.message);
    } catch (...) {
        return SupportAgentRepo::describeSupabaseError(error);
    }
}

} // namespace agent_sheet_detail

AgentPickerSheet::AgentPickerSheet(AgentPickerSheetInputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _repository(_inputs.repository) {
    setObjectName(QStringLiteral("agent-picker-sheet"));
    if (!_repository) _repository = std::make_shared<SupportAgentRepo>();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    AgentPickerSurfaceInputs surfaceInputs;
    // Shows the loading state from the start, matching _loading, which is true before load() has
    // run.
    surfaceInputs.loading = true;
    surfaceInputs.showUnassignedOption = true;
    surfaceInputs.currentAssigneeId = _inputs.currentAssigneeId;
    surfaceInputs.emptyText = QStringLiteral("Aucun agent ne correspond");
    // Created without a parent; adding it to the layout makes the sheet its owner.
    _surface = new AgentPickerSurface(std::move(surfaceInputs));
    layout->addWidget(_surface);
    connect(_surface, &AgentPickerSurface::selected, this, [this](const AgentPickerSelection &s) { select(s); });
}

AgentPickerSheet::~AgentPickerSheet() {
    _closed = true;
}

AgentPickerOption AgentPickerSheet::optionFor(const SupportAgent &agent) {
    // `initials` stays unset, so agentPickerInitials() falls through to the badge and then the
    // name.
    AgentPickerOption option;
    option.memberId = agent.memberId;
    option.name = agent.fullName;
    option.email = agent.email;
    option.dorvikRef = agent.dorvikRef;
    option.badgeText = agent.badgeText;
    option.colorHex = agent.colorHex;
    option.avatarUrl = agent.avatarUrl;
    option.onShift = agent.onShift;
    return option;
}

void AgentPickerSheet::redraw() {
    // Starts from the surface's present inputs so that what the constructor set (the unassigned
    // row, the current assignee, the empty text) survives; only the options and the two flags are
    // replaced.
    AgentPickerSurfaceInputs next = _surface->inputs();
    next.options.clear();
    for (const SupportAgent &agent : _agents) next.options.append(optionFor(agent));
    next.loading = _loading;
    next.busy = _busy;
    _surface->setInputs(std::move(next));
}

void AgentPickerSheet::showMessage(const QString &text, qint64 durationMicros) {
    _messages.append(text);
    if (FeedbackMessenger *messenger = feedback::messengerOf(this)) {
        SnackBar bar;
        bar.key = QStringLiteral("agent-picker-message");
        bar.text = text;
        bar.showCloseIcon = true;
        bar.durationMicros = durationMicros;
        messenger->showSnackBar(bar);
    }
}

void AgentPickerSheet::load() {
    if (_loadStarted) return;
    // Never reset, so a further call does nothing even after a failed read.
    _loadStarted = true;
    runLoad(this, _repository);
}

// Static, with a guarded pointer and a shared repository: the sheet may be destroyed during the
// read, while the repository has to live until the read ends.
Task<void> AgentPickerSheet::runLoad(QPointer<AgentPickerSheet> self, std::shared_ptr<SupportAgentRepo> repository) {
    self->_loading = true;
    self->redraw();
    try {
        Task<QList<SupportAgent>> reading =
            repository->fetchDirectoryForConversation(self->_inputs.conversationId, self->_inputs.workspaceId);
        QList<SupportAgent> agents = co_await std::move(reading);
        if (!self || self->_closed) co_return;
        self->_agents = std::move(agents);
        self->_loading = false;
        self->redraw();
    } catch (...) {
        const QString text = agent_sheet_detail::errorText(std::current_exception());
        // The read can also fail after the sheet has gone, so the failure path needs the same test
        // before it touches any member.
        if (!self || self->_closed) co_return;
        self->_loading = false;
        self->redraw();
        debuglog::writeLine(QStringLiteral("[ASSIGN][agents_overview] load ERROR ") + text);
        self->showMessage(QStringLiteral("Erreur chargement agents: ") + text, seconds(4));
    }
}

void AgentPickerSheet::select(const AgentPickerSelection &selection) {
    if (_busy || _closed) return; // one assignment per sheet at a time
    if (selection.unassign) {
        assign(std::nullopt);
        return;
    }
    // Neither a release nor an agent. Without this return the loop below would dereference an
    // empty optional.
    if (!selection.memberId) return;
    for (const SupportAgent &agent : _agents) {
        if (agent.memberId == *selection.memberId) {
            assign(agent);
            return;
        }
    }
}

void AgentPickerSheet::assign(const std::optional<SupportAgent> &agent) {
    runAssign(this, _repository, agent);
}

Task<void> AgentPickerSheet::runAssign(QPointer<AgentPickerSheet> self, std::shared_ptr<SupportAgentRepo> repository,
                                       std::optional<SupportAgent> agent) {
    // Copied out of the sheet before the wait: the log line uses the id before `self` is tested
    // again, and the guard must stay alive while its own dialog is awaited.
    const QString conversationId = self->_inputs.conversationId;
    const std::optional<QString> memberId = agent ? std::optional(agent->memberId) : std::nullopt;
    const SupportGuardBlocker guard = self->_inputs.guard;
    // Set before the request starts, so select() turns away further choices until the flag is
    // cleared.
    self->_busy = true;
    self->redraw();
    // The outcome is kept in locals and dealt with after the try block, because C++ doesn't allow
    // co_await inside a catch handler and one refusal has to await a dialog. A refusal is kept
    // whole for its code and blocker fields; other errors are reduced to text.
    std::optional<SupportAgentException> refusal;
    QString failure;
    bool failed = false;
    std::optional<ConversationAssignment> result;
    try {
        result = co_await repository->assignConversation(memberId, conversationId);
    } catch (const SupportAgentException &e) {
        refusal = e;
        failed = true;
    } catch (...) {
        failure = agent_sheet_detail::errorText(std::current_exception());
        failed = true;
    }
    // Uses locals only, so the answer is logged even when the sheet has closed meanwhile.
    if (!failed)
        debuglog::writeLine(QStringLiteral("[ASSIGN][assign_sheet] resultType=") +
                            (result ? QStringLiteral("ConversationAssignment") : QStringLiteral("null")) +
                            QStringLiteral(" convId=") + conversationId + QStringLiteral(" agent=") +
                            memberId.value_or(QStringLiteral("null")));
    if (!self || self->_closed) co_return;
    if (refusal) {
        // This refusal names another conversation that must come first, so it gets the guard's
        // dialog; other refusals show their sanitised message, or a fixed text when that is empty.
        if (refusal->code && refusal->code->toUpper() == QLatin1String("OLDER_PENDING_CONVERSATION_FIRST")) {
            co_await guard.showOlderPendingDialog(self.data(), refusal->blockerConversationId, refusal->blockerLabel,
                                                  conversationId);
        } else {
            const QString text = core::ErrorSanitizer::sanitize(refusal->message);
            self->showMessage(text.isEmpty() ? QStringLiteral("Assignation impossible.") : text, seconds(4));
        }
    } else if (failed) {
        self->showMessage(QStringLiteral("Assignation impossible: ") + failure, seconds(4));
    } else if (result) {
        // Result and flag are set before the signal, because its receiver may close the sheet. The
        // coroutine returns straight after and doesn't touch `self` again.
        self->_result = result;
        self->_busy = false;
        emit self->assigned(*result);
        co_return;
    } else {
        // The call ended without an error but returned no record, which counts as unconfirmed: the
        // sheet stays open for another try.
        self->showMessage(QStringLiteral("Assignation non confirmée. Réessayez."), seconds(4));
    }
    // Tested again because the dialog above is a second wait, during which the sheet may have
    // closed.
    if (!self || self->_closed) co_return;
    self->_busy = false;
    self->redraw();
}

namespace agent_sheet_detail {

Task<std::optional<ConversationAssignment>> show(QPointer<QWidget> context, AgentPickerSheetInputs inputs) {
    if (!context) co_return std::nullopt;
    // Shared between this coroutine and the builder's lambdas: the `assigned` handler fills the
    // result, and it is read once the popup has ended. The QPointer tells whether the sheet still
    // exists by then.
    auto result = std::make_shared<std::optional<ConversationAssignment>>();
    auto sheetRef = std::make_shared<QPointer<AgentPickerSheet>>();
    const int windowHeight = context->window() ? context->window()->height() : 720;
    const int windowWidth = context->window() ? context->window()->width() : 1280;
    KavelinPopupBuilder builder = [inputs, result, sheetRef](QWidget *) -> QWidget * {
        auto *sheet = new AgentPickerSheet(inputs);
        *sheetRef = sheet;
        QObject::connect(sheet, &AgentPickerSheet::assigned, sheet, [sheet, result](const ConversationAssignment &a) {
            *result = a;
            // The result is stored first, then the sheet is marked closed so that nothing more is
            // shown, and only then is the popup closed.
            sheet->markClosed();
            closeKavelinPopup(sheet, true);
        });
        // Started after the connection is in place, so no signal from the sheet can be missed.
        sheet->load();
        return sheet;
    };
    KavelinSheetOptions options;
    options.isScrollControlled = true;
    options.constraints = QSize(AgentPickerSurface::widthFor(windowWidth), AgentPickerSurface::maxHeightFor(windowHeight));
    co_await showKavelinModalBottomSheet(context.data(), builder, options);
    if (*sheetRef) (*sheetRef)->markClosed(); // dismissed: whatever is still running stays silent
    // Still empty unless `assigned` fired. Dismissing the sheet during an assignment gives none
    // even if the backend confirms it later, since runAssign() stops at its closed test before
    // emitting.
    co_return std::move(*result);
}

} // namespace agent_sheet_detail

Task<std::optional<ConversationAssignment>> showAgentPickerSheet(QWidget *context, AgentPickerSheetInputs inputs) {
    return agent_sheet_detail::show(context, std::move(inputs));
}

} // namespace kavelin::message
