/*
 * Builds a contact from a payload's contact map, with WhatsApp as the default provider and a
 * country code accepted only in two-letter form.
 */
#include "workspace_inbox/kavelin_workspace_contact.h"

#include "message/chat/utils/values/json_values.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include <QRegularExpression>

namespace kavelin::workspace_inbox {

using namespace kavelin::message;

namespace {

// Tries four keys on the row, then the same four in `metadata`. A value of the wrong form does not
// end the search: `country` "France" becomes "FRANCE" and fails, so a `country_iso` of "fr" in
// `metadata` still gives "FR". Only the form is checked, not whether such a country exists.
std::optional<QString> contactCountryIso(const Json &row) {
    static const QRegularExpression twoLetters(QStringLiteral("^[A-Z]{2}$"));
    const Json metadata = kavelinAsMap(json::member(row, "metadata"));
    for (const Json *source : {&row, &metadata})
        for (const char *key : {"country_iso", "countryIso", "iso_country_code", "country"}) {
            const Json &value = json::member(*source, key);
            if (value.is_null()) continue;
            const QString code = json_values::text(value).trimmed().toUpper();
            if (twoLetters.match(code).hasMatch()) return code;
        }
    return std::nullopt;
}

} // namespace

KavelinWorkspaceContact KavelinWorkspaceContact::fromMap(const Json &row) {
    KavelinWorkspaceContact contact;
    contact.id = kavelinText(json::member(row, "id"));
    contact.provider = kavelinText(json::member(row, "provider"), QStringLiteral("whatsapp"));
    contact.phone = kavelinNullableText(json::member(row, "phone_e164"));
    contact.displayName = kavelinNullableText(json::member(row, "display_name"));
    contact.avatarUrl = kavelinNullableText(json::member(row, "avatar_url"));
    contact.countryIso = contactCountryIso(row);
    return contact;
}

} // namespace kavelin::workspace_inbox
