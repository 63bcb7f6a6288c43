#pragma once

#include "inbox_sync/inbox_refresh_queue.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>


namespace supabase {
class RealtimeChannel;
class SupabaseClient;
struct PostgresChangePayload;
} // namespace supabase

namespace kavelin::mature_workspace {

class KavelinMatureWorkspaceController;

// Turns the backend's row changes of one workspace into reloads: one channel per workspace and
// instance ("kavelin:inbox:<workspace>:<n>") on the invalidation, label, message and
// conversation tables of schema "chat"; a burst of changes gives one reload 120 ms after the
// first, later when the owner is busy then (its next notifyIdle retries). The subscription's
// confirmation counts as a change, so what was missed before it (or while the channel rejoined
// after an error, which the client does by itself with back-off) is picked up.
class KavelinMatureRealtimeInvalidation final : public QObject {
    Q_OBJECT
public:
    using Reload = std::function<Task<void>()>;
    using CanFlush = std::function<bool()>;
    using CatalogRefresh = std::function<Task<void>()>;
    // Starts a label live sync beside the channel and hands back its handle (dropping the
    // handle stops it); `onChange` asks for a catalog refresh and a reload.
    using LabelLiveSyncStarter = std::function<std::shared_ptr<void>(supabase::SupabaseClient &client,
                                                                     const QString &workspaceId,
                                                                     std::function<void()> onChange)>;

    static constexpr qint64 kFlushDelayMicros = millis(120);

    explicit KavelinMatureRealtimeInvalidation(Reload reload, CanFlush canFlush = {}, CatalogRefresh catalog = {},
                                               Clock &clock = Clock::shared(), QObject *parent = nullptr);
    ~KavelinMatureRealtimeInvalidation() override;

    // Each row change of the channel, before it counts towards the reload (set before start).
    using RowChangeListener = std::function<void(const supabase::PostgresChangePayload &)>;
    void setRowChangeListener(RowChangeListener listener) { _rowChange = std::move(listener); }

    // Only the list's instance has one; the chat panel's refreshes the labels through nothing.
    void setLabelLiveSyncStarter(LabelLiveSyncStarter starter) { _labelLiveSync = std::move(starter); }

    // Opens the channel. Nothing when disposed, without a backend client (none given: the
    // process-wide one once ready) or without a signed-in user.
    void start(const QString &workspaceId, supabase::SupabaseClient *client = nullptr);
    void invalidate(bool catalog = false);
    void notifyIdle();
    void dispose();

    QString channelName() const { return _channelName; }
    bool isStarted() const { return bool(_channel); }
    bool isDirty() const { return _dirty; }
    bool isFlushing() const { return _flushing; }
    bool hasPendingFlush() const { return _flushTimer.isActive(); }
    bool hasPendingCatalogRefresh() const { return _catalogDirty; }
    bool isDisposed() const { return _disposed; }

private:
    Task<void> flush();

    Reload _reload;
    CanFlush _canFlush;
    CatalogRefresh _catalog;
    Clock &_clock;
    LabelLiveSyncStarter _labelLiveSync;
    RowChangeListener _rowChange;
    QPointer<supabase::SupabaseClient> _client;
    std::shared_ptr<supabase::RealtimeChannel> _channel;
    std::shared_ptr<void> _liveSyncHandle;
    QString _channelName;
    Timer _flushTimer;
    bool _dirty = false;
    bool _catalogDirty = false;
    bool _flushing = false;
    bool _disposed = false;
};

// The sync engine's refresh request for a row change of the conversations or messages table (the
// conversation id and what it asks for); none for another table or a row naming no conversation.
std::optional<std::pair<QString, message::InboxRefreshRequest>> kavelinMatureRefreshRequestOf(
    const supabase::PostgresChangePayload &change);

// The list's instance: a flush drops the workspace's cached reads and reloads the list silently
// over what is loaded; it waits while the list loads, refreshes or pages and while `isIdle` says
// no; a label-catalog change refreshes the meta first.
std::unique_ptr<KavelinMatureRealtimeInvalidation> createKavelinMatureInboxRealtime(
    KavelinMatureWorkspaceController &controller, std::function<bool()> isIdle);

} // namespace kavelin::mature_workspace
