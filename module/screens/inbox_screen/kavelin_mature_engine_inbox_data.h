#pragma once

#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "chat_models/inbox_conversation_local.h"
#include "inbox_sync/inbox_sync_service.h"

#include <memory>
#include <optional>

namespace kavelin::mature_workspace {

// The list's data source with the inbox sync engine behind it: a read of a plain list that is
// no refresh (open conversations, no label, no search, no range, newest first; the screen's first
// load, and any page after a cursor) comes from the engine's window, which paints from its window
// cache and its first slice within 6 s and drains the rest in the background. A page the window
// already fills from local data (the cache's restore, a start-up seed) is handed out at once,
// before the backend answers; so is a first page once the cache's restore handed out all it held,
// even a short one, and the screen reads its list again once the first read ended. Refreshes (polls, reconciles, realtime), searches,
// single items and counts go on through `inner`, and so does every read the engine cannot
// answer: another filter, an engine that failed, or one that has no row yet when the wait ends.
// The engine's window spans every workspace of the agent; only the rows of the workspace read
// are handed out.
class KavelinMatureEngineInboxData final : public KavelinMatureInboxData {
public:
    struct Options {
        message::InboxSyncService::Options engine;
        Clock *clock = nullptr; // none: the shared clock
        // How long a read waits for the engine's window to fill its page while the engine still
        // reads; the engine's own first paint comes within 6 s.
        qint64 pageWaitMicros = seconds(8);
        // The engine's window cache is the one of the composition root's scope
        // (`InboxSyncWindowCaches`), so a screen made again paints from what an earlier one
        // cached; a purge drops it. Off: each engine has one of its own.
        bool sharedWindowCache = false;
    };

    KavelinMatureEngineInboxData(std::shared_ptr<KavelinMatureInboxData> inner, Options options);
    ~KavelinMatureEngineInboxData() override;

    // The engine's arguments for a list query; none when the engine does not serve it.
    static std::optional<message::InboxSyncService::SyncArgs> engineArgsFor(const KavelinWorkspaceInboxQuery &query);
    // The list row of an engine row read for `workspaceId`; none for a row of another workspace,
    // or of one no window read named.
    static std::optional<KavelinWorkspaceInboxItem> itemOf(const message::InboxConversationLocal &row,
                                                           const QString &workspaceId);

    Task<QList<KavelinWorkspaceInboxItem>> listWindow(QString workspaceId, KavelinWorkspaceInboxQuery query,
                                                      std::optional<Instant> cursorAt, std::optional<QString> cursorId,
                                                      int limit, bool refresh) override;
    Task<QList<KavelinWorkspaceInboxItem>> searchInbox(QString workspaceId, QString text, bool refresh) override;
    Task<std::optional<KavelinWorkspaceInboxItem>> getInboxItem(QString workspaceId, QString conversationId,
                                                                bool forceRefresh) override;
    Task<KavelinWorkspaceInboxCounts> counts(QString workspaceId, KavelinWorkspaceInboxQuery query,
                                             bool refresh) override;
    void clearWorkspace(const QString &workspaceId) override;
    void clearWorkspaceReads(const QString &workspaceId) override;
    void clearWorkspaceRetainingVisibleProjections(const QString &workspaceId,
                                                   const QList<KavelinWorkspaceInboxItem> &items) override;
    QString inboxCacheRevision(const QString &workspaceId) const override;
    QString sessionKey() const override;
    KavelinWorkspaceInboxRepository &repository() override;
    Task<bool> localFirstPageReadEnded(QString workspaceId) override;
    void rememberShown(const QString &workspaceId, const KavelinWorkspaceInboxQuery &query,
                       const QList<KavelinWorkspaceInboxItem> &items,
                       const std::optional<KavelinWorkspaceInboxCounts> &counts) override;

    message::InboxSyncService &engine();
    // How many list reads the engine answered.
    int engineReads() const;

    struct State;

private:
    std::shared_ptr<KavelinMatureInboxData> _inner;
    std::shared_ptr<State> _state;
};

// The screen's default data source: the workspace inbox repository with the sync engine in front.
std::shared_ptr<KavelinMatureInboxData> makeKavelinMatureEngineInboxData(Clock &clock = Clock::shared());

} // namespace kavelin::mature_workspace
