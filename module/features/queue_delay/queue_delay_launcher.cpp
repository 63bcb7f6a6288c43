/*
 * Gathers what is known about a conversation into dialog arguments and awaits the Queue Delay
 * form. The seed is merged first, then the context widget and repository are checked, and only
 * then are the arguments filled. Log lines mark the request, the mount check and a skipped
 * opening.
 */
#include "queue_delay/queue_delay_launcher.h"

#include "runtime/diagnostics/debug_log.h"

namespace kavelin::relance {

Task<std::optional<QueueDelayFormResult>> launchQueueDelayDialog(QWidget *context, QString conversationId,
                                                                 std::optional<QueueDelayConversationSeed> seed, QString source,
                                                                 std::shared_ptr<RelancesRepository> repository,
                                                                 std::function<void(const QueueDelayEntry &)> onSaved, Clock *clock,
                                                                 std::function<QueueDelayReservedTab()> reserveTab,
                                                                 std::optional<message::InboxConversationLocalFields> conversation) {
    // Becomes null if the widget is destroyed, where the raw pointer would dangle, so the code
    // below goes through it.
    QPointer<QWidget> where(context);
    if (conversation) seed = mergeQueueDelayLauncherSeeds(queueDelaySeedFromConversation(*conversation), seed);
    // Completeness is only logged; an incomplete or absent seed still opens the dialog.
    const bool complete = seed && !QueueDelayFormController::isSeedIncomplete(*seed);
    debuglog::writeLine(QStringLiteral("[QueueDelaySeed] open requested conv=%1 source=%2 has_local_seed=%3 has_initial_entry=false localComplete=%4")
                            .arg(conversationId, source, seed ? QStringLiteral("true") : QStringLiteral("false"),
                                 complete ? QStringLiteral("true") : QStringLiteral("false")));
    // isVisible is also false when a parent is hidden, so a context on a hidden page counts as
    // unmounted.
    const bool mounted = where && where->window() && where->isVisible();
    debuglog::writeLine(QStringLiteral("[QueueDelaySeed] dialog ready conv=%1 rootMounted=%2 contextMounted=%2 canShow=%2")
                            .arg(conversationId, mounted ? QStringLiteral("true") : QStringLiteral("false")));
    if (!mounted || !repository) {
        debuglog::writeLine(QStringLiteral("[QueueDelaySeed] dialog skipped conv=%1 reason=unmounted_context").arg(conversationId));
        co_return std::nullopt;
    }
    QueueDelayFormDialogArgs args;
    args.conversationId = conversationId;
    args.leadSource = QueueDelayLeadSource::kavelin;
    args.repository = std::move(repository);
    args.source = source;
    args.seed = std::move(seed);
    args.clock = clock;
    args.reserveTab = std::move(reserveTab);
    // Wraps the plain callback as the task the dialog expects. It finishes once the callback has
    // returned; with an empty callback, args.onSaved is left as it was.
    if (onSaved)
        args.onSaved = [onSaved](QueueDelayEntry entry) -> Task<void> {
            onSaved(entry);
            co_return;
        };
    std::optional<QueueDelayFormResult> result = co_await showQueueDelayFormDialog(where.data(), std::move(args));
    co_return result;
}

} // namespace kavelin::relance
