/*
 * Turns loosely shaped JSON answers into the records of the follow-up feature, and builds a
 * conversation seed from header or typed data. Most text fields pass through `textOf`, which
 * yields an empty string for a value it cannot use; the readers then try another key or keep the
 * record's default. The country helpers are shared, so a parsed seed and a typed one name a
 * country in the same way.
 */
#include "features/relance/relance_records.h"

#include <QLocale>
#include <QStringList>

namespace kavelin::relance {

namespace relance_records {

// Strings are trimmed and integers written out, so an id sent as 42 or as " 42 " reads "42" either
// way. Booleans, fractions, arrays and objects give an empty string.
QString textOf(const Json &map, const char *key) {
    const Json &value = json::member(map, key);
    if (value.is_string()) return json::string(value).trimmed();
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return {};
}

// The calling codes of the countries the businesses serve, longest first where they nest.
const QList<std::pair<QString, QString>> &callingCodes() {
    static const QList<std::pair<QString, QString>> codes{
        {QStringLiteral("237"), QStringLiteral("CM")}, {QStringLiteral("225"), QStringLiteral("CI")},
        {QStringLiteral("221"), QStringLiteral("SN")}, {QStringLiteral("241"), QStringLiteral("GA")},
        {QStringLiteral("242"), QStringLiteral("CG")}, {QStringLiteral("243"), QStringLiteral("CD")},
        {QStringLiteral("229"), QStringLiteral("BJ")}, {QStringLiteral("228"), QStringLiteral("TG")},
        {QStringLiteral("33"), QStringLiteral("FR")},
    };
    return codes;
}

} // namespace relance_records

// Accepts the entry wrapped under "entry" or standing as the answer itself.
QueueDelayEntry QueueDelayEntry::fromMap(const Json &answer) {
    using relance_records::textOf;
    const Json &wrapped = json::member(answer, "entry");
    const Json &map = wrapped.is_object() ? wrapped : answer;
    QueueDelayEntry entry;
    entry.id = textOf(map, "id");
    const Json &workspace = json::member(map, "workspace_id");
    if (workspace.is_string()) entry.workspaceId = json::string(workspace);
    entry.conversationId = textOf(map, "conversation_id");
    const QString status = textOf(map, "status");
    // An empty status does not overwrite the default the record starts with.
    if (!status.isEmpty()) entry.status = status;
    const Json &removedAt = json::member(map, "removed_at");
    // Null or a blank string means not removed; any other value, such as a timestamp, marks the
    // entry as removed.
    entry.removed = !removedAt.is_null() && !(removedAt.is_string() && json::string(removedAt).trimmed().isEmpty());
    const Json &label = json::member(map, "queue_delay_label");
    if (label.is_object()) entry.queueDelayLabelPayload = label;
    entry.queueDelayLabelId = textOf(map, "queue_delay_label_id");
    // The separate id field wins; the id inside the label object is used only when that field is
    // empty.
    if (entry.queueDelayLabelId.isEmpty()) entry.queueDelayLabelId = textOf(label, "id");
    return entry;
}

QueueDelayConversationSeed QueueDelayConversationSeed::fromMap(const Json &map) {
    using relance_records::textOf;
    QueueDelayConversationSeed seed;
    seed.conversationId = textOf(map, "conversation_id");
    seed.externalContactId = textOf(map, "external_contact_id");
    seed.phoneE164 = textOf(map, "phone_e164");
    seed.phoneNorm = textOf(map, "phone_norm");
    seed.displayName = textOf(map, "display_name");
    seed.firstName = textOf(map, "first_name");
    const QString iso = textOf(map, "country_iso").toUpper();
    if (!iso.isEmpty()) seed.countryIso = iso;
    seed.countryName = textOf(map, "country_name");
    // Runs after the country code is settled, so a missing name is derived from the code given or
    // else from the record's default.
    if (seed.countryName.isEmpty()) seed.countryName = relanceFallbackCountryName({}, seed.countryIso);
    const QString channel = textOf(map, "channel");
    if (!channel.isEmpty()) seed.channel = channel;
    seed.assignedToMemberId = textOf(map, "assigned_to_member_id");
    return seed;
}

// Writes the same keys that `fromMap` reads, so a seed can be stored and read back; a key changed
// in one must change in the other.
Json QueueDelayConversationSeed::toMap() const {
    return Json{{"conversation_id", conversationId.toStdString()},
                {"external_contact_id", externalContactId.toStdString()},
                {"phone_e164", phoneE164.toStdString()},
                {"phone_norm", phoneNorm.toStdString()},
                {"display_name", displayName.toStdString()},
                {"first_name", firstName.toStdString()},
                {"country_iso", countryIso.toStdString()},
                {"country_name", countryName.toStdString()},
                {"channel", channel.toStdString()},
                {"assigned_to_member_id", assignedToMemberId.toStdString()}};
}

QueueDelayConversationOfferCandidate QueueDelayConversationOfferCandidate::fromMap(const Json &map) {
    using relance_records::textOf;
    QueueDelayConversationOfferCandidate candidate;
    candidate.id = textOf(map, "id");
    // Answers may carry the id and the title under either of two keys; the second is read only
    // when the first is empty.
    if (candidate.id.isEmpty()) candidate.id = textOf(map, "offer_id");
    candidate.title = textOf(map, "title");
    if (candidate.title.isEmpty()) candidate.title = textOf(map, "product_name");
    candidate.productId = textOf(map, "product_id");
    return candidate;
}

QueueDelayProductOption QueueDelayProductOption::fromMap(const Json &map) {
    using relance_records::textOf;
    QueueDelayProductOption option;
    option.id = textOf(map, "id");
    if (option.id.isEmpty()) option.id = textOf(map, "product_id");
    option.name = textOf(map, "name");
    const Json &prices = json::member(map, "prices");
    if (prices.is_array()) option.prices = prices;
    return option;
}

// Uses the first price whose amount is a number and skips the others. An amount of 12500 with
// currency XAF gives the figure grouped the French way, without decimals, then a space and "XAF".
// With no usable amount the text is empty.
QString QueueDelayProductOption::priceText() const {
    for (const Json &price : prices) {
        const Json &amount = json::member(price, "amount");
        if (!amount.is_number()) continue;
        const QString currency = relance_records::textOf(price, "currency");
        const QString figure = QLocale(QLocale::French).toString(amount.get<double>(), 'f', 0);
        return currency.isEmpty() ? figure : figure + QLatin1Char(' ') + currency;
    }
    return {};
}

// Accepts a bare array, an object holding one under "items", "rows" or "data" (the first array
// found wins), or a single record. {"items": []} gives an empty list, whereas an object with none
// of these arrays is itself returned as the only record. Array items that are not objects are
// dropped.
QList<Json> relanceListFromResponse(const Json &answer) {
    QList<Json> maps;
    const Json *list = &answer;
    if (answer.is_object()) {
        for (const char *key : {"items", "rows", "data"}) {
            const Json &inner = json::member(answer, key);
            if (inner.is_array()) {
                list = &inner;
                break;
            }
        }
        if (list == &answer) {
            maps.append(answer);
            return maps;
        }
    }
    if (list->is_array())
        for (const Json &item : *list)
            if (item.is_object()) maps.append(item);
    return maps;
}

// A given name wins. Otherwise "cm" becomes "Cameroun", and any other code is returned trimmed, so
// "CI" stays "CI".
QString relanceFallbackCountryName(const QString &name, const QString &code) {
    if (!name.trimmed().isEmpty()) return name.trimmed();
    if (code.trimmed().toUpper() == QLatin1String("CM")) return QStringLiteral("Cameroun");
    return code.trimmed();
}

// Derives the whole seed from a few texts. The phone "+225 07 00" gives the digits "2250700", the
// E.164 form "+2250700" and, when no country is passed, the code CI through its prefix.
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
    seed.phoneE164 = digits.isEmpty() ? QString() : QLatin1Char('+') + digits;
    QString iso = countryIso.value_or(QString()).trimmed().toUpper();
    // A country passed by the caller is never overruled by the phone's prefix.
    if (iso.isEmpty())
        for (const auto &[prefix, code] : relance_records::callingCodes())
            if (digits.startsWith(prefix)) {
                iso = code;
                break;
            }
    // Without a passed country or a known prefix, as with an empty phone, the seed falls back to
    // CM.
    seed.countryIso = iso.isEmpty() ? QStringLiteral("CM") : iso;
    seed.countryName = relanceFallbackCountryName({}, seed.countryIso);
    // Collapsing the spaces first makes the cut below reliable: "  Marie   Claire " becomes "Marie
    // Claire", and its first word is "Marie".
    seed.displayName = displayName.simplified();
    seed.firstName = seed.displayName.section(QLatin1Char(' '), 0, 0);
    seed.conversationId = conversationId.trimmed();
    seed.channel = channel.trimmed().isEmpty() ? QStringLiteral("whatsapp") : channel.trimmed();
    seed.externalContactId = externalContactId.trimmed();
    seed.assignedToMemberId = assignedToMemberId.trimmed();
    return seed;
}

} // namespace kavelin::relance
