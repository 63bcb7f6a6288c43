#pragma once

#include "plugin_api/app_lifecycle.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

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

namespace kavelin::mature_workspace {

using namespace kavelin::ui;

// Tells when the workspace's label catalog may have changed: a realtime channel of its own
// ("kavelin:label-catalog:<workspace>:<n>") on the workspace's invalidation row, whose new
// `catalog_revision` calls back; and a check every 30 s in the foreground that reads the revision
// and calls back whether it moved or not. Everything stops once another user is signed in.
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
    QString channelName() const { return _channelName; }
    const std::optional<QString> &lastRevision() const { return _lastRevision; }

private:
    bool sameUser() const;
    void stop();
    void schedule();
    Task<void> check(bool always);
    void noteRevision(const std::optional<QString> &revision, bool always);
    static Task<std::optional<QString>> readRevision(QPointer<supabase::SupabaseClient> client, QString workspaceId);

    QPointer<supabase::SupabaseClient> _client;
    QString _workspaceId;
    std::function<void()> _onChange;
    Clock &_clock;
    std::unique_ptr<ForegroundState> _foreground;
    std::shared_ptr<supabase::RealtimeChannel> _channel;
    QString _channelName;
    QString _userId;
    std::optional<QString> _lastRevision;
    Timer _timer;
    Subscription _authSubscription;
    bool _stopped = false;
};

} // namespace kavelin::mature_workspace
