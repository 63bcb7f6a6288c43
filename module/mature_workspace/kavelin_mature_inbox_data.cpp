/*
 * Provides the inbox data interface by joining one RPC transport, one cache store, a cache
 * reconciler and a list reader. List and search reads go through the list reader, counts go
 * through a free function that works on the same store and transport, and cache clearing goes to
 * the reconciler. Because these parts share one store, reads and clears act on the same cached
 * data.
 */
#include "mature_workspace/kavelin_mature_inbox_data.h"

#include "workspace_inbox/kavelin_workspace_cache_reconciler.h"
#include "workspace_inbox/kavelin_workspace_inbox_cache_store.h"
#include "workspace_inbox/kavelin_workspace_inbox_exact_reader.h"
#include "workspace_inbox/kavelin_workspace_inbox_list_reader.h"
#include "workspace_inbox/kavelin_workspace_inbox_rpc_transport.h"

namespace kavelinmatureinboxdata {

class ReaderInboxData final : public KavelinMatureInboxData {
public:
    ReaderInboxData(supabase::SupabaseClient *client, Clock &clock)
        : _clock(clock), _transport(client), _store(clock), _reconciler(_store, _transport),
          _list(_transport, _store, _reconciler, clock) {}

    Task<QList<KavelinWorkspaceInboxItem>> listWindow(QString workspaceId, KavelinWorkspaceInboxQuery query,
                                                      std::optional<Instant> cursorAt, std::optional<QString> cursorId,
                                                      int limit, bool refresh) override {
        return _list.listWindow(std::move(workspaceId), std::move(query), std::move(cursorAt), std::move(cursorId),
                                limit, refresh);
    }
    Task<QList<KavelinWorkspaceInboxItem>> searchInbox(QString workspaceId, QString text, bool refresh) override {
        return _list.searchInbox(std::move(workspaceId), std::move(text), refresh);
    }
    Task<KavelinWorkspaceInboxCounts> counts(QString workspaceId, KavelinWorkspaceInboxQuery query,
                                             bool refresh) override {
        // The store and transport given here are the ones the list reader was built with, so
        // counts do not get a cache of their own.
        return readKavelinWorkspaceCounts(_store, std::move(query), refresh, _transport, std::move(workspaceId), &_clock);
    }
    void clearWorkspace(const QString &workspaceId) override { _reconciler.clearWorkspace(workspaceId); }
    void clearWorkspaceRetainingVisibleProjections(const QString &workspaceId,
                                                   const QList<KavelinWorkspaceInboxItem> &items) override {
        _reconciler.clearWorkspaceRetainingVisibleProjections(workspaceId, items);
    }
    QString inboxCacheRevision(const QString &workspaceId) const override { return _transport.cacheRevision(workspaceId); }
    QString sessionKey() const override { return _transport.sessionKey(); }

private:
    // Members are built in this declaration order, whatever the initialiser list says. The
    // reconciler receives the store and the transport, and the list reader receives all three, so
    // each must stay below what it is given.
    Clock &_clock;
    KavelinWorkspaceInboxRpcTransport _transport;
    KavelinWorkspaceInboxCacheStore _store;
    KavelinWorkspaceCacheReconciler _reconciler;
    KavelinWorkspaceInboxListReader _list;
};

} // namespace kavelinmatureinboxdata

// The result keeps a reference to the clock, so the clock must outlive it.
std::shared_ptr<KavelinMatureInboxData> makeKavelinMatureInboxData(supabase::SupabaseClient *client, Clock &clock) {
    return std::make_shared<kavelinmatureinboxdata::ReaderInboxData>(client, clock);
}
