#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "workspace_inbox/kavelin_workspace_inbox_counts.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::workspace_inbox {
class KavelinWorkspaceInboxRepository;
class KavelinWorkspaceMessagePersistentCache;
} // namespace kavelin::workspace_inbox

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

// What the inbox screen reads of the workspace inbox data layer: one object per screen, so two
// screens never share read state or caches. The screen depends on this surface only, so the data
// layer's repository plugs in behind it without touching the screen.
class KavelinMatureInboxData {
public:
    virtual ~KavelinMatureInboxData() = default;

    virtual Task<QList<KavelinWorkspaceInboxItem>> listWindow(QString workspaceId, KavelinWorkspaceInboxQuery query,
                                                              std::optional<Instant> cursorAt,
                                                              std::optional<QString> cursorId, int limit,
                                                              bool refresh) = 0;
    virtual Task<QList<KavelinWorkspaceInboxItem>> searchInbox(QString workspaceId, QString text, bool refresh) = 0;
    // One conversation by id (nothing when it is not visible); the read's own 30 s time-out aborts it.
    virtual Task<std::optional<KavelinWorkspaceInboxItem>> getInboxItem(QString workspaceId, QString conversationId,
                                                                        bool forceRefresh) = 0;
    virtual Task<KavelinWorkspaceInboxCounts> counts(QString workspaceId, KavelinWorkspaceInboxQuery query,
                                                     bool refresh) = 0;
    // Drops every cached window, count, item and message page of the workspace, at once.
    virtual void clearWorkspace(const QString &workspaceId) = 0;
    // The same, keeping the message pages stored on disk (a reload that only asks again).
    virtual void clearWorkspaceReads(const QString &workspaceId) = 0;
    virtual void clearWorkspaceRetainingVisibleProjections(const QString &workspaceId,
                                                           const QList<KavelinWorkspaceInboxItem> &items) = 0;
    virtual QString inboxCacheRevision(const QString &workspaceId) const = 0;
    // The signed-in user's id, or "session" without a session.
    virtual QString sessionKey() const = 0;
    // The data layer's repository behind this surface (the chat panel reads messages through it).
    virtual KavelinWorkspaceInboxRepository &repository() = 0;
    // Completes once the backend read behind a first page of `workspaceId` that went out from
    // local data alone with fewer rows than asked (what the window cache held) has ended: true
    // then, and the screen reads its list again. False at once when no such page went out.
    virtual Task<bool> localFirstPageReadEnded(QString workspaceId);
    // The rows and counts a screen of `workspaceId` showed under `query` when it went; a data
    // layer that keeps them paints them first when the workspace is opened again. Kept nowhere
    // by default.
    virtual void rememberShown(const QString &workspaceId, const KavelinWorkspaceInboxQuery &query,
                               const QList<KavelinWorkspaceInboxItem> &items,
                               const std::optional<KavelinWorkspaceInboxCounts> &counts);
};

// Over a new repository of the data layer (its own transport and in-memory caches). Without a
// client, the process-wide backend client is used at each call; `persistentPages` false keeps
// message pages in memory only.
std::shared_ptr<KavelinMatureInboxData> makeKavelinMatureInboxData(supabase::SupabaseClient *client = nullptr,
                                                                   Clock &clock = Clock::shared(),
                                                                   bool persistentPages = true);
// The same with message pages kept on disk by `persistentPages` instead of the process-wide cache.
std::shared_ptr<KavelinMatureInboxData>
makeKavelinMatureInboxData(supabase::SupabaseClient *client, Clock &clock,
                           std::shared_ptr<KavelinWorkspaceMessagePersistentCache> persistentPages);

} // namespace kavelin::mature_workspace
