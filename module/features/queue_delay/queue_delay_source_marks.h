#pragma once

#include "queue_delay/relance_records.h"

#include <QColor>
#include <QRectF>

class QPainter;

namespace kavelin::relance {

// The colour of a lead source (its mark and the check mark of its row).
QColor queueDelayLeadSourceColor(QueueDelayLeadSource source);
// The side of a source's mark: the product's logo is 20 px, the other marks 18 px.
int queueDelayLeadSourceMarkSide(QueueDelayLeadSource source);
// Paints a source's mark, centred in `box`: the product's logo (the bundled vector image), the
// brand marks and the shopping bag, globe and connected nodes, each in the source's colour.
void paintQueueDelayLeadSourceMark(QPainter &painter, QueueDelayLeadSource source, const QRectF &box);

} // namespace kavelin::relance
