#include "inbox_screen/kavelin_mature_quote_navigation.h"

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
        if (!search.isCurrent()) co_return none;
        if (search.historySignature() == before) co_return none;
        ++loads;
    }
}

QString kavelinMatureHistorySignature(bool hasOlder, const QList<KavelinWorkspaceMessage> &messages) {
    // An older page adds messages at the top (the count and the first id move) or ends the
    // history; both ends and the count tell that without joining every id at every round.
    const QString first = messages.isEmpty() ? QString() : messages.first().id;
    const QString last = messages.isEmpty() ? QString() : messages.last().id;
    return (hasOlder ? QStringLiteral("true:") : QStringLiteral("false:")) + QString::number(messages.size()) +
           QLatin1Char(':') + first + QLatin1Char('|') + last;
}

Task<void> kavelinMatureAfterFrame(KavelinMatureFrameScheduler frames) {
    SharedCompletion<bool> done;
    if (frames) frames([done]() mutable { done.complete(true); });
    else done.complete(true);
    co_await done;
}

} // namespace kavelin::mature_workspace
