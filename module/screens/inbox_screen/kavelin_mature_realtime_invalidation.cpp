#include "inbox_screen/kavelin_mature_realtime_invalidation.h"

#include "inbox_screen/kavelin_mature_engine_inbox_data.h"
#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_inbox_coordinator.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "labels/label_catalog_revision.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/ids/uuid.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

#include <QPointer>
#include <atomic>

namespace kavelin::mature_workspace {

using namespace kavelin::services;

namespace realtime_invalidation {

// Distinct between live instances, so two screens or panels never share a channel.
quint64 nextInstanceNumber() {
    static std::atomic<quint64> counter{0};
    return ++counter;
}

const char *const kTables[] = {"kavelin_workspace_invalidation", "kavelin_conversation_labels", "messages",
                               "conversations"};

std::optional<Instant> instantOf(json::View record, std::string_view key) {
    const QString text = json::member(record, key).string();
    if (text.isEmpty()) return std::nullopt;
    return Instant::parseIso8601(text);
}

// The meta first (agents, labels, capabilities), then label views redraw with the new catalog.
Task<void> refreshCatalog(QPointer<KavelinMatureWorkspaceController> owner) {
    if (!owner || owner->disposed) co_return;
    co_await owner->refreshMeta();
    message::LabelCatalogRevision::installed();
}

} // namespace realtime_invalidation

std::optional<std::pair<QString, message::InboxRefreshRequest>> kavelinMatureRefreshRequestOf(
    const supabase::PostgresChangePayload &change) {
    const bool messages = change.table == QLatin1String("messages");
    if (!messages && change.table != QLatin1String("conversations")) return std::nullopt;
    const json::View record = change.type == QLatin1String("DELETE") ? change.oldRecord : change.record;
    const QString id = json::member(record, messages ? "conversation_id" : "id").string().trimmed();
    if (id.isEmpty()) return std::nullopt;
    message::InboxRefreshRequest request;
    request.reason = (messages ? QStringLiteral("msg_") : QStringLiteral("conv_")) + change.type.toLower();
    const QString channel = json::member(record, "channel").string().trimmed();
    if (!channel.isEmpty()) request.channel = channel;
    if (messages) {
        request.kind = QStringLiteral("message");
        request.requireHeader = false;
        request.requireMessages = true;
        request.latestMessageUpdatedAt = realtime_invalidation::instantOf(record, "updated_at");
        if (!request.latestMessageUpdatedAt) request.latestMessageUpdatedAt = realtime_invalidation::instantOf(record, "created_at");
    } else {
        request.conversationUpdatedAt = realtime_invalidation::instantOf(record, "updated_at");
    }
    return std::make_pair(id, request);
}

KavelinMatureRealtimeInvalidation::KavelinMatureRealtimeInvalidation(Reload reload, CanFlush canFlush,
                                                                     CatalogRefresh catalog, Clock &clock,
                                                                     QObject *parent)
    : QObject(parent), _reload(std::move(reload)), _canFlush(std::move(canFlush)), _catalog(std::move(catalog)),
      _clock(clock) {}

KavelinMatureRealtimeInvalidation::~KavelinMatureRealtimeInvalidation() { dispose(); }

void KavelinMatureRealtimeInvalidation::start(const QString &workspaceId, supabase::SupabaseClient *client) {
    if (_disposed || _channel) return;
    if (!client) client = SupabaseReady::clientOrNull();
    if (!client || !client->auth().currentSession()) return;
    // The id is spliced into the channel's row filters: a UUID or nothing.
    if (!uuid::isUuid(workspaceId.trimmed())) return;
    _client = client;
    QPointer self = this;
    if (_labelLiveSync)
        _liveSyncHandle = _labelLiveSync(*client, workspaceId, [self]() {
            if (self) self->invalidate(true);
        });
    const QString workspace = workspaceId.trimmed();
    _channelName = QStringLiteral("kavelin:inbox:%1:%2").arg(workspace).arg(realtime_invalidation::nextInstanceNumber());
    _channel = client->realtime().channel(_channelName);
    const QString filter = QStringLiteral("workspace_id=eq.%1").arg(workspace);
    for (const char *table : realtime_invalidation::kTables)
        _channel->onPostgresChanges(QStringLiteral("*"), QStringLiteral("chat"), QString::fromLatin1(table), filter,
                                    [self](const supabase::PostgresChangePayload &change) {
                                        if (!self) return;
                                        if (self->_rowChange) self->_rowChange(change);
                                        if (self) self->invalidate();
                                    });
    _channel->subscribe([self](supabase::ChannelStatus status, const QString &) {
        if (self && status == supabase::ChannelStatus::subscribed) self->invalidate();
    });
}

void KavelinMatureRealtimeInvalidation::invalidate(bool catalog) {
    if (_disposed) return;
    _dirty = true;
    if (catalog) _catalogDirty = true;
    notifyIdle();
}

void KavelinMatureRealtimeInvalidation::notifyIdle() {
    if (_disposed || !_dirty || _flushing || _flushTimer.isActive()) return;
    QPointer self = this;
    _flushTimer = _clock.singleShot(kFlushDelayMicros, [self]() {
        if (!self) return;
        self->_flushTimer = Timer();
        self->flush();
    });
}

Task<void> KavelinMatureRealtimeInvalidation::flush() {
    if (_disposed || _flushing) co_return;
    if (_canFlush && !_canFlush()) co_return; // dirty stays: the owner's next notifyIdle retries
    _flushing = true;
    _dirty = false;
    QPointer self = this;
    try {
        if (_catalogDirty) {
            _catalogDirty = false;
            if (_catalog) co_await _catalog();
        }
        if (!self) co_return;
        // The catalog's refresh may have let a load start: this reload waits for its end too.
        if (_canFlush && !_canFlush()) {
            _dirty = true;
            _flushing = false;
            co_return;
        }
        co_await _reload();
    } catch (...) {
        // The owner records its own load failures; a failed catalog refresh skips this reload.
    }
    if (!self) co_return;
    _flushing = false;
    notifyIdle();
}

void KavelinMatureRealtimeInvalidation::dispose() {
    if (_disposed) return;
    _disposed = true;
    _liveSyncHandle.reset();
    _dirty = false;
    _catalogDirty = false;
    _flushTimer.cancel();
    if (_channel && _client) {
        auto channel = std::move(_channel);
        auto removal = _client->realtime().removeChannel(channel); // never throws; runs to its end
        Q_UNUSED(removal);
    }
    _channel.reset();
}

std::unique_ptr<KavelinMatureRealtimeInvalidation> createKavelinMatureInboxRealtime(
    KavelinMatureWorkspaceController &controller, std::function<bool()> isIdle) {
    QPointer<KavelinMatureWorkspaceController> owner(&controller);
    auto reload = [owner]() -> Task<void> {
        if (!owner || owner->disposed) return []() -> Task<void> { co_return; }();
        // The stored message pages stay: this reload runs about every 30 s on an idle screen (the
        // label check), and a purge there made the open history write its unchanged page again
        // each time. What the reload finds changed purges them.
        owner->repository().clearWorkspaceReads(owner->workspaceId());
        return owner->load(true, KavelinMatureWorkspaceController::LoadOptions{.reconcileLoaded = true, .silent = true});
    };
    auto canFlush = [owner, isIdle = std::move(isIdle)]() {
        if (!owner || owner->disposed || owner->loading || owner->refreshing || owner->loadingMore) return false;
        // A silent load (the one after each accepted send) sets none of the flags above: dropping
        // the reads under it made it fail, and the flush's own reload was skipped beside it.
        if (owner->coordinator().loadGuard.activeLoads > 0) return false;
        return !isIdle || isIdle();
    };
    auto catalog = [owner]() { return realtime_invalidation::refreshCatalog(owner); };
    auto realtime = std::make_unique<KavelinMatureRealtimeInvalidation>(std::move(reload), std::move(canFlush),
                                                                        std::move(catalog), controller.clock());
    // A changed conversation is read again into the sync engine's windows (coalesced and
    // debounced there), so what the engine hands out next is current.
    realtime->setRowChangeListener([owner](const supabase::PostgresChangePayload &change) {
        if (!owner || owner->disposed) return;
        auto *engineData = dynamic_cast<KavelinMatureEngineInboxData *>(&owner->repository());
        if (!engineData) return;
        if (auto request = kavelinMatureRefreshRequestOf(change))
            engineData->engine().queueRefreshConversation(request->first, request->second);
    });
    return realtime;
}

} // namespace kavelin::mature_workspace
