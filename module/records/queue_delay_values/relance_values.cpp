/*
 * Reads loosely typed JSON values for the relance screens and formats dates, amounts, names and
 * statuses for display or for request parameters. Most readers first turn the value into text with
 * `relanceValueText`, then trim and interpret it, giving nothing when it cannot be read. Maps and
 * lists may arrive as JSON or as a text that holds JSON. Date functions differ in whether they
 * convert to local time or keep the value's own calendar date, so they are not interchangeable.
 */
#include "queue_delay_values/relance_values.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>

namespace kavelin::relance {

namespace relance_values {

QLocale french() { return QLocale(QLocale::French, QLocale::France); }

// A midnight value becomes the local midnight of its own calendar date.
QDateTime dateOnlyIfNeeded(const QDateTime &value) {
    // Keeps the day from shifting: midnight UTC on 1 May, converted to a zone behind UTC, would
    // otherwise show as 30 April.
    const QTime time = value.time();
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0 && time.msec() == 0)
        return QDateTime(value.date(), QTime(0, 0), Qt::LocalTime);
    return value;
}

std::optional<QDateTime> parseIso(const QString &text) {
    // The forms are tried in turn, and each later one runs only if the value is still invalid.
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid()) {
        // A blank between the day and the time, as PostgreSQL writes it.
        QString t = text;
        // Index 10 is the place just after "yyyy-MM-dd", so no other blank is touched.
        if (t.size() > 10 && t.at(10) == QLatin1Char(' ')) t[10] = QLatin1Char('T');
        parsed = QDateTime::fromString(t, Qt::ISODateWithMs);
    }
    if (!parsed.isValid()) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        if (day.isValid()) parsed = QDateTime(day, QTime(0, 0), Qt::LocalTime);
    }
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

// Rounds before the cast, which alone would cut the fraction: 1234.5 gives 1235, then the French
// digit grouping is applied.
QString frenchInteger(double amount) { return french().toString(qint64(relanceRound(amount))); }

} // namespace relance_values

const QList<RelanceCountryOption> &relanceBuiltInCountries() {
    // Built once on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QList<RelanceCountryOption> countries = [] {
        const QList<std::tuple<const char *, const char *, const char *>> rows{
            {"BF", "Burkina Faso", "FCFA"}, {"BJ", "Benin", "FCFA"},    {"CM", "Cameroun", "FCFA"},
            {"CA", "Canada", "CAD"},        {"CG", "Congo", "FCFA"},    {"CD", "Congo RDC", "FCFA"},
            {"CI", "Cote d'Ivoire", "FCFA"}, {"FR", "France", "EUR"},   {"GA", "Gabon", "FCFA"},
            {"MG", "Madagascar", "MGA"},    {"ML", "Mali", "FCFA"},     {"NE", "Niger", "FCFA"},
            {"SN", "Senegal", "FCFA"},      {"TD", "Tchad", "FCFA"},    {"TG", "Togo", "FCFA"},
            {"US", "Etats-Unis", "USD"},
        };
        QList<RelanceCountryOption> out;
        for (const auto &[code, name, currency] : rows)
            out.append({QString::fromLatin1(code), QString::fromUtf8(name), QString::fromLatin1(currency)});
        return out;
    }();
    return countries;
}

RelanceCountryOption RelanceCountryOption::fromMap(json::View map) {
    RelanceCountryOption option;
    // The first key with text wins; blank ones are skipped.
    const std::optional<QString> code = relanceFirstNonEmpty(
        {relanceReadString(map.member("code_iso2")), relanceReadString(map.member("country_iso2")),
         relanceReadString(map.member("iso2"))});
    option.iso2 = code ? code->toUpper() : kRelanceDefaultCountry;
    // Needs `iso2` to be set already, because a missing name, or one that only repeats the code,
    // is looked up from it.
    option.name = relanceResolvedCountryName(relanceReadString(map.member("name")), option.iso2);
    option.currency = relanceReadString(map.member("currency"));
    return option;
}

std::optional<QString> relanceValueText(json::View value) {
    if (value.isNull()) return std::nullopt;
    if (value.isString()) return value.string();
    if (value.isBool()) return value.boolean() ? QStringLiteral("true") : QStringLiteral("false");
    // A whole number above the signed range is written as it is, not wrapped to a negative one.
    if (const std::optional<std::int64_t> whole = value.integer()) return QString::number(qint64(*whole));
    if (const std::optional<std::uint64_t> large = value.unsignedInteger()) return QString::number(quint64(*large));
    // The shortest form that reads back to the same number, so 0.1 stays "0.1".
    if (value.isReal()) return QString::number(value.number(), 'g', QLocale::FloatingPointShortest);
    // What remains, such as an array or object, is given as its JSON text, so callers can receive
    // text here that is no plain value.
    return QString::fromUtf8(json::dump(value));
}

std::optional<QString> relanceReadString(json::View value) {
    const std::optional<QString> text = relanceValueText(value);
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

std::optional<QString> relanceNullable(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

std::optional<QString> relanceFirstNonEmpty(const QList<std::optional<QString>> &values) {
    for (const std::optional<QString> &value : values)
        if (value && !value->trimmed().isEmpty()) return value->trimmed();
    return std::nullopt;
}

std::optional<bool> readRelanceBool(const Json &value) {
    if (value.is_boolean()) return value.get<bool>();
    // Numbers are judged by their text as well: 1 is true, 0 is false and 2 gives nothing.
    const std::optional<QString> text = relanceValueText(value);
    if (!text) return std::nullopt;
    const QString folded = text->trimmed().toLower();
    if (folded == QLatin1String("true") || folded == QLatin1String("1") || folded == QLatin1String("yes")) return true;
    if (folded == QLatin1String("false") || folded == QLatin1String("0") || folded == QLatin1String("no")) return false;
    return std::nullopt;
}

std::optional<double> readRelanceDouble(const Json &value) {
    if (value.is_number()) return value.get<double>();
    const std::optional<QString> text = relanceReadString(value);
    if (!text) return std::nullopt;
    QString pointed = *text;
    // Accepts the French decimal comma, so "12,5" gives 12.5; "1,234.5" then has two points and
    // gives nothing.
    pointed.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double number = pointed.toDouble(&ok);
    // A text such as "nan" or "inf" can convert successfully, hence the separate test for a finite
    // number.
    if (!ok || !std::isfinite(number)) return std::nullopt;
    return number;
}

std::optional<QDateTime> relanceReadDateTime(json::View value) {
    const std::optional<QString> text = relanceReadString(value);
    if (!text) return std::nullopt;
    return relance_values::parseIso(*text);
}

std::optional<QDateTime> readRelanceDate(const Json &value) {
    const std::optional<QDateTime> parsed = relanceReadDateTime(value);
    if (!parsed) return std::nullopt;
    return relance_values::dateOnlyIfNeeded(*parsed);
}

Json readRelanceMap(const Json &value) {
    std::optional<json::Document> decoded;
    const json::View map = readRelanceMap(value, decoded);
    // Copied into a value of its own before `decoded`, which the view may point into, goes out of
    // scope.
    return map.exists() ? map.toJson() : Json::object();
}

// When the value is a text, the returned view points into `decoded`, so the caller must keep that
// alive and unchanged while using the view. An object is returned directly and `decoded` is not
// touched. Anything else, including a text that is not a JSON object, gives a view that does not
// exist.
json::View readRelanceMap(json::View value, std::optional<json::Document> &decoded) {
    if (value.isObject()) return value; // JSON object keys are always texts here
    if (value.isString()) {
        const QString text = json::string(value).trimmed();
        if (text.isEmpty()) return json::View();
        json::DocumentResult read = json::readDocument(text.toUtf8());
        if (read && read.root().isObject()) {
            decoded = std::move(read.document);
            // The root is taken again from the moved document, now owned by the caller.
            return decoded->root();
        }
    }
    return json::View();
}

QList<Json> readRelanceList(const Json &value) {
    json::View list = value;
    // Declared outside the branch because `list` may point into it until the loop below has copied
    // the items.
    std::optional<json::Document> decoded;
    if (value.is_string()) {
        const QString text = json::string(value).trimmed();
        if (text.isEmpty()) return {};
        json::DocumentResult read = json::readDocument(text.toUtf8());
        if (!read) return {};
        decoded = std::move(read.document);
        list = decoded->root();
    }
    QList<Json> maps;
    if (list.isArray())
        for (const json::View item : list.items())
            if (item.isObject()) maps.append(item.toJson());
    return maps;
}

// Converts to local time first: 23:30 UTC on 1 May gives "2024-05-02" in a zone one hour ahead,
// where `relanceOwnDateParam` gives "2024-05-01".
QString relanceDateParam(const QDateTime &date) { return date.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd")); }

QString relanceDateTimeParam(const QDateTime &date) {
    const QDateTime local = date.toLocalTime();
    // Seconds and milliseconds are dropped before the change to UTC: local 10:30:45 in a zone one
    // hour ahead is sent as 09:30:00.000Z.
    const QDateTime minute(local.date(), QTime(local.time().hour(), local.time().minute()), Qt::LocalTime);
    return minute.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QString relanceOwnDateParam(const QDateTime &date) { return date.date().toString(QStringLiteral("yyyy-MM-dd")); }

QString relanceCountryNameForIso2(const QString &code) {
    const QString upper = code.trimmed().toUpper();
    // A blank code stands for Cameroun, while an unknown one is returned in capitals: " xx" gives
    // "XX".
    if (upper.isEmpty()) return QStringLiteral("Cameroun");
    for (const RelanceCountryOption &country : relanceBuiltInCountries())
        if (country.iso2 == upper) return country.name;
    return upper;
}

QString relanceResolvedCountryName(const std::optional<QString> &name, const QString &code) {
    const QString trimmed = name.value_or(QString()).trimmed();
    // A name that merely repeats the code is no name: "sn" with code "SN" resolves to "Senegal".
    if (!trimmed.isEmpty() && trimmed.toUpper() != code.trimmed().toUpper()) return trimmed;
    return relanceCountryNameForIso2(code);
}

QString relanceFallbackCountryName(const std::optional<QString> &name, const QString &code) {
    const QString trimmed = name.value_or(QString()).trimmed();
    if (!trimmed.isEmpty()) return trimmed;
    // Unlike `relanceResolvedCountryName`, this consults no table: other codes come back
    // unchanged, and the comparison is exact, so "cm" stays "cm".
    if (code == QLatin1String("CM")) return QStringLiteral("Cameroun");
    return code;
}

QString relanceCleanPersonName(const std::optional<QString> &name) {
    // Matches a day counter at the end of a name, such as " 3j" or " 7 jours". It requires a blank
    // in front, so a name that is only "3j" is kept.
    static const QRegularExpression counter(QStringLiteral("\\s+\\d+\\s*(?:[dDjJ]|jours?)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString text = name.value_or(QString()).trimmed();
    // Repeats because counters can pile up: "Awa 3j 7 jours" becomes "Awa 3j", then "Awa". Each
    // match shortens the text, so the loop ends.
    for (;;) {
        const QRegularExpressionMatch match = counter.match(text);
        if (!match.hasMatch()) break;
        text = text.left(match.capturedStart()).trimmed();
    }
    return text.trimmed();
}

double relanceRound(double value) { return std::round(value); } // std::round: halves away from zero

QString formatFcfa(std::optional<double> amount) {
    if (!amount) return QStringLiteral("—");
    return relance_values::frenchInteger(*amount) + QStringLiteral(" FCFA");
}

QString formatEuroApprox(std::optional<double> amountFcfa, double rate) {
    if (!amountFcfa) return QStringLiteral("—");
    // A zero rate is replaced to avoid dividing by it; with a rate of 650, 65000 gives "~100 €".
    const double divisor = rate == 0 ? kRelanceDefaultEurRate : rate;
    return QLatin1Char('~') + relance_values::frenchInteger(*amountFcfa / divisor) + QStringLiteral(" €");
}

QString formatDiscount(std::optional<double> percent) {
    if (!percent) return QStringLiteral("—");
    // Three decimals are written first, then surplus zeros are cut: 12.5 goes from "12,500" to
    // "12,5%", and 10 from "10,000" through "10," to "10%".
    QString text = relance_values::french().toString(*percent, 'f', 3);
    const QChar comma = relance_values::french().decimalPoint().at(0);
    // Zeros are cut only behind a decimal sign, since without one they would belong to the whole
    // number.
    if (text.contains(comma)) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(comma)) text.chop(1);
    }
    return text + QLatin1Char('%');
}

// Uses the value's own date without conversion, whereas `formatDateTimeShort` converts to local
// time first.
QString formatDateShort(const QDateTime &date) { return date.date().toString(QStringLiteral("dd/MM/yyyy")); }

QString formatDateTimeShort(const std::optional<QDateTime> &date) {
    if (!date) return QStringLiteral("—");
    return date->toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QString relanceGroupedAmount(double amount) {
    const QString digits = QString::number(qint64(relanceRound(amount)));
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A blank goes in wherever the digits left are a multiple of three: for 1234567 that is
        // before index 1 and index 4, giving "1 234 567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out.append(QLatin1Char(' '));
        out.append(digits.at(i));
    }
    return out;
}

QString relanceStatusLabel(const QString &status) {
    if (status == QLatin1String("active")) return QStringLiteral("Actif");
    if (status == QLatin1String("done")) return QStringLiteral("Terminé");
    if (status == QLatin1String("converted")) return QStringLiteral("Converti");
    if (status == QLatin1String("no_interest")) return QStringLiteral("Plus intéressé");
    if (status == QLatin1String("deleted")) return QStringLiteral("Supprimé");
    if (status == QLatin1String("hidden")) return QStringLiteral("Masqué");
    // An unknown status is shown as it came, so a new one stays visible.
    return status;
}

QColor relanceStatusColor(const QString &status, const QColor &secondary) {
    // The leading FF is the alpha byte, which makes these colours opaque.
    if (status == QLatin1String("done")) return QColor::fromRgba(0xFF0F766E);
    if (status == QLatin1String("converted")) return QColor::fromRgba(0xFF1D4ED8);
    if (status == QLatin1String("no_interest")) return QColor::fromRgba(0xFF9A3412);
    if (status == QLatin1String("deleted") || status == QLatin1String("hidden")) return QColor::fromRgba(0xFF6B7280);
    // "active" and unknown statuses take the caller's colour.
    return secondary;
}

} // namespace kavelin::relance
