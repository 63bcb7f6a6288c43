#pragma once

#include "chat_models/inbox_conversation_local.h"
#include "runtime/async/task.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <array>
#include <coroutine>
#include <functional>

namespace kavelin::message {

// One turn of the event loop: the coroutine resumes from a posted event, so drawing and input
// run in between (no timer involved).
struct TeamInboxEventLoopTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// The rows restored so far: always a prefix of the cached rows.
template<typename Row>
struct TeamInboxProgressiveCacheBatch {
    QList<Row> rows;
};

inline constexpr int kTeamInboxProgressiveRestoreMaxRows = 256;

// Hands cached rows to the list in growing batches (1, 3, 7, … 255, then 256), one event-loop
// turn after every batch that leaves rows to come, so the first row shows at once and a long
// list never blocks the loop. Rows beyond the first 256 are ignored; no rows give one empty
// batch. The listener returns false to stop.
template<typename Row>
Task<void> restoreConversationListProgressively(QList<Row> rows,
                                                std::function<bool(const TeamInboxProgressiveCacheBatch<Row> &)> onBatch) {
    if (rows.size() > kTeamInboxProgressiveRestoreMaxRows) rows.resize(kTeamInboxProgressiveRestoreMaxRows);
    if (rows.isEmpty()) {
        onBatch({});
        co_return;
    }
    // The steps from a static array: a braced list in the loop would be a stack temporary that
    // g++ 12 does not keep across the suspension below.
    static constexpr std::array<int, 8> kSteps{1, 2, 4, 8, 16, 32, 64, 128};
    qsizetype count = 0;
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
        count = std::min<qsizetype>(count + kSteps[i], rows.size());
        const TeamInboxProgressiveCacheBatch<Row> batch{rows.first(count)};
        if (!onBatch(batch)) co_return;
        if (count >= rows.size()) co_return;
        co_await TeamInboxEventLoopTurn{};
    }
    onBatch({rows});
}

// The rows of cached row payloads, in order: elements that are no object or do not read are
// dropped; a payload's own "source" wins over the given one; each row's delivery receipt comes
// from the same payload's projection keys.
QList<InboxConversationLocal> decodeInboxConversationLocalList(json::View value, const QString &source);

struct TeamInboxBootstrapDecision {
    bool shouldFetch = false;
    bool seededFromCache = false;
    QString reason; // "complete", "partial_seed" or "cache_miss"

    bool operator==(const TeamInboxBootstrapDecision &) const = default;
};

// When a list opens: whether the first server page is still needed, and whether the cache
// already seeded the list.
struct TeamInboxBootstrapController {
    static TeamInboxBootstrapDecision decide(int visibleRows, bool coverageComplete);
};

} // namespace kavelin::message
