#pragma once

#include <QString>
#include <optional>

namespace kavelin::message {

// The elapsed length of a rolling preset ("last_60m" … "last_72h"), in microseconds; nothing
// for a calendar preset or an unknown key.
std::optional<qint64> kavelinRollingPresetDuration(const QString &key);

} // namespace kavelin::message
