/*
 * Gathers the sender connections found on inbox items and turns them into the snapshot of the
 * shared colour cache. Seeding first activates the workspace, then asks whether it was already
 * seeded, and only then replaces the profiles. The three steps are callables in a target, so
 * another target can stand in for the cache, and those of the cache target share one adapter
 * state.
 */
#include "workspace_inbox/kavelin_workspace_sender_profile_seed.h"

#include "message/shared/cache/team_inbox_sender_profile_colors.h"
#include "runtime/composition/composition_scope.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace kavelin::workspace_inbox {

using namespace kavelin::message;

namespace sender_seed {

// The colour cache keeps one snapshot of codes to colours; which workspace it was built for is
// kept here until the cache itself is keyed by workspace.
struct CacheAdapter {
    // Trimmed but with its case kept, so comparisons have to go through workspaceKey on both
    // sides.
    QString activeWorkspace;
    QSet<QString> seeded;
};

// Kept by the composition root, like the colour cache it follows.
CacheAdapter &adapter() { return compositionScoped<CacheAdapter>(); }

QString workspaceKey(const QString &workspaceId) { return workspaceId.trimmed().toLower(); }

// A colour in the metadata wins; a blank one gives way to a fallback computed from the code.
QString colorOf(const KavelinSenderProfileSeedRecord &record) {
    const QString hex = json::string(json::member(record.metadata, "ui_color_hex")).trimmed();
    return hex.isEmpty() ? stableFallbackColorForCode(record.code) : hex;
}

} // namespace sender_seed

const KavelinSenderProfileColorTarget &kavelinSenderProfileColorCacheTarget() {
    static const KavelinSenderProfileColorTarget target{
        [](const QString &workspaceId) { sender_seed::adapter().activeWorkspace = workspaceId.trimmed(); },
        [](const QString &workspaceId) {
            return sender_seed::adapter().seeded.contains(sender_seed::workspaceKey(workspaceId));
        },
        [](const QList<KavelinSenderProfileSeedRecord> &records, const QString &workspaceId) {
            auto &state = sender_seed::adapter();
            state.seeded.insert(sender_seed::workspaceKey(workspaceId));
            // With no workspace active yet, the one being seeded becomes the active one.
            if (state.activeWorkspace.isEmpty()) state.activeWorkspace = workspaceId.trimmed();
            // The cache holds a single snapshot, so records of a workspace that is not active must
            // not overwrite it.
            if (sender_seed::workspaceKey(state.activeWorkspace) != sender_seed::workspaceKey(workspaceId))
                return;
            QHash<QString, QString> hexByCode;
            for (const auto &record : records) {
                const QString color = sender_seed::colorOf(record);
                // One colour is filed under up to three upper-case keys: id "ab1" and code "wa1"
                // give "AB1" and "WA1". If two records share a key, the later one sets the colour.
                for (const QString &key : {record.id, record.code, record.phoneNumberId})
                    if (!key.trimmed().isEmpty()) hexByCode.insert(key.trimmed().toUpper(), color);
            }
            TeamInboxSenderProfileColorCache::instance().setSnapshot(hexByCode);
        }};
    return target;
}

void seedKavelinWorkspaceSenderProfiles(const QString &workspaceId, const QList<KavelinWorkspaceInboxItem> &items,
                                        const KavelinSenderProfileColorTarget &target) {
    target.activateWorkspace(workspaceId);
    if (target.hasWorkspaceSnapshot(workspaceId)) return;
    QStringList order;
    QHash<QString, KavelinSenderProfileSeedRecord> byKey;
    for (const auto &item : items) {
        if (!item.connection) continue;
        const KavelinWorkspaceConnection &connection = *item.connection;
        QString code = connection.code.value_or(QString()).trimmed();
        if (code.isEmpty()) code = connection.label.trimmed();
        if (code.isEmpty()) continue;
        const QString id = connection.id.trimmed().toLower();
        // Ids are lowered so that "AB1" and "ab1" merge into one record; the code stands in as key
        // only when the id is blank.
        const QString key = id.isEmpty() ? code.toUpper() : id;
        KavelinSenderProfileSeedRecord record;
        record.id = connection.id;
        record.code = code;
        record.label = connection.label;
        record.displayName = connection.displayName;
        record.displayNumber = connection.displayNumber;
        record.metadata = Json{{"ui_color_hex", connection.colorHex ? Json(*connection.colorHex) : Json()}};
        // A later row of the same number wins, in the place of the first.
        if (!byKey.contains(key)) order.append(key);
        byKey.insert(key, record);
    }
    // Returning before replaceProfiles leaves the workspace unmarked, so a later call with fuller
    // items can still seed it.
    if (order.isEmpty()) return;
    QList<KavelinSenderProfileSeedRecord> records;
    // QHash has no stable order, so the separate key list restores the order of first appearance.
    for (const QString &key : order) records.append(byKey.value(key));
    target.replaceProfiles(records, workspaceId);
}

} // namespace kavelin::workspace_inbox
