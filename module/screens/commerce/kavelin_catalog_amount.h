#pragma once

#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace kavelin::commerce {

// A catalog answer or amount that does not hold: its French message is shown as it is.
class KavelinCatalogFormatError : public std::runtime_error {
public:
    explicit KavelinCatalogFormatError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// A catalog answer of the wrong shape (not an object, a list that is no array, a text that is
// none).
class KavelinCatalogTypeError : public std::runtime_error {
public:
    explicit KavelinCatalogTypeError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Money between the text an agent types and the integer of minor units the catalog stores,
// over a fixed table of currencies. Amounts are handled as decimal texts, so that no value
// passes through a double.
class KavelinCatalogAmount final {
public:
    static constexpr const char *kUnknownCurrency = "Devise inconnue.";
    static constexpr const char *kInvalidAmount = "Montant invalide pour cette devise.";
    static constexpr const char *kOutOfPrecision = "Montant hors précision exacte.";

    // The codes in the order the editor offers them.
    static const QStringList &currencies();
    static bool isKnown(const QString &currencyCode);
    // 0 or 2; "Devise inconnue." for a code outside the table.
    static int digits(const QString &currencyCode);
    // Minor units (a JSON number or text) as major units: 1550 in USD is "15.50".
    static QString format(const Json &minorValue, const QString &currencyCode);
    static QString format(const QString &minorText, const QString &currencyCode);
    // Typed major units as the decimal text of the integer of minor units: "15,5" in USD is
    // "1550". Positive and at most 2^53 - 1.
    static QString parse(const QString &text, const QString &currencyCode);
    // A JSON value as the text `format` reads: strings as they are, numbers as their digits.
    static QString textOfValue(const Json &value);
    // The price line of a card or field that must never fail: the formatted amount, else the
    // raw value as it came.
    static QString formatOrRaw(const Json &minorValue, const QString &currencyCode);
};

// One instalment plan or quantity offer as the editor edits it: its amounts in major units.
Json catalogTermsForEditor(const Json &term, const QString &currencyCode);
// The stored form of the edited plans and offers: {"installments": [...], "bundles": [...]}.
// The first amount that does not convert fails the whole with its message.
Json catalogTermsForSave(const QList<Json> &installments, const QList<Json> &bundles, const QString &currencyCode);

// The plans and offers of a stored product as the editor opens them.
struct KavelinCatalogTerms {
    QList<Json> installments;
    QList<Json> bundles;
};
KavelinCatalogTerms catalogTermsOfProduct(const Json &product, const QString &currencyCode);

// The revision sent back with a save or retire: an integer as it is, a text of an integer as
// that integer, else null.
Json catalogExpectedRevision(const Json &product);

} // namespace kavelin::commerce
