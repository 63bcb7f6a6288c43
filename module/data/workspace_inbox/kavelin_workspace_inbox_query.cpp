/*
 * Turns an inbox filter into a cache key and into the parameters of the counter and window RPCs.
 * Channel and labels pass through the same helpers on each path, so different spellings of one
 * choice give the same key and the same request. A filter that is not set is sent as JSON null. An
 * unknown channel throws from all three methods, so no request is built from it.
 */
#include "workspace_inbox/kavelin_workspace_inbox_query.h"

#include "inbox_rules/kavelin_inbox_channel.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"

#include <algorithm>

namespace kavelin::workspace_inbox {

namespace {

QString canonicalQueryChannel(const QString &channel) {
    const auto canonical = message::normalizeKavelinChannel(channel);
    // Fails instead of falling back to "all", which would show more than was asked for. The error
    // keeps the caller's text as it was given.
    if (!canonical) throw KavelinArgumentError(QStringLiteral("channel"), QStringLiteral("Canal Kavelin inconnu"), channel);
    return *canonical;
}

Json nullableQueryChannel(const QString &channel) {
    const QString canonical = canonicalQueryChannel(channel);
    // "all" stays a word in the cache key but is sent as null.
    return canonical == QLatin1String("all") ? Json() : Json(canonical);
}

Json nullableQueryFilter(const QString &value) {
    const QString filter = value.trimmed().toLower();
    // Tested after trimming and lower-casing: " ALL " and "" both become null, while " Open " is
    // sent as "open".
    if (filter.isEmpty() || filter == QLatin1String("all")) return Json();
    return Json(filter);
}

QString queryTimeKeyPart(const std::optional<Instant> &time) {
    // An ISO time never reads "null", so a missing bound cannot share a key with a set one.
    return time ? time->toIsoUtc() : QStringLiteral("null");
}

QString queryFlagText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

Json queryTextList(const QStringList &values) {
    Json list = Json::array();
    for (const QString &value : values)
        list.push_back(value);
    return list;
}

} // namespace

Json kavelinInboxTimeParam(const std::optional<Instant> &time) {
    return time ? Json(time->toIsoUtc()) : Json();
}

QStringList KavelinWorkspaceInboxQuery::effectiveLabelIds() const {
    QStringList ids;
    // The single label and the list are merged, blanks dropped: " b " with {"a", "b", ""} gives
    // {"a", "b"}.
    if (labelId && !labelId->trimmed().isEmpty()) ids.append(labelId->trimmed());
    for (const QString &id : labelIds)
        if (!id.trimmed().isEmpty()) ids.append(id.trimmed());
    std::sort(ids.begin(), ids.end()); // QString's operator< compares code units
    // unique() removes only neighbouring duplicates, so the sort has to come first. Sorting also
    // makes the key independent of the order in which labels were picked.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

QString KavelinWorkspaceInboxQuery::cacheKey() const {
    // The nine parts keep fixed places. No labels or an empty search leaves an empty slot between
    // two bars, so later parts do not shift.
    return QStringList{canonicalQueryChannel(channel),
                       status,
                       assignment,
                       effectiveLabelIds().join(QLatin1Char(',')),
                       queryFlagText(unreadOnly),
                       search.trimmed().toLower(),
                       queryFlagText(sortOldestFirst),
                       queryTimeKeyPart(from),
                       queryTimeKeyPart(to)}
        .join(QLatin1Char('|'));
}

Json KavelinWorkspaceInboxQuery::toRpcParams(const QString &workspaceId) const {
    const QStringList labels = effectiveLabelIds();
    const QString trimmedSearch = search.trimmed();
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId;
    params["p_channel"] = nullableQueryChannel(channel);
    params["p_status"] = nullableQueryFilter(status);
    params["p_assignment"] = nullableQueryFilter(assignment);
    // Exactly one of the two names is present: two labels send the list, one sends its id, none
    // sends a null "p_label_id". readKavelinWorkspaceCounts() chooses its RPC by the same
    // threshold.
    if (labels.size() >= 2)
        params["p_label_ids"] = queryTextList(labels);
    else
        params["p_label_id"] = labels.isEmpty() ? Json() : Json(labels.first());
    params["p_unread_only"] = unreadOnly;
    params["p_search"] = trimmedSearch.isEmpty() ? Json() : Json(trimmedSearch);
    params["p_sort_oldest_first"] = sortOldestFirst;
    params["p_from"] = kavelinInboxTimeParam(from);
    params["p_to"] = kavelinInboxTimeParam(to);
    return params;
}

Json KavelinWorkspaceInboxQuery::toConfidentialRpcParams(const std::optional<Instant> &cursorAt,
                                                         const std::optional<QString> &cursorId, int limit,
                                                         const QString &workspaceId) const {
    const QStringList labels = effectiveLabelIds();
    const Json channelParam = nullableQueryChannel(channel);
    // A missing cursor id and a blank one both become null below, as pageKey() also treats them
    // alike.
    const QString cursor = cursorId.value_or(QString()).trimmed();
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId;
    params["p_scope"] = channelParam;
    params["p_channel"] = channelParam;
    params["p_from"] = kavelinInboxTimeParam(from);
    params["p_to"] = kavelinInboxTimeParam(to);
    params["p_status"] = nullableQueryFilter(status);
    params["p_assignment"] = nullableQueryFilter(assignment);
    // Here even a single label goes as a list of one, unlike in toRpcParams(); no label is null,
    // not an empty list.
    params["p_label_ids"] = labels.isEmpty() ? Json() : queryTextList(labels);
    params["p_unread_only"] = unreadOnly;
    params["p_limit"] = limit;
    params["p_cursor_last_created_at"] = kavelinInboxTimeParam(cursorAt);
    params["p_cursor_conv_id"] = cursor.isEmpty() ? Json() : Json(cursor);
    params["p_sort_oldest_first"] = sortOldestFirst;
    return params;
}

} // namespace kavelin::workspace_inbox
