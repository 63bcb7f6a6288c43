/*
 * Connects the inbox screen's data surface to a KavelinWorkspaceInboxRepository. Both factories
 * fill a Dependencies value and build an adapter around a repository made from it; after that each
 * read, cache call and revision query goes straight to that repository. The adapter keeps no state
 * besides the repository, so caching and read order are decided there. The two base-class defaults
 * at the top also apply to factory-made objects, because the adapter overrides neither.
 */
#include "inbox_screen/kavelin_mature_inbox_data.h"

#include "inbox_rules/kavelin_inbox_channel.h"
#include "runtime/async/shared_completion.h"
#include "support_inbox/support_inbox_remote.h"
#include "runtime/diagnostics/debug_log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSet>
#include <vector>

#include "workspace_inbox/kavelin_workspace_inbox_repository.h"

namespace kavelin::mature_workspace {

// An object from the factories below answers false here, so its caller has no second list read to
// make.
Task<bool> KavelinMatureInboxData::localFirstPageReadEnded(QString) { co_return false; }

void KavelinMatureInboxData::rememberShown(const QString &, const KavelinWorkspaceInboxQuery &,
                                           const QList<KavelinWorkspaceInboxItem> &,
                                           const std::optional<KavelinWorkspaceInboxCounts> &) {}

namespace mature_inbox_data {

// Owns its repository by value, so the repository lives exactly as long as the shared pointer the
// factories return.
class RepositoryInboxData final : public KavelinMatureInboxData {
public:
    explicit RepositoryInboxData(KavelinWorkspaceInboxRepository::Dependencies dependencies)
        : _repository(std::move(dependencies)) {}

    // Not a coroutine: it hands back the repository's own task, so a failure reaches the awaiting
    // caller with its type unchanged. The same holds for the other reads below.
    Task<QList<KavelinWorkspaceInboxItem>> listWindow(QString workspaceId, KavelinWorkspaceInboxQuery query,
                                                      std::optional<Instant> cursorAt, std::optional<QString> cursorId,
                                                      int limit, bool refresh) override {
        return _repository.listWindow(std::move(workspaceId), std::move(query), std::move(cursorAt), std::move(cursorId),
                                      limit, refresh);
    }
    Task<QList<KavelinWorkspaceInboxItem>> searchInbox(QString workspaceId, QString text, bool refresh) override {
        return _repository.searchInbox(std::move(workspaceId), std::move(text), refresh);
    }
    Task<std::optional<KavelinWorkspaceInboxItem>> getInboxItem(QString workspaceId, QString conversationId,
                                                                bool forceRefresh) override {
        return _repository.getInboxItem(std::move(workspaceId), std::move(conversationId), forceRefresh);
    }
    Task<KavelinWorkspaceInboxCounts> counts(QString workspaceId, KavelinWorkspaceInboxQuery query,
                                             bool refresh) override {
        return _repository.counts(std::move(workspaceId), std::move(query), refresh);
    }
    void clearWorkspace(const QString &workspaceId) override { _repository.clearWorkspace(workspaceId); }
    void clearWorkspaceReads(const QString &workspaceId) override { _repository.clearWorkspaceReads(workspaceId); }
    void clearWorkspaceRetainingVisibleProjections(const QString &workspaceId,
                                                   const QList<KavelinWorkspaceInboxItem> &items) override {
        _repository.clearWorkspaceRetainingVisibleProjections(workspaceId, items);
    }
    QString inboxCacheRevision(const QString &workspaceId) const override {
        return _repository.inboxCacheRevision(workspaceId);
    }
    QString sessionKey() const override { return _repository.transport().sessionKey(); }
    // The reference points into this object; whoever keeps it must keep the shared pointer as
    // well.
    KavelinWorkspaceInboxRepository &repository() override { return _repository; }

private:
    KavelinWorkspaceInboxRepository _repository;
};

} // namespace mature_inbox_data

// Only the clock's address is stored, so the clock must outlive the returned object. No cache
// object is set here; the flag alone asks for pages on disk.
std::shared_ptr<KavelinMatureInboxData> makeKavelinMatureInboxData(supabase::SupabaseClient *client, Clock &clock,
                                                                   bool persistentPages) {
    KavelinWorkspaceInboxRepository::Dependencies dependencies;
    dependencies.client = client;
    dependencies.clock = &clock;
    dependencies.persistentPages = persistentPages;
    return std::make_shared<mature_inbox_data::RepositoryInboxData>(std::move(dependencies));
}

std::shared_ptr<KavelinMatureInboxData>
makeKavelinMatureInboxData(supabase::SupabaseClient *client, Clock &clock,
                           std::shared_ptr<KavelinWorkspaceMessagePersistentCache> persistentPages) {
    KavelinWorkspaceInboxRepository::Dependencies dependencies;
    dependencies.client = client;
    dependencies.clock = &clock;
    dependencies.persistentCache = std::move(persistentPages);
    // Tests the moved-to member because the parameter is empty after the move and would read as
    // null each time. A null cache therefore turns disk pages off instead of falling back to the
    // process-wide cache.
    dependencies.persistentPages = dependencies.persistentCache != nullptr;
    return std::make_shared<mature_inbox_data::RepositoryInboxData>(std::move(dependencies));
}

} // namespace kavelin::mature_workspace
