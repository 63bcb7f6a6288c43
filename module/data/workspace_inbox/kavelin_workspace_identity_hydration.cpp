/*
 * Re-reads inbox rows through an RPC, one conversation per call, and keeps the answers in memory
 * by workspace. The cache's load() hands over to loadWithCache, which serves unexpired entries
 * from CacheState and sends the rest to loadKavelinWorkspaceIdentityHydration. There up to four
 * identityWorker coroutines draw indexes from one LoaderShared and sort the answers into rows,
 * completed ids and failed ids. clearWorkspace and purgeWorkspaceEntries can change CacheState
 * while a load is suspended, so the load checks the workspace's generation and minimum revision
 * after its await, before it stores anything.
 */
#include "workspace_inbox/kavelin_workspace_identity_hydration.h"

#include "runtime/async/timeout.h"
#include "workspace_inbox/kavelin_confidential_inbox_rows.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"

#include <QHash>
#include <vector>

namespace kavelin::workspace_inbox {

namespace inbox_identity {

struct Entry {
    KavelinWorkspaceInboxItem item;
    // Compared with monotonicMicros(), so a change of the wall clock neither prolongs nor shortens
    // an entry.
    qint64 expiresAtMicros = 0;
    // Token of the scoped read that fetched the row; it must reach the workspace's minimum
    // revision for the entry to be served.
    qint64 revision = 0;
};

struct CacheState {
    // Not owned: the clock has to outlive the cache and any load still running.
    Clock *clock = nullptr;
    QHash<QString, Entry> entries;
    // Raised by clearWorkspace; a load compares the value from its start with the one after its
    // await. A workspace without an entry counts as 0.
    QHash<QString, qint64> workspaceGenerations;
    QHash<QString, qint64> minimumRevisions;
};

// Ids are compared and hashed in this form, so " AB1 " and "ab1" are the same conversation.
QString conversationKey(const QString &id) { return id.trimmed().toLower(); }

// The NUL after the workspace lets a purge match one workspace by prefix without also hitting a
// longer id that starts alike. Because the security revision is part of the key, a row listed with
// a new revision misses the old entry and is read again.
QString entryKey(const QString &workspaceKey, const QString &conversation, const KavelinWorkspaceInboxItem &item) {
    return workspaceKey + QChar(0) + conversation + QChar(0) + item.conversation->confidentialProjection.securityRevision();
}

constexpr qint64 kIdentityTtlMicros = seconds(1800);
constexpr qint64 kIdentityReadMicros = seconds(15);
constexpr int kIdentityWorkers = 4;

struct LoaderShared {
    KavelinIdentityInvoke invoke;
    QList<KavelinWorkspaceInboxItem> items;
    QString workspaceId;
    Clock *clock = nullptr;
    // Next index to hand out, shared by the workers.
    int next = 0;
    // One slot per asked item, in request order; a slot stays empty when its read failed or found
    // no visible row.
    std::vector<std::optional<KavelinWorkspaceInboxItem>> filled;
    QSet<QString> completed;
    QSet<QString> failed;
};

// The row of one exact answer, when it is the visible row of the asked conversation.
enum class Outcome { row, notVisible, unusable };

// Sorts an answer into three cases. No payload, or one the row filter drops, means the
// conversation is not visible, which settles the read. A row for another conversation, a
// confidential one, or one whose projection names another workspace is unusable and counts as
// failed. A missing projection workspace becomes an empty string and so does not match a workspace
// id that has text. `row` is set for Outcome::row alone.
Outcome readIdentityAnswer(json::View answer, const KavelinWorkspaceInboxItem &asked, const QString &workspaceId,
                           std::optional<KavelinWorkspaceInboxItem> &row) {
    const Json payload = kavelinConfidentialInboxItemPayload(answer);
    if (payload.empty() || kavelinWorkspaceInboxRows(Json::array({payload})).empty()) return Outcome::notVisible;
    KavelinWorkspaceInboxItem item = KavelinWorkspaceInboxItem::fromMap(payload, workspaceId);
    const QString projectionWorkspace =
        item.conversation->confidentialProjection.workspaceId.value_or(QString()).trimmed().toLower();
    if (conversationKey(item.conversation->id) != conversationKey(asked.conversation->id)
        || item.conversation.isConfidential() || projectionWorkspace != workspaceId.trimmed().toLower())
        return Outcome::unusable;
    row = std::move(item);
    return Outcome::row;
}

// Its own frame holds what the call needs, so a time-out that returns early leaves nothing dangling.
Task<supabase::Answer> identityExactCall(KavelinIdentityInvoke invoke, Json params, AbortSignal signal) {
    supabase::RpcOptions options;
    options.abort = &signal;
    options.timeoutMicros = kIdentityReadMicros;
    const QString rpcName = QStringLiteral("kavelin_confidential_conversation_v2");
    supabase::Answer answer = co_await invoke(rpcName, params, options);
    co_return answer;
}

// Takes the shared state by value, so the coroutine frame keeps it alive across suspensions.
Task<void> identityWorker(std::shared_ptr<LoaderShared> shared) {
    while (shared->next < shared->items.size()) {
        // No co_await stands between the loop test and this increment, so workers resumed on one
        // thread never take the same index twice. An await added here would break that.
        const int index = shared->next++;
        const KavelinWorkspaceInboxItem asked = shared->items[index];
        const QString id = asked.conversation->id;
        try {
            const Json params{{"p_workspace_id", shared->workspaceId}, {"p_conversation_id", id}};
            KavelinIdentityInvoke invoke = shared->invoke;
            auto work = [invoke, params](AbortSignal signal) { return identityExactCall(invoke, params, signal); };
            const QString operation = QStringLiteral("kavelin_identity_hydration");
            const supabase::Answer answer = co_await withTimeout<supabase::Answer>(*shared->clock, kIdentityReadMicros, work, operation);
            std::optional<KavelinWorkspaceInboxItem> row;
            switch (readIdentityAnswer(answer.value, asked, shared->workspaceId, row)) {
            case Outcome::row:
                shared->filled[std::size_t(index)] = std::move(row);
                shared->completed.insert(id);
                break;
            case Outcome::notVisible: shared->completed.insert(id); break;
            case Outcome::unusable: shared->failed.insert(id); break;
            }
        } catch (...) {
            // Time-outs, transport errors and unreadable rows end here, so one bad row does not
            // stop the others. A stale read is swallowed as well, which is why loadWithCache asks
            // ensureCurrent() afterwards.
            shared->failed.insert(id);
        }
    }
}

} // namespace inbox_identity

// Looks at the ids read by this call, not at cache hits, which have a row by construction. Ids
// were recorded as asked, hence the normalizing on both sides: with completed "A" and "b" and a
// single row "a", "b" is hidden and the result is true.
bool KavelinWorkspaceIdentityHydrationResult::hasCompletedHiddenItems() const {
    QSet<QString> visible;
    for (const auto &item : loadedItems) visible.insert(inbox_identity::conversationKey(item.conversation->id));
    for (const QString &id : loadedCompletedIds)
        if (!visible.contains(inbox_identity::conversationKey(id))) return true;
    return false;
}

const KavelinWorkspaceIdentityHydrationResult &KavelinWorkspaceIdentityHydrationResult::empty() {
    static const KavelinWorkspaceIdentityHydrationResult result;
    return result;
}

Task<KavelinWorkspaceIdentityHydrationResult> loadKavelinWorkspaceIdentityHydration(
    KavelinIdentityInvoke invoke, QList<KavelinWorkspaceInboxItem> items, QString workspaceId, Clock *clock) {
    using namespace inbox_identity;
    auto shared = std::make_shared<LoaderShared>();
    shared->invoke = std::move(invoke);
    shared->workspaceId = workspaceId;
    shared->clock = clock ? clock : &Clock::shared();
    for (const auto &item : items)
        if (!item.conversation->id.trimmed().isEmpty()) shared->items.append(item);
    if (shared->items.isEmpty()) co_return KavelinWorkspaceIdentityHydrationResult();
    shared->filled.resize(std::size_t(shared->items.size()));
    std::vector<Task<void>> workers;
    // Two items get two workers, ten items get four.
    for (int i = 0; i < std::min<int>(int(shared->items.size()), kIdentityWorkers); ++i)
        workers.push_back(identityWorker(shared));
    for (auto &worker : workers) co_await std::move(worker);
    KavelinWorkspaceIdentityHydrationResult result;
    // Walking the slots by index restores request order, whatever order the answers came in.
    for (const auto &slot : shared->filled)
        if (slot) result.items.append(*slot);
    result.loadedItems = result.items;
    result.completedIds = shared->completed;
    result.loadedCompletedIds = shared->completed;
    result.failedIds = shared->failed;
    co_return result;
}

KavelinWorkspaceIdentityHydrationCache::KavelinWorkspaceIdentityHydrationCache(Clock &clock)
    : _state(std::make_shared<inbox_identity::CacheState>()) {
    _state->clock = &clock;
}

namespace inbox_identity {

Task<KavelinWorkspaceIdentityHydrationResult> loadWithCache(std::shared_ptr<CacheState> state,
                                                            KavelinWorkspaceIdentityHydrationCache::BeginRead beginRead,
                                                            QList<KavelinWorkspaceInboxItem> items, QString workspaceId) {
    const QString workspace = workspaceId.trimmed().toLower();
    // Generation and time are taken before the await. The first reveals a clear that happened
    // meanwhile; the second makes the lifetime run from the start of the load, not from the
    // arrival of the answer.
    const qint64 generation = state->workspaceGenerations.value(workspace);
    const qint64 now = state->clock->monotonicMicros();
    QHash<QString, KavelinWorkspaceInboxItem> requested;
    QHash<QString, KavelinWorkspaceInboxItem> hydrated;
    QSet<QString> completed;
    QList<KavelinWorkspaceInboxItem> reload;
    for (const auto &item : items) {
        const QString key = conversationKey(item.conversation->id);
        // When two items share a key, the later one wins, and its security revision forms the
        // cache key below.
        requested.insert(key, item);
        const QString cacheKey = entryKey(workspace, key, item);
        const auto entry = state->entries.constFind(cacheKey);
        if (entry != state->entries.constEnd() && entry->revision >= state->minimumRevisions.value(workspace)
            && now < entry->expiresAtMicros) {
            hydrated.insert(key, entry->item);
            completed.insert(key);
            continue;
        }
        // An expired or outdated entry goes at once, so a failed reload cannot leave it behind.
        state->entries.remove(cacheKey);
        reload.append(item);
    }
    KavelinWorkspaceIdentityHydrationResult loaded;
    qint64 token = 0;
    if (!reload.isEmpty()) {
        // The scoped read begins only when something must be fetched; a load served wholly from
        // the cache never calls beginRead.
        const KavelinWorkspaceScopedRead read = beginRead();
        token = read.token();
        KavelinIdentityInvoke invoke = [read](QString name, Json params, supabase::RpcOptions options) {
            return read.invoke(std::move(name), std::move(params), std::move(options));
        };
        loaded = co_await loadKavelinWorkspaceIdentityHydration(invoke, reload, workspaceId, state->clock);
        read.ensureCurrent();
        // A purge may have raised the minimum during the await: with token 7 and a new minimum of
        // 8 the rows are older than the purge and must not be stored.
        if (token < state->minimumRevisions.value(workspace))
            throw KavelinWorkspaceStateError("KAVELIN_WORKSPACE_IDENTITY_READ_SUPERSEDED");
    }
    // Checked for pure cache hits too, and before the insert below, so a cleared workspace is not
    // filled again by an older load.
    if (state->workspaceGenerations.value(workspace) != generation)
        throw KavelinWorkspaceStateError(workspace_codes::cacheInvalidated);
    const qint64 expiry = now + kIdentityTtlMicros;
    for (const auto &row : loaded.loadedItems) {
        const QString key = conversationKey(row.conversation->id);
        hydrated.insert(key, row);
        const auto asked = requested.constFind(key);
        // Stored under the revision of the row that was asked for, not that of the answer, so the
        // same list row finds it next time.
        if (asked != requested.constEnd()) state->entries.insert(entryKey(workspace, key, *asked), Entry{row, expiry, token});
    }
    KavelinWorkspaceIdentityHydrationResult result;
    result.completedIds = completed + loaded.completedIds;
    // Cached and reloaded rows come together here in the order of `items`; those without a row are
    // left out.
    for (const auto &item : items) {
        const auto row = hydrated.constFind(conversationKey(item.conversation->id));
        if (row != hydrated.constEnd()) result.items.append(*row);
    }
    result.failedIds = loaded.failedIds;
    result.loadedItems = loaded.loadedItems;
    result.loadedCompletedIds = loaded.loadedCompletedIds;
    co_return result;
}

} // namespace inbox_identity

Task<KavelinWorkspaceIdentityHydrationResult> KavelinWorkspaceIdentityHydrationCache::load(
    BeginRead beginRead, QList<KavelinWorkspaceInboxItem> items, QString workspaceId) {
    // Passing the shared state instead of `this` lets a running load outlive the cache object.
    return inbox_identity::loadWithCache(_state, std::move(beginRead), std::move(items), std::move(workspaceId));
}

void KavelinWorkspaceIdentityHydrationCache::clearWorkspace(const QString &workspaceId) {
    // The generation goes up even if nothing is cached, since a load in flight has to notice the
    // clear.
    ++_state->workspaceGenerations[workspaceId.trimmed().toLower()];
    purgeWorkspaceEntries(workspaceId);
}

void KavelinWorkspaceIdentityHydrationCache::purgeWorkspaceEntries(const QString &workspaceId,
                                                                   std::optional<qint64> minimumRevision) {
    const QString workspace = workspaceId.trimmed().toLower();
    // The minimum only rises: from 5, a purge with 3 leaves 5 and one with 8 makes it 8. The
    // generation stays as it is, so a purge without a revision does not by itself make a running
    // load throw.
    if (minimumRevision && *minimumRevision > _state->minimumRevisions.value(workspace))
        _state->minimumRevisions.insert(workspace, *minimumRevision);
    const QString prefix = workspace + QChar(0);
    _state->entries.removeIf([&prefix](const auto &entry) { return entry.key().startsWith(prefix); });
}

int KavelinWorkspaceIdentityHydrationCache::entryCount() const { return int(_state->entries.size()); }

} // namespace kavelin::workspace_inbox
