#pragma once

#include "queue_delay/queue_delay_form_icons.h"
#include "queue_delay/relance_records.h"

#include <QList>
#include <QString>

class QWidget;

namespace kavelin::relance {

// One card of the price preview: its icon, its title, its one text.
struct QueueDelayPreviewCard {
    QueueDelayFormIcon icon = QueueDelayFormIcon::payments;
    QString title;
    QString text;
    bool operator==(const QueueDelayPreviewCard &) const = default;
};

// The snapshot's cards: "Prix actuel", "3x", "5x", "Rabais" or "Majoration", and, when the raw
// map has one counted offer and no list of offers, "Offre x<quantity>".
QList<QueueDelayPreviewCard> queueDelayPricePreviewCards(const QueueDelayPriceSnapshot &snapshot);
// The raw map's commercial offers and instalment plans, their values as stored ("—" for one the
// map lacks).
QList<QueueDelayPreviewCard> queueDelayProductTermsCards(const Json &raw);
// The three reference chips' texts: the country, "Capturé le …" and "Config …".
QStringList queueDelayPreviewReferences(const QueueDelayPriceSnapshot &snapshot);

// The whole block under the price: the cards, the terms, the shop (masked text) and the three
// reference chips.
QWidget *buildQueueDelayPricePreviewCards(const QueueDelayPriceSnapshot &snapshot);

} // namespace kavelin::relance
