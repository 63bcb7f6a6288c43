/*
 * Reads countries and promo texts from loosely typed JSON and cuts the payment section out of a
 * promo text. Both readers accept a value that is no object and then keep their defaults.
 * `buildPaymentSection` first brings the texts to one line-end form, then works line by line,
 * since headers are recognised by whole lines.
 */
#include "pricing/galbern_country.h"

#include "runtime/json/json_lenient.h"

#include <QStringList>

namespace kavelin::galbern {

namespace galbern_country_detail {

QString memberText(json::View map, const char *key) {
    if (!map.isObject()) return {};
    return json::lenient::text(map.member(key)).trimmed();
}

// A text member as it is; empty when null or absent.
QString textOrEmpty(json::View value) { return value.isNull() ? QString() : json::lenient::text(value); }

QString normalised(const QString &text) {
    QString unified = text;
    // The pair must be replaced before the lone return; otherwise each "\r\n" would become two
    // line ends and add a blank line.
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = unified.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        qsizetype end = line.size();
        while (end > 0 && (line.at(end - 1) == QLatin1Char(' ') || line.at(end - 1) == QLatin1Char('\t'))) --end;
        // Only trailing blanks go, so indentation stays: "a \r\n  b\t\r\n\r\n" becomes "a\n  b"
        // once the end of the whole text is cut as well.
        line.truncate(end);
    }
    QString joined = lines.join(QLatin1Char('\n'));
    qsizetype end = joined.size();
    while (end > 0 && joined.at(end - 1).isSpace()) --end;
    joined.truncate(end);
    return joined;
}

bool isPaymentHeader(const QString &line) {
    return line.trimmed().toLower().contains(QStringLiteral("moyen de paiement"));
}

bool isSectionHeader(const QString &line) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) return false;
    // A payment line counts as a header even without asterisks.
    if (isPaymentHeader(trimmed)) return true;
    // The length test keeps "**" from passing as a header with nothing in it.
    return trimmed.size() > 2 && trimmed.startsWith(QLatin1Char('*')) && trimmed.endsWith(QLatin1Char('*'));
}

std::optional<QDateTime> isoDateTime(json::View value) {
    if (!value.isString()) return std::nullopt;
    const QString text = value.string().trimmed();
    if (text.isEmpty()) return std::nullopt;
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Second try for texts the form with milliseconds does not accept.
    if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

} // namespace galbern_country_detail

GalbernCountry GalbernCountry::fromMap(json::View map) {
    namespace d = galbern_country_detail;
    GalbernCountry country;
    country.iso2 = d::memberText(map, "code_iso2");
    if (country.iso2.isEmpty()) country.iso2 = d::memberText(map, "iso2");
    for (const char *key : {"phone_code", "dial_code", "calling_code", "phoneCode"}) {
        // Each blank result is overwritten by the next key, so the number stays empty only if all
        // four are blank.
        country.phoneCode = d::memberText(map, key);
        if (!country.phoneCode.isEmpty()) break;
    }
    country.name = d::memberText(map, "name");
    country.label = d::memberText(map, "label");
    const QString currency = d::memberText(map, "currency");
    // Assigned only when there is text, so that a blank currency leaves "FCFA" in place.
    if (!currency.isEmpty()) country.currency = currency;
    // Only an absent key keeps the default of active. A key that is present but null, or holds an
    // unrecognised text, makes the country inactive.
    if (map.isObject() && map.contains("is_active")) {
        const json::View active = map.member("is_active");
        if (active.isBool()) {
            country.isActive = active.boolean();
        } else {
            const QString flag = active.isNull() ? QString() : json::lenient::text(active).trimmed().toLower();
            country.isActive = flag == QLatin1String("true") || flag == QLatin1String("1") || flag == QLatin1String("t") ||
                               flag == QLatin1String("yes");
        }
    }
    return country;
}

GalbernPromoData::GalbernPromoData(json::View promo) {
    namespace d = galbern_country_detail;
    if (!promo.isObject()) return;
    _fullText = d::textOrEmpty(promo.member("full_text"));
    _paymentBlock = d::textOrEmpty(promo.member("payment_block"));
    _countryUpdatedAt = d::isoDateTime(promo.member("country_updated_at"));
    _configUpdatedAt = d::isoDateTime(promo.member("config_updated_at"));
}

QString buildPaymentSection(const GalbernPromoData &promo) {
    namespace d = galbern_country_detail;
    const QString full = d::normalised(promo.fullText());
    // A blank full text ends it here, even when the promo has a payment block.
    if (full.trimmed().isEmpty()) return {};
    const QString block = d::normalised(promo.paymentBlock());
    const QStringList lines = full.split(QLatin1Char('\n'));
    qsizetype header = -1;
    // The first payment line wins; later ones do not move the start.
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (d::isPaymentHeader(lines.at(i))) {
            header = i;
            break;
        }
    // The promo's own block takes the place of whatever the full text says under its header; only
    // the header line is reused.
    if (!block.trimmed().isEmpty()) {
        const QString headerLine = header < 0 ? kDefaultPaymentHeader : lines.at(header);
        return d::normalised(headerLine + QStringLiteral("\n\n") + block);
    }
    if (header < 0) return {};
    qsizetype end = lines.size();
    for (qsizetype i = header + 1; i < lines.size(); ++i)
        if (d::isSectionHeader(lines.at(i))) {
            end = i;
            break;
        }
    return d::normalised(lines.mid(header, end - header).join(QLatin1Char('\n')).trimmed());
}

} // namespace kavelin::galbern
