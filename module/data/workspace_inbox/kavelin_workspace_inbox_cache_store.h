#pragma once

#include "privacy/kavelin_confidential_projection_cache.h"
#include "workspace_inbox/kavelin_ordered_map.h"
#include "workspace_inbox/kavelin_workspace_identity_hydration.h"
#include "workspace_inbox/kavelin_workspace_inbox_counts.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"
#include "workspace_inbox/kavelin_workspace_message.h"
#include "workspace_inbox/kavelin_workspace_message_page_cache.h"

#include <QList>
#include <QSet>
#include <memory>
#include <optional>

namespace kavelin::workspace_inbox {

using namespace kavelin::privacy;

// Which conversations one kind of list page returned last time, and with which page size.
struct KavelinWorkspaceCacheFamilySnapshot {
    int familyLimit = 0;
    QSet<QString> ids;
    bool operator==(const KavelinWorkspaceCacheFamilySnapshot &) const = default;
};

// The in-memory answers of one repository's readers, every key beginning with the projection
// scope of its workspace and "::" (so a workspace, or another user's entries, go by prefix).
// Nothing is written to disk. Copies share the same maps: readers that outlive a call keep it.
class KavelinWorkspaceInboxCacheStore final {
public:
    struct Maps {
        KavelinOrderedMap<QList<KavelinWorkspaceInboxItem>> windows;
        KavelinOrderedMap<KavelinWorkspaceInboxCounts> counts;
        KavelinOrderedMap<QList<KavelinWorkspaceInboxItem>> searches;
        KavelinOrderedMap<QList<KavelinWorkspaceMessage>> messages;
        KavelinWorkspaceMessagePageCache messagePages;
        KavelinOrderedMap<std::optional<KavelinWorkspaceConversation>> conversations; // nothing: known absent
        KavelinOrderedMap<std::optional<KavelinWorkspaceInboxItem>> items;            // nothing: not visible
        KavelinOrderedMap<KavelinWorkspaceCacheFamilySnapshot> families;
        KavelinWorkspaceIdentityHydrationCache identityHydration;
        KavelinConfidentialProjectionCache projections;

        explicit Maps(Clock &clock) : identityHydration(clock) {}
    };

    explicit KavelinWorkspaceInboxCacheStore(Clock &clock = Clock::shared());

    Maps &maps() const { return *_maps; }

    // Every entry of the workspace, its identity reloads and its projections.
    void clear(const QString &prefix, const QString &projectionScope, const QString &workspaceId) const;
    // The answers only; projections stay, identity reloads too when asked.
    void purgeData(const QString &prefix, bool preserveIdentityCache, std::optional<qint64> revision,
                   const QString &workspaceId) const;
    void rememberFamily(const QSet<QString> &ids, const QString &familyKey, int familyLimit) const;
    bool familyRemoved(const QSet<QString> &ids, bool emptyIsWorkspaceAuthoritative, const QString &familyKey,
                       int familyLimit) const;

private:
    void removeAnswers(const QString &prefix) const;
    std::shared_ptr<Maps> _maps;
};

} // namespace kavelin::workspace_inbox
