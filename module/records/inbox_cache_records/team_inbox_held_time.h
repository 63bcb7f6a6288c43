#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace kavelin::message {

// An instant with the zone the team-inbox caches hold it in: UTC, or the device's local zone.
// `Instant` holds no zone, yet some cached times are written back exactly as they were read
// (ISO text with or without "Z"), and hour buckets and calendar cursors read their fields in
// the zone the time is held in.
struct TeamInboxHeldTime {
    enum class Zone { utc, local };

    Instant instant;
    Zone zone = Zone::utc;

    static TeamInboxHeldTime utc(Instant instant) { return {instant, Zone::utc}; }
    static TeamInboxHeldTime local(Instant instant) { return {instant, Zone::local}; }
    // The local date-time of these fields (out-of-range months, days and hours roll over).
    static TeamInboxHeldTime localFields(int year, int month, int day, int hour);

    bool isUtc() const { return zone == Zone::utc; }
    TeamInboxHeldTime toUtc() const { return utc(instant); }
    // The wall-clock date-time in the held zone (milliseconds).
    QDateTime dateTime() const;
    // ISO-8601 with milliseconds (six fraction digits when there are microseconds), "Z" for a
    // UTC time, no suffix for a local one.
    QString toIso() const;
    Json toJson() const { return Json(toIso()); }

    // A tolerant ISO-8601 read: a text with "Z" or an offset is held in UTC, one without in
    // local time; text that does not parse gives none.
    static std::optional<TeamInboxHeldTime> parse(const QString &text);
    // The same of a JSON value's text form (null and absent give none).
    static std::optional<TeamInboxHeldTime> fromJson(json::View value);

    bool operator==(const TeamInboxHeldTime &) const = default;
};

Json heldTimeOrNull(const std::optional<TeamInboxHeldTime> &time);

} // namespace kavelin::message
