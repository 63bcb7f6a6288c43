#include "runtime/time/instant.h"

#include <QDate>
#include <QRegularExpression>

namespace {

constexpr qint64 kMicrosPerDay = 86'400LL * 1'000'000LL;
constexpr qint64 kEpochJulianDay = 2440588;

QString twoDigits(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

Instant Instant::fromDateTime(const QDateTime &dateTime) {
    return Instant(dateTime.toMSecsSinceEpoch() * 1000);
}

std::optional<Instant> Instant::parseIso8601(const QString &input, MissingOffset missing) {
    static const QRegularExpression pattern(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})"
        "(?:[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:[.,]([0-9]{1,12}))?)?)?"
        "\\s*(Z|z|[+-][0-9]{2}(?::?[0-9]{2})?)?$"));
    const QString text = input.trimmed();
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;

    const int year = match.captured(1).toInt();
    const int month = match.captured(2).toInt();
    const int day = match.captured(3).toInt();
    const QDate date(year, month, day);
    if (!date.isValid()) return std::nullopt;
    const int hour = match.captured(4).isEmpty() ? 0 : match.captured(4).toInt();
    const int minute = match.captured(5).isEmpty() ? 0 : match.captured(5).toInt();
    const int second = match.captured(6).isEmpty() ? 0 : match.captured(6).toInt();
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    qint64 fraction = 0;
    if (!match.captured(7).isEmpty()) {
        QString digits = match.captured(7).left(6);
        while (digits.size() < 6) digits += QLatin1Char('0');
        fraction = digits.toLongLong();
    }

    qint64 micros = (date.toJulianDay() - kEpochJulianDay) * kMicrosPerDay
                    + ((hour * 60LL + minute) * 60LL + second) * 1'000'000LL + fraction;

    const QString zone = match.captured(8);
    if (zone.isEmpty()) {
        switch (missing) {
        case MissingOffset::reject:
            return std::nullopt;
        case MissingOffset::utc:
            break;
        case MissingOffset::local: {
            const QDateTime local(date, QTime(hour, minute, second), Qt::LocalTime);
            micros = local.toMSecsSinceEpoch() * 1000 + fraction;
            break;
        }
        }
    } else if (zone != QLatin1String("Z") && zone != QLatin1String("z")) {
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        QString rest = zone.mid(1);
        rest.remove(QLatin1Char(':'));
        const int offsetHours = rest.left(2).toInt();
        const int offsetMinutes = rest.size() >= 4 ? rest.mid(2, 2).toInt() : 0;
        if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
        micros -= sign * (offsetHours * 60LL + offsetMinutes) * 60LL * 1'000'000LL;
    }
    return Instant(micros);
}

QDateTime Instant::toDateTime() const {
    return QDateTime::fromMSecsSinceEpoch(millis(), QTimeZone::utc());
}

QDateTime Instant::toZone(const QTimeZone &zone) const {
    return QDateTime::fromMSecsSinceEpoch(millis(), zone);
}

static QString isoUtc(qint64 micros, bool alwaysMicros) {
    qint64 days = micros / kMicrosPerDay;
    qint64 rest = micros % kMicrosPerDay;
    if (rest < 0) {
        rest += kMicrosPerDay;
        --days;
    }
    const QDate date = QDate::fromJulianDay(days + kEpochJulianDay);
    const qint64 totalSeconds = rest / 1'000'000LL;
    const qint64 fraction = rest % 1'000'000LL;
    QString out = QStringLiteral("%1-%2-%3T%4:%5:%6")
                      .arg(date.year(), 4, 10, QLatin1Char('0'))
                      .arg(twoDigits(date.month()), twoDigits(date.day()),
                           twoDigits(int(totalSeconds / 3600)), twoDigits(int(totalSeconds / 60 % 60)),
                           twoDigits(int(totalSeconds % 60)));
    if (alwaysMicros || fraction % 1000 != 0)
        out += QStringLiteral(".%1").arg(fraction, 6, 10, QLatin1Char('0'));
    else
        out += QStringLiteral(".%1").arg(fraction / 1000, 3, 10, QLatin1Char('0'));
    return out + QLatin1Char('Z');
}

QString Instant::toIsoUtc() const {
    return isoUtc(_micros, false);
}

QString Instant::toIsoUtcMicros() const {
    return isoUtc(_micros, true);
}

QTimeZone workspaceTimeZone(const QString &ianaId) {
    const QByteArray id = ianaId.trimmed().toUtf8();
    if (!id.isEmpty() && QTimeZone::isTimeZoneIdAvailable(id)) return QTimeZone(id);
    return QTimeZone(QByteArray(kDefaultWorkspaceTimeZone));
}
