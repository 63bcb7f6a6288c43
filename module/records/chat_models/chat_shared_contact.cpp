/*
 * Turns the contact cards in a message's metadata into names and phone numbers ready to display.
 * parse picks one list of cards, and for each entry the helpers build a name and a list of
 * distinct phones; an entry that yields neither is dropped. Displayed texts taken from the cards
 * go through cardText, and nested maps through asMap, so a malformed entry costs only itself and
 * not the whole list.
 */
#include "chat_models/chat_shared_contact.h"

#include "chat_values/json_values.h"

#include <QRegularExpression>
#include <QSet>

namespace kavelin::message {

namespace {

const Json &noValue() {
    static const Json none;
    return none;
}

// A map, or text that decodes to one.
std::optional<Json> asMap(const Json &value) {
    return json_values::objectOrObjectText(value);
}

// The reference points into `map` or at the shared null, so callers keep the decoded map in a
// local variable while they use the result.
const Json &memberOf(const std::optional<Json> &map, std::string_view key) {
    return map ? json::member(*map, key) : noValue();
}

// Text only; line breaks and control characters become blanks so a card cannot break the layout.
QString cardText(const Json &value) {
    // A phone or name sent as a JSON number counts as empty.
    if (!value.is_string()) return {};
    QString text = json::string(value);
    for (QChar &c : text)
        if (c.unicode() < 0x20) c = QLatin1Char(' ');
    return text.trimmed();
}

// The formatted name wins; otherwise the parts that hold text are joined, so "Ana", "" and "Diaz"
// give "Ana Diaz" with a single blank.
QString contactName(const Json &nameValue) {
    const auto name = asMap(nameValue);
    const QString formatted = cardText(memberOf(name, "formatted_name"));
    if (!formatted.isEmpty()) return formatted;
    QStringList parts;
    for (const auto key : {"first_name", "middle_name", "last_name"}) {
        const QString part = cardText(memberOf(name, key));
        if (!part.isEmpty()) parts.append(part);
    }
    return parts.join(QLatin1Char(' '));
}

// A well-formed wa_id takes precedence over the typed phone. Otherwise "00 12 (345) 678-90" is
// stripped to "001234567890" and becomes "+1234567890". A national number such as "0123456789" has
// no country code and gives nothing.
std::optional<QString> e164Of(const QString &phone, const QString &waId) {
    static const QRegularExpression waIdPattern(QRegularExpression::anchoredPattern(QStringLiteral("[1-9][0-9]{7,14}")));
    static const QRegularExpression e164Pattern(QRegularExpression::anchoredPattern(QStringLiteral("\\+[1-9][0-9]{7,14}")));
    // With Unicode properties \s also matches non-breaking spaces.
    static const QRegularExpression separators(QStringLiteral("[\\s().\\-]"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    if (waIdPattern.match(waId).hasMatch()) return QLatin1Char('+') + waId;
    QString compact = phone;
    compact.remove(separators);
    if (compact.startsWith(QLatin1String("00"))) compact = QLatin1Char('+') + compact.mid(2);
    if (e164Pattern.match(compact).hasMatch()) return compact;
    return std::nullopt;
}

QList<SharedContactPhone> contactPhones(const Json &phonesValue) {
    QList<SharedContactPhone> phones;
    if (!phonesValue.is_array()) return phones;
    QSet<QString> taken;
    // The cap counts the entries looked at, not those kept: after ten unusable entries an eleventh
    // good one is not read.
    const std::size_t count = std::min<std::size_t>(phonesValue.size(), ChatSharedContact::kMaxPhones);
    for (std::size_t i = 0; i < count; ++i) {
        const auto entry = asMap(phonesValue[i]);
        if (!entry) continue;
        const QString phone = cardText(json::member(*entry, "phone"));
        const QString waId = cardText(json::member(*entry, "wa_id"));
        const auto e164 = e164Of(phone, waId);
        const QString shown = !phone.isEmpty() ? phone : e164.value_or(QString());
        if (shown.isEmpty()) continue;
        // Comparing the E.164 form makes "+12345678" and "0012345678" one number; the first entry
        // keeps its text and type. Without that form the shown text is compared.
        const QString key = e164.value_or(shown);
        if (taken.contains(key)) continue;
        taken.insert(key);
        phones.append(SharedContactPhone{shown, cardText(json::member(*entry, "type")), e164});
    }
    return phones;
}

} // namespace

QList<ChatSharedContact> ChatSharedContact::parse(const Json &metadataValue) {
    QList<ChatSharedContact> contacts;
    const auto metadata = asMap(metadataValue);
    if (!metadata) return contacts;
    const auto wa = asMap(json::member(*metadata, "wa"));
    const Json &waContacts = memberOf(wa, "contacts");
    // Only a null "wa" list falls back to the outer one; an empty list there is final and gives no
    // contacts.
    const Json &list = waContacts.is_null() ? json::member(*metadata, "contacts") : waContacts;
    if (!list.is_array()) return contacts;

    const std::size_t count = std::min<std::size_t>(list.size(), kMaxContacts);
    for (std::size_t i = 0; i < count; ++i) {
        const auto entry = asMap(list[i]);
        if (!entry) continue;
        QString name = contactName(json::member(*entry, "name"));
        auto phones = contactPhones(json::member(*entry, "phones"));
        // Tested before the placeholder name is set, as afterwards an empty card would look named.
        if (name.isEmpty() && phones.isEmpty()) continue;
        if (name.isEmpty()) name = QStringLiteral("Contact partagé");
        contacts.append(ChatSharedContact{name, phones});
    }
    return contacts;
}

} // namespace kavelin::message
