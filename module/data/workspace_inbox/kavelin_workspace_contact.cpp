/*
 * Reads a contact from a row map by looking up its keys in one call into an array of slots, then
 * filling the fields from those slots. The country code is worked out apart, since it can come
 * from the row or from its metadata, under several spellings.
 */
#include "workspace_inbox/kavelin_workspace_contact.h"

#include "chat_values/json_values.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include <QRegularExpression>

namespace kavelin::workspace_inbox {

using namespace kavelin::message;

namespace {

// The keys a contact is read from, each found once in its map.
enum ContactKey { kId, kProvider, kPhone, kDisplayName, kAvatarUrl, kMetadata, kCountryIso, kCountryIsoCamel, kIsoCountryCode, kCountry, kContactKeys };
// In the order of ContactKey: the enum value is the index both of the name here and of the value
// found, so a new key must take the same place in both.
constexpr std::string_view kContactKeyNames[kContactKeys] = {"id",       "provider",   "phone_e164",       "display_name",
                                                             "avatar_url", "metadata", "country_iso",      "countryIso",
                                                             "iso_country_code", "country"};
constexpr int kCountryKeys = 4;
constexpr std::string_view kCountryKeyNames[kCountryKeys] = {"country_iso", "countryIso", "iso_country_code", "country"};

// Returns the first value that is two letters once trimmed and upper-cased: " fr " gives "FR",
// while "FRA" is passed over and the next key is tried.
std::optional<QString> contactCountryIso(const json::View (&row)[kContactKeys]) {
    static const QRegularExpression twoLetters(QStringLiteral("^[A-Z]{2}$"));
    json::View metadata[kCountryKeys];
    kavelinFindMembers(KavelinMapView(row[kMetadata]), kCountryKeyNames, metadata);
    const json::View fromRow[kCountryKeys] = {row[kCountryIso], row[kCountryIsoCamel], row[kIsoCountryCode], row[kCountry]};
    // The row's keys are all tried before the metadata's. The cast gives both elements one pointer
    // type, which the braced list needs.
    for (const json::View *source : {fromRow, static_cast<const json::View *>(metadata)})
        for (int key = 0; key < kCountryKeys; ++key) {
            const json::View value = source[key];
            if (value.isNull()) continue;
            const QString code = json_values::text(value).trimmed().toUpper();
            if (twoLetters.match(code).hasMatch()) return code;
        }
    return std::nullopt;
}

} // namespace

KavelinWorkspaceContact KavelinWorkspaceContact::fromMap(const KavelinMapView &row, json::TextStore *texts) {
    json::View found[kContactKeys];
    // Worked out at compile time from the key names, so no row pays for it.
    static constexpr auto keySlots = member_index_detail::rowKeySlots(kContactKeyNames);
    kavelinFindMembers(row, kContactKeyNames, keySlots, found);
    KavelinWorkspaceContact contact;
    contact.id = kavelinNullableText(found[kId], texts).value_or(QString());
    contact.provider = kavelinSharedNullableText(found[kProvider]).value_or(QStringLiteral("whatsapp"));
    contact.phone = kavelinNullableText(found[kPhone], texts);
    contact.displayName = kavelinNullableText(found[kDisplayName], texts);
    contact.avatarUrl = kavelinNullableText(found[kAvatarUrl], texts);
    contact.countryIso = contactCountryIso(found);
    return contact;
}

} // namespace kavelin::workspace_inbox
