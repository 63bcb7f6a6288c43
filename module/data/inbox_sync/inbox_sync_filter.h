#pragma once

#include "support_inbox/support_inbox_date_filter.h"
#include "team_inbox_cache/team_inbox_query_state.h"
#include "inbox_rules/kavelin_inbox_channel.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kavelin::message {

// The channel rules of the sync engine's keys: lower-cased (not trimmed), the aliases folded.
QString inboxSyncNormalizeChannel(const QString &channel);
// "members" for the personal inbox, whatever the channel.
QString inboxSyncEffectiveChannel(InboxSource source, const QString &channel);
// The status part of a key: "all" when blank; for the support inbox "open" reads every status
// of a bounded date window.
QString inboxSyncKeyStatusFilter(InboxSource source, const QString &datePresetKey, const std::optional<QString> &status);
// The status a support window reads: "open" when blank, "all" for any bounded preset.
QString inboxSyncEffectiveSupportStatusFilter(const QString &datePresetKey, const std::optional<QString> &status);
// "uid:<id>" of the signed-in user, "anonymous" without one.
QString inboxSyncViewerKey(const std::optional<QString> &userId);

// What names one window of the engine.
struct InboxSyncWindowArgs {
    InboxSource source = InboxSource::teamSupport;
    QString channel = QStringLiteral("all");
    QString assignment = QStringLiteral("all");
    std::optional<QString> datePreset;
    std::optional<QStringList> labelIds;
    std::optional<QString> statusFilter;
    std::optional<int> weekOffset;
};

// "viewer:<viewer>::<source>::<channel>::<assignment>::label:…::status:…::visibility:…::date:…
// ::tz:<zone>::week:…", the zone being the workspace's current one.
QString inboxSyncWindowKey(const QString &viewerKey, const InboxSyncWindowArgs &args);

// The resolved filter of one window and generation. Immutable.
struct InboxSyncFilter {
    QString actorKey;
    QString key;
    InboxSource source = InboxSource::teamSupport;
    QString channel;
    QString assignment;
    std::optional<QStringList> labelIds;
    std::optional<QString> statusFilter;
    std::optional<int> weekOffset;
    SupportInboxDateFilter dateFilter;
    Instant anchor;
    qint64 generation = 0;
    TeamInboxQueryState queryState;
    KavelinResolvedRange range;
    QString visibilityMode;
    QString runtimeStatusFilter;
    QString windowSignature;
    QString queryRunId;

    bool isSupport() const { return source == InboxSource::teamSupport; }
};

struct InboxSyncFilterParts {
    QString actorKey;
    Instant anchor;
    QString assignment = QStringLiteral("all");
    QString channel;
    SupportInboxDateFilter dateFilter;
    qint64 generation = 0;
    std::optional<QStringList> labelIds;
    InboxSource source = InboxSource::teamSupport;
    std::optional<QString> statusFilter = QStringLiteral("open");
    std::optional<int> weekOffset;
};

InboxSyncFilter buildInboxSyncFilter(const QString &viewerKey, InboxSyncFilterParts parts);
InboxSyncFilterParts inboxSyncFilterPartsOf(const InboxSyncFilter &filter);

// Whether two support filters show the same view under other date presets (siblings).
bool inboxSyncSameSupportView(const InboxSyncFilter &a, const InboxSyncFilter &b);

} // namespace kavelin::message
