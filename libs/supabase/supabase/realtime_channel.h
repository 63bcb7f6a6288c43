#pragma once

#include "runtime/async/shared_completion.h"
#include "runtime/async/single_flight.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"
#include "runtime/time/instant.h"
#include "supabase/realtime_message.h"
#include "supabase/realtime_presence.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace supabase {

class RealtimeClient;

enum class ChannelState { closed, joining, joined, leaving, errored, timedOut };
// What the status callback of subscribe() hears.
enum class ChannelStatus { subscribed, channelError, timedOut, closed };
enum class RealtimeSendResult { ok, timedOut, error };

struct RealtimeChannelConfig {
    bool broadcastSelf = false; // the server echoes our own broadcasts back to us
    bool broadcastAck = false;  // the server confirms each broadcast
    QString presenceKey;        // empty: the server picks one
    bool isPrivate = false;
};

// One row change as the channel hands it to a listener. The records are read in place from the
// frame's text, which every copy of the change keeps alive.
struct PostgresChangePayload {
    QString type; // "INSERT", "UPDATE" or "DELETE"
    QString schema;
    QString table;
    json::View record;    // an object always: empty when the frame had none
    json::View oldRecord; // likewise
    std::optional<Instant> commitTimestamp;
    std::shared_ptr<const json::Document> document; // what the records read
};

// A channel of the realtime service ("realtime:<name>"). Listeners are registered before
// subscribe(); the row-change listeners go into the join request. After a dropped
// connection, a join error or a join time-out the channel joins again by itself until
// unsubscribe(). Listeners never throw into the socket: what they throw reaches the status
// callback as a channel error.
class RealtimeChannel final : public std::enable_shared_from_this<RealtimeChannel> {
    class Passkey {
        friend class RealtimeClient;
        Passkey() = default;
    };

public:
    using StatusCallback = std::function<void(ChannelStatus status, const QString &errorText)>;
    using PostgresCallback = std::function<void(const PostgresChangePayload &change)>;
    using BroadcastCallback = std::function<void(const Json &payload)>;
    using PresenceSyncCallback = std::function<void()>;
    // key, the key's metas now, the metas that joined (or left)
    using PresenceChangeCallback = std::function<void(const QString &key, const Json &current, const Json &changed)>;

    RealtimeChannel(Passkey, RealtimeClient &client, QString topic, RealtimeChannelConfig config, Clock &clock);
    ~RealtimeChannel();
    RealtimeChannel(const RealtimeChannel &) = delete;
    RealtimeChannel &operator=(const RealtimeChannel &) = delete;

    const QString &topic() const { return _topic; }
    ChannelState state() const { return _state; }
    const RealtimeChannelConfig &config() const { return _config; }

    // `event`: "*", "INSERT", "UPDATE" or "DELETE"; `filter` like "workspace_id=eq.<id>" or empty.
    RealtimeChannel &onPostgresChanges(const QString &event, const QString &schema, const QString &table,
                                       const QString &filter, PostgresCallback callback);
    // `event`: a broadcast event name, or "*" for all.
    RealtimeChannel &onBroadcast(const QString &event, BroadcastCallback callback);
    RealtimeChannel &onPresenceSync(PresenceSyncCallback callback);
    RealtimeChannel &onPresenceJoin(PresenceChangeCallback callback);
    RealtimeChannel &onPresenceLeave(PresenceChangeCallback callback);

    // Joins (connecting the client when needed). A second call only replaces the callback.
    void subscribe(StatusCallback statusCallback = {});
    // Sent once joined (waiting at most the push time-out); with broadcastAck the server's
    // confirmation is awaited, otherwise the result is ok once the frame is written.
    Task<RealtimeSendResult> sendBroadcast(const QString &event, const Json &payload);
    Task<RealtimeSendResult> track(const Json &presence);
    Task<RealtimeSendResult> untrack();
    // Leaves and waits for the server's answer (at most the push time-out); never throws.
    Task<void> unsubscribe();

    // {key: [meta, …]}
    Json presenceState() const { return _presence.list(); }

    static constexpr qint64 kPushTimeoutMicros = seconds(10);

private:
    friend class RealtimeClient;

    struct PushReply {
        QString status; // "ok", "error", "timeout"
        Json response;
    };
    struct OutgoingPush {
        QString event;
        Json payload;
        bool expectsReply = false;
        QString ref;
        SharedCompletion<PushReply> done;
        Timer timeout;
    };
    struct PostgresBinding {
        QString event;
        QString schema;
        QString table;
        QString filter;
        PostgresCallback callback;
        Json serverId; // null until a join reply assigned one
    };
    struct BroadcastBinding {
        QString event;
        BroadcastCallback callback;
    };

    // from the client
    void socketOpened();
    void socketDropped();
    void accessTokenChanged(const QString &token);
    // A row change's listeners share the frame's document.
    void handle(RealtimeMessage &&message);
    void detach();

    Json joinPayload() const;
    void beginJoin();
    void sendJoin();
    void joinTimedOut();
    void handleJoinReply(const QString &status, const Json &response);
    bool assignServerIds(const Json &serverBindings);
    void handleChannelError(const QString &reason);
    void scheduleRejoin();
    void reportIfTokenRefused(const QString &reason);
    void sendLeaveQuietly();
    Task<void> leave();
    void finishClose();
    void dispatchPostgresChange(json::View payload, std::shared_ptr<const json::Document> document);
    void dispatchBroadcast(const Json &payload);
    void dispatchPresence(const RealtimePresence::Changes &changes);

    std::shared_ptr<OutgoingPush> startPush(const QString &event, Json payload, bool expectsReply);
    void sendPush(const std::shared_ptr<OutgoingPush> &push);
    void flushBuffer();
    void settle(const std::shared_ptr<OutgoingPush> &push, PushReply reply);
    void failAwaitingReplies();
    void failAll();
    void setState(ChannelState state) { _state = state; }
    void report(ChannelStatus status, const QString &errorText);
    template<typename Callback, typename... Args>
    void invokeListener(const Callback &callback, const Args &...args);

    QPointer<RealtimeClient> _client;
    Clock &_clock;
    QString _topic;
    RealtimeChannelConfig _config;
    ChannelState _state = ChannelState::closed;
    bool _wantJoined = false; // subscribed and not yet unsubscribed or refused for good
    StatusCallback _statusCallback;
    QString _joinRef;
    QString _sentToken; // the access token of the last join or token push
    Timer _joinTimer;
    Timer _rejoinTimer;
    int _rejoinAttempts = 0;
    std::vector<PostgresBinding> _postgresBindings;
    std::vector<BroadcastBinding> _broadcastBindings;
    std::vector<PresenceSyncCallback> _presenceSync;
    std::vector<PresenceChangeCallback> _presenceJoin;
    std::vector<PresenceChangeCallback> _presenceLeave;
    RealtimePresence _presence;
    std::optional<Json> _trackedPresence; // tracked again after every re-join
    std::vector<std::shared_ptr<OutgoingPush>> _buffer;            // waiting for the join
    QHash<QString, std::shared_ptr<OutgoingPush>> _awaitingReply; // by ref
    SingleFlight<void> _leave; // the leave waiting for the server's answer; later unsubscribes join it
};

} // namespace supabase
