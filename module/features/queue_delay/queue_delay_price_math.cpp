/*
 * Calculates discounts, instalments and agreed prices, and converts the numbers typed for them.
 * Typed text goes through one tolerant reader, after which amounts and percents apply their own
 * limits. The discount price and the search for a discount share the same marketing rounding, so
 * the search compares prices as they would be offered. The last function re-prices a copy of a
 * catalogue record, scaling its 3 and 5 payment totals in proportion instead of using the rates of
 * installmentEachFcfa.
 */
#include "queue_delay/queue_delay_price_math.h"
#include "server_numbers/server_number.h"

#include <QLocale>
#include <cmath>

namespace kavelin::relance {

namespace price_math {

// Keeps digits, commas, points and minus signs; none when nothing, or not one number, is left.
std::optional<double> readCleanNumber(const QString &text) {
    // "990 000 FCFA" becomes 990000 and "1,5" becomes 1.5, but "1.000.000" keeps two points and so
    // reads as no number.
    QString kept;
    for (const QChar c : text)
        if (c.isDigit() || c == QLatin1Char(',') || c == QLatin1Char('.') || c == QLatin1Char('-')) kept.append(c);
    if (kept.isEmpty()) return std::nullopt;
    kept.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = kept.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace price_math

// The sign is set aside so that negative amounts round as mirror images. 14 000 gives 1 x 10 000 -
// 1 000 = 9 000, while 9 960 goes to the hundred and gives 10 000.
double marketingRoundFcfa(double amount) {
    if (amount == 0) return 0;
    const double sign = amount < 0 ? -1 : 1;
    const double m = std::abs(amount);
    const double rounded = m >= 10000 ? relanceRound(m / 10000) * 10000 - 1000 : relanceRound(m / 100) * 100;
    return sign * rounded;
}

double discountPriceFcfa(double base, double percent) { return marketingRoundFcfa(base * (1 - percent / 100)); }

// Many percents round to the same price, so the result need not be the one first applied. For base
// 50 000 and target 39 000, 10 % still gives 49 000 and 11 % hits 39 000; 20 % gives 39 000 too
// but is not strictly closer, so 11 is returned.
QueueDelayDiscountInference inferDiscountPercent(double target, double base) {
    QueueDelayDiscountInference best;
    best.computedPriceFcfa = marketingRoundFcfa(base);
    best.distanceFcfa = std::abs(best.computedPriceFcfa - target);
    for (int p = 1; p <= 100; ++p) {
        const double candidate = marketingRoundFcfa((1 - p / 100.0) * base);
        const double distance = std::abs(candidate - target);
        if (distance < best.distanceFcfa) best = {candidate, distance, p};
    }
    return best;
}

double installmentEachFcfa(int count, double price) {
    const double rate = count == 3 ? 0.18 : 0.29;
    // For 3 payments on 100 000, 118 000 / 3 is about 39 333, which rounds to 39 000 and gives 38
    // 900.
    return relanceRound(price * (1 + rate) / count / 1000) * 1000 - 100;
}

std::optional<double> parseFcfaInput(const QString &text) { return price_math::readCleanNumber(text); }

// The typographic minus (U+2212) is checked as well because the reader drops it, and would take
// such an amount as positive.
std::optional<QString> manualAmountRefusal(const QString &text) {
    // The sign is looked for in the text itself: the reader would take "5-" or "--5" as no number.
    if (text.contains(QLatin1Char('-')) || text.contains(QChar(0x2212)))
        return QStringLiteral("Le montant final ne peut pas être négatif.");
    const std::optional<double> amount = parseFcfaInput(text);
    if (amount && !utils::isPossibleAmount(*amount))
        return QStringLiteral("Le montant final ne peut pas dépasser 1 000 000 000 000 FCFA.");
    return std::nullopt;
}

std::optional<double> parsePercentInput(const QString &text) {
    const std::optional<double> value = price_math::readCleanNumber(text);
    if (!value) return std::nullopt;
    // "150" becomes 100 and "-5" becomes 0; out-of-range percents are corrected, not refused.
    return std::clamp(*value, 0.0, 100.0);
}

QString formatNumberInput(double value) {
    const double whole = relanceRound(value);
    if (std::abs(value - whole) <= 0.001) return QString::number(qint64(whole));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QueueDelayPriceSnapshot workspaceQueueDelayAgreedPrice(const QueueDelayPriceSnapshot &catalogSnapshot, QueueDelayPriceSource source,
                                                       double agreed, const QDateTime &now) {
    const double base = catalogSnapshot.priceFcfa.value_or(0);
    const Json &catalog = catalogSnapshot.raw;
    // Starting from a copy keeps catalogue fields that are not overwritten below.
    Json raw = catalog.is_object() ? catalog : Json::object();
    raw["price_fcfa"] = agreed;
    raw["price"] = formatFcfa(agreed);
    raw["old_price_fcfa"] = base;
    raw["old_price"] = formatFcfa(base);
    raw["next_price_fcfa"] = agreed;
    raw["next_price"] = formatFcfa(agreed);
    raw["discount_percent"] = (1 - agreed / base) * 100;
    raw["manual_base_price_fcfa"] = base;
    raw["manual_price_fcfa"] = agreed;
    raw["price_source"] = queueDelayPriceSourceWire(source);
    raw["price_is_manual"] = true;
    // Taken from the untouched catalogue record, not from raw, so the original prices and plans
    // remain available.
    raw["catalog_snapshot"] = catalog;
    raw["captured_at"] = now.toString(Qt::ISODateWithMs);
    const double ratio = agreed / base;
    Json plans = Json::array();
    for (const auto &[count, prefix] : {std::pair<int, std::string>{3, "three_x"}, std::pair<int, std::string>{5, "five_x"}}) {
        const Json &catalogTotal = json::member(catalog, prefix + "_total_fcfa");
        std::optional<qint64> total, each;
        if (catalogTotal.is_number()) {
            // A plan total no price can be is no plan.
            total = utils::checkedIntegerOfReal(relanceRound(catalogTotal.get<double>() * ratio), 0, qint64(utils::kMaxAmountFcfa));
            if (total) each = *total / count; // truncating: the last instalment takes the remainder
        }
        // Null is written when there is no total, so the copied catalogue figure does not survive
        // beside the new price.
        raw[prefix + "_total_fcfa"] = total ? Json(*total) : Json();
        raw[prefix + "_each_fcfa"] = each ? Json(*each) : Json();
        raw[prefix] = each ? Json(formatFcfa(double(*each))) : Json();
        if (!total || !each) continue;
        // A catalogue plan with the same count is used as the base, so its other fields carry
        // over. Plans for counts other than 3 and 5 do not reach the new list.
        Json plan = Json::object();
        const Json &existing = json::member(catalog, "installment_plans");
        if (existing.is_array())
            for (const Json &candidate : existing)
                if (candidate.is_object() && json::member(candidate, "count").is_number() &&
                    json::member(candidate, "count").get<double>() == count) {
                    plan = candidate;
                    break;
                }
        plan["count"] = count;
        plan["total_fcfa"] = *total;
        plan["each_fcfa"] = *each;
        // With base 100 000, agreed 95 000 and a 3-payment total of 118 000, the new total is 112
        // 100, each is 37 366 and the last is 37 368, so the payments add up exactly.
        plan["last_fcfa"] = *total - (count - 1) * *each;
        plans.push_back(plan);
    }
    raw["installment_plans"] = plans;
    return QueueDelayPriceSnapshot::fromMap(raw);
}

} // namespace kavelin::relance
