/*
 * Turns server maps into the typed follow-up, price, conversation and catalog records, and builds
 * the texts and checks that go with them. The small readers in relance_records take one key each
 * and answer with nothing or a fallback when the value can't be read, so the fromMap methods above
 * them need no error path. A queue entry reads its country first, then its price snapshot, from a
 * nested map when there is one and otherwise from flat keys of the same row. Sales products work
 * the other way round: they keep their map and read it afresh on each getter call. The
 * impossibleAmount methods are a separate check on records already built; fromMap doesn't run it.
 */
#include "queue_delay/relance_records.h"
#include "server_numbers/server_number.h"

#include "chat_values/phone_country_rules.h"

#include <QLocale>
#include <cmath>
#include <tuple>

namespace kavelin::relance {

namespace relance_records {

// An empty optional stands for a value that can't be read as text. Callers that must tell "not
// given" from a default use this reader; those that only need something to show use textOr.
std::optional<QString> text(const Json &map, const char *key) { return relanceReadString(json::member(map, key)); }
QString textOr(const Json &map, const char *key, const QString &fallback = {}) { return text(map, key).value_or(fallback); }
std::optional<double> number(const Json &map, const char *key) { return readRelanceDouble(json::member(map, key)); }
std::optional<QDateTime> date(const Json &map, const char *key) { return readRelanceDate(json::member(map, key)); }
// "As text": the value written as text, empty when absent.
QString asText(const Json &map, const char *key) { return relanceValueText(json::member(map, key)).value_or(QString()); }

// The amount of a price text: grouping blanks and marks ignored, a comma or point followed by one
// or two final digits read as the decimal part ("1 290,50 €" is 1290.5, "120.000" is 120000).
std::optional<double> amountOfPriceText(const QString &priceText) {
    // Only digits, commas and points survive, so "1 290,50 €" becomes "1290,50". Marks left at the
    // end are then cut, because the point of "5000 F." would otherwise count as the last mark and
    // hide the real one.
    QString kept;
    for (const QChar c : priceText)
        if (c.isDigit() || c == QLatin1Char(',') || c == QLatin1Char('.')) kept.append(c);
    while (!kept.isEmpty() && !kept.back().isDigit()) kept.chop(1);
    QString digits;
    qsizetype decimals = -1;
    // The later of the two marks decides, whichever it is. In "1.290,50" that is the comma with
    // two digits after it, so it is the decimal mark. In "120.000" three digits follow the point,
    // so decimals stays -1 and the point counts as grouping. With no mark at all both searches
    // give -1 and the test is skipped.
    const qsizetype lastMark = std::max(kept.lastIndexOf(QLatin1Char(',')), kept.lastIndexOf(QLatin1Char('.')));
    if (lastMark >= 0 && kept.size() - lastMark - 1 >= 1 && kept.size() - lastMark - 1 <= 2) decimals = lastMark;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (i == decimals) digits.append(QLatin1Char('.'));
        else if (kept.at(i).isDigit()) digits.append(kept.at(i));
    }
    // A text without digits, such as an empty one, gives no amount rather than 0, so an unknown
    // price isn't taken for a free one.
    if (digits.isEmpty() || digits == QLatin1String(".")) return std::nullopt;
    bool ok = false;
    const double value = digits.toDouble(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// The product-option number reader: a number, else a text read as a decimal number.
std::optional<double> optionNumber(const Json &value) {
    if (value.is_number()) return value.get<double>();
    const std::optional<QString> t = relanceReadString(value);
    if (!t) return std::nullopt;
    bool ok = false;
    const double parsed = t->toDouble(&ok);
    if (!ok || !std::isfinite(parsed)) return std::nullopt;
    return parsed;
}

// Reads a count from a number or a text. A number loses its fraction, so 3.9 gives 3, while the
// text "3.9" gives nothing because toInt takes whole numbers only.
std::optional<int> optionInteger(const Json &value) {
    if (value.is_number()) {
        const double d = value.get<double>();
        // Converting a double outside the range of int is undefined behaviour, so the bound of
        // 2e9, just under the int maximum of 2147483647, has to be tested before the cast.
        if (!std::isfinite(d) || std::abs(d) > 2e9) return std::nullopt;
        return int(std::trunc(d));
    }
    const std::optional<QString> t = relanceReadString(value);
    if (!t) return std::nullopt;
    bool ok = false;
    const int parsed = t->toInt(&ok);
    if (!ok) return std::nullopt;
    return parsed;
}

// An integer, a whole number or a text of an integer.
std::optional<qint64> wholeNumber(const Json &value) {
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_number_unsigned()) return qint64(value.get<quint64>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Takes 5.0 as 5 but refuses 5.5, since rounding a price in minor units would change it.
        // The bound of 9e15 lies just below 2^53, up to which a double holds every whole number
        // exactly.
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9e15) return qint64(d);
        return std::nullopt;
    }
    if (value.is_string()) {
        bool ok = false;
        // Blanks around the text are allowed, a fraction is not: " 42 " gives 42 and "42.0" gives
        // nothing.
        const qint64 parsed = json::string(value).trimmed().toLongLong(&ok);
        if (ok) return parsed;
    }
    return std::nullopt;
}

// Keeps the objects of an array in their order and drops its other items. A value that is no array
// gives an empty list, so callers can loop without testing first.
QList<Json> mapsOf(const Json &value) {
    QList<Json> maps;
    if (value.is_array())
        for (const Json &item : value)
            if (item.is_object()) maps.append(item);
    return maps;
}

// The snapshot of an entry row without a nested one: its flat "galbern_" keys.
QueueDelayPriceSnapshot flatSnapshot(const Json &row, const QString &entryCountry) {
    // The country captured with the price goes before the row's own, as the two can differ. The
    // code is put in upper case like the other country codes built here.
    const std::optional<QString> code = relanceFirstNonEmpty({text(row, "galbern_country_iso2"), text(row, "country_iso2")});
    const QString iso = code ? code->toUpper() : kRelanceDefaultCountry;
    // Starts from the identity fields alone and then lays the price terms over them with copyWith.
    // A term the row lacks stays absent in the changes, so the default of the empty snapshot
    // remains.
    QueueDelayPriceSnapshot snapshot = QueueDelayPriceSnapshot::empty(
        iso, relanceResolvedCountryName(text(row, "country_name"), entryCountry), textOr(row, "galbern_product_name", kRelanceDefaultProduct));
    QueueDelayPriceSnapshotChanges c;
    c.currency = textOr(row, "galbern_currency", QStringLiteral("FCFA"));
    c.priceText = textOr(row, "galbern_price_text");
    c.priceFcfa = number(row, "galbern_price_fcfa");
    // The amount sent by the server wins; the price text is parsed only when there is none.
    // Dereferencing priceText is sound because textOr has just filled it, if only with an empty
    // text, which then gives no amount.
    if (!c.priceFcfa) c.priceFcfa = amountOfPriceText(*c.priceText);
    c.oldPriceText = text(row, "galbern_old_price_text");
    c.oldPriceFcfa = number(row, "galbern_old_price_fcfa");
    c.nextPriceText = text(row, "galbern_next_price_text");
    c.nextPriceFcfa = number(row, "galbern_next_price_fcfa");
    c.discountPercent = number(row, "galbern_discount_percent");
    c.threeXText = text(row, "galbern_three_x_text");
    c.threeXEachFcfa = number(row, "galbern_three_x_each_fcfa");
    c.threeXTotalFcfa = number(row, "galbern_three_x_total_fcfa");
    c.fiveXText = text(row, "galbern_five_x_text");
    c.fiveXEachFcfa = number(row, "galbern_five_x_each_fcfa");
    c.fiveXTotalFcfa = number(row, "galbern_five_x_total_fcfa");
    c.eurRate = number(row, "galbern_eur_rate").value_or(kRelanceDefaultEurRate);
    c.capturedAt = date(row, "galbern_captured_at");
    c.configUpdatedAt = date(row, "galbern_config_updated_at");
    c.countryUpdatedAt = date(row, "galbern_country_updated_at");
    // An empty raw map leaves isMissing() true for a snapshot built from flat keys, even when it
    // carries a price.
    c.raw = Json::object();
    return snapshot.copyWith(c);
}

} // namespace relance_records

// Compares the folded text with the wire names themselves, so " Manual_Amount " gives manualAmount
// and the names are written in one place. A new source must be added to this list as well as to
// the switch below, or its name would be read back as galbernAuto. An absent or unknown value
// gives galbernAuto too.
QueueDelayPriceSource queueDelayPriceSourceFromValue(const Json &value) {
    const QString folded = relanceValueText(value).value_or(QString()).trimmed().toLower();
    for (QueueDelayPriceSource source : {QueueDelayPriceSource::galbernAuto, QueueDelayPriceSource::conversationMessage,
                                         QueueDelayPriceSource::manualDiscount, QueueDelayPriceSource::manualAmount})
        if (folded == queueDelayPriceSourceWire(source)) return source;
    return QueueDelayPriceSource::galbernAuto;
}

QString queueDelayPriceSourceWire(QueueDelayPriceSource source) {
    switch (source) {
    case QueueDelayPriceSource::galbernAuto: return QStringLiteral("galbern_auto");
    case QueueDelayPriceSource::conversationMessage: return QStringLiteral("conversation_message");
    case QueueDelayPriceSource::manualDiscount: return QStringLiteral("manual_discount");
    case QueueDelayPriceSource::manualAmount: return QStringLiteral("manual_amount");
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new enumerator isn't handled above.
    return QStringLiteral("galbern_auto");
}

// The list is built on the first call and lives until the program ends, so callers may hold on to
// the reference.
const QList<QueueDelayLeadSource> &queueDelayLeadSources() {
    static const QList<QueueDelayLeadSource> all{QueueDelayLeadSource::kavelin,   QueueDelayLeadSource::whatsApp,
                                                 QueueDelayLeadSource::facebook,  QueueDelayLeadSource::youtube,
                                                 QueueDelayLeadSource::shopify,   QueueDelayLeadSource::youCan,
                                                 QueueDelayLeadSource::wordpress, QueueDelayLeadSource::webVisitor,
                                                 QueueDelayLeadSource::other};
    return all;
}

QString queueDelayLeadSourceWire(QueueDelayLeadSource source) {
    switch (source) {
    case QueueDelayLeadSource::kavelin: return QStringLiteral("kavelin");
    case QueueDelayLeadSource::whatsApp: return QStringLiteral("whatsapp");
    case QueueDelayLeadSource::facebook: return QStringLiteral("facebook");
    case QueueDelayLeadSource::youtube: return QStringLiteral("youtube");
    case QueueDelayLeadSource::shopify: return QStringLiteral("shopify");
    case QueueDelayLeadSource::youCan: return QStringLiteral("youcan");
    case QueueDelayLeadSource::wordpress: return QStringLiteral("wordpress");
    case QueueDelayLeadSource::webVisitor: return QStringLiteral("webvisitor");
    case QueueDelayLeadSource::other: return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

// Texts for display, partly in French, which may be reworded freely. The names given by
// queueDelayLeadSourceWire are identifiers and must stay as they are.
QString queueDelayLeadSourceLabel(QueueDelayLeadSource source) {
    switch (source) {
    case QueueDelayLeadSource::kavelin: return QStringLiteral("Kavelin");
    case QueueDelayLeadSource::whatsApp: return QStringLiteral("WhatsApp");
    case QueueDelayLeadSource::facebook: return QStringLiteral("Facebook");
    case QueueDelayLeadSource::youtube: return QStringLiteral("YouTube");
    case QueueDelayLeadSource::shopify: return QStringLiteral("Shopify");
    case QueueDelayLeadSource::youCan: return QStringLiteral("YouCan");
    case QueueDelayLeadSource::wordpress: return QStringLiteral("WordPress");
    case QueueDelayLeadSource::webVisitor: return QStringLiteral("Site web");
    case QueueDelayLeadSource::other: return QStringLiteral("Autre");
    }
    return QStringLiteral("Autre");
}

// Sets who and what the snapshot is about and leaves the member defaults for the rest: no amounts,
// currency "FCFA" and an empty raw map, which makes isMissing() true.
QueueDelayPriceSnapshot QueueDelayPriceSnapshot::empty(const QString &countryIso2, const QString &countryName,
                                                       const QString &productName) {
    QueueDelayPriceSnapshot snapshot;
    snapshot.countryIso2 = countryIso2;
    snapshot.countryName = countryName;
    snapshot.productName = productName;
    return snapshot;
}

QueueDelayPriceSnapshot QueueDelayPriceSnapshot::fromMap(const Json &map) {
    using namespace relance_records;
    QueueDelayPriceSnapshot s;
    s.productName = textOr(map, "product_name", kRelanceDefaultProduct);
    const std::optional<QString> country = text(map, "country");
    // "country" may hold either a code or a name, told apart by length: "cm" has two characters
    // and is used as the code, while "Cameroun" has eight and sends the search on to
    // "country_iso2". The code has to be settled before the country name below, which is resolved
    // with its help.
    const std::optional<QString> code = country && country->size() == 2 ? country : text(map, "country_iso2");
    s.countryIso2 = code ? code->toUpper() : kRelanceDefaultCountry;
    s.countryName = relanceResolvedCountryName(text(map, "country_name"), s.countryIso2);
    s.currency = textOr(map, "currency", QStringLiteral("FCFA"));
    s.priceText = textOr(map, "price");
    s.priceFcfa = number(map, "price_fcfa");
    s.oldPriceText = text(map, "old_price");
    s.oldPriceFcfa = number(map, "old_price_fcfa");
    s.nextPriceText = text(map, "next_price");
    s.nextPriceFcfa = number(map, "next_price_fcfa");
    s.discountPercent = number(map, "discount_percent");
    s.threeXText = text(map, "three_x");
    s.threeXEachFcfa = number(map, "three_x_each_fcfa");
    s.threeXTotalFcfa = number(map, "three_x_total_fcfa");
    s.fiveXText = text(map, "five_x");
    s.fiveXEachFcfa = number(map, "five_x_each_fcfa");
    s.fiveXTotalFcfa = number(map, "five_x_total_fcfa");
    s.eurRate = number(map, "eur_rate").value_or(kRelanceDefaultEurRate);
    s.capturedAt = date(map, "captured_at");
    s.configUpdatedAt = date(map, "config_updated_at");
    s.countryUpdatedAt = date(map, "country_updated_at");
    // Keeps the whole source map, keys unknown to this reader included. A map with at least one
    // key makes isMissing() false; anything but an object is replaced by an empty one.
    s.raw = map.is_object() ? map : Json::object();
    // Going through the enumeration and back normalises the stored text: odd case or blanks are
    // removed and an unknown source becomes "galbern_auto".
    s.priceSource = queueDelayPriceSourceWire(queueDelayPriceSourceFromValue(json::member(map, "price_source")));
    s.priceIsManual = readRelanceBool(json::member(map, "price_is_manual")).value_or(false);
    return s;
}

// Returns a changed copy and leaves this snapshot as it was. An absent change means "keep", so
// this method can replace an optional field such as oldPriceFcfa but can't clear it. The product
// and the country aren't among the changes and carry over.
QueueDelayPriceSnapshot QueueDelayPriceSnapshot::copyWith(const QueueDelayPriceSnapshotChanges &c) const {
    QueueDelayPriceSnapshot s = *this;
    if (c.currency) s.currency = *c.currency;
    if (c.priceText) s.priceText = *c.priceText;
    if (c.priceFcfa) s.priceFcfa = c.priceFcfa;
    if (c.oldPriceText) s.oldPriceText = c.oldPriceText;
    if (c.oldPriceFcfa) s.oldPriceFcfa = c.oldPriceFcfa;
    if (c.nextPriceText) s.nextPriceText = c.nextPriceText;
    if (c.nextPriceFcfa) s.nextPriceFcfa = c.nextPriceFcfa;
    if (c.discountPercent) s.discountPercent = c.discountPercent;
    if (c.threeXText) s.threeXText = c.threeXText;
    if (c.threeXEachFcfa) s.threeXEachFcfa = c.threeXEachFcfa;
    if (c.threeXTotalFcfa) s.threeXTotalFcfa = c.threeXTotalFcfa;
    if (c.fiveXText) s.fiveXText = c.fiveXText;
    if (c.fiveXEachFcfa) s.fiveXEachFcfa = c.fiveXEachFcfa;
    if (c.fiveXTotalFcfa) s.fiveXTotalFcfa = c.fiveXTotalFcfa;
    if (c.eurRate) s.eurRate = *c.eurRate;
    if (c.capturedAt) s.capturedAt = c.capturedAt;
    if (c.configUpdatedAt) s.configUpdatedAt = c.configUpdatedAt;
    if (c.countryUpdatedAt) s.countryUpdatedAt = c.countryUpdatedAt;
    if (c.raw) s.raw = *c.raw;
    if (c.priceSource) s.priceSource = *c.priceSource;
    if (c.priceIsManual) s.priceIsManual = *c.priceIsManual;
    return s;
}

std::optional<QString> QueueDelayPriceSnapshot::impossibleAmount() const {
    // Plain prices are tested before instalments, so when several amounts are impossible the key
    // of the earliest in this order is returned. The instalment loop adds back the 100 taken off
    // per instalment before testing: a three_x_total_fcfa of -300 becomes 0 and passes, while -301
    // becomes -1 and is reported.
    for (const auto &[key, amount] : {std::pair<const char *, const std::optional<double> *>{"price_fcfa", &priceFcfa},
                                      {"old_price_fcfa", &oldPriceFcfa}, {"next_price_fcfa", &nextPriceFcfa}})
        if (*amount && !utils::isPossibleAmount(**amount)) return QString::fromLatin1(key);
    // An instalment is rounded to the thousand, less 100: a small price's instalment is -100,
    // never less.
    for (const auto &[key, amount, count] : {std::tuple<const char *, const std::optional<double> *, int>{"three_x_each_fcfa", &threeXEachFcfa, 1},
                                             {"three_x_total_fcfa", &threeXTotalFcfa, 3}, {"five_x_each_fcfa", &fiveXEachFcfa, 1},
                                             {"five_x_total_fcfa", &fiveXTotalFcfa, 5}})
        if (*amount && !utils::isPossibleAmount(**amount + 100.0 * count)) return QString::fromLatin1(key);
    return std::nullopt;
}

// Tests the amounts typed by an agent first, without the allowance made for instalments: a manual
// price of -50 is reported, whereas an instalment of -50 passes. Returns the key of the first bad
// amount, or nothing.
std::optional<QString> QueueDelayEntry::impossibleAmount() const {
    if (manualPriceFcfa && !utils::isPossibleAmount(*manualPriceFcfa)) return QStringLiteral("manual_price_fcfa");
    if (manualBasePriceFcfa && !utils::isPossibleAmount(*manualBasePriceFcfa)) return QStringLiteral("manual_base_price_fcfa");
    return priceSnapshot.impossibleAmount();
}

QueueDelayEntry QueueDelayEntry::fromMap(const Json &map) {
    using namespace relance_records;
    QueueDelayEntry e;
    e.id = textOr(map, "id");
    e.workspaceId = text(map, "workspace_id");
    e.conversationId = text(map, "conversation_id");
    e.phoneE164 = textOr(map, "phone_e164");
    e.phoneNorm = textOr(map, "phone_norm");
    e.firstName = relanceCleanPersonName(text(map, "first_name"));
    // Without a display name the first name is shown. The choice is made on the texts as sent,
    // before relanceCleanPersonName runs.
    e.displayName = relanceCleanPersonName(relanceFirstNonEmpty({text(map, "display_name"), text(map, "first_name")}));
    const std::optional<QString> iso = text(map, "country_iso2");
    // Must come before the country name and the flat snapshot, which both take this code.
    e.countryIso2 = iso ? iso->toUpper() : kRelanceDefaultCountry;
    e.countryName = relanceResolvedCountryName(text(map, "country_name"), e.countryIso2);
    e.dueDate = date(map, "due_date");
    e.dueAt = date(map, "due_at");
    e.comment = textOr(map, "comment");
    e.agentComment = textOr(map, "agent_comment");
    e.status = textOr(map, "status", QStringLiteral("active"));
    const Json nested = readRelanceMap(json::member(map, "galbern_snapshot"));
    // The two shapes are never mixed. As soon as the nested map has one key it is used alone, and
    // the flat "galbern_" keys of the row are not consulted for what it lacks.
    e.priceSnapshot = !nested.empty() ? QueueDelayPriceSnapshot::fromMap(nested) : flatSnapshot(map, e.countryIso2);
    // The entry has a price source and a manual flag of its own, read from the row. The snapshot's
    // fields of the same names come from the nested map, so the two can differ.
    e.priceSource = queueDelayPriceSourceFromValue(json::member(map, "price_source"));
    e.priceIsManual = readRelanceBool(json::member(map, "price_is_manual")).value_or(false);
    e.selectedOfferSnapshot = readRelanceMap(json::member(map, "selected_offer_snapshot"));
    e.manualDiscountPercent = number(map, "manual_discount_percent");
    e.manualPriceFcfa = number(map, "manual_price_fcfa");
    e.manualBasePriceFcfa = number(map, "manual_base_price_fcfa");
    e.conversationOfferMessageId = text(map, "conversation_offer_message_id");
    e.conversationOfferMessageSource = text(map, "conversation_offer_message_source");
    e.conversationOfferMessageCreatedAt = date(map, "conversation_offer_message_created_at");
    e.conversationOfferExcerpt = text(map, "conversation_offer_excerpt");
    e.queueDelayLabelId = text(map, "queue_delay_label_id");
    e.queueDelayLabelPayload = readRelanceMap(json::member(map, "queue_delay_label_payload"));
    e.removedAt = date(map, "removed_at");
    return e;
}

QueueDelayConversationSeed QueueDelayConversationSeed::fromMap(const Json &map) {
    using namespace relance_records;
    QueueDelayConversationSeed s;
    // Both spellings of the key are accepted, the short one first. The phone and the country below
    // follow the same pattern.
    s.conversationId = relanceFirstNonEmpty({text(map, "conv_id"), text(map, "conversation_id")}).value_or(QString());
    s.externalContactId = text(map, "external_contact_id");
    s.phone = relanceFirstNonEmpty({text(map, "phone"), text(map, "phone_e164")}).value_or(QString());
    s.phoneNorm = textOr(map, "phone_norm");
    s.displayName = relanceCleanPersonName(text(map, "display_name"));
    const std::optional<QString> first = text(map, "first_name");
    // The full display name stands in when no first name can be read; it is not cut to its first
    // word here, unlike in queueDelaySeedFromHeaderIdentity.
    s.firstName = relanceCleanPersonName(first ? first : text(map, "display_name"));
    const std::optional<QString> iso = relanceFirstNonEmpty({text(map, "country_iso"), text(map, "country_iso2")});
    s.countryIso2 = iso ? iso->toUpper() : kRelanceDefaultCountry;
    s.countryName = relanceResolvedCountryName(relanceFirstNonEmpty({text(map, "country"), text(map, "country_name")}), s.countryIso2);
    s.channel = textOr(map, "channel", QStringLiteral("whatsapp"));
    s.assignedToMemberId = text(map, "assigned_to_member_id");
    return s;
}

QueueDelayConversationOfferCandidate QueueDelayConversationOfferCandidate::fromMap(const Json &map) {
    using namespace relance_records;
    const Json parsed = readRelanceMap(json::member(map, "parsed"));
    // Looks for an amount on the candidate itself, then in its "parsed" map. The test is on
    // presence, not on value: a discount_percent of 0 on the candidate wins over 10 in "parsed".
    const auto amount = [&](const char *key) {
        const std::optional<double> own = number(map, key);
        return own ? own : number(parsed, key);
    };
    QueueDelayConversationOfferCandidate c;
    c.messageId = relanceFirstNonEmpty({text(map, "message_id"), text(map, "id")}).value_or(QString());
    c.source = textOr(map, "source");
    c.createdAt = date(map, "created_at");
    c.excerpt = textOr(map, "excerpt");
    c.rawText = textOr(map, "raw_text");
    c.discountPercent = amount("discount_percent");
    c.oneShotFcfa = amount("one_shot_fcfa");
    c.oldPriceFcfa = amount("old_price_fcfa");
    c.threeXEachFcfa = amount("three_x_each_fcfa");
    c.threeXTotalFcfa = amount("three_x_total_fcfa");
    c.fiveXEachFcfa = amount("five_x_each_fcfa");
    c.fiveXTotalFcfa = amount("five_x_total_fcfa");
    return c;
}

QString QueueDelayConversationOfferCandidate::displayTitle() const {
    return formatFcfa(oneShotFcfa) + QStringLiteral(" • ") + formatDiscount(discountPercent);
}

QueueDelayProductOption QueueDelayProductOption::fromMap(const Json &map) {
    using namespace relance_records;
    QueueDelayProductOption o;
    // Read as text whatever the type sent, so a product named with a bare number keeps its name.
    o.name = asText(map, "name").trimmed();
    const std::optional<QString> id = relanceValueText(json::member(map, "id"));
    if (id) o.id = id;
    o.shopName = relanceValueText(json::member(map, "shop_name"));
    o.description = asText(map, "description").trimmed();
    o.currency = asText(map, "currency_code").trimmed();
    // Tested after trimming, so a currency made of blanks also falls back to "FCFA" and the price
    // labels don't end in nothing.
    if (o.currency.isEmpty()) o.currency = QStringLiteral("FCFA");
    o.unitPriceFcfa = optionNumber(json::member(map, "unit_price_fcfa"));
    o.bundleQuantity = optionInteger(json::member(map, "bundle_quantity"));
    o.bundlePriceFcfa = optionNumber(json::member(map, "bundle_price_fcfa"));
    return o;
}

// For a product known by name alone. With no unit price, unitPriceLabel() answers "Prix à
// charger".
QueueDelayProductOption QueueDelayProductOption::nameOnly(const QString &name) {
    QueueDelayProductOption o;
    o.name = name.trimmed();
    return o;
}

QString QueueDelayProductOption::unitPriceLabel() const {
    // A price of 0 or less is treated like an absent one, so no label offers the product for
    // nothing.
    if (!unitPriceFcfa || *unitPriceFcfa <= 0) return QStringLiteral("Prix à charger");
    return relanceGroupedAmount(*unitPriceFcfa) + QLatin1Char(' ') + currency;
}

QString QueueDelayProductOption::priceSummary() const {
    // The bundle is added only from two items up and with a price above 0. A quantity of 3 at
    // 12000 adds " • 3 pour ", the grouped amount and the currency after the unit price; a
    // quantity of 1 leaves the unit price alone.
    if (bundleQuantity && *bundleQuantity > 1 && bundlePriceFcfa && *bundlePriceFcfa > 0)
        return unitPriceLabel() + QStringLiteral(" • ") + QString::number(*bundleQuantity) + QStringLiteral(" pour ") +
               relanceGroupedAmount(*bundlePriceFcfa) + QLatin1Char(' ') + currency;
    return unitPriceLabel();
}

QueueDelaySalesStore QueueDelaySalesStore::fromMap(const Json &map) {
    using relance_records::asText;
    QueueDelaySalesStore s;
    s.id = asText(map, "store_id");
    // The prefixed keys "store_id" and "store_name" go first, the plain ones serve only when those
    // give an empty text.
    if (s.id.isEmpty()) s.id = asText(map, "id");
    s.name = asText(map, "store_name");
    if (s.name.isEmpty()) s.name = asText(map, "name");
    s.source = asText(map, "source");
    return s;
}

// The getters look into the map on each call and give an empty text when the key has no value, so
// callers test for emptiness, not for a missing key.
QString QueueDelaySalesProduct::storeId() const { return relance_records::asText(data, "store_id"); }
QString QueueDelaySalesProduct::source() const { return relance_records::asText(data, "source"); }
QString QueueDelaySalesProduct::name() const {
    const QString named = relance_records::asText(data, "name");
    return named.isEmpty() ? relance_records::asText(data, "label") : named;
}
QString QueueDelaySalesProduct::description() const { return relance_records::asText(data, "description"); }
QString QueueDelaySalesProduct::currency() const {
    const QString code = relance_records::asText(data, "currency_code");
    return code.isEmpty() ? relance_records::asText(data, "currency") : code;
}

// One of three signs is enough: the flag, the catalog mode or the source. The flag counts only as
// a JSON true; the text "true" or the number 1 does not. The answer decides how id(),
// galbernSnapshot() and selection() behave.
bool QueueDelaySalesProduct::usesGalbern() const {
    const Json &configured = json::member(data, "galbern_configured");
    return (configured.is_boolean() && configured.get<bool>()) ||
           relance_records::asText(data, "catalog_mode") == QLatin1String("galbern") || source() == QLatin1String("galbern");
}

QString QueueDelaySalesProduct::id() const {
    // A Galbern product is identified by its shop and name, for example "galbern:s1:Pack" for
    // "Pack" in shop "s1". The id therefore changes when the product is renamed.
    if (usesGalbern()) return QStringLiteral("galbern:") + storeId() + QLatin1Char(':') + name();
    return relance_records::asText(data, "catalog_item_id");
}

std::optional<QueueDelayPriceSnapshot> QueueDelaySalesProduct::galbernSnapshot() const {
    const Json &snapshot = json::member(data, "price_snapshot");
    // Both conditions are needed: a snapshot on another kind of product is ignored, and a Galbern
    // product without a map gives nothing instead of a snapshot full of defaults.
    if (!usesGalbern() || !snapshot.is_object()) return std::nullopt;
    return QueueDelayPriceSnapshot::fromMap(snapshot);
}

std::optional<qint64> QueueDelaySalesProduct::priceMinor() const {
    return relance_records::wholeNumber(json::member(data, "sale_price_minor"));
}

// The number of decimal digits in the minor amount. A "minor_scale" of 0 is a real answer and is
// kept; "currency_exponent" is read only when no whole number is found.
std::optional<qint64> QueueDelaySalesProduct::exponent() const {
    const std::optional<qint64> scale = relance_records::wholeNumber(json::member(data, "minor_scale"));
    return scale ? scale : relance_records::wholeNumber(json::member(data, "currency_exponent"));
}

// Guards priceLabel(), which dereferences both optionals on the strength of this answer. A price
// of 0 counts as a price; a negative one, more than four decimals or a missing currency does not.
bool QueueDelaySalesProduct::hasPrice() const {
    const std::optional<qint64> minor = priceMinor();
    const std::optional<qint64> digits = exponent();
    return minor && *minor >= 0 && digits && *digits >= 0 && *digits <= 4 && !currency().isEmpty();
}

QString QueueDelaySalesProduct::priceLabel() const {
    if (!hasPrice()) return QStringLiteral("Prix indisponible");
    const int digits = int(*exponent());
    // Shifts the minor amount by its decimals: 129050 with 2 digits is 1290.50, written the French
    // way with a decimal comma. With 0 digits 5000 stays 5000 and no decimals are shown.
    const double amount = double(*priceMinor()) / std::pow(10.0, digits);
    return QLocale(QLocale::French, QLocale::France).toString(amount, 'f', digits) + QLatin1Char(' ') + currency();
}

Json QueueDelaySalesProduct::selection() const {
    Json line = Json::object();
    // The id of a Galbern product is put together in id() and is no catalog key, so the line names
    // the product instead. Other products are given by their catalog item id.
    if (usesGalbern()) line["product_name"] = name();
    else line["catalog_item_id"] = id();
    line["quantity"] = 1;
    line["source"] = source();
    line["store_id"] = storeId();
    return line;
}

// Items that aren't objects are left out, and a missing list gives an empty one. Each product
// keeps its map as it is, so a mistyped field shows up only when its getter is called.
QueueDelaySalesCatalogData QueueDelaySalesCatalogData::fromMap(const Json &map) {
    QueueDelaySalesCatalogData data;
    data.workspaceId = relance_records::asText(map, "workspace_id");
    for (const Json &store : relance_records::mapsOf(json::member(map, "stores")))
        data.stores.append(QueueDelaySalesStore::fromMap(store));
    for (const Json &product : relance_records::mapsOf(json::member(map, "products")))
        data.products.append(QueueDelaySalesProduct{product});
    return data;
}

QueueDelayConversationSeed queueDelaySeedFromHeaderIdentity(const QString &channel, const QString &conversationId,
                                                            const std::optional<QString> &countryIso,
                                                            const QString &displayName, const QString &phone,
                                                            const QString &externalContactId,
                                                            const QString &assignedToMemberId) {
    QueueDelayConversationSeed seed;
    QString digits;
    for (const QChar c : phone)
        if (c.isDigit()) digits.append(c);
    seed.phoneNorm = digits;
    // The "+" is added only in front of digits. A phone without any stays empty, so the seed never
    // holds a lone "+".
    seed.phone = digits.isEmpty() ? QString() : QLatin1Char('+') + digits;
    QString iso = countryIso.value_or(QString()).trimmed().toUpper();
    // Reads seed.phone, so the phone must be set first. The given code wins over the one found
    // from the phone, and the default is used when neither yields anything.
    if (iso.isEmpty()) iso = message::isoFromPhone(seed.phone).value_or(QString());
    seed.countryIso2 = iso.isEmpty() ? kRelanceDefaultCountry : iso;
    seed.countryName = relanceFallbackCountryName(std::nullopt, seed.countryIso2);
    seed.displayName = displayName.simplified();
    // Takes the first word of the display name: "  Awa   Marie " is first simplified to "Awa
    // Marie" and then gives "Awa". Without that step the leading blank would make the first
    // section empty.
    seed.firstName = seed.displayName.section(QLatin1Char(' '), 0, 0);
    seed.conversationId = conversationId.trimmed();
    seed.channel = channel.trimmed().isEmpty() ? QStringLiteral("whatsapp") : channel.trimmed();
    seed.externalContactId = relanceNullable(externalContactId);
    seed.assignedToMemberId = relanceNullable(assignedToMemberId);
    return seed;
}

} // namespace kavelin::relance
