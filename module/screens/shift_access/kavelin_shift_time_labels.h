#pragma once

#include "shift_access/kavelin_shift_access_snapshot.h"

#include <QString>

namespace kavelin::shift_access {

// French labels of the workspace's wall-clock times ("2025-03-03T09:05"); a text that is not
// such a time is shown as it came.
namespace KavelinShiftTimeLabels {

QString time(const QString &text); // "09:05"
QString day(const QString &text);  // "lundi 3 mars"
QString next(const KavelinShiftWindow &window); // "Prochain shift : lundi 3 mars, 09:05 – 12:00 (Matin)"

} // namespace KavelinShiftTimeLabels

} // namespace kavelin::shift_access
