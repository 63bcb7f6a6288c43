#pragma once

#include "inbox_rules/team_inbox_assignment_tint_mode.h"
#include "inbox_cache_records/team_inbox_held_time.h"
#include "team_inbox_cache/team_inbox_query_state.h"
#include "inbox_rules/kavelin_inbox_channel.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kavelin::cache {
class CacheStore;
}

namespace kavelin::message {

// What the agent last had on screen for one list query: filters, selected and last opened
// conversation, scroll offset, sort and tint mode, the last clear and hydrate.
struct TeamInboxViewState {
    QString channel = QStringLiteral("all");
    QString assignment = QStringLiteral("all");
    QStringList labelIds;
    QString status = QStringLiteral("open");
    QString datePreset = QStringLiteral("last_2h");
    std::optional<QString> activeQuerySignature;
    std::optional<QString> selectedConversationId;
    std::optional<QString> lastOpenedConversationId;
    QString lastOpenedChannel = QStringLiteral("all");
    std::optional<TeamInboxHeldTime> lastHardClearAt;
    std::optional<TeamInboxHeldTime> lastSuccessfulHydrateAt;
    std::optional<double> scrollOffset;
    bool sortOldestFirst = false;
    TeamInboxSourceFilter sourceFilter = teamInboxSourceFilterFromKey(std::nullopt);
    TeamInboxAssignmentTintMode assignmentTintMode = teamInboxAssignmentTintModeFromKey(std::nullopt);
    bool assignmentTintModeExplicit = false;

    // The sixteen keys in order; the selected id stands in for a missing last opened one.
    Json toJson() const;
    // None for a missing or empty object; a text, list, number or flag of the wrong kind throws.
    // Older spellings ("selectedConv", "last_opened_channel", …) are read when the first is
    // absent or null.
    static std::optional<TeamInboxViewState> fromJson(json::View map);
    // Trimmed, lower case: empty, "all", "total", "*" → "all"; "visitors", "visitor",
    // "webvisitor" → "webvisitor"; "member", "members", "support" → "members"; else as is.
    static QString normalizeChannel(const std::optional<QString> &channel);

    bool operator==(const TeamInboxViewState &) const = default;
};

// The actor's last active state: the view state of the last active query.
struct TeamInboxLastState {
    TeamInboxQueryState query;
    TeamInboxViewState view;
};

// Reads view states back, per query and as the actor's last active one. It only reads: the sync
// runtime gives it a fresh memory store nothing else holds, so both reads find nothing until a
// writer exists, and callers fall back to their other sources.
class TeamInboxViewStateStore final {
public:
    static constexpr const char *nameSpace = "team_inbox_meta";
    static constexpr int version = 6;

    // `actorKey`: the stable actor key (by default the signed-in user's).
    explicit TeamInboxViewStateStore(cache::CacheStore &store, std::function<QString()> actorKey = {});

    Task<std::optional<TeamInboxViewState>> load(const TeamInboxQueryState &query);
    Task<std::optional<TeamInboxLastState>> loadLastActive(Instant now);

    // "actor:<stable key>|state:last_active".
    QString lastActiveKey() const;

private:
    cache::CacheStore &_store;
    std::function<QString()> _actorKey;
};

} // namespace kavelin::message
