/*
 * Drops and compares the cached answers of a workspace. Three removal depths share removeAnswers:
 * the answers alone, the answers with identity reloads, and everything including projections. The
 * family methods remember which ids a list page returned, so that a later page can show whether a
 * conversation has gone.
 */
#include "workspace_inbox/kavelin_workspace_inbox_cache_store.h"

namespace kavelin::workspace_inbox {

KavelinWorkspaceInboxCacheStore::KavelinWorkspaceInboxCacheStore(Clock &clock)
    : _maps(std::make_shared<Maps>(clock)) {}

// Identity reloads and projections are left to the callers, as they are cleared by workspace id
// and projection scope instead of this prefix.
void KavelinWorkspaceInboxCacheStore::removeAnswers(const QString &prefix) const {
    Maps &m = *_maps;
    m.windows.removePrefix(prefix);
    m.counts.removePrefix(prefix);
    m.searches.removePrefix(prefix);
    m.messages.removePrefix(prefix);
    m.messagePages.removeWorkspace(prefix);
    m.conversations.removePrefix(prefix);
    m.items.removePrefix(prefix);
    m.families.removePrefix(prefix);
}

void KavelinWorkspaceInboxCacheStore::clear(const QString &prefix, const QString &projectionScope,
                                            const QString &workspaceId) const {
    removeAnswers(prefix);
    _maps->identityHydration.clearWorkspace(workspaceId);
    _maps->projections.clearWorkspace(projectionScope);
}

// `revision` has an effect only when the identity cache is not preserved; it then becomes the
// lowest read token accepted.
void KavelinWorkspaceInboxCacheStore::purgeData(const QString &prefix, bool preserveIdentityCache,
                                                std::optional<qint64> revision, const QString &workspaceId) const {
    removeAnswers(prefix);
    if (!preserveIdentityCache) _maps->identityHydration.purgeWorkspaceEntries(workspaceId, revision);
}

void KavelinWorkspaceInboxCacheStore::rememberFamily(const QSet<QString> &ids, const QString &familyKey,
                                                     int familyLimit) const {
    const KavelinWorkspaceCacheFamilySnapshot *snapshot = _maps->families.find(familyKey);
    // A short re-read never shrinks what the family knows; an empty answer always replaces it.
    if (snapshot && !ids.isEmpty() && familyLimit < snapshot->familyLimit) return;
    _maps->families.insert(familyKey, KavelinWorkspaceCacheFamilySnapshot{familyLimit, ids});
}

// Ask this before rememberFamily stores the same answer, or the ids are compared with themselves
// and nothing seems removed.
bool KavelinWorkspaceInboxCacheStore::familyRemoved(const QSet<QString> &ids, bool emptyIsWorkspaceAuthoritative,
                                                    const QString &familyKey, int familyLimit) const {
    if (emptyIsWorkspaceAuthoritative && ids.isEmpty()) return true;
    const KavelinWorkspaceCacheFamilySnapshot *snapshot = _maps->families.find(familyKey);
    if (!snapshot) return false;
    // A shorter page cannot prove an absence. With {a, b} remembered at limit 50, a page of {a} at
    // limit 20 gives false, and at limit 50 gives true. An empty page is comparable at any limit.
    const bool comparable = ids.isEmpty() || familyLimit >= snapshot->familyLimit;
    if (!comparable) return false;
    for (const QString &id : snapshot->ids)
        if (!ids.contains(id)) return true;
    return false;
}

} // namespace kavelin::workspace_inbox
