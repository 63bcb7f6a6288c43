#include "notifications/kavelin_realtime_notification_service.h"

#include "runtime/async/shared_completion.h"
#include "runtime/async/timeout.h"
#include "supabase/supabase_client.h"

#include <QHash>
#include <QSet>
#include <deque>

namespace kavelin::notifications {

// The rows waiting for their re-read, in the order they came, and the ones under way; shared
// with the reads themselves, which outlive the service when it goes first.
struct KavelinRealtimeNotificationService::ReReads {
    struct Item {
        KavelinNotificationEvent event;
        quint64 generation = 0;
        Instant now;
        QPointer<supabase::SupabaseClient> client;
        Deliver deliver;
    };
    std::shared_ptr<KavelinNotificationSessionScope> scope;
    std::deque<Item> waiting;
    QSet<QString> known; // event ids waiting or in flight
    QSet<QString> finished;
    std::deque<QString> finishedOrder;
    int inFlight = 0;
    bool pumping = false;

    void remember(const QString &id) {
        known.remove(id);
        if (finished.contains(id)) return;
        finished.insert(id);
        finishedOrder.push_back(id);
        while (int(finishedOrder.size()) > rememberedReads) {
            finished.remove(finishedOrder.front());
            finishedOrder.pop_front();
        }
    }
};

namespace {

const QString kNotificationSchema = QStringLiteral("kavelin_notification");
const QString kNotificationTable = QStringLiteral("events");
const QString kNotificationColumns = QStringLiteral("id,workspace_id,conversation_id,recipient_user_id,payload_safe,created_at");

Json withNotificationProduct(Json map) {
    map["product"] = kNotificationProduct;
    return map;
}

// The preview's object, or absent.
json::View unwrapNotificationPreview(json::View answer) {
    if (answer.isObject()) {
        json::View inner = answer["row"];
        if (inner.isNull()) inner = answer["data"];
        return inner.isObject() ? inner : answer;
    }
    if (answer.isArray() && answer.size() == 1 && (*answer.items().begin()).isObject()) return *answer.items().begin();
    return {};
}

Task<void> removeNotificationChannel(QPointer<supabase::SupabaseClient> client, std::shared_ptr<supabase::RealtimeChannel> channel) {
    if (!client) co_return;
    co_await client->realtime().removeChannel(std::move(channel));
}

} // namespace

Task<std::optional<KavelinNotificationEvent>> loadKavelinProjectedNotification(QPointer<supabase::SupabaseClient> client,
                                                                               Json map, Instant now) {
    const auto base = KavelinNotificationEvent::tryParse(map, now);
    if (!base || !client) co_return std::nullopt;
    supabase::RpcOptions options;
    options.schema = QStringLiteral("chat");
    Json params = Json::object();
    params["p_workspace_id"] = base->workspaceId;
    params["p_conversation_id"] = base->conversationId;
    const supabase::Answer answer = co_await client->rpcAnswer(QStringLiteral("kavelin_notification_preview_v3"), params, options);
    const json::View preview = unwrapNotificationPreview(answer.value);
    if (!preview.isObject() || preview.empty()) co_return std::nullopt;
    for (const char *key : {"workspace_id", "kavelin_workspace_id", "confidential_client_workspace_id"}) {
        const json::View value = preview[key];
        if (value.isNull()) continue;
        const QString text = (value.isString() ? value.string() : QString::fromUtf8(json::dump(value))).trimmed();
        if (!text.isEmpty() && text != base->workspaceId) co_return std::nullopt;
    }
    // The event is the preview with the event's own keys written over it.
    Json merged = preview.toJson();
    merged["family"] = kNotificationFamily;
    merged["event_id"] = base->eventId;
    merged["workspace_id"] = base->workspaceId;
    merged["conversation_id"] = base->conversationId;
    merged["recipient_user_id"] = base->recipientUserId ? Json(*base->recipientUserId) : Json();
    merged["product"] = base->product ? Json(*base->product) : Json();
    merged["created_at"] = base->createdAt.toIsoUtcMicros();
    if (base->channel) merged["channel"] = *base->channel;
    if (base->senderUserId) merged["sender_user_id"] = *base->senderUserId;
    const json::View previewText = preview["preview"];
    merged["preview"] = (previewText.isNull() ? preview["body"] : previewText).toJson();
    // Only the projection's own keys may fill the texts: none of the row's.
    merged.erase("payload_safe");
    co_return KavelinNotificationEvent::tryParse(merged, now);
}

Task<std::optional<KavelinNotificationEvent>> loadKavelinAuthorizedNotification(QPointer<supabase::SupabaseClient> client,
                                                                                KavelinNotificationEvent event,
                                                                                Instant now) {
    if (event.product != QString::fromLatin1(kNotificationProduct) || !event.recipientUserId || !client)
        co_return std::nullopt;
    supabase::QueryBuilder query = client->from(kNotificationTable);
    query.schema(kNotificationSchema)
        .select(kNotificationColumns)
        .eq(QStringLiteral("id"), event.eventId)
        .eq(QStringLiteral("workspace_id"), event.workspaceId)
        .eq(QStringLiteral("recipient_user_id"), *event.recipientUserId)
        .maybeSingle();
    const supabase::QueryAnswer result = co_await query.executeAnswer();
    const json::View row = result.rows.value;
    if (!row.isObject()) co_return std::nullopt;
    const json::View conversation = row["conversation_id"];
    if (!conversation.isString() || conversation.string() != event.conversationId) co_return std::nullopt;
    // The row becomes the event's map, its product written in.
    co_return co_await loadKavelinProjectedNotification(client, withNotificationProduct(row.toJson()), now);
}

KavelinRealtimeNotificationService::KavelinRealtimeNotificationService(KavelinNotificationBackend backend, Clock &clock)
    : _backend(std::move(backend)), _clock(clock),
      _scope(std::make_shared<KavelinNotificationSessionScope>([backend = _backend]() { return backend.userId(); })),
      _reReads(std::make_shared<ReReads>()) {
    _reReads->scope = _scope;
}

KavelinRealtimeNotificationService::~KavelinRealtimeNotificationService() {
    *_alive = false;
    // Reads still under way outlive the service: they deliver nothing, and nothing waits.
    _scope->revoke();
    _reReads->waiting.clear();
}

Task<QString> KavelinRealtimeNotificationService::start(Deliver deliver, QStringList workspaceIds) {
    const std::optional<QString> before = _backend.userId();
    co_await stop();
    if (_backend.userId() != before) co_return QStringLiteral("session_unavailable");
    QSet<QString> set;
    for (const QString &id : workspaceIds)
        if (!id.trimmed().isEmpty()) set.insert(id.trimmed());
    if (set.isEmpty()) co_return QStringLiteral("workspace_unavailable");
    QPointer<supabase::SupabaseClient> client = _backend.clientOrNull();
    const std::optional<QString> user = _backend.userId();
    if (!client || !user || user->isEmpty()) co_return QStringLiteral("session_unavailable");
    const quint64 generation = _scope->bind(user, set);
    _deliver = std::move(deliver);
    SharedCompletion<QString> first;
    try {
        _channel = client->realtime().channel(QStringLiteral("kavelin:notifications:") + *user);
        std::weak_ptr<bool> alive = _alive;
        _channel->onPostgresChanges(QStringLiteral("INSERT"), kNotificationSchema, kNotificationTable,
                                    QStringLiteral("recipient_user_id=eq.") + *user,
                                    [this, alive, generation](const supabase::PostgresChangePayload &change) {
                                        if (alive.lock()) handleInsert(change.record, generation);
                                    });
        _channel->subscribe([first](supabase::ChannelStatus status, const QString &) mutable {
            first.complete(status == supabase::ChannelStatus::subscribed ? QStringLiteral("subscribed")
                                                                         : QStringLiteral("subscription_deferred"));
        });
    } catch (const std::exception &) {
        co_return QStringLiteral("subscription_deferred");
    }
    Timer wait = _clock.singleShot(firstStatusWaitMicros, [first]() mutable {
        first.complete(QStringLiteral("subscription_deferred"));
    });
    co_return co_await first;
}

namespace {

using NotificationReReads = KavelinRealtimeNotificationService::ReReads;

void pumpNotificationReReads(std::shared_ptr<NotificationReReads> reads);

Task<void> runNotificationReRead(std::shared_ptr<NotificationReReads> reads, NotificationReReads::Item item) {
    const QString id = item.event.eventId;
    try {
        QPointer<supabase::SupabaseClient> client = item.client;
        const KavelinNotificationEvent event = item.event;
        const Instant now = item.now;
        std::function<Task<std::optional<KavelinNotificationEvent>>()> loader = [client, event, now]() {
            return loadKavelinAuthorizedNotification(client, event, now);
        };
        const auto projected = co_await reads->scope->resolve(item.event, loader);
        if (projected && reads->scope->allows(*projected, item.generation) && item.deliver)
            co_await item.deliver(*projected);
    } catch (...) {
        // A failed re-read or delivery shows nothing; the next row goes on.
    }
    --reads->inFlight;
    reads->remember(id);
    pumpNotificationReReads(reads);
}

void pumpNotificationReReads(std::shared_ptr<NotificationReReads> reads) {
    // A read that ends at once starts the next from here, never from inside itself.
    if (reads->pumping) return;
    reads->pumping = true;
    while (reads->inFlight < KavelinRealtimeNotificationService::maxReReadsInFlight && !reads->waiting.empty()) {
        NotificationReReads::Item item = std::move(reads->waiting.front());
        reads->waiting.pop_front();
        if (!reads->scope->isCurrent(item.generation)) {
            reads->known.remove(item.event.eventId);
            continue;
        }
        ++reads->inFlight;
        runNotificationReRead(reads, std::move(item));
    }
    reads->pumping = false;
}

} // namespace

int KavelinRealtimeNotificationService::reReadsInFlight() const {
    return _reReads->inFlight;
}

int KavelinRealtimeNotificationService::reReadsWaiting() const {
    return int(_reReads->waiting.size());
}

void KavelinRealtimeNotificationService::handleInsert(json::View record, quint64 generation) {
    // Read where the frame lies; the row counts as this product's whatever it names (the map the
    // feed parses has its product set), which decides nothing else of the parse.
    auto event = KavelinNotificationEvent::tryParse(record, _clock.now());
    if (!event) return;
    event->product = QString::fromLatin1(kNotificationProduct);
    if (!_scope->allows(*event, generation)) return;
    // Another insert of a row already waiting, under way or just read is the same notification.
    if (_reReads->known.contains(event->eventId) || _reReads->finished.contains(event->eventId)) return;
    _reReads->known.insert(event->eventId);
    // What is shown comes from the re-read alone: a waiting row keeps what the re-read asks by,
    // never the texts its insert carried, so that a flood waits in the size of its ids.
    event->preview.reset();
    event->contactPhone.reset();
    event->contactName.reset();
    _reReads->waiting.push_back(ReReads::Item{*std::move(event), generation, _clock.now(), _backend.clientOrNull(), _deliver});
    pumpNotificationReReads(_reReads);
}

Task<void> KavelinRealtimeNotificationService::stop() {
    _scope->revoke();
    // What waits belongs to the ended scope; reads under way deliver nothing once they end.
    for (const ReReads::Item &item : _reReads->waiting) _reReads->known.remove(item.event.eventId);
    _reReads->waiting.clear();
    std::shared_ptr<supabase::RealtimeChannel> channel = std::move(_channel);
    _channel.reset();
    QPointer<supabase::SupabaseClient> client = _backend.clientOrNull();
    if (!channel || !client) co_return;
    auto removal = [client, channel](AbortSignal) { return removeNotificationChannel(client, channel); };
    try {
        co_await withTimeout<void>(_clock, removeWaitMicros, removal, QStringLiteral("notifications:remove-channel"));
    } catch (const std::exception &) {
        // A removal that hangs is abandoned; the scope already drops the old channel's rows.
    }
}

} // namespace kavelin::notifications
