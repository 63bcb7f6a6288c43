#include "team_inbox_cache/team_inbox_view_state.h"

#include "cache/actor_cache_key.h"
#include "cache/cache_store.h"
#include "runtime/json/json_lenient.h"

#include <stdexcept>

namespace kavelin::message {

namespace view_state {

// The first of two spellings whose value is not null, else the second.
const Json &firstOf(const Json &map, std::string_view key, std::string_view older) {
    const Json &first = json::member(map, key);
    return first.is_null() ? json::member(map, older) : first;
}

std::optional<QString> textOf(const Json &value, const char *name) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) throw std::invalid_argument(std::string("view state: ") + name + " is no text");
    return json::string(value);
}

bool flagOf(const Json &value, const char *name) {
    if (value.is_null()) return false;
    if (!value.is_boolean()) throw std::invalid_argument(std::string("view state: ") + name + " is no flag");
    return value.get<bool>();
}

Json textOrNull(const std::optional<QString> &text) { return text ? Json(*text) : Json(); }

// An entry of the store's current version decoded to an object, or none.
std::optional<Json> objectEntry(const std::optional<cache::CacheEntry> &entry) {
    if (!entry || entry->version != TeamInboxViewStateStore::version || entry->payload.isEmpty()) return std::nullopt;
    std::optional<Json> decoded = json::parse(entry->payload.toUtf8());
    if (!decoded || !decoded->is_object()) return std::nullopt;
    return decoded;
}

// The "view" member: an object or absent goes through the record's reader.
std::optional<TeamInboxViewState> viewOf(const Json &payload) {
    const Json &view = json::member(payload, "view");
    if (!view.is_null() && !view.is_object()) return std::nullopt;
    return TeamInboxViewState::fromJson(view);
}

} // namespace view_state

QString TeamInboxViewState::normalizeChannel(const std::optional<QString> &channel) {
    const QString value = channel.value_or(QString()).trimmed().toLower();
    if (value.isEmpty() || value == QLatin1String("all") || value == QLatin1String("total") || value == QLatin1String("*"))
        return QStringLiteral("all");
    if (value == QLatin1String("visitors") || value == QLatin1String("visitor") || value == QLatin1String("webvisitor"))
        return QStringLiteral("webvisitor");
    if (value == QLatin1String("member") || value == QLatin1String("members") || value == QLatin1String("support"))
        return QStringLiteral("members");
    return value;
}

Json TeamInboxViewState::toJson() const {
    Json out = Json::object();
    out["channel"] = channel;
    out["assignment"] = assignment;
    Json labels = Json::array();
    for (const QString &id : labelIds) labels.push_back(id);
    out["labelIds"] = std::move(labels);
    out["status"] = status;
    out["datePreset"] = datePreset;
    out["activeQuerySignature"] = view_state::textOrNull(activeQuerySignature);
    out["selectedConversationId"] = view_state::textOrNull(selectedConversationId);
    out["lastOpenedConversationId"] = view_state::textOrNull(lastOpenedConversationId ? lastOpenedConversationId : selectedConversationId);
    out["lastOpenedChannel"] = lastOpenedChannel;
    out["lastHardClearAt"] = heldTimeOrNull(lastHardClearAt);
    out["lastSuccessfulHydrateAt"] = heldTimeOrNull(lastSuccessfulHydrateAt);
    out["scrollOffset"] = scrollOffset ? Json(*scrollOffset) : Json();
    out["sortOldestFirst"] = sortOldestFirst;
    out["sourceFilter"] = teamInboxSourceFilterName(sourceFilter);
    out["assignmentTintMode"] = teamInboxAssignmentTintModeName(assignmentTintMode);
    out["assignmentTintModeExplicit"] = assignmentTintModeExplicit;
    return out;
}

std::optional<TeamInboxViewState> TeamInboxViewState::fromJson(const Json &map) {
    using view_state::firstOf;
    using view_state::flagOf;
    using view_state::textOf;
    if (!map.is_object() || map.empty()) return std::nullopt;
    TeamInboxViewState state;
    const std::optional<QString> channel = textOf(json::member(map, "channel"), "channel");
    state.channel = normalizeChannel(channel);
    state.assignment = textOf(json::member(map, "assignment"), "assignment").value_or(QStringLiteral("all"));
    state.status = textOf(json::member(map, "status"), "status").value_or(QStringLiteral("open"));
    state.datePreset = textOf(json::member(map, "datePreset"), "datePreset").value_or(QStringLiteral("last_2h"));
    const Json &labels = json::member(map, "labelIds");
    if (!labels.is_null()) {
        if (!labels.is_array()) throw std::invalid_argument("view state: labelIds is no list");
        for (const Json &id : labels) state.labelIds << json::lenient::text(id);
    }
    const Json &signature = firstOf(map, "activeQuerySignature", "active_query_signature");
    if (!signature.is_null()) state.activeQuerySignature = json::lenient::text(signature);
    state.selectedConversationId = textOf(firstOf(map, "selectedConversationId", "selectedConv"), "selectedConversationId");
    // The last opened id: its own two spellings, then the selected one's.
    const Json *lastOpened = &firstOf(map, "lastOpenedConversationId", "last_opened_conversation_id");
    if (lastOpened->is_null()) lastOpened = &firstOf(map, "selectedConversationId", "selectedConv");
    state.lastOpenedConversationId = textOf(*lastOpened, "lastOpenedConversationId");
    const Json *lastChannel = &firstOf(map, "lastOpenedChannel", "last_opened_channel");
    state.lastOpenedChannel = normalizeChannel(lastChannel->is_null() ? channel : textOf(*lastChannel, "lastOpenedChannel"));
    state.lastHardClearAt = TeamInboxHeldTime::fromJson(json::member(map, "lastHardClearAt"));
    state.lastSuccessfulHydrateAt = TeamInboxHeldTime::fromJson(json::member(map, "lastSuccessfulHydrateAt"));
    const Json &offset = json::member(map, "scrollOffset");
    if (!offset.is_null()) {
        if (!offset.is_number()) throw std::invalid_argument("view state: scrollOffset is no number");
        state.scrollOffset = offset.get<double>();
    }
    state.sortOldestFirst = flagOf(json::member(map, "sortOldestFirst"), "sortOldestFirst");
    const Json &source = firstOf(map, "sourceFilter", "source_filter");
    state.sourceFilter = teamInboxSourceFilterFromKey(source.is_null() ? std::nullopt : std::optional<QString>(json::lenient::text(source)));
    const Json &tint = firstOf(map, "assignmentTintMode", "assignment_tint_mode");
    state.assignmentTintMode =
        teamInboxAssignmentTintModeFromKey(tint.is_null() ? std::nullopt : std::optional<QString>(json::lenient::text(tint)));
    state.assignmentTintModeExplicit =
        flagOf(firstOf(map, "assignmentTintModeExplicit", "assignment_tint_mode_explicit"), "assignmentTintModeExplicit");
    return state;
}

TeamInboxViewStateStore::TeamInboxViewStateStore(cache::CacheStore &store, std::function<QString()> actorKey)
    : _store(store), _actorKey(std::move(actorKey)) {
    if (!_actorKey) _actorKey = [] { return cache::ActorCacheKey::resolveStable(); };
}

QString TeamInboxViewStateStore::lastActiveKey() const {
    return QStringLiteral("actor:") + _actorKey() + QStringLiteral("|state:last_active");
}

Task<std::optional<TeamInboxViewState>> TeamInboxViewStateStore::load(const TeamInboxQueryState &query) {
    try {
        const cache::CacheKey key(QString::fromLatin1(nameSpace), query.stateKey());
        const std::optional<cache::CacheEntry> entry = co_await _store.read(key);
        const std::optional<Json> payload = view_state::objectEntry(entry);
        if (!payload) co_return std::nullopt;
        co_return view_state::viewOf(*payload);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

Task<std::optional<TeamInboxLastState>> TeamInboxViewStateStore::loadLastActive(Instant now) {
    try {
        const cache::CacheKey key(QString::fromLatin1(nameSpace), lastActiveKey());
        const std::optional<cache::CacheEntry> entry = co_await _store.read(key);
        const std::optional<Json> payload = view_state::objectEntry(entry);
        if (!payload) co_return std::nullopt;
        const std::optional<TeamInboxQueryState> query = TeamInboxQueryState::fromJson(json::member(*payload, "query"), now);
        const std::optional<TeamInboxViewState> view = view_state::viewOf(*payload);
        if (!query || !view) co_return std::nullopt;
        co_return TeamInboxLastState{*query, *view};
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

} // namespace kavelin::message
