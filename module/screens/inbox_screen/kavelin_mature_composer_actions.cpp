/*
 * Keeps the quick actions of one composer: it fetches the workspace's list, hands it to the
 * interface through changed(), and runs the action picked. A run goes from run(), which holds the
 * single running slot and turns an exception into a log line and a notice, to perform(), which
 * chooses the work by the action's code. The generation counter drops list answers that a newer
 * load or dispose() has overtaken. Notices about an action are tied to the workspace and
 * conversation it started in, so they stay silent once the composer has moved on.
 */
#include "inbox_screen/kavelin_mature_composer_actions.h"

#include "inbox_screen/kavelin_mature_quick_action_error.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/safe_supabase_failure.h"

#include <QPointer>
#include <algorithm>

namespace kavelin::mature_workspace {

using namespace kavelin::services;

namespace composer_actions {

// Takes a captured exception_ptr, so a catch block can pass std::current_exception() whatever was
// thrown. A failed "done" action gives "[QuickActions] action failed code=done | " and then the
// short failure text.
void logFailure(const QString &what, std::exception_ptr error) {
    debuglog::writeLine(QStringLiteral("[QuickActions] ") + what + QStringLiteral(" | ") +
                        SafeSupabaseFailure::from(error).shortText());
}

} // namespace composer_actions

KavelinMatureComposerActions::KavelinMatureComposerActions(KavelinMatureComposerActionsInputs inputs, QObject *parent)
    : QObject(parent), _inputs(std::move(inputs)) {
    load();
}

KavelinMatureComposerActions::~KavelinMatureComposerActions() { dispose(); }

// Can be called early and again by the destructor. Invalidating the generation makes a list load
// still in flight end without touching the members.
void KavelinMatureComposerActions::dispose() {
    _disposed = true;
    _loadGeneration.invalidate();
}

void KavelinMatureComposerActions::setScope(QString workspaceId, QString conversationId) {
    if (_disposed) return;
    // Must be compared before the move below overwrites the stored id. With the same workspace, a
    // load in flight stays current and its list is still taken.
    const bool otherWorkspace = workspaceId != _inputs.workspaceId;
    _inputs.workspaceId = std::move(workspaceId);
    _inputs.conversationId = std::move(conversationId);
    if (!otherWorkspace) return;
    // The previous workspace's actions never show beside another workspace's conversation.
    setLoaded({}, false);
    // Takes a new generation, so a slow answer for the previous workspace is dropped: if that load
    // was 1 and this one is 2, isCurrent(1) is false when it arrives.
    load();
}

Task<void> KavelinMatureComposerActions::load() {
    QPointer<KavelinMatureComposerActions> self = this;
    const quint64 generation = _loadGeneration.next();
    const auto loader = _inputs.load;
    const QString workspaceId = _inputs.workspaceId;
    QList<KavelinWorkspaceQuickAction> loaded;
    bool ok = false;
    try {
        // Without a loader or with a blank workspace id nothing is called or logged; ok stays
        // false and the result is an empty list that is not loaded.
        if (loader && !workspaceId.trimmed().isEmpty()) {
            auto call = loader(workspaceId);
            loaded = co_await std::move(call);
            ok = true;
        }
    } catch (...) {
        composer_actions::logFailure(QStringLiteral("load failed"), std::current_exception());
    }
    // The object may have been destroyed during the await, so self is tested before any member is
    // read.
    if (!self || self->_disposed || !self->_loadGeneration.isCurrent(generation)) co_return;
    self->setLoaded(ok ? std::move(loaded) : QList<KavelinWorkspaceQuickAction>{}, ok);
}

void KavelinMatureComposerActions::setLoaded(QList<KavelinWorkspaceQuickAction> actions, bool loaded) {
    const auto decorate = _inputs.services.withPendingPaymentAction;
    // The decorator also receives the empty list of a reset or a failed load, and whatever it
    // returns is what gets shown.
    QList<KavelinWorkspaceQuickAction> shown = decorate ? decorate(std::move(actions)) : std::move(actions);
    const auto isOmbrevo = [](const KavelinWorkspaceQuickAction &a) { return a.code() == QLatin1String("ombrevo"); };
    const bool offered = std::any_of(shown.begin(), shown.end(), isOmbrevo);
    // Compared before the members are replaced. A change of the loaded flag alone still counts, so
    // an empty list that has arrived is announced too.
    const bool same = shown == _shown && loaded == _loaded && offered == _ombrevoOffered;
    _shown = std::move(shown);
    _ombrevoOffered = offered;
    _loaded = loaded;
    if (!same) emit changed();
}

QString KavelinMatureComposerActions::labelOf(const KavelinWorkspaceQuickAction &action) {
    return action.tooltip().isEmpty() ? QStringLiteral("Action Kavelin") : action.tooltip();
}

void KavelinMatureComposerActions::notice(const QString &message) const {
    if (_inputs.showNotice) _inputs.showNotice(message);
}

Task<void> KavelinMatureComposerActions::run(KavelinWorkspaceQuickAction action) {
    // Nothing suspends between this test and setting _running below, so a second click finds the
    // slot taken and ends at once.
    if (_running || _disposed) co_return;
    QPointer<KavelinMatureComposerActions> self = this;
    const QString workspaceId = _inputs.workspaceId;
    const QString conversationId = _inputs.conversationId;
    // Compares the ids taken at the start with the present ones. It tests self first, so it can
    // still be called after the object is gone.
    const std::function<bool()> scopeCurrent = [self, workspaceId, conversationId]() {
        return self && self->isMounted() && self->workspaceId() == workspaceId &&
               self->conversationId() == conversationId;
    };
    _running = action.code();
    emit changed();
    bool failed = false;
    try {
        auto performed = perform(action, scopeCurrent);
        co_await std::move(performed);
    } catch (...) {
        failed = true;
        composer_actions::logFailure(QStringLiteral("action failed code=") + action.code(), std::current_exception());
    }
    // The failure is logged in every case, but the notice appears only in the conversation the
    // action began in. A true scopeCurrent() also proves that self is alive.
    if (failed && scopeCurrent()) self->notice(labelOf(action) + kActionFailedSuffix);
    if (!self || !self->isMounted()) co_return;
    // Cleared even when the conversation changed meanwhile; otherwise the slot would stay taken
    // and run() would refuse every later action.
    self->_running.reset();
    emit self->changed();
}

// Returning normally means the action is finished or has shown its own notice; throwing leaves the
// log line and the general failure notice to run().
Task<void> KavelinMatureComposerActions::perform(KavelinWorkspaceQuickAction action, std::function<bool()> scopeCurrent) {
    namespace codes = quick_action_codes;
    QPointer<KavelinMatureComposerActions> self = this;
    // Everything the action needs is taken now: the composer may be gone when it resumes.
    const QString code = action.code();
    const QString workspaceId = _inputs.workspaceId;
    const QString conversationId = _inputs.conversationId;
    const KavelinMatureComposerHandlers handlers = _handlers;
    const KavelinMatureComposerActionsServices services = _inputs.services;
    const auto recordCall = _inputs.recordCallHandled;
    const std::function<void(QString)> show = _inputs.showNotice;
    // The references point to a parameter and a local of this coroutine, which live in its frame
    // and so stay valid across each co_await.
    const auto noticeIfCurrent = [&scopeCurrent, &show](const QString &message) {
        if (scopeCurrent() && show) show(message);
    };

    if (code == QLatin1String("call") || code == QLatin1String("support_contact") || code == QLatin1String("web")) {
        bool sent = false;
        if (handlers.dispatchQuickReply) {
            // An action without a shortcut dispatches an empty string; a false answer leads to the
            // same notice as a missing dispatcher.
            auto dispatched = handlers.dispatchQuickReply(action.shortcut().value_or(QString()));
            sent = co_await std::move(dispatched);
        }
        if (!sent) {
            noticeIfCurrent(labelOf(action) + kSendFailedSuffix);
            co_return;
        }
        if (code != QLatin1String("call")) co_return;
        bool recorded = false;
        // Caught here so that a failed record does not reach run(), which would report the whole
        // action as impossible although the message went out. The ids are those taken at the
        // start, so the record belongs to the conversation the message was sent from.
        try {
            if (recordCall) {
                auto recording = recordCall(workspaceId, conversationId);
                co_await std::move(recording);
                recorded = true;
            }
        } catch (...) {
            composer_actions::logFailure(QStringLiteral("call record failed"), std::current_exception());
        }
        // The message stays sent; only the follow-up is to be done again.
        if (!recorded) noticeIfCurrent(kCallFollowUpFailed);
        co_return;
    }
    if (code == QLatin1String("country_sequence")) {
        if (handlers.openCountrySequence) handlers.openCountrySequence();
        co_return;
    }
    if (code == QLatin1String("payment_options")) {
        if (handlers.openPaymentOptions) handlers.openPaymentOptions();
        co_return;
    }
    if (code == QLatin1String("next_pending")) {
        // A missing service throws here, so the agent sees a failure notice, unlike the optional
        // handlers above, whose absence passes silently.
        if (!services.openNextConversation) throw KavelinMatureQuickActionError(codes::nextPendingUnavailable);
        auto opening = services.openNextConversation(conversationId);
        co_await std::move(opening);
        co_return;
    }
    if (code == QLatin1String("done")) {
        if (!services.finishConversation) throw KavelinMatureQuickActionError(codes::completionScopeRequired);
        std::exception_ptr failure;
        try {
            auto finishing = services.finishConversation();
            co_await std::move(finishing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) co_return;
        // Shown without the scope check. The rethrow then lets run() log the failure and add its
        // own notice if the conversation is still open.
        if (services.showSnackBar) services.showSnackBar(kFinishUnconfirmed, kSnackBarMicros);
        std::rethrow_exception(failure);
    }
    if (code == QLatin1String("automation")) {
        // Read from the live object instead of a copy, hence the test of self.
        if (self && self->_inputs.openAutomation) self->_inputs.openAutomation();
        co_return;
    }
    if (code == QLatin1String("pending_payments")) {
        if (services.openPendingPayments) {
            auto opening = services.openPendingPayments(workspaceId);
            co_await std::move(opening);
        }
        co_return;
    }
    if (code == QLatin1String("ombrevo")) {
        if (handlers.openOmbrevoComposer) handlers.openOmbrevoComposer();
        co_return;
    }
    if (code == QLatin1String("mirlak")) {
        const QUrl address(services.mirlakAddress, QUrl::StrictMode);
        // Only an https page reaches the browser.
        const bool opened = address.isValid() && address.scheme() == QLatin1String("https") && services.openUrl &&
                            services.openUrl(address);
        if (!opened) throw KavelinMatureQuickActionError(codes::externalPageUnavailable);
        co_return;
    }
    // Reached by a code that no branch above handles; it counts as a normal end, so run() adds no
    // failure notice.
    noticeIfCurrent(kNotConfigured);
}

// Opens its menus synchronously and never takes the running slot, so changed() is not emitted.
void KavelinMatureComposerActions::longPress(const KavelinWorkspaceQuickAction &action, QPoint globalPosition) {
    if (_disposed || _running || !enabled()) return;
    if (action.code() == QLatin1String("ombrevo")) {
        if (_handlers.openOmbrevoQuickView) _handlers.openOmbrevoQuickView(globalPosition);
    } else if (action.code() == QLatin1String("payment_options") && _handlers.openPaymentCountries) {
        _handlers.openPaymentCountries();
    }
}

} // namespace kavelin::mature_workspace
