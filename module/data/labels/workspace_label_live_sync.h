#pragma once

#include "plugin_api/app_lifecycle.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "supabase/answer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace supabase {
class RealtimeChannel;
class SupabaseClient;
} // namespace supabase

namespace kavelin::ui {
class ForegroundState;
}

namespace kavelin::message {

// Tells when the workspace's label catalog may have changed: a realtime channel of its own
// ("kavelin:label-catalog:<workspace>:<n>") on the workspace's invalidation row, whose new
// numeric `catalog_revision` calls back when it moved; this client's own confirmed label writes
// for the workspace (LabelCatalogRevision's `mutated`); and a check every 30 s in the foreground
// that reads the revision and calls back whether it moved or not. A blank workspace id is
// resolved through the workspace labels repository; the id must be a UUID before it enters the
// channel's row filter. One revision read at a time. Everything stops once another user is
// signed in.
class WorkspaceLabelLiveSync final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kCheckIntervalMicros = seconds(30);
    static constexpr qint64 kReadTimeoutMicros = seconds(15);

    WorkspaceLabelLiveSync(supabase::SupabaseClient &client, QString workspaceId, std::function<void()> onChange,
                           std::shared_ptr<AppLifecycle> lifecycle, Clock &clock = Clock::shared(),
                           QObject *parent = nullptr);
    ~WorkspaceLabelLiveSync() override;

    // Never throws; nothing without a signed-in user.
    Task<void> start();
    void dispose();

    bool isStarted() const { return bool(_channel); }
    bool hasPendingCheck() const;
    bool isChecking() const { return _checking; }
    // The channel has told it is subscribed (and has called back for it once).
    bool isSubscribed() const { return _subscribed; }
    QString channelName() const { return _channelName; }
    const QString &workspaceId() const { return _workspaceId; }
    const std::optional<qint64> &lastRevision() const { return _lastRevision; }

    // A revision heard from the backend: only a number counts, and only when it moved.
    void acceptRevision(json::View value);
    // Reads the revision (in the foreground, one read at a time); `reconcile` calls back even
    // when it did not move.
    Task<void> check(bool reconcile = false);

private:
    bool sameUser() const;
    bool current() const;
    void stop();
    void changed();
    static Task<std::optional<supabase::Answer>> readRevision(QPointer<supabase::SupabaseClient> client, QString workspaceId);

    QPointer<supabase::SupabaseClient> _client;
    QString _workspaceId;
    std::function<void()> _onChange;
    Clock &_clock;
    std::unique_ptr<ui::ForegroundState> _foreground;
    std::shared_ptr<supabase::RealtimeChannel> _channel;
    QString _channelName;
    QString _userId;
    std::optional<qint64> _lastRevision;
    Timer _timer;
    Subscription _authSubscription;
    QMetaObject::Connection _mutations;
    bool _stopped = false;
    bool _checking = false;
    bool _subscribed = false;
};

} // namespace kavelin::message
