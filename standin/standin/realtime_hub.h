#pragma once

#include "runtime/json/json.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

namespace standin {

class StandinServer;
struct Request;
struct Response;
struct RowChange;

// The realtime service of the stand-in: the channel protocol on "/realtime/v1/websocket", with
// the object frames of vsn 1.0.0 or the array frames `[join_ref, ref, topic, event, payload]` of
// vsn 2.0.0 as the `vsn` query parameter asks; row changes of the server's tables as
// postgres_changes; the REST broadcast "POST /realtime/v1/api/broadcast". Tests also push row
// changes and broadcasts by hand, drop its connections and read what the clients sent.
class RealtimeHub final : public QObject {
    Q_OBJECT
public:
    explicit RealtimeHub(StandinServer &server);
    ~RealtimeHub() override;

    // Delivers "postgres_changes" to every channel with a matching binding (event, schema,
    // table and its `eq` filter on the record's column; on the old record for DELETE).
    void pushPostgresChange(const QString &schema, const QString &table, const QString &type,
                            const Json &record, const Json &oldRecord = Json::object());
    // Delivers a committed change of the server's tables (old record already cut to the key
    // unless the table has full replica identity).
    void pushChange(const RowChange &change);
    void pushBroadcast(const QString &topic, const QString &event, const Json &payload, bool isPrivate = false);
    // Closes every connection without a goodbye, as a network drop would.
    void dropConnections();

    // Topics are given with or without the "realtime:" prefix.
    int joinCount(const QString &topic) const;  // successful joins since the start
    int memberCount(const QString &topic) const; // channels joined now
    int connectionCount() const;

    // Joins (or heartbeats) get no answer while held: client time-outs.
    void setJoinsHeld(bool held) { _joinsHeld = held; }
    void setHeartbeatsHeld(bool held) { _heartbeatsHeld = held; }

    // Every frame received, in order (secrets included, for assertions; never printed).
    QList<Json> received() const { return _received; }
    QList<Json> receivedEvents(const QString &event) const;

private:
    struct Binding {
        qint64 id = 0;
        QString event;
        QString schema;
        QString table;
        QString filter;       // as the client sent it
        QString filterColumn; // empty: no filter
        QString filterOperator; // eq, neq, lt, lte, gt, gte, in
        QString filterValue;
        QStringList filterValues; // the operands of in
    };
    struct Member {
        QString topic;
        QString joinRef;
        bool broadcastSelf = false;
        bool broadcastAck = false;
        bool isPrivate = false;
        QString presenceKey;
        std::vector<Binding> bindings;
        std::optional<Json> presenceMeta; // with its phx_ref
    };
    struct Connection {
        QPointer<QWebSocket> socket;
        bool arrayFrames = false; // vsn 2.0.0
        QHash<QString, Member> members; // by topic
    };

    void accept(QWebSocket *socket, const Request &upgrade);
    void receive(Connection &connection, const QString &text);
    void handleJoin(Connection &connection, const QString &topic, const QString &ref, const QString &joinRef,
                    const Json &payload);
    void handleLeave(Connection &connection, const QString &topic, const QString &ref);
    void handleAccessToken(Connection &connection, Member &member, const QString &ref, const Json &payload);
    void handleBroadcast(Connection &connection, Member &member, const QString &ref, const Json &payload);
    void handlePresence(Connection &connection, Member &member, const QString &ref, const Json &payload);
    void removeMember(Connection &connection, const QString &topic);
    void closed(QWebSocket *socket);
    bool tokenAccepted(const QString &token) const;
    Json presenceState(const QString &topic) const;
    void sendPresenceDiff(const QString &topic, const Json &joins, const Json &leaves);

    Response restBroadcast(const Request &request);
    void deliver(const QString &schema, const QString &table, const QString &type, const Json &data,
                 const Json &filtered);
    static bool bindingMatches(const Binding &binding, const Json &row);

    static void send(const Connection &connection, const QString &topic, const QString &event, const Json &payload,
                     const QString &ref = {}, const QString &joinRef = {});
    static void reply(const Connection &connection, const QString &topic, const QString &ref, const QString &joinRef,
                      const QString &status, const Json &response = Json::object());

    StandinServer &_server;
    std::vector<std::unique_ptr<Connection>> _connections;
    QHash<QString, int> _joinCounts;
    QList<Json> _received;
    qint64 _nextBindingId = 1;
    quint64 _nextPresenceRef = 1;
    bool _joinsHeld = false;
    bool _heartbeatsHeld = false;
};

} // namespace standin
