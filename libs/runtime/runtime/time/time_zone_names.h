#pragma once

#include <QString>

// The catalogue name of a time zone as a workspace's settings may spell it: the zone's own id
// when the trimmed text is one exactly, else the first catalogue id equal to it ignoring case
// (in the catalogue's sorted order), else the default workspace zone "Africa/Douala".
QString resolveTimeZoneName(const QString &name);
