/*
 * Serves the Phoenix channel protocol over websockets and passes row changes, broadcasts and
 * presence to the sockets that joined a topic. An accepted socket gets a Connection holding its
 * Members by topic; receive hands a frame to the handler for its event, and outgoing frames leave
 * through send. Row changes arrive by the server's rowChanged signal and are matched against the
 * bindings a member named when it joined. The connection list is the shared state that delivery,
 * presence and the counts scan, so code that removes an entry must do so before it notifies the
 * others. Received frames and join counts are kept for later queries.
 */
#include "standin/realtime_hub.h"

#include "runtime/clock/clock.h"
#include "standin/http_message.h"
#include "standin/row_change.h"
#include "standin/standin_server.h"

#include <QWebSocket>
#include <algorithm>

namespace standin {
namespace {

const QString kPath = QStringLiteral("/realtime/v1/websocket");
const QString kTopicPrefix = QStringLiteral("realtime:");

// Lets callers name a channel with or without the prefix: room and realtime:room both give
// realtime:room, the form clients join with.
QString fullTopic(const QString &topic) {
    return topic.startsWith(kTopicPrefix) ? topic : kTopicPrefix + topic;
}

// Accepts a reference sent as a string or an integer and keeps it as text, so a ref of 7 is echoed
// as the string 7. Null and other types become empty.
QString refText(const Json &value) {
    if (value.is_string()) return json::string(value);
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return {};
}

// Empty text stands for no reference and goes out as JSON null, as in frames the hub sends
// unasked.
Json refValue(const QString &ref) {
    return ref.isEmpty() ? Json(nullptr) : Json(ref);
}

// The text a filter value is compared with: strings as they are, everything else as JSON.
QString columnText(const Json &value) {
    if (value.is_string()) return json::string(value);
    return QString::fromUtf8(json::dump(value));
}

// How a cell compares with a filter operand: numbers as numbers, everything else as text.
int compareFilterOperand(const Json &cell, const QString &operand) {
    // Comparing as numbers puts 9 before 10, which text order would reverse. If the operand is not
    // a number, the cell's text is compared instead.
    if (cell.is_number()) {
        bool ok = false;
        const double number = operand.toDouble(&ok);
        if (ok) {
            const double value = cell.get<double>();
            return value < number ? -1 : (value > number ? 1 : 0);
        }
    }
    const QString text = columnText(cell);
    return text < operand ? -1 : (text > operand ? 1 : 0);
}

// The names must match exactly; insert in lower case fails the join.
bool validEvent(const QString &event) {
    return event == QLatin1String("*") || event == QLatin1String("INSERT") || event == QLatin1String("UPDATE")
        || event == QLatin1String("DELETE");
}

} // namespace

RealtimeHub::RealtimeHub(StandinServer &server) : _server(server) {
    // Qt drops this connection together with the hub, because the hub is its context object, so
    // the lambda can use this directly.
    connect(&server, &StandinServer::rowChanged, this, [this](const RowChange &change) { pushChange(change); });
    // The handlers below are handed to the server and may be called after the hub is gone. The
    // QPointer turns null at that point, where a captured this would dangle.
    QPointer<RealtimeHub> self = this;
    server.onRoute("POST", QStringLiteral("/realtime/v1/api/broadcast"), [self](const Request &request) {
        if (!self) return Response::json(Json{{"message", "realtime is not running"}}, 503);
        return self->restBroadcast(request);
    });
    server.onWebSocket(kPath, [self](QWebSocket *socket, const Request &upgrade) {
        if (self) {
            self->accept(socket, upgrade);
        } else {
            // Without a hub nobody else takes charge of the socket, so the handler closes and
            // deletes it itself.
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            socket->deleteLater();
        }
    });
}

RealtimeHub::~RealtimeHub() {
    for (const auto &connection : _connections) {
        if (!connection->socket) continue;
        // Has to come before abort: a disconnected signal would otherwise reach closed, which
        // erases from _connections while this loop runs over it.
        connection->socket->disconnect(this);
        connection->socket->abort();
        connection->socket->deleteLater();
    }
}

// Refusals happen before a Connection exists, so a refused socket is not counted and is deleted
// here. An accepted one is disposed of by closed or the destructor.
void RealtimeHub::accept(QWebSocket *socket, const Request &upgrade) {
    // The server checked the key at the upgrade; a hub never trusts that alone.
    if (upgrade.queryValue(QStringLiteral("apikey")) != _server.publishableKey()) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("invalid apikey"));
        socket->deleteLater();
        return;
    }
    // The serializer is chosen by the client: objects (1.0.0, the default) or arrays (2.0.0).
    const QString vsn = upgrade.queryValue(QStringLiteral("vsn"));
    // A missing vsn means the default object form; a version other than these two is refused
    // rather than guessed at.
    if (!vsn.isEmpty() && vsn != QLatin1String("1.0.0") && vsn != QLatin1String("2.0.0")) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unsupported vsn"));
        socket->deleteLater();
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->socket = socket;
    connection->arrayFrames = vsn == QLatin1String("2.0.0");
    // The Connection sits on the heap, so its address stays valid when the list grows or shifts.
    // The handler below may use it until closed erases the entry and disconnects the socket.
    Connection *raw = connection.get();
    _connections.push_back(std::move(connection));
    connect(socket, &QWebSocket::textMessageReceived, this, [this, raw](const QString &text) { receive(*raw, text); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket]() { closed(socket); });
}

// Reached from the socket's signal and from dropConnections. A second call for the same socket
// finds no entry and does nothing.
void RealtimeHub::closed(QWebSocket *socket) {
    auto it = std::find_if(_connections.begin(), _connections.end(),
                           [socket](const auto &connection) { return connection->socket == socket; });
    if (it == _connections.end()) return;
    // Taken out of the list before others are told, so the leaving socket is not among the
    // recipients. The local owner keeps its members alive for the loop below.
    std::unique_ptr<Connection> connection = std::move(*it);
    _connections.erase(it);
    socket->disconnect(this);
    socket->deleteLater();
    // The others see its presences leave.
    for (auto member = connection->members.cbegin(); member != connection->members.cend(); ++member) {
        if (!member->presenceMeta) continue;
        // One diff goes out for each topic on which the socket had tracked a presence, with no
        // joins and the last known meta as the leave.
        sendPresenceDiff(member->topic, Json::object(),
                         Json{{member->presenceKey.toStdString(), {{"metas", Json::array({*member->presenceMeta})}}}});
    }
}

// Text that is not JSON or has the wrong shape is dropped without an answer. The rest is recorded,
// brought to the object form and dispatched first by topic, then by event.
void RealtimeHub::receive(Connection &connection, const QString &text) {
    auto frame = json::parse(text.toUtf8());
    if (!frame) return;
    if (connection.arrayFrames) {
        // [join_ref, ref, topic, event, payload], kept in the object form for assertions.
        if (!frame->is_array() || frame->size() != 5) return;
        // A copy is needed because the next statement overwrites frame while reading the array's
        // elements.
        const Json array = *frame;
        frame = Json{{"topic", array[2]}, {"event", array[3]}, {"payload", array[4]}, {"ref", array[1]},
                     {"join_ref", array[0]}};
    }
    if (!frame->is_object()) return;
    // Recorded before dispatch, so heartbeats, held joins and frames that end in an error show up
    // in receivedEvents too.
    _received.append(*frame);
    const QString topic = json::string(json::member(*frame, "topic"));
    const QString event = json::string(json::member(*frame, "event"));
    const QString ref = refText(json::member(*frame, "ref"));
    const QString joinRef = refText(json::member(*frame, "join_ref"));
    const Json &payload = json::member(*frame, "payload");
    QWebSocket *socket = connection.socket;
    if (!socket) return;

    // This topic belongs to the connection itself and needs no join. While heartbeats are held the
    // frame is recorded but gets no reply, and other events on it are ignored.
    if (topic == QLatin1String("phoenix")) {
        if (event == QLatin1String("heartbeat") && !_heartbeatsHeld) reply(connection, topic, ref, {}, QStringLiteral("ok"));
        return;
    }
    // Join and leave are handled ahead of the member lookup: a join has no member yet, and a leave
    // is answered even without one.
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
        reply(connection, topic, ref, joinRef, QStringLiteral("error"), Json{{"reason", "unmatched topic"}});
        return;
    }
    // The handlers get a reference into the connection's members. handleAccessToken may remove
    // that entry, so nothing after the call may use member.
    if (event == QLatin1String("access_token"))
        handleAccessToken(connection, *member, ref, payload);
    else if (event == QLatin1String("broadcast"))
        handleBroadcast(connection, *member, ref, payload);
    else if (event == QLatin1String("presence"))
        handlePresence(connection, *member, ref, payload);
    else
        reply(connection, topic, ref, member->joinRef, QStringLiteral("error"), Json{{"reason", "unknown event"}});
}

// The publishable key is accepted as a token, so a client without a signed-in user can join too.
bool RealtimeHub::tokenAccepted(const QString &token) const {
    return token == _server.publishableKey() || _server.verifyAccessToken(token);
}

// The new membership is built in a local Member and stored only after each check has passed. A
// refused join thus leaves an earlier membership of the topic in place.
void RealtimeHub::handleJoin(Connection &connection, const QString &topic, const QString &ref,
                             const QString &joinRef, const Json &payload) {
    // A held join gets neither a reply nor a membership, so the client is left waiting.
    if (_joinsHeld) return;
    const Json &token = json::member(payload, "access_token");
    // A join without a token gets past this check; only a token that is present and not accepted
    // is refused.
    if (token.is_string() && !tokenAccepted(json::string(token))) {
        reply(connection, topic, ref, joinRef, QStringLiteral("error"), Json{{"reason", "Invalid JWT"}});
        return;
    }
    const Json &config = json::member(payload, "config");
    Member member;
    member.topic = topic;
    // Later pushes to this member carry the join reference, so the join's own ref stands in when
    // join_ref is missing.
    member.joinRef = joinRef.isEmpty() ? ref : joinRef;
    // Comparing with JSON true makes a missing setting, null or the string true count as off.
    member.broadcastSelf = json::member(json::member(config, "broadcast"), "self") == Json(true);
    member.broadcastAck = json::member(json::member(config, "broadcast"), "ack") == Json(true);
    member.isPrivate = json::member(config, "private") == Json(true);
    // A private channel's authorisation: the join's own token decides, never the socket's key.
    if (member.isPrivate && !_server.mayJoinPrivateChannel(topic, json::string(token))) {
        // Nine is the length of the realtime: prefix, so realtime:room is reported as room.
        const QString name = topic.startsWith(QLatin1String("realtime:")) ? topic.mid(9) : topic;
        reply(connection, topic, ref, joinRef, QStringLiteral("error"),
              Json{{"reason", ("Unauthorized: You do not have permissions to read from this Channel topic: " + name).toStdString()}});
        return;
    }
    member.presenceKey = json::string(json::member(json::member(config, "presence"), "key"));
    // Without a key from the client one is numbered from the hub-wide counter, so two such members
    // do not end up under one presence entry.
    if (member.presenceKey.isEmpty()) member.presenceKey = QStringLiteral("presence-%1").arg(_nextPresenceRef++);
    // Collects the accepted bindings with their ids, in the order requested, so the client can
    // tell which of them a later change belongs to.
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
                // column=op.value, with the operators the service filters on.
                static const QStringList operators = {QStringLiteral("eq"), QStringLiteral("neq"), QStringLiteral("lt"),
                                                      QStringLiteral("lte"), QStringLiteral("gt"), QStringLiteral("gte"),
                                                      QStringLiteral("in")};
                // For id=eq.5 the equals sign is at 2 and the dot at 5, which gives the operator
                // eq and the value 5. Searching for the dot after the equals sign leaves a dot in
                // the column name alone.
                const int equals = binding.filter.indexOf(QLatin1Char('='));
                const int dot = equals > 0 ? binding.filter.indexOf(QLatin1Char('.'), equals) : -1;
                const QString op = dot > 0 ? binding.filter.mid(equals + 1, dot - equals - 1) : QString();
                QString value = dot > 0 ? binding.filter.mid(dot + 1) : QString();
                // An equals sign at position 0 would mean an empty column. A missing dot leaves
                // the operator empty, which is not in the list.
                bool valid = equals > 0 && operators.contains(op);
                if (valid && op == QLatin1String("in")) {
                    valid = value.startsWith(QLatin1Char('(')) && value.endsWith(QLatin1Char(')'));
                    if (valid)
                        for (const QString &item : value.mid(1, value.size() - 2).split(QLatin1Char(',')))
                            binding.filterValues.append(item.trimmed());
                    // The list is split at plain commas and each item trimmed, so in.(1, 2) gives
                    // 1 and 2. More than 100 values refuse the join.
                    valid = valid && binding.filterValues.size() <= 100;
                }
                if (!valid) {
                    reply(connection, topic, ref, joinRef, QStringLiteral("error"),
                          Json{{"reason", "invalid postgres_changes filter"}});
                    return;
                }
                binding.filterColumn = binding.filter.left(equals);
                binding.filterOperator = op;
                binding.filterValue = value;
            }
            // One invalid binding refuses the whole join, because nothing has been stored yet. A
            // table of * passes and is treated as a wildcard in deliver.
            if (!validEvent(binding.event) || binding.schema.isEmpty() || binding.table.isEmpty()) {
                reply(connection, topic, ref, joinRef, QStringLiteral("error"),
                      Json{{"reason", "invalid postgres_changes binding"}});
                return;
            }
            // The ids come from one counter for the hub, so they differ between sockets as well. A
            // join refused at a later binding leaves a gap in the numbers.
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
    // Rejoins count as well, so this number can exceed the current members.
    _joinCounts[topic] += 1;
    reply(connection, topic, ref, member.joinRef, QStringLiteral("ok"), Json{{"postgres_changes", answered}});
    // Sent after the ok reply. The snapshot holds the presences already tracked on the topic; the
    // newcomer is not in it, since it has tracked nothing yet.
    send(connection, topic, QStringLiteral("presence_state"), presenceState(topic), {}, member.joinRef);
}

void RealtimeHub::handleLeave(Connection &connection, const QString &topic, const QString &ref) {
    const auto member = connection.members.constFind(topic);
    // Read before the removal, which destroys the member. Leaving a topic that was not joined
    // still gets an ok, with a null join_ref.
    const QString joinRef = member == connection.members.cend() ? QString() : member->joinRef;
    removeMember(connection, topic);
    reply(connection, topic, ref, joinRef, QStringLiteral("ok"));
}

void RealtimeHub::removeMember(Connection &connection, const QString &topic) {
    const auto found = connection.members.find(topic);
    if (found == connection.members.end()) return;
    // The copy outlives the erase and supplies the presence to announce. Erasing first keeps the
    // leaver from receiving the diff about itself.
    const Member member = *found;
    connection.members.erase(found);
    if (member.presenceMeta) {
        sendPresenceDiff(topic, Json::object(),
                         Json{{member.presenceKey.toStdString(), {{"metas", Json::array({*member.presenceMeta})}}}});
    }
}

// A good token is only confirmed: it is not stored, and the member's bindings and private flag
// stay as the join set them.
void RealtimeHub::handleAccessToken(Connection &connection, Member &member, const QString &ref, const Json &payload) {
    const QString token = json::string(json::member(payload, "access_token"));
    if (tokenAccepted(token)) {
        reply(connection, member.topic, ref, member.joinRef, QStringLiteral("ok"));
        return;
    }
    // As the hosted service does with a bad or expired token: say why, then close the channel.
    const QString topic = member.topic;
    // The topic and the join reference are copied because removeMember destroys member, and the
    // closing frame below needs both.
    const QString joinRef = member.joinRef;
    send(connection, topic, QStringLiteral("system"),
         Json{{"status", "error"}, {"message", "Invalid JWT"}, {"extension", "system"}}, {}, joinRef);
    removeMember(connection, topic);
    send(connection, topic, QStringLiteral("phx_close"), Json::object(), {}, joinRef);
}

// Passes the client's payload on as it came, to the members of the same topic on all sockets, each
// with its own join reference.
void RealtimeHub::handleBroadcast(Connection &connection, Member &member, const QString &ref, const Json &payload) {
    const QString topic = member.topic;
    for (const auto &other : _connections) {
        const auto target = other->members.constFind(topic);
        if (target == other->members.cend() || !other->socket) continue;
        // The sender hears its own broadcast only if it asked for that when joining.
        if (other.get() == &connection && !member.broadcastSelf) continue;
        // A public channel of the same name is another channel.
        if (target->isPrivate != member.isPrivate) continue;
        send(*other, topic, QStringLiteral("broadcast"), payload, {}, target->joinRef);
    }
    // The acknowledgement follows the fan-out and is sent only if the join asked for it.
    if (member.broadcastAck) reply(connection, topic, ref, member.joinRef, QStringLiteral("ok"));
}

void RealtimeHub::handlePresence(Connection &connection, Member &member, const QString &ref, const Json &payload) {
    const QString kind = json::string(json::member(payload, "event"));
    const std::string key = member.presenceKey.toStdString();
    Json leaves = Json::object();
    // Taken before the meta changes, so tracking again produces one diff with the old meta as a
    // leave and the new one as a join under the same key.
    if (member.presenceMeta) leaves[key] = {{"metas", Json::array({*member.presenceMeta})}};
    Json joins = Json::object();
    if (kind == QLatin1String("track")) {
        const Json &given = json::member(payload, "payload");
        Json meta = given.is_object() ? given : Json::object();
        // Each track gets a fresh reference, overwriting one the client may have put in its
        // payload, so successive metas can be told apart.
        meta["phx_ref"] = QString::number(_nextPresenceRef++);
        member.presenceMeta = meta;
        joins[key] = {{"metas", Json::array({meta})}};
    } else if (kind == QLatin1String("untrack")) {
        member.presenceMeta.reset();
    } else {
        // Returns before a diff is sent, and the tracked meta is still unchanged.
        reply(connection, member.topic, ref, member.joinRef, QStringLiteral("error"),
              Json{{"reason", "unknown presence event"}});
        return;
    }
    reply(connection, member.topic, ref, member.joinRef, QStringLiteral("ok"));
    // Untracking when nothing was tracked leaves both sides empty, so the member gets its ok and
    // nobody gets a diff.
    if (!joins.empty() || !leaves.empty()) sendPresenceDiff(member.topic, joins, leaves);
}

Json RealtimeHub::presenceState(const QString &topic) const {
    Json state = Json::object();
    for (const auto &connection : _connections) {
        const auto member = connection->members.constFind(topic);
        if (member == connection->members.cend() || !member->presenceMeta) continue;
        Json &entry = state[member->presenceKey.toStdString()];
        // The lookup creates a null entry the first time a key is seen. Members that share a key
        // are merged: two sockets tracking as u1 give one entry with two metas.
        if (!entry.is_object()) entry = {{"metas", Json::array()}};
        entry["metas"].push_back(*member->presenceMeta);
    }
    return state;
}

// Goes to each member of the topic, whether or not it tracks a presence itself, and includes the
// one that caused the change if it is still a member.
void RealtimeHub::sendPresenceDiff(const QString &topic, const Json &joins, const Json &leaves) {
    for (const auto &connection : _connections) {
        const auto member = connection->members.constFind(topic);
        if (member == connection->members.cend() || !connection->socket) continue;
        send(*connection, topic, QStringLiteral("presence_diff"), Json{{"joins", joins}, {"leaves", leaves}}, {},
             member->joinRef);
    }
}

// Sends a change described by the caller's arguments, stamped with the server's clock and with an
// empty column list. pushChange takes both from the row change instead.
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
    // An insert has no earlier row, so the key is left out entirely.
    if (type != QLatin1String("INSERT")) data["old_record"] = oldRecord;
    deliver(schema, table, type, data, filtered);
}

void RealtimeHub::pushChange(const RowChange &change) {
    // No socket to tell (a seed filling its tables): the payload is not worth making.
    if (std::none_of(_connections.begin(), _connections.end(), [](const auto &connection) { return bool(connection->socket); }))
        return;
    Json columns = Json::array();
    // For a delete the column list is read from the old record, which holds the row that was
    // removed.
    const Json &shape = change.type == QLatin1String("DELETE") ? change.oldRecord : change.record;
    if (shape.is_object())
        for (auto it = shape.begin(); it != shape.end(); ++it) {
            const Json &value = it.value();
            // The type is inferred from the value alone. Integers are tested before numbers
            // because they satisfy both tests: 5 gives int8 and 5.5 gives float8, while null falls
            // through to text.
            const char *kind = value.is_boolean()          ? "bool"
                               : value.is_number_integer() ? "int8"
                               : value.is_number()         ? "float8"
                               : value.is_structured()     ? "jsonb"
                                                           : "text";
            columns.push_back(Json{{"name", it.key()}, {"type", kind}});
        }
    Json data = {
        {"schema", change.schema},
        {"table", change.table},
        {"commit_timestamp", change.commitTimestamp},
        {"type", change.type},
        {"columns", columns},
        {"record", change.record},
        {"errors", nullptr},
    };
    if (change.type != QLatin1String("INSERT")) data["old_record"] = change.oldRecord;
    // A delete is filtered by its old record, so a binding on id=eq.5 hears when row 5 is removed.
    deliver(change.schema, change.table, change.type, data,
            change.type == QLatin1String("DELETE") ? change.oldRecord : change.record);
}

bool RealtimeHub::bindingMatches(const Binding &binding, const Json &row) {
    // A binding without a filter takes each row of its table.
    if (binding.filterColumn.isEmpty()) return true;
    const Json &value = json::member(row, binding.filterColumn.toStdString());
    // A null or absent cell fails each operator, neq included.
    if (value.is_null()) return false;
    const QString &op = binding.filterOperator;
    if (op == QLatin1String("in")) return binding.filterValues.contains(columnText(value));
    // Equality is tested on text: the number 5 matches eq.5 but not eq.5.0. The ordering operators
    // below compare numbers by value.
    if (op == QLatin1String("eq")) return columnText(value) == binding.filterValue;
    if (op == QLatin1String("neq")) return columnText(value) != binding.filterValue;
    const int order = compareFilterOperand(value, binding.filterValue);
    if (op == QLatin1String("lt")) return order < 0;
    if (op == QLatin1String("lte")) return order <= 0;
    if (op == QLatin1String("gt")) return order > 0;
    if (op == QLatin1String("gte")) return order >= 0;
    return false;
}

// Sends a member at most one frame for a change, however many of its bindings match.
void RealtimeHub::deliver(const QString &schema, const QString &table, const QString &type, const Json &data,
                          const Json &filtered) {
    for (const auto &connection : _connections) {
        if (!connection->socket) continue;
        for (const Member &member : std::as_const(connection->members)) {
            // Gathers the matching bindings, so if 3 and 4 both match, the frame carries the ids
            // [3,4].
            Json ids = Json::array();
            for (const Binding &binding : member.bindings) {
                // The schema has to match exactly, while the table and the event may each be *.
                if (binding.schema != schema || (binding.table != table && binding.table != QLatin1String("*"))) continue;
                if (binding.event != QLatin1String("*") && binding.event != type) continue;
                if (!bindingMatches(binding, filtered)) continue;
                ids.push_back(binding.id);
            }
            if (ids.empty()) continue;
            send(*connection, member.topic, QStringLiteral("postgres_changes"), Json{{"ids", ids}, {"data", data}}, {},
                 member.joinRef);
        }
    }
}

// Wraps the event and payload in the envelope that handleBroadcast expects a client to have built
// already. There is no sending member, so broadcastSelf plays no part, but public and private
// members are still kept apart.
void RealtimeHub::pushBroadcast(const QString &topic, const QString &event, const Json &payload, bool isPrivate) {
    const QString target = fullTopic(topic);
    for (const auto &connection : _connections) {
        const auto member = connection->members.constFind(target);
        if (member == connection->members.cend() || !connection->socket || member->isPrivate != isPrivate) continue;
        send(*connection, target, QStringLiteral("broadcast"),
             Json{{"type", "broadcast"}, {"event", event}, {"payload", payload}}, {}, member->joinRef);
    }
}

void RealtimeHub::dropConnections() {
    // The sockets are listed first because closed erases from _connections, which would upset a
    // loop over it. The QPointer covers a socket that is deleted in the meantime.
    QList<QPointer<QWebSocket>> sockets;
    for (const auto &connection : _connections) sockets.append(connection->socket);
    for (const auto &socket : sockets) {
        if (!socket) continue;
        // Abort cuts the connection without a closing handshake, so the client sees a lost
        // connection.
        socket->abort();
        closed(socket); // in case the socket reported nothing
    }
}

// Counts successful joins over the hub's lifetime, rejoins included; a topic that was not joined
// gives 0.
int RealtimeHub::joinCount(const QString &topic) const {
    return _joinCounts.value(fullTopic(topic));
}

// Counts current memberships, so unlike joinCount it falls when a socket leaves or closes.
int RealtimeHub::memberCount(const QString &topic) const {
    const QString target = fullTopic(topic);
    int count = 0;
    for (const auto &connection : _connections) count += connection->members.contains(target) ? 1 : 0;
    return count;
}

int RealtimeHub::connectionCount() const {
    return int(_connections.size());
}

// Returns the frames in order of arrival and in the object form, also for clients that send
// arrays.
QList<Json> RealtimeHub::receivedEvents(const QString &event) const {
    QList<Json> matching;
    for (const Json &frame : _received)
        if (json::string(json::member(frame, "event")) == event) matching.append(frame);
    return matching;
}

// The REST broadcast: `{messages: [{topic, event, payload, private}]}`, each message delivered
// to the members of its channel; 202 once all of them are.
Response RealtimeHub::restBroadcast(const Request &request) {
    const QString token = request.bearerToken();
    // A request without a bearer token may go on, since public channels need none; a token that is
    // present must be accepted.
    if (!token.isEmpty() && !tokenAccepted(token))
        return Response::json(Json{{"message", "Invalid JWT"}}, 401);
    const auto body = request.json();
    // A body that cannot be read is treated like one without messages, so both end in the 422
    // below.
    const Json &messages = body ? json::member(*body, "messages") : json::member(Json(), "messages");
    if (!messages.is_array() || messages.empty())
        return Response::json(Json{{"errors", Json{{"messages", Json::array({"can't be blank"})}}}}, 422);
    // All messages are checked before the first one is sent, so an invalid entry late in the list
    // does not leave the earlier ones delivered.
    for (const Json &message : messages) {
        if (!json::member(message, "topic").is_string() || json::string(json::member(message, "topic")).isEmpty() ||
            !json::member(message, "event").is_string() || !json::member(message, "payload").is_object())
            return Response::json(
                Json{{"errors", Json{{"messages", Json::array({"topic, event and an object payload are required"})}}}},
                422);
        // A missing or null value means a public channel; other types are refused instead of being
        // read as false.
        const Json &isPrivate = json::member(message, "private");
        if (!isPrivate.is_null() && !isPrivate.is_boolean())
            return Response::json(Json{{"errors", Json{{"messages", Json::array({"private is a boolean"})}}}}, 422);
    }
    // A private channel hears only what its policy lets the caller send (the join's rule).
    for (const Json &message : messages)
        if (json::member(message, "private") == Json(true) &&
            !_server.mayJoinPrivateChannel(json::string(json::member(message, "topic")), token))
            return Response::json(Json{{"message", "Unauthorized"}}, 403);
    // Reached only when the whole batch is valid and allowed, so the request is delivered
    // completely or not at all.
    for (const Json &message : messages)
        pushBroadcast(json::string(json::member(message, "topic")), json::string(json::member(message, "event")),
                      json::member(message, "payload"), json::member(message, "private") == Json(true));
    return Response::empty(202);
}

// Writes the frame in the form the socket chose when it connected. Without a socket the frame is
// dropped.
void RealtimeHub::send(const Connection &connection, const QString &topic, const QString &event, const Json &payload,
                       const QString &ref, const QString &joinRef) {
    if (!connection.socket) return;
    // The array order mirrors what receive unpacks: join_ref, ref, topic, event, payload.
    const Json frame = connection.arrayFrames
                           ? Json::array({refValue(joinRef), refValue(ref), topic, event, payload})
                           : Json{{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", refValue(ref)},
                                  {"join_ref", refValue(joinRef)}};
    connection.socket->sendTextMessage(QString::fromUtf8(json::dump(frame)));
}

// Echoes the client's ref, by which it matches the answer to its request.
void RealtimeHub::reply(const Connection &connection, const QString &topic, const QString &ref, const QString &joinRef,
                        const QString &status, const Json &response) {
    send(connection, topic, QStringLiteral("phx_reply"), Json{{"status", status}, {"response", response}}, ref, joinRef);
}

} // namespace standin
