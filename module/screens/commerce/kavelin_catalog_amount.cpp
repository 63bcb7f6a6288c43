/*
 * Converts prices between the major units shown in an editor and the integer minor units stored in
 * a product, working on digit strings rather than floating-point arithmetic. One table gives the
 * number of decimals of a currency: format places the decimal point by counting digits from the
 * right, and parse pads the fraction so that the point can be dropped. The functions on terms and
 * products apply these two to the amounts inside JSON plans and offers. Loading falls back to the
 * raw text of an unreadable amount, while saving lets the KavelinCatalogFormatError out.
 */
#include "commerce/kavelin_catalog_amount.h"

#include <QRegularExpression>
#include <cmath>

namespace kavelin::commerce {

namespace catalog_amount {

struct Currency {
    const char *code;
    // The decimals between major and minor unit; with 0 the stored integer is already the amount
    // shown.
    int digits;
};

// currencies() returns the codes in this order. Changing the digits of an entry changes how
// amounts already stored under that code are read.
constexpr Currency kCurrencies[] = {{"USD", 2}, {"XAF", 0}, {"XOF", 0}, {"CDF", 2}, {"GNF", 0},
                                    {"MGA", 2}, {"CNY", 2}, {"AUD", 2}, {"EUR", 2}, {"MAD", 2},
                                    {"AED", 2}, {"JPY", 0}, {"CAD", 2}, {"GBP", 2}, {"RUB", 2}};

// 2^53 - 1, the largest integer a double holds exactly: what the backend's JSON keeps intact.
const QString kLargestExact = QStringLiteral("9007199254740991");

// The comparison is exact, so "usd" is not found; the pointer refers to the static table and stays
// valid.
const Currency *find(const QString &code) {
    for (const Currency &currency : kCurrencies)
        if (code == QLatin1String(currency.code)) return &currency;
    return nullptr;
}

// Stops before the last digit, so "005" gives "5" and "000" gives "0" rather than an empty text.
QString withoutLeadingZeros(const QString &digits) {
    qsizetype start = 0;
    while (start + 1 < digits.size() && digits.at(start) == QLatin1Char('0')) ++start;
    return digits.mid(start);
}

// Both texts hold digits only, without leading zeros.
bool greaterThan(const QString &a, const QString &b) {
    // Without leading zeros the longer text is the larger number; at equal length, character order
    // is numeric order. A leading zero would break this: "010" would pass as greater than "99".
    if (a.size() != b.size()) return a.size() > b.size();
    return a > b;
}

const QRegularExpression &integerPattern() {
    static const QRegularExpression pattern(QStringLiteral("^(-?)(\\d+)$"));
    return pattern;
}

const QRegularExpression &amountPattern() {
    // Takes no sign and one separator at most, with digits on both sides of it: "15,5" and "15.5"
    // match, "-5", ".5" and "1 000" do not.
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)(?:[.,](\\d+))?$"));
    return pattern;
}

const QRegularExpression &fractionalZeros() {
    // Matches a fraction made of zeros alone: "1550.00" becomes "1550", while "15.50" keeps its
    // fraction and then fails the integer pattern.
    static const QRegularExpression pattern(QStringLiteral("\\.0+$"));
    return pattern;
}

// A copy of `term` in which each present amount is replaced by `convert` of it.
template <typename Convert> Json convertedAmounts(const Json &term, Convert convert) {
    // A term that is no object becomes an empty object, so the lookups below stay valid.
    Json copy = term.is_object() ? term : Json::object();
    for (const char *key : {"fixed_each_fcfa", "each_fcfa", "total_fcfa"}) {
        const auto found = copy.find(key);
        // A missing or null amount is left alone, so a plan without a price does not gain one.
        if (found == copy.end() || found->is_null()) continue;
        convert(*found);
    }
    return copy;
}

} // namespace catalog_amount

const QStringList &KavelinCatalogAmount::currencies() {
    static const QStringList codes = [] {
        QStringList all;
        for (const catalog_amount::Currency &currency : catalog_amount::kCurrencies) all.append(QLatin1String(currency.code));
        return all;
    }();
    return codes;
}

bool KavelinCatalogAmount::isKnown(const QString &currencyCode) { return catalog_amount::find(currencyCode) != nullptr; }

int KavelinCatalogAmount::digits(const QString &currencyCode) {
    const catalog_amount::Currency *currency = catalog_amount::find(currencyCode);
    if (!currency) throw KavelinCatalogFormatError(QString::fromUtf8(kUnknownCurrency));
    return currency->digits;
}

QString KavelinCatalogAmount::textOfValue(const Json &value) {
    if (value.is_string()) return json::string(value);
    // Unsigned values also count as integers in this JSON type, so they are tested first: one
    // above the signed 64-bit maximum would not survive the qint64 branch.
    if (value.is_number_integer() && value.is_number_unsigned()) return QString::number(value.get<quint64>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number_float()) {
        // The reader kept no digits of a real: an integral one reads as its integer, any
        // other one as its shortest text (which `format` refuses).
        const double real = value.get<double>();
        // The 9.2e18 bound lies just under 2^63, which keeps the cast to qint64 defined.
        if (std::isfinite(real) && std::trunc(real) == real && std::fabs(real) < 9.2e18) return QString::number(qint64(real));
        return QString::number(real, 'g', 17);
    }
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_null()) return QStringLiteral("null");
    return QString::fromUtf8(json::dump(value));
}

QString KavelinCatalogAmount::format(const Json &minorValue, const QString &currencyCode) {
    return format(textOfValue(minorValue), currencyCode);
}

QString KavelinCatalogAmount::format(const QString &minorText, const QString &currencyCode) {
    namespace d = catalog_amount;
    QString text = minorText;
    text.remove(d::fractionalZeros());
    const QRegularExpressionMatch match = d::integerPattern().match(text);
    // Checked before the currency, so an unreadable amount reports itself even when the code is
    // unknown too.
    if (!match.hasMatch()) throw KavelinCatalogFormatError(QStringLiteral("Montant illisible : ") + minorText);
    const int places = digits(currencyCode);
    const bool negative = !match.captured(1).isEmpty();
    QString magnitude = d::withoutLeadingZeros(match.captured(2));
    // Taken before the padding, which would turn "0" into "000"; it keeps "-0" from being shown as
    // "-0.00".
    const bool zero = magnitude == QLatin1String("0");
    // At least one digit must stand before the point: 5 in USD is padded to "005" and becomes
    // "0.05". A currency without decimals skips this, so 1550 in XAF stays "1550".
    if (places > 0) {
        while (magnitude.size() < places + 1) magnitude.prepend(QLatin1Char('0'));
        magnitude.insert(magnitude.size() - places, QLatin1Char('.'));
    }
    return negative && !zero ? QLatin1Char('-') + magnitude : magnitude;
}

QString KavelinCatalogAmount::parse(const QString &text, const QString &currencyCode) {
    namespace d = catalog_amount;
    const int places = digits(currencyCode);
    const QRegularExpressionMatch match = d::amountPattern().match(text.trimmed());
    // Too many decimals are refused, not rounded. "15,5" fails in XAF, and "1,000" fails in USD
    // because the comma counts as a decimal separator.
    if (!match.hasMatch() || match.captured(2).size() > places)
        throw KavelinCatalogFormatError(QString::fromUtf8(kInvalidAmount));
    QString fraction = match.captured(2);
    while (fraction.size() < places) fraction.append(QLatin1Char('0'));
    // With the fraction padded to full length, joining the digits multiplies by the minor unit:
    // "0.05" in USD gives "005", then "5". The zeros must go before the comparison below, which
    // relies on text length.
    const QString value = d::withoutLeadingZeros(match.captured(1) + fraction);
    if (value == QLatin1String("0") || d::greaterThan(value, d::kLargestExact))
        throw KavelinCatalogFormatError(QString::fromUtf8(kOutOfPrecision));
    return value;
}

QString KavelinCatalogAmount::formatOrRaw(const Json &minorValue, const QString &currencyCode) {
    try {
        return format(minorValue, currencyCode);
    } catch (const KavelinCatalogFormatError &) {
        return textOfValue(minorValue);
    }
}

Json catalogTermsForEditor(const Json &term, const QString &currencyCode) {
    // A stored amount the table cannot read stays as it came (the save then refuses it).
    return catalog_amount::convertedAmounts(
        term, [&](Json &amount) { amount = KavelinCatalogAmount::formatOrRaw(amount, currencyCode); });
}

Json catalogTermsForSave(const QList<Json> &installments, const QList<Json> &bundles, const QString &currencyCode) {
    const auto converted = [&](const QList<Json> &terms) {
        Json stored = Json::array();
        for (const Json &term : terms)
            stored.push_back(catalog_amount::convertedAmounts(term, [&](Json &amount) {
                const QString text = KavelinCatalogAmount::textOfValue(amount);
                // A blank field stays as it is instead of failing the save as an invalid amount.
                if (text.trimmed().isEmpty()) return;
                // At most 2^53 - 1: it fits the integer.
                amount = Json(KavelinCatalogAmount::parse(text, currencyCode).toLongLong());
            }));
        return stored;
    };
    // Both keys are written even when their lists are empty, so the result has the same shape for
    // a product without plans or offers.
    Json terms = Json::object();
    terms["installments"] = converted(installments);
    terms["bundles"] = converted(bundles);
    return terms;
}

KavelinCatalogTerms catalogTermsOfProduct(const Json &product, const QString &currencyCode) {
    KavelinCatalogTerms terms;
    const Json &stored = json::member(json::member(product, "metadata"), "pricing_terms_v2");
    // Once this object exists it decides alone, even with empty lists; otherwise plans removed in
    // the editor would come back from the older keys below.
    if (stored.is_object()) {
        for (const Json &plan : json::member(stored, "installments"))
            if (plan.is_object()) terms.installments.append(catalogTermsForEditor(plan, currencyCode));
        for (const Json &offer : json::member(stored, "bundles"))
            if (offer.is_object()) terms.bundles.append(catalogTermsForEditor(offer, currencyCode));
        return terms;
    }
    // The older keys hold minor units of the product's currency too: shown through the same
    // formatting, so that a save writes the same amounts back.
    const Json &each = json::member(product, "three_installment_each_fcfa");
    if (!each.is_null())
        terms.installments.append(Json{{"count", 3},
                                       {"fixed_each_fcfa", KavelinCatalogAmount::formatOrRaw(each, currencyCode)},
                                       {"discount_percent", 0}});
    const Json &quantity = json::member(product, "bundle_quantity");
    if (!quantity.is_null()) {
        const Json &total = json::member(product, "bundle_price_fcfa");
        // A quantity without a total still opens as an offer, with a null total that the
        // conversion on saving skips.
        terms.bundles.append(Json{{"quantity", quantity},
                                  {"total_fcfa", total.is_null() ? Json() : Json(KavelinCatalogAmount::formatOrRaw(total, currencyCode))}});
    }
    return terms;
}

Json catalogExpectedRevision(const Json &product) {
    const Json &revision = json::member(product, "revision");
    if (revision.is_number_integer()) return revision;
    if (revision.is_null()) return Json();
    bool ok = false;
    // The flag tells a real 0 from a failed reading: " 7 " gives 7, "abc" gives null.
    const qint64 value = KavelinCatalogAmount::textOfValue(revision).trimmed().toLongLong(&ok);
    return ok ? Json(value) : Json();
}

} // namespace kavelin::commerce
