#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "calls/whatsapp_calling_records.h"
#include "plugin_api/subscription.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

class WhatsAppCallingRepository;

// The last known call permission of each conversation for the signed-in user, one cache per
// backend client (it lives and dies with it): headers show it at once, and one read per
// conversation runs at a time. Emptied on sign-out and whenever another user is seen.
class WhatsAppCallStatusCache final : public QObject {
    Q_OBJECT
public:
    static constexpr int kCapacity = 256;

    static WhatsAppCallStatusCache *forClient(supabase::SupabaseClient *client);

    Task<WhatsAppCallPermission> refresh(std::shared_ptr<const WhatsAppCallingRepository> repository,
                                         std::optional<QString> workspaceId, QString conversationId);
    std::optional<WhatsAppCallPermission> peek(const std::optional<QString> &workspaceId, const QString &conversationId);
    void clear();
    int size() const { return int(_state->entries.size()); }

    struct State {
        QHash<QString, WhatsAppCallPermission> entries;
        QStringList order; // oldest first: the least recently used
        QHash<QString, std::shared_ptr<void>> inFlight;
        std::optional<QString> userId;
        quint64 epoch = 0;
        QPointer<supabase::SupabaseClient> client;
    };

private:
    explicit WhatsAppCallStatusCache(supabase::SupabaseClient *client);
    std::shared_ptr<State> _state = std::make_shared<State>();
    Subscription _auth;
};

} // namespace kavelin::message
