#pragma once

#include "support_inbox/support_inbox_date_filter.h"

#include <QString>
#include <optional>

namespace kavelin::message {

// The two ways the support inbox is read: "active" (the live inbox, recent activity) and
// "history" (older or closed conversations), and the backend functions each one reads with.
// Pure rules; statuses are trimmed and lower-cased before every test.

bool supportInboxStatusIsArchive(const std::optional<QString> &status);
bool supportInboxStatusIsBlacklist(const std::optional<QString> &status);
bool supportInboxStatusRequiresHistoricalVisibility(const std::optional<QString> &status);

bool requiresHistoricalVisibilityMode(const SupportInboxDateFilter &filter);
QString supportInboxVisibilityModeForDateFilter(const SupportInboxDateFilter &filter);
QString supportInboxVisibilityModeForDatePreset(const QString &key);
// "history" or "active" as given (any case, blanks around); otherwise the preset's mode, "last_2h"'s without one.
QString normalizeSupportInboxVisibilityMode(const std::optional<QString> &mode,
                                            const std::optional<QString> &datePreset = std::nullopt);
QString supportInboxVisibilityModeForStatusAndDatePreset(const std::optional<QString> &datePreset,
                                                         const std::optional<QString> &status,
                                                         const std::optional<QString> &visibilityMode = std::nullopt);
// "all" for a blacklist status; else the trimmed preset, "last_2h" when blank.
QString supportInboxEffectiveDatePresetForStatus(const std::optional<QString> &datePreset,
                                                 const std::optional<QString> &status);

QString supportInboxCountsRpcName(const std::optional<QString> &mode);
QString supportInboxUpdatedSinceRpcName(const std::optional<QString> &mode);
// The name under which a window read is recorded; not the function it calls (below).
QString supportInboxRowsRpcName(const std::optional<QString> &status, const std::optional<QString> &mode);
// The window function a read calls: history, else exactly "closed", else blacklist, else active.
QString supportInboxWindowRpcName(const std::optional<QString> &status, const std::optional<QString> &mode);

} // namespace kavelin::message
