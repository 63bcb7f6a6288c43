/*
 * Adds a small set of hand-written conversations to a server that already holds the seeded
 * workspaces, then prepares the second workspace's agent account and its queue rule. Each
 * conversation's messages are inserted first, and the conversation row is derived from them, so
 * preview, times and unread count agree with the messages. Ages are fixed distances from one clock
 * reading, which preserves the order of the queue whatever the server's time. The agent and
 * workspace rows changed at the end are looked up by id, so the workspace seed has to be loaded
 * before this runs.
 */
#include "standin/seed_pending.h"

#include "standin/seed.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"

#include "runtime/ids/uuid.h"

namespace standin::seed {
namespace {

const QString kChat = QStringLiteral("chat");
// Ages are in microseconds, the unit plusMicros takes.
constexpr qint64 minute = 60LL * 1000 * 1000;
constexpr qint64 hour = 60 * minute;

// The sender is not stored: an inbound message comes from the conversation's contact and an
// outbound one from its assignee.
struct PendingMessage {
    bool inbound;
    QString body;
    qint64 ago; // before the server's clock
};

// One conversation of the table below. Messages go from oldest to newest and there must be at
// least one, because loadPendingQueue takes the creation time from the first and the summary from
// the last. An outbound message needs an assignee, whose id becomes its sender.
struct PendingConversation {
    const char *id;
    const char *workspace;
    const char *channel;
    const char *name;
    const char *handle;
    const char *status;
    const char *assignee; // empty: nobody holds it
    QList<PendingMessage> messages;
    // This and the phone have defaults, so most entries can stop after their messages. An entry
    // that gives a phone must also spell out the flag before it.
    bool blocked = false;
    const char *phone = ""; // the customer's number where the channel is not WhatsApp (whose handle is it)
};

// Agent Local's member id in the first workspace.
const char *const localAgent = "0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000001";
// The second workspace's agent who gets the account of their own.
const char *const yaoundeAgent = "0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000007";

QList<PendingConversation> pendingConversations() {
    using namespace seed_workspace;
    // The ages carry the meaning of this table. The workspace seed marks a conversation pending
    // only if it is less than two days old, so the entries here whose last message is 50 and 49
    // hours old are the oldest pending ones of their workspaces. Bringing either below 48 hours
    // could put a generated conversation ahead of it.
    return {
        // The oldest pending of the first workspace: more than two days old, before every
        // conversation the month's seed marks pending.
        {"c0a80001-0000-4000-8000-0000000000a1", kBoutiqueDouala, "messenger", "Nadège Fotso", "messenger:4410101", "pending", "",
         {{true, QStringLiteral("Bonjour, j'ai commandé le sac en cuir marron vendredi, toujours rien reçu"), 50 * hour + 12 * minute},
          {true, QStringLiteral("Svp quelqu'un peut me répondre ?"), 50 * hour}}},
        {"c0a80001-0000-4000-8000-0000000000a2", kBoutiqueDouala, "webvisitor", "Visiteur 2D7E", "visitor:2d7e91c4", "pending", "",
         {{true, QStringLiteral("Bonsoir, vous livrez à Kotto ce soir ?"), 47 * minute}}},
        // The newest, open and held by nobody: first in the inbox's list (which shows open
        // conversations), the one an agent tries to take.
        {"c0a80001-0000-4000-8000-0000000000a3", kBoutiqueDouala, "whatsapp", "Brice Onana", "+237677001203", "open", "",
         {{true, QStringLiteral("Bonjour, je veux commander la chemise en bazin taille L"), 3 * minute},
          {true, QStringLiteral("C'est combien avec la livraison à Makepe ?"), 2 * minute}}},
        // A blocked WhatsApp number, held by the local agent.
        {"c0a80001-0000-4000-8000-0000000000a4", kBoutiqueDouala, "whatsapp", "Thierry Nguema", "+237699004417", "open", localAgent,
         {{true, QStringLiteral("Vous êtes des voleurs, rendez-moi mon argent"), 27 * hour},
          {false, QStringLiteral("Bonjour, votre remboursement est en cours de traitement."), 26 * hour}},
         true},
        // The second workspace's oldest pending: a Messenger customer who left her WhatsApp number,
        // so a follow-up can be planned from her chat page.
        {"c0a80001-0000-4000-8000-0000000000b1", kServiceClientYaounde, "messenger", "Gaëlle Mvondo", "messenger:4410201", "pending", "",
         {{true, QStringLiteral("Bonjour, mon remboursement n'est toujours pas arrivé"), 49 * hour}},
         false, "+237622441020"},
        {"c0a80001-0000-4000-8000-0000000000b2", kServiceClientYaounde, "whatsapp", "Ulrich Kenfack", "+237655002230", "open", "",
         {{true, QStringLiteral("Bonjour, l'application ne s'ouvre plus depuis ce matin"), 4 * minute}}},
    };
}

// Derived from the conversation's id and the message's position, so a message has the same id in
// each run. Inserting a message in the middle of a conversation shifts the ids of those after it.
QString messageId(const char *conversation, qsizetype index) {
    return uuid::v5(QString::fromLatin1(conversation), QStringLiteral("pending-message/%1").arg(index));
}

} // namespace

void loadPendingQueue(StandinServer &server, const SeedOptions &options) {
    // Read once, so that the gaps between rows are exactly those of the table even if the clock
    // moves on during loading.
    const Instant now = server.clock().now();
    for (const PendingConversation &c : pendingConversations()) {
        const QString channel = QString::fromLatin1(c.channel);
        const QString workspace = QString::fromLatin1(c.workspace);
        const QString assignee = QString::fromLatin1(c.assignee);
        // Full rows are kept, not just ids, because the conversation row copies several of their
        // fields.
        Json last;
        Json lastInbound;
        int unread = 0;
        for (qsizetype i = 0; i < c.messages.size(); ++i) {
            const PendingMessage &m = c.messages[i];
            const QString at = now.plusMicros(-m.ago).toIsoUtcMicros();
            // An inbound message counts as delivered but unread while nobody holds the
            // conversation, and as read once someone does. Adding 1000 to the position for the
            // client id keeps it apart from the message ids of the same conversation. The external
            // id joins the last two characters of the conversation id and the position: the first
            // message of the one ending in a1 gets wamid.pendinga10.
            Json row{{"id", messageId(c.id, i)},
                     {"conversation_id", c.id},
                     {"direction", m.inbound ? "inbound" : "outbound"},
                     {"body", m.body},
                     {"created_at", at},
                     {"client_message_id", m.inbound ? Json() : Json(messageId(c.id, i + 1000))},
                     {"workspace_id", workspace},
                     {"channel", channel},
                     {"type", "text"},
                     {"status", m.inbound ? (assignee.isEmpty() ? "delivered" : "read") : "read"},
                     {"sender_agent_id", m.inbound ? Json() : Json(assignee)},
                     {"sender_name", m.inbound ? QString::fromUtf8(c.name) : QStringLiteral("Agent Local")},
                     {"external_message_id", QStringLiteral("wamid.pending%1%2").arg(QString::fromLatin1(c.id).right(2)).arg(i)},
                     {"media_path", nullptr},
                     {"mime_type", nullptr},
                     {"file_name", nullptr},
                     {"media_size", nullptr},
                     {"duration_ms", nullptr},
                     {"location", nullptr},
                     {"shared_contact", nullptr},
                     {"template_name", nullptr},
                     {"reminder_at", nullptr},
                     {"delivered_at", nullptr},
                     {"read_at", nullptr},
                     {"metadata", Json::object()}};
            server.insertRow(QStringLiteral("messages"), row, kChat);
            // Overwritten on each turn, so after the loop it is the newest message, provided the
            // table lists them in order of time.
            last = row;
            if (m.inbound) {
                lastInbound = row;
                // The same condition as for the status above, so the counter equals the number of
                // inbound messages marked delivered: two for the first conversation, none for the
                // blocked one, which has an assignee.
                if (assignee.isEmpty()) ++unread;
            }
        }
        // The conversation begins five minutes before its first message: 50 h 12 min for the
        // oldest message gives a start 50 h 17 min ago.
        const QString firstAt = now.plusMicros(-c.messages.front().ago - 5 * minute).toIsoUtcMicros();
        // A WhatsApp handle is itself the phone number and is copied into contact_phone. On other
        // channels the separate phone is used if there is one, and otherwise the field is null.
        // Missing assignees and inbound times are likewise stored as null, not as empty text.
        Json conversation{{"id", c.id},
                          {"workspace_id", workspace},
                          {"channel", channel},
                          {"contact_name", QString::fromUtf8(c.name)},
                          {"contact_handle", c.handle},
                          {"status", c.status},
                          {"last_message_preview", last["body"]},
                          {"last_message_at", last["created_at"]},
                          {"unread_count", unread},
                          {"label_ids", Json::array()},
                          {"contact_phone", channel == QLatin1String("whatsapp") ? Json(c.handle) : *c.phone ? Json(c.phone) : Json()},
                          {"assigned_agent_id", assignee.isEmpty() ? Json() : Json(assignee)},
                          {"last_message_direction", last["direction"]},
                          {"last_message_from_customer", last["direction"] == Json("inbound")},
                          {"last_message_type", "text"},
                          {"last_message_status", last["status"]},
                          {"last_inbound_at", lastInbound.is_null() ? Json() : lastInbound["created_at"]},
                          {"message_count", c.messages.size()},
                          {"archived", false},
                          {"country_code", "CM"},
                          {"created_at", firstAt},
                          {"updated_at", last["created_at"]}};
        if (c.blocked) {
            conversation["is_blocked"] = true;
            conversation["blocked_reason"] = "Messages abusifs";
            // That is 25 h 30 min ago, half an hour after the agent's answer in the one blocked
            // entry. The time is fixed here and does not follow the entry's message ages, so
            // changing those means changing this too.
            conversation["blocked_at"] = now.plusMicros(-26 * hour + 30 * minute).toIsoUtcMicros();
        }
        server.insertRow(QStringLiteral("conversations"), conversation, kChat);
    }

    // The second workspace's own agent: one account, that workspace only.
    const QString yaoundeUser = server.addUser(QString::fromLatin1(yaoundeEmail), options.agentPassword,
                                               Json{{"display_name", "Hervé Atangana"}});
    // The workspace seed creates this agent without a user. Linking the row to the account just
    // added, and giving it the same email, is what ties the login to the agent.
    const QString agentId = QString::fromLatin1(yaoundeAgent);
    // The default passed to value makes a row without an id compare as null, so it does not match.
    server.updateRows(
        QStringLiteral("agents"), [agentId](const Json &row) { return row.value("id", Json()) == Json(agentId); },
        Json{{"user_id", yaoundeUser}, {"email", yaoundeEmail}}, kChat);
    // Its oldest-first rule: strict.
    const QString yaounde = QString::fromLatin1(seed_workspace::kServiceClientYaounde);
    server.updateRows(
        QStringLiteral("workspaces"), [yaounde](const Json &row) { return row.value("id", Json()) == Json(yaounde); },
        Json{{"support_fifo_mode", "strict"}}, kChat);
}

} // namespace standin::seed
