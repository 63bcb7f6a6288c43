/*
 * Turns a conversation's scroll position into JSON text and back, and keeps that text in the
 * preferences store under a key built from the actor and the conversation. A save trims the id,
 * asks for the current store and actor key, and writes one string; a load builds the same key and
 * hands the text it finds to the parser. Parsing is lenient about single fields and strict about
 * the record's shape and its conversation id.
 */
#include "message/team_inbox/cache/team_inbox_manual_viewport_state_store.h"

#include "plugin_api/preferences_store.h"
#include "runtime/json/json.h"

#include <QUrl>
#include <cmath>

namespace kavelin::message {

namespace viewport_store_detail {

Json isoOrNull(const std::optional<Instant> &at) { return at ? Json(at->toIsoUtcMicros()) : Json(); }

// Text without a zone is read as UTC. Blank text gives none before the time parser is tried.
std::optional<Instant> instantOf(const Json &object, const char *key) {
    const QString text = json::string(object.value(key, Json())).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return Instant::parseIso8601(text, Instant::MissingOffset::utc);
}

// A missing, non-numeric or non-finite value reads as 0, so a damaged field costs its own value
// and not the whole record: "pixels": "120" is a string and gives 0.
double numberOf(const Json &object, const char *key) {
    const Json value = object.value(key, Json());
    if (!value.is_number()) return 0;
    const double number = value.get<double>();
    return std::isfinite(number) ? number : 0;
}

} // namespace viewport_store_detail

QByteArray TeamInboxMessageViewportState::toJson() const {
    using namespace viewport_store_detail;
    Json object{{"conversationId", conversationId},
                {"pixels", pixels},
                {"maxScrollExtent", maxScrollExtent},
                {"lastUserScrollAt", isoOrNull(lastUserScrollAt)},
                {"userScrollRevision", userScrollRevision},
                {"savedAt", savedAt.toIsoUtcMicros()},
                {"anchorViewportDelta", anchorViewportDelta},
                {"isDefaultBottomInitialState", isDefaultBottomInitialState},
                {"visibleAnchorMessageId", visibleAnchorMessageId ? Json(*visibleAnchorMessageId) : Json()},
                {"visibleAnchorMessageCreatedAt", isoOrNull(visibleAnchorMessageCreatedAt)}};
    return json::dump(object);
}

std::optional<TeamInboxMessageViewportState> TeamInboxMessageViewportState::fromJson(const QByteArray &text) {
    using namespace viewport_store_detail;
    // The size limit passed is 64 * 1024 = 65536. Text the parser refuses, and valid JSON that is
    // not an object, such as an array, yields no record.
    const std::optional<Json> parsed = json::parse(text, json::ParseLimits::ofSize(64 * 1024));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json &o = *parsed;
    TeamInboxMessageViewportState s;
    s.conversationId = json::string(o.value("conversationId", Json())).trimmed();
    // The one required field: a record that names no conversation is dropped, while the fields
    // below fall back to defaults.
    if (s.conversationId.isEmpty()) return std::nullopt;
    s.pixels = numberOf(o, "pixels");
    s.maxScrollExtent = numberOf(o, "maxScrollExtent");
    s.lastUserScrollAt = instantOf(o, "lastUserScrollAt");
    s.userScrollRevision = int(numberOf(o, "userScrollRevision"));
    s.savedAt = instantOf(o, "savedAt").value_or(Instant());
    s.anchorViewportDelta = numberOf(o, "anchorViewportDelta");
    const Json flag = o.value("isDefaultBottomInitialState", Json());
    // The type is checked before the read, so 1 or "true" counts as false.
    s.isDefaultBottomInitialState = flag.is_boolean() && flag.get<bool>();
    const QString anchor = json::string(o.value("visibleAnchorMessageId", Json())).trimmed();
    if (!anchor.isEmpty()) s.visibleAnchorMessageId = anchor;
    s.visibleAnchorMessageCreatedAt = instantOf(o, "visibleAnchorMessageCreatedAt");
    return s;
}

TeamInboxManualViewportStateStore::TeamInboxManualViewportStateStore(
    std::function<std::shared_ptr<PreferencesStore>()> preferences, std::function<QString()> actorKey)
    : _preferences(std::move(preferences)), _actorKey(std::move(actorKey)) {}

QString TeamInboxManualViewportStateStore::keyFor(const QString &actorKey, const QString &conversationId) {
    // Actor "u1" with conversation " c/7 " gives "kavelin.viewport.actor.u1.messages.c%2F7".
    // Percent-encoding leaves only ASCII, so the Latin-1 conversion loses nothing.
    return QStringLiteral("kavelin.viewport.actor.") + actorKey + QStringLiteral(".messages.") +
           QString::fromLatin1(QUrl::toPercentEncoding(conversationId.trimmed()));
}

bool TeamInboxManualViewportStateStore::saveMessage(const TeamInboxMessageViewportState &state) const {
    const QString id = state.conversationId.trimmed();
    // Calling an empty std::function throws, so an unset callback is treated as having no store.
    const std::shared_ptr<PreferencesStore> store = _preferences ? _preferences() : nullptr;
    if (id.isEmpty() || !store) return false;
    // Without an actor callback the actor part of the key is empty. loadMessage makes the same
    // substitution, and must keep doing so to find what was saved here.
    return store->setString(keyFor(_actorKey ? _actorKey() : QString(), id), QString::fromUtf8(state.toJson()));
}

std::optional<TeamInboxMessageViewportState> TeamInboxManualViewportStateStore::loadMessage(const QString &conversationId) const {
    const QString id = conversationId.trimmed();
    const std::shared_ptr<PreferencesStore> store = _preferences ? _preferences() : nullptr;
    if (id.isEmpty() || !store) return std::nullopt;
    const std::optional<QString> text = store->getString(keyFor(_actorKey ? _actorKey() : QString(), id));
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    return TeamInboxMessageViewportState::fromJson(text->toUtf8());
}

} // namespace kavelin::message
