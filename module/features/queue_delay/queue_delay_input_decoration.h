#pragma once

#include "queue_delay/queue_delay_form_icons.h"

#include <QColor>
#include <QString>

class QWidget;

namespace kavelin::relance {

// The one decoration of every field of the Queue Delay form: the caption with its mark above the
// control, and an optional control at the caption's end (a copy or enlarge button).
QWidget *queueDelayInputDecoration(const QString &label, QueueDelayFormIcon icon, QWidget *control, const QColor &ink,
                                   QWidget *suffix = nullptr);

} // namespace kavelin::relance
