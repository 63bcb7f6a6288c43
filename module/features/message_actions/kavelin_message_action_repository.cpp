/*
 * Sends mark toggles and reactions to RPCs in schema "chat" through the backend, and turns the
 * loosely shaped answers into sets and booleans. The static readers stringSet and boolResult do
 * the shaping, and their callers decide what an odd answer means: listing settles for empty sets,
 * while the toggles throw. A reaction takes one step more, a second call for WhatsApp that runs
 * after the RPC has been accepted.
 */
#include "message_actions/kavelin_message_action_repository.h"

namespace kavelin::message_actions {

namespace message_action_repository {

const QString kChat = QStringLiteral("chat");

bool isWhatsapp(const QString &channel) { return channel.trimmed().toLower() == QLatin1String("whatsapp"); }

// Whole numbers are tried before other numbers because QString::number on a double keeps six
// significant digits: an id of 1234567 would come out as "1.23457e+06" and match no message. What
// is neither text, number nor boolean gives an empty string, which stringSet drops.
QString itemText(json::View item) {
    if (item.isString()) return item.string().trimmed();
    if (const std::optional<std::int64_t> whole = item.integer()) return QString::number(*whole);
    if (item.isNumber()) return QString::number(item.number());
    if (item.isBool()) return item.boolean() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

bool memberIsTrue(json::View object, const char *key) {
    return object[key].boolean();
}

} // namespace message_action_repository

// Duplicates collapse after trimming: ["a ", "a", 7, ""] gives "a" and "7".
QSet<QString> KavelinMessageActionRepository::stringSet(json::View value) {
    QSet<QString> ids;
    if (!value.isArray()) return ids;
    for (const json::View item : value.items())
        if (const QString text = message_action_repository::itemText(item); !text.isEmpty()) ids.insert(text);
    return ids;
}

std::optional<bool> KavelinMessageActionRepository::boolResult(json::View answer, const char *key) {
    if (answer.isBool()) return answer.boolean();
    // Only a list of exactly one object is unwrapped, so [{"pinned": true}] reads like the bare
    // object. An empty list or one with two rows leaves the row missing and ends as no result,
    // since no single row can be taken for the answer.
    const json::View first = answer.isArray() && answer.size() == 1 ? *answer.items().begin() : json::View();
    const json::View row = answer.isObject() ? answer : first.isObject() ? first : json::View();
    if (!row.exists()) return std::nullopt;
    // A refusal told as data ({ok:false, error}) is no new state: reading it as "unmarked" would
    // report a failure as done.
    const json::View ok = row["ok"];
    // Only an explicit boolean false counts as a refusal; a row with no `ok`, or with one of
    // another type, goes on to be read by its key.
    if (ok.isBool() && !ok.boolean()) return std::nullopt;
    return message_action_repository::memberIsTrue(row, key);
}

Task<KavelinMessageMarks> KavelinMessageActionRepository::listMarks(QString conversationId, QString workspaceId) const {
    const Json params{{"p_workspace_id", workspaceId.toStdString()}, {"p_conversation_id", conversationId.toStdString()}};
    const supabase::Answer reply = co_await _backend.rpc(message_action_repository::kChat, QStringLiteral("kavelin_message_marks_list_v1"),
                                              params, KavelinMessageActionBackend::kMarksTimeoutMicros);
    const json::View answer = reply.value;
    KavelinMessageMarks marks;
    // An answer that is no object counts as no marks, not as an error, so load replaces its sets
    // with empty ones. An exception from the RPC passes through instead, and load then keeps what
    // it had.
    if (!answer.isObject()) co_return marks;
    marks.starredIds = stringSet(json::member(answer, "starred_message_ids"));
    marks.pinnedIds = stringSet(json::member(answer, "pinned_message_ids"));
    co_return marks;
}

// The request carries no wanted state, so the answer is the only source for the new one.
Task<bool> KavelinMessageActionRepository::togglePin(QString conversationId, QString messageId, QString workspaceId) const {
    const Json params{{"p_workspace_id", workspaceId.toStdString()},
                      {"p_conversation_id", conversationId.toStdString()},
                      {"p_message_id", messageId.toStdString()}};
    const supabase::Answer reply = co_await _backend.rpc(message_action_repository::kChat, QStringLiteral("kavelin_message_pin_toggle_v1"),
                                              params, KavelinMessageActionBackend::kMarksTimeoutMicros);
    const json::View answer = reply.value;
    const std::optional<bool> pinned = boolResult(answer, "pinned");
    // Tests whether there is a result, not its value: a readable false means "now unpinned" and is
    // returned.
    if (!pinned) throw KavelinMessageActionError(QStringLiteral("KAVELIN_MESSAGE_TOGGLE_UNREADABLE"));
    co_return std::move(*pinned);
}

Task<bool> KavelinMessageActionRepository::toggleStar(QString messageId, QString workspaceId) const {
    const Json params{{"p_workspace_id", workspaceId.toStdString()}, {"p_message_id", messageId.toStdString()}};
    const supabase::Answer reply = co_await _backend.rpc(message_action_repository::kChat, QStringLiteral("kavelin_message_star_toggle_v1"),
                                              params, KavelinMessageActionBackend::kMarksTimeoutMicros);
    const json::View answer = reply.value;
    const std::optional<bool> starred = boolResult(answer, "starred");
    if (!starred) throw KavelinMessageActionError(QStringLiteral("KAVELIN_MESSAGE_TOGGLE_UNREADABLE"));
    co_return std::move(*starred);
}

Task<void> KavelinMessageActionRepository::react(QString channel, QString conversationId, QString emoji, QString messageId,
                                                 QString workspaceId) const {
    const Json params{{"p_workspace_id", workspaceId.toStdString()},
                      {"p_conversation_id", conversationId.toStdString()},
                      {"p_message_id", messageId.toStdString()},
                      {"p_emoji", emoji.toStdString()}};
    const supabase::Answer reply = co_await _backend.rpc(message_action_repository::kChat, QStringLiteral("kavelin_message_reaction_set_v1"),
                                              params, KavelinMessageActionBackend::kMarksTimeoutMicros);
    const json::View answer = reply.value;
    // A refusal the backend answers as data is a failure too, not a reaction.
    if (answer.isObject()) {
        // An object without a boolean `ok` passes as accepted.
        const json::View ok = answer["ok"];
        if (ok.isBool() && !ok.boolean()) throw KavelinMessageActionError(QStringLiteral("KAVELIN_MESSAGE_REACTION_REFUSED"));
    }
    // The RPC comes first on each channel, so a refusal there keeps the reaction from reaching
    // WhatsApp. The reverse does not hold: when the WhatsApp call throws, the RPC has already gone
    // through and is not undone here.
    if (!message_action_repository::isWhatsapp(channel)) co_return;
    const Json body{{"operation", "reaction"},
                    {"workspace_id", workspaceId.toStdString()},
                    {"conversation_id", conversationId.toStdString()},
                    {"source_message_id", messageId.toStdString()},
                    {"emoji", emoji.toStdString()}};
    co_await _backend.whatsapp(body, QStringLiteral("KAVELIN_WHATSAPP_REACTION_FAILED"));
}

} // namespace kavelin::message_actions
