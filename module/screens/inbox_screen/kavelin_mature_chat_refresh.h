#pragma once

#include "inbox_screen/kavelin_mature_lifecycle_poller.h"
#include "inbox_screen/kavelin_mature_realtime_invalidation.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::mature_workspace {

// Where the chat refresh takes the lifecycle, time and the backend client from.
struct KavelinMatureChatRefreshEnvironment {
    std::shared_ptr<AppLifecycle> lifecycle = KavelinMatureLifecyclePoller::hostLifecycle();
    Clock *clock = &Clock::shared();
    supabase::SupabaseClient *client = nullptr; // none: the process-wide client once ready
};

// What keeps the open conversation current: a 6 s foreground poller and a realtime channel of
// the workspace of its own. Both only ask; the run action (the panel's silent reload) runs at
// most once at a time and never beside one of the panel's latest loads. Requests made
// meanwhile collapse into one, run by notifyIdle when the panel's load ends.
class KavelinMatureChatRefresh final : public QObject {
    Q_OBJECT
public:
    using MayRun = std::function<bool()>;
    using Run = std::function<Task<void>()>;

    using Environment = KavelinMatureChatRefreshEnvironment;

    KavelinMatureChatRefresh(MayRun mayRun, Run run, Environment environment = {}, QObject *parent = nullptr);
    ~KavelinMatureChatRefresh() override;

    // A new realtime channel only when the workspace changed; then the poller starts, or, when
    // `interval` is given, restarts with a fresh 6 s wait.
    void start(const QString &workspaceId, std::optional<qint64> interval = std::nullopt);
    Task<void> request();
    void notifyIdle();
    void dispose();

    bool isPending() const { return _pending; }
    bool isRunning() const { return _running; }
    KavelinMatureLifecyclePoller &poller() { return *_poller; }
    KavelinMatureRealtimeInvalidation *realtime() const { return _realtime.get(); }

private:
    MayRun _mayRun;
    Run _run;
    Environment _environment;
    std::unique_ptr<KavelinMatureLifecyclePoller> _poller;
    std::unique_ptr<KavelinMatureRealtimeInvalidation> _realtime;
    std::optional<QString> _workspaceId;
    bool _pending = false;
    bool _running = false;
    bool _disposed = false;
};

} // namespace kavelin::mature_workspace
