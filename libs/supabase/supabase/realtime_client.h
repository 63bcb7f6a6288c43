#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "supabase/realtime_channel.h"
#include "supabase/realtime_message.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QWebSocket;

namespace supabase {

enum class RealtimeConnectionState { closed, connecting, open };

// The one WebSocket to the realtime service and its channels. It connects when a channel
// subscribes, beats the heart every 30 s (a beat left unanswered drops the socket), reconnects
// after a drop with a growing back-off and joins again every channel that wants to be joined.
// Every failed connection lengthens the back-off, whether its joins were answered or not; it
// starts again only once a connection stayed healthy for a while (open until its first
// heartbeat, 30 s in, was answered), so a server that accepts, answers the joins and then drops
// or garbles every connection is tried at most about a dozen times a minute. The socket reads
// at most one largest frame ahead of what was handled, whatever the server pushes.
class RealtimeClient final : public QObject {
    Q_OBJECT
public:
    // `url`: the backend's origin ("http://127.0.0.1:54321" or "https://…").
    RealtimeClient(QString url, QString apiKey, Clock &clock, QObject *parent = nullptr);
    ~RealtimeClient() override;

    // `name` becomes the topic "realtime:<name>"; a channel of that topic that is still
    // registered is handed back instead of a second one.
    std::shared_ptr<RealtimeChannel> channel(const QString &name, RealtimeChannelConfig config = {});
    QList<std::shared_ptr<RealtimeChannel>> channels() const { return _channels; }
    // Unsubscribes and forgets the channel; the socket closes with the last channel. Never throws.
    Task<void> removeChannel(std::shared_ptr<RealtimeChannel> channel);
    Task<void> removeAllChannels();

    // Sent to every joined channel at once and with every later join; empty: the key alone.
    void setAccessToken(const QString &token);
    // Told of a token the service refused: a join or a channel error that names the JWT.
    void setAccessTokenRefusedHandler(std::function<void(const QString &token)> handler) {
        _tokenRefused = std::move(handler);
    }

    void connectSocket();
    void disconnectSocket();
    RealtimeConnectionState connectionState() const { return _connectionState; }

    // The WebSocket address without the key, for diagnostics.
    QUrl endpoint() const;

    // The largest message (and frame) the server may send; a larger one closes the socket
    // (code 1009) before it is held, and the client reconnects with back-off.
    void setMaxFrameBytes(qint64 bytes) { _maxFrameBytes = bytes; }
    qint64 maxFrameBytes() const { return _maxFrameBytes; }
    static constexpr qint64 kDefaultMaxFrameBytes = 4 * 1024 * 1024;
    // What the socket reads ahead beyond one largest frame.
    static constexpr qint64 kReadAheadBytes = 64 * 1024;

    static constexpr qint64 kHeartbeatIntervalMicros = seconds(30);
    static constexpr qint64 kConnectTimeoutMicros = seconds(10);

signals:
    void connectionStateChanged(supabase::RealtimeConnectionState state);

private:
    friend class RealtimeChannel;

    QString makeRef();
    bool send(const RealtimeMessage &message);
    bool isOpen() const { return _connectionState == RealtimeConnectionState::open; }
    const QString &accessToken() const { return _accessToken; }
    void reportTokenRefused(const QString &token) {
        if (_tokenRefused && !token.isEmpty()) _tokenRefused(token);
    }

    void setConnectionState(RealtimeConnectionState state);
    void socketConnected(QWebSocket *socket);
    void socketGone(QWebSocket *socket);
    void textReceived(const QString &text);
    void heartbeat();
    void scheduleReconnect();
    void ensureConnecting();
    void dropSocket(const QString &reason);
    void markHealthy();
    bool anyChannelWantsJoin() const;

    QString _baseUrl;
    QString _apiKey;
    Clock &_clock;
    QString _accessToken;
    std::function<void(const QString &)> _tokenRefused;
    QList<std::shared_ptr<RealtimeChannel>> _channels;
    QPointer<QWebSocket> _socket;
    RealtimeConnectionState _connectionState = RealtimeConnectionState::closed;
    bool _closedByUs = false;
    bool _destroying = false;
    quint64 _ref = 0;
    QString _pendingHeartbeatRef;
    Timer _heartbeatTimer;
    Timer _connectTimer;
    Timer _reconnectTimer;
    int _reconnectAttempts = 0;
    qint64 _maxFrameBytes = kDefaultMaxFrameBytes;
};

} // namespace supabase
