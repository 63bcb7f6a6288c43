/*
 * Loads, pages and refreshes the inbox list and its counters for the controller, and decides which
 * late answers may still change the screen. A load reads a window of rows, merges or replaces the
 * controller's items and settles the selection, then starts identity hydration, the pinned read
 * and the counts. Generations are noted before a wait and compared after it; filter changes,
 * mutations and newer loads advance them. beginLoad and endLoad must be paired, as must
 * beginMutation and endMutation, or later loads are held back. The coordinator's coroutines are
 * static over a QPointer to the controller and check it again after waiting.
 */
#include "inbox_screen/kavelin_mature_inbox_coordinator.h"
#include "inbox_screen/kavelin_mature_identity_hydrator.h"

#include "inbox_screen/kavelin_mature_dataset_transition.h"
#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_selection_read.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "workspace_inbox/kavelin_workspace_identity_merge.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"
#include "workspace_inbox/kavelin_workspace_sender_profile_seed.h"

#include <algorithm>
#include <exception>

namespace kavelin::mature_workspace {

namespace mature_coordinator {

QString channelOf(const KavelinWorkspaceInboxQuery &query) { return query.channel.trimmed().toLower(); }

// The channel is not looked at; the channel fallback, which relies on this test, checks it
// separately.
bool isDefaultView(const KavelinWorkspaceInboxQuery &query) {
    return query.status.trimmed().toLower() == QLatin1String("open") &&
           query.assignment.trimmed().toLower() == QLatin1String("all") && !query.labelId &&
           query.effectiveLabelIds().isEmpty() && !query.unreadOnly && query.search.trimmed().isEmpty();
}

QString conversationIdOf(const KavelinWorkspaceInboxItem &item) { return item.conversation->id; }

// What the panels draw from the controller: a silent reload that leaves all of it as it was
// publishes nothing, so an unchanged poll rebuilds no panel.
struct Publication {
    QList<KavelinWorkspaceInboxItem> items;
    KavelinWorkspaceInboxCounts counts;
    std::optional<QString> selectedConversationId;
    std::optional<QString> initialConversationId;
    std::optional<KavelinWorkspaceInboxItem> selectedItem;
    // Errors are held as the text keys made by errorKey, so two failures with the same code,
    // status and text compare equal and an error that merely repeats causes no publish.
    std::optional<QString> inboxError;
    std::optional<QString> countsError;
    bool loading = false;
    bool refreshing = false;
    bool loadingMore = false;

    // Compares member by member, with the rows in order, so a reload that only reorders different
    // rows still counts as a change. A field the panels come to draw must be added here, or silent
    // reloads will not publish it.
    bool operator==(const Publication &) const = default;
};

// A code "x", status "500" and text "t" give "x|500|t". No error stays nullopt, which differs from
// an error whose fields are all empty ("||").
std::optional<QString> errorKey(const std::optional<KavelinMatureInboxError> &error) {
    if (!error) return std::nullopt;
    return error->code + QLatin1Char('|') + error->status + QLatin1Char('|') + error->text;
}

Publication publicationOf(const KavelinMatureWorkspaceController &controller) {
    // The values follow the declaration order of Publication. The three flags are all bool, so a
    // swap among them would compile unnoticed.
    return Publication{controller.items,
                       controller.counts,
                       controller.selectedConversationId,
                       controller.initialConversationId,
                       controller.selectedItem(),
                       errorKey(controller.inboxError),
                       errorKey(controller.countsError),
                       controller.loading,
                       controller.refreshing,
                       controller.loadingMore};
}

} // namespace mature_coordinator

// ---- Load guard and paging ----

bool KavelinMatureLoadGuard::beginLoad(bool skipWhenBusy) {
    // runLoad asks to be skipped only for a silent load of unchanged filters. Other loads may
    // overlap, and the load generation then decides whose answer counts.
    if (skipWhenBusy && activeLoads > 0) return false;
    ++activeLoads;
    return true;
}

// The floor at zero keeps a surplus call from making the count negative, which would let a silent
// load start beside a running one.
void KavelinMatureLoadGuard::endLoad() { activeLoads = std::max(0, activeLoads - 1); }

// A load for older filters commits nothing, so the two generations stay apart until a load for the
// current filters succeeds. Paging is refused in the meantime.
void KavelinMatureLoadGuard::commit(qint64 generation) {
    if (generation == requestedGeneration) committedGeneration = generation;
}

// With both generations at 4, a change makes 5 requested against 4 committed, which marks the rows
// as not yet belonging to the filters. A changed filter also ends the chance of the channel
// fallback.
void KavelinMatureLoadGuard::noteFilterChanged() {
    channelFallbackArmed = false;
    ++requestedGeneration;
}

// Armed only when the restored channel is something other than "all", since there is nothing wider
// to fall back to otherwise.
void KavelinMatureLoadGuard::configureAfterRestore(const QString &channel) {
    channelFallbackArmed = channel.trimmed().toLower() != QLatin1String("all");
}

// Tells whether the restored channel should give way to "all": the view is otherwise the default
// one, no rows came, the channel counts 0 and "all" counts more. With 0 for the channel and 12 for
// "all" it returns true. A missing count is taken as 0, so a missing "all" count gives false.
bool KavelinMatureLoadGuard::takeInitialPersistedChannelFallback(const KavelinWorkspaceInboxCounts &counts, int rowCount,
                                                                 const KavelinWorkspaceInboxQuery &query) {
    if (!channelFallbackArmed) return false;
    // Disarmed before the remaining tests, so the first call uses up the chance whatever it
    // returns.
    channelFallbackArmed = false;
    const QString channel = mature_coordinator::channelOf(query);
    if (channel == QLatin1String("all") || !mature_coordinator::isDefaultView(query)) return false;
    if (rowCount > 0) return false;
    if (counts.channelCount(channel).value_or(0) != 0) return false;
    return counts.channelCount(QStringLiteral("all")).value_or(0) > 0;
}

// Makes the dataset pageable again from a first-sized page, before anything is known about its
// length.
void KavelinMaturePaginationState::reset() {
    nextPageSize = kFirstPage;
    exhausted = false;
}

// A page shorter than asked for is taken as the end: 30 rows for a limit of 40 stop paging, 40
// rows leave it open. A terminal page ends it whatever its length.
void KavelinMaturePaginationState::noteInitialPage(int rowCount, int limit, bool terminal) {
    exhausted = terminal || rowCount < limit;
    if (!exhausted) nextPageSize = kNextPage;
}

// The limit here can cover all the rows loaded so far, so a full answer means only that the list
// is at least that long.
void KavelinMaturePaginationState::noteReconciledPage(int rowCount, int limit) {
    exhausted = rowCount < limit;
    nextPageSize = kNextPage;
}

void KavelinMaturePaginationState::noteNextPage(const QSet<QString> &loadedIds,
                                                const QList<KavelinWorkspaceInboxItem> &page, int size) {
    // A full page holding only known rows also ends paging. The merge would append nothing, the
    // last row would remain the cursor, and the next read would ask for the same stretch again.
    bool addsRow = false;
    for (const KavelinWorkspaceInboxItem &row : page)
        if (!loadedIds.contains(row.conversation->id)) {
            addsRow = true;
            break;
        }
    exhausted = page.size() < size || !addsRow;
    nextPageSize = kNextPage;
}

// ---- Free helpers ----

bool kavelinMatureInboxQueryUsesTerminalPage(const KavelinWorkspaceInboxQuery &query) {
    // A search is read without a limit or cursor, so its first answer is also its last page.
    return !query.search.trimmed().isEmpty();
}

bool kavelinMatureSearchReady(const QString &text) { return KavelinMatureSearchPolicy::ready(text); }

// One window of rows for either kind of query. A search passes only its text and the refresh flag
// on; limit, cursor and the other filters play no part in it.
Task<QList<KavelinWorkspaceInboxItem>> loadKavelinMatureInboxWindow(int limit, KavelinWorkspaceInboxQuery query,
                                                                    bool refresh,
                                                                    std::shared_ptr<KavelinMatureInboxData> repository,
                                                                    QString workspaceId, std::optional<Instant> cursorAt,
                                                                    std::optional<QString> cursorId) {
    // The oldest-first sort travels to the backend with the query (p_sort_oldest_first); the data
    // layer's reads carry their own 30 s time-out that aborts the request.
    const QString search = query.search.trimmed();
    if (!search.isEmpty()) {
        // A text that is not ready to be searched gives an empty list without a read, which the
        // caller handles like a search that found nothing.
        if (!kavelinMatureSearchReady(search)) co_return QList<KavelinWorkspaceInboxItem>{};
        QList<KavelinWorkspaceInboxItem> found = co_await repository->searchInbox(workspaceId, search, refresh);
        co_return found;
    }
    QList<KavelinWorkspaceInboxItem> rows =
        co_await repository->listWindow(workspaceId, query, cursorAt, cursorId, limit, refresh);
    co_return rows;
}

// Re-reads from the top until at least limit rows are gathered or the list ends, so that rows
// which left the dataset can be noticed. The result may exceed limit, because even a small
// remainder is asked for as a whole first page.
Task<QList<KavelinWorkspaceInboxItem>> loadKavelinMatureReconciledWindow(
    int limit, KavelinWorkspaceInboxQuery query, std::shared_ptr<KavelinMatureInboxData> repository, QString workspaceId) {
    QList<KavelinWorkspaceInboxItem> rows;
    const int wanted = std::max(limit, KavelinMaturePaginationState::kFirstPage);
    std::optional<Instant> cursorAt;
    std::optional<QString> cursorId;
    while (rows.size() < wanted) {
        // No page asks for more than 1024 rows: for 3000 rows the sizes are 1024, 1024 and 952,
        // provided the pages come back full without repeats and kFirstPage is not above 952.
        const int size = std::clamp(wanted - int(rows.size()), KavelinMaturePaginationState::kFirstPage, 1024);
        QList<KavelinWorkspaceInboxItem> page =
            co_await loadKavelinMatureInboxWindow(size, query, true, repository, workspaceId, cursorAt, cursorId);
        if (rows.isEmpty() && page.isEmpty()) {
            // An empty first page while the same query's counters report rows is a contradiction
            // of two reads, not an empty list.
            const KavelinWorkspaceInboxCounts counts = co_await repository->counts(workspaceId, query, false);
            if (counts.total > 0) throw workspace_inbox::KavelinWorkspaceStateError(mature_codes::windowCountsContradiction);
        }
        // Merging by id keeps a conversation that turns up in two pages, having moved between the
        // reads, from being listed twice.
        rows = mergeKavelinMaturePage(rows, page);
        // A short page is the end of the list. page.last() below also needs a page that is not
        // empty.
        if (page.size() < size || page.isEmpty()) break;
        cursorAt = page.last().conversation->lastMessageAt;
        cursorId = page.last().conversation->id;
    }
    co_return rows;
}

Task<QList<KavelinWorkspaceInboxItem>> readKavelinMatureRequestedWindow(
    KavelinWorkspaceInboxQuery query, bool reconcileLoaded, bool refresh,
    std::shared_ptr<KavelinMatureInboxData> repository, int limit, QString workspaceId) {
    // A search is never reconciled, even on request, since it has no pages to walk. The reconciled
    // path always refreshes, so the refresh argument matters only to the plain read.
    if (reconcileLoaded && query.search.trimmed().isEmpty()) {
        QList<KavelinWorkspaceInboxItem> rows =
            co_await loadKavelinMatureReconciledWindow(limit, query, repository, workspaceId);
        co_return rows;
    }
    QList<KavelinWorkspaceInboxItem> rows =
        co_await loadKavelinMatureInboxWindow(limit, query, refresh, repository, workspaceId);
    co_return rows;
}

std::optional<KavelinWorkspaceInboxItem> selectedKavelinMatureItem(const QList<KavelinWorkspaceInboxItem> &rows,
                                                                   const std::optional<QString> &id) {
    if (!id) return std::nullopt;
    for (const KavelinWorkspaceInboxItem &row : rows)
        if (row.conversation->id == *id) return row;
    return std::nullopt;
}

// The current selection wins if it is listed, then the initial conversation if that is listed.
// With B selected, A initial and only A in the rows, the result is A; with neither listed it is
// empty.
std::optional<QString> retainKavelinMatureSelection(const std::optional<QString> &selectedId,
                                                    const std::optional<QString> &initialConversationId,
                                                    const QList<KavelinWorkspaceInboxItem> &rows) {
    if (selectedKavelinMatureItem(rows, selectedId)) return selectedId;
    if (selectedKavelinMatureItem(rows, initialConversationId)) return initialConversationId;
    return std::nullopt;
}

// Adds an older page below the loaded rows. Known rows are merged where they stand and new ones go
// to the end, so A, B with page B, C gives A, B, C and nothing moves under the reader.
QList<KavelinWorkspaceInboxItem> mergeKavelinMaturePage(const QList<KavelinWorkspaceInboxItem> &loaded,
                                                        const QList<KavelinWorkspaceInboxItem> &page) {
    QList<KavelinWorkspaceInboxItem> merged = loaded;
    QHash<QString, qsizetype> index;
    for (qsizetype i = 0; i < merged.size(); ++i) index.insert(merged[i].conversation->id, i);
    for (const KavelinWorkspaceInboxItem &row : page) {
        const auto found = index.constFind(row.conversation->id);
        if (found != index.cend()) {
            merged[*found] = mergeKavelinWorkspaceInboxIdentity(merged[*found], row);
        } else {
            // Indexed before the append, while size() is still the new row's position. A repeat
            // within the same page then merges into it.
            index.insert(row.conversation->id, merged.size());
            merged.append(row);
        }
    }
    return merged;
}

// Puts a fresh first page on top of the loaded rows, in the page's order: A, B, C with page C, A,
// D gives C, A, D, B. Rows missing from the page are kept below, since they may simply have moved
// further down; this merge never removes a conversation.
QList<KavelinWorkspaceInboxItem> mergeKavelinMaturePolledHead(const QList<KavelinWorkspaceInboxItem> &loaded,
                                                              const QList<KavelinWorkspaceInboxItem> &firstPage) {
    QHash<QString, qsizetype> loadedIndex;
    for (qsizetype i = 0; i < loaded.size(); ++i) loadedIndex.insert(loaded[i].conversation->id, i);
    QList<KavelinWorkspaceInboxItem> merged;
    merged.reserve(loaded.size() + firstPage.size());
    QSet<QString> fresh;
    for (const KavelinWorkspaceInboxItem &row : firstPage) {
        // The first of two rows with the same id decides the position, and the later one is
        // ignored.
        if (fresh.contains(row.conversation->id)) continue;
        fresh.insert(row.conversation->id);
        const auto found = loadedIndex.constFind(row.conversation->id);
        merged.append(found != loadedIndex.cend() ? mergeKavelinWorkspaceInboxIdentity(loaded[*found], row) : row);
    }
    for (const KavelinWorkspaceInboxItem &row : loaded)
        if (!fresh.contains(row.conversation->id)) merged.append(row);
    return merged;
}

// Leaves inboxError and the loading flags alone; callers set those themselves.
void redactKavelinMatureInbox(KavelinMatureWorkspaceController &controller) {
    controller.items.clear();
    controller.counts = KavelinWorkspaceInboxCounts{};
    controller.countsError.reset();
    controller.selectedConversationId.reset();
}

// The repository's workspace is cleared along with the screen's rows, so the next load does not
// start from what the failure has just discarded.
void failClosedKavelinMatureInbox(KavelinMatureWorkspaceController &controller) {
    controller.repository().clearWorkspace(controller.workspaceId());
    redactKavelinMatureInbox(controller);
}

// Publishes only if a flag was really on. loadingMore is not touched, because the page read that
// set it releases it.
void settleKavelinMatureLoadingState(KavelinMatureWorkspaceController &controller) {
    const bool wasBusy = controller.loading || controller.refreshing;
    controller.loading = false;
    controller.refreshing = false;
    if (wasBusy && !controller.disposed) controller.publish();
}

void settleKavelinMatureInboxFailure(KavelinMatureWorkspaceController &controller, const KavelinMatureInboxError &error,
                                     const std::optional<QString> &capturedSelectionId, bool preserves) {
    // True only if something was selected when the load began and it is still selected now; a load
    // that started without a selection gives false.
    const bool sameSelection = capturedSelectionId && capturedSelectionId == controller.selectedConversationId;
    // A refused filter is the agent's choice, not the workspace failing: keep rows and caches.
    if (!isKavelinMatureFilterRefusal(error) && !retainKavelinMatureInboxOnFailure(error, sameSelection, preserves)) {
        // The held selection is cleared as well as the rows, because selectedItem is answered from
        // the dataset and could otherwise still show the conversation.
        controller.coordinator().clearActiveSelection();
        failClosedKavelinMatureInbox(controller);
    }
    controller.inboxError = error;
    controller.loading = false;
    controller.refreshing = false;
    controller.publish();
}

// ---- Coordinator ----

KavelinMatureInboxCoordinator::KavelinMatureInboxCoordinator(KavelinMatureWorkspaceController &controller)
    : _controller(controller) {}

KavelinMatureInboxCoordinator::~KavelinMatureInboxCoordinator() = default;

// Built on first use, so even const accessors may create it. The const_cast gives the transition
// write access to the coordinator's own loadGuard and pagination, which both sides work on.
KavelinMatureDatasetTransition &KavelinMatureInboxCoordinator::dataset() const {
    if (!_dataset) {
        auto &self = const_cast<KavelinMatureInboxCoordinator &>(*this);
        _dataset = std::make_unique<KavelinMatureDatasetTransition>(_controller, self.loadGuard, self.pagination);
    }
    return *_dataset;
}

// Built on first use like the dataset. Its callbacks hold a QPointer and look the coordinator up
// on each call, so they stay harmless once the controller is destroyed or disposed.
KavelinMatureIdentityHydrator &KavelinMatureInboxCoordinator::hydrator() const {
    if (!_hydrator) {
        QPointer<KavelinMatureWorkspaceController> owner = &_controller;
        _hydrator = createKavelinMatureIdentityHydrator(
            [owner](qint64 generation) {
                // identityGeneration moves with each non-silent load, filter change and mutation.
                // An identity batch begun before one of these is therefore dropped.
                return owner && !owner->disposed && owner->coordinator().identityGeneration == generation;
            },
            _controller,
            [owner](const QString &conversationId) {
                if (!owner || owner->disposed) return false;
                const std::optional<KavelinWorkspaceInboxItem> shown = owner->coordinator().dataset().activeSelection.currentItem();
                return shown && shown->conversation->id == conversationId;
            });
    }
    return *_hydrator;
}

void KavelinMatureInboxCoordinator::scheduleHydration() {
    if (_disposed || _controller.disposed) return;
    // All rows are handed over each time; the hydrator itself passes over those that are complete,
    // in flight or asked for too recently.
    hydrator().schedule(_controller.items, identityGeneration);
}

const std::optional<KavelinWorkspaceInboxQuery> &KavelinMatureInboxCoordinator::committedQuery() const {
    return dataset().committedQuery;
}

const std::optional<QString> &KavelinMatureInboxCoordinator::pinnedConversationId() const {
    return dataset().pinnedConversationId;
}

void KavelinMatureInboxCoordinator::clearActiveSelection() { dataset().activeSelection.clear(); }

// Returns true when the caller must drop its answer. If a newer load has begun, the loading flags
// belong to that one and are left alone. If only the filter generation moved, this load still owns
// the flags and releases them here, or the screen would go on showing a load.
bool KavelinMatureInboxCoordinator::rejectStale(quint64 generation, qint64 filterGeneration) {
    if (_disposed || _controller.disposed || !loadGeneration.isCurrent(generation)) return true;
    if (loadGuard.requestedGeneration == filterGeneration) return false;
    settleKavelinMatureLoadingState(_controller);
    return true;
}

// Makes the running list, count, identity and page reads stale first and only then switches the
// dataset, so no answer for the old filters can land in the new one.
void KavelinMatureInboxCoordinator::noteFilterChanged() {
    loadGeneration.invalidate();
    countsGeneration.invalidate();
    ++identityGeneration;
    // A page read of the old dataset no longer owns the paging flag.
    _pageReads.invalidate();
    // The new filters' dataset: nothing of the old one stays on screen, unless a recent dataset
    // of the new filters can be shown at once.
    dataset().changeQuery();
}

void KavelinMatureInboxCoordinator::configureAfterRestore() {
    // Needs the filters to be restored already, since it reads the channel they came back with.
    loadGuard.configureAfterRestore(_controller.filters().restoredChannel());
}

// Each call needs its endMutation. While the depth is above zero runLoad returns at once, and a
// load already out is turned stale so that it cannot overwrite the optimistic change.
void KavelinMatureInboxCoordinator::beginMutation() {
    ++mutationDepth;
    loadGeneration.invalidate();
    ++identityGeneration;
    // An optimistic change makes every remembered dataset doubtful.
    dataset().warmCache.clear();
}

// Starts no load itself: reloads refused during the mutation are not remembered here. The floor
// keeps a surplus call from upsetting later mutations.
void KavelinMatureInboxCoordinator::endMutation() { mutationDepth = std::max(0, mutationDepth - 1); }

void KavelinMatureInboxCoordinator::dispose() {
    if (_disposed) return;
    _disposed = true;
    // Tests the pointers directly, because going through dataset() or hydrator() would build them
    // just to dispose of them.
    if (_dataset) _dataset->dispose();
    if (_hydrator) _hydrator->dispose();
    pinnedLoader.dispose();
}

std::optional<KavelinWorkspaceInboxItem> KavelinMatureInboxCoordinator::selectedItem() const {
    return dataset().selectedItem();
}

bool KavelinMatureInboxCoordinator::listIdentityCommitted() const {
    // True when the rows on screen belong to the filters now set: the last requested generation
    // was committed and no initial load is showing.
    return loadGuard.committedGeneration == loadGuard.requestedGeneration && !_controller.loading;
}

int KavelinMatureInboxCoordinator::loadedQueryItemCount() const {
    const int count = int(_controller.items.size());
    // The pinned conversation was added beside the query's own rows, so 41 rows with one pinned
    // count as 40. Window limits and totals are compared with this number.
    return dataset().pinnedConversationId ? std::max(0, count - 1) : count;
}

// An empty list has no last row to serve as cursor, so it can never be paged further.
bool KavelinMatureInboxCoordinator::hasMoreItems() const { return !_controller.items.isEmpty() && !pagination.exhausted; }

bool KavelinMatureInboxCoordinator::countsCoverVisibleItems() const {
    // A total below the number of loaded rows is out of date: 35 counted against 40 loaded gives
    // false.
    return dataset().warmCache.countsComplete && _controller.counts.total >= loadedQueryItemCount();
}

Task<void> KavelinMatureInboxCoordinator::load(bool reconcileLoaded, bool refresh, bool refreshCounts, bool silent) {
    return runLoad(QPointer<KavelinMatureWorkspaceController>(&_controller), reconcileLoaded, refresh, refreshCounts,
                   silent);
}

// Performs one load. Silent loads leave flags and counters alone at the start and publish only
// real changes; reconcileLoaded re-reads everything loaded instead of the first page; refresh is
// passed on to the reads.
Task<void> KavelinMatureInboxCoordinator::runLoad(QPointer<KavelinMatureWorkspaceController> self,
                                                  bool reconcileLoaded, bool refresh, bool refreshCounts, bool silent) {
    if (!self || self->disposed) co_return;
    // These references are valid only while the controller lives, so self is tested after each
    // wait before they are used again.
    KavelinMatureInboxCoordinator &c = self->coordinator();
    KavelinMatureWorkspaceController &controller = *self;
    KavelinMatureDatasetTransition &data = c.dataset();
    // 1. No load while an optimistic mutation is open.
    if (c.mutationDepth > 0) co_return;
    // 2–4. Which dataset the filters ask for; a change that bypassed the filter observer (the
    // focus on a conversation) is a filter change too.
    const QString identity = controller.filters().remoteIdentity();
    const bool supersedes = data.remoteGuard.supersedes(identity);
    // A silent reload gives way to a page read in progress, which its new load generation would
    // turn stale. Changed filters go ahead, as the page is of no use to them.
    if (silent && controller.loadingMore && !supersedes) co_return;
    // Equal generations mean the change has not been noted yet. If they already differ, the
    // observer has done so and a second call would advance them for nothing.
    if (supersedes && c.loadGuard.requestedGeneration == c.loadGuard.committedGeneration) c.noteFilterChanged();
    // 5. Whether the rows on screen (or a warm dataset just restored) are this dataset's.
    const bool hasData = !controller.items.isEmpty() || data.warmCache.hasCurrentSnapshot(identity);
    // preserves decides much of what follows: whether old rows stay visible, counters survive,
    // paging is kept and the answer is merged or replaces the list.
    const bool preserves = data.remoteGuard.preserves(
        identity, hasData, c.loadGuard.requestedGeneration == c.loadGuard.committedGeneration);
    // 6. A silent load never runs beside another load of the same filters.
    if (!c.loadGuard.beginLoad(silent && !supersedes)) co_return;
    // 7–8.
    data.remoteGuard.requestedIdentity = identity;
    // Taking a new generation makes every earlier load stale. From here on each exit must call
    // endLoad if the controller still exists, otherwise silent loads would be skipped from then
    // on.
    const quint64 generation = c.loadGeneration.next();
    const qint64 filterGeneration = c.loadGuard.requestedGeneration;
    // The selection is captured before the first wait, so that later steps can tell whether the
    // agent chose something else in the meantime.
    data.activeSelection.capture();
    auto selectionRead = std::make_shared<KavelinSelectionRead>(controller, data.activeSelection.item,
                                                               data.activeSelection.index, preserves);
    const std::optional<QString> capturedSelection =
        data.activeSelection.item ? std::optional<QString>(data.activeSelection.item->conversation->id) : std::nullopt;
    const std::optional<QString> selectedAtStart = selectionRead->selectedId();
    // 9–11.
    if (!silent) ++c.identityGeneration;
    // Rows of another dataset say nothing about where this one ends, so paging starts over.
    if (!preserves) c.pagination.reset();
    else if (!silent) c.pagination.rearm();
    if (!silent) {
        if (!preserves) {
            // The old totals belong to other filters and must not stand beside the new rows.
            controller.counts = KavelinWorkspaceInboxCounts{};
            controller.countsError.reset();
        }
        // Exactly one of the two flags is set: loading when there is nothing to show yet,
        // refreshing when rows are on screen or the dataset is preserved.
        controller.loading = !preserves && controller.items.isEmpty();
        controller.refreshing = preserves || !controller.items.isEmpty();
        controller.publish();
    }

    std::exception_ptr failure;
    try {
        // 12–14.
        const KavelinWorkspaceInboxQuery query = controller.filters().toQuery(false, false);
        const bool isSearch = !query.search.trimmed().isEmpty();
        const std::optional<QString> pendingInitial = controller.initialConversationId;
        // A silent load keeps the current counts generation, so a count already on its way may
        // still be applied. Any other load takes a new one and makes that count stale.
        const quint64 countsGenerationAtStart = silent ? c.countsGeneration.current() : c.countsGeneration.next();
        const int loaded = c.loadedQueryItemCount();
        // With 300 rows loaded and a smaller first page, a reconcile reads 300 rows, so the whole
        // visible list is compared and not just its head.
        const int limit = reconcileLoaded && loaded > KavelinMaturePaginationState::kFirstPage
                              ? loaded
                              : KavelinMaturePaginationState::kFirstPage;
        // 15.
        std::shared_ptr<KavelinMatureInboxData> repository = controller.repositoryPtr();
        QList<KavelinWorkspaceInboxItem> rows = co_await readKavelinMatureRequestedWindow(
            query, reconcileLoaded, refresh, repository, limit, controller.workspaceId());
        // 16.
        if (!self || self->coordinator().rejectStale(generation, filterGeneration)) {
            // Nothing of a stale answer is applied, but the load still has to be counted out, and
            // updates held back meanwhile get their turn.
            if (self) {
                self->coordinator().loadGuard.endLoad();
                self->settleUnpublished();
            }
            co_return;
        }
        // 17. Paging.
        if (!preserves || isSearch) c.pagination.noteInitialPage(int(rows.size()), limit, isSearch);
        else if (reconcileLoaded) c.pagination.noteReconciledPage(int(rows.size()), limit);
        // 18–19. The selected conversation kept in the window, read by id when it is missing.
        rows = co_await selectionRead->include(rows, query);
        // Tells the selection read and the pinned loader whether this load still counts. It
        // captures values only, so it can be called after this coroutine has ended.
        const auto staleLoad = [self, generation, filterGeneration]() {
            return !self || self->coordinator().rejectStale(generation, filterGeneration);
        };
        // Tested a second time, because include may have waited for a read of its own.
        if (!self || selectionRead->rejectStale(staleLoad)) {
            if (self) {
                self->coordinator().loadGuard.endLoad();
                self->settleUnpublished();
            }
            co_return;
        }
        // Taken after the last wait and before the first change, so the later comparison sees this
        // load's effects alone. Other loads always publish and need no snapshot.
        const mature_coordinator::Publication shown =
            silent ? mature_coordinator::publicationOf(controller) : mature_coordinator::Publication{};
        // 20. A non-empty page disarms the channel fallback.
        if (!rows.isEmpty()) c.loadGuard.channelFallbackArmed = false;
        // 21. A reconcile that lost loaded rows drops the workspace's caches.
        const bool reconciled =
            reconcileLoaded && reconcileKavelinMatureWorkspaceCache(controller.repository(), controller.workspaceId(),
                                                                    controller.items, rows, data.pinnedConversationId);
        // 22.
        if (isSearch) data.pinnedConversationId.reset();
        // 24.
        seedKavelinWorkspaceSenderProfiles(controller.workspaceId(), rows);
        // 25.
        quint64 countsAt = countsGenerationAtStart;
        // Lost rows put the old totals in doubt. The new generation also shuts out a count that
        // was asked for before the loss was noticed.
        if (reconciled) {
            controller.counts = KavelinWorkspaceInboxCounts{};
            controller.countsError.reset();
            countsAt = c.countsGeneration.next();
        }
        // 26–27.
        const bool requestCounts = !isSearch && (reconciled || !silent || (reconcileLoaded && refreshCounts));
        // No counts are requested for a search, so the previous view's totals are removed instead
        // of being left beside the results.
        if (isSearch) {
            controller.counts = KavelinWorkspaceInboxCounts{};
            controller.countsError.reset();
        }
        // 28.
        if (preserves && !reconcileLoaded && !isSearch) controller.items = mergeKavelinMaturePolledHead(controller.items, rows);
        else controller.items = rows;
        // The screen's own list (the data layer may keep the rows it read): an optimistic change
        // then edits one row in place instead of copying thousands.
        controller.items.detach();
        // 29. Commit.
        controller.inboxError.reset();
        controller.loading = false;
        controller.refreshing = false;
        // The commit comes after the rows are in place, because it declares them to match the
        // filters and allows paging.
        c.loadGuard.commit(filterGeneration);
        data.committedQuery = query;
        data.remoteGuard.committedIdentity = identity;
        data.warmCache.admit(identity, requestCounts);
        // 30. Selection.
        if (selectionRead->selectedId()) {
            if (selectionRead->missing()) data.activeSelection.clear();
            else data.activeSelection.acceptRead(selectionRead->resolvedItem(), *selectionRead->selectedId());
        }
        // The active selection is restored only if the agent did not pick another conversation
        // while the rows were read.
        const bool keep = data.activeSelection.currentItem().has_value() &&
                          controller.selectedConversationId == selectedAtStart;
        // The initial conversation counts only if it is the same request as at the start; one that
        // was replaced or used up during the wait is ignored.
        const std::optional<QString> initial =
            pendingInitial && controller.initialConversationId == pendingInitial ? pendingInitial : std::nullopt;
        const std::optional<QString> kept =
            retainKavelinMatureSelection(controller.selectedConversationId, initial, controller.items);
        // A listed conversation wins. Otherwise a search drops the selection, while a normal list
        // keeps a selected id it lacks, so that the pinned read below can still fetch it. Only an
        // empty selection takes the initial id.
        if (kept) controller.selectedConversationId = kept;
        else if (isSearch) controller.selectedConversationId.reset();
        else if (!controller.selectedConversationId) controller.selectedConversationId = initial;
        // Consumed once it has been selected from the rows, so a later load does not jump back to
        // it.
        if (initial && kept == initial) controller.consumeInitialConversationId(*initial);
        selectionRead->settleSelection();
        if (keep) data.activeSelection.restoreSelectedId();
        // 31.
        if (!silent || !(mature_coordinator::publicationOf(controller) == shown)) controller.publish();
        else controller.settleUnpublished();
        // Runs after the publish, so the rows appear at once and better identities follow later.
        c.scheduleHydration();
        // 32. A selected or pending conversation the rows still lack is fetched and pinned.
        QPointer<KavelinMatureWorkspaceController> owner = self;
        // Skipped for a search, and also when the selection read has already fetched the
        // conversation by id, which would make this a second read of the same row.
        c.pinnedLoader.schedule(
            data.pinnedConversationId, !isSearch && !selectionRead->fetched(), controller, staleLoad, query,
            reconcileLoaded, refresh || reconcileLoaded,
            [owner](std::optional<QString> pinnedId) {
                if (owner && !owner->disposed) owner->coordinator().dataset().pinnedConversationId = std::move(pinnedId);
            },
            {});
        if (selectionRead->fetched()) data.pinnedConversationId = selectionRead->insertedId();
        // 33. Counts, applied later while still current.
        if (requestCounts) {
            // Not awaited: the rows are already shown, and a slow or failed count must not hold up
            // or fail the load.
            Task<void> countsRead = acceptCountsLater(self, countsAt, filterGeneration, query,
                                                      refresh || reconciled, rows.isEmpty(), reconciled);
            Q_UNUSED(countsRead);
        }
    } catch (...) {
        // Only stored here and settled below, where the controller is first checked to exist
        // still.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        KavelinMatureInboxCoordinator &now = self->coordinator();
        const auto staleLoad = [self, generation, filterGeneration]() {
            return !self || self->coordinator().rejectStale(generation, filterGeneration);
        };
        // The failure of a stale load is dropped like its rows, so it cannot replace a newer list
        // with an error.
        if (!selectionRead->rejectStale(staleLoad)) {
            const KavelinMatureInboxError error = KavelinMatureInboxError::from(failure);
            // Logs the code alone and leaves the error's text out.
            debuglog::writeLine(QStringLiteral("[InboxLoad] fail | %1").arg(error.code.isEmpty() ? QStringLiteral("error") : error.code));
            settleKavelinMatureInboxFailure(*self, error, capturedSelection, preserves);
        }
        if (!self) co_return;
        (void)now;
    }
    self->coordinator().loadGuard.endLoad();
    // A realtime reload that waited for this load gets its chance now.
    self->settleUnpublished();
}

// Applies the counters when they arrive. Callers with the same filter generation share one running
// read, yet each checks its own countsGeneration before using the result.
Task<void> KavelinMatureInboxCoordinator::acceptCountsLater(QPointer<KavelinMatureWorkspaceController> self,
                                                            quint64 countsGeneration, qint64 filterGeneration,
                                                            KavelinWorkspaceInboxQuery query, bool refresh,
                                                            bool emptyFirstPage, bool force) {
    if (!self || self->disposed) co_return;
    KavelinMatureInboxCoordinator &asking = self->coordinator();
    SharedCompletion<KavelinWorkspaceInboxCounts> read;
    // force is set after a reconcile that lost rows, when a read begun earlier could still count
    // them. Whoever joins takes the running read as it is, including its refresh setting.
    const bool join = !force && asking._countsRead && !asking._countsRead->isDone() &&
                      asking._countsReadGeneration == filterGeneration;
    if (join) {
        read = *asking._countsRead;
    } else {
        asking._countsRead = read;
        asking._countsReadGeneration = filterGeneration;
        ++asking._countsReads;
        std::shared_ptr<KavelinMatureInboxData> repository = self->repositoryPtr();
        const QString workspaceId = self->workspaceId();
        // Captures the repository and the query by value, so the read does not depend on the
        // controller staying alive.
        const auto work = [repository, workspaceId, query, refresh](AbortSignal) {
            return repository->counts(workspaceId, query, refresh);
        };
        // The 35 s limit lies above the 30 s of the data layer, which therefore normally gives up
        // first with its own error.
        settle(withTimeout<KavelinWorkspaceInboxCounts>(self->clock(), 35 * seconds(1), work,
                                                        QStringLiteral("kavelin_workspace_inbox_counts")),
               read);
    }
    std::optional<KavelinWorkspaceInboxCounts> counts;
    std::exception_ptr failure;
    try {
        counts = co_await read;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->disposed) co_return;
    KavelinMatureInboxCoordinator &c = self->coordinator();
    // Both tests are needed: the first catches a newer count request under the same filters, the
    // second a change of filters.
    if (!c.countsGeneration.isCurrent(countsGeneration) || c.loadGuard.requestedGeneration != filterGeneration) co_return;
    if (failure) {
        // The previous counts stay, with the error beside them, but are marked incomplete so that
        // countsCoverVisibleItems no longer relies on them.
        self->countsError = KavelinMatureInboxError::from(failure);
        c.dataset().warmCache.countsComplete = false;
        self->publish();
        co_return;
    }
    // Equal numbers still need a publish if an error was showing or the counts were not marked
    // complete, since the screen's state changes then.
    const bool countsUnchanged = self->counts == *counts && !self->countsError && c.dataset().warmCache.countsComplete;
    self->counts = *counts;
    c.dataset().warmCache.countsComplete = true;
    self->countsError.reset();
    if (countsUnchanged) self->settleUnpublished();
    else self->publish();
    // Considered only after an empty first page, hence the row count of 0. Changing the channel
    // goes through the filters, so it is handled as a filter change.
    if (emptyFirstPage && c.loadGuard.takeInitialPersistedChannelFallback(*counts, 0, query))
        self->filters().setChannel(QStringLiteral("all"));
}

Task<void> KavelinMatureInboxCoordinator::loadMore(std::optional<int> limit) {
    return runLoadMore(QPointer<KavelinMatureWorkspaceController>(&_controller), limit);
}

// Reads the page below the last row. It uses the committed query, not the filters' present state,
// because the cursor is only meaningful within the dataset already on screen.
Task<void> KavelinMatureInboxCoordinator::runLoadMore(QPointer<KavelinMatureWorkspaceController> self,
                                                      std::optional<int> limit) {
    if (!self || self->disposed) co_return;
    KavelinMatureInboxCoordinator &c = self->coordinator();
    const bool permitted = c.hasMoreItems() && c.loadGuard.committedGeneration == c.loadGuard.requestedGeneration;
    if (self->loadingMore || !permitted || !c.committedQuery() || self->items.isEmpty()) co_return;
    QSet<QString> loadedIds;
    for (const KavelinWorkspaceInboxItem &row : self->items) loadedIds.insert(row.conversation->id);
    const int size = limit.value_or(c.pagination.nextPageSize);
    // Takes the current load generation without advancing it: a page read does not disturb a load,
    // but a load begun afterwards makes the page stale.
    const quint64 generation = c.loadGeneration.current();
    const qint64 filterGeneration = c.loadGuard.requestedGeneration;
    // A separate counter says which page read owns loadingMore, so an old read that returns late
    // cannot switch off the flag of a newer one.
    const quint64 pageRead = c._pageReads.next();
    const KavelinWorkspaceInboxQuery query = *c.committedQuery();
    // Copied, since the list may change during the wait. Its time and id together form the cursor.
    const KavelinWorkspaceInboxItem last = self->items.last();
    self->loadingMore = true;
    self->publish();
    std::shared_ptr<KavelinMatureInboxData> repository = self->repositoryPtr();
    QList<KavelinWorkspaceInboxItem> page;
    std::exception_ptr failure;
    try {
        page = co_await loadKavelinMatureInboxWindow(size, query, true, repository, self->workspaceId(),
                                                     last.conversation->lastMessageAt, last.conversation->id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->disposed) co_return;
    KavelinMatureInboxCoordinator &now = self->coordinator();
    if (now.rejectStale(generation, filterGeneration)) {
        // The answer is dropped; the flag is released unless a newer page read (of a new dataset)
        // owns it already.
        if (now._pageReads.isCurrent(pageRead) && self->loadingMore) {
            self->loadingMore = false;
            self->publish();
        }
        co_return;
    }
    if (failure) {
        const KavelinMatureInboxError error = KavelinMatureInboxError::from(failure);
        // A transient failure or a refused filter keeps the rows, so the agent can try the page
        // again. Other failures empty the list and the selection, as in a failed load.
        if (!isKavelinMatureTransientInboxFailure(error) && !isKavelinMatureFilterRefusal(error)) {
            now.clearActiveSelection();
            failClosedKavelinMatureInbox(*self);
        }
        self->inboxError = error;
    } else {
        now.pagination.noteNextPage(loadedIds, page, size);
        self->items = mergeKavelinMaturePage(self->items, page);
        self->inboxError.reset();
    }
    self->loadingMore = false;
    self->publish();
    // The new rows may carry incomplete identities too; after a failure there is nothing new to
    // queue.
    if (!failure) now.scheduleHydration();
}

Task<void> KavelinMatureInboxCoordinator::loadToEnd() {
    return runLoadToEnd(QPointer<KavelinMatureWorkspaceController>(&_controller));
}

// Loads page after page until the list ends. It also stops when a round adds no row, as after a
// failure, a stale answer or a page read already running, and after 512 rounds at the latest.
Task<void> KavelinMatureInboxCoordinator::runLoadToEnd(QPointer<KavelinMatureWorkspaceController> self) {
    for (int round = 0; round < 512; ++round) {
        if (!self || self->disposed || !self->coordinator().hasMoreItems()) co_return;
        // Measured before each page: going from 80 to 120 continues, while staying at 120 ends the
        // loop instead of repeating the same request.
        const int before = self->coordinator().loadedQueryItemCount();
        Task<void> page = self->coordinator().loadMore();
        co_await std::move(page);
        if (!self || self->disposed || self->coordinator().loadedQueryItemCount() <= before) co_return;
    }
}

} // namespace kavelin::mature_workspace
