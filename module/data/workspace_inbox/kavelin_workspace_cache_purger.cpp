/*
 * Purges one workspace's cached inbox data by age, and runs the dialog around it for a screen. The
 * prompt takes a key in a shared set, waits for the dialog, purges, then calls the screen's
 * reload. The purge checks its input and the session, invalidates reads, edits the memory maps and
 * last awaits the disk pages. Sign-in can change while a coroutine is suspended, so the session
 * key is compared with the starting actor again after the dialog and after the purge.
 */
#include "workspace_inbox/kavelin_workspace_cache_purger.h"

#include "feedback/feedback_messenger.h"
#include "workspace_inbox/kavelin_workspace_cache_age.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"

#include <QPointer>
#include <QWidget>

namespace kavelin::workspace_inbox {

KavelinWorkspaceCachePurger::KavelinWorkspaceCachePurger(KavelinWorkspaceInboxRpcTransport transport,
                                                         KavelinWorkspaceInboxCacheStore store,
                                                         KavelinWorkspaceMessagePageCachePolicy messagePages,
                                                         Clock &clock)
    : _transport(std::move(transport)), _store(std::move(store)), _messagePages(std::move(messagePages)),
      _clock(&clock) {}

namespace cache_purge {

// Walks a copy of the keys, because entries are removed from the map on the way. With the prefix
// "w1::", the key "w2::x" is passed over without asking keep, while "w1::x" goes when keep returns
// false.
template<typename T, typename Keep>
void keepUnderPrefix(KavelinOrderedMap<T> &map, const QString &prefix, Keep keep) {
    const QStringList keys = map.keys();
    for (const QString &key : keys) {
        if (!key.startsWith(prefix)) continue;
        if (const T *value = map.find(key); value && !keep(key, *value)) map.remove(key);
    }
}

void purgeConversations(KavelinWorkspaceInboxCacheStore::Maps &maps, const QString &prefix, const Instant &cutoff) {
    const auto fresh = [&cutoff](const KavelinWorkspaceInboxItem &item) {
        return !kavelinCachedConversationIsOlder(item.conversation, cutoff);
    };
    for (const QString &key : maps.windows.keys()) {
        if (!key.startsWith(prefix)) continue;
        QList<KavelinWorkspaceInboxItem> kept;
        for (const auto &item : *maps.windows.find(key))
            if (fresh(item)) kept.append(item);
        // The window stays under its key even when no item is left, as an empty list.
        maps.windows.insert(key, kept);
    }
    // An entry that records an absent conversation says nothing about age: it stays.
    keepUnderPrefix(maps.conversations, prefix, [&cutoff](const QString &, const auto &conversation) {
        return !conversation || !kavelinCachedConversationIsOlder(*conversation, cutoff);
    });
    keepUnderPrefix(maps.items, prefix, [&fresh](const QString &, const auto &item) { return !item || fresh(*item); });
    // No age is tested here: families other than the search ones go, whatever the cutoff. The
    // search families are left to the metaAndSearch step, which drops the whole prefix.
    keepUnderPrefix(maps.families, prefix, [](const QString &key, const auto &) {
        return key.contains(QStringLiteral("::item_family::search:"));
    });
}

void purgeMessageLists(KavelinWorkspaceInboxCacheStore::Maps &maps, const QString &prefix, const Instant &cutoff) {
    for (const QString &key : maps.messages.keys()) {
        if (!key.startsWith(prefix)) continue;
        QList<KavelinWorkspaceMessage> kept;
        for (const auto &message : *maps.messages.find(key))
            if (!kavelinCacheTimestampIsOlder(message.createdAt, cutoff)) kept.append(message);
        maps.messages.insert(key, kept);
    }
}

Task<bool> runPurge(KavelinWorkspaceInboxRpcTransport transport, KavelinWorkspaceInboxCacheStore store,
                    KavelinWorkspaceMessagePageCachePolicy messagePages, Instant now, QString workspaceId,
                    CachePurgeRequest request, QString actor) {
    const QString workspace = workspaceId.trimmed();
    if (workspace.isEmpty() || request.ageMicros < 0 || actor != transport.sessionKey() || !request.anySelected())
        co_return false;
    // An age of 3,600,000,000 puts the cutoff one hour before now; an age of 0 puts it at now, so
    // everything timed earlier goes.
    const Instant cutoff = now.plusMicros(-request.ageMicros);
    const QString prefix = transport.projectionScope(workspace) + QStringLiteral("::");
    // Comes before the maps are edited, and nothing suspends from here to the disk pruning, so no
    // other coroutine on this thread runs between the invalidation and the memory edits.
    transport.invalidateWorkspace(workspace);
    auto &maps = store.maps();
    if (request.conversations) purgeConversations(maps, prefix, cutoff);
    if (request.metaAndSearch) {
        maps.counts.removePrefix(prefix);
        maps.searches.removePrefix(prefix);
        maps.families.removePrefix(prefix);
    }
    if (request.messages) {
        purgeMessageLists(maps, prefix, cutoff);
        co_await messagePages.pruneBefore(workspace, cutoff, actor);
    }
    // The session may have changed while the disk pruning was awaited; the removals stand, but the
    // caller is told false.
    co_return actor == transport.sessionKey();
}

// Frees the key when its scope ends, be it by normal flow, an exception or destruction of the
// suspended coroutine. Sharing ownership of the set keeps it alive for that last removal.
struct PurgeKeyRelease {
    std::shared_ptr<QSet<QString>> active;
    QString key;
    ~PurgeKeyRelease() { active->remove(key); }
};

Task<bool> runPrompt(QPointer<QWidget> context, std::function<bool()> mounted, std::function<Task<void>()> reload,
                     KavelinWorkspaceInboxRpcTransport transport, KavelinWorkspaceCachePurger purger,
                     std::shared_ptr<QSet<QString>> active, QString workspaceId,
                     std::function<void(bool)> onBusyChanged, KavelinCachePurgeDialog dialog) {
    const QString actor = transport.sessionKey();
    const QString workspace = workspaceId.trimmed();
    // Lower-casing makes "ABC" and "abc" one workspace for this guard; the purge itself gets the
    // id with its case kept.
    const QString purgeKey = actor + QLatin1Char(':') + workspace.toLower();
    const auto alive = [&mounted] { return !mounted || mounted(); };
    if (!alive() || workspace.isEmpty()) co_return false;
    // A dialog of this actor and workspace is already open or its purge running.
    if (active->contains(purgeKey)) co_return false;
    active->insert(purgeKey);
    bool finished = false;
    // Set in the handler and acted on after the block, once the key is free. A throw from the
    // dialog, the purge or the reload leads here.
    bool failed = false;
    {
        const PurgeKeyRelease release{active, purgeKey};
        try {
            const std::optional<CachePurgeRequest> request = co_await dialog(context.data());
            if (request && alive() && transport.sessionKey() == actor) {
                if (onBusyChanged) onBusyChanged(true);
                const bool purged = co_await purger.purge(workspace, *request, actor);
                if (purged && alive() && transport.sessionKey() == actor) {
                    co_await reload();
                    finished = true;
                }
            }
        } catch (...) {
            failed = true;
        }
    }
    if (failed && alive() && context) {
        if (FeedbackMessenger *messenger = feedback::messengerOf(context.data())) {
            SnackBar bar;
            bar.text = QString::fromUtf8(kKavelinCachePurgeFailedText);
            bar.durationMicros = seconds(4);
            messenger->showSnackBar(bar);
        }
    }
    // Also reached after a cancelled dialog, so the callback can get false without a true before
    // it. The key is already released, so a callback that starts a new prompt is not turned away
    // by this one.
    if (onBusyChanged && alive()) onBusyChanged(false);
    co_return finished;
}

Task<bool> askedNothing() { co_return false; }

} // namespace cache_purge

Task<bool> KavelinWorkspaceCachePurger::purge(QString workspaceId, CachePurgeRequest request, QString actor) const {
    // The clock is read at the call, so the age counts from the request and not from a later
    // resumption. The coroutine has its own transport, store and policy objects and does not need
    // this purger to stay alive.
    return cache_purge::runPurge(_transport, _store, _messagePages, _clock->now(), std::move(workspaceId), request,
                                       std::move(actor));
}

// A plain function, not a coroutine: what it needs from the repository is fetched before it
// returns, so the reference is not held across a suspension. This is also why the case without a
// dialog needs a small coroutine to answer false.
Task<bool> promptKavelinWorkspaceCachePurge(QWidget *context, std::function<bool()> mounted,
                                            std::function<Task<void>()> reload,
                                            KavelinWorkspaceInboxRepository &repository, QString workspaceId,
                                            std::function<void(bool busy)> onBusyChanged,
                                            KavelinCachePurgeDialog dialog) {
    if (!dialog) return cache_purge::askedNothing();
    return cache_purge::runPrompt(context, std::move(mounted), std::move(reload), repository.transport(),
                                        repository.cachePurger(), repository.activePurges(), std::move(workspaceId),
                                        std::move(onBusyChanged), std::move(dialog));
}

Task<bool> clearKavelinBrowserCacheAndReload() { co_return false; }

} // namespace kavelin::workspace_inbox
