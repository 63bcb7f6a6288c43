/*
 * Checks freshly read items against the recorded projections and page families, and drops cached
 * answers when they no longer agree. The order is fixed: validate, compare, clear, then record.
 * Clearing first could leave nothing to compare with, and what was recorded first could be wiped
 * by the clear. The clearing methods use one scope string, both as the projection scope and, with
 * "::" added, as the key prefix of the answers.
 */
#include "workspace_inbox/kavelin_workspace_cache_reconciler.h"

#include "workspace_inbox/kavelin_confidential_inbox_rows.h"

namespace kavelin::workspace_inbox {

KavelinWorkspaceCacheReconciler::KavelinWorkspaceCacheReconciler(KavelinWorkspaceInboxCacheStore store,
                                                                 KavelinWorkspaceInboxRpcTransport transport,
                                                                 WorkspacePurge purgeWorkspace)
    : _store(std::move(store)), _transport(std::move(transport)), _purgeWorkspace(std::move(purgeWorkspace)) {}

bool KavelinWorkspaceCacheReconciler::acceptItems(const QString &workspaceId,
                                                  const QList<KavelinWorkspaceInboxItem> &items,
                                                  std::optional<qint64> revision, const Options &options) const {
    const QList<KavelinWorkspaceInboxItem> fixed = items;
    const QString scope = _transport.projectionScope(workspaceId);
    auto &projections = _store.maps().projections;
    QSet<QString> ids;
    for (const auto &item : fixed) ids.insert(item.conversation->id);
    // A loop of its own, so that a superseded item at the end of the list throws before anything
    // is cleared or recorded for the items ahead of it.
    for (const auto &item : fixed)
        projections.validateRevision(item.conversation->id, revision, scope, item.conversation->confidentialProjection);
    bool changed = false;
    for (const auto &item : fixed)
        if (projections.differsFromCached(item.conversation->id, item.conversation->confidentialProjection, scope))
            changed = true;
    // Must run before rememberFamily below, which records the new ids under the same family key.
    // Without a familyKey both are skipped.
    bool removed = options.familyKey && _store.familyRemoved(ids, options.emptyIsWorkspaceAuthoritative,
                                                             *options.familyKey, options.familyLimit);
    if (options.containsHidden) removed = true;
    // A removal outranks a changed projection: the full clear then runs alone and the call returns
    // false, while a change alone still returns true.
    if (removed) clearWorkspace(workspaceId);
    else if (changed) purgeData(workspaceId, revision, options.preserveIdentityCache);
    rememberKavelinConfidentialItems(projections, scope, fixed, revision);
    if (options.familyKey) _store.rememberFamily(ids, *options.familyKey, options.familyLimit);
    return !removed;
}

void KavelinWorkspaceCacheReconciler::clearWorkspace(const QString &workspaceId) const {
    if (_purgeWorkspace) _purgeWorkspace(workspaceId);
    clearWorkspaceReads(workspaceId);
}

void KavelinWorkspaceCacheReconciler::clearWorkspaceReads(const QString &workspaceId) const {
    _transport.invalidateWorkspace(workspaceId);
    const QString scope = _transport.projectionScope(workspaceId);
    _store.clear(scope + QStringLiteral("::"), scope, workspaceId);
}

// The full clear takes the projections too, so those of the given items are recorded again
// afterwards, this time without passing a revision.
void KavelinWorkspaceCacheReconciler::clearWorkspaceRetainingVisibleProjections(
    const QString &workspaceId, const QList<KavelinWorkspaceInboxItem> &items) const {
    clearWorkspace(workspaceId);
    rememberKavelinConfidentialItems(_store.maps().projections, _transport.projectionScope(workspaceId), items);
}

// The lighter clear: it invalidates the data reads instead of the whole workspace, and hands the
// revision and the identity choice on to the store.
void KavelinWorkspaceCacheReconciler::purgeData(const QString &workspaceId, std::optional<qint64> revision,
                                                bool preserveIdentityCache) const {
    if (_purgeWorkspace) _purgeWorkspace(workspaceId);
    _transport.invalidateDataReads(workspaceId);
    const QString scope = _transport.projectionScope(workspaceId);
    _store.purgeData(scope + QStringLiteral("::"), preserveIdentityCache, revision, workspaceId);
}

} // namespace kavelin::workspace_inbox
