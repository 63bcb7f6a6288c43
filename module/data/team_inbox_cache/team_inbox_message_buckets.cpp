/*
 * Turns held times into hour starts and padded day and hour texts, and reads such texts back from
 * a bucket key. Fields are taken in the zone the time is held in, so one instant held in two zones
 * can give different texts.
 */
#include "team_inbox_cache/team_inbox_message_buckets.h"

#include <QStringList>
#include <QTimeZone>

namespace kavelin::message {

namespace message_buckets_detail {

int integerOr(const QString &text, int fallback) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : fallback;
}

} // namespace message_buckets_detail

TeamInboxHeldTime TeamInboxBuckets::bucketStart(const TeamInboxHeldTime &time) {
    const QDateTime fields = time.dateTime();
    return TeamInboxHeldTime::localFields(fields.date().year(), fields.date().month(), fields.date().day(),
                                          fields.time().hour());
}

TeamInboxHeldTime TeamInboxBuckets::hourStart(const TeamInboxHeldTime &time) {
    QDateTime fields = time.dateTime();
    // Cuts on the wall clock, not on whole UTC hours: 10:45 at UTC+05:30 becomes 10:00 there,
    // which is 04:30 UTC.
    fields.setTime(QTime(fields.time().hour(), 0));
    return {Instant::fromDateTime(fields), time.zone};
}

QString TeamInboxBuckets::fmtDay(const TeamInboxHeldTime &time) {
    const QDate date = time.dateTime().date();
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString TeamInboxBuckets::fmtHour(const TeamInboxHeldTime &time) {
    return QStringLiteral("%1").arg(time.dateTime().time().hour(), 2, 10, QLatin1Char('0'));
}

TeamInboxHeldTime TeamInboxBuckets::parseBucket(const QString &dayText, const QString &hourText) {
    using message_buckets_detail::integerOr;
    const QStringList parts = dayText.split(u'-');
    if (parts.size() != 3) return TeamInboxHeldTime::local(Instant());
    // An unreadable part falls back alone, so "2024-x-05" is read as 5 January 2024.
    return TeamInboxHeldTime::localFields(integerOr(parts[0], 0), integerOr(parts[1], 1), integerOr(parts[2], 1),
                                          integerOr(hourText, 0));
}

std::optional<TeamInboxHeldTime> TeamInboxBuckets::parseBucketStart(const QString &bucketKey) {
    std::optional<QString> day;
    std::optional<QString> hour;
    // Parts may come in any order, others are skipped and a repeated one overwrites the earlier.
    // Only a missing day or hour gives nullopt; a malformed day still yields parseBucket's
    // fallback time.
    for (const QString &part : bucketKey.split(u'|')) {
        if (part.startsWith(u"day:")) day = part.mid(4);
        else if (part.startsWith(u"hour:")) hour = part.mid(5);
    }
    if (!day || !hour) return std::nullopt;
    return parseBucket(*day, *hour);
}

} // namespace kavelin::message
