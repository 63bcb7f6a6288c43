#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace kavelin::workspace_inbox {

// The counters of the workspace conversation list, read under a strict contract: an answer
// that is not exactly as expected is refused whole (KavelinFormatError with a
// "KAVELIN_COUNTS_…" code), never repaired or partly used.
struct KavelinWorkspaceInboxCounts {
    qint64 total = 0;
    qint64 unread = 0;
    qint64 assigned = 0;
    qint64 mine = 0;
    qint64 unassigned = 0;
    qint64 open = 0;
    qint64 archived = 0;
    qint64 blacklisted = 0;
    // Canonical channel name to count; always holds "all", the sum of the others.
    QMap<QString, qint64> channels{{QStringLiteral("all"), 0}};
    // The keys of `channels` in the order the answer gave them, for screens that list them.
    QStringList channelOrder{QStringLiteral("all")};

    static KavelinWorkspaceInboxCounts fromRpc(json::View answer);
    // The channel normalised first; nothing for an unknown or absent channel.
    std::optional<qint64> channelCount(const QString &channel) const;

    bool operator==(const KavelinWorkspaceInboxCounts &) const = default;
};

} // namespace kavelin::workspace_inbox
