/*
 * Turns ISO 8601 text into instants, counted in microseconds since 1970 UTC, and writes them back
 * as UTC text. Both parse entry points trim their input and share one template, which checks the
 * fields, counts the days and then takes off the offset. The rest settles zone names: a name is
 * resolved to a known id or the default, and the current workspace's zone is kept in one string
 * that the setter writes and workspaceTimeZone() reads.
 */
#include "runtime/time/instant.h"
#include "runtime/time/time_zone_names.h"

#include "runtime/composition/composition_scope.h"
#include "runtime/time/current_workspace_zone.h"

#include <QDate>

namespace {

constexpr qint64 kMicrosPerDay = 86'400LL * 1'000'000LL;
// The Julian day of 1970-01-01, which isoUtc() adds to its day count to get a QDate.
constexpr qint64 kEpochJulianDay = 2440588;

QString twoDigits(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

// The source has whole milliseconds, so the last three microsecond digits are zero.
Instant Instant::fromDateTime(const QDateTime &dateTime) {
    return Instant(dateTime.toMSecsSinceEpoch() * 1000);
}

namespace {

// The white space allowed between the time and its offset: the ASCII six.
template<typename Char>
bool isAsciiSpace(Char c) {
    return c == Char(' ') || (c >= Char('\t') && c <= Char('\r'));
}

template<typename Char>
bool isDigit(Char c) {
    return c >= Char('0') && c <= Char('9');
}

// `count` ASCII digits at `at`, or -1.
template<typename Char>
int digitsAt(const Char *text, qsizetype size, qsizetype at, int count) {
    // Checked before any read, so callers may ask past the end of the text and simply get -1.
    if (at + count > size) return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const Char c = text[at + i];
        if (!isDigit(c)) return -1;
        value = value * 10 + int(c - Char('0'));
    }
    return value;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a proleptic Gregorian date (year 1 to 9999).
qint64 daysFromCivil(int year, int month, int day) {
    // Years are counted from March, which puts the leap day at the end. 1970-01-01 becomes year
    // 1969, era 4, year of era 369 and day of year 306; the day of era is 135080, and 4 * 146097 +
    // 135080 - 719468 = 0.
    year -= month <= 2;
    const int era = year / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return qint64(era) * 146097 + dayOfEra - 719468;
}

} // namespace

namespace {

// A hand parser: this runs for every timestamp of every row read, so it allocates nothing.
template<typename Char>
std::optional<Instant> parseIso8601Text(const Char *text, qsizetype size, Instant::MissingOffset missing) {
    using MissingOffset = Instant::MissingOffset;

    // YYYY-MM-DD
    const int year = digitsAt(text, size, 0, 4);
    // The size test must stay ahead of the reads at 4 and 7, since the year alone proves only four
    // characters.
    if (year < 0 || size < 10 || text[4] != Char('-') || text[7] != Char('-')) return std::nullopt;
    const int month = digitsAt(text, size, 5, 2);
    const int day = digitsAt(text, size, 8, 2);
    // The -1 of a failed read falls below 1 here. The month's range has to be tested before
    // daysInMonth(), which indexes its table with it.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    qsizetype at = 10;

    // [T ]HH:MM[:SS[.fraction]]: each part only when it is whole; what follows can never start
    // with what a shorter reading would leave (a digit, ':' or a separator), so the longest
    // whole reading is the only one.
    int hour = 0, minute = 0, second = 0;
    qint64 fraction = 0;
    if (at < size && (text[at] == Char('T') || text[at] == Char(' '))) {
        const int h = digitsAt(text, size, at + 1, 2);
        // The time counts only with its minutes: for "2024-01-05T10" this is -1, `at` stays on the
        // 'T', and the end check refuses the text.
        const int m = h >= 0 && at + 3 < size && text[at + 3] == Char(':') ? digitsAt(text, size, at + 4, 2) : -1;
        if (m >= 0) {
            hour = h;
            minute = m;
            at += 6;
            const int s = at < size && text[at] == Char(':') ? digitsAt(text, size, at + 1, 2) : -1;
            if (s >= 0) {
                second = s;
                at += 3;
                if (at + 1 < size && (text[at] == Char('.') || text[at] == Char(',')) && isDigit(text[at + 1])) {
                    qsizetype end = at + 1;
                    while (end < size && isDigit(text[end])) ++end;
                    // Up to 12 fraction digits are accepted, though only the first six count.
                    if (end - at - 1 > 12) return std::nullopt;
                    qint64 scale = 100'000;
                    // The first digit weighs 100000 microseconds and the seventh nothing: ".25"
                    // gives 250000, and ".1234567" is cut, not rounded, to 123456.
                    for (qsizetype i = at + 1; i < end && scale > 0; ++i, scale /= 10) fraction += int(text[i] - Char('0')) * scale;
                    at = end;
                }
            }
        }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

    // White space, then "Z", "z", "+hh", "+hhmm" or "+hh:mm", then the end.
    while (at < size && isAsciiSpace(text[at])) ++at;
    bool hasZone = false;
    int sign = 1, offsetHours = 0, offsetMinutes = 0;
    if (at < size) {
        const Char c = text[at];
        if (c == Char('Z') || c == Char('z')) {
            hasZone = true;
            ++at;
        } else if (c == Char('+') || c == Char('-')) {
            hasZone = true;
            sign = c == Char('-') ? -1 : 1;
            offsetHours = digitsAt(text, size, at + 1, 2);
            if (offsetHours < 0) return std::nullopt;
            at += 3;
            if (at < size) {
                // The colon is optional, but once anything follows the hours, two minute digits
                // must come: "+05:" is refused while "+05" is read.
                if (text[at] == Char(':')) ++at;
                offsetMinutes = digitsAt(text, size, at, 2);
                if (offsetMinutes < 0) return std::nullopt;
                at += 2;
            }
        }
    }
    // Whatever the steps above left unread makes the whole text invalid.
    if (at != size) return std::nullopt;

    qint64 micros = daysFromCivil(year, month, day) * kMicrosPerDay
                    + ((hour * 60LL + minute) * 60LL + second) * 1'000'000LL + fraction;
    if (!hasZone) {
        switch (missing) {
        case MissingOffset::reject:
            return std::nullopt;
        case MissingOffset::utc:
            break;
        case MissingOffset::local: {
            const QDateTime local(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
            // Replaces the UTC reading made above. The QTime was built from whole seconds, so the
            // fraction is added here.
            micros = local.toMSecsSinceEpoch() * 1000 + fraction;
            break;
        }
        }
    } else if (sign != 1 || offsetHours != 0 || offsetMinutes != 0) {
        if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
        // A positive offset means the local clock is ahead of UTC, so it is subtracted:
        // 2024-01-01T00:00:00+05:30 is 2023-12-31T18:30:00Z.
        micros -= sign * (offsetHours * 60LL + offsetMinutes) * 60LL * 1'000'000LL;
    }
    return Instant::fromMicros(micros);
}

} // namespace

std::optional<Instant> Instant::parseIso8601(const QString &input, MissingOffset missing) {
    const QStringView view = QStringView(input).trimmed();
    return parseIso8601Text(view.utf16(), view.size(), missing);
}

std::optional<Instant> Instant::parseIso8601Latin1(std::string_view text, MissingOffset missing) {
    while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
    // An empty text fails at the first digitsAt(), before its pointer is read.
    return parseIso8601Text(text.data(), qsizetype(text.size()), missing);
}

QDateTime Instant::toDateTime() const {
    // QDateTime keeps milliseconds, so finer digits are lost here and in toZone().
    return QDateTime::fromMSecsSinceEpoch(millis(), QTimeZone::utc());
}

QDateTime Instant::toZone(const QTimeZone &zone) const {
    return QDateTime::fromMSecsSinceEpoch(millis(), zone);
}

// The text of a value of `width` digits, written backwards from `end`.
static void putDigits(char16_t *end, qint64 value, int width) {
    // Leading places are filled with zeros and digits beyond `width` are dropped; the value must
    // not be negative.
    for (int i = 0; i < width; ++i) {
        *--end = char16_t(u'0' + value % 10);
        value /= 10;
    }
}

static QString isoUtc(qint64 micros, bool alwaysMicros) {
    qint64 days = micros / kMicrosPerDay;
    qint64 rest = micros % kMicrosPerDay;
    // Division truncates toward zero, so times before 1970 borrow a day: -1 becomes day -1 with
    // 86399999999 left, the last microsecond of 1969-12-31.
    if (rest < 0) {
        rest += kMicrosPerDay;
        --days;
    }
    const QDate date = QDate::fromJulianDay(days + kEpochJulianDay);
    const qint64 totalSeconds = rest / 1'000'000LL;
    const qint64 fraction = rest % 1'000'000LL;
    // Three digits suffice when nothing lies below the millisecond: 2000 microseconds print as
    // ".002", 1500 as ".001500".
    const bool sixDigits = alwaysMicros || fraction % 1000 != 0;
    if (date.year() >= 0 && date.year() <= 9999) {
        // Formatted in place: timestamps are written by the thousand into every cache record.
        char16_t text[27] = u"0000-00-00T00:00:00.000000";
        putDigits(text + 4, date.year(), 4);
        putDigits(text + 7, date.month(), 2);
        putDigits(text + 10, date.day(), 2);
        putDigits(text + 13, totalSeconds / 3600, 2);
        putDigits(text + 16, totalSeconds / 60 % 60, 2);
        putDigits(text + 19, totalSeconds % 60, 2);
        qsizetype length = 20;
        if (sixDigits) {
            putDigits(text + 26, fraction, 6);
            length += 6;
        } else {
            putDigits(text + 23, fraction / 1000, 3);
            length += 3;
        }
        // Lands at index 23 or 26; the latter held the literal's NUL, which is not needed because
        // the length is passed on.
        text[length++] = u'Z';
        return QString(reinterpret_cast<const QChar *>(text), length);
    }
    // Years outside four digits do not fit the fixed buffer and take this slower way to the same
    // layout.
    QString out = QStringLiteral("%1-%2-%3T%4:%5:%6")
                      .arg(date.year(), 4, 10, QLatin1Char('0'))
                      .arg(twoDigits(date.month()), twoDigits(date.day()),
                           twoDigits(int(totalSeconds / 3600)), twoDigits(int(totalSeconds / 60 % 60)),
                           twoDigits(int(totalSeconds % 60)));
    if (sixDigits)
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

QString resolveTimeZoneName(const QString &name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return QString::fromLatin1(kDefaultWorkspaceTimeZone);
    const QByteArray id = trimmed.toUtf8();
    if (QTimeZone::isTimeZoneIdAvailable(id)) return QString::fromUtf8(QTimeZone(id).id());
    // Reached only when the id is not available as written; the scan ignores case and returns the
    // list's own spelling.
    for (const QByteArray &known : QTimeZone::availableTimeZoneIds())
        if (QString::fromUtf8(known).compare(trimmed, Qt::CaseInsensitive) == 0) return QString::fromUtf8(known);
    return QString::fromLatin1(kDefaultWorkspaceTimeZone);
}

namespace {
struct CurrentWorkspaceZone {
    QString name = QString::fromLatin1(kDefaultWorkspaceTimeZone);
};

// The composition root's current zone; a process-wide one where no root is bound.
QString &currentWorkspaceZoneName() {
    // Handed out by reference, because the setter assigns through it.
    if (CompositionScope *scope = CompositionSlot<CompositionScope>::getOrNull()) return scope->get<CurrentWorkspaceZone>().name;
    static CurrentWorkspaceZone unbound;
    return unbound.name;
}
} // namespace

// Resolved before it is stored, so readers can build a zone from it directly.
void setCurrentWorkspaceTimeZone(const QString &ianaId) { currentWorkspaceZoneName() = resolveTimeZoneName(ianaId); }

QTimeZone workspaceTimeZone(const QString &ianaId) {
    // Tested before resolving, since resolveTimeZoneName() would turn a blank id into the default
    // instead of the current zone.
    if (ianaId.trimmed().isEmpty()) return QTimeZone(currentWorkspaceZoneName().toUtf8());
    return QTimeZone(resolveTimeZoneName(ianaId).toUtf8());
}
