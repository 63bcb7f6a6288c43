#pragma once

#include "workspace_inbox/kavelin_workspace_inbox_cache_store.h"
#include "workspace_inbox/kavelin_workspace_inbox_rpc_transport.h"

#include <functional>

namespace kavelin::workspace_inbox {

// After every list, search, exact or identity read, decides whether the workspace's cached
// answers may stay: a conversation that left its page, an empty first page of the unfiltered
// list or a hidden pending reply drops every cache of the workspace; a changed confidential
// projection drops the answers but keeps the projections. The new projections are recorded
// with the read's token, and an older read than the one recorded fails the whole read.
class KavelinWorkspaceCacheReconciler final {
public:
    using WorkspacePurge = std::function<void(const QString &workspaceId)>;

    KavelinWorkspaceCacheReconciler(KavelinWorkspaceInboxCacheStore store, KavelinWorkspaceInboxRpcTransport transport,
                                    WorkspacePurge purgeWorkspace = {});

    struct Options {
        bool containsHidden = false;
        bool emptyIsWorkspaceAuthoritative = false;
        std::optional<QString> familyKey; // with familyLimit
        int familyLimit = 0;
        bool preserveIdentityCache = false;
    };
    // True when accepted without dropping the workspace's caches. Throws
    // ConfidentialProjectionSuperseded before changing anything for an older read.
    bool acceptItems(const QString &workspaceId, const QList<KavelinWorkspaceInboxItem> &items,
                     std::optional<qint64> revision, const Options &options) const;
    bool acceptItems(const QString &workspaceId, const QList<KavelinWorkspaceInboxItem> &items,
                     std::optional<qint64> revision) const {
        return acceptItems(workspaceId, items, revision, Options{});
    }
    void clearWorkspace(const QString &workspaceId) const;
    // The same, but the message pages stored on disk stay: for a reload that only asks the
    // backend again, whose answers purge them if they find anything changed.
    void clearWorkspaceReads(const QString &workspaceId) const;
    void clearWorkspaceRetainingVisibleProjections(const QString &workspaceId,
                                                   const QList<KavelinWorkspaceInboxItem> &items) const;

private:
    void purgeData(const QString &workspaceId, std::optional<qint64> revision, bool preserveIdentityCache) const;
    KavelinWorkspaceInboxCacheStore _store;
    mutable KavelinWorkspaceInboxRpcTransport _transport; // shares the repository's read state
    WorkspacePurge _purgeWorkspace;
};

} // namespace kavelin::workspace_inbox
