#pragma once

#include "mature_workspace/kavelin_mature_filter_state.h"
#include "mature_workspace/kavelin_mature_inbox_failure.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "workspace_actions/kavelin_action_capabilities.h"
#include "workspace_actions/kavelin_support_agent.h"
#include "workspace_actions/kavelin_workspace_label.h"
#include "workspace_inbox/kavelin_workspace_inbox_counts.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class KavelinMatureInboxCoordinator;
class KavelinMatureInboxData;

// The workspace's meta: what the agent may do, its agents and its labels.
struct KavelinMatureWorkspaceMeta {
    KavelinActionCapabilities capabilities;
    QList<KavelinSupportAgent> agents;
    QList<KavelinWorkspaceLabel> labels;
};
using KavelinMatureMetaLoader = std::function<Task<KavelinMatureWorkspaceMeta>(QString workspaceId)>;

// Where the last opened conversation of a workspace is remembered.
struct KavelinMatureLastConversationStore {
    std::function<Task<std::optional<QString>>(QString workspaceId)> restore;
    std::function<void(QString workspaceId, QString conversationId)> save;
    std::function<Task<void>(QString workspaceId)> forget;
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
        Clock *clock = nullptr;                        // Clock::shared() when none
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
    KavelinMatureInboxData &repository() const { return *_repository; }
    const std::shared_ptr<KavelinMatureInboxData> &repositoryPtr() const { return _repository; }
    KavelinMatureFilterState &filters() const { return *_filters; }
    KavelinMatureInboxCoordinator &coordinator() const { return *_coordinator; }
    Clock &clock() const { return *_clock; }

    Task<void> initialize();
    Task<void> load(bool refresh, LoadOptions options);
    Task<void> load(bool refresh) { return load(refresh, LoadOptions{}); }
    Task<void> refreshAll();
    Task<void> refreshMeta();
    Task<void> retryInbox();
    Task<void> loadMore();
    Task<void> loadToEnd();
    // Notifies the panels; nothing once disposed.
    void publish();
    void dispose();

    void select(const KavelinWorkspaceInboxItem &item);
    void clearSelection();
    void releaseConversationSelection(const QString &conversationId);
    Task<void> applyInitialConversationId(std::optional<QString> conversationId);
    void consumeInitialConversationId(const QString &conversationId, std::optional<bool> accepted = std::nullopt);

    // Optimistic mutations: no list load starts while one is open.
    void beginMutation();
    void endMutation();

    // The loaded rows after the local filters (assignment, labels, unread-only).
    QList<KavelinWorkspaceInboxItem> visibleItems() const;
    std::optional<KavelinWorkspaceInboxItem> selectedItem() const;
    bool listIdentityCommitted() const;
    bool localViewportFilterActive() const;
    bool hasMoreItems() const;
    int loadedQueryItemCount() const;

signals:
    void changed();

private:
    void onRemoteFiltersChanged();
    void onLocalFiltersChanged();
    void saveLastConversation(const QString &conversationId);
    static Task<void> runInitialize(QPointer<KavelinMatureWorkspaceController> self);
    static Task<void> runRefreshMeta(QPointer<KavelinMatureWorkspaceController> self);
    static Task<void> runRetryInbox(QPointer<KavelinMatureWorkspaceController> self);
    static Task<void> runApplyInitial(QPointer<KavelinMatureWorkspaceController> self, std::optional<QString> id);

    QString _workspaceId;
    std::shared_ptr<KavelinMatureInboxData> _repository;
    QPointer<KavelinMatureFilterState> _filters;
    KavelinMatureMetaLoader _meta;
    KavelinMatureLastConversationStore _lastConversation;
    Clock *_clock;
    std::unique_ptr<KavelinMatureInboxCoordinator> _coordinator;
    Timer _filterSettle; // 180 ms after the last remote filter change
};
