#pragma once

#include "queue_delay/relance_records.h"

#include <QColor>
#include <QList>
#include <QString>
#include <optional>

namespace kavelin::theme {
struct KavelinTheme;
}

namespace kavelin::relance {

// One run of a price text: plain, or a highlighted amount or percent.
struct QueueDelayPriceTextSpan {
    enum class Kind { plain, amount, comparedOldPrice, saving, percent };
    QString text;
    Kind kind = Kind::plain;
    bool operator==(const QueueDelayPriceTextSpan &) const = default;
};

// The blue of highlighted amounts and the red line through a compared or saved amount.
inline const QColor kQueueDelayAmountBlue = QColor::fromRgb(0x1D, 0x7A, 0xD7);
inline const QColor kQueueDelayStrikeRed = QColor::fromRgb(0xFF, 0x33, 0x45);

// The text cut into plain runs and highlighted ones: amounts ending in FCFA (their spaces made
// no-break, so an amount never wraps), a range of two percents, or one percent. The French
// format writes no-break and narrow no-break spaces in its amounts; they count as spaces.
QList<QueueDelayPriceTextSpan> queueDelayPriceTextSpans(const QString &text);
// The spans as rich text in the colours of `look`.
QString queueDelayPriceTextHtml(const QString &text, const theme::KavelinTheme &look);

// "10 %", "12,5 %", "+5 %" for a surcharge of 5; "—" without a usable percent.
QString queueDelayAdjustmentValue(std::optional<double> percent);
// "Rabais estimé 10 %" or "Majoration estimée +5 %".
QString queueDelayEstimatedAdjustment(std::optional<double> percent);

// Agreed: a source other than Galbern's own price, or a price marked manual.
bool queueDelaySnapshotIsAgreed(const QueueDelayPriceSnapshot &snapshot);
// "Galbern actuel", "Prix de la discussion", "Rabais manuel", "Montant manuel".
QString queueDelayPriceSourceLabel(QueueDelayPriceSource source);
// The chip's tag: "Galbern", "Conversation", "Manuel".
QString queueDelayPriceSourceTag(QueueDelayPriceSource source);
// The snapshot's details, one fact a line, as the price chip's tooltip and dialog show them.
QString queueDelayPriceDetailsText(const QueueDelayPriceSnapshot &snapshot);

} // namespace kavelin::relance
