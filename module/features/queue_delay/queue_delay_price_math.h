#pragma once

#include "queue_delay/relance_records.h"

#include <QString>
#include <optional>

// The arithmetic of the price an agent agrees with a customer: FCFA amounts as reals, rounding
// to the nearest integer with halves away from zero. Nothing here calls the backend.
namespace kavelin::relance {

// Prices of 10 000 and more end in 9 000 (25 000 gives 29 000); smaller ones go to the hundred.
double marketingRoundFcfa(double amount);
// The marketing-rounded price after `percent` off.
double discountPriceFcfa(double base, double percent);

struct QueueDelayDiscountInference {
    double computedPriceFcfa = 0;
    double distanceFcfa = 0; // never negative
    int percent = 0;         // 0..100
    bool operator==(const QueueDelayDiscountInference &) const = default;
};
// The whole percent whose rounded price lies closest to `target`; ties keep the smaller percent.
QueueDelayDiscountInference inferDiscountPercent(double target, double base);
// One instalment of a 3-payment (18 %) or other-count (29 %) plan, ending in 900.
double installmentEachFcfa(int count, double price);

// An amount typed in ("990 000 FCFA", "1,5"); none when it does not read as one number.
std::optional<double> parseFcfaInput(const QString &text);
// Why a typed final amount cannot be saved: a minus sign, or more than 10^12 FCFA; none for an
// amount a price can be (or no amount at all, which the save sends as none).
std::optional<QString> manualAmountRefusal(const QString &text);
// The same, clamped to 0..100.
std::optional<double> parsePercentInput(const QString &text);
// An integer in plain digits when within 0.001 of one, else the shortest decimal with a point.
QString formatNumberInput(double value);

// A workspace catalog snapshot re-priced at the agreed price (instalment totals scaled, the
// last instalment taking the remainder).
QueueDelayPriceSnapshot workspaceQueueDelayAgreedPrice(const QueueDelayPriceSnapshot &catalogSnapshot, QueueDelayPriceSource source,
                                                       double agreed, const QDateTime &now);

} // namespace kavelin::relance
