/*
 * Turns preset keys and week offsets into instant ranges, using the workspace's zone to find where
 * days, weeks and months begin. A zone name is resolved through a cache, `now` is converted to
 * wall-clock time in that zone, the boundary is found there, and the result goes back to an
 * instant. Calls without a zone use the current one, which updateCurrent sets both here and for
 * the rest of the application.
 */
#include "support_inbox/kavelin_timezone_contract.h"
#include "runtime/time/current_workspace_zone.h"

#include "support_inbox/kavelin_rolling_period_contract.h"
#include "runtime/clock/clock.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/time/time_zone_names.h"

#include <QTimeZone>
#include <utility>

namespace kavelin::message {

namespace timezone_contract_detail {

// A fixed span of 24 hours in microseconds; day and week shifts below are elapsed time, while
// month shifts follow the calendar.
constexpr qint64 kDay = 86'400LL * 1'000'000LL;

// The zoned time back as an instant, with the microseconds QDateTime cannot hold.
Instant toInstant(const QDateTime &zoned, qint64 subMillisMicros = 0) {
    return Instant::fromDateTime(zoned).plusMicros(subMillisMicros);
}

// The part below a millisecond: 1 234 567 µs is 1 234 ms and leaves 567. QDateTime drops it, so it
// is added back after calendar arithmetic.
qint64 subMillis(Instant instant) {
    return instant.micros() - instant.millis() * 1000;
}

QDateTime startOfDay(const QDateTime &t) {
    return QDateTime(t.date(), QTime(0, 0), t.timeZone());
}

Instant startOfWeek(const QDateTime &t) {
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday, so a Wednesday (3) goes back two days
    // and a Monday none.
    return toInstant(startOfDay(t)).plusMicros(-kDay * (t.date().dayOfWeek() - 1));
}

QDateTime startOfMonth(const QDateTime &t) {
    return QDateTime(QDate(t.date().year(), t.date().month(), 1), QTime(0, 0), t.timeZone());
}

QDateTime startOfPreviousMonth(const QDateTime &t) {
    // Going through the first of the month keeps addMonths from having to shorten the day, and
    // January leads to December of the year before.
    const QDate first(t.date().year(), t.date().month(), 1);
    return QDateTime(first.addMonths(-1), QTime(0, 0), t.timeZone());
}

} // namespace timezone_contract_detail

QDateTime subtractCalendarMonths(const QDateTime &zoned, int months) {
    const QDate date = zoned.date();
    // Months counted from year 0, with January as 0. March 2024 minus 5 is 24290 - 5 = 24285,
    // which is year 2023 and remainder 9, so October 2023.
    const int index = date.year() * 12 + (date.month() - 1) - months;
    // Integer division rounds towards zero, so a negative index is rounded down by hand; the month
    // below is likewise brought back into 1 to 12.
    const int year = index >= 0 ? index / 12 : -((-index + 11) / 12);
    const int month = ((index % 12) + 12) % 12 + 1;
    const int lastDay = QDate(year, month, 1).daysInMonth();
    // 31 May 2024 minus three months becomes 29 February 2024.
    const int day = std::clamp(date.day(), 1, lastDay);
    return QDateTime(QDate(year, month, day), zoned.time(), zoned.timeZone());
}

KavelinTimezoneContract &KavelinTimezoneContract::instance() {
    return compositionScoped<KavelinTimezoneContract>();
}

QString KavelinTimezoneContract::resolveName(const std::optional<QString> &name) {
    const QString trimmed = name.value_or(QString()).trimmed();
    if (trimmed.isEmpty()) return QString::fromLatin1(kDefaultWorkspaceTimeZone);
    // The lower-cased name is only the cache key; the resolver receives the trimmed name in its
    // given spelling. The result is remembered for unknown names too.
    const QString key = trimmed.toLower();
    const auto found = _names.constFind(key);
    if (found != _names.constEnd()) return *found;
    const QString resolved = resolveTimeZoneName(trimmed);
    _names.insert(key, resolved);
    return resolved;
}

QString KavelinTimezoneContract::updateCurrent(const std::optional<QString> &name) {
    _current = resolveName(name);
    // Bubbles, day dividers and viewers read the same zone.
    setCurrentWorkspaceTimeZone(_current);
    return _current;
}

QDateTime KavelinTimezoneContract::localDateTime(Instant instant, const std::optional<QString> &timezone) {
    // Only an absent zone means the current one. A blank name goes through resolveName and gives
    // the default zone, which may differ.
    const QString zone = timezone ? resolveName(timezone) : _current;
    return instant.toZone(QTimeZone(zone.toUtf8()));
}

Instant KavelinTimezoneContract::nowUtc() {
    return Clock::shared().now();
}

KavelinResolvedRange KavelinTimezoneContract::resolvePresetRange(Instant now, const QString &key,
                                                                 const std::optional<QString> &timezone) {
    namespace d = timezone_contract_detail;
    const QString zoneName = timezone ? resolveName(timezone) : _current;
    const QDateTime t = now.toZone(QTimeZone(zoneName.toUtf8()));
    const qint64 hour = seconds(3600);
    // Swaps the ends when the computed start falls after the end, which keeps the rule that a
    // range's start is never later.
    const auto ordered = [](Instant a, Instant b) {
        return a <= b ? KavelinResolvedRange{a, b} : KavelinResolvedRange{b, a};
    };
    // Rolling presets come first because they depend on elapsed time alone, not on the zone.
    if (const auto duration = kavelinRollingPresetDuration(key)) return ordered(now.plusMicros(-*duration), now);
    const Instant midnight = d::toInstant(d::startOfDay(t));
    if (key == QLatin1String("today")) return ordered(midnight, now);
    if (key == QLatin1String("yesterday")) return ordered(midnight.plusMicros(-d::kDay), midnight);
    if (key == QLatin1String("day_before_yesterday"))
        return ordered(midnight.plusMicros(-2 * d::kDay), midnight.plusMicros(-d::kDay));
    if (key == QLatin1String("before_before_yesterday"))
        return ordered(midnight.plusMicros(-3 * d::kDay), midnight.plusMicros(-2 * d::kDay));
    if (key == QLatin1String("this_week")) return ordered(d::startOfWeek(t), now);
    if (key == QLatin1String("last_week")) {
        const Instant monday = d::startOfWeek(t);
        return ordered(monday.plusMicros(-7 * d::kDay), monday);
    }
    // Counted back from `now` and not from midnight: at 15:00 UTC, "last_7d" starts at 15:00 UTC
    // seven days earlier.
    for (const auto &[rollingKey, days] : {std::pair{"last_7d", 7}, {"last_14d", 14}, {"last_30d", 30}, {"last_60d", 60}})
        if (key == QLatin1String(rollingKey)) return ordered(now.plusMicros(-days * d::kDay), now);
    if (key == QLatin1String("this_month")) return ordered(d::toInstant(d::startOfMonth(t)), now);
    if (key == QLatin1String("last_month"))
        return ordered(d::toInstant(d::startOfPreviousMonth(t)), d::toInstant(d::startOfMonth(t)));
    for (const auto &[monthKey, months] : {std::pair{"last_3mo", 3}, {"last_6mo", 6}, {"last_12mo", 12}})
        if (key == QLatin1String(monthKey))
            return ordered(d::toInstant(subtractCalendarMonths(t, months), d::subMillis(now)), now);
    // The start is the epoch, so earlier instants fall outside "all".
    if (key == QLatin1String("all")) return ordered(Instant::fromMicros(0), now);
    return ordered(now.plusMicros(-2 * hour), now);
}

KavelinResolvedRange KavelinTimezoneContract::resolveWeekOffsetRange(Instant now, int weeksBack,
                                                                     const std::optional<QString> &timezone) {
    namespace d = timezone_contract_detail;
    const QString zoneName = timezone ? resolveName(timezone) : _current;
    const QDateTime t = now.toZone(QTimeZone(zoneName.toUtf8()));
    // Offset 0 is the whole current week, whose end can lie after `now`, unlike "this_week", which
    // stops at `now`. The cast makes the multiplication 64-bit from the start.
    const Instant start = d::startOfWeek(t).plusMicros(-qint64(weeksBack) * 7 * d::kDay);
    return {start, start.plusMicros(7 * d::kDay)};
}

} // namespace kavelin::message
