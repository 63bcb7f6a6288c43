#pragma once

#include "inbox_screen/kavelin_mature_inbox_failure.h"
#include "inbox_screen/kavelin_mature_pinned_loader.h"
#include "runtime/async/generation.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"
#include "workspace_inbox/kavelin_workspace_inbox_counts.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <memory>
#include <optional>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

class KavelinMatureDatasetTransition;
class KavelinMatureIdentityHydrator;
class KavelinMatureInboxData;
class KavelinMatureWorkspaceController;

// Which filter generation may write the list, how many loads run, and the one-time fallback from
// a restored channel to all channels.
class KavelinMatureLoadGuard final {
public:
    qint64 requestedGeneration = 0;
    qint64 committedGeneration = 0;
    int activeLoads = 0;
    bool channelFallbackArmed = false;

    bool beginLoad(bool skipWhenBusy);
    void endLoad();
    void commit(qint64 generation);
    void noteFilterChanged();
    void configureAfterRestore(const QString &channel);
    // True once, after restore, when a channel filter left the default view empty while other
    // channels have conversations: the caller then switches to all channels.
    bool takeInitialPersistedChannelFallback(const KavelinWorkspaceInboxCounts &counts, int rowCount,
                                             const KavelinWorkspaceInboxQuery &query);
};

// The paging of the list: a first window of 24 rows, then pages of 48.
class KavelinMaturePaginationState final {
public:
    static constexpr int kFirstPage = 24;
    static constexpr int kNextPage = 48;
    int nextPageSize = kFirstPage;
    bool exhausted = false;

    void reset();
    void rearm() { exhausted = false; }
    void noteInitialPage(int rowCount, int limit, bool terminal);
    void noteReconciledPage(int rowCount, int limit);
    // A short page, or one that added no conversation, ends the paging.
    void noteNextPage(const QSet<QString> &loadedIds, const QList<KavelinWorkspaceInboxItem> &page, int size);
};

// Runs every load of the conversation list for one controller: first load, visible reloads,
// silent reconciles and paging. Generations decide which answer may still be written, so a slow
// answer never overwrites a newer dataset or the rows of other filters.
class KavelinMatureInboxCoordinator final {
public:
    explicit KavelinMatureInboxCoordinator(KavelinMatureWorkspaceController &controller);
    ~KavelinMatureInboxCoordinator();

    KavelinMatureLoadGuard loadGuard;
    KavelinMaturePaginationState pagination;
    KavelinMaturePinnedLoader pinnedLoader;
    Generation loadGeneration;
    Generation countsGeneration;
    qint64 identityGeneration = 0;
    int mutationDepth = 0;

    // A failed read is recorded in the controller; the task itself always completes normally.
    Task<void> load(bool reconcileLoaded, bool refresh, bool refreshCounts, bool silent);
    Task<void> loadMore(std::optional<int> limit = std::nullopt);
    Task<void> loadToEnd();
    // True (stale) when the controller is gone or a newer load began; settles the loading flags
    // when only the filters moved on.
    bool rejectStale(quint64 generation, qint64 filterGeneration);
    void noteFilterChanged();
    void configureAfterRestore();
    void clearActiveSelection();
    void beginMutation();
    void endMutation();
    void dispose();

    std::optional<KavelinWorkspaceInboxItem> selectedItem() const;
    bool listIdentityCommitted() const;
    int loadedQueryItemCount() const;
    bool hasMoreItems() const;
    const std::optional<KavelinWorkspaceInboxQuery> &committedQuery() const;
    const std::optional<QString> &pinnedConversationId() const;
    // The counts on screen were read completely for the loaded rows.
    bool countsCoverVisibleItems() const;
    // How many counts reads this coordinator started (joined reads not counted).
    int countsReads() const { return _countsReads; }
    // The rows on screen, the warm datasets of other filters and the active selection; made on
    // first use.
    KavelinMatureDatasetTransition &dataset() const;
    // The background re-read of rows that came with a fallback identity; made on first use.
    KavelinMatureIdentityHydrator &hydrator() const;
    // Queues the loaded rows that need their identity under the current generation.
    void scheduleHydration();

private:
    static Task<void> runLoad(QPointer<KavelinMatureWorkspaceController> self, bool reconcileLoaded, bool refresh,
                              bool refreshCounts, bool silent);
    static Task<void> runLoadMore(QPointer<KavelinMatureWorkspaceController> self, std::optional<int> limit);
    static Task<void> runLoadToEnd(QPointer<KavelinMatureWorkspaceController> self);
    static Task<void> acceptCountsLater(QPointer<KavelinMatureWorkspaceController> self, quint64 countsGeneration,
                                        qint64 filterGeneration, KavelinWorkspaceInboxQuery query, bool refresh,
                                        bool emptyFirstPage, bool force);

    KavelinMatureWorkspaceController &_controller;
    mutable std::unique_ptr<KavelinMatureDatasetTransition> _dataset;
    mutable std::unique_ptr<KavelinMatureIdentityHydrator> _hydrator;
    Generation _pageReads; // the newest next-page read owns `loadingMore`
    // The counts read under way and the filter generation it was asked for: later loads of the
    // same filters join it, unless a reconcile forces a new read.
    std::optional<SharedCompletion<KavelinWorkspaceInboxCounts>> _countsRead;
    qint64 _countsReadGeneration = -1;
    int _countsReads = 0;
    bool _disposed = false;
};

// Window reads.
Task<QList<KavelinWorkspaceInboxItem>> loadKavelinMatureInboxWindow(int limit, KavelinWorkspaceInboxQuery query,
                                                                    bool refresh,
                                                                    std::shared_ptr<KavelinMatureInboxData> repository,
                                                                    QString workspaceId,
                                                                    std::optional<Instant> cursorAt = std::nullopt,
                                                                    std::optional<QString> cursorId = std::nullopt);
// As many rows as are loaded, in keyset pages of 24 to 1024 rows read through, so a reconcile sees
// deletions anywhere in the loaded range.
Task<QList<KavelinWorkspaceInboxItem>> loadKavelinMatureReconciledWindow(
    int limit, KavelinWorkspaceInboxQuery query, std::shared_ptr<KavelinMatureInboxData> repository, QString workspaceId);
Task<QList<KavelinWorkspaceInboxItem>> readKavelinMatureRequestedWindow(
    KavelinWorkspaceInboxQuery query, bool reconcileLoaded, bool refresh,
    std::shared_ptr<KavelinMatureInboxData> repository, int limit, QString workspaceId);
bool kavelinMatureInboxQueryUsesTerminalPage(const KavelinWorkspaceInboxQuery &query);
// A search reads only from two characters on, a phone-like text from three digits on.
bool kavelinMatureSearchReady(const QString &text);

// Failure policy.
void settleKavelinMatureInboxFailure(KavelinMatureWorkspaceController &controller, const KavelinMatureInboxError &error,
                                     const std::optional<QString> &capturedSelectionId, bool preserves);
void failClosedKavelinMatureInbox(KavelinMatureWorkspaceController &controller);
void redactKavelinMatureInbox(KavelinMatureWorkspaceController &controller);
void settleKavelinMatureLoadingState(KavelinMatureWorkspaceController &controller);

// Selection helpers.
std::optional<KavelinWorkspaceInboxItem> selectedKavelinMatureItem(const QList<KavelinWorkspaceInboxItem> &rows,
                                                                   const std::optional<QString> &id);
std::optional<QString> retainKavelinMatureSelection(const std::optional<QString> &selectedId,
                                                    const std::optional<QString> &initialConversationId,
                                                    const QList<KavelinWorkspaceInboxItem> &rows);

// Merges.
QList<KavelinWorkspaceInboxItem> mergeKavelinMaturePage(const QList<KavelinWorkspaceInboxItem> &loaded,
                                                        const QList<KavelinWorkspaceInboxItem> &page);
QList<KavelinWorkspaceInboxItem> mergeKavelinMaturePolledHead(const QList<KavelinWorkspaceInboxItem> &loaded,
                                                              const QList<KavelinWorkspaceInboxItem> &firstPage);

} // namespace kavelin::mature_workspace
