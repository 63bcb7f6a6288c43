/*
 * Turns the saved view of an inbox list into JSON and back, and reads stored views from the cache
 * store. A read builds its key, fetches the entry, drops it on a version mismatch, parses the
 * payload into an object and passes the "view" member to the record's reader; the last active
 * state needs its "query" member too. The parsing helpers throw on a value of the wrong kind, and
 * both store reads turn an exception into none, so callers see a broken record and an absent one
 * alike.
 */
#include "team_inbox_cache/team_inbox_view_state.h"

#include "cache/actor_cache_key.h"
#include "cache/cache_store.h"
#include "runtime/json/json_lenient.h"

#include <stdexcept>

namespace kavelin::message {

namespace view_state {

// The first of two spellings whose value is not null, else the second.
json::View firstOf(json::View map, std::string_view key, std::string_view older) {
    // Only null or absence moves on to the older spelling: an empty text, false or 0 under the
    // first key is a value and wins.
    const json::View first = map[key];
    return first.isNull() ? map[older] : first;
}

// None leaves the default to the caller, while a value of another kind throws instead of being
// converted. The name only goes into the message.
std::optional<QString> textOf(json::View value, const char *name) {
    if (value.isNull()) return std::nullopt;
    if (!value.isString()) throw std::invalid_argument(std::string("view state: ") + name + " is no text");
    return value.string();
}

// A number or text is not read as a flag: 1 or "true" throws, and only null or absence counts as
// false.
bool flagOf(json::View value, const char *name) {
    if (value.isNull()) return false;
    if (!value.isBool()) throw std::invalid_argument(std::string("view state: ") + name + " is no flag");
    return value.boolean();
}

Json textOrNull(const std::optional<QString> &text) { return text ? Json(*text) : Json(); }

// An entry of the store's current version decoded to an object, or none.
std::optional<json::Document> objectEntry(const std::optional<cache::CacheEntry> &entry) {
    // Entries of another version are not migrated, they count as absent. A change to the stored
    // shape therefore goes with a new version number.
    if (!entry || entry->version != TeamInboxViewStateStore::version || entry->payload.isEmpty()) return std::nullopt;
    json::DocumentResult read = json::readDocument(entry->payload.toUtf8());
    if (!read.root().isObject()) return std::nullopt;
    // The document is moved out to the caller because views point into it; it has to stay alive
    // for as long as one of its views is read.
    return std::move(read.document);
}

// The "view" member: an object or absent goes through the record's reader.
std::optional<TeamInboxViewState> viewOf(json::View payload) {
    const json::View view = payload["view"];
    // An absent view passes this test and becomes none in fromJson, which accepts only a non-empty
    // object; a list or text stops here.
    if (!view.isNull() && !view.isObject()) return std::nullopt;
    return TeamInboxViewState::fromJson(view);
}

} // namespace view_state

// Trimming and lower-casing come before the comparisons, so " Visitors " gives "webvisitor". An
// unknown channel also comes back in that trimmed, lower-case form.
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
    // The channel is written as it stands and normalised only on reading: a state holding
    // "visitors" comes back with "webvisitor".
    out["channel"] = channel;
    out["assignment"] = assignment;
    Json labels = Json::array();
    for (const QString &id : labelIds) labels.push_back(id);
    out["labelIds"] = std::move(labels);
    out["status"] = status;
    out["datePreset"] = datePreset;
    out["activeQuerySignature"] = view_state::textOrNull(activeQuerySignature);
    out["selectedConversationId"] = view_state::textOrNull(selectedConversationId);
    // With "c1" selected and nothing last opened, "c1" is written under both keys. Read back, the
    // state then has a last opened id and no longer equals the one that was written.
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

std::optional<TeamInboxViewState> TeamInboxViewState::fromJson(json::View map) {
    using view_state::firstOf;
    using view_state::flagOf;
    using view_state::textOf;
    // An empty object is no view, but an object with a single unknown key gives a state made of
    // the defaults.
    if (!map.isObject() || map.empty()) return std::nullopt;
    TeamInboxViewState state;
    // The text is kept before normalising because it stands in for a missing last opened channel
    // further down.
    const std::optional<QString> channel = textOf(map["channel"], "channel");
    state.channel = normalizeChannel(channel);
    state.assignment = textOf(map["assignment"], "assignment").value_or(QStringLiteral("all"));
    state.status = textOf(map["status"], "status").value_or(QStringLiteral("open"));
    state.datePreset = textOf(map["datePreset"], "datePreset").value_or(QStringLiteral("last_2h"));
    const json::View labels = map["labelIds"];
    if (!labels.isNull()) {
        if (!labels.isArray()) throw std::invalid_argument("view state: labelIds is no list");
        // Elements go through the lenient reader and not textOf, so a non-text id does not hit the
        // kind check that guards the other texts.
        for (const json::View id : labels.items()) state.labelIds << json::lenient::text(id);
    }
    const json::View signature = firstOf(map, "activeQuerySignature", "active_query_signature");
    if (!signature.isNull()) state.activeQuerySignature = json::lenient::text(signature);
    state.selectedConversationId = textOf(firstOf(map, "selectedConversationId", "selectedConv"), "selectedConversationId");
    // The last opened id: its own two spellings, then the selected one's.
    json::View lastOpened = firstOf(map, "lastOpenedConversationId", "last_opened_conversation_id");
    if (lastOpened.isNull()) lastOpened = firstOf(map, "selectedConversationId", "selectedConv");
    state.lastOpenedConversationId = textOf(lastOpened, "lastOpenedConversationId");
    const json::View lastChannel = firstOf(map, "lastOpenedChannel", "last_opened_channel");
    // A missing last opened channel takes the filter's channel: {"channel":"support"} sets both to
    // "members".
    state.lastOpenedChannel = normalizeChannel(lastChannel.isNull() ? channel : textOf(lastChannel, "lastOpenedChannel"));
    state.lastHardClearAt = TeamInboxHeldTime::fromJson(map["lastHardClearAt"]);
    state.lastSuccessfulHydrateAt = TeamInboxHeldTime::fromJson(map["lastSuccessfulHydrateAt"]);
    const json::View offset = map["scrollOffset"];
    if (!offset.isNull()) {
        if (!offset.isNumber()) throw std::invalid_argument("view state: scrollOffset is no number");
        state.scrollOffset = offset.number();
    }
    state.sortOldestFirst = flagOf(map["sortOldestFirst"], "sortOldestFirst");
    const json::View source = firstOf(map, "sourceFilter", "source_filter");
    // A null source is passed on as none, the same argument that gives the member its default; the
    // tint mode below does likewise.
    state.sourceFilter = teamInboxSourceFilterFromKey(source.isNull() ? std::nullopt : std::optional<QString>(json::lenient::text(source)));
    const json::View tint = firstOf(map, "assignmentTintMode", "assignment_tint_mode");
    state.assignmentTintMode =
        teamInboxAssignmentTintModeFromKey(tint.isNull() ? std::nullopt : std::optional<QString>(json::lenient::text(tint)));
    state.assignmentTintModeExplicit =
        flagOf(firstOf(map, "assignmentTintModeExplicit", "assignment_tint_mode_explicit"), "assignmentTintModeExplicit");
    return state;
}

TeamInboxViewStateStore::TeamInboxViewStateStore(cache::CacheStore &store, std::function<QString()> actorKey)
    : _store(store), _actorKey(std::move(actorKey)) {
    // An empty function would throw when called, so the default is put in here. The key is asked
    // for whenever lastActiveKey runs and is not remembered.
    if (!_actorKey) _actorKey = [] { return cache::ActorCacheKey::resolveStable(); };
}

QString TeamInboxViewStateStore::lastActiveKey() const {
    return QStringLiteral("actor:") + _actorKey() + QStringLiteral("|state:last_active");
}

// The query is a reference and is read only while the key is built, before the first suspension,
// so it has to live until then.
Task<std::optional<TeamInboxViewState>> TeamInboxViewStateStore::load(const TeamInboxQueryState &query) {
    try {
        const cache::CacheKey key(QString::fromLatin1(nameSpace), query.stateKey());
        const std::optional<cache::CacheEntry> entry = co_await _store.read(key);
        const std::optional<json::Document> payload = view_state::objectEntry(entry);
        if (!payload) co_return std::nullopt;
        co_return view_state::viewOf(payload->root());
    } catch (const std::exception &) {
        // Failures of the store end here as well as wrong kinds in the payload.
        co_return std::nullopt;
    }
}

Task<std::optional<TeamInboxLastState>> TeamInboxViewStateStore::loadLastActive(Instant now) {
    try {
        const cache::CacheKey key(QString::fromLatin1(nameSpace), lastActiveKey());
        const std::optional<cache::CacheEntry> entry = co_await _store.read(key);
        const std::optional<json::Document> payload = view_state::objectEntry(entry);
        if (!payload) co_return std::nullopt;
        const std::optional<TeamInboxQueryState> query = TeamInboxQueryState::fromJson(payload->root()["query"], now);
        const std::optional<TeamInboxViewState> view = view_state::viewOf(payload->root());
        // Both halves are required: a view without its query could not be tied to a list window,
        // so neither is returned alone.
        if (!query || !view) co_return std::nullopt;
        co_return TeamInboxLastState{*query, *view};
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

} // namespace kavelin::message
