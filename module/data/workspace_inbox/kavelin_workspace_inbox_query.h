#pragma once

#include "runtime/json/json.h"
#include "runtime/time/instant.h"

#include <QString>
#include <QStringList>
#include <concepts>
#include <optional>

namespace kavelin::workspace_inbox {

// The filter of the workspace conversation list, its canonical cache key and the parameters of
// the counters RPCs and of the list-window RPC. A default query is the root query: every
// channel, open conversations, any assignment, no label, no search, newest first, no range.
struct KavelinWorkspaceInboxQuery {
    QString channel = QStringLiteral("all"); // any alias the channel normaliser knows
    QString status = QStringLiteral("open");
    QString assignment = QStringLiteral("all");
    std::optional<QString> labelId;
    QStringList labelIds;
    bool unreadOnly = false;
    QString search;
    bool sortOldestFirst = false;
    std::optional<Instant> from;
    std::optional<Instant> to;

    static KavelinWorkspaceInboxQuery root() { return {}; }
    bool isRoot() const { return *this == root(); }

    // Distinct, trimmed, non-empty, sorted by code units.
    QStringList effectiveLabelIds() const;
    // Throws KavelinArgumentError ("channel", "Canal Kavelin inconnu") for an unknown channel,
    // as do both parameter builders.
    QString cacheKey() const;
    Json toRpcParams(const QString &workspaceId) const;
    Json toConfidentialRpcParams(const std::optional<Instant> &cursorAt, const std::optional<QString> &cursorId,
                                 int limit, const QString &workspaceId) const;
    // A copy as `edit` leaves it; any filter may be changed or cleared.
    //     query.copyWith([](KavelinWorkspaceInboxQuery &q) { q.unreadOnly = true; });
    template<typename Edit>
        requires std::invocable<Edit &, KavelinWorkspaceInboxQuery &>
    KavelinWorkspaceInboxQuery copyWith(Edit &&edit) const {
        KavelinWorkspaceInboxQuery next = *this;
        edit(next);
        return next;
    }

    bool operator==(const KavelinWorkspaceInboxQuery &) const = default;
};

// UTC ISO-8601 with milliseconds (microseconds when present) and "Z"; null for no time.
Json kavelinInboxTimeParam(const std::optional<Instant> &time);

} // namespace kavelin::workspace_inbox
