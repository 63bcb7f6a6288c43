#pragma once

#include "runtime/async/task.h"
#include "runtime/time/instant.h"
#include "workspace_inbox/kavelin_workspace_inbox_cache_store.h"
#include "workspace_inbox/kavelin_workspace_inbox_rpc_transport.h"
#include "workspace_inbox/kavelin_workspace_message_page.h"

#include <QString>
#include <memory>
#include <optional>

namespace kavelin::workspace_inbox {

class KavelinWorkspaceMessagePersistentCache;

namespace page_policy {
struct State;
}

// The only way message pages enter or leave the caches. A page is cached only while the
// conversation's confidential projection is not confidential and carries the revision the caller
// read it under (on disk only once that projection has been recorded); asking otherwise drops
// what the caches hold for the conversation. A change of signed-in actor drops every page of the
// previous actor from memory and disk. Copies share one state.
class KavelinWorkspaceMessagePageCachePolicy final {
public:
    static constexpr int kPageSize = 100;

    // Without a persistent cache the policy keeps pages in memory only.
    KavelinWorkspaceMessagePageCachePolicy(KavelinWorkspaceInboxRpcTransport transport,
                                           KavelinWorkspaceInboxCacheStore store,
                                           std::shared_ptr<KavelinWorkspaceMessagePersistentCache> persistent = {});

    // The memory page, or nothing; a hit becomes the most recently used page.
    std::optional<KavelinWorkspaceMessagePage> read(const QString &workspaceId, const QString &conversationId,
                                                    const std::optional<Instant> &beforeCreatedAt,
                                                    const std::optional<QString> &beforeId,
                                                    const QString &securityRevision) const;
    // The page stored on disk for the current actor; never fails.
    Task<std::optional<KavelinWorkspaceMessagePage>> readPersistent(QString workspaceId, QString conversationId,
                                                                    std::optional<Instant> beforeCreatedAt,
                                                                    std::optional<QString> beforeId,
                                                                    QString securityRevision) const;
    // Stores in memory at once; the disk write continues in the background.
    void remember(const QString &workspaceId, const QString &conversationId, const KavelinWorkspaceMessagePage &page,
                  const std::optional<Instant> &beforeCreatedAt, const std::optional<QString> &beforeId,
                  const QString &securityRevision) const;
    // Completes when the current actor's pages of the workspace are gone from disk.
    Task<void> purgeWorkspace(QString workspaceId) const;
    // Drops the messages created before the cutoff from the workspace's pages in memory and on
    // disk; only while `actor` is still the signed-in actor. A failure of the disk passes on.
    Task<void> pruneBefore(QString workspaceId, Instant cutoff, QString actor) const;

    // The memory key of a page and its conversation's prefix.
    struct Address {
        QString key;
        QString conversationPrefix;
    };
    Address address(const QString &workspaceId, const QString &conversationId,
                    const std::optional<Instant> &beforeCreatedAt, const std::optional<QString> &beforeId,
                    const QString &securityRevision) const;

private:
    std::shared_ptr<page_policy::State> _state;
};

} // namespace kavelin::workspace_inbox
