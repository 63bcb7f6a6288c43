#pragma once

#include "support_inbox/support_inbox_date_filter.h"
#include "inbox_rules/kavelin_inbox_channel.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kavelin::message {

// The identity of one list window of the team inbox: who looks, at which inbox, through which
// filters, anchored at one instant and resolved to one UTC range. Every key of the window cache,
// the local search and the saved view state derives from it. Immutable; every way of making one
// goes through the constructor, which settles the preset, visibility and range for the status.
class TeamInboxQueryState final {
public:
    struct Fields {
        QString actorKey = QStringLiteral("anon");
        QString source = QStringLiteral("teamSupport");
        QString scope = QStringLiteral("all");
        QString assignment = QStringLiteral("all");
        QString labelsHash = QStringLiteral("none");
        QStringList labelIds;
        bool unreadOnly = false;
        bool archiveMode = false;
        std::optional<QString> visibilityMode; // none: the preset's own mode
        QString status;
        QString datePreset;
        QString timezone = QString::fromLatin1(kDefaultWorkspaceTimeZone);
        std::optional<int> weekOffset;
        Instant anchor;
        std::optional<KavelinResolvedRange> range; // kept as given (unless the status is a blacklist one)
    };

    explicit TeamInboxQueryState(Fields fields);

    // The state of a list filter; the labels are sorted, the zone is the workspace's current one.
    static TeamInboxQueryState fromFilters(const QString &actorKey, Instant anchor, bool archiveMode,
                                           const QString &assignment, const QString &channel,
                                           const SupportInboxDateFilter &dateFilter,
                                           const std::optional<QStringList> &labelIds, InboxSource source,
                                           const std::optional<QString> &status, std::optional<int> weekOffset);
    // The state stored in a manifest or view state; none for an empty map or any value of the
    // wrong kind. `now` stands in for a missing anchor.
    static std::optional<TeamInboxQueryState> fromJson(json::View map, Instant now);
    Json toJson() const;

    // The same window under another actor key (the restore looks up older entries with it).
    TeamInboxQueryState copyWith(const QString &actorKey) const;

    const QString &actorKey() const { return _actorKey; }
    const QString &source() const { return _source; }
    const QString &scope() const { return _scope; }
    const QString &assignment() const { return _assignment; }
    const QString &labelsHash() const { return _labelsHash; }
    const QStringList &labelIds() const { return _labelIds; }
    bool unreadOnly() const { return _unreadOnly; }
    bool archiveMode() const { return _archiveMode; }
    const QString &visibilityMode() const { return _visibilityMode; }
    const QString &status() const { return _status; }
    const QString &datePreset() const { return _datePreset; }
    const QString &timezone() const { return _timezone; }
    std::optional<int> weekOffset() const { return _weekOffset; }
    Instant anchor() const { return _anchor; }
    const KavelinResolvedRange &range() const { return _range; }

    // The key parts joined by "|": twelve, and "support-display:12" for the support inbox.
    QString baseKey() const;
    QString manifestKey() const { return baseKey() + QStringLiteral("|manifest"); }
    QString stateKey() const { return baseKey() + QStringLiteral("|state"); }
    QString searchKey() const { return baseKey() + QStringLiteral("|search"); }

    bool operator==(const TeamInboxQueryState &) const = default;

private:
    QString _actorKey;
    QString _source;
    QString _scope;
    QString _assignment;
    QString _labelsHash;
    QStringList _labelIds;
    bool _unreadOnly = false;
    bool _archiveMode = false;
    QString _visibilityMode;
    QString _status;
    QString _datePreset;
    QString _timezone;
    std::optional<int> _weekOffset;
    Instant _anchor;
    KavelinResolvedRange _range;
};

// The pure helpers of the query state.
struct TeamInboxQueryStateSupport {
    // The explicit range as given, else the preset's range in the zone (the week `weekOffset`
    // weeks back for "this_week" and "last_week").
    static KavelinResolvedRange resolveRange(Instant anchor, const QString &preset, const QString &timezone,
                                             std::optional<int> weekOffset,
                                             const std::optional<KavelinResolvedRange> &range = std::nullopt);
    // "rangeStart" and "rangeEnd" when both are ISO texts, in the stored order; else none.
    static std::optional<KavelinResolvedRange> parseRange(json::View map);
    static QString normalizeScope(const QString &scope);
    static QString normalizeStatusForPreset(const QString &preset, InboxSource source,
                                            const std::optional<QString> &status);
    // "none" for no labels; else the first 12 hex digits of the SHA-1 of the trimmed, non-empty
    // labels joined by "|", in the given order.
    static QString hashLabels(const QStringList &labels);
    static bool asBool(json::View value);
    // "2026-12-13T10:00:00.000Z" (six fraction digits with microseconds).
    static QString isoUtc(Instant instant) { return instant.toIsoUtc(); }
};

} // namespace kavelin::message
