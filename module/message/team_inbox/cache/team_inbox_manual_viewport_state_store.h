#pragma once

#include "runtime/time/instant.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class PreferencesStore;

namespace kavelin::message {

// Where the agent left one conversation's message list: its offset and extent, when they last
// scrolled it, and when it was saved.
struct TeamInboxMessageViewportState {
    QString conversationId;
    double pixels = 0;
    double maxScrollExtent = 0;
    std::optional<Instant> lastUserScrollAt;
    int userScrollRevision = 0;
    Instant savedAt;
    double anchorViewportDelta = 0;
    bool isDefaultBottomInitialState = false;
    std::optional<QString> visibleAnchorMessageId;
    std::optional<Instant> visibleAnchorMessageCreatedAt;

    QByteArray toJson() const;
    // None for a text that is not a record or names no conversation.
    static std::optional<TeamInboxMessageViewportState> fromJson(const QByteArray &text);
};

// One viewport record per signed-in actor and conversation, in the preferences store.
class TeamInboxManualViewportStateStore final {
public:
    // Both read on every call: the store may appear after the page, the actor change.
    TeamInboxManualViewportStateStore(std::function<std::shared_ptr<PreferencesStore>()> preferences,
                                      std::function<QString()> actorKey);

    static QString keyFor(const QString &actorKey, const QString &conversationId);
    // A failed write changes nothing the caller sees (answered false).
    bool saveMessage(const TeamInboxMessageViewportState &state) const;
    std::optional<TeamInboxMessageViewportState> loadMessage(const QString &conversationId) const;

private:
    std::function<std::shared_ptr<PreferencesStore>()> _preferences;
    std::function<QString()> _actorKey;
};

} // namespace kavelin::message
