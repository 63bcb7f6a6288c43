#pragma once

#include "inbox_sync/inbox_sync_rows.h"
#include "runtime/async/serial_queue.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/time/instant.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::message {

// What a writer asks of the engine when a conversation changed and it holds no copy to patch.
struct InboxRefreshRequest {
    std::optional<QString> channel;
    std::optional<Instant> conversationUpdatedAt;
    QString kind = QStringLiteral("header"); // "header", "message" or "coalesced"
    std::optional<Instant> latestMessageUpdatedAt;
    bool localPatchCovered = false; // a local patch already shows what the request reports
    QString reason = QStringLiteral("rt");
    bool requireHeader = true;
    bool requireMessages = false;
};

// The pending refresh of one viewer and conversation: every request since the last drain pass
// folded together.
struct InboxRefreshJob {
    QString conversationId;
    QString viewerConversationKey;
    Timer debounceTimer;
    bool running = false;
    bool queued = false;
    std::optional<QString> channel;
    std::optional<Instant> headerWatermark;
    std::optional<Instant> messageWatermark;
    bool needsHeader = false;
    bool needsMessages = false;
    bool localPatchCovered = true;
    QStringList reasons; // insertion order, each once

    bool hasPendingWork() const { return needsHeader || needsMessages || !reasons.isEmpty(); }
};

// What one drain pass takes from a job.
struct InboxRefreshJobSnapshot {
    bool needsHeader = false;
    bool needsMessages = false;
    bool localPatchCovered = true;
    std::optional<QString> channel;
    QString reason; // the reasons sorted and joined with "+", "rt" when none
    std::optional<Instant> headerWatermark;
    std::optional<Instant> messageWatermark;
};

enum class InboxRefreshPlanMode { refreshGuard, freshCachedRow, localPatchCurrent };

struct InboxRefreshExecutionPlan {
    bool shouldExecute = false;
    bool refreshHeader = false;
    bool refreshMessages = false;
    std::optional<QString> channel;
    QString reason;
    InboxRefreshPlanMode mode = InboxRefreshPlanMode::refreshGuard;
};

// "refresh_guard", "fresh_cached_row", "local_patch_current".
QString inboxRefreshPlanModeName(InboxRefreshPlanMode mode);

// The wait before a conversation is refreshed: the setting clamped to 500–2000 ms, three
// quarters of it (at least 500 ms) for an insert.
qint64 inboxConversationRefreshDebounceMs(qint64 settingMs, const QString &reason);
// Whether a conversation the backend no longer returns stays shown: the reasons of realtime
// events, sends and automations report changes, not departures.
bool inboxShouldKeepVisibleRowOnTransientRefreshMiss(const QString &reason);
// The key a job is filed under: the viewer-conversation key, then "::coalesced".
QString inboxViewerConversationRefreshKey(const QString &viewerConversationKey);

// Turns refresh requests into backend reads: coalesced into one job per viewer and conversation,
// debounced (every request restarts the wait), refused when nothing newer than what the windows
// show or already asked for comes within twice the wait, then drained by one runner in passes of
// at most 32 jobs. The support items of a pass share one read; every refresh runs on one serial
// chain, so no two overlap. Timers run on the given clock; everything runs on the event loop.
class InboxRefreshQueue final {
public:
    struct Host {
        std::function<QString()> viewerKey;        // "uid:<id>" or "anonymous"
        std::function<qint64()> debounceSettingMs; // the runtime settings' value
        // Whether a registered support window admits the channel (none: every one).
        std::function<bool(const std::optional<QString> &channel)> hasMatchingTeamSupportFilters;
        // The light-row refresh of support conversations; runs on the serial chain.
        std::function<Task<InboxMutationSummary>(QStringList ids, std::optional<QString> channel, QString reason,
                                                 bool header, bool messages)>
            refreshSupportByIds;
        // The refresh of one conversation from whichever source its windows read; runs on the
        // serial chain. True when some window changed.
        std::function<Task<bool>(QString id, std::optional<QString> channel, QString reason, bool header, bool messages)>
            refreshOne;
    };

    static constexpr int kPassSize = 32;

    InboxRefreshQueue(Clock &clock, Host host);
    ~InboxRefreshQueue();
    InboxRefreshQueue(const InboxRefreshQueue &) = delete;
    InboxRefreshQueue &operator=(const InboxRefreshQueue &) = delete;

    void queueRefreshConversation(const QString &conversationId, InboxRefreshRequest request = {});
    // One conversation refreshed now on the serial chain; false at once when neither part is
    // required.
    Task<bool> refreshConversation(QString conversationId, std::optional<QString> channel, QString reason,
                                   bool requireHeader, bool requireMessages);
    // Any task on the serial chain; a failure reaches the caller and never holds back the next.
    Task<InboxMutationSummary> runSerial(std::function<Task<InboxMutationSummary>()> task);

    qint64 debounceMsFor(const QString &reason) const;
    InboxRefreshJobSnapshot consumeSnapshot(InboxRefreshJob &job) const;
    InboxRefreshExecutionPlan buildPlan(const InboxRefreshJob &job, const InboxRefreshJobSnapshot &snapshot) const;

    // What the windows now show of a conversation (viewer-conversation key): later times only.
    void recordPublishedWatermarks(const QString &viewerConversationKey, std::optional<Instant> header,
                                   std::optional<Instant> message);
    // The same for each row of a published window: its update time (else its last activity) as
    // the header, its latest message update (else its last activity) as the message.
    void recordPublishedRows(const QList<InboxConversationLocal> &rows);
    void recordPublishedRow(const InboxConversationLocal &row);
    // A light row of the conversation was applied now.
    void recordLightRefresh(const QString &viewerConversationKey);
    QString viewerConversationKey(const QString &conversationId) const;

    int metric(const QString &name) const;
    void bump(const QString &name, int by = 1);
    // Jobs debouncing, queued or running.
    int jobCount() const;
    // No job waits and no refresh runs.
    bool isIdle() const;
    // Timers are cancelled and nothing new starts; a refresh already running finishes.
    void dispose();

    struct State;

private:
    std::shared_ptr<State> _state;
};

struct InboxRefreshQueue::State {
    Clock &clock;
    Host host;
    bool disposed = false;
    QHash<QString, std::shared_ptr<InboxRefreshJob>> jobs; // by refresh key
    QList<std::shared_ptr<InboxRefreshJob>> queue;
    bool draining = false;
    SerialQueue serial;
    QHash<QString, Instant> lastQueuedAt;
    QHash<QString, Instant> lastQueuedHeader;
    QHash<QString, Instant> lastQueuedMessage;
    QHash<QString, Instant> publishedHeader;
    QHash<QString, Instant> publishedMessage;
    QSet<QString> inFlightHeader;
    QSet<QString> inFlightMessage;
    QHash<QString, Instant> lastLightRefreshAt;
    QHash<QString, int> metrics;

    State(Clock &c, Host h) : clock(c), host(std::move(h)) {}
};

} // namespace kavelin::message
