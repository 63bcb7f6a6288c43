#pragma once

#include "inbox_cache_records/kavelin_cache_purge_request.h"
#include "runtime/async/task.h"
#include "workspace_inbox/kavelin_workspace_inbox_cache_store.h"
#include "workspace_inbox/kavelin_workspace_inbox_rpc_transport.h"
#include "workspace_inbox/kavelin_workspace_message_page_cache_policy.h"

#include <QSet>
#include <QString>
#include <functional>
#include <memory>

class QWidget;

namespace kavelin::workspace_inbox {

using namespace kavelin::message;

class KavelinWorkspaceInboxRepository;

// Removes from a repository's memory caches, and from the message pages on disk, everything of
// one workspace older than the age asked for. Reads of the workspace in flight are refused, so
// they cannot bring old data back. Stateless: a new purger for every request is fine.
class KavelinWorkspaceCachePurger final {
public:
    KavelinWorkspaceCachePurger(KavelinWorkspaceInboxRpcTransport transport, KavelinWorkspaceInboxCacheStore store,
                                KavelinWorkspaceMessagePageCachePolicy messagePages, Clock &clock);

    // True when the purge ran and `actor` is still signed in; false, changing nothing, for an
    // empty workspace, a negative age, no cache chosen or another signed-in actor. Fails only
    // when the disk part of the message purge fails.
    Task<bool> purge(QString workspaceId, CachePurgeRequest request, QString actor) const;

private:
    KavelinWorkspaceInboxRpcTransport _transport;
    KavelinWorkspaceInboxCacheStore _store;
    KavelinWorkspaceMessagePageCachePolicy _messagePages;
    Clock *_clock;
};

// The purge dialog: the request on "Vider", nothing when cancelled. The screen hands it in, so
// this data layer opens no widget of its own.
using KavelinCachePurgeDialog = std::function<Task<std::optional<CachePurgeRequest>>(QWidget *context)>;

// The whole exchange for a screen: at most one purge per repository, actor and workspace at a
// time, the busy flag, the screen's reload after success and the French failure notice. True
// when a purge ran to its end and the reload finished; false, asking nothing, without a dialog.
Task<bool> promptKavelinWorkspaceCachePurge(QWidget *context, std::function<bool()> mounted,
                                            std::function<Task<void>()> reload,
                                            KavelinWorkspaceInboxRepository &repository, QString workspaceId,
                                            std::function<void(bool busy)> onBusyChanged,
                                            KavelinCachePurgeDialog dialog);

// The browser cache entry of the workspace settings: nothing to clean on this platform.
Task<bool> clearKavelinBrowserCacheAndReload();

inline constexpr const char *kKavelinCachePurgeFailedText = "Le nettoyage du cache local a échoué. Réessayez.";

} // namespace kavelin::workspace_inbox
