#pragma once

#include "runtime/time/instant.h"
#include "workspace_inbox/kavelin_workspace_inbox_counts.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"

#include <QList>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

class KavelinMatureInboxData;
class KavelinMatureLoadGuard;
class KavelinMaturePaginationState;
class KavelinMatureWorkspaceController;

// Which dataset (the rows of one set of backend-applied filters) is on screen, and which one the
// last load asked for.
class KavelinMatureRemoteDatasetGuard final {
public:
    std::optional<QString> committedIdentity;
    std::optional<QString> requestedIdentity;

    bool supersedes(const QString &identity) const { return requestedIdentity && *requestedIdentity != identity; }
    bool preserves(const QString &identity, bool hasData, bool committedCurrent) const {
        return hasData && committedCurrent && committedIdentity == identity;
    }
};

// The paging of a remembered dataset (a copy of the coordinator's state).
struct KavelinMatureWarmPaging {
    int nextPageSize = 24;
    bool exhausted = false;
};

// A dataset that left the screen, as it was: rows, complete counts, paging and pinned row.
struct KavelinMatureWarmDataset {
    QString revision;
    Instant capturedAt;
    KavelinWorkspaceInboxQuery query;
    QList<KavelinWorkspaceInboxItem> items;
    std::optional<KavelinWorkspaceInboxCounts> counts; // none when they were not complete
    KavelinMatureWarmPaging pagination;
    std::optional<QString> pinnedConversationId;

    // Puts the rows and counts on screen, no error, not busy.
    void restore(KavelinMatureWorkspaceController &controller) const;
};

// Recent datasets of other filters, so switching back shows them at once. Entries live under
// 300 s, never past midnight (UTC+1), never across a cache revision of the data layer or an
// optimistic mutation; at most 6 datasets and 12,000 rows in all.
class KavelinMatureWarmDatasetCache final {
public:
    static constexpr int kMaxDatasets = 6;
    static constexpr int kMaxRows = 12000;
    static constexpr qint64 kMaxAgeMicros = 300LL * 1000 * 1000;

    explicit KavelinMatureWarmDatasetCache(KavelinMatureWorkspaceController &controller) : _controller(controller) {}

    std::vector<std::pair<QString, KavelinMatureWarmDataset>> datasets; // oldest first
    std::optional<QString> currentIdentity;
    std::optional<QString> currentRevision;
    std::optional<Instant> admittedAt;
    bool countsComplete = false;

    bool hasCurrentSnapshot(const QString &identity) const;
    void admit(const QString &identity, bool countsRequested);
    void remember(bool committedCurrent, const KavelinMaturePaginationState &pagination,
                  const std::optional<QString> &pinnedConversationId, const std::optional<KavelinWorkspaceInboxQuery> &query);
    std::optional<KavelinMatureWarmDataset> take(const QString &identity);
    void clear();
    int rowCount() const;

private:
    QString revisionNow() const;
    KavelinMatureWorkspaceController &_controller;
};

// The selected conversation's row, kept across loads and filter changes for one signed-in user
// and workspace, also while its row is not among the loaded ones.
class KavelinMatureActiveSelection final {
public:
    explicit KavelinMatureActiveSelection(KavelinMatureWorkspaceController &controller);

    std::optional<KavelinWorkspaceInboxItem> item;
    int index = 0;

    const QString &sessionKey() const { return _sessionKey; }
    bool sameScope() const;
    std::optional<QString> selectedId() const;
    std::optional<KavelinWorkspaceInboxItem> currentItem() const;
    bool capture();
    bool acceptRead(const std::optional<KavelinWorkspaceInboxItem> &readItem, const QString &conversationId);
    bool restoreSelectedId();
    void clear();
    void dispose() {
        _disposed = true;
        clear();
    }

private:
    KavelinMatureWorkspaceController &_controller;
    QString _sessionKey;
    QString _workspaceId;
    bool _disposed = false;
};

// The dataset on screen and the move to another one: a filter change redacts the list (no row
// of the old filters is ever shown as the new ones) unless a warm dataset of the new filters can
// be restored at once.
class KavelinMatureDatasetTransition final {
public:
    KavelinMatureDatasetTransition(KavelinMatureWorkspaceController &controller, KavelinMatureLoadGuard &loadGuard,
                                   KavelinMaturePaginationState &pagination);

    KavelinMatureRemoteDatasetGuard remoteGuard;
    KavelinMatureWarmDatasetCache warmCache;
    KavelinMatureActiveSelection activeSelection;
    std::optional<KavelinWorkspaceInboxQuery> committedQuery;
    std::optional<QString> pinnedConversationId;

    void changeQuery();
    std::optional<KavelinWorkspaceInboxItem> selectedItem() const;
    void dispose();

private:
    KavelinMatureWorkspaceController &_controller;
    KavelinMatureLoadGuard &_loadGuard;
    KavelinMaturePaginationState &_pagination;
};

// Redacts the list and shows its first load: no rows, zero counts, no error, no selection.
void beginKavelinMatureRemoteDatasetTransition(KavelinMatureWorkspaceController &controller);

// True (and the workspace's caches cleared but for the visible projections) when a loaded row
// other than the pinned one is missing from the fresh rows.
bool reconcileKavelinMatureWorkspaceCache(KavelinMatureInboxData &repository, const QString &workspaceId,
                                          const QList<KavelinWorkspaceInboxItem> &loaded,
                                          const QList<KavelinWorkspaceInboxItem> &fresh,
                                          const std::optional<QString> &pinnedConversationId);
// During a reconcile: the row pinned before is gone and nothing was pinned in its place.
bool reconcileKavelinMaturePinnedCache(KavelinMatureInboxData &repository, const QString &workspaceId,
                                       const QList<KavelinWorkspaceInboxItem> &rows,
                                       const std::optional<QString> &insertedId, bool reconcileLoaded,
                                       const std::optional<QString> &previousPinnedId);

// When a search text is worth a backend search.
struct KavelinMatureSearchPolicy {
    static bool ready(const QString &text);
    static QString minimumHint(const QString &text);
};

// The security revision of the row's confidential projection.
QString kavelinMatureVisibilityRevision(const KavelinWorkspaceInboxItem &item);
// The day a time belongs to for the warm cache: its UTC date one hour later.
QString kavelinMatureWarmDay(const Instant &at);

} // namespace kavelin::mature_workspace
