/*
 * Answers the calls by which an agent stars, pins, reacts to or hides messages, and the reaction
 * and typing signals of a separate entry point. Each RPC is wrapped by one gate that checks the
 * caller against the workspace in the request, then hands a user id and workspace id to the
 * handler's body. The bodies look up the message or conversation within that workspace before they
 * read or write the mark, hidden and reaction tables, whose rows belong to one user each.
 * Installing creates those tables, seeds a few rows, guards the typing channels and then registers
 * the handlers.
 */
#include "standin/rpc/message_action_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/rpc/workspace_action_rpcs.h"
#include "standin/standin_server.h"

#include "runtime/ids/uuid.h"

#include <QStringList>

namespace standin {
namespace messageactionrpcs {

const QString kChat = QStringLiteral("chat");
const QString kMarks = QStringLiteral("message_marks");
const QString kHidden = QStringLiteral("message_hidden");
const QString kReactions = QStringLiteral("message_reactions");

// Gives a field as trimmed text, so ids stored as strings or as integers compare alike: 42 becomes
// "42". A null, a boolean, a fraction or an object gives an empty string, which the callers read
// as "absent".
QString text(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    if (value.is_string()) return json::string(value).trimmed();
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return {};
}

// An empty value matches nothing, not even another empty one, so a row without an id can't pair
// with a request that left the id out. Case is ignored because UUIDs may arrive in either case.
bool same(const QString &a, const QString &b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; }

// An absent table reads as an empty array, so loops over it simply run zero times. The result is a
// value of its own, which lets a caller write to the table while it holds these rows.
Json tableOf(StandinServer &server, const QString &table) {
    if (!server.tables().has(kChat, table)) return Json::array();
    return server.tableRows(table, kChat);
}

Json refused(const char *code) { return Json{{"ok", false}, {"error", code}}; }

// Works in two steps: the conversation gives its workspace, then the user needs an agent row in
// that workspace. An unknown conversation, or one with no workspace, is refused before any agent
// is looked at.
bool mayHearTyping(StandinServer &server, const QString &conversationId, const QString &userId) {
    QString workspaceId;
    for (const Json &row : tableOf(server, QStringLiteral("conversations")))
        if (same(text(row, "id"), conversationId)) workspaceId = text(row, "workspace_id");
    if (workspaceId.isEmpty()) return false;
    for (const Json &agent : tableOf(server, QStringLiteral("agents"))) {
        if (!same(text(agent, "user_id"), userId) || !same(text(agent, "workspace_id"), workspaceId)) continue;
        const Json &active = json::member(agent, "active");
        // Only an explicit false in `active` rules a row out; a missing or non-boolean value
        // counts as active. Any text in `archived_at` rules it out too. The loop goes on instead
        // of refusing, since the user may have another row that qualifies.
        if ((active.is_boolean() && !active.get<bool>()) || !text(agent, "archived_at").isEmpty()) continue;
        return true;
    }
    return false;
}

// The message of this workspace and conversation (any conversation when `conversationId` is empty).
std::optional<Json> messageOf(StandinServer &server, const QString &workspaceId, const QString &conversationId,
                              const QString &messageId) {
    // A malformed id is turned away before the table is scanned. Because an empty conversation id
    // widens the search to the whole workspace, callers that need the conversation named must test
    // for emptiness themselves.
    if (!uuid::isUuid(messageId)) return std::nullopt;
    for (const Json &row : tableOf(server, QStringLiteral("messages")))
        if (same(text(row, "id"), messageId) && same(text(row, "workspace_id"), workspaceId) &&
            (conversationId.isEmpty() || same(text(row, "conversation_id"), conversationId)))
            return row;
    return std::nullopt;
}

// The workspace has to match as well, so a conversation of another workspace looks the same to the
// caller as one that doesn't exist.
bool conversationExists(StandinServer &server, const QString &workspaceId, const QString &conversationId) {
    if (!uuid::isUuid(conversationId)) return false;
    for (const Json &row : tableOf(server, QStringLiteral("conversations")))
        if (same(text(row, "id"), conversationId) && same(text(row, "workspace_id"), workspaceId)) return true;
    return false;
}

// User, kind and message together identify a mark. The kind is compared exactly, unlike the ids,
// so "star" and "pin" on one message are separate marks.
bool isMark(const Json &row, const QString &userId, const QString &kind, const QString &messageId) {
    return same(text(row, "user_id"), userId) && text(row, "kind") == kind && same(text(row, "message_id"), messageId);
}

// Flips one mark of the caller; true when it is now set.
bool toggleMark(StandinServer &server, const QString &userId, const QString &kind, const Json &message) {
    const QString messageId = text(message, "id");
    for (const Json &row : tableOf(server, kMarks))
        if (isMark(row, userId, kind, messageId)) {
            // Deletes by predicate and not by row id, so duplicates of the same mark go at once
            // and the false returned holds for all of them.
            server.deleteRows(kMarks, [&](const Json &r) { return isMark(r, userId, kind, messageId); }, kChat);
            return false;
        }
    // Workspace and conversation are taken from the message row, not from the request, so a star
    // set without naming a conversation still records the right one.
    server.insertRow(kMarks,
                     Json{{"id", uuid::v4().toStdString()},
                          {"user_id", userId.toStdString()},
                          {"kind", kind.toStdString()},
                          {"workspace_id", text(message, "workspace_id").toStdString()},
                          {"conversation_id", text(message, "conversation_id").toStdString()},
                          {"message_id", messageId.toStdString()}},
                     kChat);
    return true;
}

using Body = std::function<Response(StandinServer &, const QString &userId, const QString &workspaceId, const Json &params)>;

// Wraps a body in the agent check. The handler keeps a pointer to the server, which must therefore
// outlive it.
Handler agentRpc(StandinServer &server, Body run) {
    StandinServer *self = &server;
    return [self, run](const Request &request) {
        // A body that doesn't parse becomes an empty object, so its workspace id is empty and the
        // check below decides the answer.
        const Json params = request.json().value_or(Json::object());
        const QString workspaceId = text(params, "p_workspace_id");
        QString userId;
        // On refusal the body never runs; otherwise the user id has been filled in here. The
        // workspace id is passed on in lower case, which is the form the bodies write into new
        // rows.
        if (std::optional<Response> refusal = refuseUnlessWorkspaceAgent(*self, request, workspaceId, &userId)) return *refusal;
        return run(*self, userId, workspaceId.toLower(), params);
    };
}

// Creates only the tables that are missing, so rows already present are kept.
void ensureTables(StandinServer &server) {
    for (const QString &table : {kMarks, kHidden, kReactions})
        if (!server.tables().has(kChat, table)) server.setTable(table, Json::array(), kChat);
}

// The local agent's marks in the first seeded conversations that have enough messages: a
// starred and a pinned message in each of two, and a message hidden in the second.
void seedMarks(StandinServer &server) {
    QString userId;
    for (const Json &agent : tableOf(server, QStringLiteral("agents")))
        if (text(agent, "email").compare(QStringLiteral("agent@kavelin.test"), Qt::CaseInsensitive) == 0) {
            userId = text(agent, "user_id");
            break;
        }
    // Marks belong to a user, so without the seeded agent there is nobody to give them to.
    if (userId.isEmpty()) return;
    // Per conversation, the places of its first three messages and how many it has: the marks go
    // on the first ones of conversations long enough. The rows are read in place (a seed's run
    // conversation by conversation, so a row of the previous row's conversation is not looked up
    // again) and only those marked are copied, before the first write.
    struct Firsts {
        std::vector<size_t> messages;
        int count = 0;
    };
    // The hash has no defined order; `order` keeps the conversations as they first appear, which
    // makes "the first two" the same on each run.
    QHash<QString, Firsts> byConversation;
    QStringList order;
    {
        const std::vector<Json> &stored = server.tables().view(kChat, QStringLiteral("messages"));
        const Json *previous = nullptr;
        Firsts *firsts = nullptr;
        for (size_t i = 0; i < stored.size(); ++i) {
            const Json &conversationId = json::member(stored[i], "conversation_id");
            // A new lookup is made when the conversation changes, and for each row whose id isn't
            // a string. `firsts` points into the hash and an insertion may move its entries, so it
            // is set again after each possible insertion and never kept across one.
            if (!previous || !conversationId.is_string() || *previous != conversationId) {
                const QString conversation = text(stored[i], "conversation_id");
                if (!byConversation.contains(conversation)) order << conversation;
                firsts = &byConversation[conversation];
            }
            previous = conversationId.is_string() ? &conversationId : nullptr;
            if (firsts->messages.size() < 3) firsts->messages.push_back(i);
            ++firsts->count;
        }
    }
    std::vector<std::pair<QString, QList<Json>>> chosen;
    {
        const std::vector<Json> &stored = server.tables().view(kChat, QStringLiteral("messages"));
        for (const QString &conversation : std::as_const(order)) {
            const Firsts &firsts = byConversation[conversation];
            // With 4, 9, 6 and 12 messages in order of appearance, the conversations with 9 and 6
            // are chosen. Six or more messages also guarantee that all three places are filled, so
            // indexes 0 to 2 below exist.
            if (firsts.count < 6) continue;
            QList<Json> messages;
            for (size_t i : firsts.messages) messages.append(stored[i]);
            chosen.emplace_back(conversation, std::move(messages));
            if (chosen.size() == 2) break;
        }
    }
    int seeded = 0;
    for (const auto &[conversation, messages] : chosen) {
        // toggleMark flips, so these two calls set the marks only while the agent doesn't have
        // them yet.
        toggleMark(server, userId, QStringLiteral("star"), messages[1]);
        toggleMark(server, userId, QStringLiteral("pin"), messages[2]);
        // `seeded` is 0 for the first chosen conversation and 1 for the second, the one that gets
        // the hidden message.
        if (seeded == 1)
            server.insertRow(kHidden,
                             Json{{"id", uuid::v4().toStdString()},
                                  {"user_id", userId.toStdString()},
                                  {"workspace_id", text(messages[0], "workspace_id").toStdString()},
                                  {"conversation_id", conversation.toStdString()},
                                  {"message_id", text(messages[0], "id").toStdString()}},
                             kChat);
        if (++seeded == 2) break;
    }
}

} // namespace messageactionrpcs

void installMessageActionRpcs(StandinServer &server) {
    using namespace messageactionrpcs;
    // The tables come first because the seed writes rows into them.
    ensureTables(server);
    seedMarks(server);
    // Who types in a conversation is for its workspace's active agents only.
    StandinServer *guarded = &server;
    // The prefix "typing:" is seven characters long, so mid(7) leaves the conversation id:
    // "typing:ab12" gives "ab12". A change of prefix must change that number too. The agent and
    // conversation tables are read at each check, so an agent archived later is refused from then
    // on.
    server.guardPrivateChannels(QStringLiteral("typing:"), [guarded](const QString &topic, const QString &userId) {
        return mayHearTyping(*guarded, topic.mid(7), userId);
    });

    server.onRpc(QStringLiteral("kavelin_message_marks_list_v1"),
                 agentRpc(server, [](StandinServer &s, const QString &userId, const QString &workspaceId, const Json &params) {
                     // An unknown conversation is answered with an error and not with two empty
                     // lists, so the client can tell it from a conversation without marks.
                     const QString conversationId = text(params, "p_conversation_id");
                     if (!conversationExists(s, workspaceId, conversationId))
                         return Response::json(refused("conversation_not_found"));
                     Json starred = Json::array(), pinned = Json::array();
                     for (const Json &row : tableOf(s, kMarks)) {
                         if (!same(text(row, "user_id"), userId)) continue;
                         const std::string id = text(row, "message_id").toStdString();
                         // Stars belong to the user and show in every conversation they are in.
                         if (text(row, "kind") == QLatin1String("star") && same(text(row, "conversation_id"), conversationId))
                             starred.push_back(id);
                         if (text(row, "kind") == QLatin1String("pin") && same(text(row, "conversation_id"), conversationId))
                             pinned.push_back(id);
                     }
                     return Response::json(Json{{"starred_message_ids", starred}, {"pinned_message_ids", pinned}});
                 }),
                 kChat);
    server.onRpc(QStringLiteral("kavelin_message_pin_toggle_v1"),
                 agentRpc(server, [](StandinServer &s, const QString &userId, const QString &workspaceId, const Json &params) {
                     // messageOf would accept an empty conversation id and search the whole
                     // workspace, hence the second test: a pin has to name the conversation its
                     // message is in.
                     const std::optional<Json> message =
                         messageOf(s, workspaceId, text(params, "p_conversation_id"), text(params, "p_message_id"));
                     if (!message || text(params, "p_conversation_id").isEmpty())
                         return Response::json(refused("message_not_found"));
                     return Response::json(Json{{"pinned", toggleMark(s, userId, QStringLiteral("pin"), *message)}});
                 }),
                 kChat);
    server.onRpc(QStringLiteral("kavelin_message_star_toggle_v1"),
                 agentRpc(server, [](StandinServer &s, const QString &userId, const QString &workspaceId, const Json &params) {
                     // The empty conversation id is deliberate here: a star needs only the message
                     // and finds it in any conversation of the workspace.
                     const std::optional<Json> message = messageOf(s, workspaceId, QString(), text(params, "p_message_id"));
                     if (!message) return Response::json(refused("message_not_found"));
                     return Response::json(Json{{"starred", toggleMark(s, userId, QStringLiteral("star"), *message)}});
                 }),
                 kChat);
    server.onRpc(QStringLiteral("kavelin_message_reaction_set_v1"),
                 agentRpc(server, [](StandinServer &s, const QString &userId, const QString &workspaceId, const Json &params) {
                     const QString conversationId = text(params, "p_conversation_id");
                     const std::optional<Json> message = messageOf(s, workspaceId, conversationId, text(params, "p_message_id"));
                     const QString emoji = text(params, "p_emoji");
                     if (!message || conversationId.isEmpty()) return Response::json(refused("message_not_found"));
                     // size() counts UTF-16 units, not visible characters. A family emoji of four
                     // people joined by three joiners takes 4 × 2 + 3 = 11 units and passes; 17
                     // units are refused. The message is checked first, so an unknown message with
                     // a bad emoji reports the message.
                     if (emoji.isEmpty() || emoji.size() > 16) return Response::json(refused("invalid_emoji"));
                     const QString messageId = text(*message, "id");
                     // One reaction per user and message: a new one replaces it.
                     s.deleteRows(kReactions, [&](const Json &r) {
                         return same(text(r, "user_id"), userId) && same(text(r, "message_id"), messageId);
                     }, kChat);
                     s.insertRow(kReactions,
                                 Json{{"id", uuid::v4().toStdString()},
                                      {"user_id", userId.toStdString()},
                                      {"workspace_id", workspaceId.toStdString()},
                                      {"conversation_id", conversationId.toLower().toStdString()},
                                      {"message_id", messageId.toStdString()},
                                      {"emoji", emoji.toStdString()}},
                                 kChat);
                     return Response::json(Json{{"ok", true}});
                 }),
                 kChat);
    server.onRpc(QStringLiteral("kavelin_message_hidden_ids_v1"),
                 agentRpc(server, [](StandinServer &s, const QString &userId, const QString &workspaceId, const Json &params) {
                     const QString conversationId = text(params, "p_conversation_id");
                     if (!conversationExists(s, workspaceId, conversationId))
                         return Response::json(refused("conversation_not_found"));
                     // Just the caller's own hidden rows count; what another agent has hidden
                     // doesn't show up here.
                     Json ids = Json::array();
                     for (const Json &row : tableOf(s, kHidden))
                         if (same(text(row, "user_id"), userId) && same(text(row, "conversation_id"), conversationId))
                             ids.push_back(text(row, "message_id").toStdString());
                     return Response::json(Json{{"hidden_message_ids", ids}});
                 }));
    server.onRpc(QStringLiteral("kavelin_message_delete_for_me_v1"),
                 agentRpc(server, [](StandinServer &s, const QString &userId, const QString &workspaceId, const Json &params) {
                     const QString conversationId = text(params, "p_conversation_id");
                     const std::optional<Json> message = messageOf(s, workspaceId, conversationId, text(params, "p_message_id"));
                     if (!message || conversationId.isEmpty()) return Response::json(refused("message_not_found"));
                     const QString messageId = text(*message, "id");
                     // Hiding twice must not add a second row, so an earlier one is looked for by
                     // user and message. Either way the answer is the same, and the message itself
                     // stays in its table for the other agents.
                     bool known = false;
                     for (const Json &row : tableOf(s, kHidden))
                         known = known || (same(text(row, "user_id"), userId) && same(text(row, "message_id"), messageId));
                     if (!known)
                         s.insertRow(kHidden,
                                     Json{{"id", uuid::v4().toStdString()},
                                          {"user_id", userId.toStdString()},
                                          {"workspace_id", workspaceId.toStdString()},
                                          {"conversation_id", conversationId.toLower().toStdString()},
                                          {"message_id", messageId.toStdString()}},
                                     kChat);
                     return Response::json(Json{{"hidden", true}});
                 }));
}

// Returns nullopt for an operation it doesn't handle, leaving the request to the caller. For
// "reaction" and "typing" the checks run in order: scope, message, emoji. A reaction with an
// unknown message and no emoji therefore gets 404, not 400.
std::optional<Response> answerWhatsappSignal(StandinServer &server, const Request &request, const Json &body) {
    using namespace messageactionrpcs;
    const QString operation = text(body, "operation");
    if (operation != QLatin1String("reaction") && operation != QLatin1String("typing")) return std::nullopt;
    const QString workspaceId = text(body, "workspace_id");
    // The refusal's own body is replaced by this entry point's error format. Its status survives
    // only as 401; any other becomes 403.
    if (std::optional<Response> refusal = refuseUnlessWorkspaceAgent(server, request, workspaceId))
        return Response::json(Json{{"ok", false}, {"error", "scope_denied"}}, refusal->status == 401 ? 401 : 403);
    const QString conversationId = text(body, "conversation_id");
    if (!messageOf(server, workspaceId, conversationId, text(body, "source_message_id")) || conversationId.isEmpty())
        return Response::json(Json{{"ok", false}, {"error", "MESSAGE_NOT_FOUND"}}, 404);
    // Typing carries no emoji, so this test applies to reactions alone.
    if (operation == QLatin1String("reaction") && text(body, "emoji").isEmpty())
        return Response::json(Json{{"ok", false}, {"error", "EMOJI_REQUIRED"}}, 400);
    // Nothing is stored on this path: an accepted signal is just acknowledged with its operation
    // name, and the reaction table stays as it was.
    return Response::json(Json{{"ok", true}, {"operation", operation.toStdString()}});
}

} // namespace standin
