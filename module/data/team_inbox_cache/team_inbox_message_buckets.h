#pragma once

#include "inbox_cache_records/team_inbox_held_time.h"

#include <QString>
#include <optional>

namespace kavelin::message {

// The hour arithmetic of the message cache's buckets. Fields are read in the zone a time is
// held in (the UTC fields of a UTC time, the local ones of a local time).
struct TeamInboxBuckets {
    // The local date-time of the time's year, month, day and hour fields.
    static TeamInboxHeldTime bucketStart(const TeamInboxHeldTime &time);
    // The start of the hour holding the time, in the zone it is held in.
    static TeamInboxHeldTime hourStart(const TeamInboxHeldTime &time);
    static QString fmtDay(const TeamInboxHeldTime &time);  // 2025-03-03
    static QString fmtHour(const TeamInboxHeldTime &time); // 07
    // The local date-time of "year-month-day" and the hour (parts that are no integer read as
    // 0, 1, 1 and 0; out-of-range values roll over); the epoch, held local, unless the day text
    // has exactly three parts.
    static TeamInboxHeldTime parseBucket(const QString &dayText, const QString &hourText);
    // The start of a stored bucket key's hour from its last "day:" and "hour:" parts; none
    // without both.
    static std::optional<TeamInboxHeldTime> parseBucketStart(const QString &bucketKey);
};

} // namespace kavelin::message
