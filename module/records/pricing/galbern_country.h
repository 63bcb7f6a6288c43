#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace kavelin::galbern {

// A country of the pricing product, as its rows and the commerce context list them.
struct GalbernCountry {
    QString iso2;      // `code_iso2`, else `iso2`, trimmed; letter case kept
    QString phoneCode; // the first non-blank of `phone_code`, `dial_code`, `calling_code`, `phoneCode`
    QString name;
    QString label;
    QString currency = QStringLiteral("FCFA");
    bool isActive = true;

    // Never fails: unreadable values take the defaults above.
    static GalbernCountry fromMap(json::View map);
    bool operator==(const GalbernCountry &) const = default;
};

// The `promo` object of a country's commerce payload, its members read once (a value that is
// no object reads as an empty one).
class GalbernPromoData {
public:
    GalbernPromoData() = default;
    explicit GalbernPromoData(json::View promo);

    // `full_text` as text, empty when absent.
    const QString &fullText() const { return _fullText; }
    // `payment_block` as text, empty when absent.
    const QString &paymentBlock() const { return _paymentBlock; }
    // `country_updated_at` and `config_updated_at` as date-times; none when blank or unreadable.
    const std::optional<QDateTime> &countryUpdatedAt() const { return _countryUpdatedAt; }
    const std::optional<QDateTime> &configUpdatedAt() const { return _configUpdatedAt; }

private:
    QString _fullText;
    QString _paymentBlock;
    std::optional<QDateTime> _countryUpdatedAt;
    std::optional<QDateTime> _configUpdatedAt;
};

// The payment-method section of a country's promo text (line ends unified, trailing blanks
// removed), empty when there is none: the promo's own `payment_block` under the text's payment
// header (or the default header), else the text's section from its payment header to the next.
QString buildPaymentSection(const GalbernPromoData &promo);

// The header put above a payment block when the promo text has none.
inline const QString kDefaultPaymentHeader = QStringLiteral("*MOYEN DE PAIEMENT* 💰");

} // namespace kavelin::galbern
