/*
 * Loads a workspace's numbers and passes the usable ones to the colour target as sender profiles.
 * refresh() registers each load in _running under the trimmed workspace id, and load() takes it
 * out again and completes the result its callers wait for. A serial number tells loads of the same
 * workspace apart.
 */
#include "whatsapp_numbers/kavelin_whatsapp_sender_profile_adapter.h"

namespace kavelin::whatsapp_numbers {

using namespace kavelin::message;

KavelinWhatsappSenderProfileAdapter::KavelinWhatsappSenderProfileAdapter(KavelinWhatsappService service,
                                                                         const KavelinSenderProfileColorTarget &target)
    : _service(std::move(service)), _target(target) {}

QList<TeamInboxSenderProfileRecord>
KavelinWhatsappSenderProfileAdapter::profilesOf(const QList<KavelinWhatsappConnection> &connections) {
    QList<TeamInboxSenderProfileRecord> records;
    for (const KavelinWhatsappConnection &connection : connections) {
        if (!connection.isActive || !connection.connectionConfigured) continue;
        TeamInboxSenderProfileRecord record;
        record.connectionId = connection.connectionId;
        record.code = connection.code;
        record.label = connection.label;
        // The business name is preferred and the connection's own name is the substitute; the next
        // line does the same with the full and the masked number.
        record.displayName = connection.businessDisplayName ? connection.businessDisplayName : connection.displayName;
        record.displayNumber = connection.displayNumber ? connection.displayNumber : connection.maskedPhone;
        record.phoneNumberId = connection.phoneNumberId;
        record.wabaId = connection.wabaId;
        // The key is present even without a colour, then with an empty Json value.
        record.metadata = Json{{"ui_color_hex", connection.colorHex ? Json(connection.colorHex->toStdString()) : Json()}};
        record.isDefault = connection.isDefault;
        records.append(record);
    }
    return records;
}

Task<bool> KavelinWhatsappSenderProfileAdapter::refresh(QString workspaceId, bool force) {
    const QString id = workspaceId.trimmed();
    if (id.isEmpty()) co_return false;
    // Happens before the list is fetched, so the workspace is activated even if the load then
    // fails.
    _target.activateWorkspace(id);
    if (!force && _running->contains(id)) {
        // Copies the completion, because load() removes the entry from the hash before this wait
        // ends.
        const SharedCompletion<bool> joined = _running->value(id).done;
        const bool joinedResult = co_await joined;
        co_return joinedResult;
    }
    RunningRefresh refresh{++_serial, SharedCompletion<bool>()};
    // A forced refresh takes the place of a running one; the older one's end leaves it there.
    _running->insert(id, refresh);
    Task<void> started = load(_service, _target, id, refresh, _running);
    Q_UNUSED(started);
    const SharedCompletion<bool> done = refresh.done;
    const bool replaced = co_await done;
    co_return replaced;
}

// Static, with copies and a shared _running, so that a load can finish after its adapter is gone.
Task<void> KavelinWhatsappSenderProfileAdapter::load(KavelinWhatsappService service,
                                                     KavelinSenderProfileColorTarget target, QString workspaceId,
                                                     RunningRefresh refresh, std::shared_ptr<Running> running) {
    bool replaced = false;
    try {
        const QList<KavelinWhatsappConnection> connections = co_await service.list(workspaceId);
        target.replaceProfiles(profilesOf(connections), workspaceId);
        replaced = true;
    } catch (...) {
        replaced = false;
    }
    const auto entry = running->constFind(workspaceId);
    // If load 1 is overtaken by forced load 2, the entry carries serial 2: load 1 finds a mismatch
    // and leaves it, and later unforced calls still join load 2. Removal precedes complete() so
    // that a resumed waiter does not find a finished load.
    if (entry != running->constEnd() && entry->serial == refresh.serial) running->remove(workspaceId);
    refresh.done.complete(replaced);
}

} // namespace kavelin::whatsapp_numbers
