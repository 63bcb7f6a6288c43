/*
 * Cuts a date-time down to its calendar day; an invalid one stays invalid.
 */
#include "inbox_rules/relance_date_only.h"

#include <QTimeZone>

namespace kavelin::message {

QDateTime relanceDateOnly(const QDateTime &time) {
    if (!time.isValid()) return {};
    return QDateTime(time.date(), QTime(0, 0), time.timeZone());
}

} // namespace kavelin::message
