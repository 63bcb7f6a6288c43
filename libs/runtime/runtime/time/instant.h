#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <compare>
#include <optional>
#include <string_view>

// A point in time with microsecond precision (the backend sends six-digit
// fractions; QDateTime keeps only milliseconds).
class Instant {
public:
    constexpr Instant() = default;
    static constexpr Instant fromMicros(qint64 micros) { return Instant(micros); }
    static Instant fromDateTime(const QDateTime &dateTime);

    // What an ISO-8601 text without "Z" or an offset means.
    enum class MissingOffset { reject, utc, local };
    // Accepts "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.fraction]]" with "T" or a space,
    // then "Z", "+hh:mm", "+hhmm" or "+hh". Fractions beyond six digits are truncated.
    static std::optional<Instant> parseIso8601(const QString &text, MissingOffset missing = MissingOffset::reject);
    // The same for an ASCII text (trimmed of ASCII white space only).
    static std::optional<Instant> parseIso8601Latin1(std::string_view text, MissingOffset missing = MissingOffset::reject);

    constexpr qint64 micros() const { return _micros; }
    constexpr qint64 millis() const { return _micros >= 0 ? _micros / 1000 : -((-_micros + 999) / 1000); }
    QDateTime toDateTime() const; // UTC, milliseconds
    QDateTime toZone(const QTimeZone &zone) const;

    // "2026-03-01T10:00:00.123Z", with three more digits when there are microseconds.
    QString toIsoUtc() const;
    // Always six fraction digits: "2026-03-01T10:00:00.123456Z".
    QString toIsoUtcMicros() const;

    constexpr Instant plusMicros(qint64 delta) const { return Instant(_micros + delta); }
    constexpr qint64 microsSince(Instant earlier) const { return _micros - earlier._micros; }
    constexpr auto operator<=>(const Instant &) const = default;

private:
    constexpr explicit Instant(qint64 micros) : _micros(micros) {}
    qint64 _micros = 0;
};

// The zone of an IANA id ("Africa/Douala" if unknown); no id: the current workspace's (current_workspace_zone.h).
QTimeZone workspaceTimeZone(const QString &ianaId = {});
inline constexpr const char *kDefaultWorkspaceTimeZone = "Africa/Douala";
