/*
 * Turns the workspace's local time texts into short French labels. A strict parser yields a date,
 * hour and minute, and the label functions format those parts without converting between zones.
 * Text that the parser refuses passes through unchanged, so callers need no error path.
 */
#include "shift_access/kavelin_shift_time_labels.h"

#include <QDate>
#include <QRegularExpression>
#include <optional>

namespace kavelin::shift_access {

namespace {

struct ShiftLocalTime {
    QDate date;
    int hour = 0;
    int minute = 0;
};

// A wall-clock time of the workspace, not shifted by any zone.
std::optional<ShiftLocalTime> parseShiftLocalTime(const QString &text) {
    // Anchored at both ends with no seconds, so "2025-03-03T09:05:00" is refused and shown as it
    // is.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2})$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    // Out-of-range parts roll over as a calendar would (the 32nd is the 1st of the next month).
    const QDate base(match.captured(1).toInt(), 1, 1);
    // QDate has no year 0, so a text starting with "0000" is refused here.
    if (!base.isValid()) return std::nullopt;
    qint64 minutes = qint64(match.captured(4).toInt()) * 60 + match.captured(5).toInt();
    // Counting from 1 January keeps addMonths from clamping a day: 2025-02-30 becomes 1 February
    // plus 29 days, 2 March.
    QDate date = base.addMonths(match.captured(2).toInt() - 1).addDays(match.captured(3).toInt() - 1);
    // "2025-01-32T25:61" has reached 1 February here with 1561 minutes: one more day gives 2
    // February, and the remaining 121 minutes give 02:01.
    date = date.addDays(minutes / (24 * 60));
    minutes %= 24 * 60;
    ShiftLocalTime result;
    result.date = date;
    result.hour = int(minutes / 60);
    result.minute = int(minutes % 60);
    return result;
}

} // namespace

namespace KavelinShiftTimeLabels {

QString time(const QString &text) {
    const auto parsed = parseShiftLocalTime(text);
    if (!parsed) return text;
    return QStringLiteral("%1:%2").arg(parsed->hour, 2, 10, QLatin1Char('0')).arg(parsed->minute, 2, 10, QLatin1Char('0'));
}

QString day(const QString &text) {
    static const char *const weekdays[] = {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"};
    static const char *const months[] = {"janv.", "févr.", "mars", "avr.", "mai", "juin",
                                         "juil.", "août", "sept.", "oct.", "nov.", "déc."};
    const auto parsed = parseShiftLocalTime(text);
    if (!parsed) return text;
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday, and month() from 1 to 12, hence the
    // minus one for both tables.
    return QStringLiteral("%1 %2 %3")
        .arg(QString::fromUtf8(weekdays[parsed->date.dayOfWeek() - 1]))
        .arg(parsed->date.day())
        .arg(QString::fromUtf8(months[parsed->date.month() - 1]));
}

// Only the start gets a day, so a shift from 22:00 to 06:00 shows its end time without saying it
// falls on the next date.
QString next(const KavelinShiftWindow &window) {
    return QStringLiteral("Prochain shift : ") + day(window.startsLocal) + QStringLiteral(", ") +
           time(window.startsLocal) + QStringLiteral(" – ") + time(window.endsLocal) + QStringLiteral(" (") +
           window.label + QStringLiteral(")");
}

} // namespace KavelinShiftTimeLabels

} // namespace kavelin::shift_access
