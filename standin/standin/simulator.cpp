#include "standin/simulator.h"

#include "standin/seed_workspace.h"
#include "standin/standin_server.h"

#include "runtime/ids/uuid.h"

namespace standin {
namespace {

const QString simulatedSchema = QStringLiteral("chat");
constexpr qint64 deliveredAfterMicros = 3LL * 1000 * 1000;
constexpr qint64 readAfterMicros = 20LL * 1000 * 1000;
constexpr qint64 watchedMicros = 3600LL * 1000 * 1000; // only messages of the last hour move

// A null or other non-string value gives nothing, so a row whose delivered_at is still null is not
// due for reading. Text without an offset is read as UTC.
std::optional<Instant> instantOf(const Json &value) {
    if (!value.is_string()) return std::nullopt;
    return Instant::parseIso8601(json::string(value), Instant::MissingOffset::utc);
}

} // namespace

Simulator::Simulator(StandinServer &server, quint32 seed, QObject *parent)
    : QObject(parent), _server(server), _rng(seed) {}

void Simulator::start(qint64 tickMicros, qint64 meanGapMicros) {
    tickMicros = std::max<qint64>(tickMicros, 1000);
    // The chance per tick is tick over gap: 5 s over 45 s is about 0.11, one message in nine
    // ticks. A gap shorter than a tick counts as one tick, so the chance tops out at 1.
    _writeChance = std::clamp(double(tickMicros) / double(std::max<qint64>(meanGapMicros, tickMicros)), 0.0, 1.0);
    _timer = _server.clock().periodic(tickMicros, [this]() { tick(); });
}

void Simulator::stop() {
    _timer.cancel();
}

void Simulator::tick() {
    advanceStatuses();
    if (double(_rng()) / double(std::mt19937::max()) < _writeChance) customerWrites();
}

void Simulator::advanceStatuses() {
    const Instant now = _server.clock().now();
    const QString nowText = now.toIsoUtcMicros();
    const auto due = [now](const Json &row, const char *status, const char *since, qint64 after) {
        if (json::string(row["direction"]) != QStringLiteral("outbound") || json::string(row["status"]) != QLatin1String(status))
            return false;
        const auto created = instantOf(row["created_at"]);
        if (!created || now.microsSince(*created) > watchedMicros) return false;
        const auto from = instantOf(row[since]);
        // With 5 s ticks, a message sent 4 s before a tick is delivered at that tick and read four
        // ticks later, when delivered_at is 20 s old.
        return from && now.microsSince(*from) >= after;
    };
    // The provider reports delivery, then the customer reads.
    _server.updateRows(
        QStringLiteral("messages"), [&](const Json &row) { return due(row, "delivered", "delivered_at", readAfterMicros); },
        Json{{"status", "read"}, {"read_at", nowText}}, simulatedSchema);
    _server.updateRows(
        QStringLiteral("messages"), [&](const Json &row) { return due(row, "sent", "created_at", deliveredAfterMicros); },
        Json{{"status", "delivered"}, {"delivered_at", nowText}}, simulatedSchema);
}

void Simulator::customerWrites() {
    const Json conversations = _server.tableRows(QStringLiteral("conversations"), simulatedSchema);
    if (conversations.empty()) return;
    // Mostly the conversations that moved lately; now and then an older one comes back.
    std::vector<const Json *> recent;
    // The pointers refer into the local copy of the rows, so that copy must outlive them and stay
    // unchanged.
    for (const Json &row : conversations)
        if (json::string(row["status"]) != QStringLiteral("done")) recent.push_back(&row);
    std::sort(recent.begin(), recent.end(), [](const Json *a, const Json *b) {
        return json::string((*a)["last_message_at"]) > json::string((*b)["last_message_at"]);
    });
    if (recent.size() > 25) recent.resize(25);
    // One draw in five picks from the whole table, done conversations included. When all of them
    // are done that is the only choice, and the short circuit skips the draw.
    const bool older = recent.empty() || _rng() % 5 == 0;
    const Json &conversation = older ? conversations[_rng() % conversations.size()] : *recent[_rng() % recent.size()];
    const QString conversationId = json::string(conversation["id"]);
    const QString text = seed_workspace::customerText(_rng());
    const QString now = _server.clock().now().toIsoUtcMicros();
    // The count keeps ids apart when two messages are written at the same clock time; the same
    // time and count give the same v5 id.
    ++_written;
    const Json message{{"id", uuid::v5(QStringLiteral("3d9c1f0e-7a41-4c55-9f0b-6b2f5a0c7e11"),
                                       QStringLiteral("simulated/%1/%2").arg(now).arg(_written))},
                       {"conversation_id", conversationId},
                       {"direction", "inbound"},
                       {"body", text},
                       {"created_at", now},
                       {"client_message_id", nullptr},
                       {"workspace_id", conversation["workspace_id"]},
                       {"channel", conversation["channel"]},
                       {"type", "text"},
                       {"status", "delivered"},
                       {"sender_agent_id", nullptr},
                       {"sender_name", conversation["contact_name"]},
                       {"metadata", Json::object()}};
    if (!_server.insertRow(QStringLiteral("messages"), message, simulatedSchema)) return;
    const int unread = json::member(conversation, "unread_count").is_number_integer()
                           ? conversation["unread_count"].get<int>()
                           : 0;
    // Reached only once the message is stored. The copied row predates the insert, so its count
    // plus one covers this message; a non-integer count becomes 1.
    _server.updateRows(
        QStringLiteral("conversations"), [&](const Json &row) { return json::string(row["id"]) == conversationId; },
        Json{{"last_message_preview", text},
             {"last_message_at", now},
             {"last_message_direction", "inbound"},
             {"last_message_from_customer", true},
             {"last_message_type", "text"},
             {"last_message_status", "delivered"},
             {"last_inbound_at", now},
             {"unread_count", unread + 1},
             {"status", json::string(conversation["status"]) == QStringLiteral("done") ? Json("open") : conversation["status"]},
             {"updated_at", now}},
        simulatedSchema);
}

} // namespace standin
