#pragma once

#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"
#include "whatsapp_numbers/kavelin_whatsapp_service.h"
#include "workspace_inbox/kavelin_workspace_sender_profile_seed.h"

#include <QHash>
#include <QString>
#include <memory>

namespace kavelin::whatsapp_numbers {

using namespace kavelin::workspace_inbox;

// Hands a workspace's active, configured WhatsApp numbers to the sender-profile colour cache, so
// the inbox badges show which number a conversation belongs to. Unforced refreshes of one
// workspace share the running one; a forced refresh runs beside it and the list that arrives
// last decides. Never throws: a failure answers false and the cache keeps what it had.
class KavelinWhatsappSenderProfileAdapter final {
public:
    explicit KavelinWhatsappSenderProfileAdapter(
        KavelinWhatsappService service = KavelinWhatsappService(),
        const KavelinSenderProfileColorTarget &target = kavelinSenderProfileColorCacheTarget());

    // True when the workspace's sender profiles were replaced.
    Task<bool> refresh(QString workspaceId, bool force = false);
    // Refreshes still running (tests).
    int running() const { return int(_running->size()); }

    // The sender profiles of a list: the active, configured numbers, in order.
    static QList<message::TeamInboxSenderProfileRecord> profilesOf(const QList<KavelinWhatsappConnection> &connections);

private:
    struct RunningRefresh {
        quint64 serial = 0;
        SharedCompletion<bool> done;
    };
    using Running = QHash<QString, RunningRefresh>;
    static Task<void> load(KavelinWhatsappService service, KavelinSenderProfileColorTarget target, QString workspaceId,
                           RunningRefresh refresh, std::shared_ptr<Running> running);

    KavelinWhatsappService _service;
    KavelinSenderProfileColorTarget _target;
    std::shared_ptr<Running> _running = std::make_shared<Running>();
    quint64 _serial = 0;
};

} // namespace kavelin::whatsapp_numbers
