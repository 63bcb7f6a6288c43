/*
 * Runs one WebSocket for a list of channels and keeps it alive. connectSocket() opens the socket
 * and wires its signals, socketConnected() starts the heartbeat and lets the channels join, and
 * textReceived() decodes each frame and passes it to the channels of its topic. Every end of a
 * socket outside the destructor goes through socketGone(), which clears the shared state, tells
 * the channels and decides whether a reconnect is due. Loops that call into channels walk a copy
 * of the list, because a channel or its listeners may change it meanwhile.
 */
#include "supabase/realtime_client.h"

#include "runtime/diagnostics/debug_log.h"

#include <QUrlQuery>
#include <QWebSocket>
#include <array>
#include <utility>

namespace supabase {
namespace {

const QString kClientTag = QStringLiteral("[Realtime]");

// The waits before reconnecting after the first, second, third and every later drop.
constexpr std::array<qint64, 4> kReconnectDelays{seconds(1), seconds(2), seconds(5), seconds(10)};

} // namespace

RealtimeClient::RealtimeClient(QString url, QString apiKey, Clock &clock, QObject *parent)
    : QObject(parent), _baseUrl(std::move(url)), _apiKey(std::move(apiKey)), _clock(clock) {}

RealtimeClient::~RealtimeClient() {
    _closedByUs = true;
    // A QPointer to this object is cleared only in the QObject base destructor, so a
    // removeChannel() resumed by detach() below still sees a live pointer; this flag is what stops
    // it.
    _destroying = true;
    // Detaching settles pending leaves, whose removals must not touch this list any more.
    const auto channels = std::exchange(_channels, {});
    for (const auto &channel : channels) channel->detach();
    if (_socket) {
        // Disconnected before the abort, so that the state change it causes cannot reach a slot of
        // an object being destroyed.
        _socket->disconnect(this);
        _socket->abort();
    }
}

QUrl RealtimeClient::endpoint() const {
    QUrl url(_baseUrl);
    if (url.scheme() == QLatin1String("https"))
        url.setScheme(QStringLiteral("wss"));
    else if (url.scheme() == QLatin1String("http"))
        url.setScheme(QStringLiteral("ws"));
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    url.setPath(path + QStringLiteral("/realtime/v1/websocket"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// A name that already starts with "realtime:" is taken as the topic itself, so "room" and
// "realtime:room" give the same channel. When the topic is already registered, the existing
// channel keeps its own config and the one passed here is not applied.
std::shared_ptr<RealtimeChannel> RealtimeClient::channel(const QString &name, RealtimeChannelConfig config) {
    const QString topic = name.startsWith(QLatin1String("realtime:")) ? name : QStringLiteral("realtime:") + name;
    for (const auto &existing : std::as_const(_channels))
        if (existing->topic() == topic) return existing;
    auto created = std::make_shared<RealtimeChannel>(RealtimeChannel::Passkey(), *this, topic, std::move(config), _clock);
    _channels.append(created);
    return created;
}

Task<void> RealtimeClient::removeChannel(std::shared_ptr<RealtimeChannel> channel) {
    if (!channel) co_return;
    // The client may be destroyed while the leave is awaited, so members are touched afterwards
    // only if this pointer still holds.
    QPointer<RealtimeClient> self = this;
    co_await channel->unsubscribe();
    if (!self || _destroying) co_return;
    // The channel stays registered until its leave has finished, since the answer to it arrives
    // through textReceived(), which looks only in this list. The shared pointer parameter keeps
    // the channel alive past its removal.
    _channels.removeAll(channel);
    channel->detach();
    if (_channels.isEmpty()) disconnectSocket();
}

Task<void> RealtimeClient::removeAllChannels() {
    // A removal may finish at once and shorten the list; walk a copy.
    const auto channels = _channels;
    std::vector<Task<void>> removals;
    for (const auto &channel : channels) removals.push_back(removeChannel(channel));
    for (auto &removal : removals) co_await std::move(removal);
}

void RealtimeClient::setAccessToken(const QString &token) {
    if (token == _accessToken) return;
    _accessToken = token;
    const auto channels = _channels;
    for (const auto &channel : channels) channel->accessTokenChanged(token);
}

void RealtimeClient::connectSocket() {
    _closedByUs = false;
    // Connecting now replaces a waiting reconnect, which would otherwise still fire later.
    _reconnectTimer.cancel();
    if (_socket) return;
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(quint64(_maxFrameBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(_maxFrameBytes));
    // A flood of frames waits in the server's socket, not in ours: the socket holds one largest
    // frame and a little more, and reads on as frames are handled.
    socket->setReadBufferSize(_maxFrameBytes + kReadAheadBytes);
    _socket = socket;
    // The handlers compare this pointer with the current socket, so a late signal from a replaced
    // socket is ignored.
    QPointer<QWebSocket> guard = socket;
    connect(socket, &QWebSocket::connected, this, [this, guard]() {
        if (guard) socketConnected(guard);
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, guard](const QString &text) {
        if (guard && guard == _socket) textReceived(text);
    });
    // Queued: the socket may report its end from inside one of our own calls on it.
    connect(
        socket, &QWebSocket::stateChanged, this,
        [this, guard](QAbstractSocket::SocketState state) {
            if (guard && state == QAbstractSocket::UnconnectedState) socketGone(guard);
        },
        Qt::QueuedConnection);
    setConnectionState(RealtimeConnectionState::connecting);
    _connectTimer = _clock.singleShot(kConnectTimeoutMicros, [this]() { dropSocket(QStringLiteral("connect timed out")); });
    QUrl url = endpoint();
    QUrlQuery query;
    // The key is added to this local copy only, so endpoint() stays free of it.
    query.addQueryItem(QStringLiteral("apikey"), _apiKey);
    query.addQueryItem(QStringLiteral("vsn"), QStringLiteral("1.0.0"));
    url.setQuery(query);
    socket->open(url);
}

// Ends the connection without a reconnect. socketGone() is called directly, so the channels hear
// of it before this returns; it also detaches our slots, so the socket's own report does not run
// the clean-up again.
void RealtimeClient::disconnectSocket() {
    _closedByUs = true;
    _reconnectTimer.cancel();
    if (!_socket) return;
    QWebSocket *socket = _socket;
    socket->close();
    socketGone(socket);
}

// Leaves a running back-off alone: while a reconnect is waiting, a call here does not bring it
// forward.
void RealtimeClient::ensureConnecting() {
    if (_socket || _reconnectTimer.isActive()) return;
    connectSocket();
}

// The state is stored before the signal goes out, so slots that ask see the new value; setting the
// same state again emits nothing.
void RealtimeClient::setConnectionState(RealtimeConnectionState state) {
    if (_connectionState == state) return;
    _connectionState = state;
    emit connectionStateChanged(state);
}

void RealtimeClient::socketConnected(QWebSocket *socket) {
    if (socket != _socket) return;
    _connectTimer.cancel();
    // Connecting, or having the joins answered, is not enough to reset the back-off: a server
    // may take the connection, answer and drop it at once, every time.
    _pendingHeartbeatRef.clear();
    setConnectionState(RealtimeConnectionState::open);
    debuglog::write(kClientTag, QStringLiteral("connected"), {{QStringLiteral("channels"), QString::number(_channels.size())}});
    _heartbeatTimer = _clock.periodic(kHeartbeatIntervalMicros, [this]() { heartbeat(); });
    const auto channels = _channels;
    for (const auto &channel : channels) {
        if (_socket != socket) break; // a channel's listener closed it again
        channel->socketOpened();
    }
}

// Safe to reach twice for one socket: the second call finds _socket changed and returns.
void RealtimeClient::socketGone(QWebSocket *socket) {
    if (!socket || socket != _socket) return;
    socket->disconnect(this);
    socket->deleteLater();
    _socket = nullptr;
    _connectTimer.cancel();
    _heartbeatTimer.cancel();
    _pendingHeartbeatRef.clear();
    setConnectionState(RealtimeConnectionState::closed);
    const auto channels = _channels;
    for (const auto &channel : channels) channel->socketDropped();
    // Telling the channels may have opened a new socket or closed the client on purpose, so both
    // are checked after the loop, not before.
    if (!_closedByUs && anyChannelWantsJoin() && !_socket) scheduleReconnect();
}

// Unlike disconnectSocket(), this leaves _closedByUs as it is, so socketGone() may schedule a
// reconnect.
void RealtimeClient::dropSocket(const QString &reason) {
    if (!_socket) return;
    debuglog::write(kClientTag, QStringLiteral("dropping the connection"), {{QStringLiteral("reason"), reason}});
    QWebSocket *socket = _socket;
    socket->abort();
    socketGone(socket);
}

void RealtimeClient::scheduleReconnect() {
    // The index stops at the last entry: attempts 0, 1, 2 wait 1, 2 and 5 s, and attempt 7 gives
    // min(7, 3) = 3, so 10 s.
    const qint64 delay = kReconnectDelays[size_t(std::min<int>(_reconnectAttempts, int(kReconnectDelays.size()) - 1))];
    ++_reconnectAttempts;
    debuglog::write(kClientTag, QStringLiteral("reconnecting"), {{QStringLiteral("delay_ms"), QString::number(delay / 1000)}});
    _reconnectTimer = _clock.singleShot(delay, [this]() {
        if (!_closedByUs && !_socket) connectSocket();
    });
}

void RealtimeClient::markHealthy() {
    _reconnectAttempts = 0;
}

bool RealtimeClient::anyChannelWantsJoin() const {
    for (const auto &channel : _channels)
        if (channel->_wantJoined) return true;
    return false;
}

// Counts up before use, so the first ref is "1" and never empty, which would mean no ref. The
// counter is not reset on reconnect, so an answer cannot match a ref from an earlier socket.
QString RealtimeClient::makeRef() {
    return QString::number(++_ref);
}

// Returns false without queueing anything when the connection is not open; keeping the message for
// later is up to the caller.
bool RealtimeClient::send(const RealtimeMessage &message) {
    if (!_socket || !isOpen()) return false;
    _socket->sendTextMessage(QString::fromUtf8(message.encode()));
    return true;
}

// Each beat checks the one before it: a beat sent at 30 s and still unanswered at 60 s drops the
// socket.
void RealtimeClient::heartbeat() {
    if (!isOpen()) return;
    if (!_pendingHeartbeatRef.isEmpty()) {
        dropSocket(QStringLiteral("heartbeat not answered"));
        return;
    }
    _pendingHeartbeatRef = makeRef();
    send({QString::fromLatin1(kRealtimePhoenixTopic), QString::fromLatin1(realtime_event::heartbeat), Json::object(),
          _pendingHeartbeatRef, {}});
}

void RealtimeClient::textReceived(const QString &text) {
    auto message = RealtimeMessage::decode(text.toUtf8(), _maxFrameBytes);
    if (!message) {
        debuglog::write(kClientTag, QStringLiteral("unreadable frame ignored"));
        return;
    }
    if (message->topic == QLatin1String(kRealtimePhoenixTopic)) {
        // Only the ref of the outstanding beat counts; other frames on this topic are ignored and
        // never reach a channel.
        if (message->event == QLatin1String(realtime_event::reply) && !_pendingHeartbeatRef.isEmpty()
            && message->ref == _pendingHeartbeatRef) {
            _pendingHeartbeatRef.clear();
            // The first beat goes out 30 s after connecting: an answer to it means the socket
            // stayed up and the server is there.
            markHealthy();
        }
        return;
    }
    // Nothing a channel or its listeners throw may unwind into Qt's signal delivery.
    try {
        const auto channels = _channels;
        // Each channel of the topic gets the frame; its copies share the decoded document.
        std::shared_ptr<RealtimeChannel> last;
        for (const auto &channel : channels) {
            if (channel->topic() != message->topic) continue;
            // Handling runs one match behind, so that the last channel can take the message by
            // move; with a single match no copy is made.
            if (last) last->handle(RealtimeMessage(*message));
            last = channel;
        }
        if (last) last->handle(std::move(*message));
    } catch (const std::exception &error) {
        debuglog::write(kClientTag, QStringLiteral("frame handling failed"), {{QStringLiteral("error"), QString::fromUtf8(error.what())}});
    } catch (...) {
        debuglog::write(kClientTag, QStringLiteral("frame handling failed"));
    }
}

} // namespace supabase
