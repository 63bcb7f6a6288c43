/*
 * Keeps the scroll position of a conversation's message list as JSON text in the preferences,
 * under a key made of actor and trimmed conversation id. A save turns the state into JSON and
 * writes it; a load reads the text back, and a record of the wrong shape counts as nothing saved.
 * The Task methods wrap the immediate ones, and an open plan carries the loaded state to the page.
 * Store and actor are asked for at each load and save, so the key follows the actor of that
 * moment. The free functions at the end work on plain values and touch no store.
 */
#include "team_inbox_cache/team_inbox_message_viewport_memory.h"

#include "cache/actor_cache_key.h"
#include "plugin_api/preferences_store.h"
#include "runtime/json/json_document.h"
#include "runtime/json/json_lenient.h"

#include <QUrl>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kavelin::message {

namespace viewport_memory_detail {

// Without a time the key is still written, holding null, which fromJson reads back as none.
Json heldOrNull(const std::optional<TeamInboxHeldTime> &time) { return time ? time->toJson() : Json(); }

// A number as a double; absent or null give 0; another kind fails the record.
double numberOf(json::View map, const char *key) {
    const json::View value = map.member(key);
    if (value.isNull()) return 0;
    if (!value.isNumber()) throw std::invalid_argument(std::string("viewport state: ") + key + " is no number");
    return value.number();
}

} // namespace viewport_memory_detail

// fromJson looks up these same key names, so a renamed key makes saved values read as absent: a
// lost "pixels" comes back as 0, a lost "conversationId" discards the whole record.
Json TeamInboxMessageViewportState::toJson() const {
    using viewport_memory_detail::heldOrNull;
    Json map = Json::object();
    map["conversationId"] = conversationId;
    map["pixels"] = pixels;
    map["maxScrollExtent"] = maxScrollExtent;
    map["lastUserScrollAt"] = heldOrNull(lastUserScrollAt);
    map["userScrollRevision"] = userScrollRevision;
    map["savedAt"] = savedAt.toJson();
    map["anchorViewportDelta"] = anchorViewportDelta;
    map["isDefaultBottomInitialState"] = isDefaultBottomInitialState;
    map["visibleAnchorMessageId"] = visibleAnchorMessageId ? Json(*visibleAnchorMessageId) : Json();
    map["visibleAnchorMessageCreatedAt"] = heldOrNull(visibleAnchorMessageCreatedAt);
    return map;
}

std::optional<TeamInboxMessageViewportState> TeamInboxMessageViewportState::fromJson(json::View value) {
    using viewport_memory_detail::numberOf;
    if (!value.isObject() || value.empty()) return std::nullopt;
    TeamInboxMessageViewportState state;
    // Trimmed because the preference key is built from the trimmed id; an id of blanks alone ends
    // up empty and gives no state.
    state.conversationId = json::lenient::text(value.member("conversationId")).trimmed();
    if (state.conversationId.isEmpty()) return std::nullopt;
    state.pixels = numberOf(value, "pixels");
    state.maxScrollExtent = numberOf(value, "maxScrollExtent");
    state.anchorViewportDelta = numberOf(value, "anchorViewportDelta");
    state.lastUserScrollAt = TeamInboxHeldTime::fromJson(value.member("lastUserScrollAt"));
    state.visibleAnchorMessageCreatedAt = TeamInboxHeldTime::fromJson(value.member("visibleAnchorMessageCreatedAt"));
    const double revision = numberOf(value, "userScrollRevision");
    // Checked before the cast, since converting a double that qint64 cannot hold is undefined; the
    // bound lies just under the qint64 maximum of about 9.22e18. A fraction is cut toward zero:
    // 2.9 gives 2, -2.9 gives -2.
    if (!std::isfinite(revision) || std::abs(revision) >= 9.2e18)
        throw std::invalid_argument("viewport state: userScrollRevision out of range");
    state.userScrollRevision = qint64(std::trunc(revision));
    // A record without a usable save time is kept and dated to the epoch, so it looks older than
    // one saved since.
    state.savedAt = TeamInboxHeldTime::fromJson(value.member("savedAt"))
                        .value_or(TeamInboxHeldTime::local(Instant::fromMicros(0)));
    const json::View bottom = value.member("isDefaultBottomInitialState");
    if (!bottom.isNull() && !bottom.isBool())
        throw std::invalid_argument("viewport state: isDefaultBottomInitialState is no flag");
    state.isDefaultBottomInitialState = bottom.boolean();
    const json::View anchor = value.member("visibleAnchorMessageId");
    if (!anchor.isNull() && !anchor.isString()) throw std::invalid_argument("viewport state: visibleAnchorMessageId is no text");
    if (anchor.isString()) state.visibleAnchorMessageId = anchor.string().trimmed();
    return state;
}

QString toString(KavelinMessageInitialViewportMode mode) {
    switch (mode) {
    case KavelinMessageInitialViewportMode::defaultBottomNoState:
        return QStringLiteral("KavelinMessageInitialViewportMode.defaultBottomNoState");
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return {};
}

// Wraps the raw pointer in a shared_ptr whose deleter does nothing and hands it to the other
// constructor, so both forms share one path. A null pointer becomes an empty shared_ptr, which
// load and save test for.
TeamInboxManualViewportStateStore::TeamInboxManualViewportStateStore(PreferencesStore *preferences,
                                                                     std::function<QString()> actorKey)
    : TeamInboxManualViewportStateStore(
          [preferences]() -> std::shared_ptr<PreferencesStore> {
              // Not owned: the caller keeps it alive.
              return preferences ? std::shared_ptr<PreferencesStore>(preferences, [](PreferencesStore *) {}) : nullptr;
          },
          std::move(actorKey)) {}

TeamInboxManualViewportStateStore::TeamInboxManualViewportStateStore(
    std::function<std::shared_ptr<PreferencesStore>()> preferences, std::function<QString()> actorKey)
    : _preferences(std::move(preferences)), _actorKey(std::move(actorKey)) {
    // Calling an empty std::function throws, so both get a default here and the methods can call
    // them unchecked.
    if (!_preferences) _preferences = [] { return std::shared_ptr<PreferencesStore>(); };
    if (!_actorKey) _actorKey = [] { return cache::ActorCacheKey::resolveStable(); };
}

// The id is encoded and the actor goes in as given: actor "u1" with id "a/b c" gives
// "kavelin.viewport.actor.u1.messages.a%2Fb%20c". States already saved are found only while this
// format stays the same.
QString TeamInboxManualViewportStateStore::messageKey(const QString &actor, const QString &conversationId) {
    // A URI component: every byte of the UTF-8 text but letters, digits and - _ . ! ~ * ' ( ).
    return QStringLiteral("kavelin.viewport.actor.") + actor + QStringLiteral(".messages.") +
           QString::fromLatin1(QUrl::toPercentEncoding(conversationId, QByteArrayLiteral("!*'()")));
}

std::optional<TeamInboxMessageViewportState>
TeamInboxManualViewportStateStore::loadMessageNow(const QString &conversationId) const {
    const QString id = conversationId.trimmed();
    // The shared_ptr is held for the whole call, so a store handed out with shared ownership
    // cannot go away between the test and the read.
    const std::shared_ptr<PreferencesStore> preferences = _preferences();
    if (id.isEmpty() || !preferences) return std::nullopt;
    const std::optional<QString> text = preferences->getString(messageKey(_actorKey(), id));
    std::optional<TeamInboxMessageViewportState> state;
    if (text && !text->isEmpty()) {
        const json::DocumentResult value = json::readDocument(text->toUtf8());
        // fromJson throws on a wrong kind of value. Caught here, one bad field costs the saved
        // position and not the opening of the conversation.
        try {
            if (value.root().isObject()) state = TeamInboxMessageViewportState::fromJson(value.root());
        } catch (const std::exception &) {
            state.reset(); // a value of the wrong kind: nothing saved
        }
    }
    return state;
}

// Answers false for an empty id, for no store and for a refused write alike; the caller cannot
// tell them apart.
bool TeamInboxManualViewportStateStore::saveMessageNow(const TeamInboxMessageViewportState &state) const {
    const QString id = state.conversationId.trimmed();
    const std::shared_ptr<PreferencesStore> preferences = _preferences();
    if (id.isEmpty() || !preferences) return false;
    return preferences->setString(messageKey(_actorKey(), id), QString::fromUtf8(json::dump(state.toJson())));
}

Task<std::optional<TeamInboxMessageViewportState>> TeamInboxManualViewportStateStore::loadMessage(QString conversationId) {
    std::optional<TeamInboxMessageViewportState> state = loadMessageNow(conversationId);
    co_return state;
}

// Turns the false of saveMessageNow into an exception, so an awaiting caller must be ready for a
// throw on an empty id or a missing store too.
Task<void> TeamInboxManualViewportStateStore::saveMessage(TeamInboxMessageViewportState state) {
    if (!saveMessageNow(state)) throw std::runtime_error("viewport state not saved");
    co_return;
}

// A plan comes back in each case: with an empty id the load is skipped, and without a saved state
// `state` stays empty while `mode` keeps its default.
Task<KavelinMessageViewportOpenPlan> TeamInboxManualViewportStateStore::openPlanForConversation(QString conversationId) {
    KavelinMessageViewportOpenPlan plan;
    plan.conversationId = conversationId.trimmed();
    if (!plan.conversationId.isEmpty()) {
        std::optional<TeamInboxMessageViewportState> loaded = co_await loadMessage(plan.conversationId);
        plan.state = std::move(loaded);
    }
    co_return plan;
}

// The revisions must be equal, not merely newer: a plan made at scroll revision 4 is refused once
// the current one is 5, so a late load does not move a list that has changed since.
bool canApplyKavelinMessageOpenPlan(bool alreadyVisible, bool consumed, const std::optional<QString> &currentConversationId,
                                    qint64 currentOpenRevision, qint64 currentUserScrollRevision,
                                    const QString &planConversationId, qint64 planOpenRevision,
                                    qint64 planUserScrollRevision) {
    const QString plan = planConversationId.trimmed();
    if (plan.isEmpty() || !currentConversationId || currentConversationId->trimmed() != plan) return false;
    return currentOpenRevision == planOpenRevision && currentUserScrollRevision == planUserScrollRevision && !consumed &&
           !alreadyVisible;
}

double kavelinDefaultBottomTopSpacer(int messageCount, double viewportHeight) {
    // Also keeps the clamp valid: with a negative height its upper bound would fall below 0, which
    // std::clamp does not allow.
    if (viewportHeight <= 0 || messageCount < 1) return 0;
    // At height 600, three messages take 86 × 3 + 16 = 274 and leave 326. Seven take 618, more
    // than the height, so the spacer is 0. At height 1000 one message would leave 898, but the cap
    // holds it at 860.
    return std::clamp(viewportHeight - (86.0 * messageCount + 16.0), 0.0, 0.86 * viewportHeight);
}

} // namespace kavelin::message
