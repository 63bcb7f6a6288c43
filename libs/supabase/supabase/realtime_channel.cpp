/*
 * Keeps one topic joined over the client's shared socket, routes its frames to listeners and
 * matches its pushes with their replies. _state says where the channel stands, while _wantJoined
 * holds what the caller asked for and decides whether a failure leads to another join. A join
 * carries a fresh reference that marks the frames belonging to it. Pushes made before the join is
 * accepted wait in _buffer, sent ones that expect a reply wait in _awaitingReply, and settle()
 * completes both kinds. Callbacks may call back into the channel, so lists are copied or moved out
 * before they are walked.
 */
#include "supabase/realtime_channel.h"

#include "runtime/diagnostics/debug_log.h"
#include "supabase/realtime_client.h"

#include <array>
#include <utility>

namespace supabase {
namespace {

const QString kChannelTag = QStringLiteral("[Realtime]");

// A server's reason is read in a line; it is cut before it reaches the log or a listener.
constexpr qsizetype kMaxReasonLength = 200;

// A text of 250 characters comes out as its first 200 plus the ellipsis; one of exactly 200 is
// left alone.
QString shortReason(const QString &text) {
    return text.size() > kMaxReasonLength ? text.left(kMaxReasonLength) + QStringLiteral("…") : text;
}

// The waits between two join attempts of one channel.
constexpr std::array<qint64, 4> kRejoinDelays{seconds(1), seconds(2), seconds(5), seconds(10)};

// "timeout" is the status this channel's own timers settle a push with. Any unknown status counts
// as an error.
RealtimeSendResult toSendResult(const QString &status) {
    if (status == QLatin1String("ok")) return RealtimeSendResult::ok;
    if (status == QLatin1String("timeout")) return RealtimeSendResult::timedOut;
    return RealtimeSendResult::error;
}

// The completion is taken by value, so the coroutine can still read the reply after the push
// itself has been released.
template<typename Reply>
Task<RealtimeSendResult> awaitSendResult(SharedCompletion<Reply> done) {
    const Reply reply = co_await done;
    co_return toSendResult(reply.status);
}

// Ids are compared as JSON values, so their type does not matter here. Anything but an array
// contains no id.
bool containsId(json::View ids, const Json &id) {
    if (!ids.isArray()) return false;
    for (const json::View candidate : ids.items())
        if (candidate.toJson() == id) return true;
    return false;
}

// Static because parseChange() hands out views of it; a view of a local object would dangle once
// the function returned.
const Json &emptyRecord() {
    static const Json empty = Json::object();
    return empty;
}

PostgresChangePayload parseChange(json::View data) {
    PostgresChangePayload change;
    change.type = data.member("type").string(data.member("eventType").string());
    change.schema = data.member("schema").string();
    change.table = data.member("table").string();
    // A record that is missing or not an object becomes an empty object, so listeners can look up
    // members without testing for null first.
    for (const auto &[key, target] : {std::pair{"record", &change.record}, std::pair{"old_record", &change.oldRecord}}) {
        const json::View found = data.member(key);
        *target = found.isObject() ? found : json::View(emptyRecord());
    }
    const QString timestamp = data.member("commit_timestamp").string();
    // A timestamp without an offset is read as UTC. An absent one leaves the field at its default.
    if (!timestamp.isEmpty())
        change.commitTimestamp = Instant::parseIso8601(timestamp, Instant::MissingOffset::utc);
    return change;
}

} // namespace

RealtimeChannel::RealtimeChannel(Passkey, RealtimeClient &client, QString topic, RealtimeChannelConfig config,
                                 Clock &clock)
    : _client(&client), _clock(clock), _topic(std::move(topic)), _config(std::move(config)) {}

RealtimeChannel::~RealtimeChannel() {
    // Settles what is still waiting, so that a coroutine awaiting a send result gets an error and
    // does not wait forever.
    failAll();
}

// Runs one listener and keeps its exception from reaching the caller, so the other listeners still
// get the event. The failure goes to the status callback as channelError, but the channel's state
// does not change.
template<typename Callback, typename... Args>
void RealtimeChannel::invokeListener(const Callback &callback, const Args &...args) {
    if (!callback) return;
    QString failure;
    try {
        callback(args...);
        return;
    } catch (const std::exception &error) {
        failure = QStringLiteral("listener failed: ") + QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("listener failed");
    }
    debuglog::write(kChannelTag, QStringLiteral("listener failed"), {{QStringLiteral("topic"), _topic}});
    report(ChannelStatus::channelError, failure);
}

RealtimeChannel &RealtimeChannel::onPostgresChanges(const QString &event, const QString &schema,
                                                    const QString &table, const QString &filter,
                                                    PostgresCallback callback) {
    // The server id stays null until a join reply assigns one. A binding added while joined is not
    // part of the accepted join, so it receives nothing before the next one.
    _postgresBindings.push_back({event, schema, table, filter, std::move(callback), nullptr});
    return *this;
}

RealtimeChannel &RealtimeChannel::onBroadcast(const QString &event, BroadcastCallback callback) {
    _broadcastBindings.push_back({event, std::move(callback)});
    return *this;
}

RealtimeChannel &RealtimeChannel::onPresenceSync(PresenceSyncCallback callback) {
    _presenceSync.push_back(std::move(callback));
    return *this;
}

RealtimeChannel &RealtimeChannel::onPresenceJoin(PresenceChangeCallback callback) {
    _presenceJoin.push_back(std::move(callback));
    return *this;
}

RealtimeChannel &RealtimeChannel::onPresenceLeave(PresenceChangeCallback callback) {
    _presenceLeave.push_back(std::move(callback));
    return *this;
}

void RealtimeChannel::subscribe(StatusCallback statusCallback) {
    // An empty callback keeps the one given earlier.
    if (statusCallback) _statusCallback = std::move(statusCallback);
    if (!_client) {
        report(ChannelStatus::channelError, QStringLiteral("channel removed from its client"));
        return;
    }
    // A second subscribe() starts no second join. If the channel is joined the caller is told at
    // once; if it is still joining, the reply to that join will report.
    if (_wantJoined) {
        if (_state == ChannelState::joined) report(ChannelStatus::subscribed, {});
        return;
    }
    _wantJoined = true;
    _rejoinAttempts = 0;
    beginJoin();
}

void RealtimeChannel::beginJoin() {
    setState(ChannelState::joining);
    std::weak_ptr<RealtimeChannel> weak = weak_from_this();
    // The timer starts before the socket is known to be open, so the limit also covers the time
    // spent connecting. The weak pointer lets the channel be destroyed while the timer is pending.
    _joinTimer = _clock.singleShot(kPushTimeoutMicros, [weak]() {
        if (auto self = weak.lock()) self->joinTimedOut();
    });
    if (_client->isOpen())
        sendJoin();
    else
        _client->ensureConnecting();
}

Json RealtimeChannel::joinPayload() const {
    Json postgres = Json::array();
    for (const auto &binding : _postgresBindings) {
        Json entry = {{"event", binding.event}, {"schema", binding.schema}, {"table", binding.table}};
        // The filter is left out when empty. assignServerIds() later compares the same four fields
        // with the server's answer.
        if (!binding.filter.isEmpty()) entry["filter"] = binding.filter;
        postgres.push_back(std::move(entry));
    }
    Json config = {
        {"broadcast", {{"ack", _config.broadcastAck}, {"self", _config.broadcastSelf}}},
        {"presence", {{"key", _config.presenceKey}}},
        {"postgres_changes", std::move(postgres)},
        {"private", _config.isPrivate},
    };
    Json payload = {{"config", std::move(config)}};
    // Read anew for each join, so a rejoin carries the client's current token.
    if (!_client->accessToken().isEmpty()) payload["access_token"] = _client->accessToken();
    return payload;
}

void RealtimeChannel::sendJoin() {
    // One reference serves as both the message's ref and its join ref: handle() knows the reply by
    // the first and drops frames of older joins by the second.
    _joinRef = _client->makeRef();
    // Kept so that a refusal names the token that was sent, even if the client has received a
    // newer one since.
    _sentToken = _client->accessToken();
    _client->send({_topic, QString::fromLatin1(realtime_event::join), joinPayload(), _joinRef, _joinRef});
}

void RealtimeChannel::joinTimedOut() {
    if (_state != ChannelState::joining) return;
    debuglog::write(kChannelTag, QStringLiteral("join timed out"), {{QStringLiteral("topic"), _topic}});
    setState(ChannelState::timedOut);
    // The server may still take the late join; tell it to forget it before we try again.
    sendLeaveQuietly();
    // The callback runs before the rejoin is planned, so if it has ended the subscription,
    // scheduleRejoin() sees _wantJoined cleared and does nothing.
    report(ChannelStatus::timedOut, QStringLiteral("join timed out"));
    scheduleRejoin();
}

// Ends the joining phase in one of three ways: refused, which is tried again later; accepted with
// bindings that do not match, which is final; or joined.
void RealtimeChannel::handleJoinReply(const QString &status, const Json &response) {
    _joinTimer.cancel();
    if (status != QLatin1String("ok")) {
        setState(ChannelState::errored);
        QString reason = shortReason(json::string(json::member(response, "reason")));
        if (reason.isEmpty()) reason = QStringLiteral("join refused");
        debuglog::write(kChannelTag, QStringLiteral("join refused"), {{QStringLiteral("topic"), _topic}, {QStringLiteral("reason"), reason}});
        reportIfTokenRefused(reason);
        report(ChannelStatus::channelError, reason);
        scheduleRejoin();
        return;
    }
    if (!assignServerIds(json::member(response, "postgres_changes"))) {
        // Events could not be routed to the right listener: refuse for good rather than guess.
        _wantJoined = false;
        // With _wantJoined already cleared no rejoin follows. The server did accept the join, so
        // it is sent a leave, and buffered pushes are failed because no join will come to send
        // them.
        setState(ChannelState::errored);
        sendLeaveQuietly();
        failAll();
        report(ChannelStatus::channelError,
               QStringLiteral("mismatch between server and client bindings for postgres changes"));
        return;
    }
    // Has to come before the pushes below: startPush() and flushBuffer() send only in the joined
    // state and would otherwise put them back into the buffer.
    setState(ChannelState::joined);
    _rejoinAttempts = 0;
    // Presence belongs to a join, so the last tracked value is sent again after each one. Nobody
    // awaits this push.
    if (_trackedPresence) {
        startPush(QString::fromLatin1(realtime_event::presence),
                  Json{{"type", "presence"}, {"event", "track"}, {"payload", *_trackedPresence}}, true);
    }
    flushBuffer();
    // The state is read again after the sends, so that subscribed is reported only if the channel
    // is still joined.
    if (_state == ChannelState::joined) report(ChannelStatus::subscribed, {});
}

// Gives each local binding the id under which the server will announce its changes. Ids of an
// earlier join are cleared first. Returns false as soon as one binding has no counterpart; surplus
// entries from the server are ignored.
bool RealtimeChannel::assignServerIds(const Json &serverBindings) {
    for (auto &binding : _postgresBindings) binding.serverId = nullptr;
    if (_postgresBindings.empty()) return true;
    if (!serverBindings.is_array()) return false;
    // Each server entry serves one binding. Two listeners with identical fields, answered with ids
    // 7 and 8, get 7 and 8 and not 7 twice.
    std::vector<bool> used(serverBindings.size(), false);
    for (auto &binding : _postgresBindings) {
        bool found = false;
        for (size_t i = 0; i < serverBindings.size() && !found; ++i) {
            const Json &entry = serverBindings[i];
            if (used[i]) continue;
            if (json::string(json::member(entry, "event")) == binding.event
                && json::string(json::member(entry, "schema")) == binding.schema
                && json::string(json::member(entry, "table")) == binding.table
                && json::string(json::member(entry, "filter")) == binding.filter
                && !json::member(entry, "id").is_null()) {
                binding.serverId = json::member(entry, "id");
                used[i] = true;
                found = true;
            }
        }
        if (!found) return false;
    }
    return true;
}

void RealtimeChannel::handleChannelError(const QString &reason) {
    _joinTimer.cancel();
    setState(ChannelState::errored);
    // Only pushes already sent are failed, since their replies belonged to the lost join. Buffered
    // ones stay and go out after a rejoin, unless their own timeout comes first.
    failAwaitingReplies();
    debuglog::write(kChannelTag, QStringLiteral("channel error"), {{QStringLiteral("topic"), _topic}, {QStringLiteral("reason"), reason}});
    reportIfTokenRefused(reason);
    report(ChannelStatus::channelError, reason);
    scheduleRejoin();
}

// Does nothing if the last join or token update carried no token, as there is then no token to
// name.
void RealtimeChannel::reportIfTokenRefused(const QString &reason) {
    // The service names the JWT when it refuses the token ("Invalid JWT", "JWT expired"); the
    // client's owner decides what an ended session means for every channel.
    if (_client && !_sentToken.isEmpty() && reason.contains(QLatin1String("jwt"), Qt::CaseInsensitive))
        _client->reportTokenRefused(_sentToken);
}

void RealtimeChannel::scheduleRejoin() {
    if (!_wantJoined || !_client) return;
    // The index stops at the last entry: attempts 0 to 3 wait 1, 2, 5 and 10 seconds, and later
    // ones 10 seconds each.
    const qint64 delay = kRejoinDelays[size_t(std::min<int>(_rejoinAttempts, int(kRejoinDelays.size()) - 1))];
    ++_rejoinAttempts;
    std::weak_ptr<RealtimeChannel> weak = weak_from_this();
    _rejoinTimer = _clock.singleShot(delay, [weak]() {
        auto self = weak.lock();
        if (!self || !self->_wantJoined || !self->_client) return;
        // By the time the timer fires the channel may have left or begun another join, so only a
        // failed state starts a new one.
        if (self->_state == ChannelState::errored || self->_state == ChannelState::timedOut) self->beginJoin();
    });
}

// The leave is not registered in _awaitingReply, so the server's answer to it matches nothing and
// is dropped. An empty _joinRef means no join was ever sent, and there is nothing to leave.
void RealtimeChannel::sendLeaveQuietly() {
    if (!_client || !_client->isOpen() || _joinRef.isEmpty()) return;
    _client->send({_topic, QString::fromLatin1(realtime_event::leave), Json::object(), _client->makeRef(), _joinRef});
}

void RealtimeChannel::socketOpened() {
    if (!_wantJoined) return;
    // A new socket is reason enough to try at once, so the pending wait is dropped and the delays
    // start again from the shortest.
    _rejoinTimer.cancel();
    _rejoinAttempts = 0;
    // The join is sent with a new reference, so a reply to one sent on the previous socket no
    // longer counts.
    if (_state == ChannelState::joining)
        sendJoin(); // its join timer keeps running
    else if (_state == ChannelState::errored || _state == ChannelState::timedOut)
        beginJoin();
}

void RealtimeChannel::socketDropped() {
    // Replies cannot arrive on a closed socket. This also settles the push of a leave in progress,
    // which lets leave() finish without waiting for its timeout.
    failAwaitingReplies();
    _rejoinTimer.cancel();
    // A channel that was still joining keeps its join timer and sends its join again on the
    // next socket; an errored one waits for that socket.
    if (_state == ChannelState::joined) {
        // No rejoin timer is set here: socketOpened() starts the join of an errored channel.
        setState(ChannelState::errored);
        report(ChannelStatus::channelError, QStringLiteral("connection lost"));
    }
}

void RealtimeChannel::accessTokenChanged(const QString &token) {
    // An errored or timed-out channel needs no message, as its next join takes the token from the
    // client.
    if (_state != ChannelState::joined || token.isEmpty() || !_client || !_client->isOpen()) return;
    _sentToken = token;
    _client->send({_topic, QString::fromLatin1(realtime_event::accessToken), Json{{"access_token", token}},
                   _client->makeRef(), _joinRef});
}

// Sorts one frame by its event. Replies are looked at in any state, errors and closes only while
// joining or joined, and data only once joined.
void RealtimeChannel::handle(RealtimeMessage &&message) {
    // A frame of an earlier join of this topic is no longer ours.
    if (!message.joinRef.isEmpty() && message.joinRef != _joinRef) return;
    const QString &event = message.event;
    const json::View body = message.body();
    if (event == QLatin1String(realtime_event::reply)) {
        const QString status = body.member("status").string();
        const Json response = body.member("response").toJson();
        // A join reply counts only while joining. One that arrives after the join timed out falls
        // through to the lookup, finds no push and is ignored.
        if (message.ref == _joinRef && _state == ChannelState::joining) {
            handleJoinReply(status, response);
        } else if (auto push = _awaitingReply.value(message.ref)) {
            settle(push, {status, response});
        }
        return;
    }
    if (event == QLatin1String(realtime_event::error)) {
        if (_state == ChannelState::joined || _state == ChannelState::joining)
            handleChannelError(QStringLiteral("channel error"));
        return;
    }
    if (event == QLatin1String(realtime_event::close)) {
        // While leaving, a close frame is expected and must not be taken for a failure that calls
        // for a rejoin.
        if (_state == ChannelState::joined || _state == ChannelState::joining)
            handleChannelError(QStringLiteral("channel closed by server"));
        return;
    }
    // Before the join is accepted the bindings have no ids of this join, so data frames are
    // dropped.
    if (_state != ChannelState::joined) return;
    if (event == QLatin1String(realtime_event::postgresChanges)) {
        // The view points into the document, so the document's ownership goes along with it.
        dispatchPostgresChange(body, std::move(message.document));
    } else if (event == QLatin1String(realtime_event::broadcast)) {
        dispatchBroadcast(body.toJson());
    } else if (event == QLatin1String(realtime_event::presenceState)) {
        dispatchPresence(_presence.applyState(body.toJson()));
    } else if (event == QLatin1String(realtime_event::presenceDiff)) {
        dispatchPresence(_presence.applyDiff(body.toJson()));
    } else if (event == QLatin1String(realtime_event::system)) {
        // A system error is only reported: the state stays joined and no rejoin is planned. Other
        // system messages are ignored.
        if (body.member("status").string() == QLatin1String("error"))
            report(ChannelStatus::channelError,
                   shortReason(body.member("message").string(QStringLiteral("system error"))));
    }
}

void RealtimeChannel::dispatchPostgresChange(json::View payload, std::shared_ptr<const json::Document> document) {
    PostgresChangePayload change = parseChange(payload.member("data"));
    // The records are views into this document. Holding it in the payload keeps them readable in a
    // copy that a listener stores.
    change.document = std::move(document);
    const json::View ids = payload.member("ids");
    // Listeners may add listeners; walk a copy.
    const auto bindings = _postgresBindings;
    for (const auto &binding : bindings) {
        // A change needs both a matching id and a matching event. An UPDATE with ids [7] reaches
        // the binding with id 7 if it listens for "UPDATE" or "*".
        if (binding.serverId.is_null() || !containsId(ids, binding.serverId)) continue;
        if (binding.event != QLatin1String("*") && binding.event != change.type) continue;
        invokeListener(binding.callback, std::as_const(change));
    }
}

void RealtimeChannel::dispatchBroadcast(const Json &payload) {
    const QString event = json::string(json::member(payload, "event"));
    const Json &inner = json::member(payload, "payload");
    // A broadcast without a payload, or with a null one, reaches listeners as an empty object.
    const Json body = inner.is_null() ? Json::object() : inner;
    const auto bindings = _broadcastBindings;
    for (const auto &binding : bindings) {
        if (binding.event == QLatin1String("*") || binding.event == event) invokeListener(binding.callback, body);
    }
}

// Expects _presence to be up to date already, as handle() applies the frame first. All three lists
// are copied before the first callback runs. Joins are told first, then leaves, and sync comes
// last, even when nothing joined or left.
void RealtimeChannel::dispatchPresence(const RealtimePresence::Changes &changes) {
    const auto joinListeners = _presenceJoin;
    const auto leaveListeners = _presenceLeave;
    const auto syncListeners = _presenceSync;
    for (const auto &change : changes.joins)
        for (const auto &listener : joinListeners) invokeListener(listener, change.key, change.current, change.changed);
    for (const auto &change : changes.leaves)
        for (const auto &listener : leaveListeners) invokeListener(listener, change.key, change.current, change.changed);
    for (const auto &listener : syncListeners) invokeListener(listener);
}

// The push starts during the call, before the returned task is awaited. Without broadcastAck, ok
// means only that the message was handed to the client; with it, that the server acknowledged it.
Task<RealtimeSendResult> RealtimeChannel::sendBroadcast(const QString &event, const Json &payload) {
    auto push = startPush(QString::fromLatin1(realtime_event::broadcast),
                          Json{{"type", "broadcast"}, {"event", event}, {"payload", payload}}, _config.broadcastAck);
    return awaitSendResult(push->done);
}

Task<RealtimeSendResult> RealtimeChannel::track(const Json &presence) {
    // Remembered whatever becomes of this push, so that later joins announce it again.
    _trackedPresence = presence;
    auto push = startPush(QString::fromLatin1(realtime_event::presence),
                          Json{{"type", "presence"}, {"event", "track"}, {"payload", presence}}, true);
    return awaitSendResult(push->done);
}

Task<RealtimeSendResult> RealtimeChannel::untrack() {
    // Cleared before sending, so that a rejoin does not announce the presence again even if this
    // push fails.
    _trackedPresence.reset();
    auto push = startPush(QString::fromLatin1(realtime_event::presence),
                          Json{{"type", "presence"}, {"event", "untrack"}}, true);
    return awaitSendResult(push->done);
}

Task<void> RealtimeChannel::unsubscribe() {
    auto self = shared_from_this(); // alive until the server answered
    // Cleared first, so that no failure or timer from here on can start another join.
    _wantJoined = false;
    _joinTimer.cancel();
    _rejoinTimer.cancel();
    // While a leave is running, further calls join it, so the server is sent one leave and every
    // caller waits for the same end.
    if (_leave.isRunning() || (_state == ChannelState::joined && _client && _client->isOpen())) {
        // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
        auto start = [this]() { return leave(); };
        co_await _leave.join(start);
        co_return;
    }
    // A channel that is already closed is not reported closed a second time.
    if (_state == ChannelState::closed) co_return;
    // The join may have reached the server already, so it is told to forget it. There is no wait
    // for an answer.
    if (_state == ChannelState::joining) sendLeaveQuietly();
    finishClose();
}

// Sends the leave and closes the channel whatever the outcome: ok, error and timeout all end here.
// The timer may capture this because the coroutine frame holds self until the push is settled, and
// settling cancels the timer.
Task<void> RealtimeChannel::leave() {
    auto self = shared_from_this(); // alive until the server answered
    setState(ChannelState::leaving);
    auto push = std::make_shared<OutgoingPush>();
    push->event = QString::fromLatin1(realtime_event::leave);
    push->expectsReply = true;
    // Weak, because the push owns its timer; a strong pointer in the timer's callback would keep
    // the push alive through itself.
    std::weak_ptr<OutgoingPush> weakPush = push;
    push->timeout = _clock.singleShot(kPushTimeoutMicros, [this, weakPush]() {
        if (auto pending = weakPush.lock()) settle(pending, {QStringLiteral("timeout"), {}});
    });
    // If the socket has gone meanwhile, this settles the push at once and the await below does not
    // block.
    sendPush(push);
    const SharedCompletion<PushReply> done = push->done;
    co_await done;
    if (_state == ChannelState::leaving) finishClose();
}

// The state changes before the pushes are failed, so code woken by them already sees a closed
// channel. The report comes last, once nothing is left waiting.
void RealtimeChannel::finishClose() {
    setState(ChannelState::closed);
    failAll();
    _presence.clear();
    report(ChannelStatus::closed, {});
}

// Cuts the channel off from its client without a status report. A leave in progress keeps its
// state: failAll() settles its push, and leave() then does the closing and the reporting itself.
void RealtimeChannel::detach() {
    _wantJoined = false;
    _joinTimer.cancel();
    _rejoinTimer.cancel();
    failAll();
    _client = nullptr;
    if (_state != ChannelState::leaving) setState(ChannelState::closed);
}

// Creates a push and sends it, buffers it or fails it at once, depending on the state. The
// returned push may therefore be settled already.
std::shared_ptr<RealtimeChannel::OutgoingPush> RealtimeChannel::startPush(const QString &event, Json payload,
                                                                          bool expectsReply) {
    auto push = std::make_shared<OutgoingPush>();
    push->event = event;
    push->payload = std::move(payload);
    push->expectsReply = expectsReply;
    std::weak_ptr<RealtimeChannel> weak = weak_from_this();
    std::weak_ptr<OutgoingPush> weakPush = push;
    // The time limit starts now and not at sending, so time spent in the buffer counts towards it.
    push->timeout = _clock.singleShot(kPushTimeoutMicros, [weak, weakPush]() {
        auto self = weak.lock();
        auto pending = weakPush.lock();
        if (self && pending) self->settle(pending, {QStringLiteral("timeout"), {}});
    });
    if (_state == ChannelState::joined && _client && _client->isOpen())
        sendPush(push);
    else if (_wantJoined)
        _buffer.push_back(push); // sent once joined
    else
        settle(push, {QStringLiteral("error"), Json{{"reason", "channel not subscribed"}}});
    return push;
}

void RealtimeChannel::sendPush(const std::shared_ptr<OutgoingPush> &push) {
    if (!_client || !_client->isOpen()) {
        settle(push, {QStringLiteral("error"), Json{{"reason", "not connected"}}});
        return;
    }
    push->ref = _client->makeRef();
    // Registered before sending, so that a reply finds its push however soon it arrives.
    if (push->expectsReply) _awaitingReply.insert(push->ref, push);
    _client->send({_topic, push->event, push->payload, push->ref, _joinRef});
    // With no reply to wait for, the push is settled as ok right after it is handed to the client.
    if (!push->expectsReply) settle(push, {QStringLiteral("ok"), Json::object()});
}

void RealtimeChannel::flushBuffer() {
    // Moved out before the walk, because settle() erases from _buffer and would invalidate an
    // iteration over it.
    auto buffered = std::move(_buffer);
    _buffer.clear();
    for (const auto &push : buffered) {
        // A push that was settled while it waited, for instance by its timeout, must not be sent
        // any more.
        if (push->done.isDone()) continue;
        // If a send changes the state or the socket closes midway, the remaining pushes return to
        // the buffer in their old order.
        if (_state == ChannelState::joined && _client && _client->isOpen())
            sendPush(push);
        else
            _buffer.push_back(push);
    }
}

// The one place where a push ends: it stops the timer, takes the push out of both containers and
// completes it. Completion comes last, so that code resumed by it finds the push gone from the
// channel.
void RealtimeChannel::settle(const std::shared_ptr<OutgoingPush> &push, PushReply reply) {
    auto keep = push; // the containers below may hold the last reference
    keep->timeout.cancel();
    // A push that was never sent has no reference and so no entry among the awaited replies.
    if (!keep->ref.isEmpty()) {
        auto it = _awaitingReply.find(keep->ref);
        if (it != _awaitingReply.end() && it.value() == keep) _awaitingReply.erase(it);
    }
    std::erase(_buffer, keep);
    keep->done.complete(std::move(reply));
}

void RealtimeChannel::failAwaitingReplies() {
    // Emptied first, because settle() erases from _awaitingReply while this loop runs.
    const auto waiting = std::exchange(_awaitingReply, {});
    for (const auto &push : waiting) settle(push, {QStringLiteral("error"), Json{{"reason", "connection lost"}}});
}

// Fails sent pushes with "connection lost", then buffered ones with "channel closed". The
// channel's state is left to the caller.
void RealtimeChannel::failAll() {
    failAwaitingReplies();
    const auto buffered = std::exchange(_buffer, {});
    for (const auto &push : buffered) settle(push, {QStringLiteral("error"), Json{{"reason", "channel closed"}}});
}

void RealtimeChannel::report(ChannelStatus status, const QString &errorText) {
    // Copied because the callback may call subscribe() with a new one, which would replace the
    // function while it runs.
    const StatusCallback callback = _statusCallback;
    if (!callback) return;
    try {
        callback(status, errorText);
    } catch (const std::exception &error) {
        // Only logged: reporting the failure would call the same failing callback again.
        debuglog::write(kChannelTag, QStringLiteral("status callback failed"),
                        {{QStringLiteral("topic"), _topic}, {QStringLiteral("error"), QString::fromUtf8(error.what())}});
    } catch (...) {
        debuglog::write(kChannelTag, QStringLiteral("status callback failed"), {{QStringLiteral("topic"), _topic}});
    }
}

} // namespace supabase
