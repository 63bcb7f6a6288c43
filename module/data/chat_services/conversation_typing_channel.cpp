/*
 * Shares one realtime channel per client and conversation, and keeps the list of peers who are
 * typing from the broadcasts it receives. Outgoing signals are throttled; incoming ones add,
 * refresh or remove a peer, then rearm a single expiry timer. Both receipt and expiry compare the
 * visible names before and after, so listeners hear only of real changes. The channel closes
 * itself when its last holder lets go, first telling the peers if a typing signal was still
 * standing.
 */
#include "chat_services/conversation_typing_channel.h"

#include "runtime/async/task.h"
#include "app_services/realtime_safety.h"
#include "supabase/auth_client.h"
#include "supabase/realtime_channel.h"
#include "supabase/realtime_client.h"
#include "supabase/supabase_client.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kavelin::message {

namespace {

// The channels held now, by client and conversation; an entry lives while a screen holds it.
QHash<QString, std::weak_ptr<ConversationTypingChannel>> &registry() {
    // Weak pointers, so the registry itself does not keep a channel open.
    static QHash<QString, std::weak_ptr<ConversationTypingChannel>> channels;
    return channels;
}

// The client's address is part of the key, so the same conversation under two clients gets two
// channels: address 0x1f and id "c1" give "1f|c1".
QString registryKey(const supabase::SupabaseClient *client, const QString &conversationId) {
    return QString::number(quintptr(client), 16) + QLatin1Char('|') + conversationId;
}

// The callers here do not wait for the result, so a failed send has to be caught inside.
Task<void> quietly(Task<supabase::RealtimeSendResult> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        // A lost typing signal only leaves the peer's line to expire on its own.
    }
}

// A peer's name is shown as given, but never as more than a short line.
constexpr int kMaxNameLength = 80;

} // namespace

std::shared_ptr<ConversationTypingChannel> ConversationTypingChannel::forConversation(
    supabase::SupabaseClient *client, Clock &clock, const QString &conversationId, std::function<QString()> ownUserId) {
    const QString id = conversationId.trimmed();
    if (!client || id.isEmpty()) return nullptr;
    const QString key = registryKey(client, id);
    // A shared channel keeps the `ownUserId` of whoever created it; the one passed by a later
    // caller is not used.
    if (auto existing = registry().value(key).lock()) return existing;
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<ConversationTypingChannel> created(
        new ConversationTypingChannel(client, clock, id, std::move(ownUserId)));
    // Also replaces an expired entry left under the same key.
    registry().insert(key, created);
    return created;
}

ConversationTypingChannel::ConversationTypingChannel(supabase::SupabaseClient *client, Clock &clock,
                                                     QString conversationId, std::function<QString()> ownUserId)
    : _clientGuard(client), _client(client), _clock(clock), _conversationId(std::move(conversationId)),
      _ownUserId(std::move(ownUserId)) {
    supabase::RealtimeChannelConfig config;
    config.isPrivate = true; // the backend lets only the workspace's agents join
    _channel = _client->realtime().channel(topicFor(_conversationId), config);
    // The listener holds a guarded pointer because a broadcast may arrive after this object is
    // gone. It is attached before subscribing so that no early signal is missed.
    QPointer<ConversationTypingChannel> self(this);
    _channel->onBroadcast(QString::fromLatin1(kEvent), [self](const Json &payload) {
        if (self) self->receive(payload);
    });
    _channel->subscribe();
}

ConversationTypingChannel::~ConversationTypingChannel() {
    const QString key = registryKey(_client, _conversationId);
    // A live entry under this key belongs to a newer channel and must stay.
    if (registry().value(key).expired()) registry().remove(key);
    if (!_clientGuard || !_channel) return;
    // The peers drop our line at once instead of waiting for it to expire.
    if (_announced)
        quietly(_channel->sendBroadcast(QString::fromLatin1(kEvent),
                                        Json{{"conversation_id", _conversationId.toStdString()},
                                             {"user_id", ownUserId().toStdString()},
                                             {"typing", false}}));
    services::RealtimeSafety::safeRemoveChannel(_client->realtime(), _channel, QStringLiteral("typing_channel"));
}

// A supplied function has the last word, even when it answers with an empty id; the session is
// read only without one.
QString ConversationTypingChannel::ownUserId() const {
    if (_ownUserId) return _ownUserId();
    if (!_clientGuard) return {};
    const std::optional<Json> user = _client->auth().currentUser();
    return user ? json::string(json::member(*user, "id")) : QString();
}

QString ConversationTypingChannel::ownName() const {
    if (!_clientGuard) return {};
    const std::optional<Json> user = _client->auth().currentUser();
    if (!user) return {};
    // `meta` refers into `user`, which must therefore stay alive through the loop.
    const Json &meta = json::member(*user, "user_metadata");
    for (const char *key : {"display_name", "full_name", "name"}) {
        const QString value = json::string(json::member(meta, key)).trimmed();
        if (!value.isEmpty()) return value;
    }
    return {};
}

// The hash has no stable order, so the names are sorted by the number each peer got on starting.
QStringList ConversationTypingChannel::names() const {
    QList<const Typist *> ordered;
    for (const Typist &typist : _typists) ordered.append(&typist);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Typist *a, const Typist *b) { return a->order < b->order; });
    QStringList result;
    for (const Typist *typist : ordered) result.append(typist->name);
    return result;
}

void ConversationTypingChannel::announce(bool typing, const QString &name) {
    if (!_clientGuard || !_channel) return;
    const qint64 now = _clock.monotonicMicros();
    // With the 3 second limit, a signal sent at 0 s silences one at 2 s, and one at 3 s goes out
    // again. That is shorter than the 6 seconds a name stays listed, so steady typing keeps the
    // line alive. After a stop, `_announced` is false and a new start goes out at once.
    if (typing && _announced && now - _lastAnnounceMicros < kRepeatMicros) return;
    if (!typing && !_announced) return;
    _announced = typing;
    _lastAnnounceMicros = now;
    Json payload{{"conversation_id", _conversationId.toStdString()},
                 {"user_id", ownUserId().toStdString()},
                 {"typing", typing}};
    if (typing) payload["name"] = (name.trimmed().isEmpty() ? ownName() : name.trimmed()).left(kMaxNameLength).toStdString();
    quietly(_channel->sendBroadcast(QString::fromLatin1(kEvent), payload));
}

void ConversationTypingChannel::receive(const Json &payload) {
    if (!payload.is_object()) return;
    // Another conversation's signal, or one without a sender, changes nothing.
    if (json::string(json::member(payload, "conversation_id")).trimmed() != _conversationId) return;
    const QString userId = json::string(json::member(payload, "user_id")).trimmed();
    if (userId.isEmpty() || userId == ownUserId()) return;
    // Only a JSON true counts as typing; a missing field or the string "true" is taken as a stop.
    const bool typing = json::member(payload, "typing") == Json(true);
    const QStringList before = names();
    if (!typing) {
        _typists.remove(userId);
    } else {
        const qint64 now = _clock.monotonicMicros();
        // Asked before the subscript below, which inserts the peer. A known peer keeps its number,
        // so repeated signals do not reorder the names; one who stopped and starts again goes to
        // the end.
        const bool known = _typists.contains(userId);
        Typist &typist = _typists[userId];
        if (!known) typist.order = ++_nextOrder;
        typist.lastMicros = now;
        typist.name = json::string(json::member(payload, "name")).left(kMaxNameLength);
    }
    scheduleExpiry();
    if (names() != before) emit namesChanged();
}

// One timer serves all peers, set for the one heard from longest ago. It is cancelled first, so an
// earlier deadline cannot linger.
void ConversationTypingChannel::scheduleExpiry() {
    _expiry.cancel();
    if (_typists.isEmpty()) return;
    qint64 oldest = std::numeric_limits<qint64>::max();
    for (const Typist &typist : std::as_const(_typists)) oldest = std::min(oldest, typist.lastMicros);
    // With signals at 1 s and 4 s and the clock at 4 s, the wait is 1 + 6 - 4 = 3 s. A deadline
    // already past gives 0 rather than a negative wait.
    const qint64 wait = std::max<qint64>(0, oldest + kExpiryMicros - _clock.monotonicMicros());
    QPointer<ConversationTypingChannel> self(this);
    _expiry = _clock.singleShot(wait, [self]() {
        if (self) self->expire();
    });
}

void ConversationTypingChannel::expire() {
    const qint64 now = _clock.monotonicMicros();
    const QStringList before = names();
    // erase returns the next entry, so the loop must not advance again after a removal. The
    // comparison includes equality because the timer is set for exactly that moment.
    for (auto it = _typists.begin(); it != _typists.end();)
        it = now - it->lastMicros >= kExpiryMicros ? _typists.erase(it) : std::next(it);
    scheduleExpiry();
    if (names() != before) emit namesChanged();
}

} // namespace kavelin::message
