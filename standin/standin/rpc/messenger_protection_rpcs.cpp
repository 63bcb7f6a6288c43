/*
 * Answers the two messenger_protection functions from the conversation rows of schema "chat". Both
 * handlers first go through protectionTarget, which checks the token, the conversation, the
 * caller's agent row and the channel in that order, and hands back either the row or a ready
 * refusal. The read turns that row into an answer at once; the write maps the action to a patch of
 * is_blocked and is_blacklisted, updates the row and answers from the changed one. No state is
 * kept besides those two columns.
 */
#include "standin/rpc/messenger_protection_rpcs.h"

#include "runtime/json/json.h"
#include "standin/standin_server.h"

namespace standin {
namespace {

const QString protectionSchema = QStringLiteral("chat");

// Ids may be stored as JSON numbers or strings; both come out as text, so 42 and "42" compare
// equal. Null, booleans and objects give an empty string.
QString protectionText(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    if (value.is_string()) return json::string(value);
    if (value.is_number()) return QString::fromUtf8(json::dump(value));
    return {};
}

// Just a JSON true counts: the text "true" or the number 1 reads as false.
bool protectionFlag(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    return value.is_boolean() && value.get<bool>();
}

struct ProtectionTarget {
    Json row;
    std::optional<Response> refusal;
};

// The caller's conversation, or the refusal to answer with.
ProtectionTarget protectionTarget(const StandinServer &server, const Request &request, const Json &params) {
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims))
        return {Json(), Response::postgrestError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT required"))};
    const QString userId = json::string(json::member(claims, "sub"));
    // The id is lower-cased on both sides of the comparison, so the caller may send a UUID in
    // capitals.
    const QString conversationId = protectionText(params, "p_conversation_id").trimmed().toLower();
    const Json conversations = server.tableRows(QStringLiteral("conversations"), protectionSchema);
    Json found;
    if (conversations.is_array())
        for (const Json &row : conversations)
            if (protectionText(row, "id").toLower() == conversationId) found = row;
    if (found.is_null())
        return {Json(), Response::postgrestError(404, QStringLiteral("P0002"), QStringLiteral("conversation_not_found"))};
    // Membership is tested before the channel, so an outsider gets 403 and does not learn whether
    // the conversation is a Messenger one. An explicit active = false shuts an agent out.
    const QString workspaceId = protectionText(found, "workspace_id");
    bool member = false;
    const Json agents = server.tableRows(QStringLiteral("agents"), protectionSchema);
    if (agents.is_array())
        for (const Json &agent : agents)
            if (protectionText(agent, "user_id") == userId && protectionText(agent, "workspace_id") == workspaceId &&
                json::member(agent, "active") != Json(false))
                member = true;
    if (!member) return {Json(), Response::postgrestError(403, QStringLiteral("42501"), QStringLiteral("forbidden"))};
    if (protectionText(found, "channel").trimmed().toLower() != QLatin1String("messenger"))
        return {Json(), Response::postgrestError(400, QStringLiteral("P0001"), QStringLiteral("not_messenger"))};
    return {found, std::nullopt};
}

Json protectionAnswer(const Json &row) {
    // Blocked outranks blacklisted: a row with both columns true answers blocked true and
    // blacklisted false.
    const bool blocked = protectionFlag(row, "is_blocked");
    return Json{{"contract_version", 1},
                {"blacklisted", protectionFlag(row, "is_blacklisted") && !blocked},
                {"blocked", blocked},
                {"can_block", true}};
}

} // namespace

void installMessengerProtectionRpcs(StandinServer &server) {
    StandinServer *self = &server;
    server.onRpc(
        QStringLiteral("messenger_protection_context_v1"),
        [self](const Request &request) {
            const Json params = request.json().value_or(Json::object());
            const ProtectionTarget target = protectionTarget(*self, request, params);
            if (target.refusal) return *target.refusal;
            return Response::json(protectionAnswer(target.row));
        },
        protectionSchema);
    server.onRpc(
        QStringLiteral("messenger_protection_set_v1"),
        [self](const Request &request) {
            const Json params = request.json().value_or(Json::object());
            const ProtectionTarget target = protectionTarget(*self, request, params);
            if (target.refusal) return *target.refusal;
            const QString action = protectionText(params, "p_action");
            // A patch names just the columns it changes. Block also clears is_blacklisted, so a
            // blacklisted conversation that is blocked and then unblocked ends with both flags
            // false.
            Json patch;
            if (action == QLatin1String("block")) patch = Json{{"is_blocked", true}, {"is_blacklisted", false}};
            else if (action == QLatin1String("unblock")) patch = Json{{"is_blocked", false}};
            else if (action == QLatin1String("blacklist")) patch = Json{{"is_blacklisted", true}};
            else if (action == QLatin1String("unblacklist")) patch = Json{{"is_blacklisted", false}};
            else return Response::postgrestError(400, QStringLiteral("22023"), QStringLiteral("invalid_action"));
            // A blocked conversation stays blocked: the temporary blacklist does not apply to it.
            if (action == QLatin1String("blacklist") && protectionFlag(target.row, "is_blocked"))
                return Response::json(protectionAnswer(target.row));
            const QString id = protectionText(target.row, "id");
            const Json changed = self->updateRows(
                QStringLiteral("conversations"), [id](const Json &row) { return protectionText(row, "id") == id; }, patch,
                protectionSchema);
            // Answers from the updated row; if the update returned none, the row read before the
            // patch is used.
            const Json after = changed.is_array() && !changed.empty() ? changed.front() : target.row;
            return Response::json(protectionAnswer(after));
        },
        protectionSchema);
}

} // namespace standin
