/*
 * Moves the inbox from one filtered dataset to another and keeps the selection alive across the
 * move. On a filter change the outgoing rows are captured and remembered, the list is redacted
 * into its loading state, and a warm copy for the new filters is put back if one is still fresh.
 * The warm cache knows what is on screen from the identity, revision and time recorded by admit()
 * or take(), so remember() stores nothing before one of them has run. The remaining functions
 * decide when vanished rows require clearing repository caches and when a search text is long
 * enough.
 */
#include "inbox_screen/kavelin_mature_dataset_transition.h"

#include "inbox_screen/kavelin_mature_inbox_coordinator.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"

#include <QSet>

namespace kavelin::mature_workspace {

namespace mature_dataset {

int indexOf(const QList<KavelinWorkspaceInboxItem> &rows, const QString &id) {
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].conversation->id == id) return i;
    return -1;
}

// Only ASCII digits count here, so a text with digits of another script is not treated as a phone
// number.
bool isPhoneCharacter(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') || c == QLatin1Char('(') || c == QLatin1Char(')') ||
           c == QLatin1Char('.') || c == QLatin1Char('-') || c.isSpace();
}

} // namespace mature_dataset

// ---- Warm dataset ----

void KavelinMatureWarmDataset::restore(KavelinMatureWorkspaceController &controller) const {
    // Only list state is written here: changeQuery() puts back the query, pin and paging, and the
    // selection is left alone.
    controller.items = items;
    // Counts that were incomplete when remembered are stored as none and come back as
    // default-built counts.
    controller.counts = counts.value_or(KavelinWorkspaceInboxCounts{});
    controller.inboxError.reset();
    controller.countsError.reset();
    controller.loading = false;
    controller.refreshing = false;
    controller.loadingMore = false;
}

// ---- Warm cache ----

QString KavelinMatureWarmDatasetCache::revisionNow() const {
    return _controller.repository().inboxCacheRevision(_controller.workspaceId());
}

int KavelinMatureWarmDatasetCache::rowCount() const {
    int rows = 0;
    for (const auto &entry : datasets) rows += int(entry.second.items.size());
    return rows;
}

// Before the first admit(), or after clear(), the identity is unset and matches nothing.
bool KavelinMatureWarmDatasetCache::hasCurrentSnapshot(const QString &identity) const {
    return currentIdentity == identity && currentRevision == revisionNow();
}

void KavelinMatureWarmDatasetCache::admit(const QString &identity, bool countsRequested) {
    const QString revision = revisionNow();
    // Must be compared before the fields below are overwritten. Loading the same identity and
    // revision again leaves complete counts complete, while a new snapshot that asks for counts
    // starts as incomplete.
    const bool sameSnapshot = currentIdentity == identity && currentRevision == revision;
    currentIdentity = identity;
    currentRevision = revision;
    admittedAt = _controller.clock().now();
    if (countsRequested && !sameSnapshot) countsComplete = false;
}

void KavelinMatureWarmDatasetCache::remember(bool committedCurrent, const KavelinMaturePaginationState &pagination,
                                             const std::optional<QString> &pinnedConversationId,
                                             const std::optional<KavelinWorkspaceInboxQuery> &query) {
    // Nothing read under an older revision of the data layer is kept.
    if (currentRevision != revisionNow()) {
        // An unset revision also differs from the present one, so this path covers a cache that
        // has admitted nothing yet.
        clear();
        return;
    }
    // A dataset is kept only if the latest requested load is the committed one, it has no error,
    // and its rows fit the cache on their own.
    if (!committedCurrent || !currentIdentity || !admittedAt || !query || _controller.inboxError ||
        _controller.items.size() > kMaxRows)
        return;
    // The controller's filters may already be the new ones at this point, so the key is the
    // identity recorded at admission.
    const QString identity = *currentIdentity;
    std::erase_if(datasets, [&identity](const auto &entry) { return entry.first == identity; });
    KavelinMatureWarmDataset dataset;
    dataset.revision = *currentRevision;
    // The age runs from admission, not from the moment the dataset leaves the screen.
    dataset.capturedAt = *admittedAt;
    dataset.query = *query;
    dataset.items = _controller.items;
    if (countsComplete && !_controller.countsError) dataset.counts = _controller.counts;
    dataset.pagination = KavelinMatureWarmPaging{pagination.nextPageSize, pagination.exhausted};
    dataset.pinnedConversationId = pinnedConversationId;
    datasets.emplace_back(identity, std::move(dataset));
    // Evicts from the front, so a seventh dataset pushes out the first. The new entry sits last
    // and was checked against kMaxRows above, so the loop ends before reaching it.
    while (!datasets.empty() && (int(datasets.size()) > kMaxDatasets || rowCount() > kMaxRows))
        datasets.erase(datasets.begin());
}

// Purges stale entries of every identity first, then looks for the wanted one. A hit also becomes
// the cache's current snapshot, so a later remember() can store it again without a new admit().
std::optional<KavelinMatureWarmDataset> KavelinMatureWarmDatasetCache::take(const QString &identity) {
    const QString revision = revisionNow();
    const Instant now = _controller.clock().now();
    const QString today = kavelinMatureWarmDay(now);
    // A day change drops an entry whatever its age: captured at 22:58 UTC and wanted at 23:01, it
    // is three minutes old but belongs to the previous warm day. A capture time ahead of the clock
    // is dropped too, since its age would be meaningless.
    std::erase_if(datasets, [&](const auto &entry) {
        const KavelinMatureWarmDataset &dataset = entry.second;
        return dataset.revision != revision || kavelinMatureWarmDay(dataset.capturedAt) != today ||
               dataset.capturedAt > now || now.microsSince(dataset.capturedAt) >= kMaxAgeMicros;
    });
    auto found = std::find_if(datasets.begin(), datasets.end(), [&identity](const auto &entry) { return entry.first == identity; });
    if (found == datasets.end()) return std::nullopt;
    KavelinMatureWarmDataset dataset = std::move(found->second);
    datasets.erase(found);
    // Moving the entry to the back makes it the last to be evicted; its capturedAt is unchanged,
    // so reuse does not extend its life.
    datasets.emplace_back(identity, dataset);
    currentIdentity = identity;
    currentRevision = revision;
    admittedAt = dataset.capturedAt;
    countsComplete = dataset.counts.has_value();
    return dataset;
}

void KavelinMatureWarmDatasetCache::clear() {
    datasets.clear();
    currentIdentity.reset();
    currentRevision.reset();
    admittedAt.reset();
    countsComplete = false;
}

// ---- Active selection ----

KavelinMatureActiveSelection::KavelinMatureActiveSelection(KavelinMatureWorkspaceController &controller)
    : _controller(controller), _sessionKey(controller.repository().sessionKey()), _workspaceId(controller.workspaceId()) {}

// The session key and workspace were copied at construction. Once either differs, or after
// dispose(), the lookups answer none and the captured row is not handed out.
bool KavelinMatureActiveSelection::sameScope() const {
    return !_disposed && _controller.repository().sessionKey() == _sessionKey && _controller.workspaceId() == _workspaceId;
}

// Answers from the captured row even when the controller selects nothing, which lets
// restoreSelectedId() work after a redaction. currentItem() is stricter and needs the controller
// to select that same row.
std::optional<QString> KavelinMatureActiveSelection::selectedId() const {
    if (!sameScope() || !item) return std::nullopt;
    return item->conversation->id;
}

std::optional<KavelinWorkspaceInboxItem> KavelinMatureActiveSelection::currentItem() const {
    if (!sameScope() || !item) return std::nullopt;
    if (_controller.selectedConversationId != item->conversation->id) return std::nullopt;
    return item;
}

bool KavelinMatureActiveSelection::capture() {
    if (!sameScope()) {
        clear();
        return false;
    }
    const std::optional<QString> &selected = _controller.selectedConversationId;
    const int at = selected ? mature_dataset::indexOf(_controller.items, *selected) : -1;
    if (at >= 0) {
        item = _controller.items[at];
        index = at;
    } else if (!selected) {
        clear();
    } else if (!item || item->conversation->id != *selected) {
        clear(); // a row of the selected conversation captured earlier is kept
    }
    return item.has_value();
}

bool KavelinMatureActiveSelection::acceptRead(const std::optional<KavelinWorkspaceInboxItem> &readItem,
                                              const QString &conversationId) {
    if (!sameScope()) {
        clear();
        return false;
    }
    // An answer for a conversation that is no longer the selected one changes nothing.
    if (selectedId() != conversationId || _controller.selectedConversationId != conversationId) return false;
    if (readItem && readItem->conversation->id == conversationId) {
        item = readItem;
        return true;
    }
    // The read was for the selected conversation but brought no matching row, so both the captured
    // row and the controller's selection are dropped.
    clear();
    _controller.selectedConversationId.reset();
    return false;
}

bool KavelinMatureActiveSelection::restoreSelectedId() {
    const std::optional<QString> id = selectedId();
    if (!id) return false;
    // A different selection made in the meantime wins over the captured one.
    if (_controller.selectedConversationId && _controller.selectedConversationId != id) return false;
    _controller.selectedConversationId = id;
    return true;
}

void KavelinMatureActiveSelection::clear() {
    item.reset();
    index = 0;
}

// ---- Transition ----

KavelinMatureDatasetTransition::KavelinMatureDatasetTransition(KavelinMatureWorkspaceController &controller,
                                                               KavelinMatureLoadGuard &loadGuard,
                                                               KavelinMaturePaginationState &pagination)
    : warmCache(controller), activeSelection(controller), _controller(controller), _loadGuard(loadGuard),
      _pagination(pagination) {}

void KavelinMatureDatasetTransition::changeQuery() {
    // The order matters: the redaction below empties the rows and selection, and the pagination
    // reset loses the paging, so both the row and the dataset are saved first.
    activeSelection.capture();
    warmCache.remember(_loadGuard.requestedGeneration == _loadGuard.committedGeneration, _pagination,
                       pinnedConversationId, committedQuery);
    _loadGuard.noteFilterChanged();
    _pagination.reset();
    committedQuery.reset();
    pinnedConversationId.reset();
    beginKavelinMatureRemoteDatasetTransition(_controller);
    // The filters already hold the new values here, so this is the identity of the dataset being
    // moved to.
    const QString identity = _controller.filters().remoteIdentity();
    if (const std::optional<KavelinMatureWarmDataset> warm = warmCache.take(identity)) {
        warm->restore(_controller);
        committedQuery = warm->query;
        pinnedConversationId = warm->pinnedConversationId;
        _pagination.nextPageSize = warm->pagination.nextPageSize;
        _pagination.exhausted = warm->pagination.exhausted;
        // Marks the warm rows as the committed answer to the current request, so they can be
        // remembered again on the next change. Without a warm hit the list stays redacted and
        // loading.
        _loadGuard.commit(_loadGuard.requestedGeneration);
        remoteGuard.requestedIdentity = identity;
        remoteGuard.committedIdentity = identity;
    }
    activeSelection.restoreSelectedId();
}

std::optional<KavelinWorkspaceInboxItem> KavelinMatureDatasetTransition::selectedItem() const {
    if (!activeSelection.sameScope()) return std::nullopt;
    // The loaded row is preferred; the captured one only fills in while the selection is missing
    // from the list.
    if (const std::optional<KavelinWorkspaceInboxItem> row =
            selectedKavelinMatureItem(_controller.items, _controller.selectedConversationId))
        return row;
    return activeSelection.currentItem();
}

void KavelinMatureDatasetTransition::dispose() {
    warmCache.clear();
    activeSelection.dispose();
}

void beginKavelinMatureRemoteDatasetTransition(KavelinMatureWorkspaceController &controller) {
    redactKavelinMatureInbox(controller);
    controller.inboxError.reset();
    controller.loading = true;
    controller.refreshing = false;
    controller.loadingMore = false;
}

// ---- Cache reconciliation ----

bool reconcileKavelinMatureWorkspaceCache(KavelinMatureInboxData &repository, const QString &workspaceId,
                                          const QList<KavelinWorkspaceInboxItem> &loaded,
                                          const QList<KavelinWorkspaceInboxItem> &fresh,
                                          const std::optional<QString> &pinnedConversationId) {
    QSet<QString> freshIds;
    for (const KavelinWorkspaceInboxItem &row : fresh) freshIds.insert(row.conversation->id);
    for (const KavelinWorkspaceInboxItem &row : loaded) {
        const QString &id = row.conversation->id;
        // With A, B and C loaded and A and C fresh, a pinned B is skipped and the result is false;
        // without that pin, B triggers the clearing. One missing row is enough, as the clearing
        // covers the workspace.
        if (freshIds.contains(id) || id == pinnedConversationId) continue;
        repository.clearWorkspaceRetainingVisibleProjections(workspaceId, fresh);
        return true;
    }
    return false;
}

bool reconcileKavelinMaturePinnedCache(KavelinMatureInboxData &repository, const QString &workspaceId,
                                       const QList<KavelinWorkspaceInboxItem> &rows,
                                       const std::optional<QString> &insertedId, bool reconcileLoaded,
                                       const std::optional<QString> &previousPinnedId) {
    // A newly inserted pin, or no earlier one, leaves nothing to reconcile.
    if (!reconcileLoaded || !previousPinnedId || insertedId) return false;
    if (mature_dataset::indexOf(rows, *previousPinnedId) >= 0) return false;
    repository.clearWorkspaceRetainingVisibleProjections(workspaceId, rows);
    return true;
}

// ---- Search policy ----

bool KavelinMatureSearchPolicy::ready(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return false;
    bool phoneLike = true;
    int digits = 0;
    for (const QChar c : trimmed) {
        if (!mature_dataset::isPhoneCharacter(c)) phoneLike = false;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ++digits;
    }
    // Phone-like text is judged by its digits alone: "+33 6" has three and passes, "06" has two
    // and does not. Other text needs two characters after trimming, so "ab" passes.
    return phoneLike ? digits >= 3 : trimmed.size() >= 2;
}

QString KavelinMatureSearchPolicy::minimumHint(const QString &text) {
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) return QStringLiteral("Saisissez au moins 3 chiffres.");
    return QStringLiteral("Saisissez au moins 2 caractères.");
}

QString kavelinMatureVisibilityRevision(const KavelinWorkspaceInboxItem &item) {
    return item.conversation->confidentialProjection.securityRevision();
}

QString kavelinMatureWarmDay(const Instant &at) {
    // The added hour moves the day boundary to 23:00 UTC.
    return at.plusMicros(3600LL * 1000 * 1000).toDateTime().date().toString(Qt::ISODate);
}

} // namespace kavelin::mature_workspace
