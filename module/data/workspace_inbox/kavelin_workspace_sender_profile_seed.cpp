/*
 * Turns the connections carried by inbox rows into sender-profile records and hands them to a
 * colour cache reached through three replaceable functions. The workspace is activated first, then
 * the cache is asked whether it has a snapshot. If it has none, the records are gathered under a
 * key and passed on in first-seen order.
 */
#include "workspace_inbox/kavelin_workspace_sender_profile_seed.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace kavelin::workspace_inbox {

using namespace kavelin::message;

const KavelinSenderProfileColorTarget &kavelinSenderProfileColorCacheTarget() {
    static const KavelinSenderProfileColorTarget target{&TeamInboxSenderProfileColorCache::activateWorkspace,
                                                        &TeamInboxSenderProfileColorCache::hasWorkspaceSnapshot,
                                                        &TeamInboxSenderProfileColorCache::replaceProfiles};
    return target;
}

void seedKavelinWorkspaceSenderProfiles(const QString &workspaceId, const QList<KavelinWorkspaceInboxItem> &items,
                                        const KavelinSenderProfileColorTarget &target) {
    target.activateWorkspace(workspaceId);
    // The activation above still counts on this early return.
    if (target.hasWorkspaceSnapshot(workspaceId)) return;
    QStringList order;
    QHash<QString, TeamInboxSenderProfileRecord> byKey;
    for (const auto &item : items) {
        if (!item.connection) continue;
        const KavelinWorkspaceConnection &connection = *item.connection;
        QString code = connection.code.value_or(QString()).trimmed();
        if (code.isEmpty()) code = connection.label.trimmed();
        if (code.isEmpty()) continue;
        const QString id = connection.id.trimmed().toLower();
        // Ids that differ in case or outer spaces share a key: " AB1 " and "ab1" both give "ab1".
        // Without an id the upper-cased code stands in.
        const QString key = id.isEmpty() ? code.toUpper() : id;
        TeamInboxSenderProfileRecord record;
        record.connectionId = connection.id;
        record.code = code;
        record.label = connection.label;
        record.displayName = connection.displayName;
        record.displayNumber = connection.displayNumber;
        record.metadata = Json{{"ui_color_hex", connection.colorHex ? Json(*connection.colorHex) : Json()}};
        // A later row of the same number wins, in the place of the first.
        if (!byKey.contains(key)) order.append(key);
        byKey.insert(key, record);
    }
    // With no usable row the cache is left alone instead of being given an empty list.
    if (order.isEmpty()) return;
    QList<TeamInboxSenderProfileRecord> records;
    for (const QString &key : order) records.append(byKey.value(key));
    target.replaceProfiles(records, workspaceId);
}

} // namespace kavelin::workspace_inbox
