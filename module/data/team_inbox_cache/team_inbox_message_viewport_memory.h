#pragma once

#include "inbox_cache_records/team_inbox_held_time.h"
#include "runtime/async/task.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class PreferencesStore;

namespace kavelin::message {

// Where the agent left the message list of one conversation: the scroll offset and extent, the
// last user scroll and its revision, when it was saved.
struct TeamInboxMessageViewportState {
    QString conversationId; // trimmed, never empty
    double pixels = 0;
    double maxScrollExtent = 0;
    std::optional<TeamInboxHeldTime> lastUserScrollAt;
    qint64 userScrollRevision = 0;
    TeamInboxHeldTime savedAt;
    double anchorViewportDelta = 0;
    bool isDefaultBottomInitialState = false;
    std::optional<QString> visibleAnchorMessageId;
    std::optional<TeamInboxHeldTime> visibleAnchorMessageCreatedAt;

    // The ten keys in order; times as ISO text ("Z" for UTC, no zone for local), absent as null.
    Json toJson() const;
    // None for a missing or empty object or an empty id; a number, flag or text of the wrong
    // kind throws.
    static std::optional<TeamInboxMessageViewportState> fromJson(json::View value);

    bool operator==(const TeamInboxMessageViewportState &) const = default;
};

enum class KavelinMessageInitialViewportMode { defaultBottomNoState };
// "KavelinMessageInitialViewportMode.defaultBottomNoState".
QString toString(KavelinMessageInitialViewportMode mode);

// What the chat page asks for when a conversation opens.
struct KavelinMessageViewportOpenPlan {
    QString conversationId;
    KavelinMessageInitialViewportMode mode = KavelinMessageInitialViewportMode::defaultBottomNoState;
    std::optional<TeamInboxMessageViewportState> state;

    bool operator==(const KavelinMessageViewportOpenPlan &) const = default;
};

// The saved viewports, one preference per actor and conversation (the one state of the
// team-inbox caches that reaches the disk). Saved states are never removed.
class TeamInboxManualViewportStateStore final {
public:
    // `preferences` none: nothing is read and every save fails. `actorKey` none: the signed-in
    // actor's stable key, taken afresh at each call.
    explicit TeamInboxManualViewportStateStore(PreferencesStore *preferences, std::function<QString()> actorKey = {});
    // `preferences` asked at every call: the store may appear after the page that saves into it.
    TeamInboxManualViewportStateStore(std::function<std::shared_ptr<PreferencesStore>()> preferences,
                                      std::function<QString()> actorKey);

    // "kavelin.viewport.actor." + actor + ".messages." + the id percent-encoded as a URI component.
    static QString messageKey(const QString &actor, const QString &conversationId);

    // None for an empty id (the store untouched) and for anything unreadable.
    Task<std::optional<TeamInboxMessageViewportState>> loadMessage(QString conversationId);
    // Replaces what was saved; a store that refuses the write throws.
    Task<void> saveMessage(TeamInboxMessageViewportState state);
    Task<KavelinMessageViewportOpenPlan> openPlanForConversation(QString conversationId);
    // The same, for callers on a scroll event: a refused write answers false.
    std::optional<TeamInboxMessageViewportState> loadMessageNow(const QString &conversationId) const;
    bool saveMessageNow(const TeamInboxMessageViewportState &state) const;

private:
    std::function<std::shared_ptr<PreferencesStore>()> _preferences;
    std::function<QString()> _actorKey;
};

// Whether a pending open plan may still be applied: a plan of the open conversation (ids
// trimmed, an empty one never matches) under the same open and user-scroll revisions, not yet
// consumed, with the chat not yet visible.
bool canApplyKavelinMessageOpenPlan(bool alreadyVisible, bool consumed, const std::optional<QString> &currentConversationId,
                                    qint64 currentOpenRevision, qint64 currentUserScrollRevision,
                                    const QString &planConversationId, qint64 planOpenRevision,
                                    qint64 planUserScrollRevision);

// The empty height above a short conversation's messages that puts them at the bottom of the
// viewport: height − (86 × count + 16), kept within 0 and 0.86 × height; 0 without height or
// messages.
double kavelinDefaultBottomTopSpacer(int messageCount, double viewportHeight);

} // namespace kavelin::message
