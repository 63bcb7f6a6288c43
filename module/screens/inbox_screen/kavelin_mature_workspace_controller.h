#pragma once

#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_inbox_failure.h"
#include "inbox_screen/kavelin_mature_mutation_state.h"
#include "runtime/async/single_flight.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "workspace_actions/kavelin_action_capabilities.h"
#include "workspace_actions/kavelin_support_agent.h"
#include "workspace_actions/kavelin_workspace_label.h"
#include "workspace_inbox/kavelin_workspace_inbox_counts.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"

#include "plugin_api/app_lifecycle.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::workspace_actions {
class KavelinWorkspaceActionsService;
}

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_actions;
using namespace kavelin::workspace_inbox;

class KavelinMatureInboxCoordinator;
class KavelinMatureInboxData;
class KavelinMatureInboxPoller;
class KavelinMatureRealtimeInvalidation;

// The workspace's meta: what the agent may do, its agents and its labels.
struct KavelinMatureWorkspaceMeta {
    KavelinActionCapabilities capabilities;
    QList<KavelinSupportAgent> agents;
    QList<KavelinWorkspaceLabel> labels;
    int failures = 0; // parts that could not be read (they keep the previous value)
};
// Reads the meta; `previous` is what a part that fails keeps.
using KavelinMatureMetaLoader =
    std::function<Task<KavelinMatureWorkspaceMeta>(QString workspaceId, KavelinMatureWorkspaceMeta previous)>;

// The three parts read together through the workspace actions; never fails: a part that fails
// keeps its previous value and counts one failure.
Task<KavelinMatureWorkspaceMeta> loadKavelinMatureMeta(KavelinMatureWorkspaceMeta previous,
                                                       std::shared_ptr<KavelinWorkspaceActionsService> actions,
                                                       QString workspaceId);
KavelinMatureMetaLoader kavelinMatureActionsMeta(std::shared_ptr<KavelinWorkspaceActionsService> actions);

// Where the last opened conversation of a workspace is remembered.
struct KavelinMatureLastConversationStore {
    std::function<Task<std::optional<QString>>(QString workspaceId)> restore;
    std::function<void(QString workspaceId, QString conversationId)> save;
    std::function<Task<void>(QString workspaceId)> forget;
};

// Where the names of a workspace's agents are kept between sessions.
struct KavelinMatureAgentNamesStore {
    std::function<QList<KavelinSupportAgent>(const QString &workspaceId)> recall;
    std::function<void(const QString &workspaceId, const QList<KavelinSupportAgent> &agents)> remember;
};

// The list state of one inbox screen for one workspace: the loaded rows, the counters, the
// agent's capabilities, agents and labels, the selection and the busy flags. Every panel of the
// screen rebuilds on `changed`; collaborators that write a field call publish(). The list loads
// themselves are the coordinator's.
class KavelinMatureWorkspaceController final : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        QString workspaceId;
        std::shared_ptr<KavelinMatureInboxData> repository;
        KavelinMatureFilterState *filters = nullptr; // owned by the screen, outlives the controller
        std::optional<QString> initialConversationId;
        KavelinMatureMetaLoader meta;                 // none: the meta stays empty
        KavelinMatureLastConversationStore lastConversation; // parts may be empty
        KavelinMatureAgentNamesStore agentNames;              // parts may be empty
        Clock *clock = nullptr;                        // Clock::shared() when none
        // What keeps the list current: the 6 s poller and the workspace's realtime channel.
        bool live = true;
        std::shared_ptr<AppLifecycle> lifecycle;       // none: the host's
        supabase::SupabaseClient *realtimeClient = nullptr; // none: the process-wide one once ready
    };
    struct LoadOptions {
        bool reconcileLoaded = false;
        bool refreshCounts = true;
        bool silent = false;
    };

    explicit KavelinMatureWorkspaceController(Inputs inputs, QObject *parent = nullptr);
    ~KavelinMatureWorkspaceController() override;

    // Published state.
    QList<KavelinWorkspaceInboxItem> items;
    QList<KavelinSupportAgent> agents;
    // The agents as an earlier session last read them: they name the assignees of a list painted
    // from the cache until the agents list has been read.
    QList<KavelinSupportAgent> rememberedAgents;
    bool agentsRead = false;
    QList<KavelinWorkspaceLabel> labels;
    KavelinWorkspaceInboxCounts counts;
    KavelinActionCapabilities capabilities;
    std::optional<QString> selectedConversationId;
    std::optional<QString> initialConversationId;
    std::optional<KavelinMatureInboxError> inboxError;
    std::optional<KavelinMatureInboxError> countsError;
    std::optional<KavelinMatureInboxError> controlsError;
    bool loading = true;
    bool refreshing = false;
    bool loadingMore = false;
    bool metaLoading = false;
    bool retryingInbox = false;
    bool disposed = false;

    const QString &workspaceId() const { return _workspaceId; }
    // The agents that name the rows' assignees: the read list, else the remembered one.
    const QList<KavelinSupportAgent> &agentsForNames() const { return agentsRead ? agents : rememberedAgents; }
    KavelinMatureInboxData &repository() const { return *_repository; }
    const std::shared_ptr<KavelinMatureInboxData> &repositoryPtr() const { return _repository; }
    KavelinMatureFilterState &filters() const { return *_filters; }
    KavelinMatureInboxCoordinator &coordinator() const { return *_coordinator; }
    Clock &clock() const { return *_clock; }
    // Null when the controller is not live.
    KavelinMatureInboxPoller *poller() const { return _poller.get(); }
    KavelinMatureRealtimeInvalidation *realtime() const { return _realtime.get(); }
    // Foreground, no poller tick nor resume refresh running, no optimistic mutation open.
    bool isIdleForRealtime() const;

    Task<void> initialize();
    Task<void> load(bool refresh, LoadOptions options);
    Task<void> load(bool refresh) { return load(refresh, LoadOptions{}); }
    Task<void> refreshAll();
    Task<void> refreshMeta();
    Task<void> retryInbox();
    Task<void> loadMore();
    Task<void> loadToEnd();
    // Notifies the panels, then lets a deferred realtime reload run; nothing once disposed.
    void publish();
    // What publish() does after a read that changed nothing shown: no panel is told, a deferred
    // realtime reload still gets its chance.
    void settleUnpublished();
    void dispose();

    void select(const KavelinWorkspaceInboxItem &item);
    void clearSelection();
    void releaseConversationSelection(const QString &conversationId);
    Task<void> applyInitialConversationId(std::optional<QString> conversationId);
    void consumeInitialConversationId(const QString &conversationId, std::optional<bool> accepted = std::nullopt);

    // Optimistic mutations: no list load starts while one is open.
    void beginMutation();
    void endMutation();
    // Changes one loaded row at once; a row that no longer matches the filters leaves the list
    // (unless it is the selected one and `preserveSelected`). The row as it was, or none.
    std::optional<KavelinWorkspaceInboxItem> updateConversation(const QString &conversationId,
                                                                const KavelinMatureConversationChange &change,
                                                                bool preserveSelected = false);
    // Puts a row back after a failed action, unless something newer replaced it.
    void restoreConversation(const KavelinWorkspaceInboxItem &item);
    // Takes a conversation out of the list for good (after a deletion request).
    void dismissConversation(const QString &conversationId);
    // Drops the saved rows and the workspace's cached reads, then reloads through to the backend
    // with the meta.
    Task<void> refreshAfterMutation();
    KavelinMatureMutationState mutationState;

    // The loaded rows after the local filters (assignment, labels, unread-only).
    QList<KavelinWorkspaceInboxItem> visibleItems() const;
    std::optional<KavelinWorkspaceInboxItem> selectedItem() const;
    bool listIdentityCommitted() const;
    bool localViewportFilterActive() const;
    bool hasMoreItems() const;
    int loadedQueryItemCount() const;

signals:
    void changed();
    // A full refresh began (the screen refreshes what it keeps beside the controller).
    void fullRefreshStarted();

private:
    void onRemoteFiltersChanged();
    void saveLastConversation(const QString &conversationId);
    void makeLive(std::shared_ptr<AppLifecycle> lifecycle);
    static Task<void> runInitialize(QPointer<KavelinMatureWorkspaceController> self);
    static Task<void> runRefreshMeta(QPointer<KavelinMatureWorkspaceController> self);
    // A first page the data layer gave from local data alone, short of a page: read again, in
    // place, once the backend read behind it ended.
    static Task<void> rereadLocalFirstPage(QPointer<KavelinMatureWorkspaceController> self);
    static Task<void> runRetryInbox(QPointer<KavelinMatureWorkspaceController> self);
    static Task<void> runApplyInitial(QPointer<KavelinMatureWorkspaceController> self, std::optional<QString> id);

    QString _workspaceId;
    std::shared_ptr<KavelinMatureInboxData> _repository;
    QPointer<KavelinMatureFilterState> _filters;
    KavelinMatureMetaLoader _meta;
    // One meta read at a time: a refresh while one runs waits for it and reads nothing.
    SingleFlight<KavelinMatureWorkspaceMeta> _metaRead;
    KavelinMatureLastConversationStore _lastConversation;
    KavelinMatureAgentNamesStore _agentNames;
    Clock *_clock;
    std::unique_ptr<KavelinMatureInboxCoordinator> _coordinator;
    std::unique_ptr<KavelinMatureInboxPoller> _poller;
    std::unique_ptr<KavelinMatureRealtimeInvalidation> _realtime;
    supabase::SupabaseClient *_realtimeClient = nullptr;
    std::unique_ptr<KavelinMatureFilterObserver> _filterObserver;
};

} // namespace kavelin::mature_workspace
