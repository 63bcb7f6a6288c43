/*
 * Finds a quoted message by loading older history page by page until it turns up, with helpers
 * that fingerprint the loaded history and wait for a frame. The search ends empty when it is no
 * longer current, history runs out, the page limit is reached or a load changes nothing.
 */
#include "mature_workspace/kavelin_mature_quote_navigation.h"

#include "runtime/async/shared_completion.h"

#include <QStringList>

namespace kavelin::mature_workspace {

Task<std::optional<KavelinWorkspaceMessage>> loadWorkspaceQuotedTarget(KavelinMatureQuotedTargetSearch search) {
    std::optional<KavelinWorkspaceMessage> none;
    int loads = 0;
    while (true) {
        if (!search.isCurrent()) co_return none;
        std::optional<KavelinWorkspaceMessage> found = search.findTarget();
        if (found) co_return found;
        if (!search.hasOlder() || loads >= kKavelinMatureQuotePageLimit) co_return none;
        const QString before = search.historySignature();
        auto loading = search.loadOlder();
        co_await std::move(loading);
        auto frame = search.afterFrame();
        co_await std::move(frame);
        // The search may have gone stale during either wait, so this is asked again before the
        // history is read.
        if (!search.isCurrent()) co_return none;
        if (search.historySignature() == before) co_return none;
        ++loads;
    }
}

// Two messages a and b with older pages left give "true:a|b".
QString kavelinMatureHistorySignature(bool hasOlder, const QList<KavelinWorkspaceMessage> &messages) {
    QStringList ids;
    ids.reserve(messages.size());
    for (const KavelinWorkspaceMessage &message : messages) ids << message.id;
    return (hasOlder ? QStringLiteral("true:") : QStringLiteral("false:")) + ids.join(QLatin1Char('|'));
}

Task<void> kavelinMatureAfterFrame(KavelinMatureFrameScheduler frames) {
    SharedCompletion<bool> done;
    if (frames) frames([done]() mutable { done.complete(true); });
    else done.complete(true);
    // Without a scheduler the completion is already set, so this wait cannot hang.
    co_await done;
}

} // namespace kavelin::mature_workspace
