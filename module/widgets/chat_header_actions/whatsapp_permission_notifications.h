#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "calls/whatsapp_permission_watch.h"
#include "plugin_api/subscription.h"
#include "runtime/clock/clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

struct WhatsAppPermissionNotificationsOptions {
    Clock *clock = nullptr;                                // none: the shared clock
    std::function<supabase::SupabaseClient *()> client;    // none: the application's
};

// Watches, while the screen it is attached to is visible, on top, in the foreground and not
// masked, which customers have just allowed WhatsApp calls, and tells the agent once per request
// with a snack bar that stays until closed; for one customer its action opens the calling dialog.
// One visible observer speaks for a user; the told requests are kept per user (at most 100).
class WhatsAppPermissionNotifications final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kTickMicros = 30'000'000;
    static constexpr int kStoredIds = 100;
    using Options = WhatsAppPermissionNotificationsOptions;

    explicit WhatsAppPermissionNotifications(QWidget *owner, Options options = {});
    ~WhatsAppPermissionNotifications() override;

    Task<void> tick();
    bool active() const;
    // A check of the watched requests is under way.
    bool checking() const { return _feedback.busy(); }
    // The preference key of a user's told requests.
    static QString storageKey(const QString &userId);
    // The snack bar's text for the new items.
    static QString announcement(const QList<WhatsAppPermissionWatchItem> &items);

private:
    static Task<void> tickOf(QPointer<WhatsAppPermissionNotifications> self);
    void openFor(const WhatsAppPermissionWatchItem &item, QPointer<supabase::SupabaseClient> client, QString userId);

    QPointer<QWidget> _owner;
    Options _options;
    Clock &_clock;
    WhatsAppPermissionFeedback _feedback;
    std::optional<QString> _lastUserId;
    Timer _timer;
    Subscription _privacySubscription;
};

} // namespace kavelin::message
