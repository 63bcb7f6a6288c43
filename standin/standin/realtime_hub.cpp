#include "standin/realtime_hub.h"

#include "runtime/clock/clock.h"
#include "standin/standin_server.h"

#include <QWebSocket>

namespace standin {
namespace {

const QString kPath = QStringLiteral("/realtime/v1/websocket");
const QString kTopicPrefix = QStringLiteral("realtime:");

QString fullTopic(const QString &topic) {
    return topic.startsWith(kTopicPrefix) ? topic : kTopicPrefix + topic;
}

QString refText(const Json &value) {
    if (value.is_string()) return json::string(value);
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return {};
}

Json refValue(const QString &ref) {
    return ref.isEmpty() ? Json(nullptr) : Json(ref);
}

// The text a filter value is compared with: strings as they are, everything else as JSON.
QString columnText(const Json &value) {
    if (value.is_string()) return json::string(value);
    return QString::fromUtf8(json::dump(value));
}

bool validEvent(const QString &event) {
    return event == QLatin1String("*") || event == QLatin1String("INSERT") || event == QLatin1String("UPDATE")
        || event == QLatin1String("DELETE");
}

} // namespace

RealtimeHub::RealtimeHub(StandinServer &server) : _server(server) {
    QPointer<RealtimeHub> self = this;
    server.onWebSocket(kPath, [self](QWebSocket *socket, const Request &upgrade) {
        if (self) {
            self->accept(socket, upgrade);
        } else {
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            socket->deleteLater();
        }
    });
}

RealtimeHub::~RealtimeHub() {
    for (const auto &connection : _connections) {
        if (!connection->socket) continue;
        connection->socket->disconnect(this);
        connection->socket->abort();
        connection->socket->deleteLater();
    }
}

void RealtimeHub::accept(QWebSocket *socket, const Request &upgrade) {
    // The server checked the key at the upgrade; a hub never trusts that alone.
    if (upgrade.queryValue(QStringLiteral("apikey")) != _server.publishableKey()) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("invalid apikey"));
        socket->deleteLater();
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->socket = socket;
    Connection *raw = connection.get();
    _connections.push_back(std::move(connection));
    connect(socket, &QWebSocket::textMessageReceived, this, [this, raw](const QString &text) { receive(*raw, text); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket]() { closed(socket); });
}

void RealtimeHub::closed(QWebSocket *socket) {
    auto it = std::find_if(_connections.begin(), _connections.end(),
                           [socket](const auto &connection) { return connection->socket == socket; });
    if (it == _connections.end()) return;
    std::unique_ptr<Connection> connection = std::move(*it);
    _connections.erase(it);
    socket->disconnect(this);
    socket->deleteLater();
    // The others see its presences leave.
    for (auto member = connection->members.cbegin(); member != connection->members.cend(); ++member) {
        if (!member->presenceMeta) continue;
        sendPresenceDiff(member->topic, Json::object(),
                         Json{{member->presenceKey.toStdString(), {{"metas", Json::array({*member->presenceMeta})}}}});
    }
}

void RealtimeHub::receive(Connection &connection, const QString &text) {
    const auto frame = json::parse(text.toUtf8());
    if (!frame || !frame->is_object()) return;
    _received.append(*frame);
    const QString topic = json::string(json::member(*frame, "topic"));
    const QString event = json::string(json::member(*frame, "event"));
    const QString ref = refText(json::member(*frame, "ref"));
    const QString joinRef = refText(json::member(*frame, "join_ref"));
    const Json &payload = json::member(*frame, "payload");
    QWebSocket *socket = connection.socket;
    if (!socket) return;

    if (topic == QLatin1String("phoenix")) {
        if (event == QLatin1String("heartbeat") && !_heartbeatsHeld) reply(socket, topic, ref, {}, QStringLiteral("ok"));
        return;
    }
    if (event == QLatin1String("phx_join")) {
        handleJoin(connection, topic, ref, joinRef, payload);
        return;
    }
    if (event == QLatin1String("phx_leave")) {
        handleLeave(connection, topic, ref);
        return;
    }
    auto member = connection.members.find(topic);
    if (member == connection.members.end()) {
        reply(socket, topic, ref, joinRef, QStringLiteral("error"), Json{{"reason", "unmatched topic"}});
        return;
    }
    if (event == QLatin1String("access_token"))
        handleAccessToken(connection, *member, ref, payload);
    else if (event == QLatin1String("broadcast"))
        handleBroadcast(connection, *member, ref, payload);
    else if (event == QLatin1String("presence"))
        handlePresence(connection, *member, ref, payload);
    else
        reply(socket, topic, ref, member->joinRef, QStringLiteral("error"), Json{{"reason", "unknown event"}});
}

bool RealtimeHub::tokenAccepted(const QString &token) const {
    return token == _server.publishableKey() || _server.verifyAccessToken(token);
}

void RealtimeHub::handleJoin(Connection &connection, const QString &topic, const QString &ref,
                             const QString &joinRef, const Json &payload) {
    if (_joinsHeld) return;
    QWebSocket *socket = connection.socket;
    const Json &token = json::member(payload, "access_token");
    if (token.is_string() && !tokenAccepted(json::string(token))) {
        reply(socket, topic, ref, joinRef, QStringLiteral("error"), Json{{"reason", "Invalid JWT"}});
        return;
    }
    const Json &config = json::member(payload, "config");
    Member member;
    member.topic = topic;
    member.joinRef = joinRef.isEmpty() ? ref : joinRef;
    member.broadcastSelf = json::member(json::member(config, "broadcast"), "self") == Json(true);
    member.broadcastAck = json::member(json::member(config, "broadcast"), "ack") == Json(true);
    member.presenceKey = json::string(json::member(json::member(config, "presence"), "key"));
    if (member.presenceKey.isEmpty()) member.presenceKey = QStringLiteral("presence-%1").arg(_nextPresenceRef++);
    Json answered = Json::array();
    const Json &requested = json::member(config, "postgres_changes");
    if (requested.is_array()) {
        for (const Json &entry : requested) {
            Binding binding;
            binding.event = json::string(json::member(entry, "event"));
            binding.schema = json::string(json::member(entry, "schema"));
            binding.table = json::string(json::member(entry, "table"));
            binding.filter = json::string(json::member(entry, "filter"));
            if (!binding.filter.isEmpty()) {
                const int equals = binding.filter.indexOf(QLatin1Char('='));
                const QString op = equals > 0 ? binding.filter.mid(equals + 1, 3) : QString();
                if (equals <= 0 || op != QLatin1String("eq.")) {
                    reply(socket, topic, ref, joinRef, QStringLiteral("error"),
                          Json{{"reason", "invalid postgres_changes filter"}});
                    return;
                }
                binding.filterColumn = binding.filter.left(equals);
                binding.filterValue = binding.filter.mid(equals + 4);
            }
            if (!validEvent(binding.event) || binding.schema.isEmpty() || binding.table.isEmpty()) {
                reply(socket, topic, ref, joinRef, QStringLiteral("error"),
                      Json{{"reason", "invalid postgres_changes binding"}});
                return;
            }
            binding.id = _nextBindingId++;
            Json echoed = {{"id", binding.id}, {"event", binding.event}, {"schema", binding.schema}, {"table", binding.table}};
            if (!binding.filter.isEmpty()) echoed["filter"] = binding.filter;
            answered.push_back(std::move(echoed));
            member.bindings.push_back(std::move(binding));
        }
    }
    // A second join of the same topic on one socket replaces the first.
    if (connection.members.contains(topic)) removeMember(connection, topic);
    connection.members.insert(topic, member);
    _joinCounts[topic] += 1;
    reply(socket, topic, ref, member.joinRef, QStringLiteral("ok"), Json{{"postgres_changes", answered}});
    send(socket, topic, QStringLiteral("presence_state"), presenceState(topic), {}, member.joinRef);
}

void RealtimeHub::handleLeave(Connection &connection, const QString &topic, const QString &ref) {
    const auto member = connection.members.constFind(topic);
    const QString joinRef = member == connection.members.cend() ? QString() : member->joinRef;
    removeMember(connection, topic);
    reply(connection.socket, topic, ref, joinRef, QStringLiteral("ok"));
}

void RealtimeHub::removeMember(Connection &connection, const QString &topic) {
    const auto found = connection.members.find(topic);
    if (found == connection.members.end()) return;
    const Member member = *found;
    connection.members.erase(found);
    if (member.presenceMeta) {
        sendPresenceDiff(topic, Json::object(),
                         Json{{member.presenceKey.toStdString(), {{"metas", Json::array({*member.presenceMeta})}}}});
    }
}

void RealtimeHub::handleAccessToken(Connection &connection, Member &member, const QString &ref, const Json &payload) {
    const QString token = json::string(json::member(payload, "access_token"));
    if (tokenAccepted(token)) {
        reply(connection.socket, member.topic, ref, member.joinRef, QStringLiteral("ok"));
        return;
    }
    // As the hosted service does with a bad or expired token: say why, then close the channel.
    const QString topic = member.topic;
    const QString joinRef = member.joinRef;
    send(connection.socket, topic, QStringLiteral("system"),
         Json{{"status", "error"}, {"message", "Invalid JWT"}, {"extension", "system"}}, {}, joinRef);
    removeMember(connection, topic);
    send(connection.socket, topic, QStringLiteral("phx_close"), Json::object(), {}, joinRef);
}

void RealtimeHub::handleBroadcast(Connection &connection, Member &member, const QString &ref, const Json &payload) {
    const QString topic = member.topic;
    for (const auto &other : _connections) {
        const auto target = other->members.constFind(topic);
        if (target == other->members.cend() || !other->socket) continue;
        if (other.get() == &connection && !member.broadcastSelf) continue;
        send(other->socket, topic, QStringLiteral("broadcast"), payload, {}, target->joinRef);
    }
    if (member.broadcastAck) reply(connection.socket, topic, ref, member.joinRef, QStringLiteral("ok"));
}

void RealtimeHub::handlePresence(Connection &connection, Member &member, const QString &ref, const Json &payload) {
    const QString kind = json::string(json::member(payload, "event"));
    const std::string key = member.presenceKey.toStdString();
    Json leaves = Json::object();
    if (member.presenceMeta) leaves[key] = {{"metas", Json::array({*member.presenceMeta})}};
    Json joins = Json::object();
    if (kind == QLatin1String("track")) {
        const Json &given = json::member(payload, "payload");
        Json meta = given.is_object() ? given : Json::object();
        meta["phx_ref"] = QString::number(_nextPresenceRef++);
        member.presenceMeta = meta;
        joins[key] = {{"metas", Json::array({meta})}};
    } else if (kind == QLatin1String("untrack")) {
        member.presenceMeta.reset();
    } else {
        reply(connection.socket, member.topic, ref, member.joinRef, QStringLiteral("error"),
              Json{{"reason", "unknown presence event"}});
        return;
    }
    reply(connection.socket, member.topic, ref, member.joinRef, QStringLiteral("ok"));
    if (!joins.empty() || !leaves.empty()) sendPresenceDiff(member.topic, joins, leaves);
}

Json RealtimeHub::presenceState(const QString &topic) const {
    Json state = Json::object();
    for (const auto &connection : _connections) {
        const auto member = connection->members.constFind(topic);
        if (member == connection->members.cend() || !member->presenceMeta) continue;
        Json &entry = state[member->presenceKey.toStdString()];
        if (!entry.is_object()) entry = {{"metas", Json::array()}};
        entry["metas"].push_back(*member->presenceMeta);
    }
    return state;
}

void RealtimeHub::sendPresenceDiff(const QString &topic, const Json &joins, const Json &leaves) {
    for (const auto &connection : _connections) {
        const auto member = connection->members.constFind(topic);
        if (member == connection->members.cend() || !connection->socket) continue;
        send(connection->socket, topic, QStringLiteral("presence_diff"), Json{{"joins", joins}, {"leaves", leaves}}, {},
             member->joinRef);
    }
}

void RealtimeHub::pushPostgresChange(const QString &schema, const QString &table, const QString &type,
                                     const Json &record, const Json &oldRecord) {
    // Deletes carry their key columns in the old record only.
    const Json &filtered = type == QLatin1String("DELETE") ? oldRecord : record;
    Json data = {
        {"schema", schema},
        {"table", table},
        {"commit_timestamp", _server.clock().now().toIsoUtc()},
        {"type", type},
        {"columns", Json::array()},
        {"record", type == QLatin1String("DELETE") ? Json::object() : record},
        {"errors", nullptr},
    };
    if (type != QLatin1String("INSERT")) data["old_record"] = oldRecord;
    for (const auto &connection : _connections) {
        if (!connection->socket) continue;
        for (const Member &member : std::as_const(connection->members)) {
            Json ids = Json::array();
            for (const Binding &binding : member.bindings) {
                if (binding.schema != schema || binding.table != table) continue;
                if (binding.event != QLatin1String("*") && binding.event != type) continue;
                if (!binding.filterColumn.isEmpty()) {
                    const Json &value = json::member(filtered, binding.filterColumn.toStdString());
                    if (value.is_null() || columnText(value) != binding.filterValue) continue;
                }
                ids.push_back(binding.id);
            }
            if (ids.empty()) continue;
            send(connection->socket, member.topic, QStringLiteral("postgres_changes"), Json{{"ids", ids}, {"data", data}},
                 {}, member.joinRef);
        }
    }
}

void RealtimeHub::pushBroadcast(const QString &topic, const QString &event, const Json &payload) {
    const QString target = fullTopic(topic);
    for (const auto &connection : _connections) {
        const auto member = connection->members.constFind(target);
        if (member == connection->members.cend() || !connection->socket) continue;
        send(connection->socket, target, QStringLiteral("broadcast"),
             Json{{"type", "broadcast"}, {"event", event}, {"payload", payload}}, {}, member->joinRef);
    }
}

void RealtimeHub::dropConnections() {
    QList<QPointer<QWebSocket>> sockets;
    for (const auto &connection : _connections) sockets.append(connection->socket);
    for (const auto &socket : sockets) {
        if (!socket) continue;
        socket->abort();
        closed(socket); // in case the socket reported nothing
    }
}

int RealtimeHub::joinCount(const QString &topic) const {
    return _joinCounts.value(fullTopic(topic));
}

int RealtimeHub::memberCount(const QString &topic) const {
    const QString target = fullTopic(topic);
    int count = 0;
    for (const auto &connection : _connections) count += connection->members.contains(target) ? 1 : 0;
    return count;
}

int RealtimeHub::connectionCount() const {
    return int(_connections.size());
}

QList<Json> RealtimeHub::receivedEvents(const QString &event) const {
    QList<Json> matching;
    for (const Json &frame : _received)
        if (json::string(json::member(frame, "event")) == event) matching.append(frame);
    return matching;
}

void RealtimeHub::send(QWebSocket *socket, const QString &topic, const QString &event, const Json &payload,
                       const QString &ref, const QString &joinRef) {
    if (!socket) return;
    const Json frame = {{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", refValue(ref)},
                        {"join_ref", refValue(joinRef)}};
    socket->sendTextMessage(QString::fromUtf8(json::dump(frame)));
}

void RealtimeHub::reply(QWebSocket *socket, const QString &topic, const QString &ref, const QString &joinRef,
                        const QString &status, const Json &response) {
    send(socket, topic, QStringLiteral("phx_reply"), Json{{"status", status}, {"response", response}}, ref, joinRef);
}

} // namespace standin
