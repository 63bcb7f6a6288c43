/*
 * Builds the team inbox's runtime settings from one JSON row, together with the forgiving value
 * parsers this needs. The parsers convert what they can and report the rest as a fallback, false
 * or nothing, so one bad column does not spoil the others. Defaults come from a
 * default-constructed settings object, and the time zone comes from the caller, not from the row.
 */
#include "support_inbox/support_remote_settings.h"

#include "runtime/json/json_lenient.h"

#include <cmath>

#include <algorithm>

namespace kavelin::message {

namespace support_inbox_values {

bool parseBool(json::View value) {
    if (value.isNull()) return false;
    if (value.isBool()) return value.boolean();
    if (value.isNumber()) return value.number() != 0;
    // Text is true only when it reads "true", in any case: the number 1 is true, the string "1" is
    // not.
    return json::lenient::text(value).toLower() == QLatin1String("true");
}

qint64 parseInt(json::View value, qint64 fallback) {
    if (value.isNull()) return fallback;
    // Integers are handled before other numbers, which lose their fraction: 12.9 becomes 12.
    if (value.isInteger()) return json::lenient::wholeNumber(value).value_or(fallback);
    if (value.isNumber()) return json::lenient::truncatedNumber(value).value_or(fallback);
    bool ok = false;
    const qint64 parsed = json::lenient::text(value).toLongLong(&ok);
    // Text must be a whole number in full, so "250" is taken while "12.5" or an empty string gives
    // the fallback.
    return ok ? parsed : fallback;
}

std::optional<QString> cleanText(json::View value) {
    if (value.isNull()) return std::nullopt;
    const QString text = json::lenient::text(value).trimmed();
    // The word "null" in any case counts as no value, just like blank text.
    if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return std::nullopt;
    return text;
}

// Follows the same rule as cleanText, but copies plain ASCII text directly without a round trip
// through QString.
std::optional<Json> cleanJson(json::View value) {
    if (value.isString()) {
        const std::string_view bytes = value.text();
        const auto plainEnd = [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u > ' ' && u < 0x80;
        };
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        // Only ASCII is taken as it stands: other bytes go through the decoding rule.
        const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        // If the first and last bytes are neither blanks nor control characters below the space,
        // trimming would change nothing and the bytes can stand. Text such as " abc" goes on to
        // cleanText to be trimmed.
        if (ascii && !bytes.empty() && plainEnd(bytes.front()) && plainEnd(bytes.back())) {
            // Has to agree with the "null" test in cleanText, or the two paths would answer
            // differently for the same word.
            const bool nullWord = bytes.size() == 4 && lower(bytes[0]) == 'n' && lower(bytes[1]) == 'u' &&
                                  lower(bytes[2]) == 'l' && lower(bytes[3]) == 'l';
            if (nullWord) return std::nullopt;
            return Json(std::string(bytes));
        }
    }
    if (auto text = cleanText(value)) return Json(*text);
    return std::nullopt;
}

} // namespace support_inbox_values

TeamInboxRuntimeSettings TeamInboxRuntimeSettings::fromRow(json::View row, const QString &timezone) {
    namespace v = support_inbox_values;
    const TeamInboxRuntimeSettings defaults;
    // Numbers are stored as read, without a range check; the keyset policy clamps page sizes when
    // it uses them.
    const auto whole = [row](const char *key, qint64 fallback) { return v::parseInt(row.member(key), fallback); };
    const auto flag = [row](const char *key, bool fallback) {
        const json::View value = row.member(key);
        // Null is tested first because parseBool turns it into false, which would override a
        // default of true.
        return value.isNull() ? fallback : v::parseBool(value);
    };
    TeamInboxRuntimeSettings settings;
    settings.cacheClearCooldownSeconds = whole("cache_clear_cooldown_seconds", defaults.cacheClearCooldownSeconds);
    settings.conversationRefreshDebounceMs = whole("conversation_refresh_debounce_ms", defaults.conversationRefreshDebounceMs);
    settings.deltaSyncLimit = whole("delta_sync_limit", defaults.deltaSyncLimit);
    settings.listStaleAfterSeconds = whole("list_stale_after_seconds", defaults.listStaleAfterSeconds);
    settings.archivePageSize = whole("archive_page_size", defaults.archivePageSize);
    settings.hotRecentHours = whole("hot_recent_hours", defaults.hotRecentHours);
    settings.supportKeysetPageSizeInitial = whole("support_keyset_page_size_initial", defaults.supportKeysetPageSizeInitial);
    settings.supportKeysetPageSizeMin = whole("support_keyset_page_size_min", defaults.supportKeysetPageSizeMin);
    settings.supportKeysetPageSizeMax = whole("support_keyset_page_size_max", defaults.supportKeysetPageSizeMax);
    settings.supportKeysetTimeoutMs = whole("support_keyset_timeout_ms", defaults.supportKeysetTimeoutMs);
    settings.supportKeysetRampEnabled = flag("support_keyset_ramp_enabled", defaults.supportKeysetRampEnabled);
    settings.fifoHelperEnabled = flag("fifo_helper_enabled", defaults.fifoHelperEnabled);
    const auto mode = v::cleanText(row.member("support_fifo_mode"));
    // A blank or "null" mode keeps the default; other text is lower-cased but not compared with a
    // list of known modes.
    settings.supportFifoMode = mode ? mode->toLower() : defaults.supportFifoMode;
    settings.timezone = timezone;
    return settings;
}

} // namespace kavelin::message
