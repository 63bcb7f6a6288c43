#pragma once

#include "runtime/time/instant.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>

namespace kavelin::message {

// A range of the inbox filters: UTC instants, start never after end.
struct KavelinResolvedRange {
    Instant start;
    Instant end;
    bool operator==(const KavelinResolvedRange &) const = default;
};

// The workspace's time zone, in which the calendar presets (today, this week, this month, …)
// begin. One per composition root: the current zone starts as "Africa/Douala" and changes only
// when the inbox settings are read; zone names are resolved once and remembered.
class KavelinTimezoneContract final {
public:
    static KavelinTimezoneContract &instance();

    // A catalogue zone name; blank, absent or unknown gives "Africa/Douala".
    QString resolveName(const std::optional<QString> &name);
    QString updateCurrent(const std::optional<QString> &name);
    const QString &currentName() const { return _current; }

    // The instant as wall-clock time in the named zone (the current zone when absent).
    QDateTime localDateTime(Instant instant, const std::optional<QString> &timezone = std::nullopt);
    static Instant nowUtc();

    // The preset's range at `now`; an unknown key gives the two last hours.
    KavelinResolvedRange resolvePresetRange(Instant now, const QString &key,
                                            const std::optional<QString> &timezone = std::nullopt);
    // The week (Monday 00:00 in the zone, 7 × 24 h) `weeksBack` weeks before the one holding now.
    KavelinResolvedRange resolveWeekOffsetRange(Instant now, int weeksBack,
                                                const std::optional<QString> &timezone = std::nullopt);

    KavelinTimezoneContract() = default;

private:
    QString _current = QString::fromLatin1(kDefaultWorkspaceTimeZone);
    QHash<QString, QString> _names; // trimmed, lower-cased name as asked -> catalogue name
};

// `months` calendar months before the zoned time, wall-clock time kept, the day clamped to the
// target month's length (31 March minus one month is 28 or 29 February).
QDateTime subtractCalendarMonths(const QDateTime &zoned, int months);

} // namespace kavelin::message
