/*
 * Decides whether a support read sees the live inbox ("active") or older conversations
 * ("history"), and turns that choice into the name of a backend function. Status, date preset and
 * requested mode go in; a usable explicit mode beats the preset, and a preset is active only when
 * it is on a short list of recent periods. The functions that name a window read weigh status
 * against mode in different orders, so one cannot stand in for the other. No state is kept between
 * calls.
 */
#include "support_inbox/support_inbox_visibility_policy.h"

namespace kavelin::message {

namespace visibility_policy_detail {

QString normalized(const std::optional<QString> &status) {
    return status ? status->trimmed().toLower() : QString();
}

// No preset is passed on, so a missing or unknown mode takes the mode of "last_2h", which is on
// the active list below.
bool isHistory(const std::optional<QString> &mode) {
    return normalizeSupportInboxVisibilityMode(mode) == QLatin1String("history");
}

} // namespace visibility_policy_detail

bool supportInboxStatusIsArchive(const std::optional<QString> &status) {
    const QString value = visibility_policy_detail::normalized(status);
    return value == QLatin1String("archive") || value == QLatin1String("archived") || value == QLatin1String("closed") ||
           value == QLatin1String("done") || value == QLatin1String("resolved");
}

bool supportInboxStatusIsBlacklist(const std::optional<QString> &status) {
    const QString value = visibility_policy_detail::normalized(status);
    return value == QLatin1String("blacklist") || value == QLatin1String("blacklisted");
}

bool supportInboxStatusRequiresHistoricalVisibility(const std::optional<QString> &status) {
    return supportInboxStatusIsBlacklist(status) || supportInboxStatusIsArchive(status);
}

bool requiresHistoricalVisibilityMode(const SupportInboxDateFilter &filter) {
    // The test is exact, and a key that is not listed, even an unknown one, counts as history. A
    // new short period therefore has to be added here to read the live inbox.
    static const QStringList active = {QStringLiteral("last_60m"), QStringLiteral("last_2h"),  QStringLiteral("last_4h"),
                                       QStringLiteral("last_6h"),  QStringLiteral("last_12h"), QStringLiteral("last_16h"),
                                       QStringLiteral("last_24h"), QStringLiteral("today")};
    return !active.contains(filter.key);
}

QString supportInboxVisibilityModeForDateFilter(const SupportInboxDateFilter &filter) {
    return requiresHistoricalVisibilityMode(filter) ? QStringLiteral("history") : QStringLiteral("active");
}

QString supportInboxVisibilityModeForDatePreset(const QString &key) {
    return supportInboxVisibilityModeForDateFilter(SupportInboxDateFilter::byKey(key));
}

QString normalizeSupportInboxVisibilityMode(const std::optional<QString> &mode, const std::optional<QString> &datePreset) {
    // Only the two known words are accepted, after trimming and lower-casing: " History " gives
    // "history", while another word is ignored and the preset decides.
    const QString value = visibility_policy_detail::normalized(mode);
    if (value == QLatin1String("history") || value == QLatin1String("active")) return value;
    // The default replaces only an absent preset; one that is present but empty goes to the lookup
    // as it is.
    return supportInboxVisibilityModeForDatePreset(datePreset.value_or(QStringLiteral("last_2h")));
}

QString supportInboxVisibilityModeForStatusAndDatePreset(const std::optional<QString> &datePreset,
                                                         const std::optional<QString> &status,
                                                         const std::optional<QString> &visibilityMode) {
    // The status is tested first, so an archived or blacklisted status gives history even when the
    // caller asks for "active".
    if (supportInboxStatusRequiresHistoricalVisibility(status)) return QStringLiteral("history");
    return normalizeSupportInboxVisibilityMode(visibilityMode, datePreset);
}

QString supportInboxEffectiveDatePresetForStatus(const std::optional<QString> &datePreset,
                                                 const std::optional<QString> &status) {
    if (supportInboxStatusIsBlacklist(status)) return QStringLiteral("all");
    // An absent preset and a blank one both become empty here, so both end as "last_2h".
    const QString preset = datePreset.value_or(QString()).trimmed();
    return preset.isEmpty() ? QStringLiteral("last_2h") : preset;
}

QString supportInboxCountsRpcName(const std::optional<QString> &mode) {
    return visibility_policy_detail::isHistory(mode) ? QStringLiteral("support_inbox_history_counts_v1")
                                                     : QStringLiteral("support_inbox_counts_v1");
}

QString supportInboxUpdatedSinceRpcName(const std::optional<QString> &mode) {
    return visibility_policy_detail::isHistory(mode) ? QStringLiteral("support_inbox_history_updated_since_v1")
                                                     : QStringLiteral("support_inbox_updated_since_v2");
}

QString supportInboxRowsRpcName(const std::optional<QString> &status, const std::optional<QString> &mode) {
    QString value = visibility_policy_detail::normalized(status);
    if (value.isEmpty()) value = QStringLiteral("open");
    const bool history = visibility_policy_detail::isHistory(mode);
    // Any archive status depends on the mode: "resolved" names the archive window in history and
    // the live window otherwise. A blacklist status, tested next, ignores the mode.
    if (supportInboxStatusIsArchive(value))
        return history ? QStringLiteral("support_archive_window_keyset_v1") : QStringLiteral("support_inbox_window_keyset_v3");
    if (supportInboxStatusIsBlacklist(value)) return QStringLiteral("support_blacklist_window_v1");
    return history ? QStringLiteral("support_inbox_history_window_keyset_v1") : QStringLiteral("support_inbox_window_keyset_v3");
}

QString supportInboxWindowRpcName(const std::optional<QString> &status, const std::optional<QString> &mode) {
    // The mode is tested before the status, so "closed" and the blacklist statuses reach their own
    // functions only when the mode is not history.
    if (visibility_policy_detail::isHistory(mode)) return QStringLiteral("support_inbox_history_window_keyset_v1");
    // Narrower than supportInboxStatusIsArchive: "archived" or "resolved" does not match and goes
    // on to the live window.
    if (status && status->toLower() == QLatin1String("closed")) return QStringLiteral("support_archive_window_keyset_v1");
    if (supportInboxStatusIsBlacklist(status)) return QStringLiteral("support_blacklist_window_v1");
    return QStringLiteral("support_inbox_window_keyset_v3");
}

} // namespace kavelin::message
