#pragma once

#include "notifications/kavelin_notification_event.h"
#include "notifications/kavelin_notification_preferences.h"
#include "runtime/clock/clock.h"

#include <QPointer>
#include <memory>

namespace supabase {
class RealtimeChannel;
class SupabaseClient;
}

namespace kavelin::notifications {

// The row read again under the signed-in user's rights, then projected by the server's preview
// function: what is shown never comes from the raw realtime row. None when the row is gone, names
// another conversation or the projection names another workspace; a failing read fails.
Task<std::optional<KavelinNotificationEvent>> loadKavelinAuthorizedNotification(QPointer<supabase::SupabaseClient> client,
                                                                                KavelinNotificationEvent event,
                                                                                Instant now);
Task<std::optional<KavelinNotificationEvent>> loadKavelinProjectedNotification(QPointer<supabase::SupabaseClient> client,
                                                                               Json map, Instant now);

// The realtime feed of the signed-in user's notification rows ("kavelin:notifications:<user>",
// inserts of `kavelin_notification.events` for that recipient): each row parsed, checked
// against the service's scope, read again and delivered. A flood of inserts waits in order:
// at most `maxReReadsInFlight` rows are read again at once, and the inserts of one row (the
// same event id, waiting, in flight or among the last ones read) are merged into one.
class KavelinRealtimeNotificationService final {
public:
    using Deliver = std::function<Task<void>(KavelinNotificationEvent event)>;

    KavelinRealtimeNotificationService(KavelinNotificationBackend backend, Clock &clock);
    ~KavelinRealtimeNotificationService();

    // "subscribed", "subscription_deferred", "session_unavailable" or "workspace_unavailable".
    Task<QString> start(Deliver deliver, QStringList workspaceIds);
    Task<void> stop();

    KavelinNotificationSessionScope &scope() { return *_scope; }
    bool hasChannel() const { return bool(_channel); }

    static constexpr qint64 firstStatusWaitMicros = 5LL * 1000 * 1000;
    static constexpr qint64 removeWaitMicros = 2LL * 1000 * 1000;
    static constexpr int maxReReadsInFlight = 4;
    static constexpr int rememberedReads = 1024;

    // Re-reads under way and rows waiting for one.
    int reReadsInFlight() const;
    int reReadsWaiting() const;

    struct ReReads;

private:
    void handleInsert(json::View record, quint64 generation);

    KavelinNotificationBackend _backend;
    Clock &_clock;
    std::shared_ptr<KavelinNotificationSessionScope> _scope;
    std::shared_ptr<supabase::RealtimeChannel> _channel;
    Deliver _deliver;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    std::shared_ptr<ReReads> _reReads;
};

} // namespace kavelin::notifications
