/*
 * Chooses page sizes for keyset reads: it clamps a request to the configured bounds, lists the
 * smaller sizes to fall back on, and remembers for each filter key the size to use next. It also
 * picks the slice length for reading a long window in parts. Each clamp takes the larger of min
 * and max as its upper bound, so min wins when the two cross; std::clamp is undefined for reversed
 * bounds.
 */
#include "support_inbox/support_remote_keyset_policy.h"

#include "support_inbox/support_inbox_visibility_policy.h"
#include "runtime/clock/clock.h"

#include <algorithm>

namespace kavelin::message {

QList<qint64> supportRemoteKeysetRetrySequence(qint64 requested, qint64 max, qint64 min) {
    const auto clamp = [&](qint64 value) { return std::clamp(value, min, std::max(min, max)); };
    QList<qint64> sizes{clamp(requested)};
    while (sizes.last() > min) {
        const qint64 next = clamp(sizes.last() / 2);
        // With a negative min, halving stalls at 0 and the loop would not end; only after this
        // exit does min still need appending below.
        if (next == sizes.last()) break;
        sizes.append(next);
    }
    if (sizes.last() != min) sizes.append(min);
    return sizes;
}

qint64 resolveSupportRemoteRequestedPageSize(qint64 limit, qint64 initial, qint64 max, qint64 min) {
    const qint64 wanted = limit == 120 ? initial : limit;
    return std::clamp(wanted, min, std::max(min, max));
}

std::optional<QString> supportRemoteKeysetBackoffKey(const SupportRemoteKeysetFilter &filter) {
    if (filter.status && (*filter.status == QLatin1String("closed") || supportInboxStatusIsBlacklist(filter.status)))
        return std::nullopt;
    const QString preset = filter.datePreset.trimmed().isEmpty() ? QStringLiteral("unknown") : filter.datePreset.trimmed();
    // Labels are joined in the order given, so the same set in another order would make a separate
    // key.
    const QString labels = filter.labelIds ? filter.labelIds->join(QLatin1Char(',')) : QStringLiteral("none");
    return QStringList{preset,
                       filter.visibilityMode,
                       filter.channel,
                       QStringLiteral("rolling-window"),
                       filter.status.value_or(QStringLiteral("all")),
                       filter.assignment,
                       labels}
        .join(QLatin1Char('|'));
}

qint64 supportRemoteWindowChunkSpan(qint64 windowMicros) {
    const qint64 minute = seconds(60);
    const qint64 hour = 60 * minute;
    struct Step {
        qint64 longerThan;
        qint64 span;
    };
    // Longest first, as the first match wins, and the limits are strict: exactly 12 hours falls to
    // the 6-hour step and is read as 16 slices of 45 minutes.
    const Step steps[] = {{7 * 24 * hour, 24 * hour}, {2 * 24 * hour, 6 * hour}, {12 * hour, hour},
                          {6 * hour, 45 * minute},    {4 * hour, 30 * minute},   {2 * hour, 20 * minute},
                          {hour, 15 * minute},        {30 * minute, 10 * minute}};
    for (const Step &step : steps)
        if (windowMicros > step.longerThan) return step.span;
    return windowMicros;
}

qint64 supportRemoteChunkedTargetCount(qint64 limit) {
    return limit > 0 ? limit : 1;
}

qint64 SupportKeysetBackoffState::resolve(const QString &key, qint64 computed, qint64 max, qint64 min) const {
    // A remembered size is clamped again, so it fits the bounds of this call even if it was stored
    // under others.
    return std::clamp(_sizes.value(key, computed), min, std::max(min, max));
}

void SupportKeysetBackoffState::recordSuccess(const QString &key, qint64 max, qint64 min, qint64 size, bool ramp) {
    if (!ramp) return;
    const qint64 next = std::clamp(size * 2, min, std::max(min, max));
    // At the cap nothing is written: with max 1024, a success at 600 stores 1024, and one at 1024
    // leaves the entry as it was.
    if (next > size) _sizes.insert(key, next);
}

std::optional<qint64> SupportKeysetBackoffState::stored(const QString &key) const {
    const auto found = _sizes.constFind(key);
    if (found == _sizes.constEnd()) return std::nullopt;
    return *found;
}

} // namespace kavelin::message
