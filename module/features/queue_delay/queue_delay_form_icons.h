#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace kavelin::relance {

// The line icons of the Queue Delay dialog, drawn into a square box in one colour.
enum class QueueDelayFormIcon {
    pending, globe, phone, calendar, person, search, close, refresh, copy, chevronLeft, chevronRight,
    arrowUp, arrowDown, clock, speech, assignment, enlarge, shrink, storefront, percent, payments,
    forum, sparkle, subject, list, expandMore, inventory, splitScreen, weekView, flag, update,
};

void paintQueueDelayFormIcon(QPainter &painter, QueueDelayFormIcon icon, const QRectF &box, const QColor &color);
// The icon as a button's icon, `size` px square.
QIcon queueDelayFormIcon(QueueDelayFormIcon icon, const QColor &color, int size = 18);

} // namespace kavelin::relance
