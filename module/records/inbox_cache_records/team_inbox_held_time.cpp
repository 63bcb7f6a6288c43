/*
 * Builds, reads and prints times that carry the zone they are held in. parse picks the zone from
 * the text, fromJson goes through parse, and dateTime and toIso print by that zone, so text with
 * no offset comes back with none.
 */
#include "inbox_cache_records/team_inbox_held_time.h"

#include "runtime/json/json_lenient.h"

#include <QTimeZone>

namespace kavelin::message {

TeamInboxHeldTime TeamInboxHeldTime::localFields(int year, int month, int day, int hour) {
    // Calendar arithmetic from 1 January of the year, so month 13 or day 0 roll over.
    // Qt's calendar has no year 0: astronomical year 0 is its year -1.
    QDate date(year <= 0 ? year - 1 : year, 1, 1);
    if (!date.isValid()) date = QDate(1970, 1, 1);
    date = date.addMonths(month - 1).addDays(day - 1);
    const QDateTime midnight(date, QTime(0, 0), Qt::LocalTime);
    return local(Instant::fromDateTime(midnight.addSecs(qint64(hour) * 3600)));
}

QDateTime TeamInboxHeldTime::dateTime() const {
    return isUtc() ? instant.toDateTime() : QDateTime::fromMSecsSinceEpoch(instant.millis(), Qt::LocalTime);
}

QString TeamInboxHeldTime::toIso() const {
    if (isUtc()) return instant.toIsoUtc();
    QString text = dateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // The format above stops at milliseconds, so the three digits below them are appended here.
    // The second modulo keeps the value from 0 to 999 before 1970 too: -1 gives 999.
    const qint64 micros = ((instant.micros() % 1000) + 1000) % 1000;
    if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

std::optional<TeamInboxHeldTime> TeamInboxHeldTime::parse(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    // This read refuses text without an offset, so it must come before the local one, or zoned
    // text could be held as local.
    if (const auto zoned = Instant::parseIso8601(trimmed, Instant::MissingOffset::reject)) return utc(*zoned);
    if (const auto wall = Instant::parseIso8601(trimmed, Instant::MissingOffset::local)) return local(*wall);
    return std::nullopt;
}

std::optional<TeamInboxHeldTime> TeamInboxHeldTime::fromJson(json::View value) {
    if (value.isNull()) return std::nullopt;
    return parse(json::lenient::text(value));
}

Json heldTimeOrNull(const std::optional<TeamInboxHeldTime> &time) { return time ? time->toJson() : Json(); }

} // namespace kavelin::message
