/*
 * Answers a quick reply search in two stages: the workspace actions service is asked with the
 * normalized text, then its replies are narrowed here by active flag, channel and title. Each
 * survivor becomes one JSON map, in the order the service gave.
 */
#include "inbox_screen/kavelin_mature_quick_reply_source.h"

#include "chat_models/quick_reply_rules.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::workspace_actions;

namespace quick_reply_source {

// An absent value becomes JSON null, so its key is still present in the map.
Json optionalText(const std::optional<QString> &value) { return value ? Json(value->toStdString()) : Json(nullptr); }

Json suggestionMap(const KavelinQuickReply &reply) {
    // All leading slashes go: "//hello" becomes "hello", and a shortcut made only of slashes ends
    // up empty.
    QString shortcut = reply.shortcut;
    while (shortcut.startsWith(QLatin1Char('/'))) shortcut.remove(0, 1);
    // A channel the normalizer gives no value for is kept, trimmed and in lower case, rather than
    // dropped.
    const QString channel =
        normalizeQuickReplyChannelForSearch(reply.channel).value_or(reply.channel.trimmed().toLower());
    // Starts as an array so that a reply without media yields [] and not null.
    Json media = Json::array();
    for (const Json &row : reply.media) media.push_back(row);
    Json map = Json::object();
    map["id"] = reply.id.toStdString();
    map["shortcut"] = shortcut.toStdString();
    map["title"] = reply.title.toStdString();
    map["content"] = reply.body.toStdString();
    map["body"] = reply.body.toStdString();
    map["channel"] = channel.toStdString();
    map["is_active"] = reply.isActive;
    map["sort_order"] = reply.sortOrder;
    map["media"] = std::move(media);
    map["media_url"] = optionalText(reply.mediaUrl);
    map["media_type"] = optionalText(reply.mediaType);
    map["last_used_at"] = optionalText(reply.lastUsedAt);
    return map;
}

} // namespace quick_reply_source

KavelinMatureQuickReplySource::KavelinMatureQuickReplySource(QString workspaceId,
                                                             std::shared_ptr<KavelinWorkspaceActionsService> actions)
    : _workspaceId(std::move(workspaceId)), _actions(std::move(actions)) {}

Task<QList<Json>> KavelinMatureQuickReplySource::search(QString query, std::optional<QString> channel) const {
    const QString normalized = normalizeQuickReplySearchText(query);
    // No channel given and a channel the normalizer rejects both reach the matcher as nullopt.
    const std::optional<QString> wanted = channel ? normalizeQuickReplyChannelForSearch(*channel) : std::nullopt;
    // The service outlives this call even when the source does not.
    const std::shared_ptr<KavelinWorkspaceActionsService> actions = _actions;
    // Past this suspension only locals may be used, because the source can be gone by then.
    const QList<KavelinQuickReply> replies = co_await actions->quickRepliesList(_workspaceId, normalized);
    QList<Json> maps;
    for (const KavelinQuickReply &reply : replies) {
        if (!reply.isActive) continue;
        if (!quickReplyMatchesChannel(Json(reply.channel.toStdString()), wanted)) continue;
        // A title of nothing but spaces counts as missing, so the shortcut is matched instead.
        if (!quickReplyTitleMatches(normalized, reply.title.trimmed().isEmpty() ? reply.shortcut : reply.title)) continue;
        maps.append(quick_reply_source::suggestionMap(reply));
    }
    co_return maps;
}

} // namespace kavelin::mature_workspace
