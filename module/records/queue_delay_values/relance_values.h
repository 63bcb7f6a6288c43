#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QColor>
#include <QDateTime>
#include <QTimeZone>
#include <QList>
#include <QString>
#include <optional>

// The follow-up queue reads loosely typed backend answers: these readers never fail (a missing,
// mistyped or unreadable value is absent), and the formats write amounts, dates and statuses
// the way the agents read them.
namespace kavelin::relance {

inline constexpr double kRelanceDefaultEurRate = 655.96; // FCFA per euro
inline const QString kRelanceDefaultCountry = QStringLiteral("CM");
inline const QString kRelanceDefaultProduct = QStringLiteral("Formation QVTR 2026");

// A country of the form: its upper-case ISO 3166 alpha-2 code, its name, its currency.
struct RelanceCountryOption {
    QString iso2 = kRelanceDefaultCountry;
    QString name;
    std::optional<QString> currency;

    // From "code_iso2", "country_iso2" or "iso2" ("CM" without), "name", "currency".
    static RelanceCountryOption fromMap(json::View map);
    bool operator==(const RelanceCountryOption &) const = default;
};

// The sixteen countries the form always offers, in their list order.
const QList<RelanceCountryOption> &relanceBuiltInCountries();

// Readers.
std::optional<QString> relanceReadString(json::View value);
std::optional<QString> relanceNullable(const std::optional<QString> &text);
std::optional<QString> relanceFirstNonEmpty(const QList<std::optional<QString>> &values);
std::optional<bool> readRelanceBool(const Json &value);
// A number, or a text with a decimal comma or point; a grouped text ("1 000") does not read.
std::optional<double> readRelanceDouble(const Json &value);
// An ISO-8601 date or date-time; a value at exactly midnight becomes the local midnight of its
// own calendar date.
std::optional<QDateTime> readRelanceDate(const Json &value);
// The same without the midnight rule.
std::optional<QDateTime> relanceReadDateTime(json::View value);
// A map (keys as texts) or a JSON text of one; an empty map otherwise.
Json readRelanceMap(const Json &value);
// The same read in place: the map itself, or the root of `decoded` read from its text; absent
// otherwise.
json::View readRelanceMap(json::View value, std::optional<json::Document> &decoded);
// The map items of a list or of a JSON text of one.
QList<Json> readRelanceList(const Json &value);

// RPC parameters: the local calendar day "yyyy-MM-dd"; the local minute in UTC with
// milliseconds and "Z".
QString relanceDateParam(const QDateTime &date);
QString relanceDateTimeParam(const QDateTime &date);
// The date's own year, month and day, without a change of zone.
QString relanceOwnDateParam(const QDateTime &date);

// Country names.
QString relanceCountryNameForIso2(const QString &code);
QString relanceResolvedCountryName(const std::optional<QString> &name, const QString &code);
QString relanceFallbackCountryName(const std::optional<QString> &name, const QString &code);

// A contact name without its appended day counter ("Awa 3j" gives "Awa").
QString relanceCleanPersonName(const std::optional<QString> &name);

// Rounding to the nearest integer, halves away from zero.
double relanceRound(double value);

// Displays ("—" for an absent value).
QString formatFcfa(std::optional<double> amount);
QString formatEuroApprox(std::optional<double> amountFcfa, double rate);
QString formatDiscount(std::optional<double> percent);
QString formatDateShort(const QDateTime &date);
QString formatDateTimeShort(const std::optional<QDateTime> &date);
// A positive amount in plain digits grouped by three with plain spaces ("1 500 000").
QString relanceGroupedAmount(double amount);

// Follow-up statuses: the French label and the badge colour (`secondary`: the look's own).
QString relanceStatusLabel(const QString &status);
QColor relanceStatusColor(const QString &status, const QColor &secondary);

// The value written as text (a number in its shortest form), untrimmed; none for null or absent.
std::optional<QString> relanceValueText(json::View value);

} // namespace kavelin::relance
