/*
 * Describes one inbox query (who asks, which filters, which time range) in a normalised form that
 * can be saved as JSON and turned into a text key. Filters from the screen and saved JSON both
 * fill a Fields record, and the constructor derives the effective preset, visibility and range
 * from it. The support functions bring scope, status, labels and flags to one spelling first, so
 * that equal queries give equal keys. A range read from JSON is used as saved; otherwise it is
 * resolved from anchor, preset, timezone and week offset.
 */
#include "team_inbox_cache/team_inbox_query_state.h"
#include "server_numbers/server_number.h"

#include "support_inbox/kavelin_timezone_contract.h"
#include "support_inbox/support_inbox_visibility_policy.h"
#include "runtime/json/json_lenient.h"

#include <QCryptographicHash>
#include <algorithm>

namespace kavelin::message {

namespace query_state_detail {

// Absent and null read as none; another kind than text fails the whole state.
bool readText(json::View map, const char *key, std::optional<QString> &out) {
    const json::View value = map[key];
    if (value.isNull()) return true;
    if (!value.isString()) return false;
    out = value.string();
    return true;
}

} // namespace query_state_detail

// The body works in steps that build on each other: the status decides the effective preset,
// preset and status decide the visibility, and the range is resolved last from the settled values.
// It reads `_status`, not `f.status`, because the latter has been moved from.
TeamInboxQueryState::TeamInboxQueryState(Fields f)
    : _actorKey(std::move(f.actorKey)), _source(std::move(f.source)), _scope(std::move(f.scope)),
      _assignment(std::move(f.assignment)), _labelsHash(std::move(f.labelsHash)), _labelIds(std::move(f.labelIds)),
      _unreadOnly(f.unreadOnly), _archiveMode(f.archiveMode), _status(std::move(f.status)),
      _timezone(std::move(f.timezone)), _weekOffset(f.weekOffset), _anchor(f.anchor) {
    _datePreset = supportInboxEffectiveDatePresetForStatus(f.datePreset, _status);
    _visibilityMode = supportInboxVisibilityModeForStatusAndDatePreset(_datePreset, _status, f.visibilityMode);
    std::optional<KavelinResolvedRange> explicitRange = f.range;
    // A blacklist status ignores the week offset and a given range, so the range follows from
    // anchor and preset alone and the key says "week:none".
    if (supportInboxStatusIsBlacklist(_status)) {
        _weekOffset.reset();
        explicitRange.reset();
    }
    _range = TeamInboxQueryStateSupport::resolveRange(_anchor, _datePreset, _timezone, _weekOffset, explicitRange);
}

// Sets neither a range nor a visibility mode, so the constructor works out the range from the
// anchor. `unreadOnly` keeps the default of Fields.
TeamInboxQueryState TeamInboxQueryState::fromFilters(const QString &actorKey, Instant anchor, bool archiveMode,
                                                     const QString &assignment, const QString &channel,
                                                     const SupportInboxDateFilter &dateFilter,
                                                     const std::optional<QStringList> &labelIds, InboxSource source,
                                                     const std::optional<QString> &status,
                                                     std::optional<int> weekOffset) {
    using S = TeamInboxQueryStateSupport;
    Fields f;
    f.actorKey = actorKey;
    f.source = inboxSourceName(source);
    f.scope = S::normalizeScope(channel);
    f.labelIds = labelIds.value_or(QStringList());
    // Sorted before hashing because the hash depends on order: the choices b, a and a, b must give
    // the same key.
    std::sort(f.labelIds.begin(), f.labelIds.end());
    f.labelsHash = S::hashLabels(f.labelIds);
    f.assignment = assignment;
    f.status = S::normalizeStatusForPreset(dateFilter.key, source, status);
    f.datePreset = dateFilter.key;
    f.archiveMode = archiveMode;
    f.timezone = KavelinTimezoneContract::instance().currentName();
    f.weekOffset = weekOffset;
    f.anchor = anchor;
    return TeamInboxQueryState(std::move(f));
}

// Strict about kinds, lenient about absence: a text field, label list or week offset of the wrong
// kind rejects the whole state, while a missing one takes a default. An unreadable anchor does not
// reject it but becomes `now`.
std::optional<TeamInboxQueryState> TeamInboxQueryState::fromJson(json::View map, Instant now) {
    using S = TeamInboxQueryStateSupport;
    using query_state_detail::readText;
    if (!map.isObject() || map.empty()) return std::nullopt;
    std::optional<QString> actorKey, source, scope, assignment, labelsHash, visibility, status, preset, timezone;
    if (!readText(map, "actorKey", actorKey) || !readText(map, "source", source) || !readText(map, "scope", scope)
        || !readText(map, "assignment", assignment) || !readText(map, "labelsHash", labelsHash)
        || !readText(map, "visibilityMode", visibility) || !readText(map, "status", status)
        || !readText(map, "datePreset", preset) || !readText(map, "timezone", timezone))
        return std::nullopt;
    const json::View labels = map["labelIds"];
    if (!labels.isNull() && !labels.isArray()) return std::nullopt;
    const json::View week = map["weekOffset"];
    if (!week.isNull() && !(week.isInteger() && utils::checkedInt(week, std::numeric_limits<int>::min()))) return std::nullopt;

    Fields f;
    // Both ends must be readable for the saved range to be kept; otherwise the constructor
    // resolves it again from the anchor.
    f.range = S::parseRange(map);
    const json::View anchor = map["anchor"];
    const auto parsedAnchor = anchor.isNull() ? std::nullopt
                                               : Instant::parseIso8601(json::lenient::text(anchor), Instant::MissingOffset::local);
    f.anchor = parsedAnchor.value_or(now);
    f.datePreset = preset.value_or(QStringLiteral("last_2h"));
    f.timezone = KavelinTimezoneContract::instance().resolveName(timezone);
    // Only "personal" counts as personal; other text is treated as team support when the status is
    // normalised, though `source` itself keeps the saved text.
    const InboxSource kind = source == QStringLiteral("personal") ? InboxSource::personal : InboxSource::teamSupport;
    // Needs the preset set above. With nothing saved, preset "last_2h" and the team source turn
    // the empty status into "open" and then into "all".
    f.status = S::normalizeStatusForPreset(f.datePreset, kind, status);
    f.actorKey = actorKey.value_or(QStringLiteral("anon"));
    f.source = source.value_or(QStringLiteral("teamSupport"));
    f.scope = S::normalizeScope(scope.value_or(QStringLiteral("all")));
    f.assignment = assignment.value_or(QStringLiteral("all"));
    // Taken as saved, not computed again from the label ids; the key uses this hash and not the
    // ids.
    f.labelsHash = labelsHash.value_or(QStringLiteral("none"));
    if (labels.isArray())
        for (const json::View label : labels.items()) f.labelIds.append(json::lenient::text(label));
    f.unreadOnly = S::asBool(map["unreadOnly"]);
    f.archiveMode = S::asBool(map["archiveMode"]);
    f.visibilityMode = visibility;
    if (!week.isNull()) f.weekOffset = utils::checkedInt(week, std::numeric_limits<int>::min());
    return TeamInboxQueryState(std::move(f));
}

Json TeamInboxQueryState::toJson() const {
    Json map = Json::object();
    map["actorKey"] = _actorKey;
    map["source"] = _source;
    map["scope"] = _scope;
    map["assignment"] = _assignment;
    map["labelsHash"] = _labelsHash;
    Json labels = Json::array();
    for (const QString &label : _labelIds) labels.push_back(label);
    map["labelIds"] = std::move(labels);
    map["unreadOnly"] = _unreadOnly;
    map["archiveMode"] = _archiveMode;
    map["visibilityMode"] = _visibilityMode;
    map["status"] = _status;
    map["datePreset"] = _datePreset;
    map["timezone"] = _timezone;
    map["weekOffset"] = _weekOffset ? Json(qint64(*_weekOffset)) : Json();
    map["anchor"] = _anchor.toIsoUtc();
    // Written so that fromJson can bring back the same range instead of resolving a relative
    // preset anew.
    map["rangeStart"] = _range.start.toIsoUtc();
    map["rangeEnd"] = _range.end.toIsoUtc();
    return map;
}

// Changes the actor only. The derived fields are copied as they are, without a new pass through
// the constructor, so the range does not move.
TeamInboxQueryState TeamInboxQueryState::copyWith(const QString &actorKey) const {
    TeamInboxQueryState copy = *this;
    copy._actorKey = actorKey;
    return copy;
}

// Anchor and range are left out, so two states that differ only in time share a key. Field names,
// order and defaults are part of the key: changing one makes entries held under earlier keys
// unreachable.
QString TeamInboxQueryState::baseKey() const {
    const auto orAll = [](const QString &value) { return value.isEmpty() ? QStringLiteral("all") : value; };
    QString key = QStringLiteral("actor:") + _actorKey + QStringLiteral("|source:") + _source
                  + QStringLiteral("|scope:") + _scope + QStringLiteral("|assign:") + orAll(_assignment)
                  + QStringLiteral("|labels:") + _labelsHash + QStringLiteral("|status:") + orAll(_status)
                  + QStringLiteral("|unread:") + (_unreadOnly ? u'1' : u'0') + QStringLiteral("|archive:")
                  + (_archiveMode ? u'1' : u'0') + QStringLiteral("|visibility:") + _visibilityMode
                  + QStringLiteral("|preset:") + _datePreset + QStringLiteral("|tz:") + _timezone
                  + QStringLiteral("|week:") + (_weekOffset ? QString::number(*_weekOffset) : QStringLiteral("none"));
    // Only team support keys carry this suffix; a different number gives all of them new keys and
    // leaves personal ones as they are.
    if (_source == QStringLiteral("teamSupport")) key += QStringLiteral("|support-display:12");
    return key;
}

// The first that applies wins: a given range, then the week offset, then the preset. The offset
// counts only for "this_week" and "last_week"; with "last_2h" it is ignored.
KavelinResolvedRange TeamInboxQueryStateSupport::resolveRange(Instant anchor, const QString &preset,
                                                              const QString &timezone, std::optional<int> weekOffset,
                                                              const std::optional<KavelinResolvedRange> &range) {
    if (range) return *range;
    const SupportInboxDateFilter &filter = SupportInboxDateFilter::byKey(preset);
    if (weekOffset && (filter.key == QStringLiteral("this_week") || filter.key == QStringLiteral("last_week")))
        return KavelinTimezoneContract::instance().resolveWeekOffsetRange(anchor, *weekOffset, timezone);
    return filter.resolve(anchor, timezone);
}

std::optional<KavelinResolvedRange> TeamInboxQueryStateSupport::parseRange(json::View map) {
    const json::View start = map["rangeStart"];
    const json::View end = map["rangeEnd"];
    if (!start.isString() || !end.isString()) return std::nullopt;
    // A time without an offset is read as local; the ones toJson writes are in UTC.
    const auto s = Instant::parseIso8601(start.string(), Instant::MissingOffset::local);
    const auto e = Instant::parseIso8601(end.string(), Instant::MissingOffset::local);
    if (!s || !e) return std::nullopt;
    return KavelinResolvedRange{*s, *e};
}

// Folds the spellings of a scope into one: " Visitors " gives "webvisitor", "support" gives
// "members", blank gives "all". Unknown names pass in lower case, and a normalised scope comes out
// unchanged, so a saved one can safely go through again.
QString TeamInboxQueryStateSupport::normalizeScope(const QString &scope) {
    const QString value = scope.trimmed().toLower();
    if (value.isEmpty() || value == u"all" || value == u"total" || value == u"*") return QStringLiteral("all");
    if (value == u"webvisitor" || value == u"visitors") return QStringLiteral("webvisitor");
    if (value == u"member" || value == u"support") return QStringLiteral("members");
    return value;
}

QString TeamInboxQueryStateSupport::normalizeStatusForPreset(const QString &preset, InboxSource source,
                                                             const std::optional<QString> &status) {
    QString value = status.value_or(QString()).trimmed().toLower();
    if (value.isEmpty()) value = QStringLiteral("open");
    if (source == InboxSource::personal) return value;
    // For team support "open" stays only under the preset "all"; under a preset such as "last_2h"
    // it widens to "all". Other statuses pass through, and personal sources have returned above.
    if (value == u"open" && preset != u"all") return QStringLiteral("all");
    return value;
}

// Does not sort, so the caller must. Labels are trimmed and blank ones dropped: "a", " b " and ""
// are hashed as "a|b". The result is the first 12 of the 40 hex digits of the SHA-1.
QString TeamInboxQueryStateSupport::hashLabels(const QStringList &labels) {
    if (labels.isEmpty()) return QStringLiteral("none");
    QStringList kept;
    for (const QString &label : labels) {
        const QString trimmed = label.trimmed();
        if (!trimmed.isEmpty()) kept.append(trimmed);
    }
    const QByteArray digest = QCryptographicHash::hash(kept.join(u'|').toUtf8(), QCryptographicHash::Sha1);
    return QString::fromLatin1(digest.toHex().left(12));
}

// Accepts flags saved as booleans, numbers or text: 1 and " TRUE " are true, 0 and null are false.
// Text other than "true" is false, even "1".
bool TeamInboxQueryStateSupport::asBool(json::View value) {
    if (value.isNull()) return false;
    if (value.isBool()) return value.boolean();
    if (value.isNumber()) return value.number() != 0;
    return json::lenient::text(value).trimmed().toLower() == u"true";
}

} // namespace kavelin::message
