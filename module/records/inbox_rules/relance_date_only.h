#pragma once

#include <QDateTime>

namespace kavelin::message {

// Midnight of the same year, month and day as the given date-time's own calendar fields, in
// that date-time's zone: the day the follow-up queue and the list count with.
QDateTime relanceDateOnly(const QDateTime &time);

} // namespace kavelin::message
