#pragma once

#include "runtime/async/keyed_serial_queue.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "workspace_inbox/kavelin_workspace_message_cache_address.h"
#include "workspace_inbox/kavelin_workspace_message_page.h"
#include "workspace_inbox/kavelin_workspace_message_persistent_backend.h"

#include <QHash>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::workspace_inbox {

// Counters that revoke what reads and writes captured before a purge or a newer write: per
// actor, workspace, conversation and page. They only grow, for the life of the process.
class KavelinWorkspaceMessageCacheRevocationGuard final {
public:
    struct Captured {
        qint64 actor = 0;
        qint64 conversation = 0;
        qint64 variant = 0;
        qint64 workspace = 0;
        bool operator==(const Captured &) const = default;
    };

    void revokeActor(const QString &actor);
    void revokeWorkspace(const KavelinWorkspaceMessageCacheAddress &address);
    void revokeConversation(const KavelinWorkspaceMessageCacheAddress &address);
    void revokeVariant(const KavelinWorkspaceMessageCacheAddress &address);
    Captured capture(const KavelinWorkspaceMessageCacheAddress &address) const;
    bool isCurrent(const KavelinWorkspaceMessageCacheAddress &address, const Captured &captured) const;

private:
    QHash<QString, qint64> _actors;
    QHash<QString, qint64> _workspaces;
    QHash<QString, qint64> _conversations;
    QHash<QString, qint64> _variants;
};

// Tasks of one storage key run one after the other in the order queued; other keys run freely.
// Copies share one queue.
class KavelinWorkspaceMessagePersistentWriteQueue final {
public:
    // Completes when the task has run, with its error if it failed.
    Task<void> run(QString key, std::function<Task<void>()> task) const {
        return _queue.run<void>(std::move(key), std::move(task));
    }
    // Keys with work queued or running.
    int pendingKeys() const { return _queue.busyKeys(); }

private:
    mutable KeyedSerialQueue<QString> _queue; // copies share it: running a task changes no value here
};

namespace persistent_pages {
struct State;
}

// The most recent message pages of workspace conversations on disk, so that a conversation
// shows at once while the backend is asked. A page is read back only by the actor who stored it,
// for at most 900 s, and never after anything revoked it; the box stays within 32 pages and
// 4,194,304 bytes. Expired entries are swept when the box is adopted, at every actor check and
// after every write, so customer texts do not outlive their life on disk. Nothing here throws
// into the caller except the age rewrite.
class KavelinWorkspaceMessagePersistentCache final {
public:
    struct Limits {
        int maxEntries;
        qint64 maxBytes;
        qint64 ttlMicros;
    };
    static constexpr Limits kDefaultLimits{32, 4'194'304, 900'000'000};

    explicit KavelinWorkspaceMessagePersistentCache(std::shared_ptr<KavelinWorkspaceMessagePersistentBackend> backend,
                                                    Clock &clock = Clock::shared(), Limits limits = kDefaultLimits);

    // True when the box now belongs to `actor` and no later call overtook this one; never fails.
    // Another actor (or "signed-out") than the stored owner wipes every page first.
    Task<bool> synchronizeActor(QString actor) const;
    Task<std::optional<KavelinWorkspaceMessagePage>> read(KavelinWorkspaceMessageCacheAddress address) const;
    // `stillCurrent` tells whether the caller still wants the write; never fails.
    Task<void> remember(KavelinWorkspaceMessageCacheAddress address, KavelinWorkspaceMessagePage page,
                        std::function<bool()> stillCurrent) const;
    Task<void> purgeActor(QString actor) const;
    Task<void> purgeWorkspace(QString actor, QString workspaceId) const;
    Task<void> purgeConversation(KavelinWorkspaceMessageCacheAddress address) const;
    // Drops the messages created before the cutoff from every stored page of the workspace,
    // keeping each entry's times; fails when the box store fails.
    Task<void> pruneWorkspaceBefore(QString actor, QString workspaceId, Instant cutoff,
                                    std::function<bool()> stillCurrent) const;

    // For tests and diagnostics.
    std::optional<QString> activeActor() const;
    const KavelinWorkspaceMessageCacheRevocationGuard &guard() const;
    KavelinWorkspaceMessagePersistentWriteQueue writeQueue() const;

private:
    std::shared_ptr<persistent_pages::State> _state;
};

// The root's cache over the box store, on the root's clock, created on first use.
std::shared_ptr<KavelinWorkspaceMessagePersistentCache> sharedKavelinWorkspaceMessagePersistentCache();

// The age rewrite of one workspace's pages (the workspace address of the actor).
Task<void> pruneKavelinPersistentMessagesBefore(std::function<bool()> stillCurrent,
                                                std::shared_ptr<KavelinWorkspaceMessagePersistentBackend> backend,
                                                Instant cutoff, KavelinWorkspaceMessageCacheAddress address,
                                                KavelinWorkspaceMessagePersistentWriteQueue writeQueue);

} // namespace kavelin::workspace_inbox
