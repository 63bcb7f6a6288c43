#include "message_actions/kavelin_message_action_repository.h"

namespace kavelin::message_actions {

namespace message_action_repository {

const QString kChat = QStringLiteral("chat");

bool isWhatsapp(const QString &channel) { return channel.trimmed().toLower() == QLatin1String("whatsapp"); }

QString itemText(const Json &item) {
    if (item.is_string()) return json::string(item).trimmed();
    if (item.is_number_integer()) return QString::number(item.get<qint64>());
    if (item.is_number()) return QString::number(item.get<double>());
    if (item.is_boolean()) return item.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

bool memberIsTrue(const Json &object, const char *key) {
    const Json &value = json::member(object, key);
    return value.is_boolean() && value.get<bool>();
}

} // namespace message_action_repository

QSet<QString> KavelinMessageActionRepository::stringSet(const Json &value) {
    QSet<QString> ids;
    if (!value.is_array()) return ids;
    for (const Json &item : value)
        if (const QString text = message_action_repository::itemText(item); !text.isEmpty()) ids.insert(text);
    return ids;
}

std::optional<bool> KavelinMessageActionRepository::boolResult(const Json &answer, const char *key) {
    if (answer.is_boolean()) return answer.get<bool>();
    const Json *row = answer.is_object() ? &answer
                      : (answer.is_array() && answer.size() == 1 && answer[0].is_object()) ? &answer[0]
                                                                                          : nullptr;
    if (!row) return std::nullopt;
    // A refusal told as data ({ok:false, error}) is no new state: reading it as "unmarked" would
    // report a failure as done.
    const Json &ok = json::member(*row, "ok");
    if (ok.is_boolean() && !ok.get<bool>()) return std::nullopt;
    return message_action_repository::memberIsTrue(*row, key);
}

Task<KavelinMessageMarks> KavelinMessageActionRepository::listMarks(QString conversationId, QString workspaceId) const {
    const Json params{{"p_workspace_id", workspaceId.toStdString()}, {"p_conversation_id", conversationId.toStdString()}};
    const Json answer = co_await _backend.rpc(message_action_repository::kChat, QStringLiteral("kavelin_message_marks_list_v1"),
                                              params, KavelinMessageActionBackend::kMarksTimeoutMicros);
    KavelinMessageMarks marks;
    if (!answer.is_object()) co_return marks;
    marks.starredIds = stringSet(json::member(answer, "starred_message_ids"));
    marks.pinnedIds = stringSet(json::member(answer, "pinned_message_ids"));
    co_return marks;
}

Task<bool> KavelinMessageActionRepository::togglePin(QString conversationId, QString messageId, QString workspaceId) const {
    const Json params{{"p_workspace_id", workspaceId.toStdString()},
                      {"p_conversation_id", conversationId.toStdString()},
                      {"p_message_id", messageId.toStdString()}};
    const Json answer = co_await _backend.rpc(message_action_repository::kChat, QStringLiteral("kavelin_message_pin_toggle_v1"),
                                              params, KavelinMessageActionBackend::kMarksTimeoutMicros);
    const std::optional<bool> pinned = boolResult(answer, "pinned");
    if (!pinned) throw KavelinMessageActionError(QStringLiteral("KAVELIN_MESSAGE_TOGGLE_UNREADABLE"));
    co_return std::move(*pinned);
}

Task<bool> KavelinMessageActionRepository::toggleStar(QString messageId, QString workspaceId) const {
    const Json params{{"p_workspace_id", workspaceId.toStdString()}, {"p_message_id", messageId.toStdString()}};
    const Json answer = co_await _backend.rpc(message_action_repository::kChat, QStringLiteral("kavelin_message_star_toggle_v1"),
                                              params, KavelinMessageActionBackend::kMarksTimeoutMicros);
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
    const Json answer = co_await _backend.rpc(message_action_repository::kChat, QStringLiteral("kavelin_message_reaction_set_v1"),
                                              params, KavelinMessageActionBackend::kMarksTimeoutMicros);
    // A refusal the backend answers as data is a failure too, not a reaction.
    if (answer.is_object()) {
        const Json &ok = json::member(answer, "ok");
        if (ok.is_boolean() && !ok.get<bool>()) throw KavelinMessageActionError(QStringLiteral("KAVELIN_MESSAGE_REACTION_REFUSED"));
    }
    if (!message_action_repository::isWhatsapp(channel)) co_return;
    const Json body{{"operation", "reaction"},
                    {"workspace_id", workspaceId.toStdString()},
                    {"conversation_id", conversationId.toStdString()},
                    {"source_message_id", messageId.toStdString()},
                    {"emoji", emoji.toStdString()}};
    co_await _backend.whatsapp(body, QStringLiteral("KAVELIN_WHATSAPP_REACTION_FAILED"));
}

} // namespace kavelin::message_actions
