#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <algorithm>

namespace kavelin::message {

// The backend's tuning row of the shared inbox (`support_inbox_settings_v1`): keyset page sizes
// and time-out, the delta limit, the staleness of a cached list, the FIFO assistance of the
// chat page and the workspace time zone. Immutable; the getters clamp.
struct TeamInboxRuntimeSettings {
    qint64 cacheClearCooldownSeconds = 21600;
    qint64 conversationRefreshDebounceMs = 320;
    qint64 deltaSyncLimit = 400;
    qint64 listStaleAfterSeconds = 300;
    qint64 archivePageSize = 24;
    qint64 hotRecentHours = 24;
    qint64 supportKeysetPageSizeInitial = 2;
    qint64 supportKeysetPageSizeMin = 2;
    qint64 supportKeysetPageSizeMax = 1024;
    qint64 supportKeysetTimeoutMs = 12000;
    bool supportKeysetRampEnabled = true;
    QString supportFifoMode = QStringLiteral("soft");
    bool fifoHelperEnabled = true;
    QString timezone = QStringLiteral("Africa/Douala");

    // A missing, null or unreadable value takes its default (a real number is truncated, a
    // missing flag is on). `timezone` is the catalogue name the caller resolved.
    static TeamInboxRuntimeSettings fromRow(json::View row, const QString &timezone);

    qint64 resolvedSupportKeysetPageSizeMin() const { return std::clamp<qint64>(supportKeysetPageSizeMin, 2, 1024); }
    qint64 resolvedSupportKeysetPageSizeMax() const {
        return std::clamp<qint64>(supportKeysetPageSizeMax, resolvedSupportKeysetPageSizeMin(), 1024);
    }
    qint64 resolvedSupportKeysetPageSizeInitial() const {
        return std::clamp<qint64>(supportKeysetPageSizeInitial, resolvedSupportKeysetPageSizeMin(),
                                  resolvedSupportKeysetPageSizeMax());
    }
    // Microseconds (the clock's unit).
    qint64 supportKeysetTimeout() const { return std::clamp<qint64>(supportKeysetTimeoutMs, 4000, 30000) * 1000; }
    qint64 listStaleAfter() const { return listStaleAfterSeconds * 1'000'000; }

    bool operator==(const TeamInboxRuntimeSettings &) const = default;
};

namespace support_inbox_values {

// The support client's lenient readers of row values.
bool parseBool(json::View value);
qint64 parseInt(json::View value, qint64 fallback);
// A cleaned text: trimmed, nothing for null, blank or the word "null" in any case.
std::optional<QString> cleanText(json::View value);
// cleanText as a JSON string, converted once: an ASCII string already clean (no blank at
// either end, not "null") keeps its bytes.
std::optional<Json> cleanJson(json::View value);

} // namespace support_inbox_values

} // namespace kavelin::message
