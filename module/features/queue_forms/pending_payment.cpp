/*
 * Reads a JSON answer into typed rows and derives the texts shown for them: flag code, country
 * name, time and date. The page reader checks the envelope, then passes each object row to the row
 * reader, which works through the small detail helpers. Some helpers throw on a wrong type and
 * others fall back to an empty value, so the choice of helper decides whether a bad field costs
 * the whole page.
 */
#include "queue_forms/pending_payment.h"

#include "chat_values/phone_country_rules.h"
#include "server_numbers/server_number.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace kavelin::queue_forms {

namespace pending_payment_detail {

// Lenient reader: a number or boolean becomes its JSON text (237 gives "237") and null gives an
// empty string, so an odd type does not stop the row.
QString asText(const Json &value) {
    if (value.is_string()) return json::string(value);
    if (value.is_null()) return QString();
    return QString::fromUtf8(json::dump(value));
}

// Strict counterpart of asText: the number 5 throws here instead of becoming "5". An empty string
// is kept as a value, distinct from null.
std::optional<QString> textOrNull(const Json &map, const char *key) {
    const Json &value = json::member(map, key);
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) throw PendingPaymentFormatError(QStringLiteral("Champ %1 invalide.").arg(QString::fromLatin1(key)));
    return json::string(value);
}

// Null passes through, so callers still test is_array() before iterating. The result is a
// reference, to be used while `map` lives.
const Json &listOrNull(const Json &map, const char *key) {
    const Json &value = json::member(map, key);
    if (!value.is_null() && !value.is_array())
        throw PendingPaymentFormatError(QStringLiteral("Champ %1 invalide.").arg(QString::fromLatin1(key)));
    return value;
}

std::optional<Instant> timeOf(const Json &map, const char *key) {
    const Json &value = json::member(map, key);
    if (!value.is_string()) return std::nullopt;
    return Instant::parseIso8601(json::string(value));
}

// Accepts just the JSON boolean; 1, "true" and null all give false.
bool isTrue(const Json &map, const char *key) {
    const Json &value = json::member(map, key);
    return value.is_boolean() && value.get<bool>();
}

// Keeps ASCII digits alone, so "+237 6-12" gives "237612", ready for a prefix test against the
// table's codes, which carry no plus sign.
QString digitsOf(const QString &phone) {
    QString digits;
    for (const QChar c : phone)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
    return digits;
}

// Qt counts in milliseconds, so the division drops the finer part; the result is in the machine's
// time zone.
QDateTime localTimeOf(const Instant &at) { return QDateTime::fromMSecsSinceEpoch(at.micros() / 1000).toLocalTime(); }

} // namespace pending_payment_detail

PendingPayment PendingPayment::fromMap(const Json &map) {
    namespace d = pending_payment_detail;
    PendingPayment row;
    row.conversationId = d::asText(json::member(map, "conversation_id"));
    const Json &name = json::member(map, "display_name");
    row.displayName = name.is_null() ? QStringLiteral("Contact") : d::asText(name);
    row.phone = d::asText(json::member(map, "phone"));
    row.authorDisplayName = d::textOrNull(map, "author_display_name");
    row.authorBadgeText = d::textOrNull(map, "author_badge_text");
    row.authorColorHex = d::textOrNull(map, "author_color_hex");
    const Json &assigned = json::member(map, "author_assigned");
    if (assigned.is_boolean()) row.authorAssigned = assigned.get<bool>();
    row.signalAt = d::timeOf(map, "signal_at");
    row.lastInboundAt = d::timeOf(map, "last_inbound_at");
    row.hasFormLabel = d::isTrue(map, "has_form_label");
    row.identityRecognized = d::isTrue(map, "identity_recognized");
    const Json &missing = json::member(map, "missing_pdf");
    // The default is the reverse of isTrue: null or even the text "false" leaves the PDF marked
    // missing.
    row.missingPdf = !(missing.is_boolean() && !missing.get<bool>());
    row.registeredInPeriod = d::isTrue(map, "registered_in_period");
    const Json &labels = d::listOrNull(map, "labels");
    if (labels.is_array())
        for (const Json &label : labels) {
            if (!label.is_object()) continue;
            const QString labelName = d::asText(json::member(label, "name"));
            // Blankness is tested on a trimmed copy while the name is stored as received: " VIP "
            // keeps its spaces in `labels` but its colour sits under "VIP", so a lookup must trim
            // first.
            if (!labelName.trimmed().isEmpty()) row.labels.append(labelName);
            QString colour = d::asText(json::member(label, "color_hex"));
            // `color` is consulted when `color_hex` is null; an empty `color_hex` is kept and
            // blocks the fallback.
            if (json::member(label, "color_hex").is_null()) colour = d::asText(json::member(label, "color"));
            row.labelColors.insert(labelName.trimmed(), colour.trimmed());
        }
    const Json &products = d::listOrNull(map, "products");
    if (products.is_array())
        for (const Json &product : products) {
            const QString text = d::asText(product);
            if (!text.trimmed().isEmpty()) row.products.append(text);
        }
    return row;
}

PendingPaymentPage PendingPaymentPage::fromMap(const Json &map) {
    const Json &total = json::member(map, "total");
    if (!total.is_number()) throw PendingPaymentFormatError(QStringLiteral("Total absent."));
    // A count of rows: never negative, never past what the page can hold.
    const std::optional<int> count = utils::checkedInt(total);
    // A number outside the allowed count refuses the page instead of wrapping around.
    if (!count) throw PendingPaymentFormatError(QStringLiteral("Total invalide."));
    const Json &rows = json::member(map, "rows");
    // Null is refused here, unlike `labels` and `products`: a page without rows must say so with
    // an empty array.
    if (!rows.is_array()) throw PendingPaymentFormatError(QStringLiteral("Lignes absentes."));
    PendingPaymentPage page;
    page.total = *count;
    page.checkedAt = pending_payment_detail::timeOf(map, "checked_at");
    page.rows.reserve(qsizetype(rows.size()));
    for (const Json &row : rows)
        if (row.is_object()) page.rows.append(PendingPayment::fromMap(row));
    return page;
}

// Built once, on the first call, and shared by reference afterwards. Each label after the first
// ends in a space, a plus sign and the code; pendingCountryName strips that ending, so a new entry
// needs the same form.
const QList<PendingCountry> &pendingCountries() {
    static const QList<PendingCountry> table{
        {QString(), QStringLiteral("Tous les pays")},
        {QStringLiteral("237"), QStringLiteral("Cameroun +237")},
        {QStringLiteral("225"), QStringLiteral("Côte d’Ivoire +225")},
        {QStringLiteral("221"), QStringLiteral("Sénégal +221")},
        {QStringLiteral("226"), QStringLiteral("Burkina Faso +226")},
        {QStringLiteral("242"), QStringLiteral("Congo +242")},
        {QStringLiteral("243"), QStringLiteral("RD Congo +243")},
        {QStringLiteral("241"), QStringLiteral("Gabon +241")},
        {QStringLiteral("228"), QStringLiteral("Togo +228")},
        {QStringLiteral("229"), QStringLiteral("Bénin +229")},
        {QStringLiteral("224"), QStringLiteral("Guinée +224")},
        {QStringLiteral("223"), QStringLiteral("Mali +223")},
        {QStringLiteral("227"), QStringLiteral("Niger +227")},
        {QStringLiteral("240"), QStringLiteral("Guinée équatoriale +240")},
        {QStringLiteral("235"), QStringLiteral("Tchad +235")},
        {QStringLiteral("236"), QStringLiteral("Centrafrique +236")},
        {QStringLiteral("222"), QStringLiteral("Mauritanie +222")},
        {QStringLiteral("212"), QStringLiteral("Maroc +212")},
        {QStringLiteral("213"), QStringLiteral("Algérie +213")},
        {QStringLiteral("216"), QStringLiteral("Tunisie +216")},
        {QStringLiteral("234"), QStringLiteral("Nigeria +234")},
        {QStringLiteral("233"), QStringLiteral("Ghana +233")},
        {QStringLiteral("254"), QStringLiteral("Kenya +254")},
        {QStringLiteral("27"), QStringLiteral("Afrique du Sud +27")},
        {QStringLiteral("33"), QStringLiteral("France +33")},
        {QStringLiteral("32"), QStringLiteral("Belgique +32")},
        {QStringLiteral("41"), QStringLiteral("Suisse +41")},
        {QStringLiteral("1"), QStringLiteral("États-Unis / Canada +1")},
        {QStringLiteral("44"), QStringLiteral("Royaume-Uni +44")},
        {QStringLiteral("971"), QStringLiteral("Émirats arabes unis +971")},
    };
    return table;
}

// The 222 test runs when the shared phone rules find no country, and so never overrides them.
std::optional<QString> pendingCountryIso(const QString &phone) {
    if (const std::optional<QString> iso = message::isoFromPhone(phone)) return iso;
    if (pending_payment_detail::digitsOf(phone).startsWith(QLatin1String("222"))) return QStringLiteral("MR");
    return std::nullopt;
}

QString pendingCountryName(const QString &phone) {
    const QString digits = pending_payment_detail::digitsOf(phone);
    QList<PendingCountry> byLength;
    for (const PendingCountry &country : pendingCountries())
        if (!country.code.isEmpty()) byLength.append(country);
    // Longest code first, so that a short code cannot claim a number belonging to a longer one
    // that begins with it. A copy is sorted because the table's own order is the display order.
    std::stable_sort(byLength.begin(), byLength.end(),
                     [](const PendingCountry &a, const PendingCountry &b) { return a.code.size() > b.code.size(); });
    static const QRegularExpression dialSuffix(QStringLiteral(" \\+\\d+$"));
    // For "+221 77" the digits are "22177"; "221" matches and "Sénégal +221" is returned as
    // "Sénégal". The label is copied because remove() edits in place.
    for (const PendingCountry &country : std::as_const(byLength))
        if (digits.startsWith(country.code)) return QString(country.label).remove(dialSuffix);
    return pendingCountryIso(phone).value_or(QStringLiteral("Pays non renseigné"));
}

QString pendingPaymentTime(const PendingPayment &row) {
    if (!row.signalAt) return QStringLiteral("—");
    return pending_payment_detail::localTimeOf(*row.signalAt).toString(QStringLiteral("HH:mm"));
}

QString pendingPaymentDate(const PendingPayment &row) {
    if (!row.signalAt) return QStringLiteral("—");
    const QDateTime local = pending_payment_detail::localTimeOf(*row.signalAt);
    // The year is joined on as a plain number between two formatted parts, as in "05/03/2024
    // 14:07".
    return local.toString(QStringLiteral("dd/MM/")) + QString::number(local.date().year()) + local.toString(QStringLiteral(" HH:mm"));
}

} // namespace kavelin::queue_forms
