#include "pricing/galbern_country.h"

#include "runtime/json/json_lenient.h"

#include <QStringList>

namespace kavelin::galbern {

namespace galbern_country_detail {

QString memberText(const Json &map, const char *key) {
    if (!map.is_object()) return {};
    return json::lenient::text(json::member(map, key)).trimmed();
}

QString normalised(const QString &text) {
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = unified.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        qsizetype end = line.size();
        while (end > 0 && (line.at(end - 1) == QLatin1Char(' ') || line.at(end - 1) == QLatin1Char('\t'))) --end;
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
    if (isPaymentHeader(trimmed)) return true;
    return trimmed.size() > 2 && trimmed.startsWith(QLatin1Char('*')) && trimmed.endsWith(QLatin1Char('*'));
}

std::optional<QDateTime> isoDateTime(const Json &value) {
    if (!value.is_string()) return std::nullopt;
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    if (text.isEmpty()) return std::nullopt;
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

} // namespace galbern_country_detail

GalbernCountry GalbernCountry::fromMap(const Json &map) {
    namespace d = galbern_country_detail;
    GalbernCountry country;
    country.iso2 = d::memberText(map, "code_iso2");
    if (country.iso2.isEmpty()) country.iso2 = d::memberText(map, "iso2");
    for (const char *key : {"phone_code", "dial_code", "calling_code", "phoneCode"}) {
        country.phoneCode = d::memberText(map, key);
        if (!country.phoneCode.isEmpty()) break;
    }
    country.name = d::memberText(map, "name");
    country.label = d::memberText(map, "label");
    const QString currency = d::memberText(map, "currency");
    if (!currency.isEmpty()) country.currency = currency;
    if (map.is_object() && map.contains("is_active")) {
        const Json &active = map["is_active"];
        if (active.is_boolean()) {
            country.isActive = active.get<bool>();
        } else {
            const QString flag = active.is_null() ? QString() : json::lenient::text(active).trimmed().toLower();
            country.isActive = flag == QLatin1String("true") || flag == QLatin1String("1") || flag == QLatin1String("t") ||
                               flag == QLatin1String("yes");
        }
    }
    return country;
}

QString GalbernPromoData::fullText() const {
    const Json &value = json::member(_promo, "full_text");
    return value.is_null() ? QString() : json::lenient::text(value);
}

std::optional<QDateTime> GalbernPromoData::countryUpdatedAt() const {
    return galbern_country_detail::isoDateTime(json::member(_promo, "country_updated_at"));
}

std::optional<QDateTime> GalbernPromoData::configUpdatedAt() const {
    return galbern_country_detail::isoDateTime(json::member(_promo, "config_updated_at"));
}

QString buildPaymentSection(const GalbernPromoData &promo) {
    namespace d = galbern_country_detail;
    const QString full = d::normalised(promo.fullText());
    if (full.trimmed().isEmpty()) return {};
    const Json &blockValue = json::member(promo.promo(), "payment_block");
    const QString block = d::normalised(blockValue.is_null() ? QString() : json::lenient::text(blockValue));
    const QStringList lines = full.split(QLatin1Char('\n'));
    qsizetype header = -1;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (d::isPaymentHeader(lines.at(i))) {
            header = i;
            break;
        }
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
