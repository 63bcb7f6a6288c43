/*
 * Reads loosely typed JSON values into the type the caller wants. The scalar readers settle null
 * first, then the value's native type, and read its text last, falling back when nothing fits.
 * Number texts share one parser, and maps or lists sent as text share one decoder, so each rule
 * lives in one place. The functions hold no state, and the rpc readers at the end leave JSON texts
 * undecoded.
 */
#include "offers/ombrevo_values.h"
#include "server_numbers/server_number.h"

#include "runtime/json/json_lenient.h"

#include <cmath>
#include <limits>

namespace kavelin::ombrevo {

namespace ombrevo_values_detail {

// The first character is checked before parsing, so ordinary text, or JSON of the other kind, is
// turned away without a parse.
std::optional<Json> decodedText(const Json &value, QChar opening) {
    if (!value.is_string()) return std::nullopt;
    const QString trimmed = QString::fromStdString(value.get<std::string>()).trimmed();
    if (!trimmed.startsWith(opening)) return std::nullopt;
    return json::parse(trimmed.toUtf8());
}

} // namespace ombrevo_values_detail

// "12" gives the integer 12, while "12.0" and "1e3" give the reals 12.0 and 1000.0. A whole number
// too large for 64 bits fails the integer read and is kept as a real, with the rounding that
// brings. Texts that read as infinity or not-a-number give none.
std::optional<Json> ombrevoParseNumberText(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    bool ok = false;
    const bool fractional = trimmed.contains(QLatin1Char('.')) || trimmed.contains(QLatin1Char('e'), Qt::CaseInsensitive);
    if (!fractional) {
        const qint64 whole = trimmed.toLongLong(&ok);
        if (ok) return Json(whole);
    }
    const double real = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(real)) return std::nullopt;
    return Json(real);
}

// 1500.0 becomes the integer 1500 and 1500.5 stays real. The bound lies just under 2^53, below
// which a double holds whole numbers exactly, so the cast changes no amount and cannot overflow.
Json ombrevoNumberJson(double value) {
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e15) return Json(qint64(value));
    return Json(value);
}

QString ombrevoAsString(const Json &value, const QString &fallback) {
    if (value.is_null()) return fallback;
    const QString text = json::lenient::text(value).trimmed();
    return text.isEmpty() ? fallback : text;
}

std::optional<Json> ombrevoAsNumber(const Json &value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_number()) return value;
    return ombrevoParseNumberText(json::lenient::text(value));
}

std::optional<double> ombrevoAsNum(const Json &value) {
    const std::optional<Json> number = ombrevoAsNumber(value);
    if (!number) return std::nullopt;
    // An integer beyond 2^53 may lose its last digits here; ombrevoAsNumber keeps it whole.
    return number->get<double>();
}

qint64 ombrevoAsInt(const Json &value, qint64 fallback) {
    if (value.is_null()) return fallback;
    if (value.is_number_integer())
        return utils::checkedInteger(value, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()).value_or(fallback);
    // A real and its text are treated differently: 12.5 is rounded to 13, but "12.5" reaches the
    // integer parse below and gives the fallback.
    if (value.is_number_float()) {
        const std::optional<qint64> rounded = json::lenient::roundedNumber(value);
        return rounded.value_or(fallback);
    }
    // Settled before the text read, so the result for a flag does not depend on how it is written
    // as text.
    if (value.is_boolean()) return fallback;
    bool ok = false;
    const qint64 parsed = json::lenient::text(value).trimmed().toLongLong(&ok);
    return ok ? parsed : fallback;
}

bool ombrevoAsBool(const Json &value, bool fallback) {
    if (value.is_null()) return fallback;
    if (value.is_boolean()) return value.get<bool>();
    // Any non-zero number is true, so 2 gives true, while the text "2" matches neither pair below
    // and gives the fallback.
    if (value.is_number()) return value.get<double>() != 0;
    const QString text = json::lenient::text(value).trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
    if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
    return fallback;
}

Json ombrevoAsMap(const Json &value) {
    if (value.is_object()) return value;
    const std::optional<Json> decoded = ombrevo_values_detail::decodedText(value, QLatin1Char('{'));
    if (decoded && decoded->is_object()) return *decoded;
    return Json::object();
}

Json ombrevoAsList(const Json &value) {
    if (value.is_array()) return value;
    const std::optional<Json> decoded = ombrevo_values_detail::decodedText(value, QLatin1Char('['));
    if (decoded && decoded->is_array()) return *decoded;
    return Json::array();
}

// Unlike ombrevoAsList, a whole list sent as text is not decoded and gives an empty result. From
// {"a":1}, the text {"b":2}, 5 and {}, two maps come out; positions in the result therefore need
// not match those in the input.
Json ombrevoAsListOfMap(const Json &value) {
    Json out = Json::array();
    if (!value.is_array()) return out;
    for (const Json &element : value) {
        Json map = Json::object();
        if (element.is_object()) {
            map = element;
        } else if (element.is_string() && QString::fromStdString(element.get<std::string>()).trimmed().startsWith(QLatin1Char('{'))) {
            const std::optional<Json> decoded = json::parse(QString::fromStdString(element.get<std::string>()).trimmed().toUtf8());
            // One broken element abandons the whole list, so callers must be ready for the
            // exception even when the other elements are good.
            if (!decoded) throw OmbrevoFormatError(QStringLiteral("Ombrevo list element is not valid JSON"));
            if (decoded->is_object()) map = *decoded;
        }
        if (!map.empty()) out.push_back(std::move(map));
    }
    return out;
}

Json rpcAsMap(const Json &value) { return value.is_object() ? value : Json::object(); }

// A number sent as text is still read, by the same parser as ombrevoAsNumber, so "12" gives the
// integer 12.
std::optional<Json> rpcAsNum(const Json &value) {
    if (value.is_number()) return value;
    if (value.is_null()) return std::nullopt;
    return ombrevoParseNumberText(json::lenient::text(value));
}

// Blank text counts as absent, and any other text comes back trimmed: "  " gives none, " ab "
// gives "ab".
std::optional<QString> rpcEmptyToNull(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

} // namespace kavelin::ombrevo
